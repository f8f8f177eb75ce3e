#pragma once
// Identity records in the structured form: `Auth` { actor }, `Actor` { res, roles }, `Resource`
// the tuple struct (identifier, ResourceKind, Level), and the enums `ResourceKind` (Config over
// a ConfigKind), `ConfigKind`, `Level` (Namespace over one text, Database and Record over
// tuples of two and three) and `Role`. Texts are plain strings: nothing unwrapped, NUL kept.

#include "engine/err/result.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/value/structured.hpp"

namespace engine::sql::structured {

StructuredData write_auth(const Auth& a);
StructuredData write_level(const Level& l);
StructuredData write_role(Role r);

// A map or a struct with named fields, else not an object-like struct named Auth.
Result<Auth> read_auth(StructuredData node);
Result<Level> read_level(StructuredData node);
Result<Role> read_role(StructuredData node);

}  // namespace engine::sql::structured
