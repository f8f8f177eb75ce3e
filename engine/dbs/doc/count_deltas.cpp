/*
 * Keeps one process-wide table, guarded by a mutex, of net record counts per index for each open
 * transaction. The first add of a transaction hooks a flush before its commit and an erase at its
 * end, so callers register nothing themselves. A flush takes the sums out under the lock and
 * writes the keys after releasing it. Marking copies the sums and restoring puts a copy back, both
 * under the same lock.
 */
#include "engine/dbs/doc/count_deltas.hpp"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "engine/dbs/doc/index_operation.hpp"
#include "engine/key/index/count.hpp"
#include "engine/kvs/transaction.hpp"

namespace engine::doc {

namespace {

using IndexName = std::tuple<std::string, std::string, std::string, std::string>;

struct Sum {
    sql::Uuid node;
    int64_t net = 0;
};

using Sums = std::map<IndexName, Sum, std::less<>>;

// The pending sums of every open transaction that has any, by transaction. An entry goes when
// its transaction ends, before the transaction's memory can be reused.
struct Registry {
    std::mutex lock;
    std::unordered_map<const kvs::Transaction*, Sums> open;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

struct CountDeltaMark {
    Sums sums;
};

void add_count_delta(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                     std::string_view tb, std::string_view ix, const sql::Uuid& node, int64_t by) {
    Registry& r = registry();
    bool first = false;
    {
        std::lock_guard guard(r.lock);
        auto [it, made] = r.open.try_emplace(&tx);
        // True just for the add that creates the entry. A flush or a restore empties the entry but
        // leaves it in place, so later adds do not register the two hooks again.
        first = made;
        const auto name = std::tuple{ns, db, tb, ix};
        auto at = it->second.find(name);
        if (at == it->second.end())
            at = it->second
                     .emplace(IndexName{std::string(ns), std::string(db), std::string(tb),
                                        std::string(ix)},
                              Sum{node, 0})
                     .first;
        // An existing sum keeps the node of its first add; a later `node` for the same index is
        // not used.
        at->second.net += by;
    }
    if (!first) return;
    kvs::Transaction* t = &tx;
    tx.before_commit([t] { return flush_count_deltas(*t); });
    tx.on_end([t](bool) {
        Registry& reg = registry();
        std::lock_guard guard(reg.lock);
        reg.open.erase(t);
    });
}

Status flush_count_deltas(kvs::Transaction& tx) {
    Sums sums;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.open.find(&tx);
        if (it == r.open.end() || it->second.empty()) return {};
        // Swapping leaves an empty map behind, so adds made after this flush start from zero and
        // are written by the next one.
        sums.swap(it->second);
    }
    for (const auto& [name, sum] : sums) {
        // Changes that cancel out, such as +1 and -1, write neither a delta nor a compaction
        // request.
        if (sum.net == 0) continue;
        const auto& [ns, db, tb, ix] = name;
        // Negating INT64_MIN directly would overflow. Adding 1 first avoids it: for -5, -(-5 + 1)
        // is 4, and 4 + 1 gives 5.
        const uint64_t magnitude = sum.net > 0 ? static_cast<uint64_t>(sum.net)
                                               : static_cast<uint64_t>(-(sum.net + 1)) + 1;
        // The key carries the sign and the magnitude, so the stored value is empty. The fresh UUID
        // keeps deltas of several flushes in one transaction from sharing a key.
        const key::index::IndexCountKey delta(key::index::Head(ns, db, tb, ix),
                                              std::pair{sum.node, sql::Uuid::new_v7()}, sum.net > 0,
                                              magnitude);
        QVR_CHECK(tx.put(delta, std::string_view()));
        QVR_CHECK(IndexOperation::queue_compaction(ns, db, tb, ix, tx, sum.node));
    }
    return {};
}

std::shared_ptr<const CountDeltaMark> mark_count_deltas(kvs::Transaction& tx) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.open.find(&tx);
    if (it == r.open.end() || it->second.empty()) return nullptr;
    return std::make_shared<const CountDeltaMark>(CountDeltaMark{it->second});
}

void restore_count_deltas(kvs::Transaction& tx, const std::shared_ptr<const CountDeltaMark>& mark) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.open.find(&tx);
    if (it == r.open.end()) return;
    if (mark)
        it->second = mark->sums;
    else
        it->second.clear();
}

}  // namespace engine::doc
