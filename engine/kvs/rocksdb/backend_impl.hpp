/*
 * Builds range reads, range deletes, counting and versionstamped writes out of the backend's own
 * primitive calls, reached through self(). Range work follows one loop: fetch a batch, use it, and
 * resume from its `next` until a batch comes back short. The versionstamp operations read a
 * counter, raise it and write it back through the same transaction before the stamp is used. Where
 * both are tested, a finished transaction is reported ahead of a read-only one.
 */
#pragma once
// The provided operations of BackendTransaction. Included only where a backend
// instantiates them once (explicit instantiation); everyone else links to that copy.

#include <cstring>

#include "engine/err/wrapped.hpp"
#include "engine/kvs/rocksdb/backend.hpp"
#include "engine/kvs/rocksdb/setting.hpp"

namespace engine::kvs {

namespace detail {
// One overload per entry shape lets make_batch find the last key of any batch. The reference
// points into the argument and lives no longer than it.
inline const Key& key_of(const Key& k) {
    return k;
}
inline const Key& key_of(const KeyVal& kv) {
    return kv.first;
}
inline const Key& key_of(const VersionedEntry& e) {
    return e.key;
}

// A full batch goes on just after its last key, up to the end of the range.
template <typename T>
Batch<T> make_batch(std::vector<T> items, uint32_t batch, const std::optional<Key>& end) {
    // With a batch of 3, the keys a, b, c give a rest that begins at c plus a zero byte, while a
    // and b alone give none. A range that ends exactly on a full batch therefore costs one more,
    // empty read. The empty test keeps back() from being called on no items when `batch` is 0.
    Batch<T> out;
    if (!items.empty() && items.size() >= batch)
        out.next = KeyRange{key_after(key_of(items.back())), end};
    // Moved only now, because the resume key above is read from the last item.
    out.result = std::move(items);
    return out;
}
}  // namespace detail

template <typename Tx>
Status BackendTransaction<Tx>::replace(std::string_view key, std::string_view val) {
    return self().set(key, val, std::nullopt);
}

template <typename Tx>
Status BackendTransaction<Tx>::clr(std::string_view key) {
    return self().del(key);
}

template <typename Tx>
Result<Batch<Key>> BackendTransaction<Tx>::batch_keys(const KeyRange& rng, uint32_t batch,
                                                      Version version) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    auto keys = QVR_TRY(self().keys(rng, batch, version));
    return detail::make_batch(std::move(keys), batch, rng.end);
}

template <typename Tx>
Result<Batch<KeyVal>> BackendTransaction<Tx>::batch_keys_vals(const KeyRange& rng, uint32_t batch,
                                                              Version version) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    auto pairs = QVR_TRY(self().scan(rng, batch, version));
    return detail::make_batch(std::move(pairs), batch, rng.end);
}

template <typename Tx>
Result<std::vector<VersionedEntry>> BackendTransaction<Tx>::scan_all_versions(const KeyRange&,
                                                                              uint32_t) {
    return Error(ErrorKind::UnsupportedVersionedQueries);
}

template <typename Tx>
Result<Batch<VersionedEntry>> BackendTransaction<Tx>::batch_keys_vals_versions(const KeyRange& rng,
                                                                               uint32_t batch) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    // Unless the backend declares its own scan_all_versions, this returns
    // UnsupportedVersionedQueries and no batch is made.
    auto entries = QVR_TRY(self().scan_all_versions(rng, batch));
    return detail::make_batch(std::move(entries), batch, rng.end);
}

template <typename Tx>
Result<std::vector<KeyVal>> BackendTransaction<Tx>::getr(const KeyRange& rng, Version version) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    std::vector<KeyVal> out;
    std::optional<KeyRange> next = rng;
    while (next) {
        auto b = QVR_TRY(batch_keys_vals(*next, normal_fetch_size(), version));
        // The first batch is taken over whole, so a range that fits in one batch is returned
        // without moving its pairs one by one.
        if (out.empty())
            out = std::move(b.result);
        else
            out.insert(out.end(), std::make_move_iterator(b.result.begin()),
                       std::make_move_iterator(b.result.end()));
        next = std::move(b.next);
    }
    return out;
}

template <typename Tx>
Status BackendTransaction<Tx>::remove_range(const KeyRange& rng, bool clear) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    // Tested before reading, so a read-only transaction is refused even when the range holds no
    // keys.
    if (!self().is_writable()) return Error(ErrorKind::TxReadonly);
    std::optional<KeyRange> next = rng;
    while (next) {
        auto b = QVR_TRY(batch_keys(*next, normal_fetch_size(), std::nullopt));
        next = std::move(b.next);
        // The batch owns its keys and `next` begins after the last of them, so these deletions do
        // not disturb where the loop resumes.
        for (const Key& k : b.result) QVR_CHECK(clear ? clr(k) : self().del(k));
    }
    return {};
}

template <typename Tx>
Status BackendTransaction<Tx>::delr(const KeyRange& rng) {
    return remove_range(rng, false);
}

template <typename Tx>
Status BackendTransaction<Tx>::clrr(const KeyRange& rng) {
    return remove_range(rng, true);
}

template <typename Tx>
Status BackendTransaction<Tx>::delp(std::string_view prefix) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    if (!self().is_writable()) return Error(ErrorKind::TxReadonly);
    // The prefix `ab` becomes the range from `ab` up to, but not including, `ac`. An empty prefix
    // has no upper bound, so it removes every key.
    return delr(KeyRange::prefix(prefix));
}

template <typename Tx>
Status BackendTransaction<Tx>::clrp(std::string_view prefix) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    if (!self().is_writable()) return Error(ErrorKind::TxReadonly);
    return clrr(KeyRange::prefix(prefix));
}

template <typename Tx>
Result<size_t> BackendTransaction<Tx>::count(const KeyRange& rng) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    size_t n = 0;
    std::optional<KeyRange> next = rng;
    while (next) {
        // Keys alone are fetched, so no values are read into the result just to be counted.
        auto b = QVR_TRY(batch_keys(*next, count_batch_size(), std::nullopt));
        n += b.result.size();
        next = std::move(b.next);
    }
    return n;
}

template <typename Tx>
Result<VersionStamp> BackendTransaction<Tx>::get_timestamp(std::string_view key) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    std::optional<Val> stored = QVR_TRY(self().get(key, std::nullopt));
    VersionStamp next{};
    if (!stored) {
        // Byte 7 is the lowest of the big-endian counter; the rest stay zero from the
        // initialisation above.
        next[7] = 1;
    } else {
        // The size must match before the copy, which reads a fixed 10 bytes from the stored value.
        if (stored->size() != next.size()) return corrupted_versionstamp_in_key();
        std::memcpy(next.data(), stored->data(), next.size());
        // Big-endian increment of bytes 0..7; bytes 8 and 9 ride along unchanged.
        int i = 7;
        while (i >= 0 && next[static_cast<size_t>(i)] == 0xFF) --i;
        // The index drops below zero only when all eight counter bytes are 0xFF, where raising it
        // would wrap to zero and repeat old stamps.
        if (i < 0) return Error::make(ErrorKind::Internal, "exhausted all possible timestamps");
        // A counter ending in 01 FF FF stops the search at byte 5, which becomes 02; the loop
        // below clears bytes 6 and 7, giving 02 00 00.
        ++next[static_cast<size_t>(i)];
        for (int j = i + 1; j <= 7; ++j) next[static_cast<size_t>(j)] = 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(next.data()), next.size());
    // Writability is not tested in this method; a refusal by the backend's set is returned in
    // place of the stamp.
    QVR_CHECK(self().set(key, bytes, std::nullopt));
    return next;
}

template <typename Tx>
Status BackendTransaction<Tx>::set_versionstamp(std::string_view ts_key, std::string_view prefix,
                                                std::string_view suffix, std::string_view val) {
    if (self().is_done()) return Error(ErrorKind::TxFinished);
    if (!self().is_writable()) return Error(ErrorKind::TxReadonly);
    // The counter is written before the entry, so if the final set fails the raised counter stays
    // in the transaction.
    const VersionStamp vs = QVR_TRY(get_timestamp(ts_key));
    Key k;
    k.reserve(prefix.size() + vs.size() + suffix.size());
    k.append(prefix);
    // Keys compare bytewise and the counter is big-endian, so entries under one prefix sort by
    // stamp: 255 (00 FF) comes before 256 (01 00).
    k.append(reinterpret_cast<const char*>(vs.data()), vs.size());
    k.append(suffix);
    return self().set(k, val, std::nullopt);
}

}  // namespace engine::kvs
