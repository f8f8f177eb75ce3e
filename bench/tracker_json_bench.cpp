// The tracker's JSON reader on one 2 MB object of small keys: the shape that a runner can send
// as its first message, before it authenticates. Read as plain JSON and as a runner message,
// in bytes per second; nlohmann::json (keys in a std::map) on the same text for reference.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "main/json.hpp"
#include "main/ws_message.hpp"

namespace {

const std::string& object_text() {
    static const std::string doc = [] {
        std::string out = "{";
        for (int i = 0; out.size() < 2'000'000; ++i)
            out += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
        out += "\"type\":\"auth\",\"token\":\"t\"}";
        return out;
    }();
    return doc;
}

template <typename F>
void run(benchmark::State& state, F read) {
    const std::string& doc = object_text();
    for (auto _ : state) {
        if (!read(doc)) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ParseJson(benchmark::State& state) {
    run(state, [](const std::string& d) {
        auto j = tracker::parse_json(d);
        benchmark::DoNotOptimize(j);
        return j.has_value();
    });
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WsMessageDeserialize(benchmark::State& state) {
    run(state, [](const std::string& d) {
        auto m = tracker::WsMessage::deserialize(d);
        benchmark::DoNotOptimize(m);
        return m.has_value();
    });
}
BENCHMARK(BM_WsMessageDeserialize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NlohmannMapJson(benchmark::State& state) {
    run(state, [](const std::string& d) {
        auto j = nlohmann::json::parse(d, nullptr, false);
        benchmark::DoNotOptimize(j);
        return !j.is_discarded();
    });
}
BENCHMARK(BM_NlohmannMapJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
