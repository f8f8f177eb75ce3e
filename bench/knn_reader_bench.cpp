// Nearest neighbours for a record user whose vectors a field permission binds: the table is
// scanned and every record measured on her view as its index measures (the vector converted to
// the index's element type, the index's distance), by an M-tree's condition and by an HNSW
// index's. Beside them, the same scan by root under a condition that names its distance (the
// vector built-ins' measure on the raw numbers), and root served by each index. The peer:
// SQLite scanning the same vectors (F32 blobs) with a Euclidean distance function of its own,
// ordered by it, the first ten taken.
//
// 2,000 records of 16 elements (fixed seed), F32 for both indexes, Euclidean; k 10. Wall time.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/engine_store.hpp"
#include "bench/sqlite_file.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/auth.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;

// Builds one set of random vectors and asks for the ten nearest to one query vector, through the
// engine and through SQLite. The first call of fixture() fills the engine's store, checks that
// each operator finds ten records for both sessions, and keeps the vectors and the query.
// SqlitePeer copies the query and loads those same vectors, so both sides work from the same
// draws. The benchmarks differ just in session and operator text, and their setup stays outside
// the timed loops.
constexpr int kRecords = 2000;
constexpr int kDimension = 16;

// Advances the caller's generator by one draw per element, so the order of calls decides which
// vector gets which numbers.
std::vector<float> drawn_numbers(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<float> out(kDimension);
    for (float& x : out) x = static_cast<float>(u(rng));
    return out;
}

std::string vector_text(const std::vector<float>& v) {
    std::string out;
    // std::to_string writes six digits after the point, so 0.12345678 goes into the query text as
    // 0.123457.
    for (float x : v) out += (out.empty() ? "" : ", ") + std::to_string(x);
    return "[" + out + "]";
}

// euclid(a, b) over two blobs of F32 elements, as the index measures its F32 vectors.
void sqlite_euclid(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int n = sqlite3_value_bytes(argv[0]);
    // Blobs of different lengths, or of a length that isn't a whole number of floats, give NULL
    // instead of a read past the end.
    if (n != sqlite3_value_bytes(argv[1]) || n % static_cast<int>(sizeof(float)) != 0) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* a = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    const auto* b = static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]));
    double sum = 0;
    // The index counts bytes, not elements: 16 floats are 64 bytes, read in steps of 4. The memcpy
    // calls are there because a blob's address needn't be aligned for float.
    for (int i = 0; i < n; i += static_cast<int>(sizeof(float))) {
        float x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const double d = static_cast<double>(x) - static_cast<double>(y);
        sum += d * d;
    }
    // For (0, 0) and (3, 4) the sum is 9 + 16 = 25 and the result 5.
    sqlite3_result_double(ctx, std::sqrt(sum));
}

// Owns the prepared query. Its destructor runs before the base's, so the statement is finalized
// before the base is torn down.
struct SqlitePeer : bench::SqliteFile {
    sqlite3_stmt* knn = nullptr;
    std::vector<float> query;

    SqlitePeer(const std::vector<std::vector<float>>& rows, std::vector<float> q)
        : SqliteFile("knn-reader-sqlite"), query(std::move(q)) {
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
        // The function must be registered before the query below is prepared, since preparing
        // resolves the name euclid.
        bench::must(sqlite3_create_function(db, "euclid", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, sqlite_euclid, nullptr, nullptr) == SQLITE_OK,
                    "sqlite3_create_function");
        sqlite3_stmt* ins = nullptr;
        // One transaction around the inserts spares a commit for each row.
        exec("BEGIN");
        bench::must(sqlite3_prepare_v2(db, "INSERT INTO t (id, v) VALUES (?1, ?2)", -1, &ins,
                                       nullptr) == SQLITE_OK,
                    "prepare insert");
        for (size_t i = 0; i < rows.size(); ++i) {
            // Row 0 gets id 1, matching the engine's t:1.
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so the row's data must
            // stay in place until the step is done.
            sqlite3_bind_blob(ins, 2, rows[i].data(),
                              static_cast<int>(rows[i].size() * sizeof(float)), SQLITE_STATIC);
            bench::must(sqlite3_step(ins) == SQLITE_DONE, "insert");
            // A statement must be reset before its parameters can be bound again.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        bench::must(sqlite3_prepare_v2(db, "SELECT id FROM t ORDER BY euclid(v, ?1) LIMIT 10", -1,
                                       &knn, nullptr) == SQLITE_OK,
                    "prepare knn");
    }
    ~SqlitePeer() { sqlite3_finalize(knn); }

    // The ten nearest ids, read as the engine's answers are.
    int run() const {
        // Bound without a copy: query is a member and isn't changed after construction, so the
        // pointer holds for the whole run.
        sqlite3_bind_blob(knn, 1, query.data(), static_cast<int>(query.size() * sizeof(float)),
                          SQLITE_STATIC);
        int found = 0;
        while (sqlite3_step(knn) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(knn, 0));
            ++found;
        }
        // Ends the finished run, so that the next call can bind and step the same statement.
        sqlite3_reset(knn);
        return found;
    }
};

struct Fixture {
    bench::EngineStore store{"knn-reader"};
    iam::Session root;
    iam::Session reader;
    std::vector<std::vector<float>> rows;
    std::vector<float> query;
    std::string query_vector;

    Fixture() {
        store.ds->with_auth_enabled(true);
        root = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
        root.ns = "bench";
        root.db = "bench";
        reader.au = std::make_shared<const sql::Auth>(sql::Auth{iam::make_actor(
            "user:reader", {}, sql::Level{sql::Level::Record{"bench", "bench", "user:reader"}})});
        reader.ac = "rec";
        reader.rd = exe::run_on_big_stack([] { return syn::value("user:reader"); }).value();
        reader.ns = "bench";
        reader.db = "bench";
        const std::string dim = std::to_string(kDimension);
        // The condition WHERE true puts a permission on the field yet admits every record, so the
        // reader can still find ten. Both indexes are defined before the records, so the CREATE
        // statements below write to them too.
        run(root,
            "DEFINE TABLE t PERMISSIONS FULL;"
            "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE true;"
            "DEFINE INDEX m ON t FIELDS v MTREE DIMENSION " +
                dim + " DIST EUCLIDEAN TYPE F32; DEFINE INDEX h ON t FIELDS v HNSW DIMENSION " +
                dim + " DIST EUCLIDEAN TYPE F32;");
        std::mt19937_64 rng(2027);
        // Sends ten texts of 200 statements each. kRecords must stay a multiple of 200: with 2,050
        // the last batch would still run in full and make 2,200 records.
        for (int batch = 0; batch < kRecords; batch += 200) {
            std::string writes;
            for (int i = batch; i < batch + 200; ++i) {
                rows.push_back(drawn_numbers(rng));
                writes += "CREATE t:" + std::to_string(i + 1) +
                          " SET v = " + vector_text(rows.back()) + " RETURN NONE;";
            }
            run(root, writes);
        }
        // Drawn after the rows from the same generator, so changing kRecords or kDimension changes
        // the query as well.
        query = drawn_numbers(rng);
        query_vector = vector_text(query);
        // Each of them finds its ten.
        for (const char* op : {"<|10|>", "<|10,40|>", "<|10,EUCLIDEAN|>"})
            for (const iam::Session* who : {&root, &reader}) {
                // Three operators for two sessions make six checks, run before anything is timed.
                const std::string text =
                    std::string("SELECT VALUE id FROM t WHERE v ") + op + " " + query_vector;
                auto r = store.ds->execute(text, *who, std::nullopt);
                bench::must(r.has_value() && r->size() == 1 && r->front().result.has_value() &&
                                r->front().result->array() != nullptr &&
                                r->front().result->array()->size() == 10,
                            text.c_str());
            }
    }

    // Checks the call and then each statement's own result, since a text of many statements yields
    // one response per statement.
    void run(const iam::Session& who, const std::string& text) const {
        auto r = store.ds->execute(text, who, std::nullopt);
        bench::must(r.has_value(), text.c_str());
        for (const auto& resp : *r) bench::must(resp.result.has_value(), text.c_str());
    }
};

Fixture& fixture() {
    // Allocated once and never deleted, so no destructor runs for it at exit.
    static Fixture* f = new Fixture();
    return *f;
}

// The operator text selects the way of searching: two bare numbers for HNSW, one for the M-tree, a
// distance name for the plain scan. The text is built once, but each iteration executes it from
// text again.
void knn(benchmark::State& state, bool as_reader, const char* op) {
    Fixture& f = fixture();
    const std::string text = std::string("SELECT id FROM t WHERE v ") + op + " " + f.query_vector;
    for (auto _ : state) f.run(as_reader ? f.reader : f.root, text);
}

void KnnReader_MTreeMeasure(benchmark::State& state) {
    knn(state, true, "<|10|>");
}
void KnnReader_HnswMeasure(benchmark::State& state) {
    knn(state, true, "<|10,40|>");
}
void KnnRoot_NamedDistanceScan(benchmark::State& state) {
    knn(state, false, "<|10,EUCLIDEAN|>");
}
void KnnRoot_MTree(benchmark::State& state) {
    knn(state, false, "<|10|>");
}
void KnnRoot_Hnsw(benchmark::State& state) {
    knn(state, false, "<|10,40|>");
}

void KnnSqlite_Scan(benchmark::State& state) {
    // Needs the fixture's vectors, so running this benchmark alone still builds the engine's store
    // first.
    static SqlitePeer* peer = new SqlitePeer(fixture().rows, fixture().query);
    // Confirms ten rows before timing, as run() itself stops at any result other than a row.
    bench::must(peer->run() == 10, "sqlite knn");
    for (auto _ : state) benchmark::DoNotOptimize(peer->run());
}

BENCHMARK(KnnReader_MTreeMeasure)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnReader_HnswMeasure)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnRoot_NamedDistanceScan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnRoot_MTree)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnRoot_Hnsw)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnSqlite_Scan)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
