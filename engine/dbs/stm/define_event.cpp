// DEFINE EVENT: stored with the definer's rights limit; the table's events stamp is renewed.
#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs {

using namespace define;

Result<Value> compute(const sql::DefineEventStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Event{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    // The existence check comes before the calls that add the namespace, database and table, so an
    // IF NOT EXISTS that finds the event, or a plain DEFINE that fails on it, has created none of
    // them.
    const Next next = QVR_TRY(check_existing(
        tx.get_tb_event(ns, db, stm.what, stm.name), ErrorKind::EvNotFound, stm.if_not_exists,
        stm.overwrite, [&] {
            return Error::make(ErrorKind::EvAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    QVR_CHECK(tx.get_or_add_tb(ns, db, stm.what, opt.strict()));
    sql::DefineEventStatement def = stm;
    // The two flags steer this run alone; the stored event carries neither.
    def.if_not_exists = false;
    def.overwrite = false;
    def.auth_limit = limit_of(opt);
    QVR_CHECK(store(tx, key::table::Ev({ns, db, stm.what}, stm.name), def));
    // Read only after get_or_add_tb has run, so a table that did not exist before this statement
    // is found too. The definition is copied, given a fresh stamp and stored whole; its other
    // members go back as they were read.
    sql::DefineTableStatement table = *QVR_TRY(tx.get_tb(ns, db, stm.what));
    table.cache_events_ts = sql::Uuid::new_v7();
    QVR_CHECK(store(tx, key::database::Tb({ns, db}, stm.what), table));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
