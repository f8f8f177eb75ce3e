#pragma once
// Plain texts of values and names. The plain text of a value is `Value::as_string` /
// `Value::to_raw_string` (value.hpp); a number read from text is `Number::parse`; the query text
// of kinds, table types and values is in render.hpp.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/sql/render/fmt.hpp"

namespace engine::sql {

struct ResourceKind;
enum class Method : uint8_t;
enum class Role : uint8_t;

// The lower-case name of an HTTP method: "delete", "get", "patch", "post", "put", "trace".
std::string_view method_name(Method m);

// "viewer", "editor" and "owner" in any ASCII case; none for any other text, which the caller
// reports in its own words.
std::optional<Role> role_from_name(std::string_view name);

// The names of authorisation resource kinds, from which the authorisation layer builds its
// entity type names.

// "Any", "Namespace", ..., "Config::GraphQL", "Config::API", "Api", "Actor".
void display(const ResourceKind& kind, fmt::Formatter& f);

}  // namespace engine::sql
