/*
 * Stores a statement's planner in a child context and finds it again from a context, so that later
 * index lookups can reach its executors.
 */
#include "engine/dbs/stm/attached_planner.hpp"

namespace engine::dbs {

StatementPlanner* attached_planner(const sql::Context& ctx) {
    const auto* handle = PlannerHandleImpl::of(ctx);
    return handle == nullptr ? nullptr : &handle->planner();
}

const QueryExecutor* query_executor(const sql::Context& ctx, std::string_view table) {
    const StatementPlanner* planner = attached_planner(ctx);
    return planner == nullptr ? nullptr : planner->query_executor(table);
}

const sql::Context& attach_planner(std::shared_ptr<StatementPlanner> planner,
                                   const sql::Context& stm_ctx, std::optional<sql::Context>& own) {
    // The planner is dereferenced unchecked, so it must not be null; a returned child lives in
    // `own`, which must outlast the reference.
    if (!planner->has_executors()) return stm_ctx;
    own.emplace(&stm_ctx);
    own->set_planner(std::make_shared<const AttachedPlanner>(std::move(planner)));
    return *own;
}

}  // namespace engine::dbs
