#include "engine/idx/trees/mtree/mtree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <queue>

#include "engine/idx/vector/distance.hpp"
#include "engine/idx/vector/knn_results.hpp"
#include "engine/idx/vector/total_order.hpp"

namespace engine::idx::trees {

namespace {

double radius_of(const LeafNode& leaf) {
    double r = 0;
    for (const auto& [o, p] : leaf) r = std::max(r, p.parent_dist);
    return r;
}

// Whether the measure keeps the triangle inequality over vectors of this type. Cosine, Pearson
// and Jaccard never do, nor Minkowski below order 1; the integer forms of Chebyshev, Euclidean
// and Manhattan that take differences and sums in the element's own width wrap around on
// large elements, and then measure no metric either.
bool is_metric(const sql::Distance& d, sql::VectorType t) {
    using D = sql::Distance;
    using T = sql::VectorType;
    const bool floats = t == T::F64 || t == T::F32;
    if (std::holds_alternative<D::Hamming>(d.v)) return true;
    if (std::holds_alternative<D::Chebyshev>(d.v) || std::holds_alternative<D::Euclidean>(d.v))
        return floats || t == T::I16;  // 16-bit elements are widened first
    if (std::holds_alternative<D::Manhattan>(d.v)) return floats;
    // Minkowski widens every element.
    if (const auto* m = std::get_if<D::Minkowski>(&d.v))
        return vector::number_to_f64(m->order) >= 1;
    return false;
}

// How far a computed distance may stray, relative to its size, from the exact one: sums of
// `dimension` terms rounded in the element's precision, and radii added up over a few levels.
double rounding_slack(sql::VectorType t, size_t dimension) {
    const double epsilon = t == sql::VectorType::F32 ? 0x1p-24 : 0x1p-53;
    return 8 * (static_cast<double>(dimension) + 16) * epsilon;
}

}  // namespace

MTree::MTree(MState state, sql::Distance distance, sql::VectorType type, size_t dimension)
    : state_(state),
      distance_(std::move(distance)),
      minimum_((state.capacity + 1) / 2),
      metric_(is_metric(distance_, type)),
      slack_(rounding_slack(type, dimension)) {}

double MTree::lower_bound(double d, double radius) const {
    const double m = d - radius - slack_ * (d + radius);
    return m > 0 ? m : 0;
}

Result<bool> MTree::may_hold(const InternalNode::Entry& e, const SharedVector& object) const {
    if (!metric_) return true;
    return lower_bound(QVR_TRY(distance(e.first, object)), e.second.radius) <= 0;
}

double internal_covering_radius(const InternalNode& node) {
    double r = 0;
    for (const auto& [o, p] : node) {
        const double s = p.parent_dist + p.radius;
        if (!std::isnan(s)) r = std::max(r, s);
    }
    return r;
}

Result<double> MTree::distance(const sql::Distance& measure, const SharedVector& a,
                               const SharedVector& b) {
    if (a == b) return 0.0;
    const double d = vector::calculate(measure, *a, *b);
    if (!std::isfinite(d))
        return Error::make(ErrorKind::InvalidVectorDistance, vector::vector_detail(a),
                           vector::vector_detail(b), d);
    return d;
}

// ---- insertion ----

Status MTree::insert(kvs::Transaction& tx, Store& store, const SharedVector& object, DocId doc) {
    if (QVR_TRY(append(tx, store, object, doc))) return {};
    if (!state_.root) {
        const NodeId id = state_.next_node_id++;
        LeafNode leaf;
        ObjectProperties p;
        p.docs.insert(doc);
        leaf.push(object, std::move(p));
        Stored n = QVR_TRY(store.new_node(id, MTreeNode{std::move(leaf)}));
        QVR_CHECK(store.set_node(std::move(n), true));
        state_.root = id;
        return {};
    }
    Stored root = QVR_TRY(store.get_node_mut(tx, *state_.root));
    Insertion r = QVR_TRY(insert_at_node(tx, store, std::move(root), nullptr, object, doc));
    auto* promoted = std::get_if<Promoted>(&r);
    if (promoted == nullptr) return {};
    // The tree grows by one level only here.
    const NodeId id = state_.next_node_id++;
    InternalNode top;
    top.push(std::move(promoted->o1), promoted->p1);
    top.push(std::move(promoted->o2), promoted->p2);
    Stored n = QVR_TRY(store.new_node(id, MTreeNode{std::move(top)}));
    QVR_CHECK(store.set_node(std::move(n), true));
    state_.root = id;
    return {};
}

// An equal vector may sit in any subtree whose ball holds it, not only the nearest one, and in
// any subtree at all where the measure is no metric. The nodes are only read on the way; the
// leaf that holds the vector is taken and changed.
Result<bool> MTree::append(kvs::Transaction& tx, Store& store, const SharedVector& object,
                           DocId doc) {
    if (!state_.root) return false;
    std::priority_queue<NodeId> queue;
    queue.push(*state_.root);
    SharedNode<Node> hold;
    while (!queue.empty()) {
        const NodeId id = queue.top();
        queue.pop();
        const Stored* n = QVR_TRY(store.peek_node(tx, id, hold));
        if (const auto* leaf = std::get_if<LeafNode>(&n->node.v)) {
            if (!leaf->contains(object)) continue;
            Stored taken = QVR_TRY(store.get_node_mut(tx, id));
            std::get<LeafNode>(taken.node.v).find(object)->docs.insert(doc);
            QVR_CHECK(store.set_node(std::move(taken), true));
            return true;
        }
        for (const auto& e : std::get<InternalNode>(n->node.v))
            if (QVR_TRY(may_hold(e, object))) queue.push(e.second.node);
    }
    return false;
}

Result<MTree::Insertion> MTree::insert_at_node(kvs::Transaction& tx, Store& store, Stored node,
                                               const SharedVector* parent,
                                               const SharedVector& object, DocId doc) {
    if (node.node.is_leaf()) return insert_node_leaf(store, std::move(node), parent, object, doc);
    return insert_node_internal(tx, store, std::move(node), parent, object, doc);
}

Result<MTree::Insertion> MTree::insert_node_leaf(Store& store, Stored node,
                                                 const SharedVector* parent,
                                                 const SharedVector& object, DocId doc) {
    auto& leaf = std::get<LeafNode>(node.node.v);
    if (ObjectProperties* p = leaf.find(object)) {
        p->docs.insert(doc);
        QVR_CHECK(store.set_node(std::move(node), true));
        return Insertion{DocAdded{}};
    }
    ObjectProperties props;
    props.parent_dist = parent ? QVR_TRY(distance(*parent, object)) : 0.0;
    props.docs.insert(doc);
    leaf.push(object, std::move(props));
    if (leaf.size() > state_.capacity)
        return Insertion{QVR_TRY(split_node(store, std::move(node)))};
    double r = 0;
    // Computed afresh, not from the stored parent distances.
    if (parent)
        for (const auto& [o, p] : leaf) r = std::max(r, QVR_TRY(distance(*parent, o)));
    QVR_CHECK(store.set_node(std::move(node), true));
    return Insertion{CoveringRadius{r}};
}

Result<MTree::Insertion> MTree::insert_node_internal(kvs::Transaction& tx, Store& store,
                                                     Stored node, const SharedVector* parent,
                                                     const SharedVector& object, DocId doc) {
    auto& body = std::get<InternalNode>(node.node.v);
    // The nearest routing object, the first met among equally near ones; radii play no part.
    const InternalNode::Entry* best = nullptr;
    double best_d = std::numeric_limits<double>::max();
    for (const auto& e : body) {
        const double d = QVR_TRY(distance(e.first, object));
        if (d < best_d) {
            best_d = d;
            best = &e;
        }
    }
    if (best == nullptr) return unreachable("MTree::find_closest");
    const SharedVector best_object = best->first;
    const RoutingProperties bp = best->second;
    Stored child = QVR_TRY(store.get_node_mut(tx, bp.node));
    Insertion r = QVR_TRY(insert_at_node(tx, store, std::move(child), &best_object, object, doc));
    if (std::holds_alternative<DocAdded>(r)) {
        QVR_CHECK(store.set_node(std::move(node), false));
        return r;
    }
    if (const auto* cr = std::get_if<CoveringRadius>(&r)) {
        bool changed = false;
        if (cr->radius > bp.radius) {
            body.find_child(bp.node)->second.radius = cr->radius;
            changed = true;
        }
        const double radius = internal_covering_radius(body);
        QVR_CHECK(store.set_node(std::move(node), changed));
        return Insertion{CoveringRadius{radius}};
    }
    Promoted& pr = std::get<Promoted>(r);
    body.remove_child(bp.node);
    if (body.size() + 2 <= state_.capacity) {
        pr.p1.parent_dist = parent ? QVR_TRY(distance(pr.o1, *parent)) : 0.0;
        pr.p2.parent_dist = parent ? QVR_TRY(distance(pr.o2, *parent)) : 0.0;
        body.push(std::move(pr.o1), pr.p1);
        body.push(std::move(pr.o2), pr.p2);
        const double radius = internal_covering_radius(body);
        QVR_CHECK(store.set_node(std::move(node), true));
        return Insertion{CoveringRadius{radius}};
    }
    body.push(std::move(pr.o1), pr.p1);
    body.push(std::move(pr.o2), pr.p2);
    return Insertion{QVR_TRY(split_node(store, std::move(node)))};
}

Result<MTree::Promoted> MTree::split_node(Store& store, Stored node) {
    if (auto* leaf = std::get_if<LeafNode>(&node.node.v)) {
        LeafNode body = std::move(*leaf);
        return split_body(store, std::move(node), std::move(body));
    }
    InternalNode body = std::move(std::get<InternalNode>(node.node.v));
    return split_body(store, std::move(node), std::move(body));
}

// The two farthest objects are promoted; the half of the objects nearest the first goes with
// it, under the split node's id, the rest with the second, under a new id.
template <typename Body>
Result<MTree::Promoted> MTree::split_body(Store& store, Stored node, Body body) {
    const size_t n = body.size();
    std::vector<double> table(n * n, 0.0);
    size_t p1 = 0;
    size_t p2 = n - 1;
    double farthest = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double d = QVR_TRY(distance(body.entries[i].first, body.entries[j].first));
            table[i * n + j] = d;
            table[j * n + i] = d;
            if (d > farthest) {
                farthest = d;
                p1 = i;
                p2 = j;
            }
        }
    // Objects all at distance 0 from each other (distinct vectors can be, under some measures)
    // are alike to every query: the split takes the first and the last as its centres and
    // halves the node in its order, so that such vectors can still be indexed.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return vector::TotalLess{}(table[p1 * n + a], table[p1 * n + b]);
    });
    const auto extract = [&](size_t from, size_t to, size_t center, double& radius) {
        Body out;
        out.entries.reserve(to - from);
        radius = 0;
        for (size_t k = from; k < to; ++k) {
            const size_t i = order[k];
            auto& [o, p] = body.entries[i];
            p.parent_dist = table[i * n + center];
            if constexpr (std::is_same_v<Body, LeafNode>)
                radius = std::max(radius, p.parent_dist);
            else if (const double s = p.parent_dist + p.radius; !std::isnan(s))
                radius = std::max(radius, s);
            out.push(o, std::move(p));
        }
        return out;
    };
    double r1 = 0;
    double r2 = 0;
    Body a = extract(0, n / 2, p1, r1);
    Body b = extract(n / 2, n, p2, r2);
    Promoted out{body.entries[p1].first, RoutingProperties{node.id, 0, r1}, body.entries[p2].first,
                 RoutingProperties{0, 0, r2}};
    const NodeId id = state_.next_node_id++;
    out.p2.node = id;
    node.node = MTreeNode{std::move(a)};
    QVR_CHECK(store.set_node(std::move(node), true));
    Stored second = QVR_TRY(store.new_node(id, MTreeNode{std::move(b)}));
    QVR_CHECK(store.set_node(std::move(second), true));
    return out;
}

// ---- deletion ----

Result<bool> MTree::remove(kvs::Transaction& tx, Store& store, const SharedVector& object,
                           DocId doc) {
    if (!state_.root) return false;
    Stored root = QVR_TRY(store.get_node_mut(tx, *state_.root));
    bool deleted = false;
    Deletion r = QVR_TRY(delete_at_node(tx, store, std::move(root), nullptr, object, doc, deleted));
    auto* under = std::get_if<Underflown>(&r);
    if (under == nullptr) return deleted;
    // The root is never merged: it goes when empty, or gives way to its single child.
    Stored& n = under->node;
    if (n.node.size() == 0) {
        QVR_CHECK(store.remove_node(n.id, std::move(n.key)));
        state_.root.reset();
    } else if (const auto* body = std::get_if<InternalNode>(&n.node.v); body && body->size() == 1) {
        const NodeId child = body->entries.front().second.node;
        QVR_CHECK(store.remove_node(n.id, std::move(n.key)));
        state_.root = child;
    } else {
        QVR_CHECK(store.set_node(std::move(n), under->updated));
    }
    return deleted;
}

Result<MTree::Deletion> MTree::delete_at_node(kvs::Transaction& tx, Store& store, Stored node,
                                              const SharedVector* parent,
                                              const SharedVector& object, DocId doc,
                                              bool& deleted) {
    if (node.node.is_leaf())
        return delete_node_leaf(store, std::move(node), parent, object, doc, deleted);
    return delete_node_internal(tx, store, std::move(node), parent, object, doc, deleted);
}

Result<MTree::Deletion> MTree::delete_node_leaf(Store& store, Stored node,
                                                const SharedVector* parent,
                                                const SharedVector& object, DocId doc,
                                                bool& deleted) {
    auto& leaf = std::get<LeafNode>(node.node.v);
    ObjectProperties* p = leaf.find(object);
    if (p == nullptr) {
        QVR_CHECK(store.set_node(std::move(node), false));
        return Deletion{NotFound{}};
    }
    const bool removed = p->docs.remove(doc);
    if (removed) deleted = true;
    if (!removed || !p->docs.empty()) {
        QVR_CHECK(store.set_node(std::move(node), true));
        return Deletion{ObjectKept{}};
    }
    leaf.remove(object);
    if (leaf.size() < minimum_) return Deletion{Underflown{std::move(node), true}};
    double r = 0;
    if (parent)
        for (const auto& [o, op] : leaf) r = std::max(r, QVR_TRY(distance(*parent, o)));
    QVR_CHECK(store.set_node(std::move(node), true));
    return Deletion{CoveringRadius{r}};
}

Result<MTree::Deletion> MTree::delete_node_internal(kvs::Transaction& tx, Store& store, Stored node,
                                                    const SharedVector* parent,
                                                    const SharedVector& object, DocId doc,
                                                    bool& deleted) {
    auto& body = std::get<InternalNode>(node.node.v);
    // Every distance first, so that a failing one leaves the node unchanged.
    Candidates candidates;
    for (const auto& e : body)
        if (QVR_TRY(may_hold(e, object))) candidates.push_back(e);
    bool updated = false;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const SharedVector o = candidates[k].first;
        const RoutingProperties p = candidates[k].second;
        // A child merged away by an earlier repair is no longer part of the tree.
        InternalNode::Entry* current = body.find_child(p.node);
        if (current == nullptr) continue;
        Stored child = QVR_TRY(store.get_node_mut(tx, p.node));
        Deletion r = QVR_TRY(delete_at_node(tx, store, std::move(child), &o, object, doc, deleted));
        if (const auto* cr = std::get_if<CoveringRadius>(&r)) {
            // Radii grow here but never shrink.
            if (cr->radius > p.radius) {
                current->second.radius = cr->radius;
                updated = true;
            }
        } else if (auto* u = std::get_if<Underflown>(&r)) {
            QVR_CHECK(delete_underflown(tx, store, body, parent, o, std::move(u->node), u->updated,
                                        updated));
        }
    }
    if (body.size() < minimum_) return Deletion{Underflown{std::move(node), updated}};
    const double radius = internal_covering_radius(body);
    QVR_CHECK(store.set_node(std::move(node), updated));
    return Deletion{CoveringRadius{radius}};
}

Status MTree::delete_underflown(kvs::Transaction& tx, Store& store, InternalNode& parent,
                                const SharedVector* routing, const SharedVector& under_object,
                                Stored under, bool under_updated, bool& updated) {
    // The nearest other child, the first met among equally near ones.
    const InternalNode::Entry* sibling = nullptr;
    double best = 0;
    for (const auto& e : parent) {
        if (e.second.node == under.id) continue;
        const double d = QVR_TRY(distance(under_object, e.first));
        if (sibling == nullptr || d < best) {
            sibling = &e;
            best = d;
        }
    }
    if (sibling == nullptr) {
        // An only child stays as it is, but not once empty: a node of nothing would linger in
        // the tree, and a parent left without entries is under-full in its turn.
        if (under.node.size() > 0) return store.set_node(std::move(under), under_updated);
        parent.remove_child(under.id);
        updated = true;
        return store.remove_node(under.id, std::move(under.key));
    }
    const SharedVector sibling_object = sibling->first;
    Stored s = QVR_TRY(store.get_node_mut(tx, sibling->second.node));
    updated = true;
    if (under.node.size() + s.node.size() <= state_.capacity)
        return merge_into_sibling(store, parent, std::move(under), std::move(s), sibling_object);
    // A child only ever underflows once the document was found below it: the candidates
    // merged away here hold nothing more to find.
    return merge_and_resplit(store, parent, routing, std::move(under), std::move(s));
}

Status MTree::merge_into_sibling(Store& store, InternalNode& parent, Stored under, Stored sibling,
                                 const SharedVector& sibling_object) {
    parent.remove_child(under.id);
    double radius = 0;
    if (auto* s = std::get_if<LeafNode>(&sibling.node.v)) {
        auto* u = std::get_if<LeafNode>(&under.node.v);
        if (u == nullptr) return unreachable("MTreeNode::lead");
        for (auto& [o, p] : *u) {
            if (!s->contains(o)) p.parent_dist = QVR_TRY(distance(o, sibling_object));
            s->add_or_join(o, std::move(p));
        }
        radius = radius_of(*s);
    } else {
        auto& si = std::get<InternalNode>(sibling.node.v);
        auto* u = std::get_if<InternalNode>(&under.node.v);
        if (u == nullptr) return unreachable("MTreeNode::internal");
        for (auto& [o, p] : *u) {
            p.parent_dist = QVR_TRY(distance(o, sibling_object));
            si.push(o, p);
        }
        radius = internal_covering_radius(si);
    }
    if (InternalNode::Entry* e = parent.find_child(sibling.id)) e->second.radius = radius;
    QVR_CHECK(store.remove_node(under.id, std::move(under.key)));
    return store.set_node(std::move(sibling), true);
}

Status MTree::merge_and_resplit(Store& store, InternalNode& parent, const SharedVector* routing,
                                Stored under, Stored sibling) {
    parent.remove_child(under.id);
    parent.remove_child(sibling.id);
    const NodeId sibling_id = sibling.id;
    key::Key sibling_key = std::move(sibling.key);
    if (auto* u = std::get_if<LeafNode>(&under.node.v)) {
        auto* s = std::get_if<LeafNode>(&sibling.node.v);
        if (s == nullptr) return unreachable("MTreeNode::merge");
        for (auto& [o, p] : *s) u->add_or_join(o, std::move(p));
    } else {
        auto* s = std::get_if<InternalNode>(&sibling.node.v);
        if (s == nullptr) return unreachable("MTreeNode::merge");
        auto& ui = std::get<InternalNode>(under.node.v);
        for (auto& e : *s) ui.push(e.first, e.second);
    }
    Promoted pr = QVR_TRY(split_node(store, std::move(under)));
    pr.p1.parent_dist = routing ? QVR_TRY(distance(pr.o1, *routing)) : 0.0;
    pr.p2.parent_dist = routing ? QVR_TRY(distance(pr.o2, *routing)) : 0.0;
    parent.push(pr.o1, pr.p1);
    parent.push(pr.o2, pr.p2);
    return store.remove_node(sibling_id, std::move(sibling_key));
}

// ---- search ----

Result<KnnList> MTree::knn_search(kvs::Transaction& tx, Store& store, const SharedVector& query,
                                  uint64_t k, MTreeChecker* checker) const {
    vector::KnnResults results(k);
    struct Pending {
        double min_dist;
        NodeId id;
    };
    // The nearest pending subtree first; among equally near ones the larger id.
    const auto later = [](const Pending& a, const Pending& b) {
        const int64_t ka = vector::total_order_key(a.min_dist);
        const int64_t kb = vector::total_order_key(b.min_dist);
        return ka != kb ? ka > kb : a.id < b.id;
    };
    std::priority_queue<Pending, std::vector<Pending>, decltype(later)> queue(later);
    if (state_.root) queue.push(Pending{0, *state_.root});
    vector::Ids64 passed;
    vector::Ids64 ordered;
    while (!queue.empty()) {
        const Pending next = queue.top();
        queue.pop();
        // A subtree queued before the k-th distance came closer may now lie wholly beyond it:
        // everything in it would be refused, so it is not read at all.
        if (!results.check_add(next.min_dist)) continue;
        const SharedNode<Node> n = QVR_TRY(store.get_node(tx, next.id));
        if (const auto* body = std::get_if<InternalNode>(&n->node.v)) {
            for (const auto& [o, p] : *body) {
                // Without a metric nothing bounds the subtree from below.
                const double m = metric_ ? lower_bound(QVR_TRY(distance(o, query)), p.radius)
                                         : -std::numeric_limits<double>::infinity();
                if (results.check_add(m)) queue.push(Pending{m, p.node});
            }
            continue;
        }
        for (const auto& [o, p] : std::get<LeafNode>(n->node.v)) {
            const double d = QVR_TRY(distance(o, query));
            if (!results.check_add(d)) continue;
            // Documents at one distance are taken in ascending id order, as the stored leaf
            // holds them: a tie at the k-th place is broken the same before and after a reload.
            const vector::Ids64* docs = &p.docs;
            if (!p.docs.is_bitmap() && p.docs.len() > 1) {
                ordered = p.docs.ascending();
                docs = &ordered;
            }
            if (checker != nullptr) {
                passed = vector::Ids64();
                Status failed;
                docs->each([&](uint64_t doc) {
                    if (!failed) return;
                    Result<bool> ok = checker->check_truthy(tx, doc);
                    if (!ok)
                        failed = std::move(ok).error();
                    else if (*ok)
                        passed.insert(doc);
                });
                QVR_CHECK(std::move(failed));
                docs = &passed;
            }
            if (docs->empty()) continue;
            std::optional<vector::Ids64> evicted = results.add(d, *docs);
            if (evicted && checker != nullptr) checker->expires(*evicted);
        }
    }
    return std::move(results).build();
}

}  // namespace engine::idx::trees
