#include "engine/kvs/definition_cache.hpp"

#include "engine/cnf/settings.hpp"

namespace engine::kvs {

DefinitionCache::DefinitionCache(uint64_t capacity) : map_(capacity) {}

uint64_t DefinitionCache::default_capacity() {
    return cnf::DATASTORE_CACHE_SIZE();
}

DefinitionCache::Ticket DefinitionCache::ticket() const noexcept {
    // The epoch first: a commit that starts between the two reads either shows in the count
    // or has moved the epoch past this ticket.
    const uint64_t epoch = epoch_.load();
    return Ticket{epoch, committing_.load() == 0};
}

bool DefinitionCache::current(const Ticket& t) const noexcept {
    return t.usable && epoch_.load() == t.epoch;
}

std::optional<cache::tx::Entry> DefinitionCache::get(const cache::tx::LookupKey& key,
                                                     const Ticket& t) const {
    if (!current(t)) return std::nullopt;
    return map_.get(key);
}

void DefinitionCache::insert(const cache::tx::LookupKey& key, const cache::tx::Entry& entry,
                             const Ticket& t) {
    if (!current(t)) return;
    map_.insert(key, entry.clone());
    // A commit that started meanwhile may have emptied the map before this entry went in.
    if (!current(t)) map_.remove(key);
}

void DefinitionCache::commit_begins() {
    committing_.fetch_add(1);
    epoch_.fetch_add(1);
    map_.clear();
}

void DefinitionCache::commit_ends() noexcept {
    committing_.fetch_sub(1);
}

}  // namespace engine::kvs
