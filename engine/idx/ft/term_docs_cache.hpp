#pragma once
// What a committed transaction left of full-text indexes, by index, for the next writer to
// start from instead of reading and decoding it: the document sets of terms, and the ids of
// terms it resolved.
//
// A generation of sets is tagged with the generation of the index's postings tree that it goes
// with: every change to a term's set changes a posting in the same transaction, so the
// postings generation a transaction reads tells whether the sets are the ones it sees. A
// generation of term ids is tagged likewise with the generation of the terms tree, which
// every term added or removed moves on. Generations are partial (a set or an id missing is
// read from the store) and are registered only once their transaction commits, and not when
// caches were dropped meanwhile (the index removed).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // How many sets it holds now.
    size_t size() const {
        std::lock_guard lock(mutex_);
        return sets_.size();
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

// A term text with its hash, worked out once for lookups in several maps.
struct HashedText {
    std::string_view text;
    size_t hash;

    explicit HashedText(std::string_view t) : text(t), hash(std::hash<std::string_view>{}(t)) {}
    operator std::string_view() const { return text; }
};

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const HashedText& s) const { return s.hash; }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, TextEqual>;

// Term ids a committed writer knew: those it found or made, and those of the generation it
// started from, as a few maps (the largest first, where most lookups end).
struct TermIdsGeneration {
    uint64_t terms_generation = 0;
    std::vector<std::shared_ptr<const TextMap<uint64_t>>> levels;
    // The ids the maps hold together.
    uint64_t count = 0;

    std::optional<uint64_t> find(const HashedText& text) const {
        for (const auto& level : levels)
            if (auto it = level->find(text); it != level->end()) return it->second;
        return std::nullopt;
    }
};

class TermDocsCaches {
  public:
    // The registered generation of the index keyed `key` when it goes with
    // `postings_generation`, else null.
    std::shared_ptr<const TermDocsGeneration> get(std::string_view key,
                                                  uint64_t postings_generation);
    // Likewise the term ids of the index whose term texts are keyed `key`.
    std::shared_ptr<const TermIdsGeneration> get_term_ids(std::string_view key,
                                                          uint64_t terms_generation);
    // How many times caches were dropped.
    uint64_t forgets();
    // Registers `g` for `key` when no caches were dropped since `forgets` was read and it is
    // newer than the one registered.
    void committed(const std::string& key, std::shared_ptr<const TermDocsGeneration> g,
                   uint64_t forgets);
    // Registers `g` likewise; one of the same generation gives way to it, as it holds every id
    // of the one it started from.
    void committed_term_ids(const std::string& key, std::shared_ptr<const TermIdsGeneration> g,
                            uint64_t forgets);
    void forget_prefix(std::string_view prefix);

  private:
    template <typename G>
    using Registry = std::unordered_map<std::string, std::shared_ptr<const G>>;

    std::mutex mutex_;
    uint64_t forgets_ = 0;
    Registry<TermDocsGeneration> map_;
    Registry<TermIdsGeneration> term_ids_;
};

}  // namespace engine::idx::ft
