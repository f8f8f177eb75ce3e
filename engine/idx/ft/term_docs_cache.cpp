/*
 * Keeps, per key and under one mutex, a registered generation of term sets and one of term ids. A
 * lookup names the generation it wants and gets null unless the kept one is exactly that. A
 * registration passes back the drop count read earlier, and does nothing if caches were dropped in
 * between.
 */
#include "engine/idx/ft/term_docs_cache.hpp"

namespace engine::idx::ft {

namespace {

// The member pointer `tag` lets one lookup serve both kinds of generation. With generation 7 kept,
// asking for 6 or 8 gives null.
template <typename G, typename Map>
std::shared_ptr<const G> registered(const Map& map, std::string_view key, uint64_t generation,
                                    const uint64_t G::*tag) {
    auto it = map.find(std::string(key));
    if (it == map.end() || (*it->second).*tag != generation) return nullptr;
    return it->second;
}

// Keeps `g` for `key` unless the one kept is newer, or of the same generation when
// `replace_same` is false.
template <typename G, typename Map>
void keep(Map& map, const std::string& key, std::shared_ptr<const G> g, const uint64_t G::*tag,
          bool replace_same) {
    // With generation 5 kept, 4 is discarded and 6 replaces it; another 5 does so only when
    // `replace_same` is set.
    auto it = map.find(key);
    if (it == map.end())
        map.emplace(key, std::move(g));
    else if ((*g).*tag > (*it->second).*tag || (replace_same && (*g).*tag == (*it->second).*tag))
        it->second = std::move(g);
}

}  // namespace

std::shared_ptr<const TermDocsGeneration> TermDocsCaches::get(std::string_view key,
                                                              uint64_t postings_generation) {
    std::lock_guard lock(mutex_);
    return registered(map_, key, postings_generation, &TermDocsGeneration::postings_generation);
}

std::shared_ptr<const TermIdsGeneration> TermDocsCaches::get_term_ids(std::string_view key,
                                                                      uint64_t terms_generation) {
    std::lock_guard lock(mutex_);
    return registered(term_ids_, key, terms_generation, &TermIdsGeneration::terms_generation);
}

uint64_t TermDocsCaches::forgets() {
    std::lock_guard lock(mutex_);
    return forgets_;
}

void TermDocsCaches::committed(const std::string& key, std::shared_ptr<const TermDocsGeneration> g,
                               uint64_t forgets) {
    std::lock_guard lock(mutex_);
    // Checked under the lock that `forget_prefix` counts under, so no drop can fall between the
    // check and the registration.
    if (forgets != forgets_) return;
    keep(map_, key, std::move(g), &TermDocsGeneration::postings_generation, false);
}

void TermDocsCaches::committed_term_ids(const std::string& key,
                                        std::shared_ptr<const TermIdsGeneration> g,
                                        uint64_t forgets) {
    std::lock_guard lock(mutex_);
    if (forgets != forgets_) return;
    keep(term_ids_, key, std::move(g), &TermIdsGeneration::terms_generation, true);
}

void TermDocsCaches::forget_prefix(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    // Counted even when nothing matches, and for all keys together: a pending registration under
    // an unrelated key is turned away too, which costs only a cache entry.
    ++forgets_;
    auto under = [&](const auto& e) { return std::string_view(e.first).starts_with(prefix); };
    std::erase_if(map_, under);
    std::erase_if(term_ids_, under);
}

}  // namespace engine::idx::ft
