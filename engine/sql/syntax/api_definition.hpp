#pragma once
// The catalogue entry of a user-defined HTTP endpoint (DEFINE API): its path template, parsed
// into segments, and what it does per set of methods. One entry per path; its key carries the
// path's text form, so templates with the same text address the same entry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// One segment of a path template: "users", ":id<int>" or "*rest".
struct Segment {
    struct Fixed {
        std::string text;
        bool operator==(const Fixed&) const = default;
    };
    // A captured parameter, converted to `kind` when one is given.
    struct Dynamic {
        std::string name;
        std::optional<Kind> kind;
        bool operator==(const Dynamic&) const = default;
    };
    // Captures every remaining request segment; only ever last.
    struct Rest {
        std::string name;
        bool operator==(const Rest&) const = default;
    };

    using Variant = std::variant<Fixed, Dynamic, Rest>;
    Variant v;
    bool operator==(const Segment&) const = default;
};

// The text of one segment: the fixed text as it is (no escape is written back), ":" and the
// name with "<" kind ">" when it has a kind, or "*" and the name.
void display(const Segment& s, fmt::Formatter& f);

// The reader of the type text between the angle brackets of ":name<...>". The query parser's
// type grammar lives above this library, so the caller hands it in; its failure's message
// becomes the path's.
using KindParser = Result<Kind> (*)(std::string_view text);

struct Path {
    static constexpr size_t kMaxSegments = 85;

    std::vector<Segment> segments;

    // The template text into segments, or InvalidPath with the reason. Repeated and trailing
    // slashes make no empty segments; "/" is the path without segments.
    static Result<Path> parse(std::string_view text, KindParser parse_kind);

    // "/" followed by the segments' texts joined by "/"; "/" for no segments.
    std::string to_string() const;

    bool operator==(const Path&) const = default;
};

struct ApiDefinition {
    std::optional<uint32_t> id;
    Path path;
    std::vector<ApiAction> actions;
    std::optional<Value> fallback;  // for a method that no action lists
    std::optional<ApiConfig> config;
    AuthLimit auth_limit;

    // The object INFO ... STRUCTURE shows: "path" (the path's text), "actions" (each with
    // "methods" in lower case, "action" as query text and "config" when it has one), and
    // "config" and "fallback" (as query text) when present (definition_structure.cpp).
    Value structure() &&;

    bool operator==(const ApiDefinition&) const = default;
};

}  // namespace engine::sql
