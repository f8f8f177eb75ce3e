#include "engine/kvs/transaction_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "engine/cnf/settings.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_hash.hpp"

namespace engine::kvs::cache::tx {

std::string_view entry_name(EntryKind kind) {
    static constexpr std::string_view kNames[] = {
        "Any", "Val", "Nds", "Rus", "Ras", "Rag", "Nss", "Nus", "Nas", "Nag", "Dbs", "Aps", "Azs",
        "Das", "Dag", "Dus", "Fcs", "Tbs", "Mls", "Cgs", "Pas", "Evs", "Fds", "Fts", "Ixs", "Lvs",
    };
    return kNames[static_cast<size_t>(kind)];
}

Error detail::conversion_error(std::string_view variant, CallSite where) {
    return Error::make(ErrorKind::Unreachable,
                       fmt::format("{}:{}: Unable to convert type into Entry::{}", where.file,
                                   where.line, variant));
}

// An owned copy of a key, made on insertion, with its hash: the map asks for it again on every
// rehash and comparison, and hashing a key is most of a lookup's work.
struct TransactionCache::Owned {
    Lookup tag;
    uint8_t count;
    std::array<std::string, 4> names;
    std::optional<sql::Id> id;
    size_t hash;

    Owned(const LookupKey& k, size_t h) : tag(k.tag), count(k.count), hash(h) {
        for (size_t i = 0; i < k.count; ++i) names[i] = std::string(k.names[i]);
        if (k.id) id.emplace(*k.id);
    }
    LookupKey view() const {
        LookupKey k{tag, count, {}, id ? &*id : nullptr};
        for (size_t i = 0; i < count; ++i) k.names[i] = names[i];
        return k;
    }
};

namespace {
// A borrowed key with the hash already worked out for it (it picked the shard).
struct Hashed {
    const LookupKey& key;
    size_t hash;
};

bool same_key(const LookupKey& a, const LookupKey& b) {
    if (a.tag != b.tag || a.count != b.count) return false;
    for (size_t i = 0; i < a.count; ++i)
        if (a.names[i] != b.names[i]) return false;
    if ((a.id == nullptr) != (b.id == nullptr)) return false;
    // Ids equal by value may name two records (t:[1] and t:[1f]): the key's form decides.
    return a.id == nullptr || sql::same_form(*a.id, *b.id);
}
}  // namespace

struct TransactionCache::Hash {
    using is_transparent = void;
    size_t operator()(const Hashed& k) const { return k.hash; }
    size_t operator()(const Owned& k) const { return k.hash; }
};

struct TransactionCache::Eq {
    using is_transparent = void;
    bool operator()(const Owned& a, const Owned& b) const {
        return a.hash == b.hash && same_key(a.view(), b.view());
    }
    bool operator()(const Hashed& a, const Owned& b) const {
        return a.hash == b.hash && same_key(a.key, b.view());
    }
    bool operator()(const Owned& a, const Hashed& b) const {
        return a.hash == b.hash && same_key(a.view(), b.key);
    }
};

struct TransactionCache::Node {
    Entry entry;
    uint32_t weight;
    // Set by hits under the read lock; spares the entry once at eviction.
    mutable std::atomic<bool> referenced{false};
    std::list<const Owned*>::iterator order;

    Node(Entry e, uint32_t w) : entry(std::move(e)), weight(w) {}
};

struct TransactionCache::Shard {
    // The entries, made when the shard is first written: a transaction that caches a single
    // record pays for one shard, not for all of them.
    struct Data {
        mutable std::shared_mutex m;
        std::unordered_map<Owned, Node, Hash, Eq> map;
        std::list<const Owned*> order;  // insertion order, oldest first
        uint64_t weight = 0;
        uint64_t capacity = 0;
        std::atomic<size_t>& records;  // the cache's count of record entries

        Data(uint64_t cap, std::atomic<size_t>& r) : capacity(cap), records(r) {}

        void erase(decltype(map)::iterator it) {
            if (it->first.tag == Lookup::Record) records.fetch_sub(1, std::memory_order_relaxed);
            weight -= it->second.weight;
            order.erase(it->second.order);
            map.erase(it);
        }

        // Makes room for `need` more weight, oldest first, each hit entry spared once.
        void make_room(uint64_t need) {
            while (weight + need > capacity && !order.empty()) {
                const Owned* oldest = order.front();
                auto it = map.find(*oldest);
                if (it->second.referenced.exchange(false)) {
                    order.splice(order.end(), order, order.begin());
                    continue;
                }
                erase(it);
            }
        }
    };

    std::atomic<Data*> data{nullptr};

    Shard() = default;
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;
    ~Shard() { delete data.load(std::memory_order_relaxed); }

    Data* get() const { return data.load(std::memory_order_acquire); }
    // The entries, made by the first writer; a writer that lost the race drops its own.
    Data& make(uint64_t cap, std::atomic<size_t>& records) {
        if (Data* d = get()) return *d;
        auto made = std::make_unique<Data>(cap, records);
        Data* expected = nullptr;
        if (data.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
            return *made.release();
        return *expected;
    }
};

uint64_t TransactionCache::default_capacity() {
    return cnf::TRANSACTION_CACHE_SIZE();
}

TransactionCache::TransactionCache(uint64_t capacity) : capacity_(capacity) {
    sql::HashKeys keys = sql::HashKeys::next();
    k0_ = keys.k0;
    k1_ = keys.k1;
    // Enough entries per shard that eviction stays close to the whole cache's order.
    uint64_t shards =
        std::clamp<uint64_t>(std::bit_floor(std::max<uint64_t>(capacity / 64, 1)), 1, 16);
    shard_count_ = static_cast<size_t>(shards);
}

TransactionCache::~TransactionCache() = default;

size_t TransactionCache::hash_of(const LookupKey& k) const {
    sql::SipHasher13 h(k0_, k1_);
    h.write_u8(static_cast<uint8_t>(k.tag));
    for (size_t i = 0; i < k.count; ++i) {
        h.write_u64(k.names[i].size());
        h.write(k.names[i].data(), k.names[i].size());
    }
    if (k.id) sql::hash_into(h, *k.id);
    return static_cast<size_t>(h.finish());
}

namespace {
// The top bits pick the shard; the map uses the whole hash for its buckets.
size_t shard_index(size_t hash, size_t count) {
    return (hash >> 56) % count;
}
}  // namespace

TransactionCache::Shard& TransactionCache::shard_of(size_t hash) const {
    return shards_[shard_index(hash, shard_count_)];
}

std::optional<Entry> TransactionCache::get(const LookupKey& key) const {
    if (!made_shards() || none_of(key)) return std::nullopt;
    const size_t hash = hash_of(key);
    const Shard::Data* d = shard_of(hash).get();
    if (d == nullptr) return std::nullopt;
    const Shard::Data& s = *d;
    std::shared_lock lock(s.m);
    auto it = s.map.find(Hashed{key, hash});
    if (it == s.map.end()) return std::nullopt;
    it->second.referenced.store(true, std::memory_order_relaxed);
    return it->second.entry.clone();
}

void TransactionCache::insert(const LookupKey& key, Entry entry) {
    std::call_once(make_, [this] {
        shards_ = std::make_unique<Shard[]>(shard_count_);
        ready_.store(true, std::memory_order_release);
    });
    const size_t hash = hash_of(key);
    const size_t i = shard_index(hash, shard_count_);
    Shard::Data& s = shards_[i].make(
        capacity_ / shard_count_ + (i < capacity_ % shard_count_ ? 1 : 0), records_);
    uint32_t w = entry.weight();
    std::unique_lock lock(s.m);
    if (auto it = s.map.find(Hashed{key, hash}); it != s.map.end()) s.erase(it);
    // An entry heavier than its shard could hold is not kept at all.
    if (w > s.capacity) return;
    s.make_room(w);
    auto [it, inserted] = s.map.try_emplace(Owned(key, hash), std::move(entry), w);
    if (key.tag == Lookup::Record) records_.fetch_add(1, std::memory_order_relaxed);
    s.order.push_back(&it->first);
    it->second.order = std::prev(s.order.end());
    s.weight += w;
}

void TransactionCache::remove(const LookupKey& key) {
    if (!made_shards() || none_of(key)) return;
    const size_t hash = hash_of(key);
    Shard::Data* d = shard_of(hash).get();
    if (d == nullptr) return;
    Shard::Data& s = *d;
    std::unique_lock lock(s.m);
    if (auto it = s.map.find(Hashed{key, hash}); it != s.map.end()) s.erase(it);
}

void TransactionCache::clear() {
    if (!made_shards()) return;
    for (size_t i = 0; i < shard_count_; ++i) {
        Shard::Data* d = shards_[i].get();
        if (d == nullptr) continue;
        Shard::Data& s = *d;
        // Payloads are released after the lock, so no destructor runs under it.
        decltype(s.map) old;
        {
            std::unique_lock lock(s.m);
            old.swap(s.map);
            s.order.clear();
            s.weight = 0;
            for (const auto& [k, node] : old)
                if (k.tag == Lookup::Record) records_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

size_t TransactionCache::size() const {
    if (!made_shards()) return 0;
    size_t n = 0;
    for (size_t i = 0; i < shard_count_; ++i) {
        const Shard::Data* d = shards_[i].get();
        if (d == nullptr) continue;
        std::shared_lock lock(d->m);
        n += d->map.size();
    }
    return n;
}

}  // namespace engine::kvs::cache::tx
