#pragma once
// The collector of the k nearest documents of one index search. Every document at the farthest
// kept distance stays while dropping that whole distance would leave fewer than k, so the
// collector may hold more than k; the built list holds them all, nearest first, the documents
// tied at the boundary in the set's order (insertion order while inline).
// A document found at several distances (a record with several vectors) is held once, at the
// nearest: held at each, it would be counted once but listed twice, and the eviction of its
// farther distance would take it out of the count, and out of the caller's cache, while the
// nearer one still holds it.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/idx/vector/bitmap64.hpp"
#include "engine/idx/vector/ids64.hpp"
#include "engine/idx/vector/total_order.hpp"

namespace engine::idx::vector {

class KnnResults {
  public:
    explicit KnnResults(uint64_t k) : knn_(k) {}

    // Whether a candidate at `d` may still enter: fewer than k held, or not farther than the
    // farthest held (a NaN, which compares with nothing, is let in).
    bool check_add(double d) const;
    // Adds the documents found at `d` (those already held at `d` or nearer stay where they
    // are; those held farther move to `d`); gives the documents of the distances evicted, if
    // any.
    std::optional<Ids64> add(double d, const Ids64& ids);
    uint64_t len() const { return nearest_.size(); }
    // (document, distance) pairs, nearest first: the k nearest and every one tied with the
    // farthest of them.
    std::vector<std::pair<DocId, double>> build() &&;

  private:
    uint64_t knn_;
    // Each document held, with the distance it is held at.
    std::unordered_map<DocId, double> nearest_;
    std::map<double, Ids64, TotalLess> priority_list_;
};

}  // namespace engine::idx::vector
