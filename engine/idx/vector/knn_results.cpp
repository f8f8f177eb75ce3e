#include "engine/idx/vector/knn_results.hpp"

namespace engine::idx::vector {

bool KnnResults::check_add(double d) const {
    if (docs_.len() < knn_ || priority_list_.empty()) return true;
    return !(d > priority_list_.rbegin()->first);
}

std::optional<Ids64> KnnResults::add(double d, const Ids64& ids) {
    ids.each([&](DocId id) { docs_.insert(id); });
    const auto placed = priority_list_.try_emplace(d, ids);
    if (!placed.second) {
        Ids64& held = placed.first->second;
        ids.each([&](DocId id) { held.insert(id); });
    }
    if (docs_.len() > knn_) {
        const auto last = std::prev(priority_list_.end());
        const uint64_t n = last->second.len();
        if (docs_.len() - n >= knn_) {
            Ids64 evicted = std::move(last->second);
            priority_list_.erase(last);
            evicted.each([&](DocId id) { docs_.remove(id); });
            return evicted;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<DocId, double>> KnnResults::build() && {
    std::vector<std::pair<DocId, double>> out;
    out.reserve(knn_ < docs_.len() ? knn_ : docs_.len());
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
    docs_ = Bitmap64();
    return out;
}

}  // namespace engine::idx::vector
