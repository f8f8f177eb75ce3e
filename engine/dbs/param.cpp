/*
 * Looks up a parameter of the selected database and decides whether the reader may have its value.
 * The selection is checked first, then the definition is fetched, and its permission is tested
 * before the stored value is copied out.
 */
#include "engine/dbs/param.hpp"

#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::dbs {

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
        // An undefined parameter is an answer, not a failure: it becomes an empty optional, while
        // other errors of the read keep their own kind.
        if (found.error().is(ErrorKind::PaNotFound)) return std::optional<sql::Value>();
        return std::move(found).error();
    }
    const sql::DefineParamStatement& def = **found;
    if (QVR_TRY(iam::check_perms(opt, iam::Action::View))) {
        const sql::Permission::Variant& p = def.permissions.v;
        // A permission that is neither None nor Specific matches no branch here and falls through
        // to the value.
        if (std::holds_alternative<sql::Permission::None>(p))
            return Error::make(ErrorKind::ParamPermissions, name);
        if (const auto* s = std::get_if<sql::Permission::Specific>(&p)) {
            // The permission is the definition's code, not the reader's: a loop of hers is not
            // its to steer.
            std::optional<sql::Context> own;
            const sql::Value allowed =
                QVR_TRY(s->cond.compute(ctx.own_code(own), opt.with_perms(false), doc));
            if (!allowed.is_truthy()) return Error::make(ErrorKind::ParamPermissions, name);
        }
    }
    return std::optional<sql::Value>(def.value);
}

}  // namespace engine::dbs
