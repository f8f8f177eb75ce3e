// Value comparison, hashing and copying on a typical record: ten fields of ints, floats, short
// strings, a datetime, a small array and a record id.

#include <benchmark/benchmark.h>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_hash.hpp"

namespace {

using namespace engine::sql;

// Equal seeds give equal records. The seed reaches only id, count, duration and started: seed 1
// gives the key t1, count 1, duration 13.5 and second 1700000001, and the other six fields stay
// fixed.
Value record(int64_t seed) {
    Object o;
    o.insert("id", Value(Thing{"test", Id::string("t" + std::to_string(seed))}));
    o.insert("count", Value(seed));
    o.insert("retries", Value(int64_t{3}));
    o.insert("duration", Value(12.5 + static_cast<double>(seed)));
    o.insert("cpu", Value(0.73));
    o.insert("name", Value("login_test"));
    o.insert("status", Value("passed"));
    o.insert("suite", Value("auth"));
    // The result is dereferenced unchecked, so a seed must keep the seconds within what
    // from_timestamp accepts.
    o.insert("started", Value(*Datetime::from_timestamp(1700000000 + seed, 123456789)));
    o.insert("tags", Value(Array({Value("smoke"), Value("fast"), Value(int64_t{2})})));
    return Value(std::move(o));
}

void BM_EqEqual(benchmark::State& state) {
    const Value a = record(1);
    const Value b = record(1);
    // With equal records no field can end the comparison early. DoNotOptimize keeps the unused
    // answer from letting the compiler drop the call.
    for (auto _ : state) benchmark::DoNotOptimize(a.eq(b));
}
BENCHMARK(BM_EqEqual);

void BM_EqDiffersLate(benchmark::State& state) {
    // "tags" sorts last; the walk reaches it before answering.
    const Value a = record(1);
    Value b = record(1);
    // object() is dereferenced without a check because record always builds an object.
    b.object()->insert("tags", Value(Array({Value("smoke"), Value("slow")})));
    for (auto _ : state) benchmark::DoNotOptimize(a.eq(b));
}
BENCHMARK(BM_EqDiffersLate);

void BM_PartialCmpEqual(benchmark::State& state) {
    const Value a = record(1);
    const Value b = record(1);
    for (auto _ : state) benchmark::DoNotOptimize(a.partial_cmp(b));
}
BENCHMARK(BM_PartialCmpEqual);

void BM_PartialCmpDiffers(benchmark::State& state) {
    const Value a = record(1);
    // Seeds 1 and 2 already differ in count, the first key in sorted order, so a walk in key order
    // can settle there, unlike in the equal case.
    const Value b = record(2);
    for (auto _ : state) benchmark::DoNotOptimize(a.partial_cmp(b));
}
BENCHMARK(BM_PartialCmpDiffers);

void BM_Hash(benchmark::State& state) {
    const Value a = record(1);
    for (auto _ : state) benchmark::DoNotOptimize(a.hash());
}
BENCHMARK(BM_Hash);

void BM_HashInt(benchmark::State& state) {
    const Value a(int64_t{42});
    const ValueHash h;
    for (auto _ : state) benchmark::DoNotOptimize(h(a));
}
BENCHMARK(BM_HashInt);

void BM_Copy(benchmark::State& state) {
    const Value a = record(1);
    for (auto _ : state) {
        // The copy dies at the end of each pass, so the time covers destroying it as well as
        // making it.
        Value c = a;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Copy);

}  // namespace
