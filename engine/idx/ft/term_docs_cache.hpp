#pragma once
// The document sets of full-text terms as a committed transaction left them, by index, so
// that the next write to the index copies a term's set instead of reading and decoding it.
//
// A generation is tagged with the generation of the index's postings tree that it goes with:
// every change to a term's set changes a posting in the same transaction, so the postings
// generation a transaction reads tells whether the sets are the ones it sees. Generations
// are partial (a set missing is read from the store) and are registered only once their
// transaction commits, and not when caches were dropped meanwhile (the index removed).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/idx/docids/id_set.hpp"

namespace engine::idx::ft {

// A committed set as its stored form, from which the form of the set with documents added is
// made without encoding it whole again, with its number of ids and its largest id.
struct TermDocsSet {
    std::vector<uint8_t> form;
    uint64_t size = 0;
    uint64_t max = 0;
};

// The sets of one generation, behind a lock: the writer that makes the next generation takes
// them over rather than copying them, and the others starting from this one (a concurrent
// writer, a rollback's) then read what they need from the store instead.
class TermDocsGeneration {
  public:
    using Sets = std::unordered_map<uint64_t, std::shared_ptr<const TermDocsSet>>;

    TermDocsGeneration(uint64_t postings_generation, Sets sets, uint64_t ids)
        : postings_generation(postings_generation), sets_(std::move(sets)), ids_(ids) {}

    const uint64_t postings_generation;

    // The set of `term`, if this generation still holds it.
    std::shared_ptr<const TermDocsSet> find(uint64_t term) const {
        std::lock_guard lock(mutex_);
        auto it = sets_.find(term);
        return it == sets_.end() ? nullptr : it->second;
    }
    // Takes the sets and their number of ids out, leaving none.
    Sets hand_over(uint64_t& ids) const {
        std::lock_guard lock(mutex_);
        ids = ids_;
        ids_ = 0;
        return std::exchange(sets_, {});
    }

  private:
    mutable std::mutex mutex_;
    mutable Sets sets_;
    // The number of ids its sets hold together.
    mutable uint64_t ids_ = 0;
};

class TermDocsCaches {
  public:
    // The registered generation of the index keyed `key` when it goes with
    // `postings_generation`, else null.
    std::shared_ptr<const TermDocsGeneration> get(std::string_view key,
                                                  uint64_t postings_generation);
    // How many times caches were dropped.
    uint64_t forgets();
    // Registers `g` for `key` when no caches were dropped since `forgets` was read and it is
    // newer than the one registered.
    void committed(const std::string& key, std::shared_ptr<const TermDocsGeneration> g,
                   uint64_t forgets);
    void forget_prefix(std::string_view prefix);

  private:
    std::mutex mutex_;
    uint64_t forgets_ = 0;
    std::unordered_map<std::string, std::shared_ptr<const TermDocsGeneration>> map_;
};

}  // namespace engine::idx::ft
