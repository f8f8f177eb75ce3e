// DEFINE ANALYZER: a text analyzer of a database, stored once the mapping files its filters
// name have been loaded.
#include "engine/dbs/stm/define_common.hpp"
#include "engine/idx/ft/analyzer/mapper.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/key/database/az.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::dbs {

using namespace define;

Result<Value> compute(const sql::DefineAnalyzerStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Analyzer{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    const Next next = QVR_TRY(check_existing(
        tx.get_db_analyzer(ns, db, stm.name), ErrorKind::AzNotFound, stm.if_not_exists,
        stm.overwrite, [&] {
            return Error::make(ErrorKind::AzAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    // A stop here comes before any loading, so IF NOT EXISTS on a stored analyzer does not touch
    // its mapping files.
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    sql::DefineAnalyzerStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    if (def.filters) {
        for (const sql::Filter& f : *def.filters) {
            // Only mapper filters name a file; the rest need no preparation. The index stores are
            // therefore required just when a mapper is present, and an analyzer without one can be
            // defined in a context that has none.
            const auto* m = std::get_if<sql::Filter::Mapper>(&f.v);
            if (!m) continue;
            if (!ctx.index_stores())
                return Error::make(ErrorKind::Internal,
                                   "no index stores to load mapper files into");
            // Loading precedes the write, so a failure returns with the definition unwritten. With
            // mappers for files a and b, a is loaded first, and an error on b ends the statement
            // before `store`.
            QVR_CHECK(ctx.index_stores()->mappers().load(m->path));
        }
    }
    QVR_CHECK(store(tx, key::database::Az({ns, db}, stm.name), def));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
