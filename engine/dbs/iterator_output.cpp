// The output stage of a data statement: START, the results store, EXPLAIN, the planner's
// passes, the iteration and the UPSERT fallback, then SPLIT, GROUP, ORDER, START and LIMIT.

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/explain.hpp"
#include "engine/dbs/fetch.hpp"
#include "engine/dbs/group.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::dbs {

Status Iterator::run_planner_stages(const sql::Context& ctx, const sql::Options& opt,
                                    const StatementView& stm, bool per_record_permission) {
    StatementPlanner* sp = planner_ != nullptr ? planner_->statement_planner() : nullptr;
    if (sp == nullptr) return {};
    while (const IterationStage* stage = sp->next_stage()) {
        if (std::holds_alternative<IterationStage::BuildKnn>(stage->v)) {
            // The candidates are complete: the main pass reads their results.
            stage_ = std::make_unique<IterationStage>(
                IterationStage{IterationStage::Iterate{sp->build_knn_results()}});
            break;
        }
        stage_ = std::make_unique<IterationStage>(*stage);
        if (!std::holds_alternative<IterationStage::CollectKnn>(stage->v)) break;
        // The pass feeds the planner's candidate lists; its records are not kept. It shares
        // the cancel flag, so a record that fails in it would silently end the main pass too:
        // its failure is the statement's. It only measures: the statement's work (its data
        // clause, output, events, views and live notes) is for the records kept, in the main
        // pass, and a pass that files no rows never stops at the LIMIT either.
        Iterator pass = duplicate();
        if (pass.runner_ == &doc::Document::process) pass.runner_ = &doc::Document::measure;
        std::optional<sql::Context> own;
        const sql::Context& in_pass = context_in_stage(ctx, *stage_, own);
        QVR_CHECK(pass.iterate(in_pass, opt, stm, per_record_permission, nullptr));
        if (std::optional<Error> e = pass.take_error()) return std::move(*e);
    }
    return {};
}

Status Iterator::split(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                       RecordStrategy strategy) {
    // A grouped statement splits each row before it is folded (group.hpp).
    if (stm.select == nullptr || !stm.select->split || results_.kind() == ResultsKind::Group)
        return {};
    std::vector<sql::Idiom> idioms;
    idioms.reserve(stm.select->split->items.size());
    for (const sql::Split& s : stm.select->split->items) idioms.push_back(s.idiom);
    Rows rows = QVR_TRY(results_.drain(ctx));
    sql::Watch watch(ctx);
    const auto keep = [&](sql::Value&& part) {
        return results_.push_made(ctx, opt, strategy, std::move(part));
    };
    for (sql::Value& row : rows)
        QVR_CHECK(split_rows(ctx, opt, idioms, std::move(row), watch, RowSink(keep)));
    return {};
}

Result<sql::Value> Iterator::output(const sql::Context& ctx, const sql::Options& opt,
                                    const StatementView& stm, RecordStrategy strategy) {
    const sql::SelectStatement* select = stm.select;

    // The iteration runs in a child whose own flag it may cancel (LIMIT reached, a record
    // failed) without cancelling the statement. The flag lives in this frame: the child and
    // every pass sharing it end here, so it needs no shared block of its own. The iterator lets
    // go of it on the way out, before the flag ends.
    std::atomic<bool> stopped{false};
    sql::Context child(&ctx);
    cancel_ = std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), &stopped);
    child.add_cancel(cancel_);
    struct LetGo {
        std::shared_ptr<std::atomic<bool>>& flag;
        ~LetGo() { flag.reset(); }
    } let_go{cancel_};

    QVR_CHECK(setup_limit(child, opt, stm));
    start_ = QVR_TRY(evaluate_start(child, opt, stm));
    results_ = QVR_TRY(Results::prepare(select, start_, limit_,
                                        ResultsConfig::from_settings(temporary_directory_)));

    // Of the planners an iteration runs with, only the statement planner explains itself.
    const ExplainPlanner* explain_planner =
        planner_ != nullptr ? planner_->statement_planner() : nullptr;
    auto [report, run] = ExplainPlan::build(stm.explain(), sources_, explain_planner, results_);
    ExplainPlan* rep = report ? &*report : nullptr;

    Rows rows;
    if (run) {
        if (rep != nullptr) rep->add_record_strategy(strategy);
        // A table granted record by record keeps START at the collector, whatever the plan.
        const bool per_record = planner_ != nullptr && planner_->per_record_permission();
        QVR_CHECK(run_planner_stages(child, opt, stm, per_record));
        // The main pass runs in the planner's last stage, so that the index operators know it.
        std::optional<sql::Context> staged;
        const sql::Context& main_pass = stage_ ? context_in_stage(child, *stage_, staged) : child;
        QVR_CHECK(iterate(main_pass, opt, stm, per_record, rep));
        if (std::optional<Error> e = take_error()) return std::move(*e);
        // Records taken but answered with nothing keep the fallback away as answered ones do.
        if (matched_ == 0 && fallback_) {
            ingest(std::move(*fallback_));
            fallback_.reset();
            QVR_CHECK(iterate(child, opt, stm, per_record, nullptr));
            if (std::optional<Error> e = take_error()) return std::move(*e);
        }

        QVR_CHECK(split(ctx, opt, stm, strategy));
        // Grouped rows go to a store that orders them as ORDER BY asks.
        if (select != nullptr) QVR_CHECK(results_.finish_group(ctx, opt, *select));
        // START applied at the source is not applied again.
        const std::optional<uint32_t> start = start_skip_ ? std::nullopt : start_;
        const bool files = results_.kind() == ResultsKind::TempFiles;
        if (files) {
            if (select != nullptr && select->order) results_.set_ordering(*select->order);
            results_.set_start_limit(start, limit_);
            // Every row written counts: START and LIMIT apply as the files are read back.
            if (rep != nullptr) rep->add_fetch(results_.len());
        }
        rows = QVR_TRY(results_.take(ctx));
        if (!files) {
            Results::apply_start_limit(rows, start, limit_);
            if (rep != nullptr) rep->add_fetch(rows.size());
        }
    } else {
        rows = QVR_TRY(results_.take(ctx));
    }
    if (report) return std::move(*report).into_value();
    // Only the rows kept are fetched, after START and LIMIT.
    if (select != nullptr && select->fetch)
        QVR_CHECK(apply_fetch(std::span<sql::Value>(rows), *select->fetch, ctx, opt));
    return sql::Value(sql::Array(std::move(rows)));
}

}  // namespace engine::dbs
