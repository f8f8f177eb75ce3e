// Statements that make built-ins build or compare very large values answer within their
// bounds, a TIMEOUT included, and the datastore goes on serving; an allocation a statement
// cannot get fails that statement alone.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/iam/auth.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace builtin_bounds_query_test {

using query_table::run;
using Lines = std::vector<std::string>;

const std::string kTimedout = "The query was not executed because it exceeded the timeout";
const std::string kCancelled = "The query was not executed due to a cancelled transaction";
const std::string kThreshold =
    "The query was not executed due to the memory threshold being reached";

// A record user: the statements of anyone who can query run under the same bounds.
iam::Session record_user() {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"test", "test", "user:1"}})});
    return s;
}

// A function that calls itself twice per level: 2^n calls, and no loop anywhere.
const std::string kDefineTwice =
    "DEFINE FUNCTION fn::twice($n: int) { IF $n <= 0 { RETURN 1; }; "
    "RETURN fn::twice($n - 1) + fn::twice($n - 1); }";

std::string selected(const std::string& expr, const char* timeout) {
    return "SELECT VALUE " + expr + " FROM ONLY {} TIMEOUT " + timeout;
}

std::string refused(std::string_view fn) {
    return "Incorrect arguments for function " + std::string(fn) +
           "(). Output must not exceed 1073741824 bytes.";
}

TEST(BuiltinBoundsQueries, HostileStatementsAnswerWithinTheirBoundsAndTheStoreServesOn) {
    query_table::Store s;
    const std::string a100k = "string::repeat('a', 100000)", b100k = "string::repeat('b', 100000)";
    const std::string a200k = "string::repeat('a', 200000)";
    const std::string a1m = "string::repeat('a', 1000000)";
    const std::string almost = "string::concat(string::repeat('a', 500000), 'b')";
    // Texts whose diff holds an edit every few characters.
    const std::string abc = "{ a: string::repeat('abc', 100000) }";
    const std::string acb = "{ a: string::repeat('acb', 100000) }";
    const struct {
        std::string statement;
        std::string answer;
    } rows[] = {
        // Quadratic comparisons: each would run for tens of seconds.
        {selected("string::distance::levenshtein(" + a100k + ", " + b100k + ")", "250ms"),
         kTimedout},
        {selected("string::distance::normalized_levenshtein(" + a100k + ", " + b100k + ")",
                  "250ms"),
         kTimedout},
        {selected("string::distance::osa_distance(" + a100k + ", " + b100k + ")", "250ms"),
         kTimedout},
        {selected("string::similarity::fuzzy(" + a200k + ", " + a100k + ")", "250ms"), kTimedout},
        {selected("string::similarity::smithwaterman(" + a200k + ", " + a100k + ")", "250ms"),
         kTimedout},
        {selected("string::similarity::jaro(string::repeat('ab', 100000), "
                  "string::repeat('ba', 100000))",
                  "250ms"),
         kTimedout},
        {selected("array::len(array::map(array::range(0, 2000000), |$x| string::len(<string> "
                  "$x)))",
                  "250ms"),
         kTimedout},
        // Set operations and object building over large inputs finish well within a deadline
        // they used to overrun by far.
        {selected("array::len(array::intersect(array::range(0, 100000), array::range(0, "
                  "100000)))",
                  "10s"),
         "100000"},
        {selected("array::len(array::difference(array::range(0, 100000), array::range(1, "
                  "100000)))",
                  "10s"),
         "2"},
        {selected("array::len(array::complement(array::range(0, 100000), array::range(1, "
                  "100000)))",
                  "10s"),
         "1"},
        {selected("object::len(object::from_entries(array::clump(array::range(0, 400000), 2)))",
                  "10s"),
         "200000"},
        // Outputs no statement may hold are refused before they are built.
        {selected("array::len(array::combine(array::range(0, 40000), array::range(0, 40000)))",
                  "10s"),
         refused("array::combine")},
        {"RETURN array::len(array::windows(array::range(0, 20000), 5000))",
         refused("array::windows")},
        // Recursion that builds no loop: each call and each block entry is a step.
        {"SELECT * FROM [fn::twice(40)] TIMEOUT 250ms", kTimedout},
        {"SELECT * FROM [fn::twice(40)] TIMEOUT 1s", kTimedout},
        {selected("{ LET $f = |$g: any, $n: int| { IF $n <= 0 { RETURN 1; }; "
                  "RETURN $g($g, $n - 1) + $g($g, $n - 1); }; $f($f, 30) }",
                  "250ms"),
         kTimedout},
        {selected("fn::twice(10)", "10s"), "1024"},
        // Searches that each scan to the end of the text, and diffs quadratic in their texts.
        {selected("string::replace(" + a1m + ", /a*b|a/, 'x')", "250ms"), kTimedout},
        {selected("string::len(string::replace(string::repeat('a', 2000), /a*b|a/, 'x'))", "10s"),
         "2000"},
        // A long search that almost matches at every place: linear in the text, not quadratic.
        {selected("string::contains(" + a1m + ", " + almost + ")", "1s"), "false"},
        {selected("string::len(string::replace(" + a1m + ", " + almost + ", 'x'))", "1s"),
         "1000000"},
        {selected("array::len(string::split(" + a1m + ", " + almost + "))", "1s"), "1"},
        {selected("value::diff(" + abc + ", " + acb + ")", "250ms"), kTimedout},
        // Edits that slide far, and a deletion that overlaps the insertion after it, diffed in
        // time linear in the texts.
        {selected("array::len(value::diff({ a: string::repeat('ab', 500000) }, { a: "
                  "string::repeat('ba', 500000) }))",
                  "10s"),
         "1"},
        {selected("value::diff({ a: string::repeat('ab', 3) }, { a: string::repeat('ba', 3) })",
                  "10s"),
         "[{ op: 'change', path: '/a', value: '@@ -1,6 +1,6 @@\\n-a\\n babab\\n+a\\n' }]"},
    };
    // Called by the rows as root and as a record user.
    ASSERT_EQ(run(s.ds, kDefineTwice), Lines{"NONE"});
    for (const auto& row : rows) {
        for (const iam::Session& session : {query_table::in_test_db(), record_user()}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(run(s.ds, row.statement + "; RETURN 'next'", session),
                      (Lines{row.answer, "'next'"}))
                << row.statement;
            // Far more than any row's TIMEOUT, far less than the work a row would do unbound.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
                << row.statement;
        }
    }
    EXPECT_EQ(run(s.ds, "RETURN 1 + 1", record_user()), Lines{"2"});
}

// Work whose caller has gone (its query's cancel flag raised) stops where it next counts a
// step, however it nests; the query's later statements are not run, and the store serves on.
TEST(BuiltinBoundsQueries, WorkWhoseCallerLeftStops) {
    query_table::Store s;
    ASSERT_EQ(run(s.ds, kDefineTwice), Lines{"NONE"});
    const std::string shapes[] = {
        "RETURN fn::twice(40)",
        "RETURN string::replace(string::repeat('a', 1000000), /a*b|a/, 'x')",
        "RETURN value::diff({ a: string::repeat('abc', 100000) }, { a: string::repeat('acb', "
        "100000) })",
    };
    for (const std::string& text : shapes) {
        for (const iam::Session& session : {query_table::in_test_db(), record_user()}) {
            const auto parsed = syn::parse(text + "; RETURN 'next'");
            ASSERT_TRUE(parsed) << text;
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            Lines got;
            std::thread caller([&] {
                auto r = s.ds.process(*parsed, session, std::nullopt, cancel);
                ASSERT_TRUE(r);
                for (const dbs::Response& resp : *r)
                    got.push_back(resp.result ? resp.result->to_string()
                                              : resp.result.error().message());
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto left = std::chrono::steady_clock::now();
            exe::raise_cancel(*cancel);
            caller.join();
            EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(10)) << text;
            EXPECT_EQ(got, (Lines{kCancelled, kCancelled})) << text;
            EXPECT_EQ(run(s.ds, "RETURN 'next'", session), Lines{"'next'"});
        }
    }
}

// The diff a write returns is work of that write, under its TIMEOUT.
TEST(BuiltinBoundsQueries, TheDiffAWriteReturnsIsBoundByItsTimeout) {
    query_table::Store s;
    EXPECT_EQ(
        run(s.ds,
            "UPSERT t:1 SET a = string::repeat('abc', 100000) RETURN NONE;"
            "UPSERT t:1 SET a = string::repeat('acb', 100000) RETURN DIFF TIMEOUT 250ms;"
            "UPSERT t:1 SET a = 'ab' RETURN NONE; UPSERT t:1 SET a = 'ba' RETURN DIFF "
            "TIMEOUT 10s"),
        (Lines{"[]", kTimedout, "[]",
               "[[{ op: 'change', path: '/a', value: '@@ -1,2 +1,2 @@\\n-a\\n b\\n+a\\n' }]]"}));
}

// The address space the process has mapped.
size_t mapped_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    const int read = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return read == 1 ? pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// In a child process: opens a store and runs `warm`, which starts the threads `statement` uses,
// then caps the address space `headroom` bytes above what is mapped, far less than `statement`
// needs. Ends with 0 when `statement` answers the memory error and the next one still answers.
[[noreturn]] void fails_alone_under_a_cap(const std::string& warm, size_t headroom,
                                          const std::string& statement) {
    query_table::Store s;
    if (run(s.ds, warm) != Lines{"true"}) std::_Exit(2);
    rlimit lim{};
    ::getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = mapped_bytes() + headroom;
    if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
    const Lines got = run(s.ds, statement + "; RETURN 'next'");
    std::_Exit(got == Lines{kThreshold, "'next'"} ? 0 : 1);
}

TEST(BuiltinBoundsQueriesDeathTest, AnAllocationAStatementCannotGetFailsThatStatementAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed allocation";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fails_alone_under_a_cap("RETURN true", size_t{256} << 20,
                                        "RETURN array::len(array::range(0, 19000000))"),
                ::testing::ExitedWithCode(0), "");
}

// A password hash whose working memory cannot be had fails its statement, as any allocation
// does; the hash runs on another thread, which hands the failure back.
TEST(BuiltinBoundsQueriesDeathTest, AHashWithoutTheMemoryItNeedsFailsItsStatement) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed allocation";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pool's threads are started by a first hash; an scrypt hash works in 128 MiB.
    EXPECT_EXIT(fails_alone_under_a_cap("RETURN string::len(crypto::pbkdf2::generate('x')) > 0",
                                        size_t{32} << 20, "RETURN crypto::scrypt::generate('x')"),
                ::testing::ExitedWithCode(0), "");
}

// The statement's bound holds for what one record's work builds: a write over many records may
// build the bound many times over, one record at a time. Run in a child whose bound is small.
[[noreturn]] void build_under_a_small_statement_bound() {
    // 100 values of 56 bytes and a little more: one range of 100 fits, 2,000 do not.
    ::setenv("NIMBRAL_STATEMENT_OUTPUT_LIMIT", "100000", 1);
    query_table::Store s;
    const Lines got = run(s.ds,
                          "CREATE |t:1..60| RETURN NONE;"
                          "UPDATE t SET r = array::range(0, 100) RETURN NONE;"
                          "RETURN math::sum((SELECT VALUE array::len(r) FROM t));"
                          "RETURN array::len(array::range(0, 2000));"
                          "RETURN [array::range(0, 1000), array::range(0, 1000)].len()");
    const Lines want = {"[]", "[]", "6000", kThreshold, kThreshold};
    if (got != want)
        for (const std::string& line : got) std::fprintf(stderr, "%s\n", line.c_str());
    std::_Exit(got == want ? 0 : 1);
}

TEST(BuiltinBoundsQueriesDeathTest, WhatAStatementBuildsIsBoundedPerRecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_under_a_small_statement_bound(), ::testing::ExitedWithCode(0), "");
}

}  // namespace builtin_bounds_query_test
}  // namespace engine::ds
