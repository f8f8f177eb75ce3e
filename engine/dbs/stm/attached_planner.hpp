#pragma once
// The planner of a running data statement as its run context carries it: index lookups made
// while the statement runs (and while statements nested in it run) find it here.

#include <memory>
#include <optional>

#include "engine/dbs/planner.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::dbs {

// The handle the run context carries is the planner's own (planner.hpp): the index operators
// of evaluation find it there too.
using AttachedPlanner = PlannerHandleImpl;

// The planner the nearest enclosing statement attached to `ctx`, or null.
StatementPlanner* attached_planner(const sql::Context& ctx);

// The query executor the attached planner made for `table`, or null: how index lookups during
// a run reach the indexes the planner chose.
const QueryExecutor* query_executor(const sql::Context& ctx, std::string_view table);

// The context a statement's sources run in: `stm_ctx` itself when the planner made no
// executor (the planner is dropped, and an enclosing statement's planner stays visible);
// otherwise a child made in `own` that carries the planner in place of an inherited one.
const sql::Context& attach_planner(std::shared_ptr<StatementPlanner> planner,
                                   const sql::Context& stm_ctx, std::optional<sql::Context>& own);

}  // namespace engine::dbs
