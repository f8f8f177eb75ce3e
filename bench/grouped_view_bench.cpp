// 8,000 creates into one group of a grouped view (`SELECT g, count() AS c, math::sum(n) AS s
// FROM t GROUP BY g`): as 16 statements of 500, each its own transaction; as one FOR statement;
// and as the same 16 statements inside one BEGIN ... COMMIT. A group's upkeep costs each write
// the same whatever the writes before it in its transaction, so the three stay within a small
// factor of each other. Beside them, 8,000 creates into distinct groups in one statement, and
// the peer: SQLite keeping the same count and sum in a table of groups by a trigger, the 8,000
// inserts in 16 transactions and in one. Wall time per batch of 8,000.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench/engine_store.hpp"
#include "bench/sqlite_file.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using bench::must;

constexpr int kRows = 8000;
constexpr int kStatements = 16;
constexpr int kPerStatement = kRows / kStatements;

enum class Shape { Statements, OneStatement, OneTransaction, DistinctGroups };

// The i-th statement's creates, from `from`: into group 1, or each into its own group.
std::string creates(int from, int count, bool distinct) {
    return fmt::format("FOR $i IN {}..{} {{ CREATE t SET g = {}, n = $i RETURN NONE }};", from,
                       from + count, distinct ? "$i" : "1");
}

void engine_creates(benchmark::State& state, Shape shape) {
    for (auto _ : state) {
        state.PauseTiming();
        bench::EngineStore store("grouped-view-bench");
        const auto parsed = [](const std::string& text) {
            Result<sql::Query> q = syn::parse(text);
            must(q.has_value(), "parse");
            return std::move(q).value();
        };
        must(!store.run(parsed("DEFINE TABLE t; DEFINE TABLE v AS SELECT g, count() AS c, "
                               "math::sum(n) AS s FROM t GROUP BY g;")),
             "define");
        std::string text;
        if (shape == Shape::OneStatement || shape == Shape::DistinctGroups) {
            text = creates(0, kRows, shape == Shape::DistinctGroups);
        } else {
            for (int k = 0; k < kStatements; ++k)
                text += creates(k * kPerStatement, kPerStatement, false);
            if (shape == Shape::OneTransaction) text = "BEGIN; " + text + " COMMIT;";
        }
        const sql::Query q = parsed(text);
        state.ResumeTiming();
        must(!store.run(q), "creates");
        state.PauseTiming();
        const std::string check = shape == Shape::DistinctGroups ? "SELECT count() FROM v GROUP ALL"
                                                                 : "SELECT c, s FROM v";
        auto r = store.ds->process(parsed(check), store.session, std::nullopt);
        must(r.has_value() && r->size() == 1 && r->front().result, "read the view");
        const std::string want =
            shape == Shape::DistinctGroups
                ? fmt::format("[{{ count: {} }}]", kRows)
                : fmt::format("[{{ c: {}, s: {} }}]", kRows, int64_t{kRows} * (kRows - 1) / 2);
        must(r->front().result->to_string() == want, "the view's answer");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void sqlite_creates(benchmark::State& state, bool one_transaction) {
    for (auto _ : state) {
        state.PauseTiming();
        bench::SqliteFile db("grouped-view-bench-sqlite");
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, n INTEGER)");
        db.exec("CREATE TABLE v (g INTEGER PRIMARY KEY, c INTEGER NOT NULL, s INTEGER NOT NULL)");
        db.exec(
            "CREATE TRIGGER t_v AFTER INSERT ON t BEGIN "
            "INSERT INTO v (g, c, s) VALUES (new.g, 1, new.n) "
            "ON CONFLICT (g) DO UPDATE SET c = c + 1, s = s + excluded.s; END");
        sqlite3_stmt* ins = nullptr;
        must(sqlite3_prepare_v2(db.db, "INSERT INTO t (g, n) VALUES (1, ?)", -1, &ins, nullptr) ==
                 SQLITE_OK,
             "prepare");
        state.ResumeTiming();
        if (one_transaction) db.exec("BEGIN");
        for (int k = 0; k < kStatements; ++k) {
            if (!one_transaction) db.exec("BEGIN");
            for (int i = k * kPerStatement; i < (k + 1) * kPerStatement; ++i) {
                sqlite3_bind_int(ins, 1, i);
                must(sqlite3_step(ins) == SQLITE_DONE, "insert");
                sqlite3_reset(ins);
            }
            if (!one_transaction) db.exec("COMMIT");
        }
        if (one_transaction) db.exec("COMMIT");
        state.PauseTiming();
        sqlite3_finalize(ins);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK_CAPTURE(engine_creates, statements_16, Shape::Statements)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine_creates, one_statement, Shape::OneStatement)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine_creates, one_transaction, Shape::OneTransaction)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine_creates, distinct_groups, Shape::DistinctGroups)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sqlite_creates, statements_16, false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sqlite_creates, one_transaction, true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
