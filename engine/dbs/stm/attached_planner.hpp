#pragma once
// The planner of a running data statement as its run context carries it: index lookups made
// while the statement runs (and while statements nested in it run) find it here.

#include <memory>
#include <optional>

#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::dbs {

class AttachedPlanner final : public sql::PlannerHandle {
  public:
    explicit AttachedPlanner(std::shared_ptr<StatementPlanner> planner)
        : planner_(std::move(planner)) {}
    // The iteration advances the planner's stages while the context holds it read-only.
    StatementPlanner& planner() const { return *planner_; }

  private:
    std::shared_ptr<StatementPlanner> planner_;
};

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
