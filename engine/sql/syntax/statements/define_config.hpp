#pragma once
// DEFINE CONFIG (GraphQL and API configurations) and DEFINE API (user-defined endpoints).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct TableConfig {
    std::string name;
};

struct TablesConfig {
    struct None {};
    struct Auto {};
    struct Include {
        std::vector<TableConfig> tables;
    };
    struct Exclude {
        std::vector<TableConfig> tables;
    };

    using Variant = std::variant<None, Auto, Include, Exclude>;
    Variant v;
};

struct FunctionsConfig {
    struct None {};
    struct Auto {};
    struct Include {
        std::vector<Ident> functions;
    };
    struct Exclude {
        std::vector<Ident> functions;
    };

    using Variant = std::variant<None, Auto, Include, Exclude>;
    Variant v;
};

struct GraphQLConfig {
    TablesConfig tables;
    FunctionsConfig functions;
};

// An HTTP request method.
enum class Method : uint8_t { Delete, Get, Patch, Post, Put, Trace };

// The middleware calls in call order: a name such as "api::req::max_body" and its arguments.
struct RequestMiddleware {
    std::vector<std::pair<std::string, std::vector<Value>>> items;
};

struct ApiConfig {
    std::optional<RequestMiddleware> middleware;
    std::optional<Permission> permissions;

    // "permissions" (true for FULL, false for NONE, else the condition's query text) and
    // "middleware" (each name to its arguments, by name; the later of two entries of one name
    // stays), each when present (definition_structure.cpp).
    Value structure() const;
};

struct ConfigInner {
    using Variant = std::variant<GraphQLConfig, ApiConfig>;
    Variant v;

    // The API settings of an API configuration; any other is `Unreachable` (value_result.cpp).
    Result<const ApiConfig*> expect_api() const;
    // "GraphQL" or "API": the key of the configuration in the database report.
    std::string_view name() const {
        return std::holds_alternative<GraphQLConfig>(v) ? "GraphQL" : "API";
    }
};

struct DefineConfigStatement {
    ConfigInner inner;
    bool if_not_exists = false;
    bool overwrite = false;
};

// What an endpoint does for a set of methods.
struct ApiAction {
    std::vector<Method> methods;
    Value action;
    std::optional<ApiConfig> config;
};

// Unlike the other definitions, the two flags come first.
struct DefineApiStatement {
    bool if_not_exists = false;
    bool overwrite = false;
    Value path;
    std::vector<ApiAction> actions;
    std::optional<Value> fallback;  // for a method without an action of its own
    std::optional<ApiConfig> config;
};

}  // namespace engine::sql
