#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/iam/auth.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

// The event stage: the table's events see the change as $event, $value, $before and $after and
// run without permission checks, with no more rights than their definer had.

namespace engine::doc {

Result<std::shared_ptr<const std::vector<sql::DefineEventStatement>>> Document::event_defs(
    const Context& ctx, const Options& opt) const {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    if (TablePlan* plan = record_table_plan(ctx, opt); plan != nullptr && plan->events)
        return plan->events;
    const Shared<sql::DefineTableStatement> tb = QVR_TRY(table_def(ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    return planned(table_plan(tx, *opt.ns(), *opt.db(), tb->name), &TablePlan::events,
                   [&] { return tx.all_tb_events(*opt.ns(), *opt.db(), tb->name); });
}

Status Document::run_events(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (opt.import()) return {};
    // The change the events see is the write's own, from the record as it found it.
    DocumentView& found = before_write();
    if (found.value() == current.value()) return {};
    const auto events = QVR_TRY(event_defs(ctx, opt));
    if (events->empty()) return {};
    // An event on a view is the user's: it may not write the view its upkeep writes.
    const Options unchecked = opt.upkept_view().empty()
                                  ? opt.with_perms(false)
                                  : opt.with_perms(false).with_upkept_view({});

    const bool deleting = stm.kind == StatementKind::Delete;
    const char* action = deleting ? "DELETE" : found.value().is_none() ? "CREATE" : "UPDATE";
    const Shared<Value> before = found.doc.share_value();
    const Shared<Value> after = current.doc.share_value();
    // Plain field paths in the clauses read the record that $value names.
    const sql::CursorDoc cur = deleting ? found.cursor() : current.cursor();

    for (const sql::DefineEventStatement& ev : *events) {
        RaisingScope raising(*this, "event", ev.name);
        const Options eopt = iam::limited_options(unchecked, ev.auth_limit);
        Context child(&ctx);
        child.add_value("event", Value(action));
        child.add_value("value", deleting ? before : after);
        child.add_value("after", after);
        child.add_value("before", before);
        const Value when = QVR_TRY(ev.when.compute(child, eopt, &cur));
        raising.done();
        if (!when.is_truthy()) continue;
        // A RETURN ends only the expression it is in.
        for (const Value& then : ev.then.items) {
            RaisingScope running(*this, "event", ev.name);
            QVR_CHECK(then.compute(child, eopt, &cur));
            running.done();
        }
    }
    return {};
}

}  // namespace engine::doc
