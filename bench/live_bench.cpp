// What a live query costs the write it hears of, per notification: transactions of 100 UPDATEs
// on a table that 8 live queries listen to, against the same transactions with none listening,
// and SQLite doing the same work with 8 AFTER UPDATE triggers that each write the row's
// notification (its fields as JSON, or the change as a JSON patch) into a notes table.
//
// The live queries alternate `LIVE SELECT *, $before.n AS was FROM post WHERE $value.n > 0`
// and `LIVE SELECT DIFF FROM post`. Their owner is the root owner (no permission is checked) or
// a record user (the table's and fields' select permissions are); the table has no field
// definitions ("plain") or a field `hidden` that nobody may select ("hidden"), which the record
// user's notifications leave out, as the SQLite triggers of that case leave its column out.
//
// Each benchmark with listeners reports `per_note_ns`: its wall time per iteration, less that
// of the run of the same case without listeners (which runs first), over the notifications one
// iteration sends; the engine's also report `vs_sqlite`, that figure over SQLite's of the same
// table. The engine drains its notification channel in the loop, SQLite empties its notes table
// in each transaction. Both sides run on one thread, with statements prepared once: parsed
// queries here, prepared statements there; durability as in statement_bench (the engine
// store's default, SQLite in WAL mode with synchronous=NORMAL). Wall time. The engine's
// `Engine_ConcurrentWriters` alone runs eight writers at once, under one live query or none.
//
// Where wall time is too noisy, the stage's instructions: run one case under
// `valgrind --tool=callgrind --toggle-collect='engine::doc::Document::lives*'` with
// `--benchmark_min_time=0.000001`, so that it runs once with one timed iteration. Its 300 calls
// of the stage (100 creates of the fixture, the untimed transaction and the timed one) are the
// same with and without listeners: the count of the run with listeners, less that of the run
// without, over 1,600, is the stage's instructions per notification.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/sqlite_file.hpp"
#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/ctx/notification.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using bench::fresh_dir;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kUpdates = 100;
constexpr int kListeners = 8;

enum class Table : int64_t { Plain, Hidden };
enum class Owner : int64_t { Root, RecordUser };

const char* table_name(Table t) {
    return t == Table::Plain ? "plain" : "hidden";
}

// ---- the per-notification figures ----

// Wall time per iteration of the runs without listeners, and SQLite's per-notification
// figure, by case.
std::map<std::string, double>& quiet_times() {
    static std::map<std::string, double> times;
    return times;
}
std::map<std::string, double>& sqlite_per_note() {
    static std::map<std::string, double> times;
    return times;
}

double per_iteration(const benchmark::State& state, Clock::time_point start) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0;
}

// Records the run without listeners, or reports the cost per notification of the run with
// them, which sends `notes` notifications an iteration and took `t` ns an iteration; the
// figure, or none.
std::optional<double> report(benchmark::State& state, const std::string& name, int64_t notes,
                             double t) {
    if (state.error_occurred()) return std::nullopt;
    if (notes == 0) {
        quiet_times()[name] = t;
        return std::nullopt;
    }
    const auto quiet = quiet_times().find(name);
    if (quiet == quiet_times().end()) {
        state.SetLabel("no run without listeners to compare with");
        return std::nullopt;
    }
    const double per_note = (t - quiet->second) / static_cast<double>(notes);
    state.counters["per_note_ns"] = per_note;
    return per_note;
}

// ---- the engine side ----

iam::Session root_session() {
    iam::Session s = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
    s.ns = "n";
    s.db = "d";
    s.rt = true;
    return s;
}

// A record user of n and d signed in through the access method `rec`.
iam::Session record_session() {
    iam::Session s;
    s.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"n", "d", "user:1"}})});
    s.ac = "rec";
    s.rd = syn::value("user:1").value();
    s.ns = "n";
    s.db = "d";
    s.rt = true;
    return s;
}

std::optional<std::string> failure(const Result<std::vector<dbs::Response>>& r) {
    if (!r) return r.error().message();
    for (const dbs::Response& resp : *r)
        if (!resp.result) return resp.result.error().message();
    return std::nullopt;
}

std::string updates_text() {
    std::string text = "BEGIN;\n";
    for (int i = 0; i < kUpdates; ++i) text += fmt::format("UPDATE post:{} SET n += 1;\n", i);
    return text + "COMMIT;";
}

// A store whose table `post` holds the records post:0 ... post:99 and `listeners` live
// queries of `owner`. Holds the first failure instead when it could not be built.
struct EngineFixture {
    std::string dir = fresh_dir("live-bench");
    std::optional<ds::Datastore> ds;
    iam::Session root = root_session();
    std::optional<std::string> error;

    EngineFixture(Table table, Owner owner, int listeners) {
        Result<ds::Datastore> opened = ds::Datastore::open("rocksdb://" + dir);
        must(opened.has_value(), "open");
        ds.emplace(std::move(opened).value());
        ds->with_notifications().with_auth_enabled(true);
        std::string text = "DEFINE TABLE post PERMISSIONS FULL;";
        if (table == Table::Hidden)
            text += "DEFINE FIELD hidden ON post PERMISSIONS FOR select NONE;";
        for (int i = 0; i < kUpdates; ++i)
            text += fmt::format(
                "CREATE post:{} CONTENT {{ title: 'post {}', body: 'the text of post {}, of "
                "about the length of a short message', n: 0, tags: ['a', 'b', 'c'], hidden: "
                "'h-{}' }};",
                i, i, i, i);
        error = failure(ds->execute(text, root));
        const iam::Session session = owner == Owner::Root ? root : record_session();
        for (int k = 0; k < listeners && !error; ++k)
            error = failure(ds->execute(k % 2 == 0 ? "LIVE SELECT *, $before.n AS was FROM post "
                                                     "WHERE $value.n > 0"
                                                   : "LIVE SELECT DIFF FROM post",
                                        session));
    }
    ~EngineFixture() {
        ds.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    EngineFixture(const EngineFixture&) = delete;
    EngineFixture& operator=(const EngineFixture&) = delete;

    // The notifications forwarded so far; at least `n` when they come within a few seconds.
    std::vector<sql::Notification> receive(size_t n) const {
        std::vector<sql::Notification> got;
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            for (auto& x : ds->notifications()->drain()) got.push_back(std::move(x));
            if (got.size() >= n || Clock::now() > give_up) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// Whether what one transaction's notifications carry is what its owner may see.
bool notes_as_expected(const std::vector<sql::Notification>& notes, Table table, Owner owner) {
    const bool shows_hidden = table == Table::Plain || owner == Owner::Root;
    for (const sql::Notification& n : notes) {
        const bool carries = n.result.to_string().find("h-") != std::string::npos;
        // A diff of `n` alone never names the hidden field.
        if (n.result.array() != nullptr) {
            if (carries) return false;
        } else if (carries != shows_hidden) {
            return false;
        }
    }
    return true;
}

void Engine_Updates(benchmark::State& state) {
    const auto table = static_cast<Table>(state.range(0));
    const auto owner = static_cast<Owner>(state.range(1));
    const int listeners = static_cast<int>(state.range(2));
    const std::string name =
        fmt::format("engine:{}:{}", owner == Owner::Root ? "root" : "record", table_name(table));
    state.SetLabel(name);
    EngineFixture fx(table, owner, listeners);
    if (fx.error) return state.SkipWithError(("fixture: " + *fx.error).c_str());
    Result<sql::Query> q = exe::run_on_big_stack([&] { return syn::parse(updates_text()); });
    if (!q) return state.SkipWithError(q.error().message().c_str());
    const size_t per_iteration_notes = static_cast<size_t>(kUpdates * listeners);
    exe::run_on_big_stack([&] {
        // One untimed transaction, whose notifications must be what their owner may see.
        if (auto err = failure(fx.ds->process(*q, fx.root))) {
            state.SkipWithError(err->c_str());
            return 0;
        }
        const std::vector<sql::Notification> first = fx.receive(per_iteration_notes);
        if (first.size() != per_iteration_notes || !notes_as_expected(first, table, owner)) {
            state.SkipWithError("unexpected notifications");
            return 0;
        }
        size_t heard = 0;
        const auto start = Clock::now();
        for (auto _ : state) {
            if (auto err = failure(fx.ds->process(*q, fx.root))) {
                state.SkipWithError(err->c_str());
                break;
            }
            heard += fx.ds->notifications()->drain().size();
        }
        const std::optional<double> per_note =
            report(state, name, kUpdates * listeners, per_iteration(state, start));
        const size_t sent = per_iteration_notes * static_cast<size_t>(state.iterations());
        if (heard < sent) heard += fx.receive(sent - heard).size();
        if (heard != sent) state.SkipWithError("notifications lost");
        const auto peer = sqlite_per_note().find(table_name(table));
        if (per_note && peer != sqlite_per_note().end() && peer->second > 0.0)
            state.counters["vs_sqlite"] = *per_note / peer->second;
        return 0;
    });
}

// Writers at once: kWriters threads each UPDATE a record of their own, one statement to a
// transaction, `listeners` live queries (of the root owner, on the plain table) listening. An
// iteration is every writer's kWrites commits and the notifications they send, received. What
// the order of forwarded notifications costs commits that run side by side shows here, as the
// loop of one writer above cannot show it.
constexpr int kWriters = 8;
constexpr int kWrites = 50;

void Engine_ConcurrentWriters(benchmark::State& state) {
    const int listeners = static_cast<int>(state.range(2));
    const std::string name = "engine:concurrent";
    state.SetLabel(name);
    EngineFixture fx(Table::Plain, Owner::Root, listeners);
    if (fx.error) return state.SkipWithError(("fixture: " + *fx.error).c_str());
    std::vector<sql::Query> writes;
    for (int w = 0; w < kWriters; ++w) {
        Result<sql::Query> q = exe::run_on_big_stack(
            [&] { return syn::parse(fmt::format("UPDATE post:{} SET n += 1", w)); });
        if (!q) return state.SkipWithError(q.error().message().c_str());
        writes.push_back(std::move(q).value());
    }
    const size_t per_iteration_notes = static_cast<size_t>(kWriters * kWrites * listeners);
    std::atomic<bool> failed{false};
    double writing_ns = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < kWrites && !failed; ++i)
                    if (failure(fx.ds->process(writes[w], fx.root))) failed = true;
            });
        for (std::thread& t : writers) t.join();
        writing_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (failed) {
            state.SkipWithError("a write failed");
            break;
        }
        // The writers' time alone: a reader's wake-ups are not the writes' cost.
        state.PauseTiming();
        const bool all_heard = fx.receive(per_iteration_notes).size() == per_iteration_notes;
        state.ResumeTiming();
        if (!all_heard) {
            state.SkipWithError("notifications lost");
            break;
        }
    }
    if (!failed && state.iterations() > 0)
        (void)report(state, name, static_cast<int64_t>(per_iteration_notes),
                     writing_ns / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kWriters * kWrites);
}

// ---- the SQLite side ----

struct Sqlite : bench::SqliteFile {
    Sqlite() : SqliteFile("live-bench-sqlite") { exec("PRAGMA temp_store=MEMORY"); }
};

void Sqlite_Updates(benchmark::State& state) {
    const auto table = static_cast<Table>(state.range(0));
    const int listeners = static_cast<int>(state.range(2));
    const std::string name = fmt::format("sqlite:{}", table_name(table));
    state.SetLabel(name);
    Sqlite s;
    s.exec(
        "CREATE TABLE post (id INTEGER PRIMARY KEY, title TEXT, body TEXT, n INTEGER, tags "
        "TEXT, hidden TEXT)");
    // Held in memory, as the engine's notifications are.
    s.exec("CREATE TEMP TABLE notes (lq INTEGER, action TEXT, payload TEXT)");
    s.exec("BEGIN");
    for (int i = 0; i < kUpdates; ++i)
        s.exec(fmt::format(
            "INSERT INTO post VALUES ({}, 'post {}', 'the text of post {}, of about the length "
            "of a short message', 0, '[\"a\",\"b\",\"c\"]', 'h-{}')",
            i, i, i, i));
    s.exec("COMMIT");
    const std::string hidden = table == Table::Plain ? ", 'hidden', new.hidden" : "";
    for (int k = 0; k < listeners; ++k)
        s.exec(
            k % 2 == 0
                ? fmt::format("CREATE TEMP TRIGGER lq{} AFTER UPDATE ON main.post WHEN new.n > 0 "
                              "BEGIN INSERT "
                              "INTO notes VALUES ({}, 'UPDATE', json_object('id', new.id, 'title', "
                              "new.title, 'body', new.body, 'n', new.n, 'tags', json(new.tags){}, "
                              "'was', old.n)); END",
                              k, k, hidden)
                : fmt::format(
                      "CREATE TEMP TRIGGER lq{} AFTER UPDATE ON main.post BEGIN INSERT INTO notes "
                      "VALUES "
                      "({}, 'UPDATE', json_array(json_object('op', 'replace', 'path', '/n', "
                      "'value', new.n))); END",
                      k, k));
    sqlite3_stmt* upd = nullptr;
    must(sqlite3_prepare_v2(s.db, "UPDATE post SET n = n + 1 WHERE id = ?1", -1, &upd, nullptr) ==
             SQLITE_OK,
         "prepare");
    const auto start = Clock::now();
    for (auto _ : state) {
        s.exec("BEGIN");
        for (int i = 0; i < kUpdates; ++i) {
            sqlite3_bind_int64(upd, 1, i);
            must(sqlite3_step(upd) == SQLITE_DONE, "update");
            sqlite3_reset(upd);
        }
        s.exec("DELETE FROM notes");
        s.exec("COMMIT");
    }
    if (const std::optional<double> per_note =
            report(state, name, kUpdates * listeners, per_iteration(state, start)))
        sqlite_per_note()[table_name(table)] = *per_note;
    sqlite3_finalize(upd);
}

// Table, owner, listeners; each case without listeners first, SQLite's first of all.
void sqlite_cases(benchmark::internal::Benchmark* b) {
    for (int64_t t : {0, 1})
        for (int64_t l : {0, kListeners}) b->Args({t, 0, l});
}
void engine_cases(benchmark::internal::Benchmark* b) {
    for (int64_t o : {0, 1})
        for (int64_t t : {0, 1})
            for (int64_t l : {0, kListeners}) b->Args({t, o, l});
}

BENCHMARK(Sqlite_Updates)
    ->ArgNames({"table", "owner", "listeners"})
    ->Apply(sqlite_cases)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_Updates)
    ->ArgNames({"table", "owner", "listeners"})
    ->Apply(engine_cases)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_ConcurrentWriters)
    ->ArgNames({"table", "owner", "listeners"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
