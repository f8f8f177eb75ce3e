#pragma once
// An M-tree over a tree store: a metric tree whose leaves hold the indexed vectors with their
// documents and whose internal nodes hold routing objects with covering radii. Insertion
// follows the nearest routing object and splits nodes past the capacity around their two
// farthest objects; deletion merges an under-full node into its nearest sibling, or merges
// and splits again when both would not fit one node; the search reads the nodes best first.
//
// Changed, new and removed nodes wait in the write store until the owner finishes it.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/idx/trees/mtree/mstate.hpp"
#include "engine/idx/trees/mtree/mtree_node.hpp"
#include "engine/idx/trees/store/tree_store.hpp"
#include "engine/idx/vector/ids64.hpp"
#include "engine/sql/syntax/distance.hpp"

namespace engine::idx::trees {

using DocId = uint64_t;
using KnnList = std::vector<std::pair<DocId, double>>;

// What a filtered search asks of the query about one document: whether its record satisfies
// the rest of the condition; and which documents left the results, so that what was read for
// them may go.
class MTreeChecker {
  public:
    virtual ~MTreeChecker() = default;
    virtual Result<bool> check_truthy(kvs::Transaction& tx, DocId doc) = 0;
    virtual void expires(const vector::Ids64& docs) = 0;
};

class MTree {
  public:
    using Node = MTreeNode;
    using Store = TreeStore<Node>;
    using Stored = StoredNode<Node>;

    // `type` and `dimension` are those of the vectors the tree holds: they decide whether the
    // measure is a metric over them, and how much its rounding may take from a bound.
    MTree(MState state, sql::Distance distance, sql::VectorType type, size_t dimension);

    const MState& state() const noexcept { return state_; }
    MState& state() noexcept { return state_; }
    // Below this many entries a node other than the root is under-full.
    size_t minimum() const noexcept { return minimum_; }

    // The distance of two vectors under the tree's measure: 0 for equal ones; a value that is
    // not a finite number is `InvalidVectorDistance`.
    Result<double> distance(const SharedVector& a, const SharedVector& b) const {
        return distance(distance_, a, b);
    }
    // The same under the measure of any tree: for those that measure in a tree's stead.
    static Result<double> distance(const sql::Distance& d, const SharedVector& a,
                                   const SharedVector& b);

    Status insert(kvs::Transaction& tx, Store& store, const SharedVector& object, DocId doc);
    // Whether the document was held under the vector (and is no longer).
    Result<bool> remove(kvs::Transaction& tx, Store& store, const SharedVector& object, DocId doc);
    // The k nearest documents, nearest first; at most k, with a checker only those it passes.
    // Under a measure that is no metric (cosine, Pearson, Jaccard, Minkowski below order 1,
    // sums that wrap around in an integer type) a covering radius bounds nothing, so every
    // subtree is read; the lookups of insertion and deletion read every subtree too.
    Result<KnnList> knn_search(kvs::Transaction& tx, Store& store, const SharedVector& query,
                               uint64_t k, MTreeChecker* checker) const;

  private:
    struct Promoted {
        SharedVector o1;
        RoutingProperties p1;
        SharedVector o2;
        RoutingProperties p2;
    };
    struct DocAdded {};
    struct CoveringRadius {
        double radius;
    };
    using Insertion = std::variant<DocAdded, CoveringRadius, Promoted>;

    struct NotFound {};
    struct ObjectKept {};
    struct Underflown {
        Stored node;
        bool updated;
    };
    using Deletion = std::variant<NotFound, ObjectKept, CoveringRadius, Underflown>;
    using Candidates = std::vector<InternalNode::Entry>;

    // No nearer to the query than this can anything lie in a ball `radius` around a routing
    // object at distance `d`: the triangle inequality, less the rounding of both; at least 0.
    double lower_bound(double d, double radius) const;
    // Whether the subtree of the entry may hold the object.
    Result<bool> may_hold(const InternalNode::Entry& e, const SharedVector& object) const;

    Result<bool> append(kvs::Transaction& tx, Store& store, const SharedVector& object, DocId doc);
    Result<Insertion> insert_at_node(kvs::Transaction& tx, Store& store, Stored node,
                                     const SharedVector* parent, const SharedVector& object,
                                     DocId doc);
    Result<Insertion> insert_node_leaf(Store& store, Stored node, const SharedVector* parent,
                                       const SharedVector& object, DocId doc);
    Result<Insertion> insert_node_internal(kvs::Transaction& tx, Store& store, Stored node,
                                           const SharedVector* parent, const SharedVector& object,
                                           DocId doc);
    Result<Promoted> split_node(Store& store, Stored node);
    template <typename Body>
    Result<Promoted> split_body(Store& store, Stored node, Body body);

    Result<Deletion> delete_at_node(kvs::Transaction& tx, Store& store, Stored node,
                                    const SharedVector* parent, const SharedVector& object,
                                    DocId doc, bool& deleted);
    Result<Deletion> delete_node_leaf(Store& store, Stored node, const SharedVector* parent,
                                      const SharedVector& object, DocId doc, bool& deleted);
    Result<Deletion> delete_node_internal(kvs::Transaction& tx, Store& store, Stored node,
                                          const SharedVector* parent, const SharedVector& object,
                                          DocId doc, bool& deleted);
    Status delete_underflown(kvs::Transaction& tx, Store& store, InternalNode& parent,
                             const SharedVector* routing, const SharedVector& under_object,
                             Stored under, bool under_updated, bool& updated);
    Status merge_into_sibling(Store& store, InternalNode& parent, Stored under, Stored sibling,
                              const SharedVector& sibling_object);
    Status merge_and_resplit(Store& store, InternalNode& parent, const SharedVector* routing,
                             Stored under, Stored sibling);

    MState state_;
    sql::Distance distance_;
    size_t minimum_;
    // Whether the triangle inequality holds, so that a subtree lies no nearer than its routing
    // object's distance less its covering radius.
    bool metric_;
    // The relative rounding a bound allows for.
    double slack_;
};

// The largest parent distance plus radius of the node's entries, from 0 (NaN sums passed over).
double internal_covering_radius(const InternalNode& node);

}  // namespace engine::idx::trees
