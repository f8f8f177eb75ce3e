#include "engine/dbs/param.hpp"

#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::dbs {

namespace {

// Whether the reader's PERMISSIONS clauses apply for viewing: not when checks are off, nor for a
// system user whose level covers the selected database (any role may view). Anyone else, record
// users and anonymous readers included, is checked.
// TODO(iam): answer with the shared authorisation check once it lands.
Result<bool> view_is_checked(const sql::Options& opt) {
    if (!opt.perms()) return false;
    const std::string* ns = opt.ns();
    if (!ns) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (!db) return Error(ErrorKind::DbEmpty);
    const auto& auth = opt.auth();
    if (!auth || auth->actor.roles.empty()) return true;
    const sql::Level::Variant& level = auth->actor.res.level.v;
    if (std::holds_alternative<sql::Level::Root>(level)) return false;
    if (const auto* n = std::get_if<sql::Level::Namespace>(&level)) return n->ns != *ns;
    if (const auto* d = std::get_if<sql::Level::Database>(&level))
        return d->ns != *ns || d->db != *db;
    return true;
}

}  // namespace

Result<std::optional<sql::Value>> db_param(const std::string& name, const sql::Context& ctx,
                                           const sql::Options& opt, const sql::CursorDoc* doc) {
    const std::string* ns = opt.ns();
    if (!ns) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (!db) return Error(ErrorKind::DbEmpty);
    const auto& tx = ctx.tx();
    if (!tx) fatal("db_param: a statement context without a transaction");
    auto found = tx->get_db_param(*ns, *db, name);
    if (!found) {
        if (found.error().is(ErrorKind::PaNotFound)) return std::optional<sql::Value>();
        return std::move(found).error();
    }
    const sql::DefineParamStatement& def = **found;
    if (QVR_TRY(view_is_checked(opt))) {
        const sql::Permission::Variant& p = def.permissions.v;
        if (std::holds_alternative<sql::Permission::None>(p))
            return Error::make(ErrorKind::ParamPermissions, name);
        if (const auto* s = std::get_if<sql::Permission::Specific>(&p)) {
            const sql::Value allowed = QVR_TRY(s->cond.compute(ctx, opt.with_perms(false), doc));
            if (!allowed.is_truthy()) return Error::make(ErrorKind::ParamPermissions, name);
        }
    }
    return std::optional<sql::Value>(def.value);
}

}  // namespace engine::dbs
