#include <algorithm>
#include <set>

#include "engine/cnf/settings.hpp"
#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/doc/view_ops.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/dbs/fields.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"

// The table-view stage: each change of a source record is applied to every view over its
// table, through UPSERT and DELETE statements on the view records in the same transaction.

namespace engine::doc {

namespace {

using Views = std::shared_ptr<const std::vector<sql::DefineTableStatement>>;

// A view condition against `record`; a RETURN inside it gives its value.
Result<bool> holds(const sql::Cond& cond, const Context& ctx, const Options& opt,
                   const DocumentView& record) {
    const sql::CursorDoc cur = record.cursor();
    Result<Value> v = cond.value.compute(ctx, opt, &cur);
    if (!v) return outside_loop(std::move(v).error());
    return v->is_truthy();
}

Status run(sql::Statement stm, const Context& ctx, const Options& opt) {
    QVR_CHECK(dbs::compute(stm, ctx, opt, nullptr));
    return {};
}

Status delete_view_record(sql::Thing rid, const Context& ctx, const Options& opt) {
    sql::DeleteStatement del;
    del.what.items.emplace_back(std::move(rid));
    del.output = sql::Output{sql::Output::None{}};
    return run(sql::Statement(std::move(del)), ctx, opt);
}

// Keys of one group: the view tells 1 from 1f, as its record ids do.
bool same_key(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sql::same_form(a[i], b[i])) return false;
    return true;
}

std::span<const uint8_t> fill_bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

bool feeds(const sql::View& view, std::string_view tb) {
    return std::any_of(view.what.items.begin(), view.what.items.end(),
                       [&](const sql::Table& t) { return t.name == tb; });
}

}  // namespace

Result<std::shared_ptr<const std::vector<sql::DefineTableStatement>>> Document::view_defs(
    const Context& ctx, const Options& opt) const {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    if (TablePlan* plan = record_table_plan(ctx, opt); plan != nullptr && plan->views)
        return plan->views;
    const Shared<sql::DefineTableStatement> tb = QVR_TRY(table_def(ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    return planned(table_plan(tx, *opt.ns(), *opt.db(), tb->name), &TablePlan::views,
                   [&] { return tx.all_tb_views(*opt.ns(), *opt.db(), tb->name); });
}

Status write_view_record(sql::Thing rid, sql::Data data, bool stored, const Context& ctx,
                         const Options& opt) {
    if (stored) {
        sql::UpdateStatement update;
        update.what.items.emplace_back(std::move(rid));
        update.data = std::move(data);
        update.output = sql::Output{sql::Output::None{}};
        return run(sql::Statement(std::move(update)), ctx, opt);
    }
    sql::UpsertStatement up;
    up.what.items.emplace_back(std::move(rid));
    up.data = std::move(data);
    up.output = sql::Output{sql::Output::None{}};
    return run(sql::Statement(std::move(up)), ctx, opt);
}

Result<sql::Data> view_record_data(const Context& ctx, const Options& opt,
                                   const DocumentView& record, const sql::Fields& fields) {
    const sql::CursorDoc cur = record.cursor();
    Value content = QVR_TRY(dbs::compute_fields(fields, ctx, opt, &cur, false));
    const sql::Part id{sql::Part::Field{"id"}};
    content.cut(std::span<const sql::Part>(&id, 1));
    return sql::Data{sql::Data::ReplaceExpression{std::move(content)}};
}

Status Document::update_views(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (opt.import()) return {};
    const sql::Force& force = opt.force();
    Views views;
    bool forced = false;
    const bool listed = force.kind == sql::Force::Kind::Tables && force.tables &&
                        !force.tables->empty() && record_id;
    // A view being filled feeds the views over it nothing: they are filled after it, from all
    // it then holds.
    if (listed && force.tables->front().name == record_id->tb) return {};
    if (listed && force.tables->front().view && feeds(*force.tables->front().view, record_id->tb)) {
        views = force.tables;
        forced = true;
    } else if (force.kind == sql::Force::Kind::All) {
        views = QVR_TRY(view_defs(ctx, opt));
    } else {
        // A view keeps the source's forms: one that changed only a number's form is written.
        sql::Watch watch(ctx);
        if (QVR_TRY(sql::same_form(before_write().value(), current.value(), watch))) return {};
        views = QVR_TRY(view_defs(ctx, opt));
    }
    if (views->empty()) return {};
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    // The record leaves the group it was in when written, which its own clauses may have moved
    // it to; one they deleted is in none.
    const DocumentView& before = before_write();
    if (stm.kind == StatementKind::Delete && before.value().is_none()) return {};
    const ViewChange change = stm.kind == StatementKind::Delete ? ViewChange::Delete
                              : before.value().is_none()        ? ViewChange::Create
                                                                : ViewChange::Update;
    return feed_views(ctx, opt, *views, *rid, before, current, forced ? ViewChange::Create : change,
                      change == ViewChange::Delete);
}

Status feed_views(const Context& ctx, const Options& opt,
                  const std::vector<sql::DefineTableStatement>& views, const sql::Thing& rid,
                  const DocumentView& stored, const DocumentView& current, ViewChange change,
                  bool deleted, ViewFill* fill) {
    // The condition reads the record as a query's condition does, futures as they are stored;
    // the groups and fields as its projection does, futures computed. The statements that write
    // the view's records switch them off again, as every statement does.
    const Options o = opt.with_perms(false);
    const Options computed = o.with_futures(true);
    for (const sql::DefineTableStatement& def : views) {
        if (!def.view) continue;
        const sql::View& view = *def.view;
        // The statements below are the view's own upkeep: they may write its records.
        const Options vo = computed.with_upkept_view(def.name);
        if (view.group) {
            const std::span<const sql::Group> groups(view.group->items);
            // The group the record leaves and the one it joins; one group met on both sides
            // moves from the old contribution to the new one in a single step.
            std::optional<std::vector<Value>> left;
            std::optional<std::vector<Value>> joined;
            if (change != ViewChange::Create &&
                (!view.cond || QVR_TRY(holds(*view.cond, ctx, o, stored))))
                left = QVR_TRY(Document::group_key(ctx, computed, view, stored));
            if (!deleted && (!view.cond || QVR_TRY(holds(*view.cond, ctx, o, current))))
                joined = QVR_TRY(Document::group_key(ctx, computed, view, current));
            const bool same = left && joined && same_key(*left, *joined);
            if (left) {
                ViewFieldContext fc{std::move(*left), &view, groups, fill};
                QVR_CHECK(Document::update_group_record(ctx, vo, def, fc, &stored,
                                                        same ? &current : nullptr));
            }
            if (joined && !same) {
                ViewFieldContext fc{std::move(*joined), &view, groups, fill};
                QVR_CHECK(Document::update_group_record(ctx, vo, def, fc, nullptr, &current));
            }
            continue;
        }
        sql::Thing vid = rid.clone();
        vid.tb = def.name;
        // A deleted record leaves the view whatever its condition said, and there is no record
        // to judge; else a record that stops meeting the condition leaves it.
        const bool keep = !deleted && (!view.cond || QVR_TRY(holds(*view.cond, ctx, o, current)));
        if (keep) {
            const bool stored =
                !QVR_TRY(ctx.tx()->get_record(*opt.ns(), *opt.db(), vid.tb, vid.id))->is_none();
            QVR_CHECK(write_view_record(std::move(vid),
                                        QVR_TRY(view_record_data(ctx, o, current, view.expr)),
                                        stored, ctx, vo));
        } else
            QVR_CHECK(delete_view_record(std::move(vid), ctx, vo));
    }
    return {};
}

namespace {

// Each record of `tb`, with its id, handed to `each` in key order, in batches.
template <typename F>
Status each_record(const Context& ctx, std::string_view ns, std::string_view db,
                   std::string_view tb, F&& each) {
    kvs::Transaction& tx = *ctx.tx();
    std::optional<kvs::KeyRange> range = kvs::key_range(QVR_TRY(key::thing::prefix(ns, db, tb)),
                                                        QVR_TRY(key::thing::suffix(ns, db, tb)));
    while (range) {
        QVR_CHECK(ctx.check_done());
        auto batch = QVR_TRY(tx.batch_keys_vals(std::move(*range), cnf::NORMAL_FETCH_SIZE()));
        range = std::move(batch.next);
        for (const auto& [k, v] : batch.result) {
            key::thing::Thing decoded = QVR_TRY(key::thing::decode(fill_bytes(k)));
            auto rid =
                std::make_shared<const sql::Thing>(std::string(decoded.tb), std::move(decoded.id));
            DocumentView record{CowValue(std::make_shared<const Value>(
                                    QVR_TRY(revision::from_bytes<sql::Value>(fill_bytes(v))))),
                                rid, nullptr};
            QVR_CHECK(each(k, record));
        }
    }
    return {};
}

// The filling reads the sources from this transaction's snapshot, while a writer beside it
// feeds the views as its own snapshot has them, where this definition is absent: the two share
// no key. They meet at the gates of the view's sources and of the views it writes (itself and,
// through it, every view over it), as an index build and its writers do: a commit on either side
// that the other's snapshot misses refuses the later one, which can be retried.
Status meet_writers(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                    const sql::DefineTableStatement& def, std::set<std::string>& met) {
    if (!met.insert(def.name).second) return {};
    tx.use_table(ns, db, def.name, kvs::rocksdb::TableUse::Build);
    if (def.view)
        for (const sql::Table& src : def.view->what.items)
            tx.use_table(ns, db, src.name, kvs::rocksdb::TableUse::Build);
    const auto over = QVR_TRY(tx.all_tb_views(ns, db, def.name));
    for (const sql::DefineTableStatement& w : *over) QVR_CHECK(meet_writers(tx, ns, db, w, met));
    return {};
}

// The options a view's filling writes it under: the views over it are held (see
// `update_views`).
Options holding(const Options& opt, const sql::DefineTableStatement& def) {
    return opt.with_force(sql::Force{sql::Force::Kind::Tables,
                                     std::make_shared<const std::vector<sql::DefineTableStatement>>(
                                         std::vector<sql::DefineTableStatement>{def})});
}

// Feeds each record of the view's sources to the view alone, as it is stored, with the exact
// totals of a filling.
Status fill_from_sources(const Context& ctx, const Options& opt,
                         const sql::DefineTableStatement& def) {
    const Options held = holding(opt, def);
    const std::vector<sql::DefineTableStatement>& one = *held.force().tables;
    const DocumentView none;
    ViewFill fill;
    for (const sql::Table& src : def.view->what.items)
        QVR_CHECK(each_record(ctx, *opt.ns(), *opt.db(), src.name,
                              [&](const std::string&, const DocumentView& r) -> Status {
                                  return feed_views(ctx, held, one, *r.rid, none, r,
                                                    ViewChange::Create, false, &fill);
                              }));
    return {};
}

// Fills each view over `name` again, from its sources as they now stand, and the views over it
// in turn: a view over one being filled meets its totals whole, as the filled one does, never the
// partial ones on the way. Its records leave and come back through its own upkeep, so that its
// indexes, events and live queries follow. `chain`: the views being filled, which a view met
// again in a loop of definitions is not.
Status refill_over(const Context& ctx, const Options& opt, const std::string& name,
                   std::vector<std::string>& chain) {
    const auto over = QVR_TRY(ctx.tx()->all_tb_views(*opt.ns(), *opt.db(), name));
    for (const sql::DefineTableStatement& w : *over) {
        if (!w.view || std::find(chain.begin(), chain.end(), w.name) != chain.end()) continue;
        chain.push_back(w.name);
        const Options wo = holding(opt, w).with_perms(false).with_upkept_view(w.name);
        QVR_CHECK(each_record(ctx, *opt.ns(), *opt.db(), w.name,
                              [&](const std::string&, const DocumentView& r) -> Status {
                                  return delete_view_record(r.rid->clone(), ctx, wo);
                              }));
        QVR_CHECK(fill_from_sources(ctx, opt, w));
        QVR_CHECK(refill_over(ctx, opt, w.name, chain));
        chain.pop_back();
    }
    return {};
}

}  // namespace

Status fill_view(const Context& ctx, const Options& opt, const sql::DefineTableStatement& def) {
    if (!def.view) return {};
    std::set<std::string> met;
    QVR_CHECK(meet_writers(*ctx.tx(), *opt.ns(), *opt.db(), def, met));
    QVR_CHECK(fill_from_sources(ctx, opt, def));
    std::vector<std::string> chain{def.name};
    return refill_over(ctx, opt, def.name, chain);
}

Status clear_view(const Context& ctx, const Options& opt, const std::string& name) {
    const std::string& ns = *opt.ns();
    const std::string& db = *opt.db();
    kvs::Transaction& tx = *ctx.tx();
    // The views over it are filled again once it is.
    const auto over = QVR_TRY(tx.all_tb_views(ns, db, name));
    QVR_CHECK(flush_count_deltas(tx));
    QVR_CHECK(tx.delp(key::table::Head(ns, db, name)));
    for (const sql::DefineTableStatement& w : *over) {
        const revision::Buffer bytes = QVR_TRY(revision::to_bytes(w));
        QVR_CHECK(tx.set(key::table::Ft(key::table::Head(ns, db, name), w.name), bytes));
    }
    tx.clear();
    return {};
}

Status forget_view_sources(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                           const sql::DefineTableStatement& view) {
    if (!view.view) return {};
    for (const sql::Table& src : view.view->what.items) {
        QVR_CHECK(tx.del(key::table::Ft(key::table::Head(ns, db, src.name), view.name)));
        auto source = tx.get_tb(ns, db, src.name);
        if (!source) {
            if (source.error().is(ErrorKind::TbNotFound)) continue;
            return std::move(source).error();
        }
        sql::DefineTableStatement renewed = **source;
        renewed.cache_tables_ts = sql::Uuid::new_v7();
        const revision::Buffer bytes = QVR_TRY(revision::to_bytes(renewed));
        QVR_CHECK(tx.set(key::database::Tb(key::database::Head(ns, db), src.name), bytes));
    }
    tx.clear();
    return {};
}

}  // namespace engine::doc
