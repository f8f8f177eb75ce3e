#pragma once
// State shared by the datastore and its transactions. Private to this library: it is the
// one header here that includes RocksDB's.

#include <rocksdb/sst_file_manager.h>
#include <rocksdb/status.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/kvs/rocksdb/batch_records.hpp"
#include "engine/kvs/rocksdb/error.hpp"
#include "engine/kvs/rocksdb/kept_bytes.hpp"
#include "engine/kvs/rocksdb/store_health.hpp"
#include "engine/kvs/rocksdb/table_gates.hpp"
#include "engine/kvs/rocksdb/transaction.hpp"

namespace engine::kvs::rocksdb {

inline Error from_status(const ::rocksdb::Status& s) {
    return from_rocksdb(s.ToString());
}

// The transaction's own writes not yet in the RocksDB transaction: the last value (or the
// deletion) of each key, kept where reads find them. A write put into the RocksDB transaction
// is indexed for the reads that may follow (searches of its skip list, as every write there
// may replace one before), which costs more than the write itself; held here, a read of a
// key written looks it up in one hash probe, and a read of any other key searches a RocksDB
// index that holds none of them.
//
// Keys and values sit in blocks of bytes taken a block at a time, and the entries in one
// array with an open-addressed table of their positions: a write costs no allocation of its
// own, where a node and two strings each would cost three.
class DeferredWrites {
  public:
    // Buffered past this, they go into the transaction: the buffer doubles the memory its
    // writes take until they do.
    static constexpr size_t kMaxBytes = size_t{16} << 20;

    // Whether a write of these sizes is buffered. One as large as the whole buffer goes into
    // the transaction at once, not copied twice; one too large for a batch is left to RocksDB,
    // whose refusal then comes from the write itself.
    static bool fits(std::string_view key, std::string_view val) {
        return key.size() < kMaxBytes && val.size() < kMaxBytes - key.size();
    }
    DeferredWrites() = default;
    // A buffer moved from is left empty and usable.
    DeferredWrites(DeferredWrites&& other) noexcept { swap(other); }
    DeferredWrites& operator=(DeferredWrites&& other) noexcept {
        DeferredWrites gone(std::move(other));
        swap(gone);
        return *this;
    }
    void swap(DeferredWrites& o) noexcept {
        entries_.swap(o.entries_);
        order_.swap(o.order_);
        arrived_.swap(o.arrived_);
        spare_.swap(o.spare_);
        family_of_.swap(o.family_of_);
        families_.swap(o.families_);
        slots_.swap(o.slots_);
        block_.swap(o.block_);
        filled_.swap(o.filled_);
        spare_blocks_.swap(o.spare_blocks_);
        own_.swap(o.own_);
        std::swap(room_, o.room_);
        std::swap(bytes_, o.bytes_);
        std::swap(used_, o.used_);
    }

    bool empty() const { return entries_.empty(); }
    // Counts the room taken, with values a larger one replaced: that room is not given back
    // until the buffer empties.
    bool full() const { return bytes_ >= kMaxBytes; }
    // How the commit checks a key for conflicts: always, never, or (a fresh key, one that no
    // other transaction can know before this one commits it) only when the store took
    // another write since the transaction's snapshot, without which none can conflict.
    enum class Check : uint8_t { Never, IfStoreMoved, Always };

    // A value, or none for a deletion; it replaces what the key had here. A key is checked
    // for conflicts at commit as the most demanding of its writes here asks.
    void add(std::string_view key, std::optional<std::string_view> val,
             Check check = Check::Always) {
        const size_t h = hash(key);
        uint32_t* slot = find_slot(key, h);
        if (*slot == 0) {
            if ((entries_.size() + 1) * 4 > slots_.size() * 3) {
                grow();
                slot = find_slot(key, h);
            }
            // The key and the value's room in one piece.
            const size_t val_size = val ? val->size() : 0;
            Entry e;
            char* at = key.size() + val_size == 0 ? nullptr : take(key.size() + val_size);
            if (!key.empty()) {
                std::memcpy(at, key.data(), key.size());
                e.key = at;
            }
            if (val_size != 0) {
                e.val = at + key.size();
                e.val_room = static_cast<uint32_t>(val_size);
            }
            e.key_size = static_cast<uint32_t>(key.size());
            e.hash = h;
            entries_.push_back(e);
            *slot = static_cast<uint32_t>(entries_.size());
            bytes_ += key.size() + val_size;
        }
        Entry& w = entries_[*slot - 1];
        w.check = std::max(w.check, check);
        if (!val) {
            w.deleted = true;
            return;
        }
        w.deleted = false;
        if (val->size() > w.val_room) {
            w.val = val->empty() ? nullptr : take(val->size());
            w.val_room = static_cast<uint32_t>(val->size());
            bytes_ += val->size();
        }
        if (!val->empty()) std::memcpy(w.val, val->data(), val->size());
        w.val_size = static_cast<uint32_t>(val->size());
    }
    // The key's own write: none when it has none here, else its value or none (deleted). The
    // value's bytes stay valid until the next write here.
    std::optional<std::optional<std::string_view>> find(std::string_view key) const {
        // Most reads come with nothing held (a reading transaction): no hashing then.
        if (entries_.empty()) return std::nullopt;
        const size_t mask = slots_.size() - 1;
        const size_t h = hash(key);
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const uint32_t at = slots_[i];
            if (at == 0) return std::nullopt;
            const Entry& e = entries_[at - 1];
            if (e.hash == h && e.key_view() == key) {
                if (e.deleted) return std::optional<std::string_view>();
                return std::optional<std::string_view>(e.val_view());
            }
        }
    }
    // Calls `put(key, value, check)` or `del(key, check)` for each write, in key order,
    // until one fails, then empties the buffer: the skip lists they go into then find each
    // one's place from the one before instead of searching from the top.
    template <typename Put, typename Del>
    ::rocksdb::Status drain(Put&& put, Del&& del) {
        ::rocksdb::Status s;
        for (const Ordered& o : in_key_order()) {
            const Entry* w = o.entry;
            const ::rocksdb::Slice k(w->key_view().data(), w->key_size);
            s = w->deleted ? del(k, w->check)
                           : put(k, ::rocksdb::Slice(w->val_view().data(), w->val_size), w->check);
            if (!s.ok()) break;
        }
        clear();
        return s;
    }
    // The most bytes the records of every write here take in a write batch.
    size_t batch_bytes() const {
        size_t n = 0;
        for (const Entry& e : entries_)
            n += batch_records::most_bytes(e.key_size, e.deleted ? 0 : e.val_size);
        return n;
    }
    void clear() {
        used_ = std::max(used_, bytes_ + entries_.size() * sizeof(Entry));
        // A few entries in a large table (one kept from a larger transaction) are found and
        // emptied one by one: each is looked for by its own number, past emptied slots.
        if (entries_.size() * 8 < slots_.size()) {
            const size_t mask = slots_.size() - 1;
            for (size_t n = 0; n < entries_.size(); ++n) {
                size_t i = entries_[n].hash & mask;
                while (slots_[i] != n + 1) i = (i + 1) & mask;
                slots_[i] = 0;
            }
        } else {
            std::fill(slots_.begin(), slots_.end(), 0);
        }
        entries_.clear();
        // The current block serves the next run of writes, and the other full-size ones the
        // runs after it, up to the buffer's limit; a large write's own block goes.
        for (auto& b : filled_)
            if (spare_blocks_.size() < kMaxBytes / kBlock) spare_blocks_.push_back(std::move(b));
        filled_.clear();
        own_.clear();
        room_ = block_ ? kBlock : 0;
        bytes_ = 0;
    }

    // The bytes of memory the buffer holds, written or not.
    size_t room() const {
        const size_t blocks = filled_.size() + spare_blocks_.size() + (block_ ? 1 : 0);
        return entries_.capacity() * sizeof(Entry) +
               (order_.capacity() + arrived_.capacity() + spare_.capacity()) * sizeof(Ordered) +
               family_of_.capacity() + families_.capacity() * sizeof(Family) +
               slots_.capacity() * sizeof(uint32_t) + blocks * kBlock;
    }
    // The most bytes of writes and entries held at once since the last `take_used`.
    size_t take_used() {
        const size_t used = std::max(used_, bytes_ + entries_.size() * sizeof(Entry));
        used_ = 0;
        return used;
    }

  private:
    struct Entry {
        const char* key = nullptr;
        char* val = nullptr;
        size_t hash = 0;
        uint32_t key_size = 0;
        uint32_t val_size = 0;
        uint32_t val_room = 0;  // the bytes at `val` this entry may write over
        Check check = Check::Never;
        bool deleted = false;

        // An empty key or value has no bytes here.
        std::string_view key_view() const { return {key != nullptr ? key : "", key_size}; }
        std::string_view val_view() const { return {val != nullptr ? val : "", val_size}; }
    };
    static constexpr size_t kBlock = size_t{64} << 10;
    // Bytes past this get a block of their own, so that a block's room is not left unused
    // behind them.
    static constexpr size_t kOwnBlock = kBlock / 4;

    // Keys of a run of writes share long prefixes and differ in a few bytes, often the last
    // ones: every 8 bytes are mixed in at a few instructions each, and a final mix spreads
    // each input bit over the low bits that pick a slot.
    static size_t hash(std::string_view s) {
        constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
        uint64_t h = s.size() * kMul;
        const char* p = s.data();
        size_t n = s.size();
        for (; n >= 8; n -= 8, p += 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = std::rotl((h ^ w) * kMul, 31);
        }
        if (n != 0) {
            // The last bytes, read as the 8 ending there when the key has them.
            uint64_t w = 0;
            if (s.size() >= 8) {
                std::memcpy(&w, p + n - 8, 8);
                if constexpr (std::endian::native == std::endian::little)
                    w >>= 8 * (8 - n);
                else
                    w <<= 8 * (8 - n);
            } else {
                std::memcpy(&w, p, n);
            }
            h = (h ^ w) * kMul;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    }

    // An entry with the 16 bytes after the prefix that all keys share, as two big-endian
    // numbers with zeros past the key's end: two entries whose numbers differ are in the order
    // of their numbers, and the keys of a run of writes (a table's records, an index's nodes)
    // mostly differ within those bytes, so that sorting rarely reads a key.
    //
    // The first number mostly names the key's family (a table's records, one of an index's
    // trees): a run of writes has a few, each its own run of keys, and some come in order (a
    // table's records by id, an index's per-document entries). So the entries are first
    // counted out by family, in the order of their first numbers, and each family is then
    // sorted alone, unless it came in order; with more families than `kMostFamilies` they are
    // all sorted at once.
    struct Ordered {
        uint64_t high;
        uint64_t low;
        const Entry* entry;
    };
    static uint64_t big_endian(const char* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
    // The `n` bytes at `p` (at most 8) as the high bytes of a big-endian number; the 8 bytes
    // before `p + n` are the key's when `p - 8 + n` lies inside it.
    static uint64_t big_endian_ending(const char* p, size_t n, bool inside) {
        if (n == 0) return 0;
        if (inside) return big_endian(p + n - 8) << (8 * (8 - n));
        char b[8] = {};
        std::memcpy(b, p, n);
        return big_endian(b);
    }
    static Ordered ordered(const Entry& e, size_t at) {
        const std::string_view k = e.key_view();
        const char* p = k.data() + at;
        if (k.size() >= at + 16) return {big_endian(p), big_endian(p + 8), &e};
        // Most keys end a few bytes short of the 16: their last 8 bytes give the rest.
        if (k.size() >= at + 8)
            return {big_endian(p), big_endian_ending(p + 8, k.size() - at - 8, true), &e};
        const size_t n = k.size() > at ? k.size() - at : 0;
        return {big_endian_ending(p, n, k.size() >= 8), 0, &e};
    }
    // The entries in key order; the vector serves the next drain.
    const std::vector<Ordered>& in_key_order() {
        size_t shared = entries_.empty() ? 0 : entries_.front().key_size;
        const std::string_view first =
            entries_.empty() ? std::string_view() : entries_[0].key_view();
        for (const Entry& e : entries_) {
            const std::string_view k = e.key_view();
            if (k.size() >= shared && std::memcmp(k.data(), first.data(), shared) == 0) continue;
            shared = static_cast<size_t>(
                std::mismatch(first.begin(), first.begin() + std::min(shared, k.size()), k.begin())
                    .first -
                first.begin());
        }
        auto before = [](const Ordered& a, const Ordered& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            return a.entry->key_view() < b.entry->key_view();
        };
        // The entries go into `order_` by family, counted out; the families are few or the
        // whole is sorted at once.
        arrived_.clear();
        arrived_.reserve(entries_.size());
        family_of_.clear();
        family_of_.reserve(entries_.size());
        families_.clear();
        size_t last = 0;
        for (const Entry& e : entries_) {
            const Ordered o = ordered(e, shared);
            arrived_.push_back(o);
            if (last == families_.size() || families_[last].high != o.high) {
                last = 0;
                while (last < families_.size() && families_[last].high != o.high) ++last;
                if (last == kMostFamilies) break;
                if (last == families_.size()) families_.push_back({o.high, 0, 0});
            }
            ++families_[last].count;
            family_of_.push_back(static_cast<uint8_t>(last));
        }
        order_.resize(entries_.size());
        if (family_of_.size() != entries_.size()) {
            for (size_t i = arrived_.size(); i < entries_.size(); ++i)
                arrived_.push_back(ordered(entries_[i], shared));
            order_.swap(arrived_);
            std::sort(order_.begin(), order_.end(), before);
            return order_;
        }
        // Each family's place: after those of lower first bytes.
        std::array<uint8_t, kMostFamilies> rank;
        for (size_t f = 0; f < families_.size(); ++f) rank[f] = static_cast<uint8_t>(f);
        std::sort(rank.begin(), rank.begin() + families_.size(),
                  [&](uint8_t a, uint8_t b) { return families_[a].high < families_[b].high; });
        uint32_t at = 0;
        for (size_t r = 0; r < families_.size(); ++r) {
            families_[rank[r]].at = at;
            at += families_[rank[r]].count;
        }
        for (size_t i = 0; i < arrived_.size(); ++i)
            order_[families_[family_of_[i]].at++] = arrived_[i];
        // Each family sorted alone, unless its writes came in order.
        for (const Family& f : families_) {
            Ordered* end = order_.data() + f.at;
            Ordered* begin = end - f.count;
            if (std::is_sorted(begin, end, before)) continue;
            if (f.count < kRadixFrom)
                std::sort(begin, end, before);
            else
                sort_by_low(begin, end);
        }
        return order_;
    }

    // A large family (one `high`) in order of `low`, then of key: one stable pass by each
    // byte of `low` in which the entries differ, least significant first (an index's ids
    // mostly differ in their last two or three), then each run of equal numbers by its keys.
    void sort_by_low(Ordered* begin, Ordered* end) {
        const size_t n = static_cast<size_t>(end - begin);
        std::array<std::array<uint32_t, 256>, 8> counts{};
        for (const Ordered* o = begin; o != end; ++o)
            for (size_t b = 0; b < 8; ++b) ++counts[b][(o->low >> (8 * b)) & 0xff];
        spare_.resize(n);
        Ordered* from = begin;
        Ordered* to = spare_.data();
        for (size_t b = 0; b < 8; ++b) {
            std::array<uint32_t, 256>& c = counts[b];
            if (c[(begin->low >> (8 * b)) & 0xff] == n) continue;  // the same in every entry
            uint32_t at = 0;
            for (uint32_t& k : c) at += std::exchange(k, at);
            for (const Ordered* o = from; o != from + n; ++o)
                to[c[(o->low >> (8 * b)) & 0xff]++] = *o;
            std::swap(from, to);
        }
        if (from != begin) std::copy(from, from + n, begin);
        for (Ordered* run = begin; run != end;) {
            Ordered* past = run + 1;
            while (past != end && past->low == run->low) ++past;
            if (past - run > 1)
                std::sort(run, past, [](const Ordered& a, const Ordered& b) {
                    return a.entry->key_view() < b.entry->key_view();
                });
            run = past;
        }
    }

    // The slot of `key`, or the empty one where it would go.
    uint32_t* find_slot(std::string_view key, size_t h) {
        if (slots_.empty()) slots_.assign(64, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            uint32_t& at = slots_[i];
            if (at == 0) return &at;
            const Entry& e = entries_[at - 1];
            if (e.hash == h && e.key_view() == key) return &at;
        }
    }
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t n = 0; n < entries_.size(); ++n) {
            size_t i = entries_[n].hash & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(n + 1);
        }
    }
    // Room for `n` bytes, kept until the buffer empties.
    char* take(size_t n) {
        if (n <= room_) {
            char* p = block_.get() + (kBlock - room_);
            room_ -= n;
            return p;
        }
        return take_more(n);
    }
    [[gnu::noinline]] char* take_more(size_t n) {
        if (n > kOwnBlock) {
            // Its own block: the current one goes on serving small writes.
            own_.push_back(std::make_unique_for_overwrite<char[]>(n));
            return own_.back().get();
        }
        if (n > room_) {
            if (block_) filled_.push_back(std::move(block_));
            if (!spare_blocks_.empty()) {
                block_ = std::move(spare_blocks_.back());
                spare_blocks_.pop_back();
            } else {
                block_ = std::make_unique_for_overwrite<char[]>(kBlock);
            }
            room_ = kBlock;
        }
        char* p = block_.get() + (kBlock - room_);
        room_ -= n;
        return p;
    }

    struct Family {
        uint64_t high;
        uint32_t count;
        uint32_t at;  // where its entries go in `order_`, then where they end
    };
    static constexpr size_t kMostFamilies = 32;
    // Families this large are sorted by their bytes rather than by comparisons.
    static constexpr uint32_t kRadixFrom = 256;

    std::vector<Entry> entries_;
    // The entries in key order, and the buffers that put them in it.
    std::vector<Ordered> order_;
    std::vector<Ordered> arrived_;
    std::vector<Ordered> spare_;
    std::vector<uint8_t> family_of_;
    std::vector<Family> families_;
    // One past each entry's position in `entries_`, 0 for an empty slot; a power of two long,
    // never more than three quarters full.
    std::vector<uint32_t> slots_;
    // The block small writes take from, `room_` bytes of it still free, the full-size ones
    // taken before it, those free for the next, and large writes' own.
    std::unique_ptr<char[]> block_;
    std::vector<std::unique_ptr<char[]>> filled_;
    std::vector<std::unique_ptr<char[]>> spare_blocks_;
    std::vector<std::unique_ptr<char[]>> own_;
    size_t room_ = 0;
    size_t bytes_ = 0;
    size_t used_ = 0;
};

// The buffers of a finished transaction's held writes, kept for the next writing one: a
// transaction of thousands of writes grows them a block and a doubling at a time, in memory
// the allocator mostly has to fault in afresh. Kept only up to `kMost` bytes, and let go of
// once `kPasses` transactions in a row have used less than a quarter of them, so that one
// large transaction does not pin its memory.
class KeptHeld {
  public:
    static constexpr size_t kMost = size_t{32} << 20;
    static constexpr int kPasses = 16;

    // Empty buffers: the kept ones, or fresh ones.
    DeferredWrites take() {
        std::lock_guard guard(lock_);
        return std::exchange(kept_, DeferredWrites());
    }
    // The buffers of a finished transaction, emptied here. What is not kept is freed after
    // the lock.
    void give(DeferredWrites&& held) {
        DeferredWrites dropped = std::move(held), released;
        dropped.clear();
        const size_t used = dropped.take_used(), room = dropped.room();
        std::lock_guard guard(lock_);
        passes_ = used * 4 < std::max(room, kept_.room()) ? passes_ + 1 : 0;
        if (passes_ >= kPasses) {
            passes_ = 0;
            released = std::exchange(kept_, DeferredWrites());
            return;
        }
        if (room <= kMost && kept_.room() < room) kept_.swap(dropped);
    }
    // The room kept now.
    size_t kept() {
        std::lock_guard guard(lock_);
        return kept_.room();
    }

  private:
    std::mutex lock_;
    DeferredWrites kept_;
    int passes_ = 0;
};

// The open database. It closes when the last holder (the datastore, a live transaction, the
// WAL flush thread) lets go of it.
struct DbState {
    // The store's file system, which RocksDB holds no share of: it goes after the database.
    std::shared_ptr<::rocksdb::Env> env;
    std::shared_ptr<StoreHealth> health;
    std::unique_ptr<::rocksdb::OptimisticTransactionDB> db;
    bool sync_data = false;
    // The log buffer is written only by explicit flushes; it is flushed once more on close
    // so that no acknowledged commit is left in it.
    bool manual_wal_flush = false;
    // With the log buffered, held by commits (shared) and by each flush of the buffer (alone):
    // RocksDB stops writes after a failed flush only once the flush has returned, and a commit
    // that appended to the failed writer in between would abort the process.
    std::shared_mutex wal_flush;
    // The room of the last large commit's batch, for the next one, and the buffers of the
    // last writing transaction's held writes.
    KeptBytes batch_bytes;
    KeptHeld held;
    TableGates gates;

    // A snapshot for a read-only transaction to begin with. A snapshot is a sequence number:
    // while the database has taken no write since the last one was made, that one reads what
    // a new one would, and is shared instead of taking the database's lock twice more (make
    // and release) for every statement that only reads.
    std::shared_ptr<const ::rocksdb::Snapshot> read_snapshot();
    // Lets go of the shared snapshot, after a commit that wrote: one kept past writes would
    // keep what they replaced or deleted from being compacted away.
    void forget_read_snapshot();

    // A write of the store failed with `s`: the error its caller gets, at once; an error past
    // resuming is worded as such. The resumer brings writes back once the disk takes them.
    Error write_failed(const ::rocksdb::Status& s);
    // The text of an error the store cannot resume from, once it has one.
    std::optional<std::string> failure() const;
    // Runs `resume_store` while the database is open.
    std::thread resumer;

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
    // The tables whose gates the commit passes, and those whose gates it lets go of.
    GateUses gate_uses;
    std::vector<GateRemoval> gate_removals;
    // For each removal, the savepoints open when it was made: a rollback of the last of them
    // takes it back. And how many are open.
    std::vector<size_t> removal_savepoints;
    size_t savepoints_open = 0;
    // The gates a removal run as a statement of its own holds, from its first attempt on; and
    // whether it may run again (from a fresh snapshot) and has asked to.
    std::shared_ptr<GateHolds> holds;
    bool rerunnable = false;
    bool rerun_wanted = false;
    // How many times `inner` took writes, a tracked key or a snapshot, and that count when
    // each open savepoint was set: a savepoint since which it took none guards only what
    // `deferred` holds.
    uint64_t inner_changes = 0;
    std::vector<uint64_t> savepoint_changes;
    bool done = false;
    bool write = false;
    bool read_and_deletion_only = false;
    // While set, every write, deletion and table use is refused (EffectStopped) before it
    // changes anything, and `effect_met` notes that one was.
    bool effects_stopped = false;
    bool effect_met = false;
    Writes writes = Writes::None;

    TransactionState() = default;
    TransactionState(const TransactionState&) = delete;
    TransactionState& operator=(const TransactionState&) = delete;
    ~TransactionState() {
        for (const ::rocksdb::Snapshot* s : renewed) db->db->ReleaseSnapshot(s);
        if (write) db->held.give(std::move(deferred));
    }
};

}  // namespace engine::kvs::rocksdb
