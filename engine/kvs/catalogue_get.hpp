#pragma once
// What the catalogue getters share (catalogue*.cpp): the single-definition getter,
// the list getter and get-or-add, each over the transaction cache. Private to engine/kvs.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::kvs::catalogue {

using cache::tx::Entry;
using cache::tx::EntryKind;
using cache::tx::Lookup;
using cache::tx::LookupKey;

inline std::span<const uint8_t> span_of(const Val& v) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

// The datastore's definition cache, when this transaction may use it for `lk`.
inline DefinitionCache* shared_for(const Transaction& tx, const LookupKey& lk) {
    if (!DefinitionCache::holds(lk.tag)) return nullptr;
    return tx.shared_definitions();
}

// The entry under `lk` in the transaction's cache, else in the datastore's (then kept in the
// transaction's too).
inline std::optional<Entry> cached(Transaction& tx, const LookupKey& lk) {
    if (auto hit = tx.cache().get(lk)) return hit;
    if (DefinitionCache* shared = shared_for(tx, lk)) {
        if (auto hit = shared->get(lk, tx.ticket())) {
            tx.cache().insert(lk, hit->clone());
            return hit;
        }
    }
    return std::nullopt;
}

// Caches what was read from storage, in the datastore's cache too when this transaction
// has seen only committed definitions.
inline void keep(Transaction& tx, const LookupKey& lk, const Entry& entry) {
    tx.cache().insert(lk, entry.clone());
    if (DefinitionCache* shared = shared_for(tx, lk)) shared->insert(lk, entry, tx.ticket());
}

// Decodes a stored definition and caches it under `lk`.
template <typename Def>
Result<std::shared_ptr<const Def>> decode_into_cache(Transaction& tx, const LookupKey& lk,
                                                     const Val& stored) {
    auto def = std::make_shared<const Def>(QVR_TRY(revision::from_bytes<Def>(span_of(stored))));
    keep(tx, lk, Entry::any(def));
    return def;
}

// The definition under `lk`, or under the key `encode()` gives; absent when nothing is stored.
template <typename Def, typename KeyFn>
Result<std::optional<std::shared_ptr<const Def>>> find_def(Transaction& tx, const LookupKey& lk,
                                                           KeyFn&& encode) {
    using Found = std::optional<std::shared_ptr<const Def>>;
    if (auto hit = cached(tx, lk)) return Found(QVR_TRY(std::move(*hit).into_type<Def>()));
    key::Key k = QVR_TRY(encode());
    std::optional<Val> stored = QVR_TRY(tx.get(k));
    if (!stored) return Found();
    return Found(QVR_TRY(decode_into_cache<Def>(tx, lk, *stored)));
}

// The single-definition getter: `missing()` makes the error of an absent definition.
template <typename Def, typename KeyFn, typename MissingFn>
Result<std::shared_ptr<const Def>> cached_get(Transaction& tx, const LookupKey& lk, KeyFn&& encode,
                                              MissingFn&& missing) {
    auto found = QVR_TRY(find_def<Def>(tx, lk, encode));
    if (!found) return missing();
    return std::move(*found);
}

// The list under `lk` from the cache, or read from storage between the keys that `begin` and
// `end` make and cached. The keys are made only on a miss: per-table lists are asked for once
// per record, and encoding their keys costs more than the cache hit.
template <typename Def, typename BeginFn, typename EndFn>
requires std::is_invocable_r_v<Result<key::Key>, BeginFn> &&
    std::is_invocable_r_v<Result<key::Key>, EndFn>
        Result<std::shared_ptr<const std::vector<Def>>> cached_list(
            Transaction& tx, const LookupKey& lk, EntryKind kind, BeginFn&& begin, EndFn&& end,
            Version version = std::nullopt) {
    // A list read at a version is not the current one: it is kept by this transaction only.
    if (version) {
        if (auto hit = tx.cache().get(lk)) return std::move(*hit).into_list<Def>(kind);
    } else if (auto hit = cached(tx, lk)) {
        return std::move(*hit).into_list<Def>(kind);
    }
    key::Key b = QVR_TRY(begin());
    key::Key e = QVR_TRY(end());
    auto pairs = QVR_TRY(tx.getr(key_range(b, e), version));
    std::vector<Def> items;
    items.reserve(pairs.size());
    for (const auto& kv : pairs)
        items.push_back(QVR_TRY(revision::from_bytes<Def>(span_of(kv.second))));
    auto list = std::make_shared<const std::vector<Def>>(std::move(items));
    if (version)
        tx.cache().insert(lk, Entry::list<Def>(kind, list));
    else
        keep(tx, lk, Entry::list<Def>(kind, list));
    return list;
}

// The list getter: every value of [begin, end) decoded, in key order, shared and cached.
template <typename Def>
Result<std::shared_ptr<const std::vector<Def>>> cached_list(Transaction& tx, const LookupKey& lk,
                                                            EntryKind kind, Result<key::Key> begin,
                                                            Result<key::Key> end,
                                                            Version version = std::nullopt) {
    return cached_list<Def>(
        tx, lk, kind, [&] { return std::move(begin); }, [&] { return std::move(end); }, version);
}

// Get-or-add of one level: the definition found in the cache or in storage; else, in strict
// mode, `strict_error()`; else `ensure_owners()`, then `fresh` written with put and cached.
// A write drops the cached list of the level's kind under its owner (`list`), which no
// longer holds every definition.
template <typename Def, typename KeyFn, typename StrictFn, typename OwnersFn>
Result<std::shared_ptr<const Def>> get_or_add(Transaction& tx, const LookupKey& lk,
                                              const LookupKey& list, KeyFn&& encode, bool strict,
                                              StrictFn&& strict_error, OwnersFn&& ensure_owners,
                                              Def fresh) {
    if (auto hit = cached(tx, lk)) return std::move(*hit).into_type<Def>();
    key::Key k = QVR_TRY(encode());
    std::optional<Val> stored = QVR_TRY(tx.get(k));
    if (stored) return decode_into_cache<Def>(tx, lk, *stored);
    if (strict) return strict_error();
    QVR_CHECK(ensure_owners());
    revision::Buffer bytes = QVR_TRY(revision::to_bytes(fresh));
    tx.note_catalogue_write();
    QVR_CHECK(tx.put(k, bytes));
    tx.cache().remove(list);
    auto def = std::make_shared<const Def>(std::move(fresh));
    tx.cache().insert(lk, Entry::any(def));
    return def;
}

// The name comes from the query and may be of any length: the message shows its start.
inline Error not_found(ErrorKind kind, std::string_view name) {
    return Error::make(kind, sql::message_name(name));
}

inline std::string_view raw_id(const sql::Uuid& id) {
    return std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
}

}  // namespace engine::kvs::catalogue
