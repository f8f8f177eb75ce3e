// Lexing speed over a generated query of about 1 MB.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/syn/lexer/lexer.hpp"

namespace {

// Measures the lexer alone: make_query() repeats five sample statements, which mix strings,
// comments, parameters, durations and non-ASCII characters, and the benchmark draws tokens from
// the text until Eof.
std::string make_query(size_t bytes) {
    static constexpr const char* kStatements[] = {
        "SELECT name, count() AS total FROM test WHERE status = 'running' AND actions >= 10 "
        "GROUP BY name ORDER BY total DESC LIMIT 50;\n",
        "CREATE test CONTENT { uid: $uid, suite_uid: $s_uid, name: $name, package: $pkg, "
        "status: 'running', started: time::now(), actions: 0 };\n",
        "UPDATE execution:⟨run-42⟩ SET ended = time::now(), cpu = 12.5, tags += ['nightly'] "
        "RETURN AFTER; -- close the run\n",
        "/* retention */ DELETE execution WHERE started < time::now() - 10d;\n",
        "LET $ids = SELECT VALUE id FROM suite WHERE execution_uid ∈ $runs && `weird name` != "
        "NONE;\n",
    };
    std::string q;
    // Whole statements are appended, so the text can pass the requested size; the spare 256 bytes
    // leave room for the last one.
    q.reserve(bytes + 256);
    for (size_t i = 0; q.size() < bytes; ++i) q += kStatements[i % std::size(kStatements)];
    return q;
}

void BM_LexQuery(benchmark::State& state) {
    const std::string query = make_query(1 << 20);
    size_t tokens = 0;
    for (auto _ : state) {
        // A lexer is used up by one pass, so each iteration starts a new one.
        engine::syn::Lexer lexer(query);
        // Restarted each time, so the counter reports one pass, not the sum.
        tokens = 0;
        while (!lexer.next_token().is(engine::syn::TokenTag::Eof)) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * query.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_LexQuery);

}  // namespace
