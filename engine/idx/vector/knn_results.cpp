#include "engine/idx/vector/knn_results.hpp"

namespace engine::idx::vector {

bool KnnResults::check_add(double d) const {
    if (nearest_.size() < knn_ || priority_list_.empty()) return true;
    return !(d > priority_list_.rbegin()->first);
}

std::optional<Ids64> KnnResults::add(double d, const Ids64& ids) {
    Ids64 entering;
    ids.each([&](DocId id) {
        const auto [it, fresh] = nearest_.try_emplace(id, d);
        if (!fresh) {
            if (!TotalLess{}(d, it->second)) return;
            const auto held = priority_list_.find(it->second);
            held->second.remove(id);
            if (held->second.empty()) priority_list_.erase(held);
            it->second = d;
        }
        entering.insert(id);
    });
    if (entering.empty()) return std::nullopt;
    const auto placed = priority_list_.try_emplace(d, entering);
    if (!placed.second) {
        Ids64& held = placed.first->second;
        entering.each([&](DocId id) { held.insert(id); });
    }
    // Documents entering together (or one moving nearer) may leave more than one farthest
    // distance that the k nearest do without.
    std::optional<Ids64> evicted;
    while (!priority_list_.empty()) {
        const auto last = std::prev(priority_list_.end());
        if (nearest_.size() - last->second.len() < knn_) break;
        if (!evicted) evicted.emplace();
        last->second.each([&](DocId id) {
            nearest_.erase(id);
            evicted->insert(id);
        });
        priority_list_.erase(last);
    }
    return evicted;
}

std::vector<std::pair<DocId, double>> KnnResults::build() && {
    std::vector<std::pair<DocId, double>> out;
    out.reserve(nearest_.size());
    // `add` already dropped every distance the k nearest do without: the rest are ties.
    for (const auto& entry : priority_list_) {
        const double d = entry.first;
        entry.second.each([&](DocId id) { out.emplace_back(id, d); });
    }
    priority_list_.clear();
    nearest_.clear();
    return out;
}

}  // namespace engine::idx::vector
