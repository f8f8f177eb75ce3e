// Export and import of a database of 100,000 tracker-shaped `test` records, the engine next to
// SQLite doing the same work: (a) the export writes the whole table as INSERT text into memory
// (the engine through its export task, SQLite by stepping over the rows with its C API and
// writing one INSERT statement per row, as its shell's dump does); (b) the import runs that text
// into a fresh store (the engine with its import entry, SQLite with sqlite3_exec inside one
// transaction). Each benchmark reports MB/s of export text and records/s. Wall time. (c) An
// import that fails at its first statement before a long file: what it reads and holds.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/syn/parser/stream.hpp"

namespace {

using namespace engine;
using bench::fresh_dir;
using bench::must;

// A multiple of kBatch, so that the fixture's last batch ends exactly at row 100,000. With an
// uneven pair the engine would load rows past kRows, while SQLite's load and the records/s figure
// would still count kRows.
constexpr int kRows = 100000;
constexpr int kBatch = 1000;

iam::Session session() {
    iam::Session s;
    s.ns = "test_ns";
    s.db = "qvr_db";
    return s;
}

// Gathers every piece of an export in memory, in the order sent. It accepts each piece and reports
// itself open throughout, so the sink gives the export no reason to stop early.
struct Collect final : kvs::TextSender {
    bool send(std::string piece) override {
        text += piece;
        return true;
    }
    bool is_closed() const override { return false; }
    std::string text;
};

// Hands out a text in pieces as large as the caller's room. It keeps a reference, so the text must
// outlive the reader, and `at` only moves forward, so each import needs a new one. At the end n is
// 0, and an empty Data piece is returned.
struct TextReader final : syn::StreamReader {
    explicit TextReader(const std::string& t) : text(t) {}
    syn::StreamRead read(std::span<char> room) override {
        const size_t n = std::min(room.size(), text.size() - at);
        std::copy_n(text.data() + at, n, room.data());
        at += n;
        return {syn::StreamRead::Kind::Data, n, {}};
    }
    const std::string& text;
    size_t at = 0;
};

// One INSERT statement for the rows from `from` up to but not including `to`; doubled braces are
// fmt's escape for literal ones. Row 1234 gets suite-1, pkg2 (1234 % 7), 'passed' (1234 % 3 is 1),
// second 34 and 10 actions.
std::string engine_rows(int from, int to) {
    std::string q = "INSERT INTO test [";
    for (int i = from; i < to; ++i)
        q += fmt::format(
            "{}{{ id: {}, uid: 'test-{}', suite_uid: 'suite-{}', name: 'case {} of the suite', "
            "package: 'com.example.pkg{}', status: '{}', started: d'2024-05-01T12:00:{:02}Z', "
            "actions: {} }}",
            i == from ? "" : ", ", i, i, i / 1000, i, i % 7, i % 3 ? "passed" : "failed", i % 60,
            i % 17);
    return q + "]";
}

struct EngineStore {
    // Declared before `ds`, whose initializer builds its path from it; members are initialized in
    // declaration order.
    std::string dir = fresh_dir("export-bench");
    ds::Datastore ds = ds::Datastore::open("rocksdb://" + dir).value();
    ~EngineStore() { std::filesystem::remove_all(dir); }
};

// Loaded on the first call and then shared by the export and import benchmarks, which only read
// it. Both call it before their timed loop, so the load is not measured.
EngineStore& engine_fixture() {
    static EngineStore* store = [] {
        auto* s = new EngineStore;
        for (int i = 0; i < kRows; i += kBatch) {
            // Each text holds a single statement, so the front response is the one to check.
            auto r = s->ds.execute(engine_rows(i, i + kBatch), session());
            must(r.has_value() && r->front().result.has_value(), "engine load");
        }
        return s;
    }();
    return *store;
}

// The sink is shared with the export task; its text is moved out only after run() has returned
// with success.
std::string engine_export(const ds::Datastore& ds) {
    auto sink = std::make_shared<Collect>();
    auto task = ds.export_database(session(), sink);
    must(task.has_value() && task->run().has_value(), "engine export");
    return std::move(sink->text);
}

// `bytes` is the size of one iteration's text, and both totals scale with the iterations: 3
// iterations count 300,000 records.
void report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Export_Engine(benchmark::State& state) {
    EngineStore& s = engine_fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = engine_export(s.ds);
        // The table does not change between iterations, so the last size stands for each of them.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    report(state, bytes);
}

void BM_Import_Engine(benchmark::State& state) {
    const std::string text = engine_export(engine_fixture().ds);
    for (auto _ : state) {
        // Opening the empty store is kept out of the time, as is removing it below. The text was
        // exported once before the loop.
        state.PauseTiming();
        auto target = std::make_unique<EngineStore>();
        TextReader reader(text);
        state.ResumeTiming();
        auto r = target->ds.execute_import(session(), {}, reader);
        must(r.has_value(), "engine import");
        for (const auto& resp : *r) {
            // Printed first, since the check below carries only a fixed label and not the
            // statement's own message.
            if (!resp.result) std::fprintf(stderr, "%s\n", resp.result.error().message().c_str());
            must(resp.result.has_value(), "engine import statement");
        }
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    report(state, text.size());
}

// A file of a statement that fails to parse followed by 256 MiB of statements, generated as
// they are read: the import fails at its first statement. Reports the bytes the import read and
// the growth of the process's peak resident memory over the import (the peak is reset before
// each one through /proc/self/clear_refs; 0 where that is not available).
struct BadFirstLine final : syn::StreamReader {
    syn::StreamRead read(std::span<char> room) override {
        if (handed >= kTotal) return {syn::StreamRead::Kind::Data, 0, {}};
        // Tops `pending` up to at least one room's worth. Exactly that much is handed over and the
        // tail is kept, so a statement cut at the end of one piece continues in the next.
        for (; pending.size() < room.size(); ++next)
            pending += fmt::format("CREATE test:{0} SET name = 'case {0} of the suite';\n", next);
        std::copy_n(pending.data(), room.size(), room.data());
        pending.erase(0, room.size());
        handed += room.size();
        return {syn::StreamRead::Kind::Data, room.size(), {}};
    }
    // Tested before a piece is made, so the last piece may pass it by up to one byte less than the
    // room. The bad first line counts towards it.
    static constexpr size_t kTotal = size_t{256} << 20;
    std::string pending = "}}} bad;\n";
    size_t handed = 0;
    uint64_t next = 0;
};

// The process's resident memory in KiB as /proc/self/status gives it under `field`.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string name;
    long value = 0;
    // Takes the first word of each line and skips the rest. The word includes its colon, so
    // `field` must too, as in "VmRSS:". A missing file or field gives 0.
    while (in >> name) {
        if (name == field) {
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

void BM_Import_FailsAtABadFirstStatement(benchmark::State& state) {
    double read = 0, growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<EngineStore>();
        BadFirstLine reader;
        bool reset = false;
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            reset = std::fputs("5", f) >= 0;
            // The stream is buffered, so the write may reach the kernel only at the close; the
            // reset counts only if both succeed.
            reset = std::fclose(f) == 0 && reset;
        }
        // Read after the store is open and the peak is reset, so the growth leaves out what
        // opening the store took.
        const long rss = status_kib("VmRSS:");
        state.ResumeTiming();
        auto r = target->ds.execute_import(session(), {}, reader);
        state.PauseTiming();
        // The failure is expected inside the one response: the import call itself succeeds, and no
        // later statement adds a response.
        must(r.has_value() && r->size() == 1 && !r->front().result, "the import fails at once");
        read += static_cast<double>(reader.handed);
        // KiB to MiB: a peak 51,200 KiB above the starting figure adds 50. A peak below it counts
        // as 0.
        if (reset) growth += static_cast<double>(std::max(0L, status_kib("VmHWM:") - rss)) / 1024;
        target.reset();
        state.ResumeTiming();
    }
    // The sums are divided by the number of iterations when reported, so both counters read per
    // import.
    state.counters["bytes_read"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
    state.counters["peak_growth_MiB"] =
        benchmark::Counter(growth, benchmark::Counter::kAvgIterations);
}

// ---- SQLite ----

struct SqliteDb {
    std::string dir = fresh_dir("export-bench-sqlite");
    sqlite3* db = nullptr;
    SqliteDb() {
        must(sqlite3_open((dir + "/t.db").c_str(), &db) == SQLITE_OK, "sqlite open");
        // In WAL mode with synchronous=NORMAL a commit does not wait for a sync of the log; syncs
        // come with checkpoints.
        must(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                          nullptr, nullptr) == SQLITE_OK,
             "sqlite pragmas");
    }
    ~SqliteDb() {
        // Closed before its files are removed. sqlite3_close refuses while a statement is
        // unfinalized, so users of `db` must finalize theirs first.
        sqlite3_close(db);
        std::filesystem::remove_all(dir);
    }
};

// Used by the fixture and written at the head of the export, since a fresh SqliteDb has no table.
// The inserts name no columns, so their values must follow this order.
const char* const kSchema =
    "CREATE TABLE test (id INTEGER PRIMARY KEY, uid TEXT, suite_uid TEXT, name TEXT, package "
    "TEXT, status TEXT, started TEXT, actions INTEGER);";

// Holds the same rows as engine_rows, through the same formulas; change the two together, or the
// sides no longer do the same work. Like the engine's fixture, it is filled once and kept.
SqliteDb& sqlite_fixture() {
    static SqliteDb* db = [] {
        auto* d = new SqliteDb;
        must(sqlite3_exec(d->db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK, "schema");
        // One transaction around the whole load; without it every insert would commit by itself.
        sqlite3_exec(d->db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(d->db, "INSERT INTO test VALUES (?,?,?,?,?,?,?,?)", -1, &st, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string uid = fmt::format("test-{}", i);
            const std::string suite = fmt::format("suite-{}", i / 1000);
            const std::string name = fmt::format("case {} of the suite", i);
            const std::string pkg = fmt::format("com.example.pkg{}", i % 7);
            const std::string started = fmt::format("2024-05-01T12:00:{:02}Z", i % 60);
            sqlite3_bind_int64(st, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text. Bindings survive sqlite3_reset, while
            // these strings end with each round; the status literals live on, so SQLITE_STATIC
            // does for them.
            sqlite3_bind_text(st, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, suite.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, pkg.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 6, i % 3 ? "passed" : "failed", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 7, started.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 8, i % 17);
            must(sqlite3_step(st) == SQLITE_DONE, "sqlite load");
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(d->db, "COMMIT", nullptr, nullptr, nullptr);
        return d;
    }();
    return *db;
}

// Each row as one INSERT statement, texts quoted with their single quotes doubled.
std::string sqlite_export(sqlite3* db) {
    std::string out = std::string(kSchema) + "\n";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM test", -1, &st, nullptr);
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        out += "INSERT INTO test VALUES(";
        for (int c = 0; c < columns; ++c) {
            if (c) out += ',';
            // Anything but an integer is written as text. The loop below needs a non-null,
            // zero-terminated string, which holds because the fixture binds no NULL.
            if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
                out += fmt::format("{}", sqlite3_column_int64(st, c));
            } else {
                out += '\'';
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                for (const char* p = t; *p; ++p) {
                    // A quote is written twice: it's becomes 'it''s'.
                    if (*p == '\'') out += '\'';
                    out += *p;
                }
                out += '\'';
            }
        }
        out += ");\n";
    }
    sqlite3_finalize(st);
    return out;
}

void BM_Export_Sqlite(benchmark::State& state) {
    SqliteDb& d = sqlite_fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = sqlite_export(d.db);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    report(state, bytes);
}

void BM_Import_Sqlite(benchmark::State& state) {
    // The wrapper makes the schema and all the inserts one transaction, and adds 15 bytes to the
    // size reported.
    const std::string text = "BEGIN;\n" + sqlite_export(sqlite_fixture().db) + "COMMIT;\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<SqliteDb>();
        state.ResumeTiming();
        // sqlite3_exec stops at the first error, so SQLITE_OK means that the whole text ran.
        must(sqlite3_exec(target->db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
             "sqlite import");
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    report(state, text.size());
}

BENCHMARK(BM_Export_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();
// The imports run a fixed three times, because each iteration also opens and removes a store while
// the timer is paused, which a count chosen from measured time would not take into account.
BENCHMARK(BM_Import_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Import_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Import_FailsAtABadFirstStatement)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
