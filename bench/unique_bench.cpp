// Writes to unique indexes by the kind of value they hold: 2,000 creates of records with a
// number n and a string s, into a fresh table under no index, a unique index on s, one on n, and
// one on (n, s), in one transaction and as 2,000 single-statement transactions; SQLite's C API
// inserts the same rows under the same UNIQUE indexes in the same binary.
//
// A number is one value in several forms (1, 1f, 1dec), each under a key of its own, so a
// numeric unique write must also find the other forms' holders; the goal is that it costs
// no more than twice the string one. After the run each case's wall time per batch is printed
// over the string case's of its side, the ratios the goal is read by ("vs_string"), and each
// engine case over SQLite's ("vs_sqlite").
//
// Under `valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes` only the timed
// batches are instrumented, each dumped as "side:case:iterations", for instructions per
// create. Wall time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/engine_store.hpp"
#include "bench/sqlite_file.hpp"
#include "bench/store_fixture.hpp"
#include "engine/exe/stack.hpp"
#include "engine/syn/parser/entry.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QVR_BENCH_CALLGRIND 1
#endif

namespace {

using namespace engine;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 2000;

// The indexes of a case, as each side declares them.
struct Case {
    const char* name;
    const char* engine;  // the index's FIELDS clause, or none
    const char* sqlite;  // the columns of SQLite's UNIQUE index, or none
};
const Case kCases[] = {
    {"none", nullptr, nullptr},
    {"string", "s UNIQUE", "s"},
    {"int", "n UNIQUE", "n"},
    {"int_string", "n, s UNIQUE", "n, s"},
};

// Wall time per batch by "side:case:transactions".
std::map<std::string, double>& times() {
    static std::map<std::string, double> t;
    return t;
}

void instructions_begin() {
#ifdef QVR_BENCH_CALLGRIND
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
#endif
}

void instructions_pause() {
#ifdef QVR_BENCH_CALLGRIND
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

void instructions_end(const benchmark::State& state, const std::string& label) {
#ifdef QVR_BENCH_CALLGRIND
    const std::string dump = fmt::format("{}:{}", label, state.iterations());
    CALLGRIND_DUMP_STATS_AT(dump.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
#else
    (void)state;
    (void)label;
#endif
}

// Records the batch time of `label` and its ratio to the string case of the same side and
// transactions, which runs before it.
void report(benchmark::State& state, const std::string& side, const Case& c, bool one_tx,
            double seconds) {
    const std::string shape = one_tx ? "one_tx" : "per_create";
    instructions_end(state, fmt::format("{}:{}:{}", side, c.name, shape));
    if (state.error_occurred() || state.iterations() == 0) return;
    const double per_batch = seconds / static_cast<double>(state.iterations());
    times()[fmt::format("{}:{}:{}", side, c.name, shape)] = per_batch;
    const auto base = times().find(fmt::format("{}:string:{}", side, shape));
    if (base != times().end() && base->second > 0)
        state.counters["vs_string"] = per_batch / base->second;
    const auto peer = times().find(fmt::format("sqlite:{}:{}", c.name, shape));
    if (side == "engine" && peer != times().end() && peer->second > 0)
        state.counters["vs_sqlite"] = per_batch / peer->second;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- the engine ----

struct Engine : bench::EngineStore {
    Engine() : EngineStore("unique-bench") {}
};

Result<sql::Query> parse(const std::string& text) {
    return syn::parse(text);
}

// The batch of table `tb`: creates of records 0 .. kBatch-1, each with its own n and s.
std::string batch_text(const std::string& tb, bool one_tx) {
    std::string text = one_tx ? "BEGIN;\n" : "";
    for (int i = 0; i < kBatch; ++i)
        text += fmt::format("CREATE {}:{} SET n = {}, s = 'value-{}', at = 'x' RETURN NONE;\n", tb,
                            i, i, i);
    if (one_tx) text += "COMMIT;";
    return text;
}

void engine_case(benchmark::State& state, const Case& c, bool one_tx) {
    Engine e;
    exe::run_on_big_stack([&] {
        int64_t n = 0;
        double seconds = 0;
        instructions_begin();
        instructions_pause();
        for (auto _ : state) {
            state.PauseTiming();
            const std::string tb = fmt::format("u{}", n++);
            std::string schema = fmt::format("DEFINE TABLE {} SCHEMALESS;", tb);
            if (c.engine) schema += fmt::format(" DEFINE INDEX ix ON {} FIELDS {};", tb, c.engine);
            Result<sql::Query> define = parse(schema);
            Result<sql::Query> batch = parse(batch_text(tb, one_tx));
            must(define.has_value() && batch.has_value(), "parse");
            if (auto err = e.run(*define)) {
                state.SkipWithError(err->c_str());
                break;
            }
            state.ResumeTiming();
#ifdef QVR_BENCH_CALLGRIND
            CALLGRIND_START_INSTRUMENTATION;
#endif
            const auto start = Clock::now();
            const std::optional<std::string> err = e.run(*batch);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            instructions_pause();
            if (err) {
                state.SkipWithError(err->c_str());
                break;
            }
        }
        report(state, "engine", c, one_tx, seconds);
        return 0;
    });
}

// ---- SQLite ----

struct Sqlite : bench::SqliteFile {
    Sqlite() : SqliteFile("unique-bench-sqlite") {}
};

void sqlite_case(benchmark::State& state, const Case& c, bool one_tx) {
    Sqlite s;
    int64_t n = 0;
    double seconds = 0;
    std::vector<std::string> texts;
    for (int i = 0; i < kBatch; ++i) texts.push_back(fmt::format("value-{}", i));
    instructions_begin();
    instructions_pause();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string tb = fmt::format("u{}", n++);
        s.exec(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, n INTEGER, s TEXT, at TEXT)",
                           tb));
        if (c.sqlite) s.exec(fmt::format("CREATE UNIQUE INDEX {0}_ix ON {0} ({1})", tb, c.sqlite));
        sqlite3_stmt* ins = nullptr;
        const std::string sql =
            fmt::format("INSERT INTO {} (id, n, s, at) VALUES (?1, ?2, ?3, 'x')", tb);
        must(sqlite3_prepare_v2(s.db, sql.c_str(), -1, &ins, nullptr) == SQLITE_OK, "prepare");
        state.ResumeTiming();
#ifdef QVR_BENCH_CALLGRIND
        CALLGRIND_START_INSTRUMENTATION;
#endif
        const auto start = Clock::now();
        if (one_tx) s.exec("BEGIN");
        for (int i = 0; i < kBatch; ++i) {
            sqlite3_bind_int64(ins, 1, i);
            sqlite3_bind_int64(ins, 2, i);
            sqlite3_bind_text(ins, 3, texts[i].data(), static_cast<int>(texts[i].size()),
                              SQLITE_STATIC);
            must(sqlite3_step(ins) == SQLITE_DONE, "insert");
            sqlite3_reset(ins);
        }
        if (one_tx) s.exec("COMMIT");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        instructions_pause();
        sqlite3_finalize(ins);
    }
    report(state, "sqlite", c, one_tx, seconds);
}

void register_all() {
    for (const bool one_tx : {true, false}) {
        const char* shape = one_tx ? "OneTransaction" : "PerCreate";
        for (const Case& c : kCases)
            benchmark::RegisterBenchmark(
                fmt::format("Sqlite_{}/{}", shape, c.name).c_str(),
                [&c, one_tx](benchmark::State& st) { sqlite_case(st, c, one_tx); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const Case& c : kCases)
            benchmark::RegisterBenchmark(
                fmt::format("Engine_{}/{}", shape, c.name).c_str(),
                [&c, one_tx](benchmark::State& st) { engine_case(st, c, one_tx); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
}

// The ratios the goal is read by: each numeric case over the string one, per side.
void print_ratios() {
    for (const char* shape : {"one_tx", "per_create"})
        for (const char* side : {"engine", "sqlite"}) {
            const auto base = times().find(fmt::format("{}:string:{}", side, shape));
            if (base == times().end() || base->second <= 0) continue;
            for (const char* c : {"int", "int_string"}) {
                const auto t = times().find(fmt::format("{}:{}:{}", side, c, shape));
                if (t == times().end()) continue;
                std::printf("%s %s: unique %s / unique string = %.2fx\n", side, shape, c,
                            t->second / base->second);
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
