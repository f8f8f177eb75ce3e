#pragma once
// The REMOVE kinds that work on one table (TABLE, EVENT, FIELD), and the clean-up of keys that
// belong to removed indexes but lie outside their table.

#include <optional>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}
namespace engine::sql {
struct RemoveTableStatement;
struct RemoveEventStatement;
struct RemoveFieldStatement;
}  // namespace engine::sql

namespace engine::dbs::stm {

Result<sql::Value> remove_table_level(const sql::RemoveTableStatement& s, const sql::Context& ctx,
                                      const sql::Options& opt);
Result<sql::Value> remove_table_level(const sql::RemoveEventStatement& s, const sql::Context& ctx,
                                      const sql::Options& opt);
Result<sql::Value> remove_table_level(const sql::RemoveFieldStatement& s, const sql::Context& ctx,
                                      const sql::Options& opt);

// Drops the count-compaction requests queued at the root for the indexes of a namespace, of
// one of its databases or of one table, which would otherwise outlive them.
Status remove_compaction_queue(kvs::Transaction& tx, std::string_view ns,
                               std::optional<std::string_view> db,
                               std::optional<std::string_view> tb);

// The database's change-feed timestamp entries, once neither it nor any of its tables keeps a
// change feed: nothing reads them any more, and the upkeep would only pile them up.
Status drop_unused_timestamps(kvs::Transaction& tx, std::string_view ns, std::string_view db);

}  // namespace engine::dbs::stm
