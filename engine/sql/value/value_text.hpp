#pragma once
// The names of authorisation resource kinds, from which the authorisation layer builds its
// entity type names. The plain text of a value is `Value::as_string`; the query text of kinds,
// table types and values is in render.hpp.

#include "engine/sql/render/fmt.hpp"

namespace engine::sql {

struct ResourceKind;

// "Any", "Namespace", ..., "Config::GraphQL", "Config::API", "Api", "Actor".
void display(const ResourceKind& kind, fmt::Formatter& f);

}  // namespace engine::sql
