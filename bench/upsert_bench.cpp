// N upserts of one record in one transaction (`FOR $i IN 0..N { UPSERT t:1 SET n += 1 }`, and the
// same through INSERT ... ON DUPLICATE KEY UPDATE), at N = 1,000, 4,000 and 16,000: each finds the
// record stored, so each costs the same whatever the transaction wrote before it, and the time
// grows with N alone. The peer: SQLite's INSERT ... ON CONFLICT DO UPDATE of one row, N times in
// one transaction. Wall time per batch.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench/engine_store.hpp"
#include "bench/sqlite_file.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using bench::must;

enum class Road { Upsert, InsertOnDuplicate };

sql::Query parsed(const std::string& text) {
    Result<sql::Query> q = syn::parse(text);
    must(q.has_value(), "parse");
    return std::move(q).value();
}

void engine_upserts(benchmark::State& state, Road road) {
    const int64_t n = state.range(0);
    const std::string write = road == Road::Upsert
                                  ? "UPSERT t:1 SET n += 1 RETURN NONE"
                                  : "INSERT INTO t { id: 1, n: 1 } ON DUPLICATE KEY UPDATE n += 1 "
                                    "RETURN NONE";
    const sql::Query q = parsed(
        fmt::format("BEGIN; CREATE t:1 SET n = 0; FOR $i IN 1..{} {{ {} }}; COMMIT;", n, write));
    for (auto _ : state) {
        state.PauseTiming();
        bench::EngineStore store("upsert-bench");
        must(!store.run(parsed("DEFINE TABLE t;")), "define");
        state.ResumeTiming();
        must(!store.run(q), "upserts");
        state.PauseTiming();
        auto r =
            store.ds->process(parsed("SELECT VALUE n FROM ONLY t:1"), store.session, std::nullopt);
        must(r.has_value() && r->size() == 1 && r->front().result &&
                 r->front().result->to_string() == std::to_string(n - 1),
             "the record's count");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void sqlite_upserts(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        bench::SqliteFile db("upsert-bench-sqlite");
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)");
        sqlite3_stmt* up = nullptr;
        must(sqlite3_prepare_v2(db.db,
                                "INSERT INTO t (id, n) VALUES (1, 0) ON CONFLICT (id) DO UPDATE "
                                "SET n = n + 1",
                                -1, &up, nullptr) == SQLITE_OK,
             "prepare");
        state.ResumeTiming();
        db.exec("BEGIN");
        for (int64_t i = 0; i < n; ++i) {
            must(sqlite3_step(up) == SQLITE_DONE, "upsert");
            sqlite3_reset(up);
        }
        db.exec("COMMIT");
        state.PauseTiming();
        sqlite3_finalize(up);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK_CAPTURE(engine_upserts, upsert, Road::Upsert)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine_upserts, insert_on_duplicate, Road::InsertOnDuplicate)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sqlite_upserts)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
