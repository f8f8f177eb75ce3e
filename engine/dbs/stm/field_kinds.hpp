#pragma once
// The type checks of DEFINE FIELD: the reference options against the type, whether a type may
// sit at a path inside an enclosing field's type, and the element type of a list type.

#include <optional>
#include <span>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {
struct DefineFieldStatement;
}

namespace engine::dbs::define {

// With record references allowed and a TYPE given: a `references` type must be the only kind
// of its union members and carry none of REFERENCE, DEFAULT, VALUE, ASSERT, FLEXIBLE and
// READONLY (`RefsMismatchingVariants`, `RefsTypeConflict` naming the first); a REFERENCE
// clause needs a type made of records (`ReferenceTypeConflict`).
Status check_reference_clause(const sql::DefineFieldStatement& fd, const sql::Capabilities& caps);

// Whether a value of kind `inner` may sit at `path` inside a value of kind `outer`.
bool admits_nested(const sql::Kind& outer, std::span<const sql::Part> path, const sql::Kind& inner);

// The kind of the elements: through options, of an array or set, or the union of the element
// kinds of a union's members that have one; none otherwise.
std::optional<sql::Kind> element_kind(const sql::Kind& kind);

}  // namespace engine::dbs::define
