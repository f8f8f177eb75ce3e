#include "engine/dbs/stm/iterated.hpp"

#include <memory>
#include <optional>

#include "engine/dbs/doc/definitions.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/plain_select.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/planner_context.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/stm/attached_planner.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/reading_under.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::dbs::stm {

namespace {

// A SELECT of whole records from one target, with no clause that reaches past the records it
// names or reshapes its rows, by a session whose rights need no checking: when the target is one
// record id, the iteration would read that record alone and hand it on as it is stored (less its
// metadata), which is done here without the iteration's sources, planner and result store.
bool reads_one_target_whole(const IteratedStatement& stm, const Options& opt) {
    const sql::SelectStatement* s = stm.view.select;
    if (stm.view.kind != StatementKind::Select || s == nullptr || stm.what.items.size() != 1 ||
        s->cond || s->omit || s->with || s->split || s->group || s->order || s->limit || s->start ||
        s->fetch || s->version || s->explain || s->tempfiles || !doc::whole_record(s->expr))
        return false;
    // The planner asks the same before anything is computed; a failure is left to it.
    const Result<bool> perms = iam::check_perms(opt, iam::Action::View);
    return perms && !*perms;
}

// The rows of such a SELECT whose target is the record `rid`, as the iteration gives them; none
// where the iteration is to run, having changed nothing.
Result<std::optional<Value>> select_record(const Context& ctx, const Options& opt,
                                           const StatementView& view, const sql::Thing& rid) {
    if (opt.depth() < kIterationDepth) return Error(ErrorKind::ComputationDepthExceeded);
    Options inner = opt;
    inner.set_depth(opt.depth() - kIterationDepth);
    const std::optional<doc::PlainSelect> plain = doc::PlainSelect::of(ctx, inner, view);
    const std::shared_ptr<kvs::Transaction>& tx = ctx.tx();
    if (!plain || !tx) return std::nullopt;
    // A statement already done reads nothing.
    if (is_done(ctx, true)) return std::optional<Value>(sql::Array());
    Value record;
    bool is_plain = false;
    if (!QVR_TRY(read_own_record(*tx, inner, rid, record, is_plain))) return std::nullopt;
    sql::Array rows;
    // A record that is not there gives no row.
    if (!record.is_none()) {
        Result<std::optional<Value>> row = plain->output(ctx, record, is_plain);
        if (row && !*row) return std::nullopt;
        if (row) {
            rows.items.push_back(std::move(**row));
        } else if (!row.error().is(ErrorKind::Ignore)) {
            return std::move(row).error();
        }
    }
    return std::optional<Value>(Value(std::move(rows)));
}

// A CREATE of one target by a session whose rights need no checking: when the target is a
// table, the iteration would plan nothing (no permission to grant, no index), hand the
// pipeline one record to make in that table and keep its output alone, which is done here
// without the planner, the iterator and its result store. The steps are the iteration's, in
// its order: the depth an iteration takes, the deadline, the table check and the pipeline.
bool creates_in_one_target(const IteratedStatement& stm, const Options& opt) {
    if (stm.view.kind != StatementKind::Create || stm.what.items.size() != 1) return false;
    // The planner asks the same before anything is computed; a failure is left to it.
    const Result<bool> perms = iam::check_perms(opt, iam::Action::Edit);
    return perms && !*perms;
}

Result<Value> create_in_table(const Context& ctx, const Options& opt, const StatementView& view,
                              const std::string& table) {
    if (opt.depth() < kIterationDepth) return Error(ErrorKind::ComputationDepthExceeded);
    Options inner = opt;
    inner.set_depth(opt.depth() - kIterationDepth);
    sql::Array rows;
    // A statement already done makes nothing.
    if (is_done(ctx, true)) return Value(std::move(rows));
    const std::shared_ptr<kvs::Transaction>& tx = ctx.tx();
    if (!tx) return Error::make(ErrorKind::Unreachable, "a source runs without a transaction");
    QVR_CHECK(tx->check_ns_db_tb(*inner.ns(), *inner.db(), table, inner.strict()));
    // The value the pipeline obtains itself: one placeholder per thread, as the iteration's.
    thread_local const std::shared_ptr<const Value> none = std::make_shared<const Value>();
    ProcessedRecord record;
    record.generate_table = table;
    record.content.v = RecordContent::Value{none};
    Result<Value> out = doc::Document::process(ctx, inner, view, std::move(record));
    if (out)
        rows.items.push_back(std::move(*out));
    else if (!out.error().is(ErrorKind::Ignore))
        return std::move(out).error();
    return Value(std::move(rows));
}

}  // namespace

Result<Value> run_iterated(const IteratedStatement& stm, const Context& ctx, const Options& opt,
                           const CursorDoc* doc) {
    QVR_CHECK(check_ns_db(opt));
    const StatementView& view = stm.view;
    // Made when the statement iterates: a CREATE of one table does not.
    std::optional<Iterator> made;
    auto iterator = [&]() -> Iterator& {
        if (!made) {
            made.emplace();
            if (const auto& dir = ctx.temporary_directory()) made->set_temporary_directory(*dir);
        }
        return *made;
    };
    const Options copy = stm.own_version ? QVR_TRY(versioned_options(stm.version, ctx, opt, doc))
                                         : opt.with_futures(false);
    if (view.kind == StatementKind::Select) {
        const std::optional<uint32_t> limit = QVR_TRY(iterator().setup_limit(ctx, copy, view));
        // More than one target can give more than one result: refused before anything runs.
        if (view.only && !(limit && *limit < 2) && stm.what.items.size() >= 2)
            return Error(ErrorKind::SingleOnlyOutput);
    }
    std::optional<Context> timed;
    const Context& stm_ctx = *QVR_TRY(statement_context(ctx, view.timeout(), timed));
    const revision::ReadingUnder reading(stm_ctx);
    // The first target computed ahead of the planner, which nothing here can fail once the
    // check above passed, when it may be a record to read directly.
    std::optional<Value> first;
    if (reads_one_target_whole(stm, copy)) {
        first = QVR_TRY(stm.what.items.front().compute(stm_ctx, copy, doc));
        const auto* thing = first->get_if<sql::Box<sql::Thing>>();
        if (thing != nullptr && !std::holds_alternative<sql::Box<sql::IdRange>>((*thing)->id.v))
            if (std::optional<Value> rows = QVR_TRY(select_record(stm_ctx, copy, view, **thing)))
                return finish(std::move(*rows), stm_ctx, view.only, stm.shape);
    }
    if (creates_in_one_target(stm, copy)) {
        // A table named as it stands, as most are, computes to itself: no copy of it is made.
        if (const auto* table = stm.what.items.front().get_if<sql::Table>())
            return finish(QVR_TRY(create_in_table(stm_ctx, copy, view, table->name)), stm_ctx,
                          view.only, stm.shape);
        first = QVR_TRY(stm.what.items.front().compute(stm_ctx, copy, doc));
        if (const auto* table = first->get_if<sql::Table>())
            return finish(QVR_TRY(create_in_table(stm_ctx, copy, view, table->name)), stm_ctx,
                          view.only, stm.shape);
    }
    // The planner borrows the planning context; both outlive the run context below.
    const PlannerContext pc = QVR_TRY(PlannerContext::make(stm_ctx, copy, view, stm.with));
    // Shared: the iterator borrows it through `output` whether or not the run context carries it.
    auto planner = std::make_shared<StatementPlanner>(pc);
    const StatementContext sc{stm_ctx, copy, view, copy.version()};
    for (const Value& target : stm.what.items) {
        Value v = first ? std::move(*first) : QVR_TRY(target.compute(stm_ctx, copy, doc));
        first.reset();
        if (Status st = iterator().prepare(*planner, sc, std::move(v)); !st)
            return rename_target_error(std::move(st).error(), stm.refused_target);
    }
    std::optional<Context> attached;
    const Context& run = attach_planner(planner, stm_ctx, attached);
    // Asked of the statement's own context alone: a statement run within it (a subquery, a
    // call) runs in a child.
    iterator().want_stored_rows(ctx.stored_rows());
    Value out = QVR_TRY(iterator().output(run, copy, view, RecordStrategy::KeysAndValues));
    return finish(std::move(out), run, view.only, stm.shape);
}

}  // namespace engine::dbs::stm
