#include "engine/dbs/doc/write_plan.hpp"

#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::doc {

namespace {

// The plans of one transaction and catalogue generation, held by the transaction until it
// ends: a plan handed out stays valid for as long as its caller can use it.
struct WritePlans {
    uint64_t generation = 0;
    std::vector<std::unique_ptr<TablePlan>> tables;
};

// The plans this thread used last. A transaction releases what it holds when it ends, so a
// plan found here through a live reference belongs to a transaction that has not ended, never
// to a later one at the same address.
struct Current {
    const kvs::Transaction* tx = nullptr;
    std::weak_ptr<WritePlans> plans;
    // Valid while `plans` has not expired: the transaction, which is in use, holds them.
    WritePlans* held = nullptr;
};
thread_local Current current;

}  // namespace

TablePlan* table_plan(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                      std::string_view tb) {
    if (!tx.definition_plans_allowed()) return nullptr;
    const uint64_t generation = tx.catalogue_generation();
    WritePlans* plans = current.tx == &tx && !current.plans.expired() ? current.held : nullptr;
    if (plans != nullptr && plans->generation != generation) plans = nullptr;
    if (plans == nullptr) {
        auto made = std::make_shared<WritePlans>();
        made->generation = generation;
        tx.hold_until_end(made);
        current = Current{&tx, made, made.get()};
        plans = made.get();
    }
    for (const auto& p : plans->tables)
        if (p->tb == tb && p->db == db && p->ns == ns) return p.get();
    auto& made = plans->tables.emplace_back(std::make_unique<TablePlan>());
    made->ns = ns;
    made->db = db;
    made->tb = tb;
    return made.get();
}

}  // namespace engine::doc
