#pragma once
// What the DEFINE kinds share: the selected namespace and database, the existence check with
// IF NOT EXISTS and OVERWRITE, the stored copy's bytes and the definer's rights limit.

#include <algorithm>
#include <memory>
#include <string>

#include "engine/dbs/stm/define.hpp"
#include "engine/err/result.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::dbs::define {

inline Result<const std::string*> selected_ns(const Options& opt) {
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    return opt.ns();
}
inline Result<const std::string*> selected_db(const Options& opt) {
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    return opt.db();
}

inline Status allowed(const Options& opt, sql::ResourceKind kind, sql::Base base) {
    return iam::is_allowed(opt, iam::Action::Edit, kind, base);
}
inline sql::Base db_base() {
    return sql::Base{sql::Base::Db{}};
}

// The definition's transaction; statements always run with one.
inline kvs::Transaction& tx_of(const Context& ctx) {
    return *ctx.tx();
}

// What the existence check decided.
enum class Next : bool { Stop, Write };

// `found` is the lookup of the definition. Found: IF NOT EXISTS stops, OVERWRITE writes, else
// `exists()` is the error. Absent (`absent`, the getter's not-found kind): write. Any other
// failure (a definition that cannot be read, a storage error) is returned, unless OVERWRITE
// alone asks to replace whatever is there: a definition is never replaced unasked.
template <typename T, typename F>
Result<Next> check_existing(const Result<T>& found, ErrorKind absent, bool if_not_exists,
                            bool overwrite, F&& exists) {
    if (found) {
        if (if_not_exists) return Next::Stop;
        if (!overwrite) return Error(exists());
        return Next::Write;
    }
    if (found.error().is(absent)) return Next::Write;
    if (overwrite && !if_not_exists) return Next::Write;
    return found.error();
}

// The stored form of `def`, written under `key` with no version.
template <typename K, typename D>
Status store(kvs::Transaction& tx, const K& key, const D& def) {
    revision::Buffer bytes = QVR_TRY(revision::to_bytes(def));
    return tx.set(key, bytes);
}

// The rights of the acting identity: its level and its highest role (none without roles).
inline sql::AuthLimit limit_of(const Options& opt) {
    const std::shared_ptr<const sql::Auth>& auth = opt.auth();
    if (!auth) return sql::AuthLimit{};
    const sql::Actor& actor = auth->actor;
    sql::AuthLimit limit{actor.res.level, std::nullopt};
    if (!actor.roles.empty())
        limit.role = *std::max_element(actor.roles.begin(), actor.roles.end());
    return limit;
}

}  // namespace engine::dbs::define
