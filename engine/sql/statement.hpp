#pragma once
// Statement: one statement of a query, as the stored forms number the kinds.

#include <variant>
#include <vector>

#include "engine/sql/statements/access.hpp"
#include "engine/sql/statements/alter.hpp"
#include "engine/sql/statements/control.hpp"
#include "engine/sql/statements/create.hpp"
#include "engine/sql/statements/define.hpp"
#include "engine/sql/statements/delete.hpp"
#include "engine/sql/statements/insert.hpp"
#include "engine/sql/statements/rebuild.hpp"
#include "engine/sql/statements/relate.hpp"
#include "engine/sql/statements/remove.hpp"
#include "engine/sql/statements/select.hpp"
#include "engine/sql/statements/update.hpp"
#include "engine/sql/statements/upsert.hpp"
#include "engine/sql/tagged_union.hpp"
#include "engine/sql/value.hpp"

namespace engine::sql {

struct Statement {
    using Variant = std::variant<
        Value, AnalyzeStatement, BeginStatement, BreakStatement, ContinueStatement, CancelStatement,
        CommitStatement, CreateStatement, DefineStatement, DeleteStatement, ForeachStatement,
        IfelseStatement, InfoStatement, InsertStatement, KillStatement, LiveStatement,
        OptionStatement, OutputStatement, RelateStatement, RemoveStatement, SelectStatement,
        SetStatement, ShowStatement, SleepStatement, UpdateStatement, ThrowStatement, UseStatement,
        RebuildStatement, UpsertStatement, AlterStatement, AccessStatement>;
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(Statement);
};

// The statements of a query, in query order; what a Query value holds.
using Statements = std::vector<Statement>;

}  // namespace engine::sql
