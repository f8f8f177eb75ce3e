// REMOVE TABLE, EVENT and FIELD. A table goes with everything stored under it (records, edges,
// index entries, its table-level definitions); views over it become plain tables and, when it
// was a view itself, its sources forget it. Removing an event or a field re-stores the table
// with a fresh stamp, so that lists cached under the old one are not found again.
#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/references.hpp"
#include "engine/dbs/doc/view_ops.hpp"
#include "engine/dbs/services.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/remove_kinds.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/key/table/head.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/statements/remove.hpp"

namespace engine::dbs::stm {

namespace {

using sql::Value;
using R = sql::ResourceKind;
namespace kd = key::database;
namespace kt = key::table;

struct Names {
    std::string_view ns;
    std::string_view db;
};

Result<Names> selected(const Options& opt) {
    const std::string_view ns = QVR_TRY(selected_ns(opt));
    const std::string_view db = QVR_TRY(selected_db(opt));
    return Names{ns, db};
}

// The reference keys that the REFERENCE fields among `fields` made for the table's records
// (nothing to read where none has the clause): a field that goes leaves no reference that a
// read finds or a delete acts on. `with_table`: the keys under the table go with it.
Status remove_references(const Context& ctx, const Options& opt, std::string_view tb,
                         std::span<const sql::DefineFieldStatement> fields, bool with_table) {
    std::vector<const sql::DefineFieldStatement*> referring;
    for (const sql::DefineFieldStatement& fd : fields)
        if (fd.reference) referring.push_back(&fd);
    return doc::mirror_references(ctx, opt, tb, referring, false, with_table);
}

}  // namespace

Status remove_compaction_queue(kvs::Transaction& tx, std::string_view ns,
                               std::optional<std::string_view> db,
                               std::optional<std::string_view> tb) {
    // "/!ic" and the names, each closed by 0x00: a prefix of every request under them.
    std::string p = "/!ic";
    p.append(ns).push_back('\0');
    if (db) p.append(*db).push_back('\0');
    if (db && tb) p.append(*tb).push_back('\0');
    return tx.delp(p);
}

Status drop_unused_timestamps(kvs::Transaction& tx, std::string_view ns, std::string_view db) {
    const auto dbdef = tx.get_db(ns, db);
    if (dbdef && (*dbdef)->changefeed) return {};
    if (!dbdef && !dbdef.error().is(ErrorKind::DbNotFound)) return std::move(dbdef).error();
    const auto tables = QVR_TRY(tx.all_tb(ns, db));
    for (const auto& tb : *tables)
        if (tb.changefeed) return {};
    const key::Key from = QVR_TRY(kd::Ts::prefix(ns, db));
    const key::Key to = QVR_TRY(kd::Ts::suffix(ns, db));
    return tx.delr(kvs::key_range(from, to));
}

Result<Value> remove_table_level(const sql::RemoveTableStatement& s, const Context& ctx,
                                 const Options& opt) {
    QVR_CHECK(allowed<R::Table>(opt, iam::Action::Edit, db_base()));
    const auto [ns, db] = QVR_TRY(selected(opt));
    kvs::Transaction& tx = *ctx.tx();
    const auto def = QVR_TRY(tx.get_tb(ns, db, s.name));
    // Run as a statement of its own, it holds the table's writers off from here until it ends,
    // and runs again from a snapshot holding all they committed: a steady writer cannot keep
    // refusing it at the gate.
    QVR_CHECK(tx.hold_gates(ns, db, s.name));
    // Count changes still pending for its indexes go with their keys.
    QVR_CHECK(doc::flush_count_deltas(tx));
    if (const auto& builder = ctx.index_builder()) {
        const auto ixs = QVR_TRY(tx.all_tb_indexes(ns, db, s.name));
        for (const auto& ix : *ixs)
            builder->forget_index(tx, std::string(ns), std::string(db), s.name, ix.name);
    }
    // The stopped builds' last batches committed through no gate.
    QVR_CHECK(tx.renew_snapshot_if_holding());
    // Before what goes is read: a commit into the table that this snapshot misses meets the
    // removal at the table's gate.
    tx.remove_gates(ns, db, s.name);
    // A table defined anew under this name starts its vector indexes from the store.
    if (idx::vector::IndexStores* stores = EngineServices::index_stores_of(ctx))
        stores->indexes_removed(ns, db, s.name);
    const auto views = QVR_TRY(tx.all_tb_views(ns, db, s.name));
    // The references its records hold lie under the records they name: they go first, while
    // the records that say where are still there.
    QVR_CHECK(
        remove_references(ctx, opt, s.name, *QVR_TRY(tx.all_tb_fields(ns, db, s.name)), true));
    const kd::Tb tb_key(kd::Head(ns, db), s.name);
    QVR_CHECK(s.expunge ? tx.clr(tb_key) : tx.del(tb_key));
    const key::Key prefix = QVR_TRY(kt::encode(ns, db, s.name));
    QVR_CHECK(s.expunge ? tx.clrp(prefix) : tx.delp(prefix));
    if (const auto& stores = ctx.index_stores())
        stores->forget_prefix(
            std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()));
    QVR_CHECK(remove_compaction_queue(tx, ns, db, s.name));
    // Its definition is gone from the cache too, so that nothing below finds it and writes it
    // back.
    tx.clear();
    // Views fed by this table live on as ordinary tables, which their other sources no longer
    // feed.
    for (const auto& view : *views) {
        sql::DefineTableStatement plain = *QVR_TRY(tx.get_tb(ns, db, view.name));
        QVR_CHECK(doc::forget_view_sources(tx, ns, db, plain));
        plain.view.reset();
        QVR_CHECK(store_table(tx, ns, db, plain));
    }
    // A view's sources no longer feed it.
    QVR_CHECK(doc::forget_view_sources(tx, ns, db, *def));
    tx.clear();
    if (def->changefeed) QVR_CHECK(drop_unused_timestamps(tx, ns, db));
    return Value();
}

namespace {

enum class Stamp { Events, Fields };

// The table's definition again, with a fresh stamp for the lists that changed.
Status restamp(kvs::Transaction& tx, Names n, std::string_view tb, Stamp which) {
    sql::DefineTableStatement def = *QVR_TRY(tx.get_tb(n.ns, n.db, tb));
    (which == Stamp::Events ? def.cache_events_ts : def.cache_fields_ts) = sql::Uuid::new_v7();
    return store_table(tx, n.ns, n.db, def);
}

}  // namespace

Result<Value> remove_table_level(const sql::RemoveEventStatement& s, const Context& ctx,
                                 const Options& opt) {
    QVR_CHECK(allowed<R::Event>(opt, iam::Action::Edit, db_base()));
    const Names n = QVR_TRY(selected(opt));
    kvs::Transaction& tx = *ctx.tx();
    const auto def = QVR_TRY(tx.get_tb_event(n.ns, n.db, s.what, s.name));
    QVR_CHECK(tx.del(kt::Ev(kt::Head(n.ns, n.db, def->what), def->name)));
    QVR_CHECK(restamp(tx, n, s.what, Stamp::Events));
    tx.clear();
    return Value();
}

Result<Value> remove_table_level(const sql::RemoveFieldStatement& s, const Context& ctx,
                                 const Options& opt) {
    QVR_CHECK(allowed<R::Field>(opt, iam::Action::Edit, db_base()));
    const Names n = QVR_TRY(selected(opt));
    kvs::Transaction& tx = *ctx.tx();
    const std::string name = sql::fmt::to_text(s.name);
    const auto def = QVR_TRY(tx.get_tb_field(n.ns, n.db, s.what, name));
    QVR_CHECK(remove_references(ctx, opt, s.what, std::span(def.get(), 1), false));
    QVR_CHECK(tx.del(kt::Fd(kt::Head(n.ns, n.db, def->what), name)));
    QVR_CHECK(restamp(tx, n, s.what, Stamp::Fields));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs::stm
