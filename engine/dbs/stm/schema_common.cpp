/*
 * Turns the options' selection into names or a level, and writes table definitions back. The name
 * getters copy nothing: their views point at the string behind the options' pointer, so they must
 * not outlive it. Failures come back as error values that callers pass up.
 */
#include "engine/dbs/stm/schema_common.hpp"

#include "engine/key/database/tb.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs::stm {

Result<std::string_view> selected_ns(const sql::Options& opt) {
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    return std::string_view(*opt.ns());
}

Result<std::string_view> selected_db(const sql::Options& opt) {
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    return std::string_view(*opt.db());
}

Result<sql::Base> default_base(const sql::Options& opt) {
    if (opt.ns() == nullptr) {
        // A database without a namespace names no level, so it fails here instead of falling back
        // to root.
        if (opt.db() != nullptr) return Error(ErrorKind::NsEmpty);
        return root_base();
    }
    return opt.db() == nullptr ? ns_base() : db_base();
}

Result<sql::Value> unless_missing(Result<sql::Value> r, bool if_exists,
                                  std::span<const ErrorKind> missing) {
    // Success leaves first, so error() below is read only on a failure. REMOVE TABLE IF EXISTS
    // turns TbNotFound into NONE, while NsEmpty, not being listed, still fails.
    if (r || !if_exists) return r;
    for (ErrorKind k : missing)
        if (r.error().is(k)) return sql::Value();
    return r;
}

Status store_table(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                   const sql::DefineTableStatement& tb) {
    // Encoding comes first, so a failure writes nothing. Callers empty the catalogue cache
    // themselves.
    const revision::Buffer bytes = QVR_TRY(revision::to_bytes(tb));
    return tx.set(key::database::Tb(key::database::Head(ns, db), tb.name), bytes);
}

std::string base_text(const sql::Base& base) {
    return std::visit(
        [](const auto& b) -> std::string {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, sql::Base::Root>) return "ROOT";
            if constexpr (std::is_same_v<B, sql::Base::Ns>) return "NAMESPACE";
            if constexpr (std::is_same_v<B, sql::Base::Db>) return "DATABASE";
            if constexpr (std::is_same_v<B, sql::Base::Sc>) return "SCOPE " + b.name;
        },
        base.v);
}

}  // namespace engine::dbs::stm
