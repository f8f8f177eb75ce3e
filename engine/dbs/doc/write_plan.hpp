#pragma once
// The definitions a write reads for every record of a table (the table, its database, fields,
// indexes, events and views), looked up once per transaction, table and catalogue generation
// instead of once or more per record. The definitions a transaction sees change only with its
// own catalogue writes (its snapshot's, overlaid with its own), and each of those moves the
// generation on: the plans of the generation before are not handed out again, and the next
// lookups fill new ones. So a transaction that defines a table and then writes its records,
// as the first write to a new table does, plans its records all the same.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::sql {
struct DefineTableStatement;
struct DefineDatabaseStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineEventStatement;
}  // namespace engine::sql

namespace engine::kvs {
class Transaction;
}

namespace engine::doc {

struct TablePlan {
    template <typename T>
    using Shared = std::shared_ptr<const T>;
    template <typename T>
    using List = std::shared_ptr<const std::vector<T>>;

    std::string ns, db, tb;
    Shared<sql::DefineTableStatement> table;
    Shared<sql::DefineDatabaseStatement> database;
    List<sql::DefineFieldStatement> fields;
    List<sql::DefineIndexStatement> indexes;
    List<sql::DefineEventStatement> events;
    List<sql::DefineTableStatement> views;
    // Whether the transaction's write of the table is recorded for the table's gate
    // (kvs::Transaction::use_table): once is enough.
    bool write_gated = false;
};

// The plan of the table in `tx` for its current catalogue generation, or null where the
// transaction keeps no plans (kvs::Transaction::definition_plans_allowed).
TablePlan* table_plan(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                      std::string_view tb);

// The plan's `slot` when it is filled, else what `lookup` finds, kept in the plan if any.
template <typename Ptr, typename Lookup>
Result<Ptr> planned(TablePlan* plan, Ptr TablePlan::*slot, Lookup&& lookup) {
    if (plan != nullptr && plan->*slot) return plan->*slot;
    Result<Ptr> found = lookup();
    if (found && plan != nullptr) plan->*slot = *found;
    return found;
}

}  // namespace engine::doc
