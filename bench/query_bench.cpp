// The cost of a query through the Datastore, from the caller's thread to the responses: the
// hand-off to an engine thread, parsing, the root context and options, a read transaction on
// a real RocksDB store and the evaluation. Next to it, SQLite's C API preparing, stepping and
// finalising comparable statements on an in-memory database: the ratio Query/X to Sqlite/X is
// what a statement costs here against a small embedded engine. Wall time: the work crosses
// threads.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/session.hpp"

namespace {

using namespace engine;
using bench::must;

struct Store {
    std::string dir;
    std::optional<ds::Datastore> ds;

    Store() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "query-bench-XXXXXX").string();
        must(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir = tmpl;
        Result<ds::Datastore> opened = ds::Datastore::open("rocksdb://" + dir);
        must(opened.has_value(), "open");
        ds.emplace(std::move(opened).value());
    }
    ~Store() {
        ds.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

sql::Object params() {
    sql::Object vars;
    vars.insert("a", sql::Value(int64_t{3}));
    vars.insert("b", sql::Value(int64_t{4}));
    return vars;
}

void run_query(benchmark::State& state, const char* text, bool with_params) {
    Store store;
    const iam::Session session;
    const sql::Object vars = params();
    for (auto _ : state) {
        auto r = store.ds->execute(text, session,
                                   with_params ? std::optional<sql::Object>(vars) : std::nullopt);
        must(r.has_value() && !r->empty() && r->back().result.has_value(), text);
        benchmark::DoNotOptimize(r);
    }
}

void Query_Return1(benchmark::State& state) {
    run_query(state, "RETURN 1", false);
}
// The same from an engine thread, which runs the query inline: the difference to
// Query_Return1 is the cost of the one crossing.
void Query_Return1_NoCrossing(benchmark::State& state) {
    exe::run_on_big_stack([&] { run_query(state, "RETURN 1", false); });
}
void Query_LetThenReturn(benchmark::State& state) {
    run_query(state, "LET $c = $a + $b; RETURN $c * 2", true);
}
void Query_If(benchmark::State& state) {
    run_query(state, "IF $a > $b { 'greater' } ELSE IF $a = $b { 'equal' } ELSE { 'less' }", true);
}

// Four records and two cycles, 1 <-> 2 and 2 -> 3 -> 4 -> 2: a walk of four steps from 2
// collecting what it meets, the kind of walk that stays small and pays for the bound it is
// counted in.
constexpr const char* kCyclesSetup =
    "CREATE t:1, t:2, t:3, t:4 RETURN NONE; "
    "RELATE t:1->e->t:2 RETURN NONE; RELATE t:2->e->t:1 RETURN NONE; "
    "RELATE t:2->e->t:3 RETURN NONE; RELATE t:3->e->t:4 RETURN NONE; "
    "RELATE t:4->e->t:2 RETURN NONE";

void Query_SmallWalk(benchmark::State& state) {
    Store store;
    iam::Session session;
    session.ns = "bench";
    session.db = "bench";
    must(store.ds->execute(kCyclesSetup, session, std::nullopt).has_value(), "setup");
    const char* text = "RETURN t:2.{..4+collect}(->e->t)";
    for (auto _ : state) {
        auto r = store.ds->execute(text, session, std::nullopt);
        must(r.has_value() && !r->empty() && r->back().result.has_value(), text);
        benchmark::DoNotOptimize(r);
    }
}

struct Sqlite {
    sqlite3* db = nullptr;
    Sqlite() { must(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite3_open"); }
    ~Sqlite() { sqlite3_close(db); }
};

// Prepared, bound, stepped and finalised per iteration: the counterpart of sending query
// text each time.
void run_sqlite(benchmark::State& state, const char* text, bool with_params) {
    Sqlite s;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        must(sqlite3_prepare_v2(s.db, text, -1, &stmt, nullptr) == SQLITE_OK, text);
        if (with_params) {
            sqlite3_bind_int64(stmt, 1, 3);
            sqlite3_bind_int64(stmt, 2, 4);
        }
        must(sqlite3_step(stmt) == SQLITE_ROW, text);
        benchmark::DoNotOptimize(sqlite3_column_value(stmt, 0));
        sqlite3_finalize(stmt);
    }
}

void Sqlite_Return1(benchmark::State& state) {
    run_sqlite(state, "SELECT 1", false);
}
void Sqlite_LetThenReturn(benchmark::State& state) {
    run_sqlite(state, "SELECT c * 2 FROM (SELECT ?1 + ?2 AS c)", true);
}
void Sqlite_If(benchmark::State& state) {
    run_sqlite(state,
               "SELECT CASE WHEN ?1 > ?2 THEN 'greater' WHEN ?1 = ?2 THEN 'equal' ELSE 'less' END",
               true);
}

// The same walk as a recursive query over an edge table with an index on its source.
void Sqlite_SmallWalk(benchmark::State& state) {
    Sqlite s;
    must(sqlite3_exec(s.db,
                      "CREATE TABLE e(src INTEGER, dst INTEGER); CREATE INDEX e_src ON e(src); "
                      "INSERT INTO e VALUES (1, 2), (2, 1), (2, 3), (3, 4), (4, 2);",
                      nullptr, nullptr, nullptr) == SQLITE_OK,
         "setup");
    const char* text =
        "WITH RECURSIVE r(n, d) AS (SELECT 2, 0 UNION ALL SELECT e.dst, r.d + 1 FROM r JOIN e "
        "ON e.src = r.n WHERE r.d < 4) SELECT DISTINCT n FROM r WHERE d > 0";
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        must(sqlite3_prepare_v2(s.db, text, -1, &stmt, nullptr) == SQLITE_OK, text);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
        must(rows == 4, text);
        sqlite3_finalize(stmt);
    }
}

BENCHMARK(Query_Return1)->UseRealTime();
BENCHMARK(Query_Return1_NoCrossing)->UseRealTime();
BENCHMARK(Sqlite_Return1)->UseRealTime();
BENCHMARK(Query_LetThenReturn)->UseRealTime();
BENCHMARK(Sqlite_LetThenReturn)->UseRealTime();
BENCHMARK(Query_If)->UseRealTime();
BENCHMARK(Sqlite_If)->UseRealTime();
BENCHMARK(Query_SmallWalk)->UseRealTime();
BENCHMARK(Sqlite_SmallWalk)->UseRealTime();

}  // namespace
