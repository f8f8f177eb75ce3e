// DEFINE: the dispatch by kind, and DEFINE NAMESPACE and DEFINE DATABASE with their ids.
#include "engine/dbs/stm/define.hpp"

#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/revision/hashing_under.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/statements/define.hpp"

namespace engine::dbs {

using namespace define;

Result<Value> compute(const sql::DefineStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    // A PASSWORD clause in a body is hashed as the definition is written, under this statement.
    const revision::HashingUnder under(ctx);
    // The alternative held in `stm.v` selects the overload, so each kind's own operation does its
    // rights check, lookup and write while `under` is still in scope.
    return std::visit([&](const auto& s) { return compute(s, ctx, opt, doc); }, stm.v);
}

Result<Value> compute(const sql::DefineNamespaceStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc*) {
    // Checked ahead of the lookup, so a caller without the right gets the same error whether or
    // not the namespace exists.
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Namespace{}}, {sql::Base::Root{}}));
    kvs::Transaction& tx = tx_of(ctx);
    const Next next = QVR_TRY(check_existing(
        tx.get_ns(stm.name), ErrorKind::NsNotFound, stm.if_not_exists, stm.overwrite, [&] {
            return Error::make(ErrorKind::NsAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    if (next == Next::Stop) return Value();
    sql::DefineNamespaceStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    // A statement that carries an id (an import) is stored without one.
    if (stm.id) {
        def.id.reset();
    } else {
        // Reached only once the existence check has let the statement go on, so IF NOT EXISTS on a
        // stored namespace uses up no id. With OVERWRITE the id is a new one: nothing is carried
        // over from the definition found.
        def.id = QVR_TRY(tx.lock()->get_next_ns_id());
    }
    QVR_CHECK(store(tx, key::root::Ns({}, stm.name), def));
    tx.clear();
    return Value();
}

Result<Value> compute(const sql::DefineDatabaseStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Database{}}, {sql::Base::Ns{}}));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    kvs::Transaction& tx = tx_of(ctx);
    const Next next = QVR_TRY(check_existing(
        tx.get_db(ns, stm.name), ErrorKind::DbNotFound, stm.if_not_exists, stm.overwrite, [&] {
            return Error::make(ErrorKind::DbAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    if (next == Next::Stop) return Value();
    // Runs after the existence check, so a statement that stops or fails there adds no namespace.
    // The definition it gives back is needed below for its id.
    const auto nsd = QVR_TRY(tx.get_or_add_ns(ns, opt.strict()));
    sql::DefineDatabaseStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    def.id.reset();
    // Database ids are drawn per namespace: with a namespace id of 7 the next id is asked for
    // under 7. The database stays without an id when the statement carries one, or when the
    // namespace has none, as after a DEFINE NAMESPACE that carried an id.
    if (!stm.id && nsd->id) def.id = QVR_TRY(tx.lock()->get_next_db_id(*nsd->id));
    QVR_CHECK(store(tx, key::namespace_::Db(key::namespace_::Head(ns), stm.name), def));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
