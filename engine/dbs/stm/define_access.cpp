// DEFINE ACCESS (root, namespace or database), DEFINE CONFIG and DEFINE API.
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/database/ac.hpp"
#include "engine/key/database/ap.hpp"
#include "engine/key/database/cg.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::dbs {

using namespace define;

namespace {

// The shared last step for the three levels, which differ only in the key type. It checks nothing
// itself: the rights, the existing definition and the enclosing namespace and database must be
// settled by the caller. The flags are cleared on a copy because `s` is the caller's statement.
template <typename K>
Result<Value> write_access(kvs::Transaction& tx, const K& key,
                           const sql::DefineAccessStatement& s) {
    sql::DefineAccessStatement def = s;
    def.if_not_exists = false;
    def.overwrite = false;
    QVR_CHECK(store(tx, key, def));
    tx.clear();
    return Value();
}

}  // namespace

// The base picks one of three branches, each with its own lookup, error kinds and key. Within a
// branch the lookup comes before anything is added, so a statement that ends there leaves no new
// namespace or database behind.
Result<Value> compute(const sql::DefineAccessStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    // The statement's own base is passed on, so the right is checked at the level the access is
    // defined on, not at a fixed one.
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Actor{}}, stm.base));
    kvs::Transaction& tx = tx_of(ctx);
    // The escaped form is for error messages only; lookups and keys take the plain `stm.name`.
    // Using the escaped text in a key would store a name that needs escaping where the lookup does
    // not find it.
    const std::string ac = sql::fmt::escaped_ident(stm.name);
    if (std::holds_alternative<sql::Base::Root>(stm.base.v)) {
        const Next next = QVR_TRY(check_existing(
            tx.get_root_access(stm.name), ErrorKind::AccessRootNotFound, stm.if_not_exists,
            stm.overwrite, [&] { return Error::make(ErrorKind::AccessRootAlreadyExists, ac); }));
        if (next == Next::Stop) return Value();
        // The root level has no enclosing namespace or database, so there is nothing to add before
        // the write.
        return write_access(tx, key::root::Ac({}, stm.name), stm);
    }
    if (std::holds_alternative<sql::Base::Ns>(stm.base.v)) {
        const std::string& ns = *QVR_TRY(selected_ns(opt));
        const Next next = QVR_TRY(check_existing(
            tx.get_ns_access(ns, stm.name), ErrorKind::AccessNsNotFound, stm.if_not_exists,
            stm.overwrite, [&] { return Error::make(ErrorKind::AccessNsAlreadyExists, ac, ns); }));
        if (next == Next::Stop) return Value();
        QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
        return write_access(tx, key::namespace_::Ac(key::namespace_::Head(ns), stm.name), stm);
    }
    if (std::holds_alternative<sql::Base::Db>(stm.base.v)) {
        const std::string& ns = *QVR_TRY(selected_ns(opt));
        const std::string& db = *QVR_TRY(selected_db(opt));
        const Next next = QVR_TRY(check_existing(
            tx.get_db_access(ns, db, stm.name), ErrorKind::AccessDbNotFound, stm.if_not_exists,
            stm.overwrite,
            [&] { return Error::make(ErrorKind::AccessDbAlreadyExists, ac, ns, db); }));
        if (next == Next::Stop) return Value();
        // The namespace comes first because the database is added inside it. In strict mode
        // neither is defined on the way.
        QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
        QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
        return write_access(tx, key::database::Ac({ns, db}, stm.name), stm);
    }
    // Any base other than the three above ends here, with the base as written in the error. The
    // rights check has already passed by then.
    return Error::make(ErrorKind::InvalidLevel, sql::to_text(stm.base));
}

Result<Value> compute(const sql::DefineConfigStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    // Both configurations are edited under the one resource kind.
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Config{sql::ConfigKind::GraphQL}}, db_base()));
    kvs::Transaction& tx = tx_of(ctx);
    // The name is fixed by the kind of configuration and serves the lookup, the error and the key
    // alike. A database therefore holds at most one definition under "graphql" and one under
    // "api", and defining either leaves the other as it was.
    const std::string name =
        std::holds_alternative<sql::GraphQLConfig>(stm.inner.v) ? "graphql" : "api";
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    const Next next = QVR_TRY(check_existing(
        tx.get_db_config(ns, db, name), ErrorKind::CgNotFound, stm.if_not_exists, stm.overwrite,
        [&] { return Error::make(ErrorKind::CgAlreadyExists, name); }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    // Stored as written, flags included.
    revision::Buffer bytes = QVR_TRY(revision::to_bytes(stm));
    QVR_CHECK(tx.replace(key::database::Cg({ns, db}, name), bytes));
    tx.clear();
    return Value();
}

Result<Value> compute(const sql::DefineApiStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Api{}}, db_base()));
    kvs::Transaction& tx = tx_of(ctx);
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    // The path is evaluated and parsed first, so that the lookup uses the key it is stored
    // under.
    Value path_value = QVR_TRY(stm.path.compute(ctx, opt, doc));
    // A path expression that does not give a string ends the statement here, before any lookup or
    // write.
    const std::string text = QVR_TRY(sql::coerce_to_string(std::move(path_value)));
    sql::Path path = QVR_TRY(sql::Path::parse(text, &syn::kind));
    // Lookup and key both use the text rendered from the parsed path, not the text the user wrote,
    // so two spellings that parse to the same path address one endpoint. It has to be taken before
    // `path` is moved into the definition below.
    const std::string path_text = path.to_string();
    // The error leaves out the first character of the path text: "/users/list" is reported as
    // "users/list".
    const Next next = QVR_TRY(check_existing(
        tx.get_db_api(ns, db, path_text), ErrorKind::ApNotFound, stm.if_not_exists, stm.overwrite,
        [&] { return Error::make(ErrorKind::ApAlreadyExists, path_text.substr(1)); }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    // The stored type is built field by field instead of copied from the statement, so a clause
    // added to DEFINE API has to be copied here too or it is lost. The two flags are simply not
    // carried over.
    sql::ApiDefinition def;
    def.path = std::move(path);
    def.actions = stm.actions;
    def.fallback = stm.fallback;
    def.config = stm.config;
    // The limit comes from the options this DEFINE runs with, so it is fixed when the endpoint is
    // defined; an OVERWRITE replaces it with that of whoever runs the new statement.
    def.auth_limit = limit_of(opt);
    QVR_CHECK(store(tx, key::database::Ap({ns, db}, path_text), def));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
