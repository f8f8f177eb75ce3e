// Brute force is the oracle of every vector index. Generated tables of every element type and
// distance, under an MTREE and an HNSW index, are searched through the index (`<|k|>`, and
// `<|k,ef|>` with ef above the table's size, where the HNSW walk reaches every element) and by
// brute force (`<|k,DIST|>`):
// - the index answers the k nearest rows (all there are, when fewer) and the rows tied with
//   the k-th, nearest first, with the distances of the nearest brute-force rows; every record
//   nearer than the k-th distance is among them, and records tied at the k-th distance on one
//   vector come in ascending document order (the records were created in id order, so in
//   ascending id order);
// - a search with a condition answers only rows that pass it and, through the exact index (the
//   M-tree), the brute-force answer over the rows that pass;
// - every answer is the same after the store is reopened;
// - after random writes, rolled-back blocks and skipped INSERT IGNOREs, every search answers
//   what it answers after REBUILD INDEX, and what brute force answers;
// - after random writes of every kind of vector under every distance and element type, the
//   records the table holds, measured in the test itself, give the answers (the last test).
//
// Seed 1 runs by default. QVR_VECTOR_ORACLE_SEEDS=N runs seeds 1..N, QVR_VECTOR_ORACLE_SEED=S
// runs seed S alone (every failure names its seed), QVR_VECTOR_ORACLE_RECORDS=R makes tables
// of R records (80; the last test writes 3R/4 times over R/3 ids) and
// QVR_VECTOR_ORACLE_QUERIES=Q draws Q queries per table (4).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tests/engine/ds/catalogue_test_util.hpp"

namespace vector_oracle_test {

using namespace engine;

struct Settings {
    std::vector<uint64_t> seeds;
    size_t records = 80;
    size_t queries = 4;
};

size_t env_size(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

const Settings& settings() {
    static const Settings s = [] {
        Settings out;
        if (const char* one = std::getenv("QVR_VECTOR_ORACLE_SEED"); one != nullptr && *one)
            out.seeds.push_back(std::strtoull(one, nullptr, 10));
        else
            for (uint64_t i = 1; i <= env_size("QVR_VECTOR_ORACLE_SEEDS", 1); ++i)
                out.seeds.push_back(i);
        out.records = std::max<size_t>(env_size("QVR_VECTOR_ORACLE_RECORDS", 80), 1);
        out.queries = std::max<size_t>(env_size("QVR_VECTOR_ORACLE_QUERIES", 4), 1);
        return out;
    }();
    return s;
}

constexpr const char* kTypes[] = {"F64", "F32", "I64", "I32", "I16"};
constexpr const char* kDistances[] = {"EUCLIDEAN", "MANHATTAN",   "CHEBYSHEV",
                                      "HAMMING",   "MINKOWSKI 3", "COSINE"};

// One row of an answer: the record's number and the distance given for it.
struct Row {
    int64_t id = 0;
    double distance = 0;
};

std::string render(const std::vector<Row>& rows) {
    std::string out = "[";
    for (const Row& r : rows)
        out += fmt::format("{}{}:{}", out.size() > 1 ? " " : "", r.id, r.distance);
    return out + "]";
}

// The rows of `SELECT VALUE [record::id(id), vector::distance::knn()] ...`; none and a message
// for anything else.
std::optional<std::vector<Row>> rows_of(const sql::Value& v, std::string& why) {
    const sql::Array* a = v.array();
    if (a == nullptr) {
        why = v.to_string();
        return std::nullopt;
    }
    std::vector<Row> out;
    for (const sql::Value& item : a->items) {
        const sql::Array* pair = item.array();
        if (pair == nullptr || pair->size() != 2 || pair->items[0].number() == nullptr ||
            pair->items[1].number() == nullptr) {
            why = v.to_string();
            return std::nullopt;
        }
        out.push_back(
            Row{pair->items[0].number()->int_value(), pair->items[1].number()->to_float()});
    }
    return out;
}

// Brute force measures the records' own numbers in 64 bits; the index measures 32-bit floats in
// their own precision.
bool same_distance(double a, double b, const char* type) {
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    const double tol = std::string_view(type) == "F32" ? 1e-5 : 1e-12;
    return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

// Indexes order distances in the floats' total order, which puts a negative NaN (the cosine
// of a zero vector, as this processor makes it) before every number.
int64_t total_order(double d) {
    const auto bits = std::bit_cast<int64_t>(d);
    return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

class VectorOracle : public testing::Test {
  protected:
    void open() { ds_.emplace(ds::Datastore::open("rocksdb://" + dir_.path()).value()); }
    void SetUp() override { open(); }

    sql::Value value(const std::string& text) {
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        auto r = ds_->execute(text, session, {});
        if (!r) return sql::Value("call failed: " + r.error().message());
        if (r->empty()) return sql::Value("no response");
        auto& resp = r->back();
        return resp.result ? *resp.result : sql::Value(resp.result.error().message());
    }
    std::string last(const std::string& text) { return value(text).to_string(); }
    // Each response as query text, or its error's message.
    std::vector<std::string> run(const std::string& text) {
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        auto r = ds_->execute(text, session, {});
        if (!r) return {"call failed: " + r.error().message()};
        std::vector<std::string> out;
        for (const auto& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }

    void check_against_brute_force();

    kvs_test::TempDir dir_;
    std::optional<ds::Datastore> ds_;
};

// One generated table: its definition, its records' vectors and tags, and its queries.
struct Table {
    std::string name;
    std::string kind;  // MTREE or HNSW
    std::string type;
    std::string distance;
    size_t dim = 0;
    std::vector<std::vector<int>> vectors;  // record i + 1 holds vectors[i]
    std::vector<char> tags;

    std::string op(size_t k, const std::optional<std::string>& brute = std::nullopt) const {
        if (brute) return fmt::format("<|{},{}|>", k, *brute);
        if (kind == "HNSW")
            return fmt::format("<|{},{}|>", k, std::max<size_t>(40, 2 * vectors.size()));
        return fmt::format("<|{}|>", k);
    }
};

std::string vector_text(const std::vector<int>& v) {
    return fmt::format("[{}]", fmt::join(v, ", "));
}

// Small integers: exact in every element type, with many equal vectors and equal distances.
// Cosine measures no zero vector.
std::vector<int> random_vector(std::mt19937_64& rng, size_t dim, bool nonzero) {
    std::uniform_int_distribution<int> u(-3, 3);
    std::vector<int> v(dim);
    do {
        for (int& x : v) x = u(rng);
    } while (nonzero && std::all_of(v.begin(), v.end(), [](int x) { return x == 0; }));
    return v;
}

Table make_table(std::mt19937_64& rng, size_t n, std::string kind, std::string type,
                 std::string distance, size_t records) {
    Table t;
    t.name = fmt::format("t{}", n);
    t.kind = std::move(kind);
    t.type = std::move(type);
    t.distance = std::move(distance);
    t.dim = std::uniform_int_distribution<size_t>(2, 5)(rng);
    const bool nonzero = t.distance == "COSINE";
    for (size_t i = 0; i < records; ++i) {
        t.vectors.push_back(random_vector(rng, t.dim, nonzero));
        t.tags.push_back("abc"[std::uniform_int_distribution<int>(0, 2)(rng)]);
    }
    return t;
}

// The statements that define the table's index and then write its records in id order.
std::string table_statements(const Table& t) {
    std::string s = fmt::format("DEFINE INDEX ix ON {} FIELDS v {} DIMENSION {} DIST {} TYPE {};",
                                t.name, t.kind, t.dim, t.distance, t.type);
    for (size_t i = 0; i < t.vectors.size(); ++i)
        s += fmt::format("CREATE {}:{} SET v = {}, tag = '{}';", t.name, i + 1,
                         vector_text(t.vectors[i]), t.tags[i]);
    return s;
}

std::string knn_query(const Table& t, const std::string& op, const std::string& q,
                      const std::string& cond) {
    return fmt::format(
        "SELECT VALUE [record::id(id), vector::distance::knn()] FROM {} WHERE v {} "
        "{}{}",
        t.name, op, q, cond.empty() ? "" : " AND " + cond);
}

// Checks an index answer against the brute-force distances of every record the search may
// answer (`passing` of them): brute force breaks ties by record id, the index by the order of
// its walk and, within one vector, by document id. Where the records were `created` in id
// order (record i + 1 holding created[i]) and never rewritten, their document ids follow their
// ids.
void expect_as_brute_force(const std::string& type, const std::vector<std::vector<int>>* created,
                           const std::vector<Row>& index, const std::vector<Row>& brute, size_t k,
                           size_t passing, const std::string& where) {
    SCOPED_TRACE(where + "\n  index " + render(index) + "\n  brute " + render(brute));
    const size_t want = std::min(k, passing);
    ASSERT_GE(index.size(), want);
    std::vector<Row> sorted = brute;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
        return std::pair(total_order(a.distance), a.id) < std::pair(total_order(b.distance), b.id);
    });
    ASSERT_GE(sorted.size(), index.size());
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_TRUE(same_distance(index[i].distance, sorted[i].distance, type.c_str()))
            << "place " << i;
        if (i > 0) {
            EXPECT_LE(total_order(index[i - 1].distance), total_order(index[i].distance))
                << "place " << i;
        }
    }
    if (want == 0) return;
    // Every record nearer than the last place is answered; the rest are ties at the last place.
    const double edge = sorted[want - 1].distance;
    std::vector<int64_t> got;
    for (const Row& r : index) got.push_back(r.id);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a record twice";
    std::vector<int64_t> tied;
    for (const Row& r : sorted) {
        const bool found = std::binary_search(got.begin(), got.end(), r.id);
        if (same_distance(r.distance, edge, type.c_str()))
            tied.push_back(r.id);
        else if (total_order(r.distance) < total_order(edge))
            EXPECT_TRUE(found) << "record " << r.id << " is nearer than the last place";
        else
            EXPECT_FALSE(found) << "record " << r.id << " lies beyond the last place";
    }
    std::sort(tied.begin(), tied.end());
    const size_t inside =
        static_cast<size_t>(std::count_if(sorted.begin(), sorted.end(), [&](const Row& r) {
            return total_order(r.distance) < total_order(edge) &&
                   !same_distance(r.distance, edge, type.c_str());
        }));
    std::vector<int64_t> chosen;
    for (int64_t id : got)
        if (std::binary_search(tied.begin(), tied.end(), id)) chosen.push_back(id);
    // Ties are the index's own: distances this near alike may differ in their last bits.
    EXPECT_GE(chosen.size(), want - inside) << "answered ties";
    if (created == nullptr) return;
    // Ties on one vector are one index entry: its documents in ascending order.
    const std::vector<int>& first = (*created)[static_cast<size_t>(tied.front() - 1)];
    const bool one_vector = std::all_of(tied.begin(), tied.end(), [&](int64_t id) {
        return (*created)[static_cast<size_t>(id - 1)] == first;
    });
    if (one_vector && chosen.size() <= tied.size()) {
        EXPECT_EQ(chosen, std::vector<int64_t>(tied.begin(), tied.begin() + chosen.size()))
            << "ties on one vector in document order";
    }
}

void VectorOracle::check_against_brute_force() {
    const Settings& cfg = settings();
    for (uint64_t seed : cfg.seeds) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_VECTOR_ORACLE_SEED={})", seed, seed));
        std::mt19937_64 rng(seed);
        std::vector<Table> tables;
        for (const char* kind : {"MTREE", "HNSW"})
            for (const char* type : kTypes)
                for (const char* distance : kDistances)
                    tables.push_back(make_table(rng, 1000 * seed + tables.size(), kind, type,
                                                distance, cfg.records));
        // Every search of every table with its answer, for the reopened store.
        std::vector<std::pair<std::string, std::string>> answers;
        for (const Table& t : tables) {
            const std::string where = fmt::format("{} {} {} DIMENSION {} ({})", t.kind, t.type,
                                                  t.distance, t.dim, t.name);
            SCOPED_TRACE(where);
            for (const std::string& r : run(table_statements(t)))
                ASSERT_TRUE(r == "NONE" || r.starts_with("[{")) << r;
            const std::string brute = t.distance;
            for (size_t n = 0; n < cfg.queries; ++n) {
                const std::string q =
                    vector_text(random_vector(rng, t.dim, t.distance == "COSINE"));
                const size_t k = std::uniform_int_distribution<size_t>(1, 12)(rng);
                const char tag = "abc"[n % 3];
                const size_t tagged =
                    static_cast<size_t>(std::count(t.tags.begin(), t.tags.end(), tag));
                struct Search {
                    std::string cond;
                    size_t passing;
                };
                for (const Search& s : {Search{"", t.vectors.size()},
                                        Search{fmt::format("tag = '{}'", tag), tagged}}) {
                    const std::string iq = knn_query(t, t.op(k), q, s.cond);
                    // Brute force over every record: the whole set of ties at the last place.
                    const std::string bq = knn_query(t, t.op(t.vectors.size(), brute), q, s.cond);
                    std::string why;
                    const sql::Value iv = value(iq);
                    const auto index = rows_of(iv, why);
                    ASSERT_TRUE(index) << iq << ": " << why;
                    const auto bruted = rows_of(value(bq), why);
                    ASSERT_TRUE(bruted) << bq << ": " << why;
                    answers.emplace_back(iq, iv.to_string());
                    for (const Row& r : *index)
                        EXPECT_TRUE(s.cond.empty() || t.tags[static_cast<size_t>(r.id - 1)] == tag)
                            << iq << ": record " << r.id << " fails the condition";
                    // The HNSW walk with a condition is not exact: it answers as many rows, and
                    // those tied with the last of them on one vector.
                    if (!s.cond.empty() && t.kind == "HNSW") {
                        EXPECT_GE(index->size(), std::min(k, s.passing)) << iq;
                        continue;
                    }
                    expect_as_brute_force(t.type, &t.vectors, *index, *bruted, k, s.passing, iq);
                }
            }
        }
        ds_.reset();
        open();
        for (const auto& [query, answer] : answers) EXPECT_EQ(last(query), answer) << query;
    }
}

TEST_F(VectorOracle, IndexSearchesAnswerAsBruteForceBeforeAndAfterAReopen) {
    check_against_brute_force();
}

// A random vector of reals written with three decimals: equal distances are unlikely.
std::string real_vector(std::mt19937_64& rng, size_t dim) {
    std::uniform_int_distribution<int> u(-2000, 2000);
    std::vector<std::string> xs;
    for (size_t i = 0; i < dim; ++i) xs.push_back(fmt::format("{:.3f}", u(rng) / 1000.0));
    return fmt::format("[{}]", fmt::join(xs, ", "));
}

// One random write: single statements, blocks that cancel or fail half-way, INSERT IGNOREs
// whose skipped records the vector index wrote before the unique index refused them, UPSERTs.
std::string random_write(std::mt19937_64& rng, const std::string& tb, size_t dim) {
    const auto id = [&] { return std::uniform_int_distribution<int>(1, 30)(rng); };
    const auto email = [&] { return std::uniform_int_distribution<int>(1, 40)(rng); };
    const auto tag = [&] { return "abc"[std::uniform_int_distribution<int>(0, 2)(rng)]; };
    const auto create = [&] {
        return fmt::format("CREATE {}:{} SET v = {}, email = {}, tag = '{}'", tb, id(),
                           real_vector(rng, dim), email(), tag());
    };
    const auto update = [&] {
        return fmt::format("UPDATE {}:{} SET v = {}", tb, id(), real_vector(rng, dim));
    };
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
        case 0:
        case 1:
            return create();
        case 2:
            return update();
        case 3:
            return fmt::format("DELETE {}:{}", tb, id());
        case 4:
            return fmt::format(
                "INSERT IGNORE INTO {0} [{{ id: {1}, v: {2}, email: {3}, tag: 'a' }}, {{ id: {4}, "
                "v: {5}, email: {6}, tag: 'b' }}]",
                tb, id(), real_vector(rng, dim), email(), id(), real_vector(rng, dim), email());
        case 5:
            return fmt::format("BEGIN; {}; {}; CANCEL", create(), update());
        case 6:
            return fmt::format("BEGIN; {}; {}; THROW 'no'; COMMIT", create(), update());
        default:
            return fmt::format("UPSERT {}:{} SET v = {}, email = {}", tb, id(),
                               real_vector(rng, dim), email());
    }
}

// Two answers of one search, before and after a rebuild: the same distances place by place, and
// the same records, though records at one distance may come in another order (an index orders
// them by its walk, which a rebuild changes). The last run of ties may go on past the answer's
// end, so its records may be others at the same distance.
void expect_same_but_ties(const sql::Value& before, const sql::Value& after,
                          const std::string& where) {
    std::string why;
    const auto a = rows_of(before, why);
    ASSERT_TRUE(a) << where << ": " << why;
    const auto b = rows_of(after, why);
    ASSERT_TRUE(b) << where << ": " << why;
    SCOPED_TRACE(where + "\n  before " + render(*a) + "\n  after  " + render(*b));
    ASSERT_EQ(a->size(), b->size());
    for (size_t i = 0; i < a->size(); ++i)
        EXPECT_TRUE(same_distance((*a)[i].distance, (*b)[i].distance, "F64")) << "place " << i;
    for (size_t from = 0; from < a->size();) {
        size_t to = from + 1;
        while (to < a->size() && same_distance((*a)[to].distance, (*a)[from].distance, "F64")) ++to;
        if (to == a->size()) break;
        std::vector<int64_t> x, y;
        for (size_t i = from; i < to; ++i) x.push_back((*a)[i].id), y.push_back((*b)[i].id);
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        EXPECT_EQ(x, y) << "places " << from << " to " << to - 1;
        from = to;
    }
}

TEST_F(VectorOracle, AfterRandomWritesAndRollbacksSearchesAnswerAsARebuild) {
    const Settings& cfg = settings();
    for (uint64_t seed : cfg.seeds) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_VECTOR_ORACLE_SEED={})", seed, seed));
        std::mt19937_64 rng(seed);
        size_t n = 0;
        for (const char* kind : {"MTREE", "HNSW"}) {
            for (const char* distance : {"EUCLIDEAN", "MANHATTAN"}) {
                const std::string tb = fmt::format("w{}_{}", seed, n++);
                SCOPED_TRACE(fmt::format("{} {} ({})", kind, distance, tb));
                constexpr size_t kDim = 4;
                // The vector index is kept before the unique one (by name), so a record the
                // unique index refuses has already been written to the vector index.
                ASSERT_EQ(last(fmt::format("DEFINE INDEX ix ON {} FIELDS v {} DIMENSION {} DIST "
                                           "{} TYPE F64; DEFINE INDEX uq ON {} FIELDS email "
                                           "UNIQUE",
                                           tb, kind, kDim, distance, tb)),
                          "NONE");
                std::vector<std::string> writes;
                for (size_t i = 0; i < 3 * cfg.records / 2; ++i)
                    writes.push_back(random_write(rng, tb, kDim));
                for (const std::string& w : writes) (void)last(w);
                const std::string ef = kind == std::string("HNSW") ? ",200" : "";
                std::vector<std::string> queries;
                for (size_t i = 0; i < 2 * cfg.queries; ++i) {
                    const size_t k = std::uniform_int_distribution<size_t>(1, 8)(rng);
                    const std::string q = real_vector(rng, kDim);
                    const std::string cond =
                        i % 2 == 0 ? "" : fmt::format(" AND tag = '{}'", "abc"[i % 3]);
                    queries.push_back(fmt::format(
                        "SELECT VALUE [record::id(id), vector::distance::knn()] FROM {} WHERE v "
                        "<|{}{}|> {}{}",
                        tb, k, ef, q, cond));
                    // Brute force over every record the search may answer. The index sums its
                    // floats in parts: the last bits may differ, and so may the order of two
                    // records whose distances differ only there.
                    const std::string brute = fmt::format(
                        "SELECT VALUE [record::id(id), vector::distance::knn()] FROM {} WHERE v "
                        "<|{},{}|> {}{}",
                        tb, writes.size() + 1, distance, q, cond);
                    if (kind == std::string("MTREE") || cond.empty()) {
                        std::string why;
                        const auto got = rows_of(value(queries.back()), why);
                        ASSERT_TRUE(got) << queries.back() << ": " << why;
                        const auto want = rows_of(value(brute), why);
                        ASSERT_TRUE(want) << brute << ": " << why;
                        expect_as_brute_force("F64", nullptr, *got, *want, k, want->size(),
                                              queries.back() + "\n  after " +
                                                  fmt::format("{}", fmt::join(writes, "\n  ")));
                    }
                }
                std::vector<sql::Value> before;
                for (const std::string& q : queries) before.push_back(value(q));
                ASSERT_EQ(last(fmt::format("REBUILD INDEX ix ON {}", tb)), "NONE");
                for (size_t i = 0; i < queries.size(); ++i)
                    expect_same_but_ties(before[i], value(queries[i]), queries[i]);
            }
        }
    }
}

// ---- distances measured here, for every element type, as the index measures them ----

namespace measured {

enum class Kind { Chebyshev, Cosine, Euclidean, Hamming, Jaccard, Manhattan, Minkowski, Pearson };

struct Measure {
    const char* text;
    Kind kind;
    double order = 0;  // Minkowski's
};

constexpr Measure kMeasures[] = {
    {"EUCLIDEAN", Kind::Euclidean},
    {"MANHATTAN", Kind::Manhattan},
    {"COSINE", Kind::Cosine},
    {"PEARSON", Kind::Pearson},
    {"JACCARD", Kind::Jaccard},
    {"HAMMING", Kind::Hamming},
    {"CHEBYSHEV", Kind::Chebyshev},
    {"MINKOWSKI 0.5", Kind::Minkowski, 0.5},
    {"MINKOWSKI 3", Kind::Minkowski, 3},
};

// Integer sums, differences and products wrap around in the element's width.
template <typename T>
T wrap_add(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <typename T>
T wrap_sub(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <typename T>
T wrap_mul(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<uint64_t>(static_cast<U>(a)) * static_cast<U>(b));
}

// In the element type: b - a, or a - b where that is negative (floats: their own |a - b|).
template <typename T>
T abs_diff(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::abs(a - b);
    } else {
        const T d = wrap_sub(b, a);
        return d < 0 ? wrap_sub(a, b) : d;
    }
}

// The set Jaccard counts in: floats by their bits, integers by value.
template <typename T>
uint64_t value_key(T x) {
    if constexpr (std::is_same_v<T, double>) return std::bit_cast<uint64_t>(x);
    if constexpr (std::is_same_v<T, float>) return std::bit_cast<uint32_t>(x);
    if constexpr (std::is_integral_v<T>) return static_cast<uint64_t>(static_cast<int64_t>(x));
}

template <typename T>
double measure(const Measure& m, const std::vector<T>& a, const std::vector<T>& b) {
    constexpr bool kF64 = std::is_same_v<T, double>;
    constexpr bool kF32 = std::is_same_v<T, float>;
    constexpr bool kI16 = std::is_same_v<T, int16_t>;
    const size_t n = a.size();  // both of the index's dimension
    const auto w = [](T x) { return static_cast<double>(x); };
    switch (m.kind) {
        case Kind::Chebyshev: {
            if constexpr (kI16) {
                double top = 0;
                for (size_t i = 0; i < n; ++i) top = std::max(top, std::abs(w(a[i]) - w(b[i])));
                return top;
            } else {
                T top = 0;
                for (size_t i = 0; i < n; ++i)
                    if (abs_diff(a[i], b[i]) > top) top = abs_diff(a[i], b[i]);
                return w(top);
            }
        }
        case Kind::Cosine: {
            if constexpr (kF64 || kF32) {
                T dot = 0, aa = 0, bb = 0;
                for (size_t i = 0; i < n; ++i) {
                    dot += a[i] * b[i];
                    aa += a[i] * a[i];
                    bb += b[i] * b[i];
                }
                return 1 - w(dot) / (w(std::sqrt(aa)) * w(std::sqrt(bb)));
            } else {
                T dot = 0;
                double aa = 0, bb = 0;
                for (size_t i = 0; i < n; ++i) {
                    dot = wrap_add(dot, wrap_mul(a[i], b[i]));
                    aa += w(a[i]) * w(a[i]);
                    bb += w(b[i]) * w(b[i]);
                }
                return 1 - w(dot) / (std::sqrt(aa) * std::sqrt(bb));
            }
        }
        case Kind::Euclidean: {
            if constexpr (kI16) {
                double sum = 0;
                for (size_t i = 0; i < n; ++i) sum += (w(a[i]) - w(b[i])) * (w(a[i]) - w(b[i]));
                return std::sqrt(sum);
            } else if constexpr (kF64 || kF32) {
                T sum = 0;
                for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
                return std::sqrt(w(sum));
            } else {
                T sum = 0;
                for (size_t i = 0; i < n; ++i) {
                    const T d = wrap_sub(a[i], b[i]);
                    sum = wrap_add(sum, wrap_mul(d, d));
                }
                return std::sqrt(w(sum));
            }
        }
        case Kind::Hamming: {
            double count = 0;
            for (size_t i = 0; i < n; ++i) count += a[i] != b[i] ? 1 : 0;
            return count;
        }
        case Kind::Jaccard: {
            std::set<uint64_t> values;
            for (T x : a) values.insert(value_key(x));
            double common = 0;
            for (T x : b)
                if (!values.insert(value_key(x)).second) common += 1;
            const double share = common / static_cast<double>(values.size());
            return kF64 ? 1 - share : share;
        }
        case Kind::Manhattan: {
            if constexpr (kI16) {
                double sum = -0.0;
                for (size_t i = 0; i < n; ++i) sum += std::abs(w(wrap_sub(a[i], b[i])));
                return sum;
            } else if constexpr (kF64 || kF32) {
                T sum = 0;
                for (size_t i = 0; i < n; ++i) sum += std::abs(a[i] - b[i]);
                return w(sum);
            } else {
                T sum = 0;
                for (size_t i = 0; i < n; ++i) sum = wrap_add(sum, abs_diff(a[i], b[i]));
                return w(sum);
            }
        }
        case Kind::Minkowski: {
            double sum = -0.0;
            for (size_t i = 0; i < n; ++i) sum += std::pow(std::abs(w(a[i]) - w(b[i])), m.order);
            return std::pow(sum, 1 / m.order);
        }
        case Kind::Pearson: {
            const auto mean = [&](const std::vector<T>& v) {
                if constexpr (kF64 || kF32) {
                    T sum = 0;
                    for (T x : v) sum += x;
                    return w(sum / static_cast<T>(n));
                } else {
                    T sum = 0;
                    for (T x : v) sum = wrap_add(sum, x);
                    return w(static_cast<T>(sum / static_cast<T>(n)));
                }
            };
            const double ma = mean(a), mb = mean(b);
            double cov = 0, va = 0, vb = 0;
            for (size_t i = 0; i < n; ++i) {
                const double da = w(a[i]) - ma, db = w(b[i]) - mb;
                cov += da * db;
                va += da * da;
                vb += db * db;
            }
            return va * vb == 0 ? 0 : cov / std::sqrt(va * vb);
        }
    }
    return std::nan("");
}

// One number as a record holds it: written as an integer or as a float.
struct Num {
    bool integer = true;
    int64_t i = 0;
    double f = 0;

    std::string text() const { return integer ? std::to_string(i) : fmt::format("{:.17e}", f); }
    double as_f64() const { return integer ? static_cast<double>(i) : f; }
};

using Elements = std::variant<std::vector<double>, std::vector<float>, std::vector<int64_t>,
                              std::vector<int32_t>, std::vector<int16_t>>;

// The vector the index builds of the numbers (integers are only written to integer indexes, in
// their range).
Elements elements(const std::string& type, const std::vector<Num>& xs) {
    const auto fill = [&](auto out) {
        using T = typename decltype(out)::value_type;
        for (const Num& x : xs) {
            if constexpr (std::is_floating_point_v<T>)
                out.push_back(static_cast<T>(x.as_f64()));
            else
                out.push_back(static_cast<T>(x.i));
        }
        return Elements(std::move(out));
    };
    if (type == "F64") return fill(std::vector<double>{});
    if (type == "F32") return fill(std::vector<float>{});
    if (type == "I64") return fill(std::vector<int64_t>{});
    if (type == "I32") return fill(std::vector<int32_t>{});
    return fill(std::vector<int16_t>{});
}

// The distance from a stored vector to the query. The M-tree takes an equal vector to be at 0
// without measuring it; the HNSW graph measures it.
double distance(const Measure& m, const Elements& stored, const Elements& query, bool equal_is_0) {
    if (equal_is_0 && stored == query) return 0;
    return std::visit(
        [&](const auto& a) {
            using V = std::decay_t<decltype(a)>;
            return measure(m, a, std::get<V>(query));
        },
        stored);
}

// Numbers of every kind the type takes: small ones that repeat, zeros, the type's extremes,
// and reals for the float types.
Num draw_num(std::mt19937_64& rng, const std::string& type) {
    const int pick = std::uniform_int_distribution<int>(0, 19)(rng);
    const auto small = [&] { return std::uniform_int_distribution<int64_t>(-3, 3)(rng); };
    if (pick < 12) return Num{true, small(), 0};
    const bool low = pick % 2 == 0;
    if (type == "I64")
        return Num{true, low ? std::numeric_limits<int64_t>::min() + 1
                             : std::numeric_limits<int64_t>::max()};
    if (type == "I32")
        return Num{true,
                   low ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max()};
    if (type == "I16")
        return Num{true,
                   low ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int16_t>::max()};
    // Fractions exact in binary, and reals that are not, whose sums round.
    if (pick < 14)
        return Num{false, 0, small() + std::uniform_int_distribution<int>(1, 7)(rng) / 8.0};
    if (pick < 16) return Num{false, 0, std::uniform_int_distribution<int>(-3000, 3000)(rng) / 1e3};
    // Large and tiny floats, within what the type's squares hold.
    const double big = type == "F32" ? 1e18 : 1e150;
    const double tiny = type == "F32" ? 1e-20 : 1e-300;
    return Num{false, 0, (pick < 18 ? big : tiny) * (low ? -1 : 1)};
}

std::vector<Num> draw_vector(std::mt19937_64& rng, const std::string& type, size_t dim,
                             std::vector<std::vector<Num>>& seen) {
    const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    // Vectors that repeat, and zero vectors.
    if (pick < 3 && !seen.empty())
        return seen[std::uniform_int_distribution<size_t>(0, seen.size() - 1)(rng)];
    if (pick == 3) return std::vector<Num>(dim);
    std::vector<Num> v;
    for (size_t i = 0; i < dim; ++i) v.push_back(draw_num(rng, type));
    seen.push_back(v);
    return v;
}

std::string text_of(const std::vector<Num>& v) {
    std::vector<std::string> xs;
    for (const Num& x : v) xs.push_back(x.text());
    return fmt::format("[{}]", fmt::join(xs, ", "));
}

struct Record {
    std::vector<Num> v;
    char tag = 'a';
};

}  // namespace measured

// Every distance and element type under both vector indexes, after random CREATEs, UPDATEs,
// UPSERTs and DELETEs (vectors that repeat, zero vectors, extreme elements) and blocks that
// roll back. A write the index refuses (a distance that is no number) fails as a whole. The
// records the table holds afterwards are measured here against each query:
// - the M-tree answers as brute force, with a condition too;
// - HNSW, searched with ef above the table's size, answers records the table holds, each at
//   its own distance, nearest first, and no more than k;
// - every answer is the same after the store is reopened.
TEST_F(VectorOracle, AfterRandomWritesIndexesAnswerAsDistancesMeasuredHere) {
    using namespace measured;
    const Settings& cfg = settings();
    const size_t ids = std::max<size_t>(cfg.records / 3, 4);
    const size_t writes = std::max<size_t>(3 * cfg.records / 4, 4);
    for (uint64_t seed : cfg.seeds) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_VECTOR_ORACLE_SEED={})", seed, seed));
        std::mt19937_64 rng(seed);
        std::vector<std::pair<std::string, std::string>> answers;
        size_t n = 0;
        for (const char* kind : {"MTREE", "HNSW"})
            for (const char* type : kTypes)
                for (const Measure& m : kMeasures) {
                    const bool mtree = kind == std::string("MTREE");
                    const std::string tb = fmt::format("r{}_{}", seed, n++);
                    const size_t dim = std::uniform_int_distribution<size_t>(2, 4)(rng);
                    const std::string params =
                        mtree ? fmt::format(" CAPACITY {}",
                                            std::uniform_int_distribution<int>(2, 5)(rng))
                              : "";
                    const std::string define = fmt::format(
                        "DEFINE INDEX ix ON {} FIELDS v {} DIMENSION {} DIST {} TYPE "
                        "{}{}",
                        tb, kind, dim, m.text, type, params);
                    SCOPED_TRACE(define);
                    ASSERT_EQ(last(define), "NONE");
                    std::vector<std::vector<Num>> seen;
                    std::vector<std::string> done;
                    const auto id = [&] {
                        return std::uniform_int_distribution<size_t>(1, ids)(rng);
                    };
                    const auto tag = [&] {
                        return "abc"[std::uniform_int_distribution<int>(0, 2)(rng)];
                    };
                    const auto vec = [&] { return text_of(draw_vector(rng, type, dim, seen)); };
                    for (size_t w = 0; w < writes; ++w) {
                        std::string text;
                        switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
                            case 0:
                            case 1:
                                text = fmt::format("CREATE {}:{} SET v = {}, tag = '{}'", tb, id(),
                                                   vec(), tag());
                                break;
                            case 2:
                            case 3:
                                text = fmt::format("UPDATE {}:{} SET v = {}", tb, id(), vec());
                                break;
                            case 4:
                                text = fmt::format("UPSERT {}:{} SET v = {}, tag = '{}'", tb, id(),
                                                   vec(), tag());
                                break;
                            case 5:
                                text = fmt::format("DELETE {}:{}", tb, id());
                                break;
                            case 6:
                                text = fmt::format(
                                    "BEGIN; CREATE {0}:{1} SET v = {2}, tag = 'a'; UPDATE {0}:{3} "
                                    "SET v = {4}; DELETE {0}:{5}; CANCEL",
                                    tb, id(), vec(), id(), vec(), id());
                                break;
                            default:
                                text = fmt::format(
                                    "BEGIN; UPSERT {0}:{1} SET v = {2}; DELETE {0}:{3}; THROW "
                                    "'no'; COMMIT",
                                    tb, id(), vec(), id());
                        }
                        (void)run(text);
                        done.push_back(text);
                    }
                    const std::string history = fmt::format("after\n  {}", fmt::join(done, "\n  "));
                    // The records as the table holds them.
                    const sql::Value held =
                        value(fmt::format("SELECT VALUE [record::id(id), v, tag] FROM {}", tb));
                    ASSERT_NE(held.array(), nullptr) << held.to_string();
                    std::map<int64_t, Record> records;
                    for (const sql::Value& r : held.array()->items) {
                        const auto& row = r.array()->items;
                        Record rec;
                        for (const sql::Value& x : row[1].array()->items) {
                            const sql::Number& num = *x.number();
                            rec.v.push_back(num.is_int() ? Num{true, num.int_value(), 0}
                                                         : Num{false, 0, num.to_float()});
                        }
                        rec.tag = row[2].strand()->front();
                        records[row[0].number()->int_value()] = std::move(rec);
                    }
                    for (size_t qn = 0; qn < cfg.queries; ++qn) {
                        const std::vector<Num> q = draw_vector(rng, type, dim, seen);
                        const Elements qe = elements(type, q);
                        const size_t k = std::uniform_int_distribution<size_t>(1, 10)(rng);
                        const char want_tag = "abc"[qn % 3];
                        for (const bool filtered : {false, true}) {
                            const std::string op =
                                mtree ? fmt::format("<|{}|>", k)
                                      : fmt::format("<|{},{}|>", k, std::max<size_t>(40, 2 * ids));
                            const std::string iq = fmt::format(
                                "SELECT VALUE [record::id(id), vector::distance::knn()] FROM {} "
                                "WHERE v {} {}{}",
                                tb, op, text_of(q),
                                filtered ? fmt::format(" AND tag = '{}'", want_tag) : "");
                            std::vector<Row> brute;
                            // A record the index cannot measure against the query fails the
                            // search where the search reaches it, whatever the condition.
                            bool measurable = true;
                            for (const auto& [rid, rec] : records) {
                                const double d = distance(m, elements(type, rec.v), qe, mtree);
                                measurable = measurable && std::isfinite(d);
                                if (!filtered || rec.tag == want_tag) brute.push_back(Row{rid, d});
                            }
                            const sql::Value iv = value(iq);
                            answers.emplace_back(iq, iv.to_string());
                            std::string why;
                            const auto index = rows_of(iv, why);
                            if (!measurable && !index) continue;
                            ASSERT_TRUE(index) << iq << ": " << why << "\n" << history;
                            SCOPED_TRACE(
                                fmt::format("{}\n  index {}\n  {}", iq, render(*index), history));
                            if (mtree) {
                                expect_as_brute_force(type, nullptr, *index, brute, k, brute.size(),
                                                      iq);
                                continue;
                            }
                            // Without a condition the walk reaches every element, where
                            // every distance is a number to steer it.
                            if (!filtered && measurable)
                                expect_as_brute_force(type, nullptr, *index, brute, k, brute.size(),
                                                      iq);
                            std::set<int64_t> answered;
                            for (size_t i = 0; i < index->size(); ++i) {
                                const Row& r = (*index)[i];
                                EXPECT_TRUE(answered.insert(r.id).second)
                                    << "record " << r.id << " twice";
                                const auto it = records.find(r.id);
                                ASSERT_NE(it, records.end())
                                    << "record " << r.id << " is not in the table";
                                EXPECT_TRUE(!filtered || it->second.tag == want_tag)
                                    << "record " << r.id << " fails the condition";
                                EXPECT_TRUE(same_distance(
                                    r.distance,
                                    distance(m, elements(type, it->second.v), qe, false), type))
                                    << "record " << r.id;
                                if (i > 0) {
                                    EXPECT_LE(total_order((*index)[i - 1].distance),
                                              total_order(r.distance))
                                        << "place " << i;
                                }
                            }
                        }
                    }
                }
        ds_.reset();
        open();
        for (const auto& [query, answer] : answers) EXPECT_EQ(last(query), answer) << query;
    }
}

}  // namespace vector_oracle_test
