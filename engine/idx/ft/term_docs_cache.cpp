#include "engine/idx/ft/term_docs_cache.hpp"

namespace engine::idx::ft {

std::shared_ptr<const TermDocsGeneration> TermDocsCaches::get(std::string_view key,
                                                              uint64_t postings_generation) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(std::string(key));
    if (it == map_.end() || it->second->postings_generation != postings_generation) return nullptr;
    return it->second;
}

uint64_t TermDocsCaches::forgets() {
    std::lock_guard lock(mutex_);
    return forgets_;
}

void TermDocsCaches::committed(const std::string& key, std::shared_ptr<const TermDocsGeneration> g,
                               uint64_t forgets) {
    std::lock_guard lock(mutex_);
    if (forgets != forgets_) return;
    auto it = map_.find(key);
    if (it == map_.end())
        map_.emplace(key, std::move(g));
    else if (g->postings_generation > it->second->postings_generation)
        it->second = std::move(g);
}

void TermDocsCaches::forget_prefix(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    ++forgets_;
    std::erase_if(map_,
                  [&](const auto& e) { return std::string_view(e.first).starts_with(prefix); });
}

}  // namespace engine::idx::ft
