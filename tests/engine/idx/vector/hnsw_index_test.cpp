// An HNSW index over a real store: kept true through insertion, removal, rollback and
// reopening; its recall against exact search; filtered searches; documents; input errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/err/error.hpp"
#include "engine/idx/vector/distance.hpp"
#include "engine/idx/vector/hnsw/index.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/key/index/head.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace engine::idx::vector::hnsw {
namespace {

using kvs_test::describe;
using sql::Value;

sql::HnswParams params(uint16_t dim, uint8_t m = 12) {
    sql::HnswParams p;
    p.dimension = dim;
    p.vector_type = VectorType::F32;
    p.m = m;
    p.m0 = static_cast<uint8_t>(2 * m);
    p.ml = sql::Number(1.0 / std::log(static_cast<double>(m)));
    return p;
}

Value vec_value(const std::vector<double>& xs) {
    std::vector<Value> items;
    for (double x : xs) items.emplace_back(x);
    return Value(sql::Array(std::move(items)));
}

std::vector<sql::Number> numbers(const std::vector<double>& xs) {
    return {xs.begin(), xs.end()};
}

sql::Id rid(int64_t i) {
    return sql::Id::number(i);
}

class HnswIndexTest : public tx_test::TxTest {
  protected:
    key::index::IndexKeyBase ikb{"ns", "db", "t", "ix"};

    std::shared_ptr<HnswIndex> open(const sql::HnswParams& p) {
        auto tx = this->tx();
        auto ix = HnswIndex::open(*tx, ikb, p);
        EXPECT_OK(tx->cancel());
        EXPECT_TRUE(ix.has_value()) << describe(ix);
        return ix.has_value() ? *ix : nullptr;
    }

    // Nearest record ids of `q`, each with its distance, as the store holds them.
    std::vector<std::pair<int64_t, double>> knn(HnswIndex& ix, const std::vector<double>& q,
                                                uint32_t k, uint32_t ef,
                                                DocumentChecker* checker = nullptr) {
        auto tx = this->tx(false);
        std::vector<std::pair<int64_t, double>> out;
        const auto qv = ix.query_vector(numbers(q));
        EXPECT_TRUE(qv.has_value()) << describe(qv);
        const auto found =
            ix.with_current_state(*tx, [&] { return ix.search(*tx, *qv, k, ef, checker); });
        EXPECT_TRUE(found.has_value()) << describe(found);
        for (const auto& [doc, d] : found.value_or(KnnList{})) {
            const auto thing = ix.docs().get_thing(*tx, doc).value();
            EXPECT_TRUE(thing.has_value());
            if (thing) out.emplace_back(std::get<int64_t>(thing->id.v), d);
        }
        EXPECT_OK(tx->cancel());
        return out;
    }
};

std::vector<int64_t> ids(const std::vector<std::pair<int64_t, double>>& found) {
    std::vector<int64_t> out;
    for (const auto& [id, d] : found) out.push_back(id);
    return out;
}

// The ids in ascending order, for answers whose records tie.
std::vector<int64_t> sorted_ids(const std::vector<std::pair<int64_t, double>>& found) {
    std::vector<int64_t> out = ids(found);
    std::sort(out.begin(), out.end());
    return out;
}

// Every element of an upper layer is on the layer below, no set passes its layer's limit, and
// a neighbour is an element of its layer.
void expect_graph_invariants(HnswIndex& ix, size_t m, size_t m0) {
    const auto layers = ix.graph().layers();
    for (size_t level = 0; level < layers.size(); ++level) {
        std::set<ElementId> here;
        for (const auto& [id, ns] : layers[level]) here.insert(id);
        for (const auto& [id, ns] : layers[level]) {
            EXPECT_LE(ns.size(), level == 0 ? m0 : m);
            for (ElementId n : ns) EXPECT_NE(n, id);
        }
        if (level > 0) {
            std::set<ElementId> below;
            for (const auto& [id, ns] : layers[level - 1]) below.insert(id);
            for (ElementId id : here) EXPECT_TRUE(below.contains(id)) << id << "@" << level;
        }
    }
    if (const auto ep = ix.graph().state().entry_point) {
        // Every element of layer 0 is reachable from the entry point.
        std::map<ElementId, std::vector<ElementId>> links(layers[0].begin(), layers[0].end());
        std::set<ElementId> seen{*ep};
        std::vector<ElementId> todo{*ep};
        while (!todo.empty()) {
            const ElementId at = todo.back();
            todo.pop_back();
            for (ElementId n : links[at])
                if (seen.insert(n).second) todo.push_back(n);
        }
        for (const auto& [id, ns] : layers[0]) EXPECT_TRUE(seen.contains(id)) << id;
        bool on_top = false;
        for (const auto& [id, ns] : layers.back()) on_top |= id == *ep;
        EXPECT_TRUE(on_top || layers.back().empty());
    }
}

TEST_F(HnswIndexTest, KeepsTrueThroughChangesRollbackAndReopening) {
    const sql::HnswParams p = params(2, 4);
    auto ix = open(p);
    ASSERT_TRUE(ix);
    {
        auto tx = this->tx();
        for (int64_t i = 0; i < 40; ++i)
            ASSERT_OK(ix->index_document(*tx, rid(i), {vec_value({double(i), double(i % 7)})}));
        ASSERT_OK(tx->commit());
    }
    expect_graph_invariants(*ix, 4, 8);
    EXPECT_EQ(sorted_ids(knn(*ix, {10, 3}, 3, 40)), (std::vector<int64_t>{9, 10, 11}));

    // Removing records takes them out of the results, and the graph stays whole.
    {
        auto tx = this->tx();
        for (int64_t i = 9; i <= 11; ++i)
            ASSERT_OK(ix->remove_document(*tx, rid(i), {vec_value({double(i), double(i % 7)})}));
        ASSERT_OK(tx->commit());
    }
    expect_graph_invariants(*ix, 4, 8);
    EXPECT_EQ(sorted_ids(knn(*ix, {10, 3}, 2, 40)), (std::vector<int64_t>{8, 12}));

    // A change rolled back leaves the index as the store has it.
    {
        auto tx = this->tx();
        ASSERT_OK(ix->index_document(*tx, rid(100), {vec_value({10, 3})}));
        ASSERT_OK(ix->remove_document(*tx, rid(8), {vec_value({8, 1})}));
        ASSERT_OK(tx->cancel());
    }
    EXPECT_EQ(sorted_ids(knn(*ix, {10, 3}, 2, 40)), (std::vector<int64_t>{8, 12}));

    // A fresh index (another process, or after the registry forgot it) reloads the same graph.
    auto again = open(p);
    EXPECT_EQ(knn(*again, {10, 3}, 5, 40), knn(*ix, {10, 3}, 5, 40));
    EXPECT_EQ(again->graph().layers().size(), ix->graph().layers().size());
    EXPECT_EQ(again->graph().state(), ix->graph().state());

    // Removing everything leaves an empty answer, not an error.
    {
        auto tx = this->tx();
        for (int64_t i = 0; i < 40; ++i)
            if (i < 9 || i > 11)
                ASSERT_OK(
                    ix->remove_document(*tx, rid(i), {vec_value({double(i), double(i % 7)})}));
        ASSERT_OK(tx->commit());
    }
    EXPECT_TRUE(knn(*ix, {10, 3}, 2, 40).empty());
    EXPECT_FALSE(ix->graph().state().entry_point.has_value());
}

// EFC 0 is a definition the language accepts: insertion and removal then search as narrowly as
// they can, but the graph stays whole and keeps its entry point while it holds elements.
TEST_F(HnswIndexTest, AnEfcOfZeroStillKeepsTheGraphWhole) {
    sql::HnswParams p = params(2, 4);
    p.ef_construction = 0;
    auto ix = open(p);
    ASSERT_TRUE(ix);
    const auto point = [](int64_t i) { return vec_value({double(i), double(i % 7)}); };
    {
        auto tx = this->tx();
        for (int64_t i = 0; i < 40; ++i) ASSERT_OK(ix->index_document(*tx, rid(i), {point(i)}));
        ASSERT_OK(tx->commit());
    }
    expect_graph_invariants(*ix, 4, 8);
    // Every other record goes, and the entry point's whichever it is (records were inserted in
    // order with distinct vectors, so element i is record i).
    std::set<int64_t> kept;
    {
        auto tx = this->tx();
        for (int64_t i = 0; i < 40; ++i) {
            if (i % 2 == 0 || ix->graph().state().entry_point == ElementId(i))
                ASSERT_OK(ix->remove_document(*tx, rid(i), {point(i)}));
            else
                kept.insert(i);
        }
        ASSERT_OK(tx->commit());
    }
    ASSERT_TRUE(ix->graph().state().entry_point.has_value());
    expect_graph_invariants(*ix, 4, 8);
    // Each kept record is found as its own nearest.
    for (int64_t i : kept) {
        const auto found = knn(*ix, {double(i), double(i % 7)}, 1, 40);
        ASSERT_EQ(found.size(), 1u) << i;
        EXPECT_EQ(found[0].first, i);
    }
}

TEST_F(HnswIndexTest, RecordsWithEqualVectorsShareOneElement) {
    auto ix = open(params(2));
    auto tx = this->tx();
    ASSERT_OK(ix->index_document(*tx, rid(1), {vec_value({1, 1})}));
    ASSERT_OK(ix->index_document(*tx, rid(2), {vec_value({1, 1})}));
    ASSERT_OK(ix->index_document(*tx, rid(3), {vec_value({5, 5}), Value(), vec_value({6, 6})}));
    // Indexing the same record again keeps its document id.
    ASSERT_OK(ix->index_document(*tx, rid(1), {vec_value({1, 1})}));
    EXPECT_EQ(ix->graph().state().next_element_id, 3u);
    EXPECT_EQ(ix->docs().state().next_doc_id, 3u);
    ASSERT_OK(ix->remove_document(*tx, rid(1), {vec_value({1, 1})}));
    // The element stays while a record holds its vector; the freed id is handed out first.
    EXPECT_EQ(ix->graph().layers()[0].size(), 3u);
    ASSERT_OK(ix->index_document(*tx, rid(4), {vec_value({9, 9})}));
    EXPECT_EQ(ix->docs().state().next_doc_id, 3u);
    EXPECT_EQ(std::get<int64_t>(ix->docs().get_thing(*tx, 0).value()->id.v), 4);
    ASSERT_OK(ix->remove_document(*tx, rid(2), {vec_value({1, 1})}));
    EXPECT_EQ(ix->graph().layers()[0].size(), 3u);
    ASSERT_OK(tx->commit());
    // Record 3 holds the two nearest vectors: it is answered once, at the nearer.
    const auto found = knn(*ix, {1, 1}, 2, 10);
    EXPECT_EQ(ids(found), (std::vector<int64_t>{3, 4}));
}

TEST_F(HnswIndexTest, RefusesVectorsOfAnotherDimensionOrRange) {
    sql::HnswParams p = params(4);
    p.vector_type = VectorType::I16;
    auto ix = open(p);
    auto tx = this->tx();
    EXPECT_EQ(ix->index_document(*tx, rid(1), {vec_value({1, 2, 3})}).error().message(),
              "Incorrect vector dimension (3). Expected a vector of 4 dimension.");
    EXPECT_EQ(ix->index_document(*tx, rid(1), {vec_value({1, 2, 3, 40000})}).error().message(),
              "Expected a i16 but cannot convert 40000f into a i16");
    EXPECT_EQ(ix->index_document(*tx, rid(1), {Value("x")}).error().message(),
              "The value cannot be converted to a vector: x");
    EXPECT_EQ(ix->query_vector(numbers({1, 2})).error().message(),
              "Incorrect vector dimension (2). Expected a vector of 4 dimension.");
    // The failures left the index usable.
    ASSERT_OK(ix->index_document(*tx, rid(2), {vec_value({1, 2, 3, 4})}));
    ASSERT_OK(tx->commit());
    EXPECT_EQ(ids(knn(*ix, {1, 2, 3, 5}, 1, 10)), (std::vector<int64_t>{2}));
}

// Passes the documents whose record id is even.
class EvenRecords final : public DocumentChecker {
  public:
    Result<Ids64> passing_documents(kvs::Transaction& tx, const HnswDocs& docs,
                                    const Ids64& set) override {
        Ids64 passing;
        for (DocId d : set.to_vec()) {
            const std::optional<sql::Thing> t = QVR_TRY(docs.get_thing(tx, d));
            ++checked;
            if (t && std::get<int64_t>(t->id.v) % 2 == 0) passing.insert(d);
        }
        return passing;
    }
    void expire_documents(const Ids64&) override {}
    size_t checked = 0;
};

std::vector<double> random_vector(std::mt19937_64& rng, size_t dim) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(dim);
    for (double& x : v) x = static_cast<float>(u(rng));
    return v;
}

TEST_F(HnswIndexTest, RecallAgainstExactSearchAndFilteredSearches) {
    // 2,000 vectors of 64 dimensions searched at ef 150 (the index's default breadth), which
    // builds in about two seconds; QVR_HNSW_RECALL_COUNT=10000 runs the full-size set (about
    // fifteen), QVR_HNSW_RECALL_DIM and QVR_HNSW_RECALL_EF set another width and breadth.
    const auto env = [](const char* name, size_t fallback) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
    };
    const size_t kCount = std::max<size_t>(env("QVR_HNSW_RECALL_COUNT", 2000) / 500, 1) * 500;
    const size_t kDim = env("QVR_HNSW_RECALL_DIM", 64);
    const auto kEf = static_cast<uint32_t>(env("QVR_HNSW_RECALL_EF", 150));
    const sql::HnswParams p = params(static_cast<uint16_t>(kDim));
    auto ix = open(p);
    std::mt19937_64 rng(42);
    std::vector<std::vector<double>> data;
    for (size_t batch = 0; batch < kCount / 500; ++batch) {
        auto tx = this->tx();
        for (size_t i = 0; i < 500; ++i) {
            data.push_back(random_vector(rng, kDim));
            ASSERT_OK(ix->index_document(*tx, rid(static_cast<int64_t>(data.size() - 1)),
                                         {vec_value(data.back())}));
        }
        ASSERT_OK(tx->commit());
    }
    expect_graph_invariants(*ix, p.m, p.m0);
    const auto exact = [&](const std::vector<double>& q, bool even_only) {
        std::vector<std::pair<double, int64_t>> all;
        for (size_t i = 0; i < data.size(); ++i) {
            if (even_only && i % 2 != 0) continue;
            double s = 0;
            for (size_t j = 0; j < kDim; ++j) s += (data[i][j] - q[j]) * (data[i][j] - q[j]);
            all.emplace_back(s, static_cast<int64_t>(i));
        }
        std::sort(all.begin(), all.end());
        std::set<int64_t> top;
        for (size_t i = 0; i < 10; ++i) top.insert(all[i].second);
        return top;
    };
    size_t hits = 0, filtered_hits = 0;
    constexpr size_t kQueries = 50;
    for (size_t n = 0; n < kQueries; ++n) {
        const std::vector<double> q = random_vector(rng, kDim);
        const std::set<int64_t> want = exact(q, false);
        for (int64_t id : ids(knn(*ix, q, 10, kEf))) hits += want.contains(id);
        // A filtered search returns k records, all of them passing.
        EvenRecords even;
        const auto found = knn(*ix, q, 10, kEf, &even);
        ASSERT_EQ(found.size(), 10u);
        const std::set<int64_t> want_even = exact(q, true);
        for (int64_t id : ids(found)) {
            EXPECT_EQ(id % 2, 0);
            filtered_hits += want_even.contains(id);
        }
    }
    EXPECT_GE(static_cast<double>(hits) / (10 * kQueries), 0.95);
    EXPECT_GE(static_cast<double>(filtered_hits) / (10 * kQueries), 0.95);
}

// A filtered search answers the k nearest passing records where k pass: it walks on past the
// elements that fail while its results are not full, and only passing documents count towards
// k. Points on a line from the query, records with even ids passing.
TEST_F(HnswIndexTest, FilteredSearchAnswersKPassingRecordsWhereKPass) {
    struct Case {
        const char* what;
        // (x, record id) of each record, in the order written.
        std::vector<std::pair<double, int64_t>> records;
        uint32_t k;
        std::vector<int64_t> want;
    };
    std::vector<Case> cases;
    {
        // A passing record at the query, then sixty failing ones, then passing ones again.
        Case far{"passing records beyond a stretch of failing ones",
                 {{0, 0}},
                 5,
                 {0, 122, 124, 126, 128}};
        for (int64_t x = 1; x <= 60; ++x) far.records.emplace_back(double(x), 2 * x + 1);
        for (int64_t x = 61; x <= 70; ++x) far.records.emplace_back(double(x), 2 * x);
        cases.push_back(std::move(far));
    }
    // Records sharing one vector, failing ones first: they do not take places among the k.
    cases.push_back(Case{"failing records on the vector of passing ones",
                         {{0, 1}, {0, 3}, {0, 2}, {0, 5}, {0, 4}, {1, 7}, {1, 6}},
                         3,
                         {2, 4, 6}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An index of its own for each case.
        ikb = key::index::IndexKeyBase{"ns", "db", "t", "ix" + std::to_string(&c - cases.data())};
        auto ix = open(params(2, 4));
        auto tx = this->tx();
        for (const auto& [x, id] : c.records)
            ASSERT_OK(ix->index_document(*tx, rid(id), {vec_value({x, 0})}));
        ASSERT_OK(tx->commit());
        EvenRecords even;
        EXPECT_EQ(ids(knn(*ix, {0, 0}, c.k, 40, &even)), c.want);
    }
}

// A search answers k records where there are k: with a breadth below k, and where one record
// holds several of the nearest vectors (it counts once, at its nearest).
TEST_F(HnswIndexTest, ASearchAnswersKRecordsWhereThereAreK) {
    struct Case {
        const char* what;
        uint32_t k, ef;
        bool filtered;
        std::vector<int64_t> want;
    };
    const std::vector<Case> cases = {
        {"k above ef", 25, 5, false, {}},
        {"k above ef, filtered", 10, 3, true, {}},
        {"k at ef", 4, 4, false, {1, 2, 3, 4}},
        {"k at ef, filtered", 3, 3, true, {2, 4, 6}},
    };
    auto ix = open(params(2, 4));
    {
        auto tx = this->tx();
        // Record 1 holds the two nearest vectors; record i > 1 lies at x = i.
        ASSERT_OK(ix->index_document(*tx, rid(1), {vec_value({0, 0}), vec_value({1, 0})}));
        for (int64_t i = 2; i <= 60; ++i)
            ASSERT_OK(ix->index_document(*tx, rid(i), {vec_value({double(i), 0})}));
        ASSERT_OK(tx->commit());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> want = c.want;
        if (want.empty())
            for (int64_t i = 1; want.size() < c.k; ++i)
                if (!c.filtered || i % 2 == 0) want.push_back(i);
        EvenRecords even;
        EXPECT_EQ(ids(knn(*ix, {0, 0}, c.k, c.ef, c.filtered ? &even : nullptr)), want);
    }
}

// The graph is walked by a Euclidean distance summed in another order; what a search answers
// is the distance function's own, to the last bit, nearest first.
TEST_F(HnswIndexTest, AnswersCarryTheDistanceFunctionsOwnDistances) {
    constexpr size_t kDim = 37;
    auto ix = open(params(kDim));
    std::mt19937_64 rng(5);
    std::vector<std::vector<float>> stored;
    {
        auto tx = this->tx();
        for (int64_t i = 0; i < 200; ++i) {
            const std::vector<double> v = random_vector(rng, kDim);
            stored.emplace_back(v.begin(), v.end());
            ASSERT_OK(ix->index_document(*tx, rid(i), {vec_value(v)}));
        }
        ASSERT_OK(tx->commit());
    }
    const sql::Distance euclidean{sql::Distance::Euclidean{}};
    for (int n = 0; n < 20; ++n) {
        const std::vector<double> q = random_vector(rng, kDim);
        const Vector qv{Elements(std::vector<float>(q.begin(), q.end()))};
        const auto found = knn(*ix, q, 10, 40);
        ASSERT_EQ(found.size(), 10u);
        for (size_t i = 0; i < found.size(); ++i) {
            const Vector v{Elements(stored[static_cast<size_t>(found[i].first)])};
            EXPECT_EQ(found[i].second, calculate(euclidean, v, qv)) << n << "/" << i;
            if (i > 0) {
                EXPECT_LE(found[i - 1].second, found[i].second);
            }
        }
    }
}

// A search sees the graph as its transaction sees the store, and no writer gets the lock from
// the state check to the search's last read: not on the first search after a write, which
// checks the state under the exclusive lock, nor on the next, which finds it current.
TEST_F(HnswIndexTest, ASearchHoldsTheLockFromItsStateCheckToItsLastRead) {
    auto ix = open(params(2));
    const auto write = [&](int64_t i) {
        auto tx = this->tx();
        ASSERT_OK(ix->index_document(*tx, rid(i), {vec_value({double(i), 0})}));
        ASSERT_OK(tx->commit());
    };
    const auto search = [&](size_t want) {
        auto tx = this->tx(false);
        const auto qv = ix->query_vector(numbers({0, 0}));
        ASSERT_TRUE(qv.has_value());
        const auto found = ix->with_current_state(*tx, [&] {
            bool writer_got_in = true;
            std::thread([&] {
                writer_got_in = ix->lock().try_lock();
                if (writer_got_in) ix->lock().unlock();
            }).join();
            EXPECT_FALSE(writer_got_in);
            return ix->search(*tx, *qv, 10, 40, nullptr);
        });
        ASSERT_TRUE(found.has_value()) << describe(found);
        EXPECT_EQ(found->size(), want);
        EXPECT_OK(tx->cancel());
    };
    write(1);
    search(1);
    search(1);
    write(2);
    search(2);
    search(2);
}

TEST_F(HnswIndexTest, TiesAtTheKthDistanceAreKeptWhereTheWalkFindsThem) {
    auto ix = open(params(2));
    {
        auto tx = this->tx();
        // Four records at distance 1 from the origin, one at 0.5.
        ASSERT_OK(ix->index_document(*tx, rid(1), {vec_value({1, 0})}));
        ASSERT_OK(ix->index_document(*tx, rid(2), {vec_value({0, 1})}));
        ASSERT_OK(ix->index_document(*tx, rid(3), {vec_value({-1, 0})}));
        ASSERT_OK(ix->index_document(*tx, rid(4), {vec_value({0, -1})}));
        ASSERT_OK(ix->index_document(*tx, rid(5), {vec_value({0.5, 0})}));
        ASSERT_OK(tx->commit());
    }
    // A walk as wide as the graph finds all four at the third place.
    const auto found = knn(*ix, {0, 0}, 3, 10);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0], (std::pair<int64_t, double>{5, 0.5}));
    for (size_t i = 1; i < found.size(); ++i) EXPECT_EQ(found[i].second, 1.0) << i;
    EXPECT_TRUE(knn(*ix, {0, 0}, 0, 10).empty());
    EXPECT_EQ(knn(*ix, {0, 0}, 9, 10).size(), 5u);
}

// Each layer, layer 0 first, as its elements with their neighbours in order: two graphs are
// the same when these are.
using LayerDump = std::map<ElementId, std::vector<ElementId>>;

std::vector<LayerDump> graph_of(HnswIndex& ix) {
    std::vector<LayerDump> out;
    for (const auto& layer : ix.graph().layers()) {
        LayerDump& l = out.emplace_back();
        for (const auto& [id, ns] : layer) {
            std::vector<ElementId> sorted = ns;
            std::sort(sorted.begin(), sorted.end());
            l.emplace(id, std::move(sorted));
        }
    }
    return out;
}

class HnswStoredGraphTest : public HnswIndexTest {
  protected:
    const sql::HnswParams p = params(3, 4);
    std::mt19937_64 rng{7};
    std::map<int64_t, std::vector<double>> live;
    int64_t next_record = 0;

    Status insert(HnswIndex& ix, Transaction& tx, std::map<int64_t, std::vector<double>>& into) {
        const int64_t r = next_record++;
        into[r] = random_vector(rng, 3);
        return ix.index_document(tx, rid(r), {vec_value(into[r])});
    }

    // Inserts n new records in one committed transaction.
    void commit_inserts(HnswIndex& ix, int n) {
        auto t = tx();
        for (int i = 0; i < n; ++i) ASSERT_OK(insert(ix, *t, live));
        ASSERT_OK(t->commit());
    }

    // A fresh index over the committed store, its state checked.
    std::shared_ptr<HnswIndex> reopened() {
        auto ix = open(p);
        auto t = tx(false);
        EXPECT_OK(ix->check_state(*t));
        EXPECT_OK(t->cancel());
        return ix;
    }

    void check_state(HnswIndex& ix) {
        auto t = tx(false);
        EXPECT_OK(ix.check_state(*t));
        EXPECT_OK(t->cancel());
    }

    HnswState stored_state() {
        const auto v = committed(tx_test::bytes(key::index::Hs::encode(ikb).value()));
        if (!v) return {};
        return HnswState::deserialize({reinterpret_cast<const uint8_t*>(v->data()), v->size()})
            .value();
    }

    std::optional<std::string> chunk(uint16_t level, uint32_t i) {
        return committed(tx_test::bytes(key::index::Hl::encode(ikb, level, i).value()));
    }
};

TEST_F(HnswStoredGraphTest, ManyChangesReloadedFromTheStoreGiveTheGraphInMemory) {
    auto ix = open(p);
    for (int round = 0; round < 12; ++round) {
        const std::vector<LayerDump> before = graph_of(*ix);
        const HnswState state_before = ix->graph().state();
        std::map<int64_t, std::vector<double>> added;
        std::vector<int64_t> removed;
        auto t = tx();
        for (int i = 0; i < 15; ++i) ASSERT_OK(insert(*ix, *t, added));
        // Removals reach elements of every age, the entry point among them at times.
        for (auto it = live.begin(); it != live.end() && removed.size() < 6; std::advance(it, 2)) {
            ASSERT_OK(ix->remove_document(*t, rid(it->first), {vec_value(it->second)}));
            removed.push_back(it->first);
            if (std::next(it) == live.end()) break;
        }
        if (round % 4 == 3) {
            // Rolled back: the index follows the store, not what the transaction did to it.
            ASSERT_OK(t->cancel());
            check_state(*ix);
            EXPECT_EQ(graph_of(*ix), before) << round;
            EXPECT_EQ(ix->graph().state(), state_before) << round;
            continue;
        }
        ASSERT_OK(t->commit());
        live.merge(added);
        for (int64_t r : removed) live.erase(r);
        auto again = reopened();
        EXPECT_EQ(graph_of(*again), graph_of(*ix)) << round;
        EXPECT_EQ(again->graph().state(), ix->graph().state()) << round;
        EXPECT_EQ(stored_state(), ix->graph().state()) << round;
        expect_graph_invariants(*again, p.m, p.m0);
    }
    EXPECT_EQ(graph_of(*ix)[0].size(), live.size());
}

TEST_F(HnswStoredGraphTest, AnInsertionRewritesOnlyTheRecordsItTouches) {
    auto ix = open(p);
    commit_inserts(*ix, 200);
    const auto layer0 = [&] {
        std::vector<std::optional<std::string>> out;
        for (uint32_t i = 0; i < stored_state().layer0.chunk_count; ++i) out.push_back(chunk(0, i));
        return out;
    };
    const auto before = layer0();
    {
        auto t = tx();
        ASSERT_OK(insert(*ix, *t, live));
        ASSERT_OK(t->commit());
    }
    const auto after = layer0();
    size_t total = 0, changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_TRUE(after[i].has_value()) << i;
        total += after[i]->size();
        if (i >= before.size() || before[i] != after[i]) changed += after[i]->size();
    }
    // The new element and at most m0 neighbours changed, out of 201 records.
    EXPECT_GT(changed, 0u);
    EXPECT_LT(changed * 8, total);
    EXPECT_EQ(graph_of(*reopened()), graph_of(*ix));
}

TEST_F(HnswStoredGraphTest, RollingBackAnInsertLeavesTheIndexAsBefore) {
    auto ix = open(p);
    commit_inserts(*ix, 30);
    const std::vector<LayerDump> before = graph_of(*ix);
    const HnswState state_before = ix->graph().state();
    const std::vector<double> gone = {5, 5, 5};
    {
        auto t = tx();
        ASSERT_OK(ix->index_document(*t, rid(1000), {vec_value(gone)}));
        ASSERT_OK(t->cancel());
    }
    check_state(*ix);
    EXPECT_EQ(graph_of(*ix), before);
    EXPECT_EQ(ix->graph().state(), state_before);
    EXPECT_TRUE(knn(*ix, gone, 1, 10).front().second > 1);
    // The element id the rolled-back insertion took goes to the next vector, whose own
    // distances the index then measures.
    const std::vector<double> kept = {-5, -5, -5};
    {
        auto t = tx();
        ASSERT_OK(ix->index_document(*t, rid(1001), {vec_value(kept)}));
        ASSERT_OK(t->commit());
    }
    EXPECT_EQ(ix->graph().state().next_element_id, state_before.next_element_id + 1);
    EXPECT_EQ(knn(*ix, kept, 1, 10), (std::vector<std::pair<int64_t, double>>{{1001, 0.0}}));
    EXPECT_TRUE(knn(*ix, gone, 1, 10).front().second > 1);
    EXPECT_EQ(graph_of(*reopened()), graph_of(*ix));
}

TEST_F(HnswStoredGraphTest, AChangeWhoseCommitFailsIsNotKeptInMemory) {
    auto ix = open(p);
    commit_inserts(*ix, 30);
    // Two writers from the same stored state: each takes the next element id and raises the
    // same layer versions, so the versions alone cannot tell their graphs apart.
    const std::vector<double> a = {4, 4, 4}, b = {-4, -4, -4};
    auto ta = tx();
    auto tb = tx();
    ASSERT_OK(ix->index_document(*ta, rid(500), {vec_value(a)}));
    ASSERT_OK(ix->index_document(*tb, rid(501), {vec_value(b)}));
    ASSERT_OK(ta->commit());
    ASSERT_FALSE(tb->commit().has_value());
    check_state(*ix);
    EXPECT_EQ(graph_of(*ix), graph_of(*reopened()));
    EXPECT_EQ(knn(*ix, a, 1, 10), (std::vector<std::pair<int64_t, double>>{{500, 0.0}}));
    EXPECT_GT(knn(*ix, b, 1, 10).front().second, 1);
    // Later insertions build on the committed graph.
    commit_inserts(*ix, 10);
    EXPECT_EQ(graph_of(*ix), graph_of(*reopened()));
    expect_graph_invariants(*ix, p.m, p.m0);
}

// A transaction's layer records reach the store once, at its commit or before it sets a
// savepoint or reads its layers back: each case ends with the stored graph the one in memory,
// and every live vector its own nearest.
TEST_F(HnswStoredGraphTest, LayerRecordsHeldBackReachTheStoreAsTheTransactionLeftThem) {
    enum class Step { Insert, Savepoint, Rollback, Release, OtherReads };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"plain", {Step::Insert, Step::Insert}},
        {"rolled back",
         {Step::Insert, Step::Savepoint, Step::Insert, Step::Rollback, Step::Insert}},
        {"released", {Step::Insert, Step::Savepoint, Step::Insert, Step::Release, Step::Insert}},
        {"nested",
         {Step::Savepoint, Step::Insert, Step::Savepoint, Step::Insert, Step::Rollback,
          Step::Insert, Step::Release, Step::Insert}},
        // Another transaction's check loads the graph as the store holds it, between two
        // insertions of this one, which must then read back what it held.
        {"another reads between", {Step::Insert, Step::OtherReads, Step::Insert}},
        {"another reads after a rollback",
         {Step::Insert, Step::Savepoint, Step::Insert, Step::Rollback, Step::OtherReads,
          Step::Insert}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        auto ix = open(p);
        commit_inserts(*ix, 20);
        auto t = tx();
        // The records each open savepoint would undo.
        std::vector<std::map<int64_t, std::vector<double>>> since{{}};
        for (Step s : steps) {
            switch (s) {
                case Step::Insert:
                    for (int i = 0; i < 8; ++i) ASSERT_OK(insert(*ix, *t, since.back()));
                    break;
                case Step::Savepoint:
                    ASSERT_OK(t->set_savepoint());
                    since.emplace_back();
                    break;
                case Step::Rollback:
                    ASSERT_OK(t->rollback_to_savepoint());
                    since.pop_back();
                    break;
                case Step::Release: {
                    ASSERT_OK(t->release_savepoint());
                    auto top = std::move(since.back());
                    since.pop_back();
                    since.back().merge(top);
                    break;
                }
                case Step::OtherReads:
                    check_state(*ix);
                    break;
            }
        }
        ASSERT_EQ(since.size(), 1u);
        ASSERT_OK(t->commit());
        live.merge(since.back());
        check_state(*ix);
        EXPECT_EQ(graph_of(*reopened()), graph_of(*ix));
        EXPECT_EQ(stored_state(), ix->graph().state());
        EXPECT_EQ(graph_of(*ix)[0].size(), live.size());
        expect_graph_invariants(*ix, p.m, p.m0);
        for (const auto& [r, v] : live) EXPECT_EQ(knn(*ix, v, 1, 40).front().second, 0) << r;
        // The next case starts from an empty store.
        auto clear = tx();
        ASSERT_OK(clear->delp(key::index::encode("ns", "db", "t", "ix").value()));
        ASSERT_OK(clear->commit());
        live.clear();
    }
}

// An index whose keys its own transaction deletes after changing it (as removing the index
// does) leaves none of its layer records behind at the commit.
TEST_F(HnswStoredGraphTest, LayerRecordsOfAnIndexDeletedInTheSameTransactionStayDeleted) {
    auto ix = open(p);
    commit_inserts(*ix, 20);
    const key::Key prefix = key::index::encode("ns", "db", "t", "ix").value();
    {
        auto t = tx();
        for (int i = 0; i < 10; ++i) ASSERT_OK(insert(*ix, *t, live));
        ASSERT_OK(t->delp(prefix));
        ASSERT_OK(t->commit());
    }
    auto r = tx(false);
    const auto left = r->keys(kvs::KeyRange::prefix(tx_test::bytes(prefix)), 10);
    ASSERT_TRUE(left.has_value()) << describe(left);
    EXPECT_TRUE(left->empty()) << left->size();
    EXPECT_OK(r->cancel());
}

// Readers take what the committed store held at their own snapshots, whatever another reader
// read before them: documents that join an existing vector's element, a new element, and
// documents that leave.
TEST_F(HnswIndexTest, EachReaderSeesTheDocumentsAndGraphOfItsOwnSnapshot) {
    auto ix = open(params(2, 4));
    const std::vector<double> v = {1, 1}, u = {-3, 2};
    const auto write = [&](auto&& change) {
        auto t = tx();
        ASSERT_OK(change(*t));
        ASSERT_OK(t->commit());
    };
    write([&](Transaction& t) { return ix->index_document(t, rid(1), {vec_value(v)}); });
    for (int i = 0; i < 30; ++i)
        write([&](Transaction& t) {
            return ix->index_document(t, rid(100 + i), {vec_value({10.0 + i, -7.0 * i})});
        });
    const auto in = [&](Transaction& t, const std::vector<double>& q) {
        const auto qv = ix->query_vector(numbers(q)).value();
        const auto found =
            ix->with_current_state(t, [&] { return ix->search(t, qv, 2, 40, nullptr); });
        EXPECT_TRUE(found.has_value()) << describe(found);
        std::vector<std::pair<int64_t, double>> out;
        for (const auto& [doc, d] : found.value_or(KnnList{}))
            if (const auto thing = ix->docs().get_thing(t, doc).value())
                out.emplace_back(std::get<int64_t>(thing->id.v), d);
        return out;
    };
    using Ids = std::vector<int64_t>;
    const std::pair<int64_t, double> at_u{3, 0.0}, at_v{2, 0.0};
    auto before = tx(false);
    EXPECT_EQ(ids(in(*before, v)), (Ids{1, 100}));
    // Record 2 joins record 1's element; a new element comes for record 3.
    write([&](Transaction& t) { return ix->index_document(t, rid(2), {vec_value(v)}); });
    write([&](Transaction& t) { return ix->index_document(t, rid(3), {vec_value(u)}); });
    for (const bool newer_first : {true, false}) {
        SCOPED_TRACE(newer_first);
        auto after = tx(false);
        if (newer_first) {
            EXPECT_EQ(sorted_ids(in(*after, v)), (Ids{1, 2}));
        }
        EXPECT_EQ(ids(in(*before, v)), (Ids{1, 100}));
        EXPECT_GT(in(*before, u).front().second, 1);
        EXPECT_EQ(sorted_ids(in(*after, v)), (Ids{1, 2}));
        EXPECT_EQ(in(*after, u).front(), at_u);
    }
    // Record 1 leaves; a reader from before still has it, a reader from after has only 2.
    auto middle = tx(false);
    write([&](Transaction& t) { return ix->remove_document(t, rid(1), {vec_value(v)}); });
    EXPECT_EQ(in(*tx(false), v).front(), at_v);
    EXPECT_EQ(sorted_ids(in(*middle, v)), (Ids{1, 2}));
    EXPECT_EQ(in(*tx(false), v).front(), at_v);
    EXPECT_EQ(ids(in(*before, v)), (Ids{1, 100}));
}

// The stored form of a layer, as one byte string: the node count, then each element's record
// (id, neighbour count, neighbours), all big-endian, in the layer's order.
std::string layer_image(const std::vector<std::pair<ElementId, std::vector<ElementId>>>& layer) {
    std::string out;
    const auto put = [&](uint64_t v, size_t width) {
        for (size_t i = width; i-- > 0;) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(layer.size(), 4);
    for (const auto& [id, ns] : layer) {
        put(id, 8);
        put(ns.size(), 2);
        for (ElementId n : ns) put(n, 8);
    }
    return out;
}

// A layer's chunks joined are the layer's stored form, whichever way a writer cut it: into one
// chunk per element record, as this index does, or into the 100,000-byte pieces of a writer
// that rewrites the whole layer on every save, or into any other pieces. Each cut loads, and
// the next save lays the layer out anew in records.
TEST_F(HnswStoredGraphTest, ALayerCutIntoOtherChunksLoadsAndIsLaidOutAnewOnItsNextSave) {
    auto ix = open(p);
    commit_inserts(*ix, 60);
    const auto joined = [&](const HnswState& st) {
        std::string image;
        for (uint32_t i = 0; i < st.layer0.chunk_count; ++i) image += chunk(0, i).value_or("?");
        return image;
    };
    EXPECT_EQ(joined(stored_state()), layer_image(ix->graph().layers()[0]));
    for (const size_t piece : {size_t{100000}, size_t{37}}) {
        SCOPED_TRACE(piece);
        HnswState st = stored_state();
        const std::string image = joined(st);
        const uint32_t old_count = st.layer0.chunk_count;
        uint32_t n = 0;
        {
            auto t = tx();
            for (size_t at = 0; at < image.size(); at += piece, ++n)
                ASSERT_OK(
                    t->set(key::index::Hl::encode(ikb, 0, n).value(), image.substr(at, piece)));
            for (uint32_t i = n; i < old_count; ++i)
                ASSERT_OK(t->del(key::index::Hl::encode(ikb, 0, i).value()));
            st.layer0.chunk_count = n;
            ++st.layer0.version;
            const revision::Buffer b = st.serialize();
            ASSERT_OK(t->set(key::index::Hs::encode(ikb).value(), std::string(b.begin(), b.end())));
            ASSERT_OK(t->commit());
        }
        ASSERT_EQ(stored_state().layer0.chunk_count, n);
        EXPECT_EQ(joined(stored_state()), image);
        EXPECT_EQ(graph_of(*reopened()), graph_of(*ix));
        // The next insertion writes the whole layer in its own layout; no piece of the cut
        // stays.
        check_state(*ix);
        {
            auto t = tx();
            ASSERT_OK(insert(*ix, *t, live));
            ASSERT_OK(t->commit());
        }
        const uint32_t count = stored_state().layer0.chunk_count;
        EXPECT_EQ(count, ix->graph().layers()[0].size() + 1);
        for (uint32_t i = count; i < n; ++i) EXPECT_FALSE(chunk(0, i).has_value()) << i;
        EXPECT_EQ(joined(stored_state()), layer_image(ix->graph().layers()[0]));
        EXPECT_EQ(graph_of(*reopened()), graph_of(*ix));
    }
}

TEST_F(HnswIndexTest, TheStoresShareOneIndexUntilItsDefinitionGoes) {
    IndexStores stores;
    sql::DefineIndexStatement def;
    def.name = "ix";
    def.what = "t";
    const sql::HnswParams p = params(2);
    auto tx = this->tx();
    const auto a = stores.get_index_hnsw(*tx, "ns", "db", def, p).value();
    EXPECT_EQ(stores.get_index_hnsw(*tx, "ns", "db", def, p).value(), a);
    sql::DefineIndexStatement other = def;
    other.what = "u";
    const auto b = stores.get_index_hnsw(*tx, "ns", "db", other, p).value();
    EXPECT_NE(b, a);
    ASSERT_OK(stores.index_removed("ns", "db", "t", "ix"));
    EXPECT_NE(stores.get_index_hnsw(*tx, "ns", "db", def, p).value(), a);
    stores.indexes_removed("ns", "db", "u");
    EXPECT_NE(stores.get_index_hnsw(*tx, "ns", "db", other, p).value(), b);
    const auto c = stores.get_index_hnsw(*tx, "ns", "db", other, p).value();
    stores.indexes_removed("ns");
    EXPECT_NE(stores.get_index_hnsw(*tx, "ns", "db", other, p).value(), c);
    // A document-id state that does not read back builds nothing.
    const key::index::IndexKeyBase ikb("ns", "db", "v", "ix");
    ASSERT_OK(tx->set(key::index::Hd::encode(ikb, std::nullopt).value(), std::string("\x02")));
    sql::DefineIndexStatement broken = def;
    broken.what = "v";
    EXPECT_EQ(stores.get_index_hnsw(*tx, "ns", "db", broken, p).error().message(),
              "Versioned error: A deserialization error occured: Invalid revision `2` for type "
              "`State`");
    ASSERT_OK(tx->cancel());
}

// A seeded level draw makes a build repeatable: the same seed over the same vectors gives the
// same graph, layer for layer; another seed gives other levels.
TEST_F(HnswIndexTest, ASeededLevelDrawBuildsTheSameGraphDrawForDraw) {
    const sql::HnswParams p = params(3, 4);
    std::mt19937_64 rng(11);
    std::vector<std::vector<double>> data;
    for (int i = 0; i < 300; ++i) data.push_back(random_vector(rng, 3));
    const auto build = [&](const char* name, uint64_t seed) {
        const key::index::IndexKeyBase at{"ns", "db", "t", name};
        auto t = tx();
        auto ix = HnswIndex::open(*t, at, p).value();
        ix->graph().seed_level_draw(seed);
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_OK(ix->index_document(*t, rid(static_cast<int64_t>(i)), {vec_value(data[i])}));
        EXPECT_OK(t->commit());
        return graph_of(*ix);
    };
    const std::vector<LayerDump> a = build("a", 5);
    ASSERT_GT(a.size(), 1u);
    EXPECT_EQ(build("b", 5), a);
    const std::vector<LayerDump> other = build("c", 6);
    const auto upper = [](const std::vector<LayerDump>& g) {
        std::vector<std::vector<ElementId>> out;
        for (size_t l = 1; l < g.size(); ++l) {
            auto& ids = out.emplace_back();
            for (const auto& [id, ns] : g[l]) ids.push_back(id);
        }
        return out;
    };
    EXPECT_NE(upper(other), upper(a));
}

}  // namespace
}  // namespace engine::idx::vector::hnsw
