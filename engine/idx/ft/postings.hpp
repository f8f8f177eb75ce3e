#pragma once
// Per document: its length (doc id to number of terms) and, per term, its frequency
// ((term id, doc id) to count), both in B-trees with a bare tree state; and the offsets of a
// term's occurrences, one entry per (doc id, term id).

#include <optional>
#include <vector>

#include "engine/idx/ft/terms.hpp"

namespace engine::idx::ft {

// A B-tree over radix-trie key sets whose state is stored bare under `state_key`.
class PlainTree {
  public:
    static Result<PlainTree> open(kvs::Transaction& tx, IndexStores& stores, key::Key state_key,
                                  trees::TreeNodeKind kind, trees::StoreMode mode, uint32_t order,
                                  uint32_t cache_size);

    using Finger = trees::BTree<trees::TrieKeys>::Finger;

    Result<std::optional<uint64_t>> get(kvs::Transaction& tx, std::string_view k) {
        return handle_.tree.search(tx, handle_.store, k);
    }
    Result<std::optional<uint64_t>> get_from(kvs::Transaction& tx, std::string_view k, Finger& f) {
        return handle_.tree.search_from(tx, handle_.store, k, f);
    }
    Result<std::optional<uint64_t>> get_mut(kvs::Transaction& tx, std::string_view k) {
        return handle_.tree.search_mut(tx, handle_.store, k);
    }
    Status set(kvs::Transaction& tx, std::string k, uint64_t v) {
        return handle_.tree.insert(tx, handle_.store, std::move(k), v);
    }
    using InsertFinger = trees::BTree<trees::TrieKeys>::InsertFinger;
    Status set_from(kvs::Transaction& tx, std::string k, uint64_t v, InsertFinger& f) {
        return handle_.tree.insert_from(tx, handle_.store, std::move(k), v, f);
    }
    // Entries in strictly ascending key order.
    Status set_sorted(kvs::Transaction& tx, std::span<const trees::KeyEntry> entries,
                      InsertFinger& f) {
        return handle_.tree.insert_sorted(tx, handle_.store, entries, f);
    }
    Result<std::optional<uint64_t>> remove(kvs::Transaction& tx, std::string k) {
        return handle_.tree.remove(tx, handle_.store, std::move(k));
    }
    Result<trees::BTreeStatistics> statistics(kvs::Transaction& tx) {
        return handle_.tree.statistics(tx, handle_.store);
    }
    Status finish(kvs::Transaction& tx);
    const trees::BState& state() const { return handle_.tree.state(); }

    void savepoint_set() { handle_.savepoint_set(); }
    void savepoint_rolled_back() { handle_.savepoint_rolled_back(); }
    void savepoint_released() { handle_.savepoint_released(); }

  private:
    PlainTree(IndexStores& stores, key::Key state_key, trees::TreeHandle<trees::TrieKeys> h)
        : stores_(&stores), state_key_(std::move(state_key)), handle_(std::move(h)) {}
    IndexStores* stores_;
    key::Key state_key_;
    trees::TreeHandle<trees::TrieKeys> handle_;
};

std::string doc_length_key(DocId doc);

class DocLengths {
  public:
    static Result<DocLengths> open(kvs::Transaction& tx, IndexStores& stores,
                                   const key::index::IndexKeyBase& base, trees::StoreMode mode,
                                   uint32_t order, uint32_t cache_size);
    Result<std::optional<uint64_t>> get_doc_length(kvs::Transaction& tx, DocId doc) {
        return tree_.get(tx, doc_length_key(doc));
    }
    // For documents asked in ascending order, as a walk over hits asks them.
    Result<std::optional<uint64_t>> get_doc_length(kvs::Transaction& tx, DocId doc,
                                                   PlainTree::Finger& f) {
        return tree_.get_from(tx, doc_length_key(doc), f);
    }
    Result<std::optional<uint64_t>> get_doc_length_mut(kvs::Transaction& tx, DocId doc) {
        return tree_.get_mut(tx, doc_length_key(doc));
    }
    // New documents come with ascending ids: each length goes into the leaf the one before
    // went into, without a descent.
    Status set_doc_length(kvs::Transaction& tx, DocId doc, uint64_t len) {
        return tree_.set_from(tx, doc_length_key(doc), len, finger_);
    }
    Result<std::optional<uint64_t>> remove_doc_length(kvs::Transaction& tx, DocId doc) {
        finger_ = {};
        return tree_.remove(tx, doc_length_key(doc));
    }
    Result<trees::BTreeStatistics> statistics(kvs::Transaction& tx) { return tree_.statistics(tx); }
    Status finish(kvs::Transaction& tx) {
        finger_ = {};
        return tree_.finish(tx);
    }

    // The finger holds only while the tree changes through `set_doc_length` alone.
    void savepoint_set() { tree_.savepoint_set(); }
    void savepoint_rolled_back() {
        finger_ = {};
        tree_.savepoint_rolled_back();
    }
    void savepoint_released() { tree_.savepoint_released(); }

  private:
    explicit DocLengths(PlainTree t) : tree_(std::move(t)) {}
    PlainTree tree_;
    PlainTree::InsertFinger finger_;
};

// The frequencies a writer sets are held back, in the order set, and put into the tree in key
// order when it is finished or read, or before a removal: one term's new documents then go
// into its leaf one after another, without a descent each. Held across savepoints, they
// follow them as the tree does.
class Postings {
  public:
    static Result<Postings> open(kvs::Transaction& tx, IndexStores& stores,
                                 const key::index::IndexKeyBase& base, trees::StoreMode mode,
                                 uint32_t order, uint32_t cache_size);
    Status update_posting(kvs::Transaction& tx, TermId term, DocId doc, uint64_t tf);
    Result<std::optional<uint64_t>> get_term_frequency(kvs::Transaction& tx, TermId term,
                                                       DocId doc);
    // One term's frequencies for documents asked in ascending order: the key is encoded once,
    // only its document part changes, and each lookup starts from the leaf the one before it
    // ended in.
    struct TermWalk {
        std::string key;
        PlainTree::Finger finger;
    };
    TermWalk walk(TermId term) const;
    Result<std::optional<uint64_t>> get_term_frequency(kvs::Transaction& tx, DocId doc,
                                                       TermWalk& w);
    Result<std::optional<uint64_t>> remove_posting(kvs::Transaction& tx, TermId term, DocId doc);
    Result<trees::BTreeStatistics> statistics(kvs::Transaction& tx) {
        QVR_CHECK(apply_held(tx));
        return tree_.statistics(tx);
    }
    Status finish(kvs::Transaction& tx) {
        QVR_CHECK(apply_held(tx));
        return tree_.finish(tx);
    }
    const trees::BState& state() const { return tree_.state(); }

    void savepoint_set() {
        marks_.push_back(Mark{held_.size(), applied_});
        tree_.savepoint_set();
    }
    void savepoint_rolled_back();
    void savepoint_released();

  private:
    Postings(PlainTree t, std::string prefix) : tree_(std::move(t)), prefix_(std::move(prefix)) {}
    std::string key(TermId term, DocId doc) const;
    // Writes the posting's key, `prefix_.size() + 16` bytes, at `at`.
    void write_key(char* at, TermId term, DocId doc) const;
    // Puts the frequencies held back into the tree, the last one set of each posting.
    Status apply_held(kvs::Transaction& tx);

    struct Held {
        TermId term;
        DocId doc;
        uint64_t tf;
    };
    // Where a savepoint was set: how many were held and how many of those were in the tree.
    struct Mark {
        size_t held;
        size_t applied;
    };
    PlainTree tree_;
    // The index's posting keys up to the term id: encoded once, as every posting shares it.
    std::string prefix_;
    // The frequencies set, in order; the first `applied_` are in the tree. They are kept
    // after going in only while a savepoint is open, which may take the tree back to before.
    std::vector<Held> held_;
    size_t applied_ = 0;
    std::vector<Mark> marks_;
};

struct Offset {
    uint32_t index = 0;       // which text of the document
    uint32_t start = 0;       // first character of the source token
    uint32_t term_start = 0;  // first character of the term
    uint32_t end = 0;         // the character after the source token
    bool operator==(const Offset&) const = default;
};

struct OffsetRecords {
    std::vector<Offset> offsets;

    std::vector<uint8_t> to_bytes() const;
    static Result<OffsetRecords> try_from(std::span<const uint8_t> val);
};

class Offsets {
  public:
    explicit Offsets(key::index::IndexKeyBase base) : base_(std::move(base)) {}
    Status set_offsets(kvs::Transaction& tx, DocId doc, TermId term, const OffsetRecords& o);
    Result<std::optional<OffsetRecords>> get_offsets(kvs::Transaction& tx, DocId doc, TermId term);
    Status remove_offsets(kvs::Transaction& tx, DocId doc, TermId term);

  private:
    key::index::IndexKeyBase base_;
};

}  // namespace engine::idx::ft
