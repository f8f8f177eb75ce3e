// Writes that race nothing, each its own transaction: 2,000 creates into a table without an
// index and into one with an index, into SCHEMAFULL tables whose field definitions are flat
// (optional fields left absent among them) or nested under array elements, into a table with a
// grouped view whose group is its field or an alias of it, 2,000 updates and deletes of its
// records (one statement each, and one statement over the whole table, also with an event that
// logs each update), 2,000 creates that each add a reference to one of 100 records, 2,000 RELATEs
// of an ENFORCED relation, and 2,000 creates into one table from 8 threads at once. What a commit
// does for the table's gate and for the ends of an enforced edge is paid here, on the paths that
// meet no build and no deletion. Wall time per batch. Beside them, REMOVE TABLE and REMOVE FIELD of
// a table of 10,000 records, with and without references to remove, and creates into the first and
// the last of 100,000 tables written, and what the tables' removal gives back.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_store.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 2000;
constexpr int kThreads = 8;

struct Engine : bench::EngineStore {
    Engine() : EngineStore("table-write-bench") {}

    void run(const sql::Query& q) const { must(!EngineStore::run(q), "statement"); }
    void run(const std::string& text) const { run(parse(text)); }
    static sql::Query parse(const std::string& text) {
        Result<sql::Query> q = syn::parse(text);
        must(q.has_value(), "parse");
        return std::move(q).value();
    }
};

enum class Kind {
    Create,
    CreateIndexed,
    CreateFlatFields,
    CreateNestedFields,
    CreateGroupedView,
    CreateAliasedView,
    Update,
    Delete,
    RelateEnforced,
    // A create whose REFERENCE field names one of 100 records, which it keeps a key under.
    CreateReferencing,
    // One statement over the whole table, its records read by the table scan; and with an
    // event that logs each update into another table, so that each record after the first of
    // a batch is read again.
    UpdateTable,
    DeleteTable,
    UpdateTableLogged
};

// The set-up of table `tb` and the text of its i-th write.
std::string setup(Kind k, const std::string& tb) {
    const std::string fill =
        fmt::format("FOR $i IN 0..{} {{ CREATE type::thing('{}', $i) SET n = $i }};", kBatch, tb);
    switch (k) {
        case Kind::Create:
            return fmt::format("DEFINE TABLE {} SCHEMALESS;", tb);
        case Kind::CreateIndexed:
            return fmt::format("DEFINE TABLE {0} SCHEMALESS; DEFINE INDEX ix ON {0} FIELDS n;", tb);
        case Kind::CreateFlatFields:
            return fmt::format(
                "DEFINE TABLE {0} SCHEMAFULL; DEFINE FIELD n ON {0} TYPE int; "
                "DEFINE FIELD s ON {0} TYPE option<string>; DEFINE FIELD o ON {0} TYPE "
                "option<object>; DEFINE FIELD tags ON {0} TYPE array<string> DEFAULT []; "
                "DEFINE FIELD at ON {0} TYPE option<datetime>;",
                tb);
        case Kind::CreateNestedFields:
            return fmt::format(
                "DEFINE TABLE {0} SCHEMAFULL; DEFINE FIELD n ON {0} TYPE int; "
                "DEFINE FIELD l ON {0} TYPE array<object>; DEFINE FIELD l[*].v ON {0} TYPE "
                "option<object>; DEFINE FIELD l[*].v.k ON {0} TYPE int; "
                "DEFINE FIELD l[*].f ON {0} FLEXIBLE TYPE option<object>;",
                tb);
        // One group per record, named by the field itself or by an alias of it.
        case Kind::CreateGroupedView:
            return fmt::format(
                "DEFINE TABLE {0}; DEFINE TABLE {0}_v AS SELECT n, count() AS c FROM {0} GROUP BY "
                "n;",
                tb);
        case Kind::CreateAliasedView:
            return fmt::format(
                "DEFINE TABLE {0}; DEFINE TABLE {0}_v AS SELECT n AS k, count() AS c FROM {0} "
                "GROUP BY k;",
                tb);
        case Kind::Update:
        case Kind::Delete:
        case Kind::UpdateTable:
        case Kind::DeleteTable:
            return fill;
        case Kind::UpdateTableLogged:
            return fill +
                   fmt::format("DEFINE EVENT lg ON {0} THEN (CREATE {0}_log SET r = $after.id);",
                               tb);
        case Kind::CreateReferencing:
            return fmt::format(
                "DEFINE FIELD r ON {0} TYPE option<record<{0}_g>> REFERENCE; FOR $i IN 0..100 "
                "{{ CREATE type::thing('{0}_g', $i) }};",
                tb);
        case Kind::RelateEnforced:
            return fmt::format(
                "DEFINE TABLE {0}_f TYPE RELATION IN {0}_a OUT {0}_b ENFORCED;"
                "FOR $i IN 0..{1} {{ CREATE type::thing('{0}_a', $i); "
                "CREATE type::thing('{0}_b', $i) }};",
                tb, kBatch);
    }
    return {};
}

std::string write(Kind k, const std::string& tb, int i) {
    switch (k) {
        case Kind::Create:
        case Kind::CreateIndexed:
        case Kind::CreateFlatFields:
        case Kind::CreateGroupedView:
        case Kind::CreateAliasedView:
            return fmt::format("CREATE {}:{} SET n = {} RETURN NONE", tb, i, i);
        case Kind::CreateNestedFields:
            return fmt::format(
                "CREATE {}:{} SET n = {}, l = [{{}}, {{ v: {{ k: 1 }} }}, {{ f: {{ x: 'a' }} }}] "
                "RETURN NONE",
                tb, i, i);
        case Kind::Update:
            return fmt::format("UPDATE {}:{} SET n = {} RETURN NONE", tb, i, i + 1);
        case Kind::Delete:
            return fmt::format("DELETE {}:{} RETURN NONE", tb, i);
        case Kind::CreateReferencing:
            return fmt::format("CREATE {0}:{1} SET n = {1}, r = {0}_g:{2} RETURN NONE", tb, i,
                               i % 100);
        case Kind::RelateEnforced:
            return fmt::format("RELATE {0}_a:{1}->{0}_f->{0}_b:{1} RETURN NONE", tb, i);
        case Kind::UpdateTable:
        case Kind::UpdateTableLogged:
            return fmt::format("UPDATE {} SET n += 1 RETURN NONE", tb);
        case Kind::DeleteTable:
            return fmt::format("DELETE {} RETURN NONE", tb);
    }
    return {};
}

bool whole_table(Kind k) {
    return k == Kind::UpdateTable || k == Kind::DeleteTable || k == Kind::UpdateTableLogged;
}

void writes(benchmark::State& state, Kind k) {
    Engine e;
    const sql::Capabilities refs = sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
    if (k == Kind::CreateReferencing) e.ds->with_capabilities(refs);
    exe::run_on_big_stack([&] {
        int64_t n = 0;
        double seconds = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const std::string tb = fmt::format("t{}", n++);
            Result<sql::Query> made = syn::parse_with_capabilities(setup(k, tb), refs);
            must(made.has_value(), "parse");
            e.run(*made);
            std::vector<sql::Query> batch;
            const int statements = whole_table(k) ? 1 : kBatch;
            for (int i = 0; i < statements; ++i) batch.push_back(Engine::parse(write(k, tb, i)));
            state.ResumeTiming();
            const auto start = Clock::now();
            for (const sql::Query& q : batch) e.run(q);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        state.counters["us_per_write"] = seconds * 1e6 / double(state.iterations() * kBatch);
        return 0;
    });
}

// Runs each part's statements on a thread of its own, all at once: the seconds until all ended.
double run_on_threads(const Engine& e, const std::vector<std::vector<sql::Query>>& parts) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (const auto& part : parts)
        threads.emplace_back([&e, &part] {
            for (const sql::Query& q : part) e.run(q);
        });
    for (std::thread& t : threads) t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Creates into one table from several threads, each handing its statements to the engine.
void concurrent_creates(benchmark::State& state) {
    Engine e;
    int64_t n = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string tb = fmt::format("c{}", n++);
        e.run(setup(Kind::Create, tb));
        std::vector<std::vector<sql::Query>> parts(kThreads);
        for (int i = 0; i < kBatch; ++i)
            parts[i % kThreads].push_back(Engine::parse(write(Kind::Create, tb, i)));
        state.ResumeTiming();
        seconds += run_on_threads(e, parts);
    }
    state.counters["us_per_write"] = seconds * 1e6 / double(state.iterations() * kBatch);
}

// What a table's fields hold: no REFERENCE field, one whose every record holds a reference, or
// one that no record uses.
enum class Held { NoReferenceField, References, NoneUsed };

// REMOVE TABLE, or REMOVE FIELD of its reference field, over a table of `state.range(0)`
// records: a field with the clause reads every record to remove the keys it made.
void removes(benchmark::State& state, Held held, bool table) {
    Engine e;
    const sql::Capabilities refs = sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
    e.ds->with_capabilities(refs);
    const int64_t records = state.range(0);
    exe::run_on_big_stack([&] {
        int64_t n = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const std::string tb = fmt::format("r{}", n++);
            std::string q;
            if (held != Held::NoReferenceField)
                q += fmt::format("DEFINE FIELD r ON {} TYPE option<record> REFERENCE;", tb);
            q += fmt::format("FOR $i IN 0..{} {{ CREATE type::thing('{}', $i) SET n = $i{} }};",
                             records, tb,
                             held == Held::References ? ", r = type::thing('g', $i % 100)" : "");
            Result<sql::Query> made = syn::parse_with_capabilities(q, refs);
            must(made.has_value(), "parse");
            e.run(*made);
            const sql::Query remove =
                Engine::parse(table ? "REMOVE TABLE " + tb : "REMOVE FIELD IF EXISTS r ON " + tb);
            state.ResumeTiming();
            e.run(remove);
        }
        return 0;
    });
}

// The heap's bytes in use, as the allocator counts them.
double heap_bytes() {
    return static_cast<double>(mallinfo2().uordblks);
}

// Writes into a store of many tables: one CREATE into each of `state.range(0)` tables, then
// 8 threads x 300 CREATEs, each its own transaction, into the table written first and into the
// one written last, which cost the same however many tables lie between them. Then each table is
// removed: its gate goes with it, and the store holds none of them, nor their memory.
void many_tables(benchmark::State& state) {
    Engine e;
    const int tables = static_cast<int>(state.range(0));
    constexpr int kPerBlock = 200, kWrites = 300;
    const auto each_table = [&](const std::string& statement) {
        for (int from = 0; from < tables; from += kPerBlock) {
            std::string text = "BEGIN;";
            for (int i = from; i < std::min(tables, from + kPerBlock); ++i)
                text += fmt::format(fmt::runtime(statement), i);
            e.run(text + "COMMIT;");
        }
    };
    exe::run_on_big_stack([&] {
        each_table("CREATE w{}:0 RETURN NONE;");
        return 0;
    });
    // The creates into one table, timed: microseconds a write.
    int64_t next_id = 1;
    const auto timed = [&](const std::string& tb) {
        std::vector<std::vector<sql::Query>> parts(kThreads);
        for (auto& part : parts)
            for (int i = 0; i < kWrites; ++i)
                part.push_back(Engine::parse(write(Kind::Create, tb, int(next_id++))));
        return run_on_threads(e, parts) * 1e6 / (kThreads * kWrites);
    };
    double first = 0, last = 0;
    for (auto _ : state) {
        first += timed("w0");
        last += timed(fmt::format("w{}", tables - 1));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["us_per_write_first"] = first / n;
    state.counters["us_per_write_last"] = last / n;
    state.counters["last_vs_first"] = last / first;
    state.counters["gates"] = static_cast<double>(e.ds->store().table_gates());
    const double heap = heap_bytes();
    exe::run_on_big_stack([&] {
        each_table("REMOVE TABLE w{};");
        return 0;
    });
    state.counters["gates_after_removal"] = static_cast<double>(e.ds->store().table_gates());
    state.counters["heap_freed_bytes_per_table"] = (heap - heap_bytes()) / tables;
}

}  // namespace

BENCHMARK_CAPTURE(removes, table_plain, Held::NoReferenceField, true)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(removes, table_references, Held::References, true)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(removes, table_reference_field_unused, Held::NoneUsed, true)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(removes, field_references, Held::References, false)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create, Kind::Create)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create_indexed, Kind::CreateIndexed)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create_flat_fields, Kind::CreateFlatFields)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create_nested_fields, Kind::CreateNestedFields)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create_grouped_view, Kind::CreateGroupedView)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create_aliased_view, Kind::CreateAliasedView)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, update, Kind::Update)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, delete, Kind::Delete)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, update_table_scan, Kind::UpdateTable)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, delete_table_scan, Kind::DeleteTable)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, update_table_scan_logged, Kind::UpdateTableLogged)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, create_referencing, Kind::CreateReferencing)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writes, relate_enforced, Kind::RelateEnforced)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(concurrent_creates)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(many_tables)->Arg(100'000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
