#pragma once
// The structured (object) forms that INFO ... STRUCTURE shows for definitions.
//
// A user (`DefineUserStatement::structure`, declared with the type) is an object with "name",
// "base" ("ROOT", "NAMESPACE", "DATABASE", or "SCOPE " and the scope's name as an
// identifier), "hash", "roles" (strings in order), "duration" ({ token, session }, each the
// duration or NONE) and "comment" (absent without a comment).

#include <string>
#include <vector>

#include "engine/sql/value/value.hpp"

namespace engine::sql::config {

// Each name as the object { name: '<name>' }, in order: the table and function lists of a
// GraphQL configuration.
std::vector<Value> names_structure(std::vector<std::string> names);

}  // namespace engine::sql::config
