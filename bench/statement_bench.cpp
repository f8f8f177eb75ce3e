// Statements on stored records, the engine next to SQLite doing the same work on the tracker's
// `test` rows: (a) 1,000 creates in one transaction, each answering the record it made or, as
// SQLite's inserts do, nothing (and raw RocksDB writing the same bytes),
// (b) a point read by record id, (c) a filtered, ordered read of the top 50 over 100,000 rows,
// (d) a full scan of those rows, (f) a statement that reads nothing, from an engine thread and
// from a client thread, (g) one that reads nothing but whose built-ins build and free blocks of
// many sizes, each charged to its call's account.
//
// Both sides run on one thread with no crossing (the engine's calls run inline on an engine
// thread), both with statements prepared once outside the timed loop: parsed queries here,
// prepared statements there. Durability is the same on both: the engine store's default
// (each commit writes its log record to the file, no sync) against SQLite in WAL mode with
// synchronous=NORMAL (each commit appends to the WAL, no sync until a checkpoint). SQLite holds
// the rows as typed columns with an INTEGER PRIMARY KEY; (c) and (d) have no other index, so
// they are table scans on both sides, and (c') runs (c) again over an index on suite_uid and
// over one on (suite_uid, started) on both sides; (e) counts every row, SQLite by its table
// and the engine through a COUNT index. SQLite's page cache (256 MiB) holds the whole table, as the
// engine store's default block cache does: once loaded, the fixtures are flushed to table files,
// as a store at rest holds its rows, and read through that cache. QVR_BENCH_IN_MEMTABLE=1 leaves
// them in the memtable instead, where every read is a skip-list search.
//
// Each engine benchmark reports `vs_sqlite`: its wall time per iteration over that of the SQLite
// benchmark of the same case, which runs first (absent when a filter left that one out). An
// engine error fails the benchmark with its message rather than timing errors. Wall time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sqlite_file.hpp"
#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QVR_BENCH_CALLGRIND 1
#endif

namespace {

using namespace engine;
using bench::fresh_dir;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr int kRows = 100000;
// Rows per suite in the 100,000-row fixture: case (c) selects one suite's 1,000 rows.
constexpr int kSuiteRows = 1000;
constexpr int kTop = 50;

// ---- instruction counts ----

// Under `valgrind --tool=callgrind --instr-atstart=no` only the timed loops are instrumented,
// each dumped under its side, case and iterations ("engine:point:448"), so that instructions per
// iteration can be read where wall time is too noisy; outside valgrind these do nothing. With
// `--separate-threads=yes` each thread has its own dump: the engine's cases run on an engine
// thread, and the store's background work stays out of their counts. Read the dump of a case
// with the most iterations: a single-iteration run includes its first-use work.
void instructions_begin() {
#ifdef QVR_BENCH_CALLGRIND
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
#endif
}

void instructions_end(const benchmark::State& state, const char* side, const std::string& name) {
#ifdef QVR_BENCH_CALLGRIND
    const std::string label = fmt::format("{}:{}:{}", side, name, state.iterations());
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
#else
    (void)state;
    (void)side;
    (void)name;
#endif
}

// ---- the ratio between the two sides ----

// SQLite's wall time per iteration, by case, from the SQLite benchmark that ran last.
std::map<std::string, double>& sqlite_times() {
    static std::map<std::string, double> times;
    return times;
}

double per_iteration(const benchmark::State& state, Clock::time_point start) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0;
}

void record_sqlite(const benchmark::State& state, const std::string& name,
                   Clock::time_point start) {
    instructions_end(state, "sqlite", name);
    if (!state.error_occurred()) sqlite_times()[name] = per_iteration(state, start);
}

// `name` is the SQLite case compared with; `label` tells engine cases of one name apart.
void report_ratio(benchmark::State& state, const std::string& name, Clock::time_point start,
                  const std::string& label = {}, const char* side = "engine") {
    instructions_end(state, side, label.empty() ? name : label);
    if (state.error_occurred()) return;
    auto it = sqlite_times().find(name);
    if (it == sqlite_times().end() || it->second <= 0.0) {
        state.SetLabel("no SQLite run of this case to compare with");
        return;
    }
    const double ratio = per_iteration(state, start) / it->second;
    state.counters["vs_sqlite"] = ratio;
    state.SetLabel(fmt::format("{:.2f}x SQLite", ratio));
}

// ---- the engine side ----

iam::Session tracker_session() {
    iam::Session s;
    s.ns = "test_ns";
    s.db = "qvr_db";
    return s;
}

// The message of the statement that failed, or none when every statement succeeded. In a
// failed transaction the other statements only say that they were not executed.
std::optional<std::string> failure(const Result<std::vector<dbs::Response>>& r) {
    if (!r) return r.error().message();
    std::optional<std::string> first;
    for (const dbs::Response& resp : *r) {
        if (resp.result) continue;
        if (!resp.result.error().is(ErrorKind::QueryNotExecuted))
            return resp.result.error().message();
        if (!first) first = resp.result.error().message();
    }
    return first;
}

// The result array of the last statement, when there is one.
const sql::Array* last_array(const Result<std::vector<dbs::Response>>& r) {
    if (!r || r->empty() || !r->back().result) return nullptr;
    return r->back().result->array();
}

struct Engine {
    std::string dir = fresh_dir("statement-bench");
    std::optional<ds::Datastore> ds;
    iam::Session session = tracker_session();

    Engine() {
        Result<ds::Datastore> opened = ds::Datastore::open("rocksdb://" + dir);
        must(opened.has_value(), "open");
        ds.emplace(std::move(opened).value());
    }
    ~Engine() {
        ds.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Result<std::vector<dbs::Response>> run(const sql::Query& q,
                                           std::optional<sql::Object> vars = {}) const {
        return ds->process(q, session, std::move(vars));
    }
};

Result<sql::Query> parse(const std::string& text) {
    return exe::run_on_big_stack([&] { return syn::parse(text); });
}

// One transaction of 1,000 creates, the tracker's test start with `$suite` for the suite;
// `output` follows each CREATE's data clause.
std::string create_batch_text(std::string_view output = {}) {
    std::string text = "BEGIN;\n";
    for (int i = 0; i < kBatch; ++i)
        text += fmt::format(
            "CREATE test CONTENT {{ uid: 'u-{}', suite_uid: $suite, name: 'case {}', "
            "package: 'qvr.bench', status: 'running', started: time::now(), actions: 0 }}{};\n",
            i, i, output);
    text += "COMMIT;";
    return text;
}

// Row `n` of the 100,000-row fixture on either side: its suite, start second and status.
std::string suite_of(int n) {
    return fmt::format("s-{}", n / kSuiteRows);
}
std::string started_of(int n) {
    // Seconds after 2026-01-01T00:00:00Z, shuffled within a suite so that ORDER BY sorts.
    const int s = (n * 7919) % kRows;
    return fmt::format("2026-01-{:02}T{:02}:{:02}:{:02}Z", 1 + s / 86400, s / 3600 % 24,
                       s / 60 % 60, s % 60);
}
const char* status_of(int n) {
    return n % 10 == 0 ? "failed" : "passed";
}

// Whether the read fixtures are flushed to table files once loaded (the default), or left in
// the memtable.
bool fixtures_at_rest() {
    const char* v = getenv("QVR_BENCH_IN_MEMTABLE");
    return v == nullptr || std::string(v) != "1";
}

// The indexes a fixture's table holds besides its ids.
enum class Indexes { None, Suite, SuiteStarted };

// The index definitions of each fixture, as both sides declare them: the engine's stored as
// DEFINE INDEX stores them, before the rows, so that the rows' writes fill their entries.
std::vector<std::string> engine_indexes(Indexes ix) {
    switch (ix) {
        case Indexes::Suite:
            return {"DEFINE INDEX suite ON test FIELDS suite_uid",
                    "DEFINE INDEX total ON test COUNT"};
        case Indexes::SuiteStarted:
            return {"DEFINE INDEX suite_started ON test FIELDS suite_uid, started"};
        case Indexes::None:
            break;
    }
    return {};
}

std::optional<std::string> store_index(const Engine& e, const std::string& text) {
    Result<sql::Query> q = syn::parse(text);
    if (!q) return q.error().message();
    const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
    const auto& ix = std::get<sql::DefineIndexStatement>(def.v);
    auto tx = e.ds->transaction(true, ds::LockKind::Optimistic);
    if (!tx) return tx.error().message();
    auto key = key::table::Ix({*e.session.ns, *e.session.db, ix.what}, ix.name).encode();
    auto bytes = revision::to_bytes(ix);
    if (!key || !bytes) return "index definition";
    if (auto st = (*tx)->set(kvs::to_key(*key), std::string(bytes->begin(), bytes->end())); !st)
        return st.error().message();
    if (auto st = (*tx)->commit(); !st) return st.error().message();
    return std::nullopt;
}

// The 100,000 rows with ids test:0 ... test:99999, built once per process and index set. Holds
// the first failure instead when the engine could not build them.
struct EngineFixture {
    Engine engine;
    std::optional<std::string> error;

    explicit EngineFixture(Indexes ix) {
        exe::run_on_big_stack([&] {
            for (const std::string& def : engine_indexes(ix))
                if (!error) error = store_index(engine, def);
            for (int from = 0; from < kRows && !error; from += kBatch) {
                std::string text = "BEGIN;\n";
                for (int n = from; n < from + kBatch; ++n)
                    text += fmt::format(
                        "CREATE test:{} CONTENT {{ uid: 'u-{}', suite_uid: '{}', name: 'case {}', "
                        "package: 'qvr.bench', status: '{}', started: d'{}', actions: {}, "
                        "duration: {}.5 }};\n",
                        n, n, suite_of(n), n, status_of(n), started_of(n), n % 7, n % 60);
                text += "COMMIT;";
                error = failure(engine.ds->execute(text, engine.session));
            }
            // The count deltas of the writes folded into their total, as the background
            // compaction keeps them.
            if (!error && ix != Indexes::None)
                if (Status st = ds::index_compaction(*engine.ds, sql::Duration::from_secs(5)); !st)
                    error = st.error().message();
            if (!error && fixtures_at_rest())
                if (Status st = engine.ds->store().shutdown(); !st) error = st.error().message();
        });
    }
};

const EngineFixture& engine_fixture(Indexes ix = Indexes::None) {
    static const EngineFixture plain(Indexes::None);
    if (ix == Indexes::None) return plain;
    if (ix == Indexes::Suite) {
        static const EngineFixture suite(Indexes::Suite);
        return suite;
    }
    static const EngineFixture suite_started(Indexes::SuiteStarted);
    return suite_started;
}

// Runs `body` on an engine thread, so that the engine's calls inside run inline.
template <typename F>
void inline_on_engine(F&& body) {
    exe::run_on_big_stack([&] {
        body();
        return 0;
    });
}

// Times `q` over the fixture; `check` validates one untimed run's result array first. The
// runs with the first `warm` parameters go untimed before the loop: the store's block cache is
// empty after the fixture is flushed, while SQLite's page cache holds the table from its load,
// and the loop's count of instructions is to be that of reads through a filled cache.
template <typename Vars, typename Check>
void engine_read(benchmark::State& state, const char* name, const char* text, Vars&& vars,
                 Check&& check, Indexes ix = Indexes::None, int64_t warm = 0) {
    const EngineFixture& fx = engine_fixture(ix);
    if (fx.error) return state.SkipWithError(("fixture: " + *fx.error).c_str());
    Result<sql::Query> q = parse(text);
    if (!q) return state.SkipWithError(q.error().message().c_str());
    inline_on_engine([&] {
        {
            auto r = fx.engine.run(*q, vars(0));
            if (auto err = failure(r)) return state.SkipWithError(err->c_str());
            const sql::Array* rows = last_array(r);
            if (rows == nullptr || !check(*rows))
                return state.SkipWithError("unexpected result rows");
        }
        for (int64_t w = 0; w < warm; ++w)
            if (auto err = failure(fx.engine.run(*q, vars(w))))
                return state.SkipWithError(err->c_str());
        int64_t i = 0;
        instructions_begin();
        const auto start = Clock::now();
        for (auto _ : state) {
            auto r = fx.engine.run(*q, vars(i++));
            if (auto err = failure(r)) {
                state.SkipWithError(err->c_str());
                break;
            }
            benchmark::DoNotOptimize(r);
        }
        report_ratio(state, name, start);
    });
}

// ---- the SQLite side ----

struct Sqlite : bench::SqliteFile {
    Sqlite() : SqliteFile("statement-bench-sqlite") {
        // Room for every row, as the engine store's block cache has by default.
        exec("PRAGMA cache_size=-262144");
        exec(
            "CREATE TABLE test (id INTEGER PRIMARY KEY, uid TEXT NOT NULL, "
            "suite_uid TEXT NOT NULL, name TEXT NOT NULL, package TEXT NOT NULL, "
            "status TEXT NOT NULL, started TEXT NOT NULL, actions INTEGER NOT NULL, "
            "duration REAL)");
    }
};

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        must(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    void text(int col, const std::string& v) const {
        sqlite3_bind_text(s, col, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // Steps through every row, reading each column as the engine materialises every field.
    int64_t drain() const {
        int64_t rows = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
                if (sqlite3_column_type(s, c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(s, c));
                else
                    benchmark::DoNotOptimize(sqlite3_column_double(s, c));
            }
            ++rows;
        }
        must(rc == SQLITE_DONE, "sqlite3_step");
        sqlite3_reset(s);
        return rows;
    }
};

constexpr const char* kSqliteInsert =
    "INSERT INTO test (uid, suite_uid, name, package, status, started, actions) VALUES "
    "(?1, ?2, ?3, 'qvr.bench', 'running', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0)";

// The same indexes on the SQLite side.
const char* sqlite_indexes(Indexes ix) {
    switch (ix) {
        case Indexes::Suite:
            return "CREATE INDEX suite ON test (suite_uid)";
        case Indexes::SuiteStarted:
            return "CREATE INDEX suite_started ON test (suite_uid, started)";
        case Indexes::None:
            break;
    }
    return nullptr;
}

// The 100,000 rows with ids 0 ... 99999, as the engine's fixture holds them; built once per
// process and index set.
struct SqliteFixture : Sqlite {
    explicit SqliteFixture(Indexes ix) {
        if (const char* def = sqlite_indexes(ix)) exec(def);
        const Stmt ins(db,
                       "INSERT INTO test (id, uid, suite_uid, name, package, status, started, "
                       "actions, duration) VALUES (?1, ?2, ?3, ?4, 'qvr.bench', ?5, ?6, ?7, ?8)");
        for (int from = 0; from < kRows; from += kBatch) {
            exec("BEGIN");
            for (int n = from; n < from + kBatch; ++n) {
                sqlite3_bind_int64(ins.s, 1, n);
                ins.text(2, fmt::format("u-{}", n));
                ins.text(3, suite_of(n));
                ins.text(4, fmt::format("case {}", n));
                ins.text(5, status_of(n));
                ins.text(6, started_of(n));
                sqlite3_bind_int64(ins.s, 7, n % 7);
                sqlite3_bind_double(ins.s, 8, n % 60 + 0.5);
                must(sqlite3_step(ins.s) == SQLITE_DONE, "fixture insert");
                sqlite3_reset(ins.s);
            }
            exec("COMMIT");
        }
    }
};

const Sqlite& sqlite_fixture(Indexes ix = Indexes::None) {
    static const SqliteFixture plain(Indexes::None);
    if (ix == Indexes::None) return plain;
    if (ix == Indexes::Suite) {
        static const SqliteFixture suite(Indexes::Suite);
        return suite;
    }
    static const SqliteFixture suite_started(Indexes::SuiteStarted);
    return suite_started;
}

// Times `sql` over the fixture with `bind(stmt, i)` before each run; `rows` is what one run
// must give.
template <typename Bind>
void sqlite_read(benchmark::State& state, const char* name, const char* sql, Bind&& bind,
                 int64_t rows, Indexes ix = Indexes::None) {
    const Sqlite& fx = sqlite_fixture(ix);
    const Stmt q(fx.db, sql);
    bind(q, 0);
    must(q.drain() == rows, "SQLite result rows");
    int64_t i = 0;
    instructions_begin();
    const auto start = Clock::now();
    for (auto _ : state) {
        bind(q, i++);
        benchmark::DoNotOptimize(q.drain());
    }
    record_sqlite(state, name, start);
}

// ---- (a) 1,000 creates per transaction ----

// QVR_BENCH_ITERATIONS=N runs each of these N times instead of for a measured time: a write's
// cost grows with what the store already holds, so counts compared across runs need the same
// number of batches behind them.
void fixed_iterations(benchmark::internal::Benchmark* b) {
    if (const char* n = getenv("QVR_BENCH_ITERATIONS"))
        if (const long v = std::strtol(n, nullptr, 10); v > 0) b->Iterations(v);
}

void Sqlite_Create1000(benchmark::State& state) {
    Sqlite s;
    const Stmt ins(s.db, kSqliteInsert);
    std::vector<std::string> uids;
    for (int i = 0; i < kBatch; ++i) uids.push_back(fmt::format("u-{}", i));
    int64_t batch = 0;
    instructions_begin();
    const auto start = Clock::now();
    for (auto _ : state) {
        const std::string suite = fmt::format("s-{}", batch++);
        s.exec("BEGIN");
        for (int i = 0; i < kBatch; ++i) {
            ins.text(1, uids[i]);
            ins.text(2, suite);
            ins.text(3, uids[i]);
            must(sqlite3_step(ins.s) == SQLITE_DONE, "insert");
            sqlite3_reset(ins.s);
        }
        s.exec("COMMIT");
    }
    record_sqlite(state, "create1000", start);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The engine's creates by `text`, reported under `label` against SQLite's inserts.
void engine_create1000(benchmark::State& state, const std::string& text, const std::string& label) {
    Engine e;
    Result<sql::Query> q = parse(text);
    if (!q) return state.SkipWithError(q.error().message().c_str());
    inline_on_engine([&] {
        int64_t batch = 0;
        instructions_begin();
        const auto start = Clock::now();
        for (auto _ : state) {
            sql::Object vars;
            vars.insert("suite", sql::Value(sql::Strand(fmt::format("s-{}", batch++))));
            auto r = e.run(*q, std::move(vars));
            if (auto err = failure(r)) {
                state.SkipWithError(err->c_str());
                break;
            }
        }
        report_ratio(state, "create1000", start, label);
    });
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Each CREATE answers the record it made, which SQLite's INSERT does not: the second row has
// the CREATE answer nothing, as the INSERT does.
void Engine_Create1000ReturnNone(benchmark::State& state) {
    engine_create1000(state, create_batch_text(" RETURN NONE"), "create1000_return_none");
}

// The same creates as the runs of one FOR: each CREATE is then a step of the loop's body, which
// runs as code of its own.
void Engine_Create1000InLoop(benchmark::State& state) {
    engine_create1000(state,
                      fmt::format("BEGIN; FOR $i IN 0..{} {{ CREATE test CONTENT {{ uid: 'u-' + "
                                  "<string> $i, suite_uid: $suite, name: 'case ' + <string> $i, "
                                  "package: 'qvr.bench', status: 'running', started: time::now(), "
                                  "actions: 0 }} RETURN NONE }}; COMMIT;",
                                  kBatch),
                      "create1000_in_loop");
}

void Engine_Create1000(benchmark::State& state) {
    engine_create1000(state, create_batch_text(), "create1000");
}

// ---- (b) point read by record id ----

// The records the point reads cycle through.
constexpr int64_t kPointIds = 1024;

// Spread over the table so that consecutive reads do not share a block.
int64_t point_id(int64_t i) {
    return (i * 7919) % kRows;
}

void Sqlite_PointSelect(benchmark::State& state) {
    sqlite_read(
        state, "point", "SELECT * FROM test WHERE id = ?1",
        [](const Stmt& q, int64_t i) { sqlite3_bind_int64(q.s, 1, point_id(i)); }, 1);
}

void Engine_PointSelect(benchmark::State& state) {
    // Record ids made up front: the loop times the statement, not the id's construction.
    std::vector<sql::Value> ids;
    for (int64_t i = 0; i < kPointIds; ++i) {
        Result<sql::Thing> t = syn::thing(fmt::format("test:{}", point_id(i)));
        if (!t) return state.SkipWithError(t.error().message().c_str());
        ids.emplace_back(std::move(t).value());
    }
    engine_read(
        state, "point", "SELECT * FROM $rid",
        [&](int64_t i) {
            sql::Object vars;
            vars.insert("rid", ids[static_cast<size_t>(i % kPointIds)]);
            return std::optional<sql::Object>(std::move(vars));
        },
        [](const sql::Array& rows) { return rows.size() == 1; }, Indexes::None, kPointIds);
}

// ---- (c) WHERE on a field, ORDER BY, LIMIT 50 over 100,000 rows ----

constexpr const char* kSqliteWhereOrderLimit =
    "SELECT * FROM test WHERE suite_uid = ?1 ORDER BY started DESC LIMIT 50";
constexpr const char* kEngineWhereOrderLimit =
    "SELECT * FROM test WHERE suite_uid = $suid ORDER BY started DESC LIMIT 50";

void sqlite_where_order_limit(benchmark::State& state, const char* name, Indexes ix) {
    sqlite_read(
        state, name, kSqliteWhereOrderLimit,
        [](const Stmt& q, int64_t i) {
            q.text(1, suite_of(static_cast<int>(i % 100) * kSuiteRows));
        },
        kTop, ix);
}

void engine_where_order_limit(benchmark::State& state, const char* name, Indexes ix) {
    engine_read(
        state, name, kEngineWhereOrderLimit,
        [](int64_t i) {
            sql::Object vars;
            vars.insert("suid",
                        sql::Value(sql::Strand(suite_of(static_cast<int>(i % 100) * kSuiteRows))));
            return std::optional<sql::Object>(std::move(vars));
        },
        [](const sql::Array& rows) { return rows.size() == kTop; }, ix);
}

void Sqlite_WhereOrderLimit(benchmark::State& state) {
    sqlite_where_order_limit(state, "where_order_limit", Indexes::None);
}

void Engine_WhereOrderLimit(benchmark::State& state) {
    engine_where_order_limit(state, "where_order_limit", Indexes::None);
}

// ---- (c') the same over an index on suite_uid, and over one on (suite_uid, started) ----

void Sqlite_WhereOrderLimitIndexed(benchmark::State& state) {
    sqlite_where_order_limit(state, "where_order_limit_ix", Indexes::Suite);
}
void Engine_WhereOrderLimitIndexed(benchmark::State& state) {
    engine_where_order_limit(state, "where_order_limit_ix", Indexes::Suite);
}
void Sqlite_WhereOrderLimitCompound(benchmark::State& state) {
    sqlite_where_order_limit(state, "where_order_limit_compound", Indexes::SuiteStarted);
}
void Engine_WhereOrderLimitCompound(benchmark::State& state) {
    engine_where_order_limit(state, "where_order_limit_compound", Indexes::SuiteStarted);
}

// ---- (e) count() of every row, through a COUNT index on the engine's side ----

void Sqlite_CountAll(benchmark::State& state) {
    sqlite_read(
        state, "count_all", "SELECT count(*) FROM test", [](const Stmt&, int64_t) {}, 1,
        Indexes::Suite);
}

void Engine_CountAll(benchmark::State& state) {
    engine_read(
        state, "count_all", "SELECT count() FROM test GROUP ALL",
        [](int64_t) { return std::optional<sql::Object>(); },
        [](const sql::Array& rows) {
            const sql::Object* o = rows.size() == 1 ? rows.items[0].get_if<sql::Object>() : nullptr;
            const sql::Value* n = o != nullptr ? o->get("count") : nullptr;
            return n != nullptr && n->to_string() == std::to_string(kRows);
        },
        Indexes::Suite);
}

// ---- (d) full table scan ----

void Sqlite_FullScan(benchmark::State& state) {
    sqlite_read(
        state, "full_scan", "SELECT * FROM test", [](const Stmt&, int64_t) {}, kRows);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Engine_FullScan(benchmark::State& state) {
    engine_read(
        state, "full_scan", "SELECT * FROM test",
        [](int64_t) { return std::optional<sql::Object>(); },
        [](const sql::Array& rows) { return rows.size() == kRows; });
    state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- (f) a statement that reads nothing: RETURN 1 ----

void Sqlite_Return1(benchmark::State& state) {
    sqlite_read(
        state, "return1", "SELECT 1", [](const Stmt&, int64_t) {}, 1);
}

// `text`, which reads no record, on an empty store. From an engine thread the call runs inline;
// from a client thread it crosses to one.
void engine_statement(benchmark::State& state, const char* text, const std::string& name,
                      const std::string& label, bool on_engine) {
    const Engine e;
    Result<sql::Query> q = parse(text);
    if (!q) return state.SkipWithError(q.error().message().c_str());
    auto loop = [&] {
        instructions_begin();
        const auto start = Clock::now();
        for (auto _ : state) {
            auto r = e.run(*q);
            if (auto err = failure(r)) {
                state.SkipWithError(err->c_str());
                break;
            }
            benchmark::DoNotOptimize(r);
        }
        report_ratio(state, name, start, label);
    };
    if (on_engine)
        inline_on_engine(loop);
    else
        loop();
}

void engine_return1(benchmark::State& state, bool on_engine) {
    engine_statement(state, "RETURN 1", "return1", on_engine ? "return1_engine" : "return1_client",
                     on_engine);
}

void Engine_Return1EngineThread(benchmark::State& state) {
    engine_return1(state, true);
}
void Engine_Return1ClientThread(benchmark::State& state) {
    engine_return1(state, false);
}

// ---- (g) built-in calls that build and free ----

// A text diff (its search's frontiers), a split's pieces, a sort's texts: blocks of many sizes,
// most freed within the call that made them, each charged to the call's account and credited
// back. No SQLite side.
constexpr const char* kEngineBuiltinCalls =
    "RETURN [value::diff({ a: string::repeat('abcdefgh', 64), b: 'x', c: [1, 2, 3] }, "
    "{ a: string::repeat('abcdefgi', 64), b: 'y', c: [1, 3] }).len(), "
    "string::split(string::repeat('word,', 500), ',').len(), "
    "array::sort(array::map(array::range(0, 500), |$i| <string>($i * 7919 % 500))).len()]";

void Engine_BuiltinCalls(benchmark::State& state) {
    engine_statement(state, kEngineBuiltinCalls, "builtin_calls", {}, true);
}

// ---- the storage floor: raw RocksDB holding the engine's records ----

// Every record key and stored value of the plain fixture, copied into a raw RocksDB database
// (the store benchmarks' recipe) and, as in the engine's store, flushed to a table file unless
// the fixtures stay in the memtable: what reading the same bytes costs RocksDB alone. Compared
// with SQLite like the engine.
struct RawRecords {
    std::unique_ptr<bench::Store<bench::Raw>> store;
    std::string prefix, suffix;
    std::vector<std::string> point_keys;

    RawRecords() {
        const Engine& e = engine_fixture().engine;
        const iam::Session& s = e.session;
        prefix = kvs::to_key(key::thing::prefix(*s.ns, *s.db, "test").value());
        suffix = kvs::to_key(key::thing::suffix(*s.ns, *s.db, "test").value());
        static const std::vector<std::string> none;
        store = std::make_unique<bench::Store<bench::Raw>>("statement-bench-raw",
                                                           bench::Contents{none, ""});
        auto tx = e.ds->transaction(false, ds::LockKind::Optimistic).value();
        auto raw = bench::Raw::begin_write(store->db());
        auto rows = tx->scan(kvs::KeyRange{prefix, suffix}, kRows + 1).value();
        must(rows.size() == kRows, "raw copy");
        for (const auto& [k, v] : rows) bench::Raw::put(raw, k, v);
        bench::Raw::commit(raw);
        if (fixtures_at_rest()) {
            ::rocksdb::FlushOptions flush;
            flush.wait = true;
            must(store->db().Flush(flush).ok(), "raw flush");
        }
        (void)tx->cancel();
        for (int64_t i = 0; i < kPointIds; ++i)
            point_keys.push_back(
                kvs::to_key(key::thing::Thing(*s.ns, *s.db, "test", sql::Id::number(point_id(i)))
                                .encode()
                                .value()));
    }
};

const RawRecords& raw_records() {
    static const RawRecords raw;
    return raw;
}

// A read of the raw records at a snapshot of their own, as the engine's statements read.
struct RawRead {
    ::rocksdb::OptimisticTransactionDB& db;
    std::unique_ptr<::rocksdb::Transaction> tx = bench::raw_begin(db);
    ::rocksdb::ReadOptions ro;

    explicit RawRead(const RawRecords& raw)
        : db(const_cast<bench::Store<bench::Raw>&>(*raw.store).db()) {
        ro.snapshot = tx->GetSnapshot();
    }
    ~RawRead() { (void)tx->Rollback(); }
    RawRead(const RawRead&) = delete;
    RawRead& operator=(const RawRead&) = delete;
};

// (a) on the storage alone: 1,000 writes per transaction of the bytes the engine stores for one
// such record, each under a new record key of the engine's form with a random 20-character id,
// and the commit. `Side` is raw RocksDB (its puts indexed for reads, as a transaction's are) or
// the engine's own store, which holds a run of writes back and commits them in key order.
template <typename Side>
void storage_create1000(benchmark::State& state, const char* label) {
    std::string value;
    std::string prefix;
    {
        // One record made by the engine gives the stored bytes and the table's key prefix.
        Engine e;
        const std::string text =
            "CREATE test CONTENT { uid: 'u-1', suite_uid: 's-1', name: 'case 1', "
            "package: 'qvr.bench', status: 'running', started: time::now(), actions: 0 }";
        auto made = exe::run_on_big_stack([&] { return e.ds->execute(text, e.session); });
        if (auto err = failure(made)) return state.SkipWithError(err->c_str());
        const iam::Session& s = e.session;
        prefix = kvs::to_key(key::thing::prefix(*s.ns, *s.db, "test").value());
        const std::string suffix = kvs::to_key(key::thing::suffix(*s.ns, *s.db, "test").value());
        auto tx = e.ds->transaction(false, ds::LockKind::Optimistic).value();
        auto rows = tx->scan(kvs::KeyRange{prefix, suffix}, 2).value();
        must(rows.size() == 1, "the one record");
        value = rows[0].second;
        // The record key is the prefix without its last byte, the id's tag, the text and a 0.
        prefix = rows[0].first.substr(0, rows[0].first.size() - 21);
        (void)tx->cancel();
    }
    static const std::vector<std::string> none;
    bench::Store<Side> store("statement-bench-storage-create", bench::Contents{none, ""});
    std::string key = prefix + std::string(21, '\0');
    uint64_t seed = 0x9e3779b97f4a7c15;
    instructions_begin();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto tx = Side::begin_write(store.db());
        for (int i = 0; i < kBatch; ++i) {
            // 20 characters of [0-9a-z] from a xorshift generator, as the engine's ids look.
            for (size_t c = prefix.size(); c < key.size() - 1; ++c) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                key[c] = "0123456789abcdefghijklmnopqrstuvwxyz"[seed % 36];
            }
            Side::put(tx, key, value);
        }
        Side::commit(tx);
    }
    report_ratio(state, "create1000", start, label, "raw");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Raw_Create1000(benchmark::State& state) {
    storage_create1000<bench::Raw>(state, "create1000_raw");
}
void Raw_Create1000EngineStore(benchmark::State& state) {
    storage_create1000<bench::Backend>(state, "create1000_store");
}

void Raw_PointGet(benchmark::State& state) {
    const RawRecords& raw = raw_records();
    // Untimed, as the engine's point reads are warmed: each key once through the block cache.
    for (const std::string& key : raw.point_keys) {
        const RawRead r(raw);
        ::rocksdb::PinnableSlice v;
        must(r.tx->Get(r.ro, r.db.DefaultColumnFamily(), key, &v).ok(), "raw get");
    }
    int64_t i = 0;
    instructions_begin();
    const auto start = Clock::now();
    for (auto _ : state) {
        const RawRead r(raw);
        ::rocksdb::PinnableSlice v;
        const std::string& key = raw.point_keys[static_cast<size_t>(i++ % kPointIds)];
        must(r.tx->Get(r.ro, r.db.DefaultColumnFamily(), key, &v).ok(), "raw get");
        benchmark::DoNotOptimize(v.data());
    }
    report_ratio(state, "point", start, "point_raw", "raw");
}

// The rows of the table read by `it`, placed at its first; the count of them.
int64_t drain_rows(::rocksdb::Iterator& it, const std::string& first) {
    int64_t n = 0;
    for (it.Seek(first); it.Valid(); it.Next()) {
        benchmark::DoNotOptimize(it.key().data());
        benchmark::DoNotOptimize(it.value().data());
        ++n;
    }
    return n;
}

// Times `scan(raw)`, which reads every row, after one untimed run: the engine's scans run
// once before their loop too, so that both read through a filled block cache.
template <typename Scan>
void raw_full_scan(benchmark::State& state, const char* label, Scan&& scan) {
    const RawRecords& raw = raw_records();
    must(scan(raw) == kRows, label);
    instructions_begin();
    const auto start = Clock::now();
    for (auto _ : state) must(scan(raw) == kRows, label);
    report_ratio(state, "full_scan", start, label, "raw");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Through a transaction's iterator, its own writes merged over the snapshot.
void Raw_FullScan(benchmark::State& state) {
    raw_full_scan(state, "full_scan_raw", [](const RawRecords& raw) {
        RawRead r(raw);
        const ::rocksdb::Slice upper(raw.suffix);
        r.ro.iterate_upper_bound = &upper;
        std::unique_ptr<::rocksdb::Iterator> it(r.tx->GetIterator(r.ro));
        return drain_rows(*it, raw.prefix);
    });
}

// Through a plain iterator of the database at a snapshot, bounded by the table's range: what
// the engine's read-only statements iterate with, so the floor under its scans (and under (c)
// without an index, which reads every row too).
void Raw_FullScanSnapshot(benchmark::State& state) {
    raw_full_scan(state, "full_scan_snapshot_raw", [](const RawRecords& raw) {
        auto& db = const_cast<bench::Store<bench::Raw>&>(*raw.store).db();
        const ::rocksdb::Snapshot* snap = db.GetSnapshot();
        ::rocksdb::ReadOptions ro;
        ro.snapshot = snap;
        const ::rocksdb::Slice lower(raw.prefix), upper(raw.suffix);
        ro.iterate_lower_bound = &lower;
        ro.iterate_upper_bound = &upper;
        int64_t n = 0;
        {
            std::unique_ptr<::rocksdb::Iterator> it(db.NewIterator(ro));
            n = drain_rows(*it, raw.prefix);
        }
        db.ReleaseSnapshot(snap);
        return n;
    });
}

// Each SQLite case first: the engine case after it reports the ratio to it.
BENCHMARK(Sqlite_Create1000)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);
BENCHMARK(Engine_Create1000)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);
BENCHMARK(Engine_Create1000ReturnNone)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(fixed_iterations);
BENCHMARK(Engine_Create1000InLoop)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(fixed_iterations);
BENCHMARK(Raw_Create1000)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);
BENCHMARK(Raw_Create1000EngineStore)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(fixed_iterations);
BENCHMARK(Sqlite_PointSelect)->UseRealTime();
BENCHMARK(Engine_PointSelect)->UseRealTime();
BENCHMARK(Raw_PointGet)->UseRealTime();
BENCHMARK(Sqlite_WhereOrderLimit)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_WhereOrderLimit)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_WhereOrderLimitIndexed)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_WhereOrderLimitIndexed)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Sqlite_WhereOrderLimitCompound)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_WhereOrderLimitCompound)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Sqlite_CountAll)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_CountAll)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Sqlite_FullScan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_FullScan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_FullScan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_FullScanSnapshot)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_Return1)->UseRealTime();
BENCHMARK(Engine_Return1EngineThread)->UseRealTime();
BENCHMARK(Engine_Return1ClientThread)->UseRealTime();
BENCHMARK(Engine_BuiltinCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
