#pragma once
// The private cache of one transaction: decoded catalogue definitions, lists of them and
// record values, each read from storage and decoded once per transaction while it stays
// cached. A bounded, sharded concurrent map: each shard has its own read-write lock, the
// capacity counts entry weights (a record value weighs 2, anything else 1), and a full shard
// evicts by second chance (insertion order, sparing once an entry that was hit since).
//
// Lookups are made with a borrowed key (`LookupKey`), which refers to the caller's strings
// and record id; only an insertion copies them. A hit takes one shard's read lock, allocates
// nothing and shares the cached payload (one reference-count increment).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs::cache::tx {

// One variant per cached getter; the order is the tag.
enum class Lookup : uint8_t {
    Nds,
    Rus,
    Ras,
    Rag,
    Nss,
    Nus,
    Nas,
    Nag,
    Dbs,
    Dus,
    Das,
    Dag,
    Aps,
    Azs,
    Fcs,
    Mls,
    Cgs,
    Pas,
    Tbs,
    Evs,
    Fds,
    Fts,
    Ixs,
    Lvs,
    Nd,
    Ru,
    Ra,
    Rg,
    Ns,
    Nu,
    Na,
    Ng,
    Db,
    Du,
    Da,
    Dg,
    Ap,
    Az,
    Fc,
    Ml,
    Cg,
    Pa,
    Tb,
    Ev,
    Fd,
    Ix,
    Record,
};

// A borrowed cache key: the variant, up to four names (a node id is one name of its 16
// bytes) and, for Record, the record id. It must not outlive what it refers to.
struct LookupKey {
    Lookup tag;
    uint8_t count = 0;
    std::array<std::string_view, 4> names{};
    const sql::Id* id = nullptr;

    // Views of the caller's strings: they must outlive the key.
    static LookupKey of(Lookup tag) { return LookupKey{tag, 0, {}, nullptr}; }
    static LookupKey of(Lookup tag, std::string_view a) { return LookupKey{tag, 1, {a}, nullptr}; }
    static LookupKey of(Lookup tag, std::string_view a, std::string_view b) {
        return LookupKey{tag, 2, {a, b}, nullptr};
    }
    static LookupKey of(Lookup tag, std::string_view a, std::string_view b, std::string_view c) {
        return LookupKey{tag, 3, {a, b, c}, nullptr};
    }
    static LookupKey of(Lookup tag, std::string_view a, std::string_view b, std::string_view c,
                        std::string_view d) {
        return LookupKey{tag, 4, {a, b, c, d}, nullptr};
    }
    static LookupKey record(std::string_view ns, std::string_view db, std::string_view tb,
                            const sql::Id& id) {
        return LookupKey{Lookup::Record, 3, {ns, db, tb, {}}, &id};
    }
};

// The kind of a cached value; the order is the discriminant.
enum class EntryKind : uint8_t {
    Any,
    Val,
    Nds,
    Rus,
    Ras,
    Rag,
    Nss,
    Nus,
    Nas,
    Nag,
    Dbs,
    Aps,
    Azs,
    Das,
    Dag,
    Dus,
    Fcs,
    Tbs,
    Mls,
    Cgs,
    Pas,
    Evs,
    Fds,
    Fts,
    Ixs,
    Lvs,
};

std::string_view entry_name(EntryKind kind);

namespace detail {
// One address per type: the type identity of an Entry::Any payload or a list's elements.
template <typename T>
inline constexpr char type_tag = 0;

// Where a conversion was asked for. Not std::source_location: clang 14 over libstdc++ 12 lacks
// it, while both compilers give these builtins as default arguments.
struct CallSite {
    const char* file;
    unsigned line;
    static constexpr CallSite here(const char* file = __builtin_FILE(),
                                   unsigned line = __builtin_LINE()) {
        return CallSite{file, line};
    }
};

Error conversion_error(std::string_view variant, CallSite where);
}  // namespace detail

// A cached value: a shared, immutable payload. Copies share it.
class Entry {
  public:
    // One definition of any catalogue type.
    template <typename T>
    static Entry any(std::shared_ptr<const T> def) {
        return Entry(EntryKind::Any, &detail::type_tag<T>, std::move(def));
    }
    // One record's value.
    static Entry val(std::shared_ptr<const sql::Value> v) {
        return Entry(EntryKind::Val, &detail::type_tag<sql::Value>, std::move(v));
    }
    // A list of definitions under one of the list kinds.
    template <typename T>
    static Entry list(EntryKind kind, std::shared_ptr<const std::vector<T>> items) {
        return Entry(kind, &detail::type_tag<T>, std::move(items));
    }

    EntryKind kind() const noexcept { return kind_; }
    uint32_t weight() const noexcept { return kind_ == EntryKind::Val ? 2 : 1; }
    Entry clone() const { return *this; }

    // The definition held by an Entry::Any of type T; Unreachable otherwise.
    template <typename T>
    Result<std::shared_ptr<const T>> into_type(
        detail::CallSite where = detail::CallSite::here()) && {
        if (kind_ != EntryKind::Any) return detail::conversion_error("Any", where);
        if (type_ != &detail::type_tag<T>) return detail::conversion_error("Any", where);
        return std::static_pointer_cast<const T>(std::move(payload_));
    }
    Result<std::shared_ptr<const sql::Value>> into_val(
        detail::CallSite where = detail::CallSite::here()) && {
        if (kind_ != EntryKind::Val) return detail::conversion_error("Val", where);
        return std::static_pointer_cast<const sql::Value>(std::move(payload_));
    }
    // The list held by an entry of `kind` with elements of type T; Unreachable otherwise.
    template <typename T>
    Result<std::shared_ptr<const std::vector<T>>> into_list(
        EntryKind kind, detail::CallSite where = detail::CallSite::here()) && {
        if (kind_ != kind || type_ != &detail::type_tag<T>)
            return detail::conversion_error(entry_name(kind), where);
        return std::static_pointer_cast<const std::vector<T>>(std::move(payload_));
    }

  private:
    Entry(EntryKind kind, const void* type, std::shared_ptr<const void> payload)
        : kind_(kind), type_(type), payload_(std::move(payload)) {}

    EntryKind kind_;
    const void* type_;
    std::shared_ptr<const void> payload_;
};

class TransactionCache {
  public:
    // `capacity` is the total weight it may hold; 0 keeps nothing.
    explicit TransactionCache(uint64_t capacity);
    ~TransactionCache();
    TransactionCache(const TransactionCache&) = delete;
    TransactionCache& operator=(const TransactionCache&) = delete;

    // NIMBRAL_TRANSACTION_CACHE_SIZE (default 10000), read once, on first use.
    static uint64_t default_capacity();

    std::optional<Entry> get(const LookupKey& key) const;
    // Stores an owned copy of the key; replaces an entry under an equal key. May evict.
    void insert(const LookupKey& key, Entry entry);
    void remove(const LookupKey& key);
    // Removes every entry, one shard at a time.
    void clear();

    uint64_t capacity() const noexcept { return capacity_; }
    // Entries held now, over all shards (for tests and diagnostics).
    size_t size() const;

  private:
    struct Owned;
    struct Hash;
    struct Eq;
    struct Node;
    struct Shard;

    Shard& shard_of(size_t hash) const;
    // The shards once the first insert made them; null before.
    Shard* made_shards() const {
        return ready_.load(std::memory_order_acquire) ? shards_.get() : nullptr;
    }
    size_t hash_of(const LookupKey& key) const;
    // Whether the key is a record's and no record is held: a CREATE drops any entry of its
    // record, and most transactions hold none, so that asking costs no hashing of the key.
    bool none_of(const LookupKey& key) const {
        return key.tag == Lookup::Record && records_.load(std::memory_order_relaxed) == 0;
    }

    uint64_t capacity_;
    uint64_t k0_, k1_;
    // One allocation for all shards, made by the first insert: a cache comes with every
    // transaction, and most statements' transactions cache nothing.
    std::unique_ptr<Shard[]> shards_;
    size_t shard_count_ = 0;
    mutable std::once_flag make_;
    std::atomic<bool> ready_{false};
    // Record entries held, over all shards.
    std::atomic<size_t> records_{0};
};

}  // namespace engine::kvs::cache::tx
