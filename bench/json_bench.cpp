// A 1 MB JSON document of test-run records read as a value: through the query language's value
// entry (which re-reads strings that may be record ids), through the JSON entry, and through
// nlohmann::json on the same text, in bytes per second.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "engine/syn/parser/entry.hpp"

namespace {

// Times three parsers over one shared text. Each benchmark passes run() a lambda that parses the
// string and says whether it succeeded; run() repeats it and turns the iterations into a byte
// rate. The text is built once, on the first call and before the timed loop, so its making isn't
// measured.
const std::string& document() {
    static const std::string doc = [] {
        std::string out = "[";
        // The size is tested before each record is added, so the text ends as a whole record
        // slightly past 1,000,000 bytes.
        for (int i = 0; out.size() < 1'000'000; ++i) {
            if (i > 0) out += ",";
            const std::string n = std::to_string(i);
            out += "{\"uid\": \"run-" + n + "\", \"host\": \"ci-runner-" + std::to_string(i % 17) +
                   "\", \"name\": \"suite " + n +
                   "\", \"status\": \"passed\", \"started\": \"2026-12-15T10:00:00Z\", "
                   "\"duration\": " +
                   std::to_string(i % 1000) + ".25, \"actions\": " + std::to_string(i % 50) +
                   ", \"tags\": [\"nightly\", \"linux\", \"x86_64\"], \"flaky\": false, "
                   "\"comment\": null}";
        }
        out += "]";
        return out;
    }();
    return doc;
}

template <typename F>
void run(benchmark::State& state, F parse) {
    const std::string& doc = document();
    for (auto _ : state) {
        // A failed parse marks the benchmark as an error, so a rejected text doesn't pass for a
        // fast one.
        if (!parse(doc)) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_SynValue(benchmark::State& state) {
    run(state, [](const std::string& d) {
        auto v = engine::syn::value(d);
        benchmark::DoNotOptimize(v);
        return v.has_value();
    });
}
BENCHMARK(BM_SynValue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SynJson(benchmark::State& state) {
    run(state, [](const std::string& d) {
        auto v = engine::syn::json(d);
        benchmark::DoNotOptimize(v);
        return v.has_value();
    });
}
BENCHMARK(BM_SynJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NlohmannJson(benchmark::State& state) {
    run(state, [](const std::string& d) {
        // The false turns exceptions off: bad input comes back as a discarded value, which the
        // return below tests.
        auto v = nlohmann::json::parse(d, nullptr, false);
        benchmark::DoNotOptimize(v);
        return !v.is_discarded();
    });
}
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
