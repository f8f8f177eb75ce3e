#pragma once
// State shared by the datastore and its transactions. Private to this library: it is the
// one header here that includes RocksDB's.

#include <rocksdb/sst_file_manager.h>
#include <rocksdb/status.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/kvs/rocksdb/error.hpp"

namespace engine::kvs::rocksdb {

inline Error from_status(const ::rocksdb::Status& s) {
    return from_rocksdb(s.ToString());
}

// The open database. It closes when the last holder (the datastore, a live transaction, the
// WAL flush thread) lets go of it.
struct DbState {
    std::unique_ptr<::rocksdb::OptimisticTransactionDB> db;
    bool sync_data = false;
    // The log buffer is written only by explicit flushes; it is flushed once more on close
    // so that no acknowledged commit is left in it.
    bool manual_wal_flush = false;

    // A snapshot for a read-only transaction to begin with. A snapshot is a sequence number:
    // while the database has taken no write since the last one was made, that one reads what
    // a new one would, and is shared instead of taking the database's lock twice more (make
    // and release) for every statement that only reads.
    std::shared_ptr<const ::rocksdb::Snapshot> read_snapshot();
    // Lets go of the shared snapshot, after a commit that wrote: one kept past writes would
    // keep what they replaced or deleted from being compacted away.
    void forget_read_snapshot();

    ~DbState();

  private:
    std::mutex last_lock_;
    // Released before `db` closes, as members after it are.
    std::shared_ptr<const ::rocksdb::Snapshot> last_;
};

// Measures the table files against the limit of NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE.
struct DiskSpaceGuard {
    std::shared_ptr<::rocksdb::SstFileManager> sst_file_manager;
    uint64_t limit = 0;
    // 0.8 x limit. The flag follows the total across it on every begin and commit; nothing
    // reads it to decide anything, the mode depends on `limit` alone.
    uint64_t restore = 0;
    std::shared_ptr<std::atomic<bool>> flag;

    // The total size of the table files, updating the flag on the way.
    uint64_t measure() const;
};

}  // namespace engine::kvs::rocksdb

#include <rocksdb/utilities/transaction.h>

#include "engine/kvs/rocksdb/transaction.hpp"

namespace engine::kvs::rocksdb {

// The transaction's own writes not yet in the RocksDB transaction: the last value (or the
// deletion) of each key, kept where reads find them. A write put into the RocksDB transaction
// is indexed for the reads that may follow (searches of its skip list, as every write there
// may replace one before), which costs more than the write itself; held here, a read of a
// key written looks it up in one hash probe, and a read of any other key searches a RocksDB
// index that holds none of them.
class DeferredWrites {
  public:
    // Buffered past this, they go into the transaction: the buffer doubles the memory its
    // writes take until they do.
    static constexpr size_t kMaxBytes = size_t{16} << 20;

    // Whether a write of these sizes can be buffered; a larger one is left to RocksDB, whose
    // refusal of a key or value too large for a batch then comes from the write itself.
    static bool fits(std::string_view key, std::string_view val) {
        constexpr size_t most = std::numeric_limits<uint32_t>::max();
        return key.size() <= most && val.size() <= most;
    }
    bool empty() const { return writes_.empty(); }
    bool full() const { return bytes_ >= kMaxBytes; }
    // A value, or none for a deletion; it replaces what the key had here. A key is checked
    // for conflicts at commit when any of its writes here asked for it (`tracked`).
    void add(std::string_view key, std::optional<std::string_view> val, bool tracked = true) {
        auto [it, fresh] = writes_.try_emplace(std::string(key));
        Write& w = it->second;
        if (fresh)
            bytes_ += key.size();
        else if (w.val)
            bytes_ -= w.val->size();
        w.tracked = w.tracked || tracked;
        if (val) {
            bytes_ += val->size();
            if (w.val)
                w.val->assign(val->data(), val->size());
            else
                w.val.emplace(*val);
        } else {
            w.val.reset();
        }
    }
    // The key's own write: null when it has none here, else its value or none (deleted).
    const std::optional<std::string>* find(std::string_view key) const {
        // Most reads come with nothing held (a reading transaction): no hashing then.
        if (writes_.empty()) return nullptr;
        auto it = writes_.find(key);
        return it == writes_.end() ? nullptr : &it->second.val;
    }
    // Calls `put(key, value, tracked)` or `del(key, tracked)` for each write, in key order,
    // until one fails, then empties the buffer: the skip lists they go into then find each
    // one's place from the one before instead of searching from the top.
    template <typename Put, typename Del>
    ::rocksdb::Status drain(Put&& put, Del&& del) {
        // Sorted with the keys beside the pointers, so that a comparison reads no map node.
        std::vector<std::pair<std::string_view, const Write*>> order;
        order.reserve(writes_.size());
        for (const auto& [k, w] : writes_) order.emplace_back(k, &w);
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        ::rocksdb::Status s;
        for (const auto& [key, w] : order) {
            const ::rocksdb::Slice k(key.data(), key.size());
            s = w->val ? put(k, ::rocksdb::Slice(*w->val), w->tracked) : del(k, w->tracked);
            if (!s.ok()) break;
        }
        clear();
        return s;
    }
    void clear() {
        writes_.clear();
        bytes_ = 0;
    }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Write {
        std::optional<std::string> val;  // none for a deletion
        bool tracked = false;
    };
    using Map = std::unordered_map<std::string, Write, Hash, std::equal_to<>>;
    Map writes_;
    size_t bytes_ = 0;
};

struct TransactionState {
    // What the transaction has written: nothing yet, deletions only, or anything else.
    enum class Writes { None, DeletionsOnly, Other };

    // Declared before `inner` so that the RocksDB transaction goes first.
    std::shared_ptr<DbState> db;
    // A writing transaction's; gone once commit has taken it. A read-only transaction has
    // none: it reads the database at snapshots of its own, below.
    std::unique_ptr<::rocksdb::Transaction> inner;
    ::rocksdb::ReadOptions read_options;  // the snapshot; every point read uses them
    // A read-only transaction's snapshots, released with it: the one it began with (shared
    // with the others that began while the database took no write) and those it renewed to;
    // and the ones its savepoints restore, the latest last.
    std::shared_ptr<const ::rocksdb::Snapshot> snapshot;
    std::vector<const ::rocksdb::Snapshot*> renewed;
    std::vector<const ::rocksdb::Snapshot*> savepoints;
    std::optional<DiskSpaceGuard> disk_space;
    // Own writes not yet in `inner` (transaction.cpp says when they go in).
    DeferredWrites deferred;
    bool done = false;
    bool write = false;
    bool read_and_deletion_only = false;
    Writes writes = Writes::None;

    TransactionState() = default;
    TransactionState(const TransactionState&) = delete;
    TransactionState& operator=(const TransactionState&) = delete;
    ~TransactionState() {
        for (const ::rocksdb::Snapshot* s : renewed) db->db->ReleaseSnapshot(s);
    }
};

}  // namespace engine::kvs::rocksdb
