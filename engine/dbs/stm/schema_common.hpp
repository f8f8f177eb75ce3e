#pragma once
// What the catalogue statements share: the selected namespace and database as errors when
// missing, the rights check by resource kind and level, the IF EXISTS rule, and re-storing a
// table definition.

#include <span>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}
namespace engine::sql {
struct DefineTableStatement;
}

namespace engine::dbs::stm {

// `NsEmpty` / `DbEmpty` when nothing is selected.
Result<std::string_view> selected_ns(const sql::Options& opt);
Result<std::string_view> selected_db(const sql::Options& opt);

// The level a statement without ON addresses: root, namespace or database, by the selection.
Result<sql::Base> default_base(const sql::Options& opt);

// The rights check on a thing of kind `K` at the level `base` names.
template <typename K>
Status allowed(const sql::Options& opt, iam::Action action, const sql::Base& base) {
    return iam::is_allowed(opt, action, sql::ResourceKind{K{}}, base);
}
inline sql::Base root_base() {
    return sql::Base{sql::Base::Root{}};
}
inline sql::Base ns_base() {
    return sql::Base{sql::Base::Ns{}};
}
inline sql::Base db_base() {
    return sql::Base{sql::Base::Db{}};
}

// The IF EXISTS rule: with `if_exists`, an error of one of `missing` becomes NONE.
Result<sql::Value> unless_missing(Result<sql::Value> r, bool if_exists,
                                  std::span<const ErrorKind> missing);

// Writes `tb` under its definition key in the database.
Status store_table(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                   const sql::DefineTableStatement& tb);

// The level's text: "ROOT", "NAMESPACE", "DATABASE" or "SCOPE " and the name.
std::string base_text(const sql::Base& base);

}  // namespace engine::dbs::stm
