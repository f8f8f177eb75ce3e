// DEFINE TABLE, with the `in` and `out` fields of relation tables and the filling of views.
#include <memory>
#include <vector>

#include "engine/dbs/doc/view_ops.hpp"
#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs {

using namespace define;

namespace {

sql::DefineFieldStatement relation_field(const sql::Idiom& name, const std::string& table,
                                         const std::optional<sql::Kind>& kind) {
    sql::DefineFieldStatement fd;
    fd.name = name;
    fd.what = table;
    fd.kind = kind ? *kind : sql::Kind{sql::Kind::Record{}};
    return fd;  // FULL permissions, no clauses and the empty limit are the defaults
}

}  // namespace

Status write_relation_fields(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                             sql::DefineTableStatement& table) {
    const auto* rel = std::get_if<sql::Relation>(&table.kind.v);
    if (rel == nullptr) return {};
    QVR_CHECK(store(tx, key::table::Fd({ns, db, table.name}, "in"),
                    relation_field(sql::reserved_field_in(), table.name, rel->from)));
    QVR_CHECK(store(tx, key::table::Fd({ns, db, table.name}, "out"),
                    relation_field(sql::reserved_field_out(), table.name, rel->to)));
    table.cache_fields_ts = sql::Uuid::new_v7();
    return {};
}

Result<Value> compute(const sql::DefineTableStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Table{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    const auto found = tx.get_tb(ns, db, stm.name);
    const Next next =
        QVR_TRY(check_existing(found, ErrorKind::TbNotFound, stm.if_not_exists, stm.overwrite, [&] {
            return Error::make(ErrorKind::TbAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    if (next == Next::Stop) return Value();
    // An import brings back what was defined before, as it was.
    if (!opt.import()) QVR_CHECK(doc::check_view(stm));
    // What a view was defined over before no longer feeds it. A view made a plain table keeps
    // its records as they stand at this commit: a writer that fed it from a snapshot before it
    // meets this commit at the table's gate.
    if (found) QVR_CHECK(doc::forget_view_sources(tx, ns, db, **found));
    if (found && (*found)->view && !stm.view && !opt.import())
        tx.use_table(ns, db, stm.name, kvs::rocksdb::TableUse::Build);
    const key::database::Tb tb_key({ns, db}, stm.name);
    const auto nsd = QVR_TRY(tx.get_or_add_ns(ns, opt.strict()));
    const auto dbd = QVR_TRY(tx.get_or_add_db(ns, db, opt.strict()));

    sql::DefineTableStatement def = stm;
    def.id.reset();
    // A redefinition takes a new id as well.
    if (!stm.id && nsd->id && dbd->id)
        def.id = QVR_TRY(tx.lock()->get_next_tb_id(*nsd->id, *dbd->id));
    def.if_not_exists = false;
    def.overwrite = false;
    def.cache_fields_ts = sql::Uuid::new_v7();
    def.cache_events_ts = sql::Uuid::new_v7();
    def.cache_indexes_ts = sql::Uuid::new_v7();
    def.cache_tables_ts = sql::Uuid::new_v7();
    // An import defines the relation's `in` and `out` fields itself, as they were stored.
    if (!opt.import()) QVR_CHECK(write_relation_fields(tx, ns, db, def));
    QVR_CHECK(store(tx, tb_key, def));
    tx.clear();
    if (def.changefeed) tx.lock()->changes().record_table_change(ns, db, def.name, def);

    // An import brings the view's records with it, and its sources may come later in the
    // text: only the links from the sources are stored.
    if (stm.view && opt.import()) {
        for (const sql::Table& src : stm.view->what.items)
            QVR_CHECK(store(tx, key::table::Ft({ns, db, src.name}, stm.name), stm));
    } else if (stm.view) {
        // The view is rebuilt from its sources alone; the views over it follow.
        QVR_CHECK(doc::clear_view(ctx, opt, stm.name));
        for (const sql::Table& src : stm.view->what.items) {
            QVR_CHECK(store(tx, key::table::Ft({ns, db, src.name}, stm.name), stm));
            const auto source = QVR_TRY(tx.get_tb(ns, db, src.name));
            sql::DefineTableStatement renewed = *source;
            renewed.cache_tables_ts = sql::Uuid::new_v7();
            QVR_CHECK(store(tx, key::database::Tb({ns, db}, src.name), renewed));
            tx.clear();
        }
        QVR_CHECK(doc::fill_view(ctx, opt, def));
    }
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
