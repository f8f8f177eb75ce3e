// DEFINE FUNCTION, DEFINE PARAM and DEFINE MODEL: definitions of a database.
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/dbs/stm/define_common.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/sql/render/escape.hpp"

namespace engine::dbs {

using namespace define;

Result<Value> compute(const sql::DefineFunctionStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Function{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    // The error takes the function's name as written, whereas the event and model errors escape
    // theirs.
    const Next next = QVR_TRY(check_existing(
        tx.get_db_function(ns, db, stm.name), ErrorKind::FcNotFound, stm.if_not_exists,
        stm.overwrite, [&] { return Error::make(ErrorKind::FcAlreadyExists, stm.name); }));
    if (next == Next::Stop) return Value();
    // A function's key is made of the namespace, the database and its name, so only those two
    // levels are ensured and no table is touched.
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    sql::DefineFunctionStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    // Taken from the identity running this statement and put over whatever limit the parsed
    // statement held. Without an auth in the options it is the default limit; with one that has no
    // roles, only the level is set.
    def.auth_limit = limit_of(opt);
    QVR_CHECK(store(tx, key::database::Fc({ns, db}, stm.name), def));
    tx.clear();
    return Value();
}

// Unlike the function and the model, a parameter holds a value that must be computed at definition
// time, which is why this overload passes `doc` on instead of ignoring it.
Result<Value> compute(const sql::DefineParamStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Parameter{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    // Checked before the value is computed: with IF NOT EXISTS and a parameter already there, the
    // expression is never run, nor are any effects it would have.
    const Next next = QVR_TRY(check_existing(
        tx.get_db_param(ns, db, stm.name), ErrorKind::PaNotFound, stm.if_not_exists, stm.overwrite,
        [&] { return Error::make(ErrorKind::PaAlreadyExists, stm.name); }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    // Built from an empty definition, not from a copy of the statement, so the flags need no
    // resetting. A member added to the statement is not stored until it is copied here as well. If
    // the expression fails, the function returns before the store and an earlier definition of the
    // parameter is not overwritten by it.
    sql::DefineParamStatement def;
    // Computed once, here: later reads see this value, not the expression.
    def.value = QVR_TRY(stm.value.compute(ctx, opt, doc));
    def.name = stm.name;
    def.comment = stm.comment;
    def.permissions = stm.permissions;
    QVR_CHECK(store(tx, key::database::Pa({ns, db}, stm.name), def));
    tx.clear();
    return Value();
}

// The version is part of both the lookup and the key, and the two must agree. With version 1
// stored, defining version 2 finds nothing and is written beside it, while defining version 1
// again needs OVERWRITE or IF NOT EXISTS to succeed.
Result<Value> compute(const sql::DefineModelStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Model{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    // Each version is a definition of its own; the error names the model without it.
    const Next next = QVR_TRY(check_existing(
        tx.get_db_model(ns, db, stm.name, stm.version), ErrorKind::MlNotFound, stm.if_not_exists,
        stm.overwrite, [&] {
            return Error::make(ErrorKind::MlAlreadyExists, sql::fmt::escaped_ident(stm.name));
        }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    sql::DefineModelStatement def = stm;
    def.if_not_exists = false;
    def.overwrite = false;
    // Its key is not a definition's kind: it meets a removal of the database here.
    tx.use_names(ns, db, std::nullopt, kvs::rocksdb::TableUse::Under);
    QVR_CHECK(store(tx, key::database::Ml(ns, db, stm.name, stm.version), def));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
