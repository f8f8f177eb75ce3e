#pragma once
// What an HNSW index knows of the committed store, for the readers that see no change of the
// index since: the documents of graph elements, so that a search takes its answers' documents
// from memory instead of one store read each, and whether the graph in memory is the stored
// one, so that it does not read the state record again. Every change of the index goes through
// it, so the index knows when one is committing and when it has committed. What is known holds
// only above a barrier, the store's latest sequence number when the last such commit returned:
// what was read at a snapshot at or above it holds for every reader whose snapshot is at or
// above it. While such a commit is under way none of it is used.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/idx/vector/distance_queue.hpp"
#include "engine/idx/vector/ids64.hpp"

namespace engine::idx::vector::hnsw {

class CommittedView {
  public:
    // The element's documents for a reader at snapshot `seq` (0: one without a snapshot,
    // which always reads the store).
    std::optional<Ids64> get(ElementId e, uint64_t seq) const {
        std::lock_guard lock(mu_);
        if (!usable(seq)) return std::nullopt;
        const auto it = docs_.find(e);
        if (it == docs_.end()) return std::nullopt;
        return it->second;
    }
    // What a reader at snapshot `seq` read from the store for the element.
    void put(ElementId e, uint64_t seq, const Ids64& docs) {
        std::lock_guard lock(mu_);
        if (usable(seq)) docs_.insert_or_assign(e, docs);
    }
    // The graph in memory is the stored one at snapshot `seq`; or it may not be.
    void verified(uint64_t seq) {
        std::lock_guard lock(mu_);
        verified_ = usable(seq) ? seq : 0;
    }
    void unverified() {
        std::lock_guard lock(mu_);
        verified_ = 0;
    }
    // Whether the graph in memory is the stored one for a reader at snapshot `seq`.
    bool current(uint64_t seq) const {
        std::lock_guard lock(mu_);
        return usable(seq) && verified_ != 0;
    }
    // A transaction that changed the index starts its commit, and then ends with the store's
    // latest sequence number (committed) or without having committed.
    void committing() {
        std::lock_guard lock(mu_);
        ++committing_;
    }
    void ended(std::optional<uint64_t> latest) {
        std::lock_guard lock(mu_);
        --committing_;
        if (latest && *latest >= barrier_) {
            // Everything known was read below the new barrier: none of it holds any more.
            barrier_ = *latest;
            docs_.clear();
            verified_ = 0;
        }
    }

  private:
    bool usable(uint64_t seq) const { return committing_ == 0 && seq != 0 && seq >= barrier_; }

    mutable std::mutex mu_;
    std::unordered_map<ElementId, Ids64> docs_;
    uint64_t barrier_ = 0;
    uint64_t verified_ = 0;
    uint32_t committing_ = 0;
};

}  // namespace engine::idx::vector::hnsw
