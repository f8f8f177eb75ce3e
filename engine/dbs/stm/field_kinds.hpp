#pragma once
// The check DEFINE FIELD makes of its reference options against its type.

#include "engine/err/result.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/kind.hpp"

namespace engine::sql {
struct DefineFieldStatement;
}

namespace engine::dbs::define {

// With record references allowed and a TYPE given: a `references` type must be the only kind
// of its union members and carry none of REFERENCE, DEFAULT, VALUE, ASSERT, FLEXIBLE and
// READONLY (`RefsMismatchingVariants`, `RefsTypeConflict` naming the first); a REFERENCE
// clause needs a type made of records (`ReferenceTypeConflict`).
Status check_reference_clause(const sql::DefineFieldStatement& fd, const sql::Capabilities& caps);

}  // namespace engine::dbs::define
