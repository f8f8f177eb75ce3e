#pragma once
// The datastore's cache of catalogue definitions and their lists, shared by all transactions.
//
// It holds only what transactions read of the committed catalogue: a transaction that has
// written catalogue keys neither reads nor fills it. Every commit of a transaction that
// changed the catalogue empties it, so it never serves a definition that was replaced or
// removed. To know that what a reader sees matches what it would read from its own
// snapshot, the cache keeps an epoch, advanced at the start of each such commit, and a count
// of those commits under way: a transaction takes a ticket (the epoch, and whether no such
// commit was under way) before its snapshot, and the cache answers and accepts entries only
// while the epoch is still that ticket's. Both snapshots of two transactions holding the
// same current ticket then see the same catalogue.

#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/kvs/transaction_cache.hpp"

namespace engine::kvs {

class DefinitionCache {
  public:
    struct Ticket {
        uint64_t epoch = 0;
        bool usable = false;
    };

    // `capacity` entries at the most (NIMBRAL_DATASTORE_CACHE_SIZE by default).
    explicit DefinitionCache(uint64_t capacity);
    static uint64_t default_capacity();

    // The definitions a record's processing reads: namespaces, databases, tables and each
    // table's events, fields, views, indexes and live queries. Other lookups stay private to
    // their transaction.
    static constexpr bool holds(cache::tx::Lookup tag) noexcept {
        using L = cache::tx::Lookup;
        switch (tag) {
            case L::Ns:
            case L::Db:
            case L::Tb:
            case L::Evs:
            case L::Fds:
            case L::Fts:
            case L::Ixs:
            case L::Lvs:
                return true;
            default:
                return false;
        }
    }

    // Taken by a transaction before its snapshot.
    Ticket ticket() const noexcept;
    // Whether `t` is still current: no catalogue commit has started since it was taken.
    bool current(const Ticket& t) const noexcept;

    std::optional<cache::tx::Entry> get(const cache::tx::LookupKey& key, const Ticket& t) const;
    // Keeps `entry` only while `t` stays current.
    void insert(const cache::tx::LookupKey& key, const cache::tx::Entry& entry, const Ticket& t);

    // A transaction that changed the catalogue brackets its commit with these.
    void commit_begins();
    void commit_ends() noexcept;

    // Entries held now (for tests).
    size_t size() const { return map_.size(); }

  private:
    mutable cache::tx::TransactionCache map_;
    std::atomic<uint64_t> epoch_{0};
    std::atomic<uint32_t> committing_{0};
};

}  // namespace engine::kvs
