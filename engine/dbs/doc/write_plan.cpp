#include "engine/dbs/doc/write_plan.hpp"

#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::doc {

namespace {

// The plans of one transaction, held by it until it ends.
struct WritePlans {
    std::vector<std::unique_ptr<TablePlan>> tables;
};

// The plans this thread used last. A transaction releases what it holds when it ends, so a
// plan found here through a live reference belongs to a transaction that has not ended, never
// to a later one at the same address.
struct Current {
    const kvs::Transaction* tx = nullptr;
    std::weak_ptr<WritePlans> plans;
};
thread_local Current current;

}  // namespace

TablePlan* table_plan(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                      std::string_view tb) {
    if (tx.shared_definitions() == nullptr) return nullptr;
    std::shared_ptr<WritePlans> plans;
    if (current.tx == &tx) plans = current.plans.lock();
    if (!plans) {
        plans = std::make_shared<WritePlans>();
        tx.hold_until_end(plans);
        current = Current{&tx, plans};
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
