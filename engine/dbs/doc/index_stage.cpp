// The index stage: every index of the record's table follows the record from the values it
// held before the statement to those it holds after, directly or through the queue of the
// index's running build.

#include <memory>
#include <optional>
#include <vector>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/index_operation.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"

namespace engine::doc {
namespace {

using sql::same_form;

// An absent list matches only another absent one, not a list of nulls: a count index tells by that
// difference that a record came or went. Elements are compared by form because 1 and 1.0 are equal
// yet keyed apart; taking them as unchanged would leave the entry under its old key.
bool same_values(const std::optional<std::vector<Value>>& a,
                 const std::optional<std::vector<Value>>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i)
        if (!same_form((*a)[i], (*b)[i])) return false;
    return true;
}

}  // namespace

Status Document::update_indexes(const Context& ctx, const Options& opt, const StatementView&) {
    sql::Watch watch(ctx);
    const DocumentView& before_view = before_write();
    // Forcing everything gets past this whole-record test only; the loop below still skips an
    // index whose two lists agree.
    if (opt.force().kind != sql::Force::Kind::All &&
        QVR_TRY(same_form(before_view.value(), current.value(), watch)))
        return {};
    const auto defs = QVR_TRY(index_defs(ctx, opt));
    const auto table = QVR_TRY(table_def(ctx, opt));
    if (table->drop) return {};
    if (!record_id)
        return QVR_DOC_UNREACHABLE("doc/document", "Expected a document id to be present");
    const sql::Thing& rid = *record_id;
    for (const sql::DefineIndexStatement& def : *defs) {
        auto before = QVR_TRY(index_values(ctx, opt, def, before_view.value()));
        auto after = QVR_TRY(index_values(ctx, opt, def, current.value()));
        // With an index on a, { a: 1, b: 2 } becoming { a: 1, b: 3 } gives [1] both times, so the
        // index is left alone.
        if (same_values(before, after)) continue;
        // The first failure, such as a taken unique entry, ends the loop. Nothing here takes back
        // what earlier indexes have already written in the transaction.
        QVR_CHECK(update_index(ctx, opt, def, std::move(before), std::move(after), rid));
    }
    return {};
}

// A plan that already holds the definitions answers without looking up the table; otherwise they
// are loaded through the transaction. The shared pointer keeps the list alive while the caller
// walks it.
Result<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> Document::index_defs(
    const Context& ctx, const Options& opt) const {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    if (TablePlan* plan = record_table_plan(ctx, opt); plan != nullptr && plan->indexes)
        return plan->indexes;
    const auto table = QVR_TRY(table_def(ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    return planned(table_plan(tx, *opt.ns(), *opt.db(), table->name), &TablePlan::indexes,
                   [&] { return tx.all_tb_indexes(*opt.ns(), *opt.db(), table->name); });
}

Result<std::optional<std::vector<Value>>> Document::index_values(
    const Context& ctx, const Options& opt, const sql::DefineIndexStatement& def,
    const Value& value) const {
    return compute_index_values(ctx, opt, def, record_id.get(), value);
}

Status Document::update_index(const Context& ctx, const Options& opt,
                              const sql::DefineIndexStatement& def,
                              std::optional<std::vector<Value>> before,
                              std::optional<std::vector<Value>> after, const sql::Thing& rid) {
    // The lists are moved into the builder, so they must be taken back from a PassThrough before
    // they are used again. Any other routing means the builder has dealt with the change, and
    // writing it here too would apply it twice.
    if (const auto& builder = ctx.index_builder()) {
        Result<ChangeRouting> routed =
            builder->intercept_change(ctx, opt, def, std::move(before), std::move(after), rid);
        if (!routed) return std::move(routed).error();
        auto* passed = std::get_if<PassThrough>(&*routed);
        if (!passed) return {};
        before = std::move(passed->before);
        after = std::move(passed->after);
    }
    bool needs_compaction = false;
    IndexOperation op(ctx, opt, def, std::move(before), std::move(after), rid);
    QVR_CHECK(op.compute(needs_compaction));
    if (!needs_compaction) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    kvs::Transaction& tx = *ctx.tx();
    // The node id becomes part of the queue key, and nil stands for none given.
    if (opt.id() == sql::Uuid::nil()) return no_node_id();
    return IndexOperation::queue_compaction(*opt.ns(), *opt.db(), def.what, def.name, tx, opt.id());
}

}  // namespace engine::doc
