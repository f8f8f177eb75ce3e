#include "engine/dbs/block_transactions.hpp"

#include <mutex>
#include <unordered_set>

#include "engine/kvs/transaction.hpp"

namespace engine::dbs {

namespace {

// A transaction leaves the set when it ends, before its memory can be reused.
struct Blocks {
    std::mutex lock;
    std::unordered_set<const kvs::Transaction*> open;
};

Blocks& blocks() {
    static Blocks b;
    return b;
}

}  // namespace

void mark_block_transaction(kvs::Transaction& tx) {
    {
        Blocks& b = blocks();
        std::lock_guard guard(b.lock);
        b.open.insert(&tx);
    }
    const kvs::Transaction* t = &tx;
    tx.on_end([t](bool) {
        Blocks& b = blocks();
        std::lock_guard guard(b.lock);
        b.open.erase(t);
    });
}

bool is_block_transaction(const kvs::Transaction& tx) {
    Blocks& b = blocks();
    std::lock_guard guard(b.lock);
    return b.open.contains(&tx);
}

}  // namespace engine::dbs
