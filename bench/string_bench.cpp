// The string built-ins called directly on short texts, as a call inside a statement makes them
// (the call's context on the thread): a short text must cost what it cost before the long-text
// machinery (windows, blocks, watched passes) was added; and the same built-ins over a long
// text, where that machinery runs.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/fnc/builtins.hpp"
#include "engine/fnc/builtins_more.hpp"
#include "engine/fnc/function.hpp"
#include "engine/fnc/string.hpp"
#include "engine/idx/ft/analyzer/filter.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/regex.hpp"

namespace {

using namespace engine;
using sql::Value;

// Eleven bytes with two "o"s, one space and "wor" at offset 6: the replace, split and contains
// benchmarks each have something to find in it.
const std::string kShort = "hello world";

// The 94 printable ASCII characters but the space.
std::string printable() {
    // From 0x21 to 0x7E is 94 characters. The last increment makes 0x7F, which still fits a signed
    // char, so the loop ends without overflow.
    std::string s;
    for (char c = '!'; c <= '~'; ++c) s += c;
    return s;
}

// Overshoots by whole pieces, then cuts to exactly n bytes: of(5, "ab") builds "ababab" and keeps
// "ababa". `piece` must not be empty, or the loop never ends, and n must not be negative, since
// the cast would make it huge. The cut counts bytes, so it can split a multi-byte character unless
// n is a multiple of the piece's length.
std::string of(int64_t n, std::string_view piece) {
    std::string s;
    while (s.size() < static_cast<size_t>(n)) s += piece;
    s.resize(static_cast<size_t>(n));
    return s;
}

template <typename F>
void run(benchmark::State& state, F&& call) {
    // Context and scope are made once, outside the timed loop. The scope is declared second, so it
    // ends before the context it was given.
    const sql::Context ctx;
    const sql::CallScope scope(ctx);
    for (auto _ : state) {
        // The result is destroyed inside the loop, so freeing it is timed with the call.
        Result<Value> r = call(ctx);
        benchmark::DoNotOptimize(r);
    }
}

void BM_Replace(benchmark::State& state) {
    // The replacement is as long as the match, so the text stays at 11 bytes however many matches
    // are replaced.
    run(state,
        [](const sql::Context& ctx) { return fnc::string::replace(ctx, kShort, Value("o"), "0"); });
}
void BM_ReplaceGrowing(benchmark::State& state) {
    // Each replaced match adds a byte: with both "o"s replaced, 11 bytes become 13.
    run(state, [](const sql::Context& ctx) {
        return fnc::string::replace(ctx, kShort, Value("o"), "oo");
    });
}
void BM_Slice(benchmark::State& state) {
    run(state,
        [](const sql::Context&) { return fnc::string::slice(kShort, int64_t{1}, int64_t{5}); });
}
void BM_Trim(benchmark::State& state) {
    // The 14-byte padded text is put together inside the call, so its concatenation is part of the
    // figure.
    run(state, [](const sql::Context&) { return fnc::string::trim("  " + kShort + " "); });
}
void BM_Split(benchmark::State& state) {
    run(state, [](const sql::Context& ctx) { return fnc::string::split(ctx, kShort, " "); });
}
void BM_Contains(benchmark::State& state) {
    run(state, [](const sql::Context&) { return fnc::string::contains(kShort, "wor"); });
}
void BM_Lowercase(benchmark::State& state) {
    run(state, [](const sql::Context&) { return fnc::string::lowercase("Hello World"); });
}
void BM_LowercaseSigma(benchmark::State& state) {
    // Unicode gives a capital sigma another lowercase form at the end of a word than elsewhere, so
    // its neighbours matter and a character-by-character table is not enough.
    run(state,
        [](const sql::Context&) { return fnc::string::lowercase("\xCE\x91\xCE\xA3 \xCE\xA3."); });
}
// Letters only, and letters among symbols, some named and some with an ASCII form.
void BM_SlugLetters(benchmark::State& state) {
    run(state, [](const sql::Context& ctx) {
        // A hex escape takes in every hex digit after it. The letters directly behind escapes
        // here, "t" and "r", are not hex digits; an "a" to "f" or a digit there would need the
        // literal split in two.
        return fnc::string::slug(
            ctx, "\xC3\x89t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich \xE5\x8C\x97\xE4\xBA\xAC");
    });
}
void BM_SlugSymbols(benchmark::State& state) {
    run(state, [](const sql::Context& ctx) {
        return fnc::string::slug(
            ctx, "a \xE2\x86\x92 b \xC2\xA9 \xE2\x84\xA2 \xF0\x9F\xA6\x84 \xE2\xAB\x9C x");
    });
}
void BM_Matches(benchmark::State& state) {
    // Compiled before the loop, so only matching is timed.
    const sql::Regex re = sql::make_regex("^(a|b)*$").value();
    run(state, [&re](const sql::Context&) { return fnc::string::matches("abba", re); });
}
void BM_IsAscii(benchmark::State& state) {
    const std::string text = printable();
    run(state, [&text](const sql::Context&) { return fnc::string::is::ascii(text); });
}
void BM_IsAlpha(benchmark::State& state) {
    // All ten characters are letters, so no mismatch can end the check early. The inputs of the
    // next three checks pass in full in the same way.
    run(state, [](const sql::Context&) { return fnc::string::is::alpha("helloworld"); });
}
void BM_IsAlphanum(benchmark::State& state) {
    run(state, [](const sql::Context&) { return fnc::string::is::alphanum("hello12345"); });
}
void BM_IsNumeric(benchmark::State& state) {
    run(state, [](const sql::Context&) { return fnc::string::is::numeric("12345678901"); });
}
void BM_IsHexadecimal(benchmark::State& state) {
    run(state,
        [](const sql::Context&) { return fnc::string::is::hexadecimal("0123456789abcdef"); });
}

void BM_HtmlSanitize(benchmark::State& state) {
    run(state, [](const sql::Context& ctx) {
        // One text mixes a tag pair, a named reference, a bare ampersand, a numeric reference and
        // a CR LF, so the figure covers them together.
        return fnc::string::html_sanitize(ctx, "Hello <b>world</b> &amp; AT&T &#x41;\r\n");
    });
}
void BM_IsDatetimeFormat(benchmark::State& state) {
    run(state, [](const sql::Context&) {
        return fnc::string::is::datetime("2024-01-02 03:04:05", "%Y-%m-%d %H:%M:%S");
    });
}
void BM_TypeDuration(benchmark::State& state) {
    // The Value is built from its text in every iteration, and that is timed too.
    run(state, [](const sql::Context&) { return fnc::type::duration(Value("1h30m15s")); });
}
void BM_IsSemver(benchmark::State& state) {
    run(state, [](const sql::Context&) { return fnc::semver::is_semver("1.2.3-alpha.1+build.5"); });
}
void BM_SemverIncPatch(benchmark::State& state) {
    run(state, [](const sql::Context&) { return fnc::semver::inc_patch("1.2.3-alpha.1+build.5"); });
}
// The analyzer's filters over a few short tokens, under a statement's watch.
void BM_AnalyzerFilters(benchmark::State& state) {
    using F = idx::ft::RuntimeFilter;
    const std::vector<F> filters = {F{F::Lowercase{}}, F{F::Uppercase{}},
                                    F{F::Stemmer{sql::Language::English}}, F{F::EdgeNgram{1, 3}},
                                    F{F::Ngram{1, 2}}};
    const std::vector<sql::Tokenizer> blank = {sql::Tokenizer::Blank};
    const sql::Context ctx;
    for (auto _ : state) {
        // A new watch per iteration: its making is timed, and none carries over to the next round.
        // Tokenizing is timed along with the filters.
        sql::Watch watch(ctx);
        Result<idx::ft::Tokens> r =
            idx::ft::apply_filters(idx::ft::tokenize(blank, "Running Hello w\u00f6rld"), &filters,
                                   idx::ft::FilteringStage::Indexing, &watch);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_Replace);
BENCHMARK(BM_ReplaceGrowing);
BENCHMARK(BM_Slice);
BENCHMARK(BM_Trim);
BENCHMARK(BM_Split);
BENCHMARK(BM_Contains);
BENCHMARK(BM_Lowercase);
BENCHMARK(BM_LowercaseSigma);
BENCHMARK(BM_SlugLetters);
BENCHMARK(BM_SlugSymbols);
BENCHMARK(BM_Matches);
BENCHMARK(BM_IsAscii);
BENCHMARK(BM_IsAlpha);
BENCHMARK(BM_IsAlphanum);
BENCHMARK(BM_IsNumeric);
BENCHMARK(BM_IsHexadecimal);
BENCHMARK(BM_HtmlSanitize);
BENCHMARK(BM_IsDatetimeFormat);
BENCHMARK(BM_TypeDuration);
BENCHMARK(BM_IsSemver);
BENCHMARK(BM_SemverIncPatch);
BENCHMARK(BM_AnalyzerFilters);

// Whole calls by name in a statement's context, as a query makes them: the call's scope and its
// accounting come with each.
void run_call(benchmark::State& state, std::string_view name, const std::vector<Value>& args) {
    // One context serves the whole run, with its statement counted once before the loop.
    sql::Context ctx;
    ctx.count_statement();
    const sql::Options opt;
    for (auto _ : state) {
        Result<Value> r = fnc::run_builtin(ctx, opt, nullptr, name, args);
        benchmark::DoNotOptimize(r);
    }
}

void BM_CallLowercase(benchmark::State& state) {
    // The same text as BM_Lowercase, so the two figures can be set side by side; here, though, the
    // argument is built once, before the loop.
    run_call(state, "string::lowercase", {Value("Hello World")});
}
void BM_CallLen(benchmark::State& state) {
    run_call(state, "string::len", {Value("hello world")});
}
void BM_CallReplace(benchmark::State& state) {
    run_call(state, "string::replace", {Value(kShort), Value("o"), Value("0")});
}
void BM_CallArrayRange(benchmark::State& state) {
    run_call(state, "array::range", {Value(int64_t{0}), Value(int64_t{16})});
}

BENCHMARK(BM_CallLowercase);
BENCHMARK(BM_CallLen);
BENCHMARK(BM_CallReplace);
BENCHMARK(BM_CallArrayRange);

// Long texts: the pace of a pass once the watched machinery runs.
template <typename F>
void run_long(benchmark::State& state, std::string_view piece, F&& call) {
    const std::string text = of(state.range(0), piece);
    // The text is built before `run` starts its loop, so only the call is timed.
    run(state, [&](const sql::Context& ctx) { return call(ctx, text); });
    // Set after the loop, when the iteration count is final: 100 iterations over 1 MiB report
    // 104,857,600 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LongIsAlpha(benchmark::State& state) {
    run_long(state, "a",
             [](const sql::Context&, const std::string& t) { return fnc::string::is::alpha(t); });
}
void BM_LongIsHexadecimal(benchmark::State& state) {
    run_long(state, "0f", [](const sql::Context&, const std::string& t) {
        return fnc::string::is::hexadecimal(t);
    });
}
void BM_LongLowercaseSigmas(benchmark::State& state) {
    // The piece is four bytes and both registered lengths are multiples of four, so `of` never
    // cuts a character in half.
    run_long(state, "\xCE\x91\xCE\xA3",
             [](const sql::Context&, const std::string& t) { return fnc::string::lowercase(t); });
}
void BM_LongMatches(benchmark::State& state) {
    // The pattern is anchored at both ends, so a match has to cover the whole text, one turn of
    // the group per character: 1,048,576 turns for 1 MiB.
    const sql::Regex re = sql::make_regex("^(a|b)*$").value();
    run_long(state, "ab", [&re](const sql::Context&, const std::string& t) {
        return fnc::string::matches(t, re);
    });
}

// Starts without an arrow because it is written after one. The lengths are 1 MiB and 32 MiB, so a
// pace that falls with length shows between the two.
#define LONG Arg(1 << 20)->Arg(32 << 20)
BENCHMARK(BM_LongIsAlpha)->LONG;
BENCHMARK(BM_LongIsHexadecimal)->LONG;
BENCHMARK(BM_LongLowercaseSigmas)->LONG;
BENCHMARK(BM_LongMatches)->LONG;

}  // namespace

// Defines main, so it stands outside the unnamed namespace: a main in there would not be the
// program's entry point.
BENCHMARK_MAIN();
