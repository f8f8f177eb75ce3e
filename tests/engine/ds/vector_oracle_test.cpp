// Brute force is the oracle of every vector index. Generated tables of every element type and
// distance, under an MTREE and an HNSW index, are searched through the index (`<|k|>`, and
// `<|k,ef|>` with ef above the table's size, where the HNSW walk reaches every element) and by
// brute force (`<|k,DIST|>`):
// - the index answers exactly k rows (all there are, when fewer), nearest first, with the
//   distances of the k nearest brute-force rows; every record nearer than the k-th distance is
//   among them, and records tied at the k-th distance on one vector come in ascending
//   document order (the records were created in id order, so in ascending id order);
// - a search with a condition answers only rows that pass it and, through the exact index (the
//   M-tree), the brute-force answer over the rows that pass;
// - every answer is the same after the store is reopened;
// - after random writes, rolled-back blocks and skipped INSERT IGNOREs, every search answers
//   what it answers after REBUILD INDEX, and what brute force answers.
//
// Seed 1 runs by default. QVR_VECTOR_ORACLE_SEEDS=N runs seeds 1..N, QVR_VECTOR_ORACLE_SEED=S
// runs seed S alone (every failure names its seed), QVR_VECTOR_ORACLE_RECORDS=R makes tables
// of R records (80) and QVR_VECTOR_ORACLE_QUERIES=Q draws Q queries per table (4).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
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
    if (a == b) return true;
    const double tol = std::string_view(type) == "F32" ? 1e-5 : 1e-12;
    return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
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
// its walk and, within one vector, by document id.
void expect_as_brute_force(const Table& t, const std::vector<Row>& index,
                           const std::vector<Row>& brute, size_t k, size_t passing,
                           const std::string& where) {
    SCOPED_TRACE(where + "\n  index " + render(index) + "\n  brute " + render(brute));
    const size_t want = std::min(k, passing);
    ASSERT_EQ(index.size(), want);
    std::vector<Row> sorted = brute;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.id < b.id);
    });
    ASSERT_GE(sorted.size(), want);
    for (size_t i = 0; i < want; ++i) {
        EXPECT_TRUE(same_distance(index[i].distance, sorted[i].distance, t.type.c_str()))
            << "place " << i;
        if (i > 0) {
            EXPECT_LE(index[i - 1].distance, index[i].distance) << "place " << i;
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
        if (same_distance(r.distance, edge, t.type.c_str()))
            tied.push_back(r.id);
        else if (r.distance < edge)
            EXPECT_TRUE(found) << "record " << r.id << " is nearer than the last place";
        else
            EXPECT_FALSE(found) << "record " << r.id << " lies beyond the last place";
    }
    std::sort(tied.begin(), tied.end());
    const size_t inside =
        static_cast<size_t>(std::count_if(sorted.begin(), sorted.end(), [&](const Row& r) {
            return r.distance < edge && !same_distance(r.distance, edge, t.type.c_str());
        }));
    std::vector<int64_t> chosen;
    for (int64_t id : got)
        if (std::binary_search(tied.begin(), tied.end(), id)) chosen.push_back(id);
    EXPECT_EQ(chosen.size(), want - inside) << "answered ties";
    // Ties on one vector are one index entry: its documents in ascending order.
    const std::vector<int>& first = t.vectors[static_cast<size_t>(tied.front() - 1)];
    const bool one_vector = std::all_of(tied.begin(), tied.end(), [&](int64_t id) {
        return t.vectors[static_cast<size_t>(id - 1)] == first;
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
                    // The HNSW walk with a condition is not exact: it answers as many rows.
                    if (!s.cond.empty() && t.kind == "HNSW") {
                        EXPECT_EQ(index->size(), std::min(k, s.passing)) << iq;
                        continue;
                    }
                    expect_as_brute_force(t, *index, *bruted, k, s.passing, iq);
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
                    // Brute force over the same records, nearest first.
                    const std::string brute = fmt::format(
                        "SELECT VALUE [record::id(id), d] FROM (SELECT id, "
                        "vector::distance::knn() AS d FROM {} WHERE v <|{},{}|> {}{} ORDER BY d "
                        "LIMIT {})",
                        tb, k, distance, q, cond, k);
                    // The index sums its floats in parts: the last bits may differ.
                    if (kind == std::string("MTREE") || cond.empty()) {
                        std::string why;
                        const auto got = rows_of(value(queries.back()), why);
                        ASSERT_TRUE(got) << queries.back() << ": " << why;
                        const auto want = rows_of(value(brute), why);
                        ASSERT_TRUE(want) << brute << ": " << why;
                        bool same = got->size() == want->size();
                        for (size_t r = 0; same && r < got->size(); ++r)
                            same = (*got)[r].id == (*want)[r].id &&
                                   same_distance((*got)[r].distance, (*want)[r].distance, "F64");
                        EXPECT_TRUE(same) << queries.back() << "\n  index " << render(*got)
                                          << "\n  brute " << render(*want) << "\n  after "
                                          << fmt::format("{}", fmt::join(writes, "\n  "));
                    }
                }
                std::vector<std::string> before;
                for (const std::string& q : queries) before.push_back(last(q));
                ASSERT_EQ(last(fmt::format("REBUILD INDEX ix ON {}", tb)), "NONE");
                for (size_t i = 0; i < queries.size(); ++i)
                    EXPECT_EQ(before[i], last(queries[i])) << queries[i];
            }
        }
    }
}

}  // namespace vector_oracle_test
