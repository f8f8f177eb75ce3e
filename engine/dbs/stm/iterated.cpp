#include "engine/dbs/stm/iterated.hpp"

#include <memory>

#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/planner_context.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/stm/attached_planner.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::dbs::stm {

Result<Value> run_iterated(const IteratedStatement& stm, const Context& ctx, const Options& opt,
                           const CursorDoc* doc) {
    QVR_CHECK(check_ns_db(opt));
    const StatementView& view = stm.view;
    Iterator it;
    if (const auto& dir = ctx.temporary_directory()) it.set_temporary_directory(*dir);
    const Options copy = stm.own_version ? QVR_TRY(versioned_options(stm.version, ctx, opt, doc))
                                         : opt.with_futures(false);
    if (view.kind == StatementKind::Select) {
        const std::optional<uint32_t> limit = QVR_TRY(it.setup_limit(ctx, copy, view));
        // More than one target can give more than one result: refused before anything runs.
        if (view.only && !(limit && *limit < 2) && stm.what.items.size() >= 2)
            return Error(ErrorKind::SingleOnlyOutput);
    }
    std::optional<Context> timed;
    const Context& stm_ctx = *QVR_TRY(statement_context(ctx, view.timeout(), timed));
    // The planner borrows the planning context; both outlive the run context below.
    const PlannerContext pc = QVR_TRY(PlannerContext::make(stm_ctx, copy, view, stm.with));
    // Shared: the iterator borrows it through `output` whether or not the run context carries it.
    auto planner = std::make_shared<StatementPlanner>(pc);
    const StatementContext sc{stm_ctx, copy, view, copy.version()};
    for (const Value& target : stm.what.items) {
        Value v = QVR_TRY(target.compute(stm_ctx, copy, doc));
        if (Status st = it.prepare(*planner, sc, std::move(v)); !st)
            return rename_target_error(std::move(st).error(), stm.refused_target);
    }
    std::optional<Context> attached;
    const Context& run = attach_planner(planner, stm_ctx, attached);
    Value out = QVR_TRY(it.output(run, copy, view, RecordStrategy::KeysAndValues));
    return finish(std::move(out), run, view.only, stm.shape);
}

}  // namespace engine::dbs::stm
