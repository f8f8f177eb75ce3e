// Built-ins that build more than they are given refuse outputs past their bound, and those whose
// work grows faster than their input stop once the query is cancelled. The set operations and
// object::from_entries, which find equal elements and keys through hashing and sorting, give
// what comparing every pair gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/ctx/on_cpu_pool.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"
#include "tests/free_memory.hpp"

namespace engine::fnc::test {
namespace {

using sql::Array;

const std::string kCancelled = "The query was not executed due to a cancelled transaction";
const std::string kThreshold =
    "The query was not executed due to the memory threshold being reached";

std::string refused(std::string_view fn) {
    return invalid_arguments(fn, "Output must not exceed 1073741824 bytes.");
}

TEST(BuiltinBounds, OutputsPastTheBoundAreRefusedBeforeTheyAreBuilt) {
    Env env;
    const struct {
        const char* call;
        std::string expected;
    } cases[] = {
        // 1.6 billion pairs.
        {"array::len(array::combine(array::range(0, 40000), array::range(0, 40000)))",
         refused("array::combine")},
        // 15001 windows of 5000 copies.
        {"array::windows(array::range(0, 20000), 5000)", refused("array::windows")},
        // Few elements by the generation limit's count, each a copy of a long array.
        {"array::repeat(array::range(0, 10000), 18000)", refused("array::repeat")},
        {"array::range(0, 19200000)", refused("array::range")},
        // 18001 rows padded to the longest, 100000 wide.
        {"array::transpose(array::append(array::repeat(1, 18000), array::range(0, 100000)))",
         refused("array::transpose")},
        // The separator between 100000 texts, a million bytes each time.
        {"array::join(array::range(0, 100000), string::repeat('x', 1000000))",
         refused("array::join")},
        // The method form is bounded the same.
        {"array::range(0, 40000).combine(array::range(0, 40000))", refused("array::combine")},
        // Within the bound the same functions answer.
        {"array::len(array::windows(array::range(0, 2000), 1000))", "1001"},
        {"array::len(array::combine(array::range(0, 300), array::range(0, 300)))", "90000"},
        {"string::len(array::join(array::range(0, 3), string::repeat('x', 1000)))", "2003"},
        {"array::repeat([1, 2], 2)", "[[1, 2], [1, 2]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(env.run(c.call), c.expected) << c.call;
}

TEST(BuiltinBounds, WhatAStatementBuildsIsBoundedInAll) {
    Env env;
    env.ctx.count_statement();
    std::atomic<uint64_t>* built = &env.ctx.statement_bytes()->built;
    EXPECT_EQ(env.run("array::range(0, 10)"), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
    EXPECT_EQ(built->load(), 10u * 56u);
    // Just short of the statement's bound: one more small output passes it.
    built->store((uint64_t{1} << 32) - 600);
    EXPECT_EQ(env.run("array::range(0, 10)"), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
    EXPECT_EQ(env.run("array::range(0, 10)"), kThreshold);
    EXPECT_EQ(env.run("array::len(array::windows([1, 2, 3], 2))"), kThreshold);
    EXPECT_EQ(env.run("string::split('a,b', ',')"), kThreshold);
    EXPECT_EQ(env.run("string::words('a b')"), kThreshold);
    // Work that builds nothing larger than its input is not counted.
    EXPECT_EQ(env.run("array::len(array::reverse([1, 2, 3]))"), "3");
}

TEST(BuiltinBounds, LongWorkStopsOnceTheQueryIsCancelled) {
    // Each call is large enough to pass several checks, small enough to end at once without.
    const std::string a1000 = "string::repeat('a', 1000)", b1000 = "string::repeat('b', 1000)";
    const std::string letters = "string::split(string::repeat('ba', 40000), '')";
    const std::string numbers = "array::flatten(array::repeat(array::range(0, 1000), 80))";
    const std::string calls[] = {
        "string::distance::levenshtein(" + a1000 + ", " + b1000 + ")",
        "string::distance::normalized_levenshtein(" + a1000 + ", " + b1000 + ")",
        "string::distance::osa_distance(" + a1000 + ", " + b1000 + ")",
        "string::distance::damerau_levenshtein(" + a1000 + ", " + b1000 + ")",
        "string::distance::normalized_damerau_levenshtein(" + a1000 + ", " + b1000 + ")",
        "string::similarity::jaro(string::repeat('ab', 1000), string::repeat('ba', 1000))",
        "string::similarity::jaro_winkler(string::repeat('ab', 1000), string::repeat('ba', 1000))",
        "string::similarity::fuzzy(string::repeat('a', 2000), " + a1000 + ")",
        "string::similarity::smithwaterman(string::repeat('a', 2000), " + a1000 + ")",
        "array::sort(" + letters + ")",
        "array::sort::asc(" + letters + ")",
        "array::sort::desc(" + letters + ")",
        "array::sort_lexical(" + letters + ")",
        "array::sort_natural(" + letters + ")",
        "array::sort_natural_lexical(" + letters + ")",
        "object::from_entries(array::clump(" + letters + ", 2))",
        "array::intersect(" + letters + ", " + letters + ")",
        "array::difference(" + letters + ", " + letters + ")",
        "array::complement(" + letters + ", " + letters + ")",
        "array::add(" + letters + ", " + letters + ")",
        "array::combine(string::split(" + a1000 + ", ''), string::split(" + a1000 + ", ''))",
        "array::windows(" + letters + ", 2)",
        "array::transpose(array::clump(" + letters + ", 300))",
        "array::map(string::split('abc', ''), |$x| $x)",
        "array::filter(string::split('abc', ''), |$x| true)",
        // Work that follows its input: hashing sets, shuffles, casts, counts and sorts of
        // numbers. The numbers are built by calls that watch nothing themselves.
        "array::distinct(" + letters + ")",
        "array::union(" + letters + ", " + letters + ")",
        "array::group([" + letters + ", " + letters + "])",
        "array::shuffle(" + letters + ")",
        "<set> " + letters,
        "<array<string>> " + letters,
        "math::mode(" + numbers + ")",
        "math::median(" + numbers + ")",
        "math::percentile(" + numbers + ", 90)",
        "math::top(" + numbers + ", 5)",
        "math::sum(" + numbers + ")",
        "math::variance(" + numbers + ")",
        "math::max(" + numbers + ")",
        // A text patch of many hunks applied to a long text.
        "value::patch({ a: string::repeat('a', 10000) }, [{ op: 'change', path: '/a', value: "
        "string::repeat('@@ -1,1 +1,1 @@\\n-b\\n+c\\n', 1000) }])",
    };
    for (const std::string& call : calls) {
        Env env;
        ASSERT_NE(env.run(call), kCancelled) << call;
        env.ctx.cancel();
        EXPECT_EQ(env.run(call), kCancelled) << call;
    }
}

// Built-ins whose work only follows their input (texts read, escaped or joined, arrays split,
// joined or added) count it on their statement's watch through their call, however they are
// reached: each is given its arguments whole, so that nothing but its own work can stop it.
TEST(BuiltinBounds, WorkThatFollowsItsInputStopsOnceTheQueryIsCancelled) {
    tests::give_back_large_blocks();
    const auto text = [](size_t n, char c) { return Value(std::string(n, c)); };
    const auto numbers = [](size_t n) {
        std::vector<Value> items;
        for (size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int64_t>(i));
        return Value(Array(std::move(items)));
    };
    std::string path = "http://h/";
    for (int i = 0; i < 4000000; ++i) path += "a/";
    const size_t mb8 = size_t{8} << 20;
    const Value record_text(std::string("t:") + std::string(mb8, 'a'));
    const Value epoch(*sql::Datetime::from_timestamp(0, 0));
    // Texts that make a built-in go to their end: each character passes its test, a capital
    // sigma's case depends on its neighbours, a search matches everywhere.
    const auto repeated = [](size_t n, std::string_view piece) {
        std::string s;
        s.reserve(n + piece.size());
        while (s.size() < n) s += piece;
        return Value(std::move(s));
    };
    // Keys of equal length, in order as their numbers.
    sql::Object keys;
    for (int i = 0; i < 300000; ++i)
        keys.entries.emplace_back(std::to_string(1000000 + i), Value(int64_t{i}));
    const Value many_keys(std::move(keys));
    const Value letters_or_b = Value(sql::make_regex("^(a|b)*$").value());
    const Value long_format(std::string("2024-01-01 00:00:00") + std::string(size_t{1} << 20, 'a'));
    std::string chain = "1.0.0-";
    while (chain.size() < (size_t{1} << 20)) chain += "a.";
    const Value semver_chain(chain + "a");
    // Each call's arguments are made when it runs and let go after it: together they would
    // hold gigabytes.
    const struct {
        const char* name;
        std::function<std::vector<Value>()> args;
    } calls[] = {
        {"array::join",
         [&] {
             return std::vector<Value>{Value(Array(std::vector<Value>(1000, text(65536, 'a')))),
                                       Value("")};
         }},
        {"array::join",
         [&] {
             return std::vector<Value>{numbers(1000000), text(100, '-')};
         }},
        {"string::distance::hamming",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), text(mb8, 'b')};
         }},
        {"string::html::encode", [&] { return std::vector<Value>{text(mb8, '<')}; }},
        // A text parsed, copied or rendered whole before the call's own work.
        {"string::html::sanitize", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"type::bytes", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"type::record", [&] { return std::vector<Value>{record_text}; }},
        {"type::thing", [&] { return std::vector<Value>{record_text}; }},
        {"type::field", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"type::fields", [&] { return std::vector<Value>{Value(Array({text(mb8, 'a')}))}; }},
        {"time::format",
         [&] {
             return std::vector<Value>{epoch, text(mb8, 'a')};
         }},
        // Bytes named by their text.
        {"type::table",
         [&] { return std::vector<Value>{Value(sql::Bytes{std::vector<uint8_t>(mb8, 7)})}; }},
        {"type::thing",
         [&] {
             return std::vector<Value>{Value(sql::Bytes{std::vector<uint8_t>(mb8, 7)}),
                                       Value(int64_t{1})};
         }},
        {"string::is::url", [&] { return std::vector<Value>{Value(path)}; }},
        {"parse::url::path", [&] { return std::vector<Value>{Value(path)}; }},
        {"string::len", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"array::clump",
         [&] {
             return std::vector<Value>{numbers(1000000), Value(1)};
         }},
        {"array::concat",
         [&] {
             return std::vector<Value>{numbers(1000000), numbers(1000000)};
         }},
        {"vector::add",
         [&] {
             return std::vector<Value>{numbers(1000000), numbers(1000000)};
         }},
        {"vector::dot",
         [&] {
             return std::vector<Value>{numbers(1000000), numbers(1000000)};
         }},
        {"string::similarity::sorensen_dice",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), text(mb8, 'b')};
         }},
        {"string::uppercase", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"string::lowercase", [&] { return std::vector<Value>{text(mb8, 'A')}; }},
        {"value::diff",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), Value("an")};
         }},
        {"string::is::alpha", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"string::is::alpha", [&] { return std::vector<Value>{repeated(mb8, "\u03b1")}; }},
        {"string::is::alphanum", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"string::is::numeric", [&] { return std::vector<Value>{text(mb8, '1')}; }},
        {"string::is::hexadecimal", [&] { return std::vector<Value>{text(mb8, 'f')}; }},
        {"string::lowercase", [&] { return std::vector<Value>{repeated(mb8, "\u03a3.")}; }},
        {"string::lowercase", [&] { return std::vector<Value>{repeated(mb8, "\u0391\u03a3")}; }},
        {"string::lowercase", [&] { return std::vector<Value>{repeated(mb8, "\u0391\u03a3'")}; }},
        // A match that reads the whole text, and two objects equal all through.
        {"string::matches",
         [&] {
             return std::vector<Value>{repeated(mb8, "ab"), letters_or_b};
         }},
        {"value::diff",
         [&] {
             return std::vector<Value>{many_keys, many_keys};
         }},
        {"array::combine",
         [&] {
             return std::vector<Value>{numbers(3), numbers(300000)};
         }},
        {"array::repeat",
         [&] {
             return std::vector<Value>{numbers(1000000), Value(3)};
         }},
        {"array::fill",
         [&] {
             return std::vector<Value>{numbers(3), numbers(1000000)};
         }},
        {"string::trim", [&] { return std::vector<Value>{text(mb8, ' ')}; }},
        {"string::trim", [&] { return std::vector<Value>{repeated(mb8, " a")}; }},
        {"type::float", [&] { return std::vector<Value>{repeated(mb8, "0123456789")}; }},
        {"type::number", [&] { return std::vector<Value>{text(mb8, '7')}; }},
        {"type::int", [&] { return std::vector<Value>{text(mb8, '0')}; }},
        {"type::decimal", [&] { return std::vector<Value>{text(mb8, '0')}; }},
        {"crypto::blake3", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"crypto::md5", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"crypto::sha1", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"crypto::sha256", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"crypto::sha512", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"encoding::base64::encode",
         [&] { return std::vector<Value>{Value(sql::Bytes{std::vector<uint8_t>(mb8, 7)})}; }},
        {"encoding::base64::decode", [&] { return std::vector<Value>{text(mb8, 'A')}; }},
        {"string::reverse", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"string::slice",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), Value(int64_t{1}), Value(int64_t{5})};
         }},
        {"string::replace",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), Value("b"), Value("c")};
         }},
        {"string::replace",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), Value("a"), Value("")};
         }},
        {"string::contains",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), Value("b")};
         }},
        {"geo::hash::decode", [&] { return std::vector<Value>{text(mb8, 's')}; }},
        {"string::split",
         [&] {
             return std::vector<Value>{text(mb8, 'a'), Value("b")};
         }},
        {"string::slug", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        {"string::is::ascii", [&] { return std::vector<Value>{text(mb8, 'a')}; }},
        // A long format its text matches, read by a routine that cannot be watched.
        {"string::is::datetime",
         [&] {
             return std::vector<Value>{long_format, long_format};
         }},
        {"type::duration", [&] { return std::vector<Value>{repeated(mb8, "1s")}; }},
        {"string::is::semver", [&] { return std::vector<Value>{semver_chain}; }},
        {"string::semver::inc::patch", [&] { return std::vector<Value>{semver_chain}; }},
        {"string::html::sanitize", [&] { return std::vector<Value>{repeated(mb8, "AT&T ")}; }},
    };
    for (const auto& c : calls) {
        Env env;
        const std::vector<Value> args = c.args();
        const auto answer = [&] {
            Result<Value> r = run_builtin(env.ctx, env.opt, nullptr, c.name, args);
            return r ? std::string("answered") : r.error().message();
        };
        ASSERT_EQ(answer(), "answered") << c.name;
        env.ctx.cancel();
        EXPECT_EQ(answer(), kCancelled) << c.name;
        tests::return_free_memory();
    }
    // The method form reaches the same bodies.
    Env env;
    env.ctx.cancel();
    Result<Value> len = call_method(text(mb8, 'a'), "len", {}, env.ctx, env.opt, nullptr);
    EXPECT_EQ(len ? len->to_string() : len.error().message(), kCancelled);
}

// A replacement longer than its search is refused, before anything is built, once its output
// would pass what a call may build: the occurrences it counts first, a search that matches
// everywhere, are counted under the statement's watch, and only as far as that bound.
TEST(BuiltinBounds, AGrowingReplaceCountsItsOccurrencesUnderTheWatch) {
    const auto ab = [](size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i) s += "ab";
        return Value(std::move(s));
    };
    const std::string too_big =
        invalid_arguments("string::replace", "Output must not exceed 1048576 bytes.");
    const struct {
        Value text;
        const char* with;
        std::string answer;
    } calls[] = {
        {ab(500000), "abc", too_big},
        {ab(500000), "abcd", too_big},
        {ab(300000), "abc", "answered"},
    };
    for (const auto& c : calls) {
        Env env;
        const auto answer = [&] {
            Result<Value> r = run_builtin(env.ctx, env.opt, nullptr, "string::replace",
                                          {c.text, Value("ab"), Value(c.with)});
            return r ? std::string("answered") : r.error().message();
        };
        EXPECT_EQ(answer(), c.answer) << c.with;
        env.ctx.cancel();
        EXPECT_EQ(answer(), kCancelled) << c.with;
    }
}

// A pass over a long text or bytes (the digests, base64 both ways, the predicates of characters,
// case mapping) looks at its statement all along it, not once at its end: its looks follow its
// length, and told at the look halfway that its deadline has come, with the real one far off, it
// stops there.
TEST(BuiltinBounds, PassesOverALongInputLookAlongTheWayAndStopAtTheLookChosen) {
    const size_t mb32 = size_t{32} << 20;
    const Value text(std::string(mb32, 'A'));
    const auto repeated = [mb32](std::string_view piece) {
        std::string s;
        while (s.size() < mb32) s += piece;
        return Value(std::move(s));
    };
    std::string semver_chain = "1.0.0-";
    while (semver_chain.size() < (size_t{1} << 22)) semver_chain += "a.";
    semver_chain += 'a';
    const struct {
        const char* name;
        Value arg;
    } calls[] = {
        // Passes that read to the end: every character passes, a capital sigma's lower case
        // depends on the characters about it, which leave no place to cut the text between.
        {"string::is::alpha", repeated("\u03b1")},
        {"string::is::alphanum", repeated("a1")},
        {"string::is::numeric", repeated("1")},
        {"string::is::hexadecimal", repeated("f")},
        {"string::lowercase", repeated("\u03a3.")},
        {"string::lowercase", repeated("\u0391\u03a3")},
        {"string::lowercase", repeated("\u0391\u03a3'")},
        {"crypto::blake3", text},
        {"crypto::md5", text},
        {"crypto::sha1", text},
        {"crypto::sha256", text},
        {"crypto::sha512", text},
        {"encoding::base64::encode", Value(sql::Bytes{std::vector<uint8_t>(mb32, 7)})},
        {"encoding::base64::decode", text},
        // A text parsed or copied whole: sanitized, made bytes, read as a path or a record id.
        {"string::html::sanitize", text},
        {"type::bytes", text},
        {"type::field", text},
        {"type::record", Value(std::string("t:") + std::string(mb32, 'A'))},
        {"type::thing", Value(std::string("t:") + std::string(mb32, 'A'))},
        // Texts of the functions' own syntax: durations, a chain of pre-release identifiers
        // (each identifier a step: a look every few hundred kilobytes).
        {"type::duration", repeated("1s")},
        {"type::duration", Value(std::string(mb32, ' ') + "1s")},
        {"string::is::semver", Value(semver_chain)},
        {"string::semver::inc::patch", Value(semver_chain)},
        // Numbers read from long runs of digits, and a text kept all but its first space.
        {"type::float", repeated("0123456789")},
        {"type::float", repeated("3")},
        {"type::number", repeated("0123456789")},
        {"type::number", repeated("5")},
        {"type::int", repeated("0")},
        {"type::decimal", repeated("0")},
        {"type::decimal", Value("0." + std::string(mb32, '0'))},
        {"type::decimal", Value("1" + std::string(mb32, '_') + "1")},
        {"string::trim", repeated(" ing")},
        {"string::trim", repeated(" <a")},
        // The casts to numbers, evaluated with the text as `$t`, read it as the built-ins do.
        {"<int> $t", repeated("0")},
        {"<float> $t", repeated("8")},
        {"<decimal> $t", repeated("0")},
        {"<number> $t", repeated("6")},
    };
    const std::string timed_out = Error(ErrorKind::QueryTimedout).message();
    for (const auto& c : calls) {
        const auto answer = [&] {
            Env env;
            env.ctx.add_timeout(std::chrono::seconds(120));
            const bool cast = c.name[0] == '<';
            if (cast) env.ctx.add_value("t", c.arg);
            Result<Value> r =
                cast ? env.eval(c.name) : run_builtin(env.ctx, env.opt, nullptr, c.name, {c.arg});
            return r ? std::string("answered") : r.error().message();
        };
        uint64_t looks = 0;
        {
            const sql::StopAtLook count({});
            ASSERT_EQ(answer(), "answered") << c.name;
            looks = count.looks(0);
        }
        // A look every few megabytes read.
        EXPECT_GE(looks, mb32 >> 23) << c.name;
        const sql::StopAtLook stop({std::max<uint64_t>(1, looks / 2)});
        EXPECT_EQ(answer(), timed_out) << c.name << ", stopped at look " << looks / 2;
        EXPECT_TRUE(stop.stopped(0)) << c.name;
    }
}

// A routine that cannot be watched runs away from its statement, which leaves it at its stop:
// told at a look that its deadline has come, the statement answers so while the routine is
// still held where the test holds it, and the routine's answer, once it comes, goes nowhere.
TEST(BuiltinBounds, ARoutineThatCannotBeWatchedIsLeftAtItsStatementsStop) {
    std::latch release(1);
    std::atomic<bool> done{false};
    {
        Env env;
        env.ctx.add_timeout(std::chrono::seconds(120));
        const sql::StopAtLook stop({3});
        Result<int> r = sql::run_unwatched(env.ctx, [&] {
            release.wait();
            done = true;
            return 1;
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), Error(ErrorKind::QueryTimedout).message());
        EXPECT_TRUE(stop.stopped(0));
        EXPECT_FALSE(done);
    }
    release.count_down();
    exe::CpuPool::shared().drain();
    // Not stopped, it answers what the routine gives.
    Env env;
    EXPECT_EQ(sql::run_unwatched(env.ctx, [] { return 7; }).value(), 7);
}

// A number read from a long text, under the watch, is the number of its short form: leading
// zeros, a long fraction, the digits past what decides a float's rounding, an overflow.
TEST(BuiltinBounds, ANumberOfALongTextIsTheNumberOfItsShortForm) {
    const size_t mb = size_t{1} << 20;
    const std::string zeros(3 * mb, '0');
    const auto run = [](const char* name, std::string text) {
        Env env;
        Result<Value> r = run_builtin(env.ctx, env.opt, nullptr, name, {Value(std::move(text))});
        return r ? r->to_string() : r.error().message();
    };
    const struct {
        const char* name;
        std::string long_text;
        std::string short_text;
    } cases[] = {
        {"type::float", zeros + "1.5", "1.5"},
        {"type::float", "-" + zeros + "1.5e2", "-150"},
        {"type::float", "0." + zeros + "1e3145728", "0.1"},
        {"type::float", "1" + zeros, "1e3145728"},
        {"type::float", "0." + zeros + "1", "0.0"},
        {"type::float", "-0." + zeros, "-0.0"},
        {"type::float", "1.5e" + zeros + "2", "150"},
        {"type::number", zeros + "1.5", "1.5"},
        {"type::number", zeros + "42", "42"},
        {"type::number", "-" + zeros + "9223372036854775808", "-9223372036854775808"},
        {"type::int", zeros + "42", "42"},
        {"type::int", "-" + zeros + "9223372036854775808", "-9223372036854775808"},
        {"type::decimal", zeros + "1.5", "1.5"},
        {"type::decimal", "0." + zeros + "1", "0.0000000000000000000000000000000001"},
        {"type::decimal", "2.5" + zeros + "1", "2.50000000000000000000000000000000000000001"},
        {"type::decimal", "1" + std::string(3 * mb, '_') + "2", "1_2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.name, c.long_text), run(c.name, c.short_text))
            << c.name << "(" << c.short_text << ")";
    // Refused as a short text is, with the conversion's error that carries the text: a digit
    // too many for an integer, or a character that is none.
    const struct {
        const char* name;
        const char* into;
        std::string text;
    } refused[] = {
        {"type::int", "int", std::string(20 * mb, '9')},
        {"type::int", "int", "-" + std::string(20 * mb, '9')},
        {"type::decimal", "decimal", std::string(20 * mb, '9')},
        {"type::float", "float", zeros + "x"},
        {"type::int", "int", zeros + "x"},
    };
    for (const auto& c : refused) {
        const std::string got = run(c.name, c.text);
        EXPECT_TRUE(got == sql::convert_to_error(Value(c.text), c.into).message())
            << c.name << ": " << got.substr(0, 100);
    }
}

// A float read from a long text of digits is the nearest double, as the standard library reads
// the whole text: a value halfway between two doubles, written exactly, followed by a long run of
// zeros and then a 1 that tips it or nothing, and drawn digits with long runs of zeros.
TEST(BuiltinBounds, AFloatOfALongTextIsTheNearestDouble) {
    static_assert(std::numeric_limits<long double>::digits >= 55, "a halfway value exactly");
    const uint64_t seed = qvr_test::drawn_seed("QVR_FLOAT_TEXT_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_FLOAT_TEXT_SEED", seed));
    std::mt19937_64 gen(seed);
    const auto pick = [&gen](size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(gen);
    };
    const size_t long_size = (size_t{1} << 16) + 1000;
    for (int round = 0; round < 60; ++round) {
        std::string text;
        if (round % 2 == 0) {
            const double d = std::ldexp(std::uniform_real_distribution<double>(1, 2)(gen),
                                        static_cast<int>(pick(0, 2000)) - 1000);
            const long double half = static_cast<long double>(d) +
                                     (static_cast<long double>(std::nextafter(d, 2 * d)) - d) / 2;
            char buf[1400];
            std::snprintf(buf, sizeof buf, "%.1300Le", half);
            text = buf;
            const size_t e = text.find('e');
            std::string tail = pick(0, 1) ? "1" : "";
            text.insert(e, std::string(long_size, '0') + tail);
        } else {
            text.assign(pick(0, 1) ? pick(1, 400) : 0, '0');
            const size_t whole = pick(1, 20);
            for (size_t i = 0; i < whole; ++i) text += static_cast<char>('0' + pick(0, 9));
            text += '.';
            while (text.size() < long_size)
                text += pick(0, 3) ? '0' : static_cast<char>('0' + pick(0, 9));
            if (pick(0, 1)) text += "e-" + std::to_string(pick(0, 330));
        }
        double expected = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_EQ(r.ptr, text.data() + text.size()) << "seed " << seed;
        Env env;
        Result<Value> got = run_builtin(env.ctx, env.opt, nullptr, "type::float", {Value(text)});
        ASSERT_TRUE(got && got->number()) << "seed " << seed;
        EXPECT_EQ(got->number()->float_value(), expected) << "seed " << seed << ", round " << round;
    }
}

// ---- the hashed set operations against comparing every pair ----

// Values of every kind, with equal values of different forms (numbers, nested numbers), so
// that equality, not identity, decides.
const char* const kPool[] = {
    "1",
    "1.0",
    "1dec",
    "2",
    "-0.0",
    "0",
    "NONE",
    "NULL",
    "true",
    "'a'",
    "'a\u0301'",
    "'😀'",
    "[1]",
    "[1.0]",
    "[1, 'a']",
    "{ a: 1 }",
    "{ a: 1.0 }",
    "person:1",
    "9223372036854775807",
    "1.7976931348623157e308",
    "math::inf",
    "'1'",
    "d'2020-01-01T00:00:00Z'",
    "u'0190d1c4-5c5b-7a44-a3a0-36f9d1cf0f3b'",
    "1s",
};

Array draw(std::mt19937& gen, Env& env, size_t max_len) {
    Array out;
    const size_t n = std::uniform_int_distribution<size_t>(0, max_len)(gen);
    for (size_t i = 0; i < n; ++i) {
        const char* text =
            kPool[std::uniform_int_distribution<size_t>(0, std::size(kPool) - 1)(gen)];
        out.items.push_back(env.eval(text).value());
    }
    return out;
}

// The definitions, one pair at a time.
Array take_pairwise(Array a, Array b, bool keep_taken, bool keep_rest) {
    Array out;
    for (sql::Value& x : a.items) {
        size_t j = 0;
        while (j < b.items.size() && !b.items[j].eq(x)) ++j;
        const bool found = j < b.items.size();
        if (found) b.items.erase(b.items.begin() + static_cast<ptrdiff_t>(j));
        if (found == keep_taken) out.items.push_back(std::move(x));
    }
    if (keep_rest)
        for (sql::Value& y : b.items) out.items.push_back(std::move(y));
    return out;
}

Array complement_pairwise(Array a, const Array& b) {
    Array out;
    for (sql::Value& x : a.items) {
        bool found = false;
        for (const sql::Value& y : b.items) found = found || y.eq(x);
        if (!found) out.items.push_back(std::move(x));
    }
    return out;
}

Array add_pairwise(Array a, const Array& more) {
    for (const sql::Value& x : more.items) {
        bool found = false;
        for (const sql::Value& y : a.items) found = found || y.eq(x);
        if (!found) a.items.push_back(x);
    }
    return a;
}

sql::Object from_entries_inserting(const Array& pairs) {
    sql::Object out;
    for (const sql::Value& p : pairs.items) {
        const sql::Value& key = p.array()->items[0];
        out.insert(key.strand() ? *key.strand() : key.to_string(), p.array()->items[1]);
    }
    return out;
}

std::string shown(const sql::Value& v) {
    return v.to_string();
}

// QVR_SET_OPERATION_SEEDS runs more seeds.
TEST(BuiltinBounds, HashedSetOperationsGiveWhatPairwiseComparisonGives) {
    int seeds = 200;
    if (const char* more = std::getenv("QVR_SET_OPERATION_SEEDS")) seeds = std::atoi(more);
    Env env;
    for (int seed = 0; seed < seeds; ++seed) {
        std::mt19937 gen(static_cast<uint32_t>(seed));
        const Array a = draw(gen, env, 24), b = draw(gen, env, 24);
        const std::string where = "seed " + std::to_string(seed) + ": " + shown(sql::Value(a)) +
                                  " and " + shown(sql::Value(b));
        auto call = [&](std::string_view fn, sql::Value second) {
            Result<sql::Value> r =
                synchronous(env.ctx, nullptr, fn, {sql::Value(a), std::move(second)});
            return r ? shown(*r) : r.error().message();
        };
        EXPECT_EQ(call("array::intersect", sql::Value(b)),
                  shown(sql::Value(take_pairwise(a, b, true, false))))
            << where;
        EXPECT_EQ(call("array::difference", sql::Value(b)),
                  shown(sql::Value(take_pairwise(a, b, false, true))))
            << where;
        EXPECT_EQ(call("array::complement", sql::Value(b)),
                  shown(sql::Value(complement_pairwise(a, b))))
            << where;
        EXPECT_EQ(call("array::add", sql::Value(b)), shown(sql::Value(add_pairwise(a, b))))
            << where;

        // Pairs whose keys repeat, drawn from the same values.
        Array pairs;
        for (size_t i = 0; i < a.items.size(); ++i)
            pairs.items.emplace_back(Array({a.items[i], sql::Value(static_cast<int64_t>(i))}));
        Result<sql::Value> built =
            synchronous(env.ctx, nullptr, "object::from_entries", {sql::Value(pairs)});
        ASSERT_TRUE(built) << where << ": " << built.error().message();
        EXPECT_EQ(shown(*built), shown(sql::Value(from_entries_inserting(pairs)))) << where;
    }
}

}  // namespace
}  // namespace engine::fnc::test
