/*
 * Gathers the statement types into one tagged union, so that a query can be held as a plain vector
 * of them. A bare expression is a statement too, carried by the Value alternative.
 */
#pragma once
// Statement: one statement of a query, as the stored forms number the kinds.

#include <variant>
#include <vector>

#include "engine/sql/syntax/statements/access.hpp"
#include "engine/sql/syntax/statements/alter.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/create.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/delete.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/sql/syntax/statements/rebuild.hpp"
#include "engine/sql/syntax/statements/relate.hpp"
#include "engine/sql/syntax/statements/remove.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/statements/update.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"
#include "engine/sql/syntax/tagged_union.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// The position in this list is the number stored forms use, so reordering or inserting in the
// middle would change what existing data means. Positions do not carry over to the other unions:
// CreateStatement is index 7 here but 4 in Entry.
struct Statement {
    using Variant = std::variant<
        Value, AnalyzeStatement, BeginStatement, BreakStatement, ContinueStatement, CancelStatement,
        CommitStatement, CreateStatement, DefineStatement, DeleteStatement, ForeachStatement,
        IfelseStatement, InfoStatement, InsertStatement, KillStatement, LiveStatement,
        OptionStatement, OutputStatement, RelateStatement, RemoveStatement, SelectStatement,
        SetStatement, ShowStatement, SleepStatement, UpdateStatement, ThrowStatement, UseStatement,
        RebuildStatement, UpsertStatement, AlterStatement, AccessStatement>;
    // Default construction selects the first alternative, Value.
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(Statement);
};

// The statements of a query, in query order; what a Query value holds.
using Statements = std::vector<Statement>;

}  // namespace engine::sql
