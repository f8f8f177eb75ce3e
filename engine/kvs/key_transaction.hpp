#pragma once
// KeyTransaction: one backend transaction seen through typed keys. Each operation turns its
// key (an encoded key, a borrowed one, or a key struct of engine/key written by its encoder)
// into storage bytes and calls the same-named backend operation, returning its outcome
// unchanged. An encoder's failure (Encode) is returned before the backend is called.
//
// It sits inside the lock of its Transaction: a caller that needs several operations as one
// step takes Transaction::lock and calls these directly.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/cf/writer.hpp"
#include "engine/err/result.hpp"
#include "engine/idg/id_generator.hpp"
#include "engine/key/key.hpp"
#include "engine/kvs/rocksdb/transaction.hpp"

namespace engine::kvs {

// A key struct of engine/key: it writes itself with `encode()`.
template <typename K>
concept KeyStruct = requires(const K& k) {
    { k.encode() } -> std::same_as<Result<key::Key>>;
};

// What the typed operations take as a key or a prefix: an encoded key as text or bytes, or a
// key struct.
template <typename K>
concept TypedKey = std::is_convertible_v<const K&, std::string_view> ||
    std::is_same_v<std::remove_cvref_t<K>, key::Key> || KeyStruct<std::remove_cvref_t<K>>;

// Values are bytes: text, or a contiguous run of bytes (a record buffer, an 8-byte counter).
template <typename V>
concept Bytes = std::is_convertible_v<const V&, std::string_view> ||
    std::is_convertible_v<const V&, std::span<const uint8_t>>;

namespace detail {

inline std::string_view as_view(std::span<const uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

template <Bytes V>
std::string_view bytes_of(const V& v) {
    if constexpr (std::is_convertible_v<const V&, std::string_view>)
        return std::string_view(v);
    else
        return as_view(std::span<const uint8_t>(v));
}

// Runs `fn` on the storage bytes of `key`; a key struct is encoded first, into one new buffer
// that lives for the call.
template <TypedKey K, typename F>
auto with_key(const K& key, F&& fn) -> decltype(fn(std::string_view())) {
    using R = decltype(fn(std::string_view()));
    if constexpr (std::is_convertible_v<const K&, std::string_view>) {
        return fn(std::string_view(key));
    } else if constexpr (std::is_same_v<K, key::Key>) {
        return fn(as_view(key));
    } else {
        Result<key::Key> enc = key.encode();
        if (!enc) return R(std::move(enc).error());
        return fn(as_view(*enc));
    }
}

// A range whose begin lies above its end holds nothing; an equal begin and end still reaches
// the backend.
inline bool inverted(const KeyRange& r) {
    return r.end && std::string_view(r.begin) > std::string_view(*r.end);
}

}  // namespace detail

// Storage bytes of a key as text; for ranges, whose ends are encoded keys.
inline Key to_key(const key::Key& k) {
    return Key(detail::as_view(k));
}
// The range [begin, end) of two encoded keys.
inline KeyRange key_range(const key::Key& begin, const key::Key& end) {
    return KeyRange{to_key(begin), to_key(end)};
}

class KeyTransaction {
  public:
    explicit KeyTransaction(rocksdb::RocksdbTransaction inner) : inner_(std::move(inner)) {}

    // The backend, for what this layer does not wrap.
    rocksdb::RocksdbTransaction& backend() noexcept { return inner_; }

    bool is_done() const noexcept { return inner_.is_done(); }
    bool is_writable() const noexcept { return inner_.is_writable(); }
    uint64_t snapshot_sequence() const noexcept { return inner_.snapshot_sequence(); }
    uint64_t latest_sequence() const noexcept { return inner_.latest_sequence(); }

    Status cancel() { return inner_.cancel(); }
    // The change-feed entries first (`set_versionstamped`), then the backend's commit; when
    // the entries cannot be written the transaction is cancelled and their error returned.
    Status commit();

    // ---- change feeds ----

    // The mutations this transaction's statements recorded for change feeds.
    cf::Writer& changes() noexcept { return changes_; }
    // One change-feed entry per table of the writer, each under the next versionstamp of its
    // database: the `Cf` key of (ns, db, stamp, table) holding the table's mutations. All
    // entries are encoded before the first is written. The writer keeps its content.
    Status set_versionstamped();
    // The database's next versionstamp, taken from its counter key (`key::database::Vs`) and
    // written back under it: the same allocation the change-feed entries take theirs from.
    Result<key::Versionstamp> next_versionstamp(std::string_view ns, std::string_view db);
    // The versionstamp recorded under the database's latest `Ts` time at or before `ts`; none
    // when no time is recorded there. A stored value that is not 10 bytes is
    // CorruptedVersionstampInKey.
    Result<std::optional<key::Versionstamp>> versionstamp_for_time(uint64_t ts, std::string_view ns,
                                                                   std::string_view db);

    // ---- reads ----

    template <TypedKey K>
    Result<bool> exists(const K& key, Version version = std::nullopt) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.exists(k, version); });
    }
    template <TypedKey K>
    Result<std::optional<Val>> get(const K& key, Version version = std::nullopt) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.get(k, version); });
    }
    template <TypedKey K>
    Result<bool> get_into(const K& key, Val& out, Version version = std::nullopt) {
        return detail::with_key(
            key, [&](std::string_view k) { return inner_.get_into(k, out, version); });
    }
    Result<std::vector<std::optional<Val>>> get_each(std::span<const Key> keys,
                                                     Version version = std::nullopt) {
        return inner_.get_each(keys, version);
    }
    Status get_each_into(std::span<const std::string_view> keys, Version version, Packed& out) {
        return inner_.get_each_into(keys, version, out);
    }
    Result<std::vector<KeyVal>> getr(KeyRange rng, Version version = std::nullopt) {
        return inner_.getr(rng, version);
    }
    Result<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version = std::nullopt) {
        if (detail::inverted(rng)) return std::vector<Key>{};
        return inner_.keys(rng, limit, version);
    }
    Result<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version = std::nullopt) {
        if (detail::inverted(rng)) return std::vector<Key>{};
        return inner_.keysr(rng, limit, version);
    }
    Result<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version = std::nullopt) {
        if (detail::inverted(rng)) return std::vector<KeyVal>{};
        return inner_.scan(rng, limit, version);
    }
    Result<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit,
                                      Version version = std::nullopt) {
        if (detail::inverted(rng)) return std::vector<KeyVal>{};
        return inner_.scanr(rng, limit, version);
    }
    Status scan_into(KeyRange rng, uint32_t limit, Version version, std::vector<KeyVal>& out) {
        if (detail::inverted(rng)) return out.clear(), Status{};
        return inner_.scan_into(rng, limit, version, out);
    }
    Status scanr_into(KeyRange rng, uint32_t limit, Version version, std::vector<KeyVal>& out) {
        if (detail::inverted(rng)) return out.clear(), Status{};
        return inner_.scanr_into(rng, limit, version, out);
    }
    Status scan_into(KeyRange rng, uint32_t limit, Version version, Packed& vals, Key& last) {
        if (detail::inverted(rng)) return vals.clear(), Status{};
        return inner_.scan_into(rng, limit, version, vals, last);
    }
    Status scanr_into(KeyRange rng, uint32_t limit, Version version, Packed& vals, Key& last) {
        if (detail::inverted(rng)) return vals.clear(), Status{};
        return inner_.scanr_into(rng, limit, version, vals, last);
    }
    Result<Batch<Key>> batch_keys(KeyRange rng, uint32_t batch, Version version = std::nullopt) {
        return inner_.batch_keys(rng, batch, version);
    }
    Result<size_t> count(KeyRange rng) { return inner_.count(rng); }
    Result<Batch<KeyVal>> batch_keys_vals(KeyRange rng, uint32_t batch,
                                          Version version = std::nullopt) {
        return inner_.batch_keys_vals(rng, batch, version);
    }
    Result<Batch<VersionedEntry>> batch_keys_vals_versions(KeyRange rng, uint32_t batch) {
        return inner_.batch_keys_vals_versions(rng, batch);
    }

    // ---- writes and deletions ----

    template <TypedKey K, Bytes V>
    Status set(const K& key, const V& val, Version version = std::nullopt) {
        return detail::with_key(
            key, [&](std::string_view k) { return inner_.set(k, detail::bytes_of(val), version); });
    }
    template <TypedKey K, Bytes V>
    Status put(const K& key, const V& val, Version version = std::nullopt) {
        return detail::with_key(
            key, [&](std::string_view k) { return inner_.put(k, detail::bytes_of(val), version); });
    }
    // Writes only when the key holds exactly `chk`, or nothing when `chk` is absent.
    template <TypedKey K, Bytes V>
    Status putc(const K& key, const V& val, std::optional<std::string_view> chk) {
        return detail::with_key(
            key, [&](std::string_view k) { return inner_.putc(k, detail::bytes_of(val), chk); });
    }
    template <TypedKey K, Bytes V>
    Status replace(const K& key, const V& val) {
        return detail::with_key(
            key, [&](std::string_view k) { return inner_.replace(k, detail::bytes_of(val)); });
    }
    template <TypedKey K>
    Status del(const K& key) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.del(k); });
    }
    // See RocksdbTransaction::track.
    template <TypedKey K>
    Status track(const K& key) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.track(k); });
    }
    // See RocksdbTransaction::set_untracked: only for keys that change together with one
    // the commit checks for conflicts.
    template <TypedKey K, Bytes V>
    Status set_untracked(const K& key, const V& val) {
        return detail::with_key(key, [&](std::string_view k) {
            return inner_.set_untracked(k, detail::bytes_of(val));
        });
    }
    template <TypedKey K>
    Status del_untracked(const K& key) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.del_untracked(k); });
    }
    // See RocksdbTransaction::set_fresh: only for a key no other transaction can know.
    template <TypedKey K, Bytes V>
    Status set_fresh(const K& key, const V& val) {
        return detail::with_key(
            key, [&](std::string_view k) { return inner_.set_fresh(k, detail::bytes_of(val)); });
    }
    // See RocksdbTransaction::del_once: only for a key put once and never overwritten.
    Status del_once(std::string_view key) { return inner_.del_once(key); }
    template <TypedKey K>
    Status delc(const K& key, std::optional<std::string_view> chk) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.delc(k, chk); });
    }
    Status delr(KeyRange rng) { return inner_.delr(rng); }
    // Every key that begins with the encoded prefix.
    template <TypedKey P>
    Status delp(const P& prefix) {
        return detail::with_key(prefix, [&](std::string_view p) { return inner_.delp(p); });
    }
    template <TypedKey K>
    Status clr(const K& key) {
        return detail::with_key(key, [&](std::string_view k) { return inner_.clr(k); });
    }
    template <TypedKey P>
    Status clrp(const P& prefix) {
        return detail::with_key(prefix, [&](std::string_view p) { return inner_.clrp(p); });
    }

    // ---- savepoints (a stack; release pops the most recent one) ----

    // The change-feed writer follows each step that succeeds.
    Status set_savepoint();
    Status rollback_to_savepoint();
    Status release_savepoint();

    // ---- id generators ----
    //
    // The generators this transaction has used stay in its cache, keyed by their state key,
    // so a second allocation in the same transaction goes on from the first without reading
    // storage again; the cache dies with the transaction, so a cancelled one takes its
    // allocations with it.

    // A copy of the cached generator, else the one stored under `state_key` (a fresh one when
    // nothing is stored). The cache is not changed.
    Result<idg::IdGenerator> load_id_generator(std::string_view state_key);
    // The next namespace id; the next database id of a namespace; the next table id of a
    // database. Each writes the generator's new state under its key in this transaction.
    Result<uint32_t> get_next_ns_id();
    Result<uint32_t> get_next_db_id(uint32_t ns);
    Result<uint32_t> get_next_tb_id(uint32_t ns, uint32_t db);

  private:
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    Result<uint32_t> next_id(const key::Key& state_key);

    rocksdb::RocksdbTransaction inner_;
    cf::Writer changes_;
    std::unordered_map<std::string, idg::IdGenerator, KeyHash, std::equal_to<>> id_generator_cache_;
};

}  // namespace engine::kvs
