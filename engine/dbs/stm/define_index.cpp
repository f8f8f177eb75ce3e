// DEFINE INDEX: the definition is stored, the table's indexes stamp renewed, and the index
// built over the records the table holds: in the statement's transaction before it returns, or
// in the background with CONCURRENTLY. Every kind of index is stored the same way.
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs {

using namespace define;

namespace {

// On a SCHEMAFULL table the first field of every column must be defined; what lies below it
// is not checked.
Status check_fields(kvs::Transaction& tx, const std::string& ns, const std::string& db,
                    const sql::DefineIndexStatement& stm) {
    auto table = tx.get_tb(ns, db, stm.what);
    if (!table) {
        if (table.error().is(ErrorKind::TbNotFound)) return {};
        return std::move(table).error();
    }
    if (!(*table)->full) return {};
    for (const sql::Idiom& col : stm.cols.items) {
        if (col.parts.empty()) continue;
        const auto* field = std::get_if<sql::Part::Field>(&col.parts.front().v);
        if (field == nullptr) continue;
        QVR_CHECK(tx.get_tb_field(ns, db, stm.what, sql::fmt::escaped_ident(field->name)));
    }
    return {};
}

}  // namespace

Result<Value> compute(const sql::DefineIndexStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Index{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    // A stored definition that cannot be read is an error, never taken for an absent one. With
    // OVERWRITE, the build below stops and replaces a running build of the old definition; its
    // clean-up takes the old index's keys, state and cached trees.
    const Next next = QVR_TRY(check_existing(
        tx.get_tb_index(ns, db, stm.what, stm.name), ErrorKind::IxNotFound, stm.if_not_exists,
        stm.overwrite, [&] {
            return Error::make(ErrorKind::IxAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    if (next == Next::Stop) return Value();
    // An import re-creates what the store held, an index on a column that the table stopped
    // defining (it became SCHEMAFULL later) included.
    if (!opt.import()) QVR_CHECK(check_fields(tx, ns, db, stm));
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    QVR_CHECK(tx.get_or_add_tb(ns, db, stm.what, opt.strict()));
    sql::DefineIndexStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    def.concurrently = false;
    QVR_CHECK(store(tx, key::table::Ix({ns, db, stm.what}, stm.name), def));
    sql::DefineTableStatement table = *QVR_TRY(tx.get_tb(ns, db, stm.what));
    table.cache_indexes_ts = sql::Uuid::new_v7();
    QVR_CHECK(store(tx, key::database::Tb({ns, db}, stm.what), table));
    tx.clear();
    const auto& builder = ctx.index_builder();
    if (!builder) return QVR_DOC_UNREACHABLE("sql/statements/define/index", "No Index Builder");
    // A waited build runs in this statement's transaction: it sees the records written before
    // it in the same block, and a failure takes the build with the definition (and the block
    // with it), leaving an index defined earlier as it was.
    if (!stm.concurrently)
        QVR_CHECK(builder->build_in_transaction(ctx, opt, def));
    else {
        // The build reads the table after the commit; a writer whose snapshot misses the
        // definition queues nothing for it, so its commit is refused after this one.
        tx.use_table(ns, db, stm.what, kvs::rocksdb::TableUse::Define);
        QVR_CHECK(builder->build(ctx, opt, def, false));
    }
    return Value();
}

}  // namespace engine::dbs
