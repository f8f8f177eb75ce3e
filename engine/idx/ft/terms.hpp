#pragma once
// The term dictionary of a full-text index (term text to term id in a B-tree over transducer
// key sets, each id back to its text) and each term's set of documents.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/idx/docids/doc_ids.hpp"
#include "engine/idx/ft/term_docs_cache.hpp"
#include "engine/kvs/tree_cache_map.hpp"

namespace engine::idx::ft {

using TermId = uint64_t;

class Terms {
  public:
    static Result<Terms> open(kvs::Transaction& tx, IndexStores& stores,
                              const key::index::IndexKeyBase& base, trees::StoreMode mode,
                              uint32_t order, uint32_t cache_size);

    // `fresh`, when given, tells whether the id is new from the counter, never handed out
    // before: nothing is stored under it.
    Result<TermId> resolve_term_id(kvs::Transaction& tx, std::string_view term,
                                   bool* fresh = nullptr);
    Result<std::optional<TermId>> get_term_id(kvs::Transaction& tx, std::string_view term);
    Status remove_term_id(kvs::Transaction& tx, TermId id);
    Result<trees::BTreeStatistics> statistics(kvs::Transaction& tx);
    // For a writer: its term ids start from those the last committed writer left in `caches`
    // for the terms it sees, or from those an earlier writer of the transaction left in
    // `pending`; once it finishes, the ids it knows (up to `max_ids` of them) go the same way
    // for the next writer.
    void start_from(std::shared_ptr<TermDocsCaches> caches,
                    std::shared_ptr<kvs::TreeCacheMap> pending, uint64_t max_ids);
    Status finish(kvs::Transaction& tx);

    void savepoint_set() { ids_.savepoint_set(); }
    void savepoint_rolled_back() {
        ids_.savepoint_rolled_back();
        resolved_.clear();
    }
    void savepoint_released() { ids_.savepoint_released(); }

    const IdsState& state() const noexcept { return ids_.state; }

  private:
    Terms(IdKeys texts, IdsTree<trees::FstKeys> ids)
        : texts_(std::move(texts)), ids_(std::move(ids)) {}

    // Each id's key to its term's text.
    IdKeys texts_;
    IdsTree<trees::FstKeys> ids_;
    // The terms this writer resolved, with their ids: most terms of a batch of documents come
    // again, and a lookup here spares a search of the tree. Forgotten whenever a term goes or
    // a savepoint is rolled back, either of which may take an id back.
    TextMap<TermId> resolved_;
    // Where committed term ids come from and go, for a writer (see `start_from`).
    std::shared_ptr<TermDocsCaches> caches_;
    std::shared_ptr<kvs::TreeCacheMap> pending_;
    // Ids of terms in the tree as the writer opened it; dropped once a term goes, as the id of
    // any of them may then be taken back.
    std::shared_ptr<const TermIdsGeneration> from_;
    uint64_t max_ids_ = 0;
};

// A term's set of documents being changed. While it only gains ids above every id of the
// committed set it starts from (as documents new to the index join it), it is that set's form
// and the ids added, and its form is written from the committed one; any other change decodes
// the committed set first.
class ChangingSet {
  public:
    ChangingSet() = default;
    explicit ChangingSet(std::shared_ptr<const TermDocsSet> base) : base_(std::move(base)) {}

    // Whether the id was not there.
    Result<bool> insert(uint64_t id);
    // Whether the id was there.
    Result<bool> remove(uint64_t id);
    uint64_t size() const noexcept { return base_ ? base_->size + added_.size() : whole_.size(); }
    bool empty() const noexcept { return size() == 0; }
    // The largest id, 0 when empty.
    uint64_t max() const;
    Result<IdSet> ids() const;
    // Appends the stored form.
    Status write(std::vector<uint8_t>& out) const;

  private:
    Status decode();

    std::shared_ptr<const TermDocsSet> base_;
    std::vector<uint64_t> added_;
    // The set, once it is no longer the committed one extended.
    IdSet whole_;
};

// Changes are kept in memory, each changed set written once by `finish`; reads see them. Held
// across savepoints it keeps a log of its changes while one is open, which a rollback undoes.
class TermDocs {
  public:
    explicit TermDocs(IdKeys keys) : keys_(std::move(keys)) {}

    const IdKeys& keys() const noexcept { return keys_; }
    // A set to change starts from `from` when it holds it (a committed generation that goes
    // with what the transaction sees); the next generation holds up to `max_ids` ids.
    void start_from(std::shared_ptr<const TermDocsGeneration> from, uint64_t max_ids) {
        // Most of the sets kept are changed again: room for them spares the map's regrowths.
        constexpr size_t kMostReserved = size_t{1} << 14;
        if (from) changed_.reserve(std::min(from->size(), kMostReserved));
        from_ = std::move(from);
        max_ids_ = max_ids;
    }
    // After `finish`: the generation that the sets written make of the one started from, the
    // sets written first; null when there is no room for any.
    std::shared_ptr<const TermDocsGeneration> next(uint64_t postings_generation);

    // A `fresh` term (a new id from the counter) has no set stored to start from.
    Status set_doc(kvs::Transaction& tx, TermId term, DocId doc, bool fresh = false);
    Result<std::optional<IdSet>> get_docs(kvs::Transaction& tx, TermId term);
    // The number of documents the term has left.
    Result<uint64_t> remove_doc(kvs::Transaction& tx, TermId term, DocId doc);
    // Writes every changed set (an emptied one is deleted) and forgets them.
    Status finish(kvs::Transaction& tx);
    // Forgets the changes unwritten.
    void discard() {
        save_whole();
        changed_.clear();
        written_.clear();
    }

    void savepoint_set() { marks_.push_back(log_.size()); }
    void savepoint_rolled_back();
    void savepoint_released() {
        if (marks_.empty()) return;
        marks_.pop_back();
        if (marks_.empty()) log_.clear();
    }

  private:
    struct Whole {
        std::unordered_map<TermId, ChangingSet> changed;
        std::unordered_map<TermId, TermDocsSet> written;
        std::shared_ptr<const TermDocsGeneration> from;
    };
    // One change, as the log keeps it: a set read in, a document added to or removed from a
    // set, or (before the sets are written or dropped) all of them.
    struct Change {
        enum class Kind : uint8_t { Read, Added, Removed, Whole } kind;
        TermId term = 0;
        DocId doc = 0;
        std::unique_ptr<Whole> whole;
    };
    bool logging() const noexcept { return !marks_.empty(); }
    void save_whole();

    // The set of `term` as this transaction sees it, read once.
    Result<ChangingSet*> changing(kvs::Transaction& tx, TermId term, bool fresh = false);
    Result<std::optional<IdSet>> read(kvs::Transaction& tx, TermId term);

    IdKeys keys_;
    std::unordered_map<TermId, ChangingSet> changed_;
    // What `finish` wrote, with the forms written, kept for `next`.
    std::unordered_map<TermId, TermDocsSet> written_;
    std::shared_ptr<const TermDocsGeneration> from_;
    uint64_t max_ids_ = 0;
    // The changes since the oldest open savepoint, and where each open one begins in it.
    std::vector<Change> log_;
    std::vector<size_t> marks_;
};

inline std::span<const uint8_t> as_bytes(const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace engine::idx::ft
