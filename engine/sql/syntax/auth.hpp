#pragma once
// The identity records that the syntax tree stores: the authenticated identity a live query was
// registered under (Auth, Actor, Resource) and the authority limit of definitions (AuthLimit,
// with its Level and Role). Plain data; sign-in and the authorisation checks work on them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace engine::sql {

enum class Role : uint8_t { Viewer, Editor, Owner };

// A position in the hierarchy; `No` is the empty level of an anonymous actor.
struct Level {
    struct No {};
    struct Root {};
    struct Namespace {
        std::string ns;
    };
    struct Database {
        std::string ns;
        std::string db;
    };
    struct Record {
        std::string ns;
        std::string db;
        std::string id;
    };

    using Variant = std::variant<No, Root, Namespace, Database, Record>;
    Variant v;
};

enum class ConfigKind : uint8_t { GraphQL, Api };

struct ResourceKind {
    struct Any {};
    struct Namespace {};
    struct Database {};
    struct Record {};
    struct Table {};
    struct Document {};
    struct Option {};
    struct Function {};
    struct Analyzer {};
    struct Parameter {};
    struct Model {};
    struct Event {};
    struct Field {};
    struct Index {};
    struct Access {};
    struct Config {
        ConfigKind kind = ConfigKind::GraphQL;
    };
    struct Api {};
    struct Actor {};

    using Variant =
        std::variant<Any, Namespace, Database, Record, Table, Document, Option, Function, Analyzer,
                     Parameter, Model, Event, Field, Index, Access, Config, Api, Actor>;
    Variant v;
};

struct Resource {
    std::string id;
    ResourceKind kind;
    Level level;
};

struct Actor {
    Resource res;
    std::vector<Role> roles;
};

struct Auth {
    Actor actor;
};

// The rights a stored function, event or field runs with. A fresh definition has no limit yet.
struct AuthLimit {
    Level level;
    std::optional<Role> role;
};

}  // namespace engine::sql
