#pragma once
// An open HNSW index: its graph in the flavour its parameters choose, its document maps, its
// dimension and element type. Shared by every task of the process through the index stores;
// the caller holds `lock()` exclusively to change it or check its state, shared to search.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/idx/vector/hnsw/checker.hpp"
#include "engine/idx/vector/hnsw/committed_view.hpp"
#include "engine/idx/vector/hnsw/docs.hpp"
#include "engine/idx/vector/hnsw/graph.hpp"

namespace engine::idx::vector::hnsw {

using KnnList = std::vector<std::pair<DocId, double>>;

class HnswIndex {
  public:
    static Result<std::shared_ptr<HnswIndex>> open(Transaction& tx,
                                                   const key::index::IndexKeyBase& ikb,
                                                   const sql::HnswParams& p);

    std::shared_mutex& lock() { return mu_; }
    uint64_t dimension() const { return dimension_; }
    VectorType vector_type() const { return vector_type_; }
    HnswGraphBase& graph() { return *graph_; }
    const HnswDocs& docs() const { return docs_; }

    // Brings the graph and the document-id state up to date with the store.
    Status check_state(Transaction& tx);
    // Runs `use()` with the graph as `tx` sees the store, under one hold of the lock, so that
    // no writer changes the graph between the check and the use: shared when the graph is
    // already current, else exclusive after `check_state`.
    template <typename F>
    auto with_current_state(Transaction& tx, F&& use) -> decltype(use());
    // The record's values (NONE and NULL skipped) enter, or leave, the index.
    Status index_document(Transaction& tx, const sql::Id& rid,
                          const std::vector<sql::Value>& values);
    Status remove_document(Transaction& tx, const sql::Id& rid,
                           const std::vector<sql::Value>& values);

    // The query vector in the index's element type, of the index's dimension.
    Result<SharedVector> query_vector(const std::vector<sql::Number>& numbers) const;
    // The k nearest documents, nearest first; with a checker, only elements with a document
    // that passes it are admitted. Within `with_current_state`.
    Result<KnnList> search(Transaction& tx, const SharedVector& q, uint32_t k, uint32_t ef,
                           DocumentChecker* checker);

  private:
    HnswIndex(key::index::IndexKeyBase ikb, std::unique_ptr<HnswGraphBase> graph, HnswDocs docs,
              const sql::HnswParams& p)
        : ikb_(std::move(ikb)),
          graph_(std::move(graph)),
          docs_(std::move(docs)),
          params_(p),
          dimension_(p.dimension),
          vector_type_(p.vector_type) {}

    Result<bool> is_current(Transaction& tx) const;
    Result<Vector> vector_of(const sql::Value& v) const;
    Status insert_vector(Transaction& tx, const std::shared_ptr<LayerWrites>& out, const Vector& v,
                         DocId doc);
    Status remove_vector(Transaction& tx, const std::shared_ptr<LayerWrites>& out, const Vector& v,
                         DocId doc);
    // The layer writes `tx` holds back for this index, made (and hooked to its savepoints and
    // its commit) on its first change; null before that.
    Result<std::shared_ptr<LayerWrites>> writes_for(Transaction& tx);
    std::shared_ptr<LayerWrites> writes_if_any(const Transaction& tx) const;
    // The snapshot of a transaction that has not changed the index, for what the index knows
    // of the committed store; 0 for any other.
    uint64_t clean_sequence(const Transaction& tx) const;
    // The element's documents as `tx` reads them: from the committed ones in memory where
    // `seq` (the snapshot of a transaction that has not changed the index, else 0) lets it.
    Result<std::optional<Ids64>> element_docs(Transaction& tx, uint64_t seq, ElementId e, Point p);
    // A failed change may leave the graph apart from the store: the next check reloads all.
    template <typename F>
    Status guarded(Transaction& tx, F&& change);
    // The graph's last change, as the store holds it once the change is there.
    void witness(const std::shared_ptr<LayerWrites>& by, ElementId element,
                 std::optional<revision::Buffer> vector);
    Result<bool> witness_holds(Transaction& tx) const;

    // What the store holds after the graph's last change reached it: the state record it
    // wrote, and the vector of the element it inserted or the absence of the one it removed.
    // Layer versions cannot tell apart two writers that both started from the same state and
    // of which one failed to commit; these can.
    // `by` is the transaction's layer writes: while that transaction goes on without a
    // rollback, the store it sees holds the change without reading it back.
    struct Witness {
        revision::Buffer state;
        ElementId element = 0;
        std::optional<revision::Buffer> vector;
        std::shared_ptr<LayerWrites> by;
    };
    // The held-back layer writes of each open transaction that changed the index; a
    // transaction's entry goes when it ends. Its own lock: the end hooks run without the
    // index's.
    struct PendingWrites {
        std::mutex mu;
        std::unordered_map<const Transaction*, std::shared_ptr<LayerWrites>> by_tx;
    };

    std::shared_mutex mu_;
    key::index::IndexKeyBase ikb_;
    std::unique_ptr<HnswGraphBase> graph_;
    HnswDocs docs_;
    sql::HnswParams params_;
    uint64_t dimension_;
    VectorType vector_type_;
    bool stale_ = false;
    std::optional<Witness> witness_;
    std::shared_ptr<PendingWrites> pending_ = std::make_shared<PendingWrites>();
    std::shared_ptr<CommittedView> committed_ = std::make_shared<CommittedView>();
};

template <typename F>
auto HnswIndex::with_current_state(Transaction& tx, F&& use) -> decltype(use()) {
    {
        std::shared_lock lock(mu_);
        Result<bool> current = is_current(tx);
        if (!current) return std::move(current).error();
        if (*current) return use();
    }
    std::unique_lock lock(mu_);
    if (Status st = check_state(tx); !st) return std::move(st).error();
    return use();
}

}  // namespace engine::idx::vector::hnsw
