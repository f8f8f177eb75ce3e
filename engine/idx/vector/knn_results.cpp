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
    if (nearest_.size() > knn_) {
        const auto last = std::prev(priority_list_.end());
        const uint64_t n = last->second.len();
        if (nearest_.size() - n >= knn_) {
            Ids64 evicted = std::move(last->second);
            priority_list_.erase(last);
            evicted.each([&](DocId id) { nearest_.erase(id); });
            return evicted;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<DocId, double>> KnnResults::build() && {
    std::vector<std::pair<DocId, double>> out;
    out.reserve(knn_ < nearest_.size() ? knn_ : nearest_.size());
    uint64_t remaining = knn_;
    for (const auto& entry : priority_list_) {
        if (remaining == 0) break;
        const double d = entry.first;
        entry.second.each([&](DocId id) {
            if (remaining == 0) return;
            out.emplace_back(id, d);
            --remaining;
        });
    }
    priority_list_.clear();
    nearest_.clear();
    return out;
}

}  // namespace engine::idx::vector
