// DEFINE USER on the root, a namespace or a database.
#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/root/us.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/syn/password_hash.hpp"

namespace engine::dbs {

using namespace define;

namespace {

// The stored copy has no flags. A PASSWORD clause is hashed here, once the statement is allowed
// and has a user to write, on the CPU pool under the statement's deadline and cancel.
template <typename K>
Result<Value> write_user(kvs::Transaction& tx, const K& key, const sql::DefineUserStatement& stm,
                         const Context& ctx) {
    // The statement is const, so the flags and the password are changed on a copy, and the
    // caller's statement keeps its own.
    sql::DefineUserStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    // Without a held password the copy keeps the hash that came with the statement. Otherwise the
    // new hash replaces it and the password is cleared from the copy before the store turns it
    // into bytes. A failed hash returns with nothing written.
    if (stm.password.held()) {
        def.hash = QVR_TRY(syn::argon2id_phc_on_pool(stm.password, &ctx));
        def.password.clear();
    }
    QVR_CHECK(store(tx, key, def));
    tx.clear();
    return Value();
}

}  // namespace

// The level named by the statement picks the lookup, the key and the error. Each level looks only
// at its own users: a name taken on the namespace does not stop the same name from being defined
// on one of its databases. The right to edit is likewise checked at that level, not always at the
// database.
Result<Value> compute(const sql::DefineUserStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Actor{}}, stm.base));
    kvs::Transaction& tx = tx_of(ctx);
    // The escaped form serves the error messages only; lookups and keys take the plain name.
    const std::string name = sql::fmt::escaped_ident(stm.name);
    if (std::holds_alternative<sql::Base::Root>(stm.base.v)) {
        const Next next = QVR_TRY(check_existing(
            tx.get_root_user(stm.name), ErrorKind::UserRootNotFound, stm.if_not_exists,
            stm.overwrite, [&] { return Error::make(ErrorKind::UserRootAlreadyExists, name); }));
        if (next == Next::Stop) return Value();
        return write_user(tx, key::root::Us({}, stm.name), stm, ctx);
    }
    // Asked for only past the root branch, so a root user can be defined with no namespace
    // selected.
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    if (std::holds_alternative<sql::Base::Ns>(stm.base.v)) {
        const Next next = QVR_TRY(check_existing(
            tx.get_ns_user(ns, stm.name), ErrorKind::UserNsNotFound, stm.if_not_exists,
            stm.overwrite, [&] { return Error::make(ErrorKind::UserNsAlreadyExists, name, ns); }));
        if (next == Next::Stop) return Value();
        QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
        return write_user(tx, key::namespace_::Us(key::namespace_::Head(ns), stm.name), stm, ctx);
    }
    // Root and namespace have returned by now. Any level other than a database is refused here,
    // before a selected database is required.
    if (!std::holds_alternative<sql::Base::Db>(stm.base.v)) return Error(ErrorKind::InvalidAuth);
    const std::string& db = *QVR_TRY(selected_db(opt));
    const Next next = QVR_TRY(check_existing(
        tx.get_db_user(ns, db, stm.name), ErrorKind::UserDbNotFound, stm.if_not_exists,
        stm.overwrite, [&] { return Error::make(ErrorKind::UserDbAlreadyExists, name, ns, db); }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    return write_user(tx, key::database::Us({ns, db}, stm.name), stm, ctx);
}

}  // namespace engine::dbs
