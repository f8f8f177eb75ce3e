#include "engine/cnf/settings.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"
#include "engine/key/index/count.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::ds {

namespace {

std::span<const uint8_t> bytes_of(const std::string& k) {
    return std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size());
}

// The index an entry of the queue names, owned.
struct Named {
    std::string ns, db, tb, ix;
    bool operator==(const Named&) const = default;
};

// One pass over the queue in `tx`: each queued count index compacted once, then the whole
// queue removed. False when the queue was empty.
Result<bool> compact_queue(kvs::Transaction& tx, const TaskLeaseKeeper& lease) {
    const key::index::Range queue = QVR_TRY(key::root::IndexCompactionKey::range());
    const auto queued = QVR_TRY(tx.getr(kvs::key_range(queue.begin, queue.end)));
    if (queued.empty()) return false;
    std::optional<Named> previous;
    for (const auto& [k, v] : queued) {
        // A long pass keeps the lease: it is renewed here once half of it has run out.
        QVR_CHECK(lease.try_take_lease());
        const auto entry = QVR_TRY(key::root::IndexCompactionKey::decode(bytes_of(k)));
        Named named{std::string(entry.ns), std::string(entry.db), std::string(entry.tb),
                    std::string(entry.ix)};
        if (previous == named) continue;
        // An index removed since it was queued is skipped; its entries go with the rest.
        auto def = tx.get_tb_index(named.ns, named.db, named.tb, named.ix);
        if (def && std::holds_alternative<sql::Index::Count>((*def)->index.v))
            QVR_CHECK(compact_index_counts(tx, named.ns, named.db, named.tb, named.ix));
        previous = std::move(named);
    }
    QVR_CHECK(tx.delr(kvs::key_range(queue.begin, queue.end)));
    return true;
}

}  // namespace

Status compact_index_counts(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                            std::string_view tb, std::string_view ix) {
    const key::index::Range counts = QVR_TRY(key::index::IndexCountKey::range(ns, db, tb, ix));
    // Wide enough that no pile of 64-bit changes overflows it.
    __int128 total = 0;
    std::optional<kvs::KeyRange> next = kvs::key_range(counts.begin, counts.end);
    while (next) {
        auto batch = QVR_TRY(tx.batch_keys(std::move(*next), cnf::COUNT_BATCH_SIZE()));
        for (const auto& k : batch.result) {
            const auto change = QVR_TRY(key::index::IndexCountKey::decode(bytes_of(k)));
            total += change.positive ? static_cast<__int128>(change.count)
                                     : -static_cast<__int128>(change.count);
            // A delta's key is unique to its writing (node and a fresh time-ordered id) and
            // never rewritten, so its removal may cancel out with its put: the count read then
            // does not step over one tombstone per folded delta until the store's deepest
            // compaction drops them. The total's key can be put again with the same amount,
            // and is deleted plainly.
            QVR_CHECK(change.origin ? tx.del_once(k) : tx.del(k));
        }
        next = std::move(batch.next);
    }
    const __int128 amount = total < 0 ? -total : total;
    if (amount > static_cast<__int128>(UINT64_MAX))
        return Error::make(ErrorKind::Internal, "an index count passes 64 bits");
    const key::index::IndexCountKey sum({ns, db, tb, ix}, std::nullopt, total > 0,
                                        static_cast<uint64_t>(amount));
    return tx.put(sum, std::string_view());
}

Status index_compaction(const sql::Uuid& node, const TransactionBegin& begin,
                        const sql::Duration& interval, LeaseClock clock, LeaseSleep sleep) {
    const TaskLeaseKeeper lease = QVR_TRY(TaskLeaseKeeper::make(
        node, begin, kIndexCompactionTask, interval, std::move(clock), std::move(sleep)));
    for (;;) {
        if (!QVR_TRY(lease.holds_lease())) return {};
        auto tx = QVR_TRY(begin(true));
        Result<bool> worked = compact_queue(*tx, lease);
        if (!worked) {
            (void)tx->cancel();
            return std::move(worked).error();
        }
        if (!*worked) return tx->cancel();
        QVR_CHECK(tx->commit());
    }
}

Status index_compaction(const Datastore& ds, const sql::Duration& interval) {
    return index_compaction(ds.id(), ds.transaction_begin(), interval);
}

}  // namespace engine::ds
