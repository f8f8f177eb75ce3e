// M-trees through their index and tree store on a real store: random writes checked against
// an exact search over the same vectors and against the tree's invariants, the stored forms,
// the shapes the split promises, rollback and reopening.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "../../kvs/tx_test_util.hpp"
#include "engine/idx/trees/mtree/mtree_index.hpp"
#include "engine/idx/vector/distance.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/revision/value.hpp"

namespace {

using namespace engine;
using namespace engine::idx;
using namespace engine::idx::trees;
using kvs_test::describe;

sql::Thing tid(int64_t n) {
    return sql::Thing{"t", sql::Id::number(n)};
}

sql::Value vec_value(const std::vector<double>& xs) {
    std::vector<sql::Value> items;
    for (double x : xs) items.emplace_back(sql::Number(x));
    return sql::Value(sql::Array(std::move(items)));
}

std::vector<sql::Number> numbers(const std::vector<double>& xs) {
    return std::vector<sql::Number>(xs.begin(), xs.end());
}

sql::MTreeParams params(uint16_t dimension, uint16_t capacity,
                        sql::Distance d = sql::Distance{sql::Distance::Euclidean{}}) {
    sql::MTreeParams p;
    p.dimension = dimension;
    p.capacity = capacity;
    p.distance = d;
    p.mtree_cache = 8;
    p.doc_ids_cache = 8;
    return p;
}

std::vector<double> as_doubles(const vector::Vector& v) {
    return std::visit([](const auto& xs) { return std::vector<double>(xs.begin(), xs.end()); },
                      v.elements());
}

class MTreeTest : public tx_test::TxTest {
  protected:
    key::index::IndexKeyBase base{"n", "d", "t", "m"};
    std::unique_ptr<IndexStores> stores = std::make_unique<IndexStores>();

    MTreeIndex open(kvs::Transaction& tx, const sql::MTreeParams& p, StoreMode mode) {
        auto ix = MTreeIndex::open(tx, *stores, base, p, mode);
        EXPECT_TRUE(ix.has_value()) << describe(ix);
        return std::move(ix).value();
    }
    // One record's change, in an index operation of its own.
    Status change(kvs::Transaction& tx, const sql::MTreeParams& p, int64_t id,
                  const std::optional<std::vector<double>>& before,
                  const std::optional<std::vector<double>>& after) {
        MTreeIndex ix = open(tx, p, StoreMode::Write);
        if (before) QVR_CHECK(ix.remove_document(tx, tid(id), {vec_value(*before)}));
        if (after) QVR_CHECK(ix.index_document(tx, tid(id), {vec_value(*after)}));
        return ix.finish(tx);
    }
    // The k nearest records, nearest first, as (record number, distance).
    std::vector<std::pair<int64_t, double>> search(kvs::Transaction& tx, const sql::MTreeParams& p,
                                                   const std::vector<double>& q, uint64_t k) {
        MTreeIndex ix = open(tx, p, StoreMode::Read);
        auto query = ix.query_vector(numbers(q));
        EXPECT_TRUE(query.has_value()) << describe(query);
        auto found = ix.knn_search(tx, *query, k, nullptr);
        EXPECT_TRUE(found.has_value()) << describe(found);
        std::vector<std::pair<int64_t, double>> out;
        for (const auto& [doc, d] : *found) {
            auto key = ix.doc_ids().record_key(tx, doc).value();
            EXPECT_TRUE(key.has_value()) << doc;
            auto thing = revision::from_bytes<sql::Thing>(
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key->data()),
                                                      key->size()))
                             .value();
            out.emplace_back(std::get<int64_t>(thing.id.v), d);
        }
        return out;
    }

    struct Walk {
        std::map<std::vector<double>, size_t> docs;  // vector -> number of documents
        size_t nodes = 0;
        std::optional<size_t> leaf_depth;
    };
    // Every node: within the capacity, at least the minimum but for the root, leaves all at one
    // depth, every object within the covering radius of each routing object above it (where
    // the distance is a metric: `balls`).
    Walk check(kvs::Transaction& tx, const sql::MTreeParams& p, bool balls = true) {
        MTreeIndex ix = open(tx, p, StoreMode::Read);
        Walk w;
        balls_ = balls;
        if (ix.tree().state().root) walk(tx, ix, *ix.tree().state().root, 1, {}, w);
        return w;
    }

    bool balls_ = true;

    void walk(kvs::Transaction& tx, MTreeIndex& ix, NodeId id, size_t depth,
              std::vector<std::pair<SharedVector, double>> balls, Walk& w) {
        auto n = ix.store().get_node(tx, id);
        ASSERT_TRUE(n.has_value()) << describe(n);
        const MTree& tree = ix.tree();
        ++w.nodes;
        const size_t size = (*n)->node.size();
        EXPECT_LE(size, tree.state().capacity) << "node " << id;
        if (depth > 1) {
            EXPECT_GE(size, tree.minimum()) << "node " << id;
        }
        const auto inside = [&](const SharedVector& v) {
            if (!balls_) return;
            for (const auto& [center, radius] : balls)
                EXPECT_LE(tree.distance(center, v).value(), radius + 1e-9) << "node " << id;
        };
        if (const auto* leaf = std::get_if<LeafNode>(&(*n)->node.v)) {
            if (!w.leaf_depth) w.leaf_depth = depth;
            EXPECT_EQ(*w.leaf_depth, depth) << "leaf " << id;
            for (const auto& [o, props] : *leaf) {
                inside(o);
                EXPECT_FALSE(props.docs.empty());
                const std::vector<double> xs = as_doubles(*o);
                EXPECT_EQ(w.docs.count(xs), 0u) << "a vector held twice";
                w.docs[xs] = props.docs.len();
            }
            return;
        }
        for (const auto& [o, props] : std::get<InternalNode>((*n)->node.v)) {
            inside(o);
            auto below = balls;
            below.emplace_back(o, props.radius);
            walk(tx, ix, props.node, depth + 1, std::move(below), w);
        }
    }
};

double euclidean(const std::vector<double>& a, const std::vector<double>& b) {
    return vector::calculate(sql::Distance{sql::Distance::Euclidean{}},
                             vector::Vector(vector::Elements(a)),
                             vector::Vector(vector::Elements(b)));
}

// How many of the ascending distances `all` the k nearest take with the records tied with the
// k-th.
size_t with_ties(const std::vector<double>& all, size_t k) {
    if (k == 0) return 0;
    if (all.size() <= k) return all.size();
    return static_cast<size_t>(std::upper_bound(all.begin(), all.end(), all[k - 1]) - all.begin());
}

// The index's k nearest, with every record tied with the k-th, must have the exact search's
// distances, each record at its own.
void expect_exact(const std::vector<std::pair<int64_t, double>>& found,
                  const std::map<int64_t, std::vector<double>>& model, const std::vector<double>& q,
                  size_t k) {
    std::vector<double> all;
    for (const auto& [id, v] : model) all.push_back(euclidean(v, q));
    std::sort(all.begin(), all.end());
    all.resize(with_ties(all, k));
    std::vector<double> got;
    std::set<int64_t> seen;
    for (const auto& [id, d] : found) {
        got.push_back(d);
        ASSERT_TRUE(model.contains(id)) << "record " << id << " is not indexed";
        EXPECT_DOUBLE_EQ(euclidean(model.at(id), q), d) << "record " << id;
        EXPECT_TRUE(seen.insert(id).second) << "record " << id << " twice";
    }
    ASSERT_EQ(got.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_DOUBLE_EQ(got[i], all[i]) << "rank " << i;
}

TEST_F(MTreeTest, RandomWritesKeepTheTreeTrueToAnExactSearch) {
    for (uint16_t capacity : {2, 3, 4, 7}) {
        SCOPED_TRACE(capacity);
        reopen_empty();
        stores = std::make_unique<IndexStores>();
        const auto p = params(2, capacity);
        auto t = tx();
        std::mt19937 rng(capacity * 31);
        // A small grid, so that records share vectors and distances tie.
        std::uniform_int_distribution<int> coord(0, 12), op(0, 9), pick(0, 59);
        std::map<int64_t, std::vector<double>> model;
        for (int step = 0; step < 400; ++step) {
            const int64_t id = pick(rng);
            const std::vector<double> v{double(coord(rng)), double(coord(rng))};
            const auto it = model.find(id);
            const std::optional<std::vector<double>> before =
                it == model.end() ? std::nullopt : std::optional(it->second);
            if (op(rng) < 6) {
                ASSERT_OK(change(*t, p, id, before, v));
                model[id] = v;
            } else {
                ASSERT_OK(change(*t, p, id, before, std::nullopt));
                model.erase(id);
            }
            if (step % 20 != 19) continue;
            Walk w = check(*t, p);
            std::map<std::vector<double>, size_t> expected;
            for (const auto& [tid, vec] : model) ++expected[vec];
            ASSERT_EQ(w.docs, expected) << "step " << step;
            for (int qi = 0; qi < 4; ++qi) {
                const std::vector<double> q{coord(rng) + 0.5, double(coord(rng))};
                for (size_t k : {1u, 5u, 100u}) expect_exact(search(*t, p, q, k), model, q, k);
            }
        }
        // Emptying the index takes every node and leaves the tree without a root.
        for (const auto& [id, v] : model) ASSERT_OK(change(*t, p, id, v, std::nullopt));
        EXPECT_EQ(check(*t, p).nodes, 0u);
        EXPECT_TRUE(search(*t, p, {1, 1}, 3).empty());
    }
}

// Under a measure without the triangle inequality a covering radius bounds nothing: the search
// still answers the exact k nearest, over a tree of several levels.
TEST_F(MTreeTest, UnderANonMetricDistanceTheSearchIsExact) {
    const sql::Distance measures[] = {sql::Distance{sql::Distance::Cosine{}},
                                      sql::Distance{sql::Distance::Minkowski{sql::Number(0.5)}}};
    for (const sql::Distance& measure : measures) {
        SCOPED_TRACE(measure.v.index());
        reopen_empty();
        stores = std::make_unique<IndexStores>();
        const auto p = params(3, 3, measure);
        auto t = tx();
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> coord(-3, 3);
        const auto draw = [&] {
            std::vector<double> v;
            do {
                v = {double(coord(rng)), double(coord(rng)), double(coord(rng))};
            } while (v == std::vector<double>{0, 0, 0});
            return v;
        };
        std::map<int64_t, std::vector<double>> model;
        for (int64_t id = 1; id <= 80; ++id) {
            model[id] = draw();
            ASSERT_OK(change(*t, p, id, std::nullopt, model[id]));
        }
        // Equal vectors lie at 0, as the index measures them: which records tie depends on it.
        const auto dist = [&](const std::vector<double>& a, const std::vector<double>& b) {
            return a == b ? 0.0
                          : vector::calculate(measure, vector::Vector(vector::Elements(a)),
                                              vector::Vector(vector::Elements(b)));
        };
        for (int qi = 0; qi < 20; ++qi) {
            const std::vector<double> q = draw();
            std::vector<double> all;
            for (const auto& [id, v] : model) all.push_back(dist(v, q));
            std::sort(all.begin(), all.end());
            for (size_t k : {1u, 4u, 10u}) {
                std::vector<double> got;
                for (const auto& [id, d] : search(*t, p, q, k)) got.push_back(d);
                const std::vector<double> want(
                    all.begin(), all.begin() + static_cast<ptrdiff_t>(with_ties(all, k)));
                ASSERT_EQ(got.size(), want.size()) << "query " << qi << " k " << k;
                for (size_t i = 0; i < want.size(); ++i)
                    EXPECT_NEAR(got[i], want[i], 1e-12)
                        << "query " << qi << " k " << k << " rank " << i;
            }
        }
    }
}

// Writes that replace and delete vectors under measures where a covering radius bounds
// nothing (no triangle inequality, or sums that wrap around in the element type): the old vector
// must leave the tree wherever it sits, and an equal vector must join the object already held,
// or a freed document id hands a deleted record's vector to the next record.
TEST_F(MTreeTest, UnderEveryMeasureWritesLeaveNoOldVectorBehind) {
    using D = sql::Distance;
    struct Case {
        const char* name;
        D measure;
        sql::VectorType type;
        int low;
        int high;
        bool metric;
    };
    constexpr int kBig = 2000000000;
    const Case cases[] = {
        {"cosine", D{D::Cosine{}}, sql::VectorType::F64, -3, 3, false},
        {"pearson", D{D::Pearson{}}, sql::VectorType::F64, -3, 3, false},
        {"jaccard", D{D::Jaccard{}}, sql::VectorType::F64, -3, 3, false},
        {"jaccard i64", D{D::Jaccard{}}, sql::VectorType::I64, -3, 3, false},
        {"minkowski 0.5", D{D::Minkowski{sql::Number(0.5)}}, sql::VectorType::F64, -3, 3, false},
        {"manhattan i32 wrapping", D{D::Manhattan{}}, sql::VectorType::I32, -kBig, kBig, false},
        {"chebyshev i64 wrapping", D{D::Chebyshev{}}, sql::VectorType::I64, -kBig, kBig, false},
        {"manhattan i16 wrapping", D{D::Manhattan{}}, sql::VectorType::I16, -32768, 32767, false},
        {"euclidean", D{D::Euclidean{}}, sql::VectorType::F64, -3, 3, true},
        {"hamming i16", D{D::Hamming{}}, sql::VectorType::I16, -1, 1, true},
    };
    for (const Case& c : cases) {
        for (uint16_t capacity : {2, 3, 5}) {
            const uint32_t seed = 17 * capacity + static_cast<uint32_t>(&c - cases);
            SCOPED_TRACE(fmt::format("{} capacity {} seed {}", c.name, capacity, seed));
            reopen_empty();
            stores = std::make_unique<IndexStores>();
            auto p = params(2, capacity, c.measure);
            p.vector_type = c.type;
            auto t = tx();
            std::mt19937 rng(seed);
            // Few values, so that vectors repeat, with the extremes of the range among them.
            std::uniform_int_distribution<int> coin(0, 3), op(0, 9), pick(1, 24);
            std::uniform_int_distribution<int> coord(c.low, c.high);
            const bool wide = c.high - c.low > 100;
            // The cosine of a zero vector is no number.
            const bool nonzero = std::holds_alternative<D::Cosine>(c.measure.v);
            const auto draw = [&] {
                std::vector<double> v(2);
                do {
                    for (double& x : v) {
                        const int w = coin(rng);
                        x = !wide || w > 1 ? coord(rng) : w == 0 ? c.low : c.high;
                    }
                } while (nonzero && v == std::vector<double>{0, 0});
                return v;
            };
            // The tree measures an equal vector at 0 without computing.
            const auto dist = [&](const std::vector<double>& a, const std::vector<double>& b) {
                if (a == b) return 0.0;
                return vector::calculate(
                    c.measure, vector::Vector::try_from_vector(c.type, numbers(a)).value(),
                    vector::Vector::try_from_vector(c.type, numbers(b)).value());
            };
            std::map<int64_t, std::vector<double>> model;
            for (int step = 0; step < 240; ++step) {
                const int64_t id = pick(rng);
                const auto it = model.find(id);
                const std::optional<std::vector<double>> before =
                    it == model.end() ? std::nullopt : std::optional(it->second);
                if (op(rng) < 7) {
                    const std::vector<double> v = draw();
                    ASSERT_OK(change(*t, p, id, before, v));
                    model[id] = v;
                } else {
                    ASSERT_OK(change(*t, p, id, before, std::nullopt));
                    model.erase(id);
                }
                if (step % 12 != 11) continue;
                std::map<std::vector<double>, size_t> expected;
                for (const auto& [rid, vec] : model) ++expected[vec];
                ASSERT_EQ(check(*t, p, c.metric).docs, expected) << "step " << step;
                const std::vector<double> q = draw();
                std::vector<double> all;
                for (const auto& [rid, v] : model) all.push_back(dist(v, q));
                std::sort(all.begin(), all.end());
                for (size_t k : {1u, 3u, 30u}) {
                    const auto found = search(*t, p, q, k);
                    ASSERT_EQ(found.size(), with_ties(all, k)) << "step " << step;
                    for (size_t i = 0; i < found.size(); ++i) {
                        const auto& [rid, d] = found[i];
                        ASSERT_TRUE(model.contains(rid)) << "record " << rid << " is not indexed";
                        EXPECT_EQ(d, dist(model.at(rid), q)) << "record " << rid;
                        EXPECT_EQ(d, all[i]) << "step " << step << " k " << k << " rank " << i;
                    }
                }
            }
            for (const auto& [id, v] : model) ASSERT_OK(change(*t, p, id, v, std::nullopt));
            EXPECT_EQ(check(*t, p, c.metric).nodes, 0u);
        }
    }
}

// Covering radii are sums of rounded distances, which can fall short of the rounded distance
// they bound by the last bits: in 32-bit floats on a line, a routing object, its child's and a
// vector beyond both measure that way often. Bounds allow for the rounding: every vector written
// is found again by its deletion, over many small generated trees (seed and measure printed).
TEST_F(MTreeTest, RoundedDistancesNeverHideAVectorFromItsDeletion) {
    using D = sql::Distance;
    const D measures[] = {D{D::Euclidean{}}, D{D::Manhattan{}}, D{D::Chebyshev{}}};
    const char* names[] = {"euclidean", "manhattan", "chebyshev"};
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        for (size_t mi = 0; mi < std::size(measures); ++mi) {
            SCOPED_TRACE(fmt::format("{} seed {}", names[mi], seed));
            // An index of its own for each tree.
            base = key::index::IndexKeyBase("n", "d", "t", fmt::format("m{}_{}", seed, mi));
            stores = std::make_unique<IndexStores>();
            auto p = params(1, 2, measures[mi]);
            p.vector_type = sql::VectorType::F32;
            auto t = tx();
            std::mt19937 rng(seed);
            std::uniform_real_distribution<double> coord(0, 1);
            std::map<int64_t, std::vector<double>> model;
            const int64_t n = 5 + seed % 20;
            for (int64_t id = 1; id <= n; ++id) {
                model[id] = {coord(rng)};
                ASSERT_OK(change(*t, p, id, std::nullopt, model[id]));
            }
            for (int64_t id = 1; id <= n; ++id)
                ASSERT_OK(change(*t, p, id, model[id], std::nullopt));
            const Walk w = check(*t, p);
            EXPECT_TRUE(w.docs.empty()) << "vectors left behind";
            EXPECT_EQ(w.nodes, 0u);
        }
    }
}

// Enough inserts to grow several levels; then deletes merge and re-split on the way down.
TEST_F(MTreeTest, ManyInsertsSplitAndDeletesMergeWithTheInvariantsHeld) {
    const auto p = params(3, 4);
    auto t = tx();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-50, 50);
    std::map<int64_t, std::vector<double>> model;
    for (int64_t id = 0; id < 300; ++id) {
        model[id] = {coord(rng), coord(rng), coord(rng)};
        ASSERT_OK(change(*t, p, id, std::nullopt, model[id]));
    }
    Walk grown = check(*t, p);
    EXPECT_GE(*grown.leaf_depth, 4u);
    EXPECT_EQ(grown.docs.size(), 300u);
    for (int64_t id = 0; id < 300; id += 3) {
        ASSERT_OK(change(*t, p, id, model[id], std::nullopt));
        model.erase(id);
    }
    Walk shrunk = check(*t, p);
    EXPECT_EQ(shrunk.docs.size(), 200u);
    EXPECT_LT(shrunk.nodes, grown.nodes);
    for (int qi = 0; qi < 10; ++qi) {
        const std::vector<double> q{coord(rng), coord(rng), coord(rng)};
        expect_exact(search(*t, p, q, 10), model, q, 10);
    }
}

TEST_F(MTreeTest, ACancelledWriteLeavesTheCommittedTreeAndAReopenedStoreReadsIt) {
    const auto p = params(2, 3);
    std::map<int64_t, std::vector<double>> model;
    {
        auto t = tx();
        for (int64_t id = 0; id < 20; ++id) {
            model[id] = {double(id), double(id % 5)};
            ASSERT_OK(change(*t, p, id, std::nullopt, model[id]));
        }
        ASSERT_OK(t->commit());
    }
    {
        auto t = tx();
        for (int64_t id = 0; id < 20; id += 2)
            ASSERT_OK(change(*t, p, id, model[id], std::nullopt));
        for (int64_t id = 20; id < 30; ++id)
            ASSERT_OK(change(*t, p, id, std::nullopt, std::vector<double>{0, 0}));
        EXPECT_EQ(check(*t, p).docs.size(), 11u);
        ASSERT_OK(t->cancel());
    }
    // The cancelled write's nodes must not be met through the caches either.
    {
        auto t = tx(false);
        expect_exact(search(*t, p, {3, 1}, 30), model, {3, 1}, 30);
        EXPECT_EQ(check(*t, p).docs.size(), 20u);
    }
    close();
    StoreTest::open();
    stores = std::make_unique<IndexStores>();
    auto t = tx();
    expect_exact(search(*t, p, {7.5, 2}, 4), model, {7.5, 2}, 4);
    EXPECT_EQ(check(*t, p).docs.size(), 20u);
    // Writes go on from the stored state.
    ASSERT_OK(change(*t, p, 3, model[3], std::vector<double>{100, 100}));
    model[3] = {100, 100};
    expect_exact(search(*t, p, {99, 99}, 2), model, {99, 99}, 2);
}

// Capacity 2, [0], [10], [4]: the third insert splits leaf 0 around [0] and [10].
TEST_F(MTreeTest, TheFirstSplitHasTheShapeItPromises) {
    const auto p = params(1, 2);
    auto t = tx();
    ASSERT_OK(change(*t, p, 1, std::nullopt, std::vector<double>{0}));
    ASSERT_OK(change(*t, p, 2, std::nullopt, std::vector<double>{10}));
    ASSERT_OK(change(*t, p, 3, std::nullopt, std::vector<double>{4}));
    MTreeIndex ix = open(*t, p, StoreMode::Read);
    EXPECT_EQ(ix.tree().state().root, 2u);
    EXPECT_EQ(ix.tree().state().next_node_id, 3u);
    const auto root = std::get<InternalNode>(ix.store().get_node(*t, 2).value()->node.v);
    ASSERT_EQ(root.size(), 2u);
    const auto entry = [&](size_t i) {
        const auto& [o, props] = root.entries[i];
        return std::tuple(std::get<std::vector<double>>(o->elements()), props.node,
                          props.parent_dist, props.radius);
    };
    EXPECT_EQ(entry(0), std::tuple(std::vector<double>{0}, NodeId{0}, 0.0, 0.0));
    EXPECT_EQ(entry(1), std::tuple(std::vector<double>{10}, NodeId{1}, 0.0, 6.0));
    const auto right = std::get<LeafNode>(ix.store().get_node(*t, 1).value()->node.v);
    std::map<std::vector<double>, double> parent_dists;
    for (const auto& [o, props] : right)
        parent_dists[std::get<std::vector<double>>(o->elements())] = props.parent_dist;
    EXPECT_EQ(parent_dists, (std::map<std::vector<double>, double>{{{4}, 6.0}, {{10}, 0.0}}));
}

// Under the cosine distance every multiple of a vector is at distance 0 from it: such
// vectors fill a node that cannot be split around two distinct centres, and are still kept.
TEST_F(MTreeTest, VectorsAllAtDistanceZeroStillSplit) {
    const auto p = params(2, 2, sql::Distance{sql::Distance::Cosine{}});
    auto t = tx();
    for (int64_t id = 1; id <= 12; ++id)
        ASSERT_OK(change(*t, p, id, std::nullopt, std::vector<double>{double(id), double(id)}));
    Walk w = check(*t, p);
    EXPECT_EQ(w.docs.size(), 12u);
    EXPECT_EQ(search(*t, p, {1, 1}, 20).size(), 12u);
}

TEST_F(MTreeTest, WrongVectorsAndCapacitiesAreRefused) {
    auto t = tx();
    const auto p = params(3, 4);
    MTreeIndex ix = open(*t, p, StoreMode::Write);
    auto short_vec = ix.index_document(*t, tid(1), {vec_value({1, 2})});
    ASSERT_FALSE(short_vec.has_value());
    EXPECT_EQ(short_vec.error().message(),
              "Incorrect vector dimension (2). Expected a vector of 3 dimension.");
    auto text = ix.index_document(
        *t, tid(1), {sql::Value(sql::Array({sql::Value("x"), sql::Value(1), sql::Value(2)}))});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "The value cannot be converted to a vector: x");
    // NONE and NULL are not indexed; the document still has its id.
    ASSERT_OK(ix.index_document(*t, tid(2), {sql::Value(sql::Null{}), sql::Value()}));
    auto query = ix.query_vector(numbers({1, 2, 3, 4}));
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().message(),
              "Incorrect vector dimension (4). Expected a vector of 3 dimension.");
    auto one = MTreeIndex::open(*t, *stores, base, params(3, 1), StoreMode::Write);
    ASSERT_FALSE(one.has_value());
    EXPECT_NE(one.error().message().find("Capacity should be >= 2"), std::string::npos)
        << one.error().message();
}

TEST(MStateForm, StoredForms) {
    MState empty = MState::make(40).value();
    EXPECT_EQ(empty.serialize_revisioned(), (std::vector<uint8_t>{2, 40, 0, 0, 0}));
    MState s = empty;
    s.root = 1;
    s.next_node_id = 300;
    s.generation = 7;
    const auto bytes = s.serialize_revisioned();
    EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 40, 1, 1, 251, 0x2C, 0x01, 7}));
    EXPECT_EQ(MState::deserialize(bytes).value(), s);
    // Revision 1 has no generation.
    const std::vector<uint8_t> v1{1, 40, 1, 1, 251, 0x2C, 0x01};
    MState old = MState::deserialize(v1).value();
    EXPECT_EQ(old.generation, 0u);
    EXPECT_EQ(old.next_node_id, 300u);
    const auto bad = MState::deserialize(std::vector<uint8_t>{3, 40, 0, 0, 0});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("Invalid revision `3` for type `MState`"),
              std::string::npos)
        << bad.error().message();
    EXPECT_FALSE(MState::deserialize(std::vector<uint8_t>{2, 40, 2, 0, 0}).has_value());
    EXPECT_FALSE(MState::deserialize(std::vector<uint8_t>{2, 40}).has_value());
}

// Document sets of generated ids read back as the full bitmap reader reads them, whether the
// small-set path takes them (array containers only) or not (a full container).
TEST(MTreeNodeForm, DocumentSetsReadAsWritten) {
    std::mt19937_64 rng(5);
    const auto check = [](const std::vector<uint64_t>& ids) {
        vector::Bitmap64 b;
        for (uint64_t id : ids) b.insert(id);
        std::vector<uint8_t> bytes;
        b.write(bytes);
        auto got = read_docs(bytes);
        ASSERT_TRUE(got.has_value()) << describe(got);
        std::vector<uint64_t> want(ids.begin(), ids.end());
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        std::vector<uint64_t> read = got->to_vec();
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, want) << ids.size();
    };
    check({});
    check({7});
    check({1, 4294967297, 4294967298, 1ull << 63});
    for (size_t n : {2u, 8u, 9u, 100u, 5000u, 70000u}) {
        std::vector<uint64_t> ids(n);
        for (auto& id : ids) id = rng() % (n * 3);
        check(ids);
        std::vector<uint64_t> wide(n);
        for (auto& id : wide) id = rng();
        check(wide);
    }
    // Every cut of a set is refused, by either path.
    vector::Bitmap64 b;
    for (uint64_t id : {3ull, 70000ull, 1ull << 40}) b.insert(id);
    std::vector<uint8_t> bytes;
    b.write(bytes);
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(read_docs(std::span(bytes.data(), cut)).has_value()) << cut;
}

TEST(MTreeNodeForm, BytesAndRoundTrips) {
    // An empty internal node is its kind and a zero count.
    const auto empty = MTreeNode{InternalNode{}}.try_into_val().value();
    EXPECT_EQ(empty, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0}));

    LeafNode leaf;
    ObjectProperties props;
    props.parent_dist = 0.5;
    props.docs.insert(1);
    props.docs.insert(4294967297);
    leaf.push(SharedVector(vector::Vector(vector::Elements(std::vector<float>{1.5f, -2}))), props);
    leaf.push(SharedVector(vector::Vector(vector::Elements(std::vector<int16_t>{7}))),
              ObjectProperties{2.0, props.docs});
    const auto bytes = MTreeNode{leaf}.try_into_val().value();
    // Kind, count, then the F32 vector: its type 1, its length 2, two floats.
    ASSERT_GE(bytes.size(), 29u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[9], 1);
    EXPECT_EQ(bytes[13], 2);
    // The document set holds two 32-bit bitmaps, for the upper halves 0 and 1.
    EXPECT_EQ(bytes[45], 2);
    const MTreeNode back = MTreeNode::try_from_val(bytes).value();
    const auto& got = std::get<LeafNode>(back.v);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.entries[0].first == leaf.entries[0].first);
    EXPECT_EQ(got.entries[0].second.parent_dist, 0.5);
    EXPECT_TRUE(got.entries[0].second.docs.contains(4294967297));
    EXPECT_EQ(got.entries[1].second.docs.len(), 2u);
    EXPECT_EQ(std::get<std::vector<int16_t>>(got.entries[1].first->elements()),
              std::vector<int16_t>{7});

    // Generated internal nodes of every element type read back as written.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        InternalNode n;
        for (int i = 0; i < round % 5; ++i) {
            std::vector<int64_t> xs(rng() % 4);
            for (auto& x : xs) x = static_cast<int64_t>(rng()) - (1LL << 31);
            n.push(SharedVector(vector::Vector(vector::Elements(xs))),
                   RoutingProperties{rng(), rng() / 7.0, rng() / 3.0});
        }
        const auto b = MTreeNode{n}.try_into_val().value();
        const MTreeNode r = MTreeNode::try_from_val(b).value();
        EXPECT_EQ(r.try_into_val().value(), b);
    }

    const auto kind3 = MTreeNode::try_from_val(std::vector<uint8_t>{3, 0});
    ASSERT_FALSE(kind3.has_value());
    EXPECT_EQ(kind3.error().message(), "Index is corrupted: MTreeNode::try_from_val");
    const auto none = MTreeNode::try_from_val(std::vector<uint8_t>{});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind(), ErrorKind::BinarySerialiser);
    // Every cut of a stored leaf is refused, never read past its end.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(MTreeNode::try_from_val(std::span(bytes.data(), cut)).has_value()) << cut;
    auto cookie = bytes;
    cookie[57] ^= 0xff;
    EXPECT_FALSE(MTreeNode::try_from_val(cookie).has_value());
}

}  // namespace
