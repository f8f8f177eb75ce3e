// Statements that make built-ins build or compare very large values answer within their
// bounds, a TIMEOUT included, and the datastore goes on serving; an allocation a statement
// cannot get fails that statement alone.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/err/excerpt.hpp"
#include "engine/exe/cancel.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/exe/drop_aside.hpp"
#include "engine/iam/auth.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/busy_cpu_pool.hpp"
#include "tests/engine/ds/certain_stop.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/ds/told_while_waiting.hpp"
#include "tests/free_memory.hpp"

namespace engine::ds {
namespace builtin_bounds_query_test {

using certain_stop::halfway;
using certain_stop::with_backstop;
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

// A text of `times` million characters, copies of `piece` (a string literal): longer than one
// repeat may build.
std::string joined(const std::string& piece, int times) {
    return "array::join(array::repeat(string::repeat(" + piece + ", " +
           std::to_string(1000000 / (piece.size() - 2)) + "), " + std::to_string(times) + "), '')";
}

// An scrypt hash at the costs a comparison accepts: 1 GiB for a few seconds.
const std::string kBigScrypt =
    "SELECT * FROM [crypto::scrypt::compare('$scrypt$ln=19,r=16,p=1$c2FsdHNhbHRzYWx0c2FsdA$" +
    std::string(43, 'A') + "', 'x')] TIMEOUT 300ms";

// What an answer shows: the value's query text, or the error's message.
std::string shown(const dbs::Response& r) {
    return r.result ? r.result->to_string() : r.result.error().message();
}

// The TIMEOUT a statement ends with ("250ms", "1s"), or none.
std::chrono::nanoseconds timeout_in(const std::string& statement) {
    const size_t at = statement.rfind(" TIMEOUT ");
    if (at == std::string::npos) return {};
    const std::string clause = statement.substr(at + 9);
    const long n = std::stol(clause);
    if (clause.ends_with("ms")) return std::chrono::milliseconds(n);
    return std::chrono::seconds(n);
}

// A reference work: two million values built and dropped, more than a statement that builds its
// own input does past its deadline.
const std::string kReference = "RETURN array::len(array::range(0, 2000000))";

// The k-th statement `stop` watched was told to stop and ended there: after its stop it looked
// only where the work that saw the stop, and the work around it (a copy inside a copy), asks why
// it stopped, a look or two, where work that went on past it looks again every so many steps,
// tens of thousands of times over the work these statements once did for seconds past their
// deadlines; and what it let go to be dropped aside is freed, not held. The bound on the drops
// only turns a dropping thread that never gets there into a failure.
void expect_ended_at_stop(const sql::StopAtLook& stop, size_t k, const std::string& statement) {
    constexpr uint64_t kAskingWhy = 3;
    EXPECT_TRUE(stop.stopped(k)) << statement;
    EXPECT_LE(stop.looks_after_stop(k), kAskingWhy) << statement;
    for (int i = 0; i < 120'000 && exe::drops_waiting() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(exe::drops_waiting(), 0u) << statement;
}

// A statement whose work can end before its deadline on some machine answers the timeout or
// what its work gives: `finished` when the row says it, else a value.
void expect_timeout_or_value(const dbs::Response& r, const std::optional<std::string>& finished,
                             const std::string& statement) {
    if (!r.result) {
        EXPECT_EQ(r.result.error().message(), kTimedout) << statement;
    } else if (finished) {
        EXPECT_EQ(r.result->to_string(), *finished) << statement;
    }
}

TEST(BuiltinBoundsQueries, HostileStatementsAnswerWithinTheirBoundsAndTheStoreServesOn) {
    tests::give_back_large_blocks();
    query_table::Store s;
    std::string users;
    for (int i = 0; i < 100; ++i)
        users += "DEFINE USER u" + std::to_string(i) + " ON DATABASE PASSWORD 'pw'; ";
    const std::string a100k = "string::repeat('a', 100000)", b100k = "string::repeat('b', 100000)";
    const std::string a200k = "string::repeat('a', 200000)";
    const std::string a1m = "string::repeat('a', 1000000)";
    // An array of `n` record ids, made without reading a record.
    const auto ends = [](int n) {
        return "array::map(array::range(0, " + std::to_string(n) + "), |$i| type::thing('p', $i))";
    };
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
        // RELATE makes an edge for every pair of its ends: ten billion pairs are refused before
        // any is made, and making nine million keeps to the deadline.
        {"RELATE (" + ends(100000) + ")->e->(" + ends(100000) + ") RETURN NONE TIMEOUT 10s",
         kThreshold},
        {"RELATE (" + ends(3000) + ")->e->(" + ends(3000) + ") RETURN NONE TIMEOUT 100ms",
         kTimedout},
        // The n-grams of one long term: five gigabytes, refused before any is made.
        {selected("array::len(search::analyze('grams', string::repeat('abcdefghij', 100000)))",
                  "1s"),
         kThreshold},
        // A text patch of many hunks, each searched for through the whole of a long text.
        {selected("value::patch({ a: " + a1m + " }, [{ op: 'change', path: '/a', value: " +
                      "array::join(array::repeat(string::repeat('@@ -1,1 +1,1 @@\\n-b\\n+c\\n', "
                      "40000), 5), '') }])",
                  "250ms"),
         kTimedout},
        {selected("value::patch({ a: 'ab' }, [{ op: 'change', path: '/a', value: '@@ -1,2 +1,2 "
                  "@@\\n-a\\n b\\n+a\\n' }])",
                  "10s"),
         "{ a: 'ba' }"},
        // Texts split into more pieces than a call may build are refused before they are. The
        // pieces are counted under the deadline: on a machine many times oversubscribed the
        // count of 19 million words takes more than ten seconds.
        {selected("array::len(string::split(" + joined("'a'", 20) + ", ''))", "10s"),
         refused("string::split")},
        {selected("array::len(string::words(" + joined("'a '", 38) + "))", "60s"),
         refused("string::words")},
        {selected("string::split('a,b,', ',')", "10s"), "['a', 'b', '']"},
        {selected("string::words(' a  b ')", "10s"), "['a', 'b']"},
    };
    // Called by the rows as root and as a record user.
    ASSERT_EQ(run(s.ds, kDefineTwice), Lines{"NONE"});
    ASSERT_EQ(run(s.ds, "DEFINE ANALYZER grams TOKENIZERS blank FILTERS ngram(1, 100)"),
              Lines{"NONE"});
    // Each row runs under its TIMEOUT, where the looks before its deadline are counted, and a row
    // that must stop runs again stopped at a look halfway to where its deadline fell: there it
    // answers the timeout, ends at its stop, keeps nothing of its work, and the next statement
    // answers, whatever the machine's speed.
    for (const auto& row : rows) {
        for (const iam::Session& session : {query_table::in_test_db(), record_user()}) {
            uint64_t looks = 0;
            {
                const sql::StopAtLook count({});
                Result<std::vector<dbs::Response>> got = s.ds.execute(
                    kReference + "; " + row.statement + "; RETURN 'next'; " + kReference, session,
                    std::nullopt);
                ASSERT_TRUE(got) << got.error().message();
                ASSERT_EQ(got->size(), 4u) << row.statement;
                if (row.answer == kTimedout)
                    expect_timeout_or_value((*got)[1], std::nullopt, row.statement);
                else
                    EXPECT_EQ(shown((*got)[1]), row.answer) << row.statement;
                EXPECT_EQ(shown((*got)[2]), "'next'");
                looks = count.looks(0);
            }
            if (row.answer != kTimedout) continue;
            ASSERT_EQ(run(s.ds, "DELETE e RETURN NONE"), Lines{"[]"});
            const sql::StopAtLook stop({halfway(looks)});
            EXPECT_EQ(run(s.ds, with_backstop(row.statement) + "; RETURN 'next'", session),
                      (Lines{kTimedout, "'next'"}))
                << row.statement << "\nstopped at look " << halfway(looks);
            expect_ended_at_stop(stop, 0, row.statement);
            EXPECT_EQ(run(s.ds, "SELECT VALUE id FROM e"), Lines{"[]"}) << row.statement;
        }
        tests::return_free_memory();
    }

    // Rows for a record user alone: what may not be defined is refused before any hash.
    const struct {
        std::string statement;
        std::string answer;
    } record_user_rows[] = {
        // Memory-hard hashes of about 1 GiB whose callers leave: one runs on, the others wait
        // for its memory within their deadlines and never start, and an ordinary hash still
        // runs beside it.
        {kBigScrypt, kTimedout},
        {kBigScrypt, kTimedout},
        {kBigScrypt, kTimedout},
        {kBigScrypt, kTimedout},
        {selected("string::len(crypto::argon2::generate('x')) > 0", "2s"), "true"},
        // A body of PASSWORD clauses hashes nothing for one who may not define it.
        {"SELECT * FROM [(DEFINE FUNCTION fn::users() { " + users + "})] TIMEOUT 2s",
         "IAM error: Not enough permissions to perform this action"},
    };
    // A hash that ends before its deadline answers what it compares.
    for (const auto& row : record_user_rows) {
        const Lines got = run(s.ds, row.statement + "; RETURN 'next'", record_user());
        ASSERT_EQ(got.size(), 2u) << row.statement;
        if (row.answer == kTimedout && got[0] == "[false]") continue;
        EXPECT_EQ(got, (Lines{row.answer, "'next'"})) << row.statement;
    }

    // Work that follows its input (a hashed set, a shuffle, a cast, a count or a sort of
    // numbers, ORDER BY and GROUP BY, texts and arrays built, a record stored) stops at the
    // deadline: each ran on for seconds past it. The inputs are bound first, outside any
    // TIMEOUT, so that the deadline falls inside the work; each statement is followed by one
    // that must answer.
    const std::string cut_a = std::string(65536, 'a') + "...";
    // A search that reads to the end of the text at each match, in the slowest form of the
    // regex: the reference makes one such search through the whole text, the most a search
    // the deadline falls in may still read.
    const std::string far = "/[a-zA-Z0-9]*[0-9][a-zA-Z0-9]{20}#|./";
    // Copies and drops `$pieces`, the input of the rows that name it.
    const std::string pieces = "RETURN array::len($pieces)";
    const struct {
        std::string statement;
        std::string answer = kTimedout;
        // Copies and drops the largest input, `$big`, unless the row says otherwise: a row
        // given two inputs drops them both.
        std::string reference = "RETURN array::len($big)";
        // What the row gives when its work ends before its deadline, where it is told; a value
        // otherwise.
        std::optional<std::string> finished = std::nullopt;
    } long_work[] = {
        {selected("array::len(array::distinct($big))", "100ms"), kTimedout,
         "RETURN array::len($big)", "2500000"},
        {selected("array::len(array::union($big, [0]))", "100ms"), kTimedout,
         "RETURN array::len($big)", "2500000"},
        {selected("array::len(array::shuffle($big))", "100ms"), kTimedout,
         "RETURN array::len($big)", "2500000"},
        {selected("array::len(<set> $big)", "100ms"), kTimedout, "RETURN array::len($big)",
         "2500000"},
        {selected("math::mode($big)", "100ms")},
        {selected("math::median(array::reverse($big))", "100ms")},
        {"SELECT $this AS v FROM $big ORDER BY rand() TIMEOUT 100ms"},
        {"SELECT $this AS v FROM $big ORDER BY v DESC TIMEOUT 100ms"},
        {"SELECT $this AS v, count() AS n FROM $big GROUP BY v TIMEOUT 100ms"},
        // A value rendered to its query text: a cast to a string, texts joined from values.
        {selected("string::len(<string> $lines)", "100ms")},
        {selected("string::len(type::string($lines))", "100ms")},
        {selected("string::len(string::join(',', $lines))", "100ms")},
        {selected("string::len(string::concat($lines))", "100ms")},
        // Coercions of the arguments and results of functions and closures, of a field's
        // value to its type, and the removals and duplicates of `-=` and `+?=`.
        {selected("array::len(fn::set_of($big))", "100ms")},
        {selected("array::len(fn::as_set($big))", "100ms")},
        {selected("array::len((|$a: set<int>| $a)($big))", "100ms")},
        {"UPSERT typed:1 SET s = $big RETURN NONE TIMEOUT 100ms", kTimedout,
         "RETURN array::len($big)", "[]"},
        {"UPSERT typed:2 SET a = $big, a -= $big RETURN NONE TIMEOUT 100ms", kTimedout,
         "RETURN array::len($big)", "[]"},
        {"UPSERT typed:3 SET a = [0], a +?= $big RETURN NONE TIMEOUT 100ms", kTimedout,
         "RETURN array::len($big)", "[]"},
        // `+=` and `+?=` of large lists, their deadlines past the copies of their operands on an
        // idle machine: the list grows where it stands, in runs under the watch, and the record
        // is walked and written under it. The list was copied out of the record, moved to a
        // larger room and put back, and the record walked, all unwatched: as root about half a
        // second past the deadline, as a record user (whose view of the record was copied and
        // changed a second time) one to three seconds.
        {"UPSERT large:2 SET v = $big, v += $big RETURN NONE TIMEOUT 1s", kTimedout,
         "RETURN array::len($big)", "[]"},
        {"UPSERT large:3 SET v = $big, v += [0] RETURN NONE TIMEOUT 500ms", kTimedout,
         "RETURN array::len($big)", "[]"},
        {"UPSERT large:4 SET v = $big, v +?= $big RETURN NONE TIMEOUT 1s", kTimedout,
         "RETURN array::len($big)", "[]"},
        {"UPSERT large:5 SET v = $big, v +?= [0] RETURN NONE TIMEOUT 500ms", kTimedout,
         "RETURN array::len($big)", "[]"},
        // The same of a stored record, which is copied under the watch to be changed.
        {"UPDATE large:6 SET v += [0] RETURN NONE TIMEOUT 500ms", kTimedout,
         "RETURN array::len($big)", "[]"},
        // A list extended again and again, each `+=` a copy and a move of the whole list that
        // took half a second: the deadline falls in that work on a machine three times
        // oversubscribed as on an idle one, and it ran on for three seconds past it idle and for
        // twenty loaded. Grown in place, the list moves to twice its room once.
        {"UPSERT large:7 SET v = $big, v += [1], v += [2], v += [3], v += [4], v += [5], v += "
         "[6], v += [7], v += [8], v += [9], v += [10], v += $big, v +?= [0] RETURN NONE TIMEOUT "
         "2s",
         kTimedout, "RETURN array::len($big)", "[]"},
        // Texts joined, compared, escaped and read through; arrays split, added and joined.
        // Their deadlines fall past the copies of their arguments, inside their own work.
        {selected("string::len(array::join($pieces, ''))", "500ms"), kTimedout, pieces,
         "150000000"},
        {selected("string::len(array::join($big, string::repeat('-', 100)))", "500ms")},
        {selected("string::distance::hamming($a50, $b50)", "500ms"), kTimedout,
         "RETURN array::len($big)", "50000000"},
        {selected("string::len(string::html::encode($lt50))", "500ms"), kTimedout,
         "RETURN array::len($big)", "200000000"},
        {selected("string::is::url($url)", "500ms")},
        {selected("array::len(array::clump($big, 1))", "500ms"), kTimedout,
         "RETURN array::len($big)", "2500000"},
        {selected("array::len(vector::add($big, $big))", "500ms"), kTimedout,
         "RETURN array::len($big) + array::len($big)"},
        // A text of 32 MB made a regex, by a cast, a built-in's argument, a closure's typed
        // parameter and a field's type: the compiler reads it whole before it refuses its size,
        // for seconds.
        {selected("<regex> $a32", "100ms"), kTimedout, "RETURN type::is::string($a32)"},
        {selected("string::matches('a', $a32)", "100ms"), kTimedout,
         "RETURN type::is::string($a32)"},
        {selected("(|$r: regex| true)($a32)", "100ms"), kTimedout, "RETURN type::is::string($a32)"},
        {"UPSERT typed:4 SET r = $a32 RETURN NONE TIMEOUT 100ms", kTimedout,
         "RETURN type::is::string($a32)"},
        // A regex matched against every element of an array and searched for through a text
        // again and again, whose automata grow past their memory over random texts and fall
        // back to their slowest form: each ran on for seconds past its deadline. One search
        // cannot be stopped part-way: the reference makes it over one element.
        {selected("$random ?= /[0-9][a-zA-Z0-9]{20}#/", "250ms"), kTimedout,
         "RETURN [array::len($random), [$random[0]] ?= /[0-9][a-zA-Z0-9]{20}#/]"},
        {selected("string::len(string::replace($random128k, " + far + ", ''))", "250ms"), kTimedout,
         "RETURN string::matches($random128k, /[a-zA-Z0-9]*[0-9][a-zA-Z0-9]{20}#/)"},
        // A record of 50 MB: its bytes are made and copied on their way to the store.
        {"CREATE large:1 SET v = $a50 RETURN NONE TIMEOUT 100ms", kTimedout,
         "RETURN type::is::string($a50)", "[]"},
        // Errors about a large value show the start of its text, cut short to what the
        // message's other fields leave of its bound.
        {"RETURN $a50 - 1", "Cannot perform subtraction with '" +
                                std::string(kMessageQuoteBytes - 1, 'a') + "...' and '1'"},
        {"RETURN <int> $a50", "Expected a int but cannot convert '" +
                                  std::string(kMessageQuoteBytes - 7, 'a') + "... into a int"},
        {"THROW $a50", "An error occurred: " + cut_a},
    };
    ASSERT_EQ(run(s.ds,
                  "DEFINE FUNCTION fn::set_of($a: set<int>) { RETURN $a; };"
                  "DEFINE FUNCTION fn::as_set($a: array) -> set<int> { RETURN $a; };"
                  "DEFINE TABLE typed PERMISSIONS FULL; DEFINE FIELD s ON typed TYPE set<int>;"
                  "DEFINE FIELD r ON typed TYPE option<regex>;"
                  "DEFINE TABLE large PERMISSIONS FULL"),
              (Lines{"NONE", "NONE", "NONE", "NONE", "NONE", "NONE"}));
    // Texts of line feeds: each character is escaped when the text is rendered. Texts of 50 MB,
    // 150 of one MB, random texts, and a URL whose path has 25 million segments: each row's work
    // takes far past its deadline, and the inputs with a row's copies hold under 2 GB.
    const auto fifty_mb = [](char c) {
        return "array::join(array::repeat(string::repeat('" + std::string(1, c) +
               "', 1000000), 50), '')";
    };
    const std::string inputs =
        "LET $big = array::range(0, 2500000); LET $stored = (UPSERT large:6 SET v = $big RETURN "
        "NONE); LET $lines = "
        "array::map(array::range(0, 50), |$i| string::repeat('\\n', "
        "1000000)); LET $pieces = array::repeat(string::repeat('a', "
        "1000000), 150); LET $a50 = " +
        fifty_mb('a') + "; LET $b50 = " + fifty_mb('b') + "; LET $lt50 = " + fifty_mb('<') +
        "; LET $a32 = array::join(array::repeat(string::repeat('a', 1000000), 32), '');"
        "LET $random = array::map(array::range(0, 320), |$i| rand::string(65536)); "
        "LET $random128k = string::concat(rand::string(65536), rand::string(65536)); "
        "LET $url = array::join(['http://h/', "
        "array::join(array::repeat(string::repeat('a/', 500000), 50), "
        "'')], '');";
    const size_t bound = 11;
    // Each statement follows a reference that copies and drops its input.
    const auto query = [&](bool backstops) {
        std::string text = inputs;
        for (const auto& row : long_work)
            text += row.reference + "; " +
                    (backstops ? with_backstop(row.statement) : row.statement) + "; RETURN 'next';";
        return text;
    };
    // The rows that have a TIMEOUT, in order: the statements a StopAtLook watches.
    std::vector<size_t> timed;
    for (size_t i = 0; i < std::size(long_work); ++i)
        if (timeout_in(long_work[i].statement).count() > 0) timed.push_back(i);
    const std::string stopped = query(false), certain = query(true);
    for (const iam::Session& who : {query_table::in_test_db(), record_user()}) {
        // Under their TIMEOUTs: each answers, and where its deadline fell is counted.
        std::vector<uint64_t> halfways;
        {
            const sql::StopAtLook count({});
            Result<std::vector<dbs::Response>> got = s.ds.execute(stopped, who, std::nullopt);
            ASSERT_TRUE(got) << got.error().message();
            ASSERT_EQ(got->size(), bound + 3 * std::size(long_work));
            for (size_t i = 0; i < bound; ++i) ASSERT_EQ(shown((*got)[i]), "NONE");
            for (size_t i = 0; i < std::size(long_work); ++i) {
                const std::string& statement = long_work[i].statement;
                ASSERT_TRUE((*got)[bound + 3 * i].result) << long_work[i].reference;
                const dbs::Response& answer = (*got)[bound + 1 + 3 * i];
                if (long_work[i].answer == kTimedout)
                    expect_timeout_or_value(answer, long_work[i].finished, statement);
                else
                    EXPECT_EQ(shown(answer), long_work[i].answer) << statement;
                EXPECT_EQ(shown((*got)[bound + 2 + 3 * i]), "'next'");
            }
            ASSERT_EQ(count.watched(), timed.size());
            for (size_t k = 0; k < timed.size(); ++k) halfways.push_back(halfway(count.looks(k)));
        }
        // Stopped halfway there: each answers its timeout and ends at its stop, and the next
        // statement answers.
        ASSERT_EQ(run(s.ds, "DELETE typed RETURN NONE; DELETE large RETURN NONE"),
                  (Lines{"[]", "[]"}));
        const sql::StopAtLook stop(halfways);
        Result<std::vector<dbs::Response>> got = s.ds.execute(certain, who, std::nullopt);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), bound + 3 * std::size(long_work));
        for (size_t k = 0; k < timed.size(); ++k) {
            const size_t i = timed[k];
            EXPECT_EQ(shown((*got)[bound + 1 + 3 * i]), long_work[i].answer)
                << long_work[i].statement << "\nstopped at look " << halfways[k];
            expect_ended_at_stop(stop, k, long_work[i].statement);
            EXPECT_EQ(shown((*got)[bound + 2 + 3 * i]), "'next'");
        }
        // Nothing of the stopped writes is kept: the one record is the input's.
        EXPECT_EQ(run(s.ds,
                      "SELECT VALUE id FROM typed; SELECT VALUE id FROM large;"
                      "SELECT VALUE array::len(v) FROM large:6"),
                  (Lines{"[]", "[large:6]", "[2500000]"}));
    }
    EXPECT_EQ(run(s.ds, "RETURN 1 + 1", record_user()), Lines{"2"});
}

// A stored regex whose compiled form has left the cache is compiled again when it is read, as
// work of the statement that reads it: a long one answers at that statement's deadline, and a
// read given the time gives it back whole.
TEST(BuiltinBoundsQueries, AStoredRegexCompiledAgainOnItsReadKeepsToTheReadersDeadline) {
    query_table::Store s;
    // One class of 32 million letters compiles, reading its whole source, for a second or more.
    const std::string source =
        "LET $src = array::join(['[', array::join(array::repeat(string::repeat('a', 1000000), "
        "32), ''), ']'], '');";
    ASSERT_EQ(run(s.ds, source + "CREATE r:1 SET re = <regex> $src RETURN NONE"),
              (Lines{"NONE", "[]"}));
    // More regexes than the cache holds push it out.
    const std::string evict =
        "RETURN array::len(array::map(array::range(0, 1100), |$i| <regex> <string> $i))";
    const std::string read = "SELECT VALUE 1 FROM r:1 TIMEOUT 100ms";
    // Under its TIMEOUT: in time, and where its deadline fell is counted.
    ASSERT_EQ(run(s.ds, evict), Lines{"1100"});
    uint64_t looks = 0;
    {
        const sql::StopAtLook count({});
        Result<std::vector<dbs::Response>> got =
            s.ds.execute(kReference + "; " + read + "; RETURN 'next'; " + kReference,
                         query_table::in_test_db(), std::nullopt);
        ASSERT_TRUE(got && got->size() == 4);
        expect_timeout_or_value((*got)[1], "[1]", read);
        EXPECT_EQ(shown((*got)[2]), "'next'");
        looks = count.looks(0);
    }
    // Its compile goes to the CPU pool, held here so that the compile cannot end: told its
    // deadline once the compile waits in the queue, it answers its timeout, and the compile,
    // given up, never runs.
    ASSERT_EQ(run(s.ds, evict), Lines{"1100"});
    {
        exe::CpuPool& pool = exe::CpuPool::shared();
        qvr_test::BusyPool busy;
        const uint64_t ran = pool.jobs_run();
        EXPECT_EQ(told_while_waiting::shown(
                      told_while_waiting::answers(s.ds, with_backstop(read) + "; RETURN 'next'",
                                                  [&pool] { return pool.queued() > 0; })),
                  kTimedout + "\n'next'\n");
        busy.release();
        pool.drain();
        EXPECT_EQ(pool.jobs_run(), ran + pool.size());
    }
    // Stopped halfway there, it answers its timeout.
    ASSERT_EQ(run(s.ds, evict), Lines{"1100"});
    {
        const sql::StopAtLook stop({halfway(looks)});
        EXPECT_EQ(run(s.ds, with_backstop(read) + "; RETURN 'next'"), (Lines{kTimedout, "'next'"}));
        EXPECT_TRUE(stop.stopped(0));
    }
    ASSERT_EQ(run(s.ds, evict), Lines{"1100"});
    EXPECT_EQ(run(s.ds, source + "RETURN (SELECT VALUE re FROM ONLY r:1) == <regex> $src"),
              (Lines{"NONE", "true"}));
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
            // The caller leaves at a look well inside the work: its flag is raised there.
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            const auto stop = sql::StopAtLook::cancel(cancel, 16);
            Lines got;
            auto r = s.ds.process(*parsed, session, std::nullopt, cancel);
            ASSERT_TRUE(r);
            for (const dbs::Response& resp : *r)
                got.push_back(resp.result ? resp.result->to_string()
                                          : resp.result.error().message());
            ASSERT_TRUE(stop.stopped(0)) << text;
            EXPECT_LT(std::chrono::steady_clock::now() - *stop.stopped_at(0),
                      std::chrono::seconds(10))
                << text;
            EXPECT_EQ(got, (Lines{kCancelled, kCancelled})) << text;
            EXPECT_EQ(run(s.ds, "RETURN 'next'", session), Lines{"'next'"});
        }
    }
}

// Built-ins that read a long text or bytes in one pass (the digests, base64 both ways, a text
// reversed, sliced, searched, replaced, tested character by character or lower-cased, read as
// durations or a version, a token's n-grams) look at
// their statement along the pass: a statement
// calling one on a text it builds makes more looks than building the text alone did, as many
// again as the text has megabytes to read in, and stopped halfway through those, its deadline
// come there with the real one far off, it answers its timeout and the next statement answers,
// as root and as a record user.
TEST(BuiltinBoundsQueries, APassOverALongTextStopsAtALookInsideThePass) {
    query_table::Store s;
    const std::string text = joined("'a'", 64), base64 = joined("'QUJD'", 64);
    const std::string greek = joined("'\u03b1'", 64), digits = joined("'1'", 64),
                      sigmas = joined("'\u0391\u03a3'", 64), sigma_dots = joined("'\u03a3.'", 64);
    const std::string durations = joined("'1s'", 8),
                      chain = "array::join(['1.0.0-', " + joined("'a.'", 8) + ", 'a'], '')";
    ASSERT_EQ(run(s.ds, "DEFINE ANALYZER grams TOKENIZERS blank FILTERS ngram(1, 2)"),
              Lines{"NONE"});
    const struct {
        std::string call;
        std::string input;
    } calls[] = {
        {"crypto::blake3(" + text + ")", text},
        {"crypto::md5(" + text + ")", text},
        {"crypto::sha1(" + text + ")", text},
        {"crypto::sha256(" + text + ")", text},
        {"crypto::sha512(" + text + ")", text},
        {"encoding::base64::encode(<bytes> " + text + ")", "<bytes> " + text},
        {"encoding::base64::decode(" + base64 + ")", base64},
        {"string::reverse(" + text + ")", text},
        {"string::slice(" + text + ", 1, 5)", text},
        {"string::replace(" + text + ", 'b', 'c')", text},
        {"string::contains(" + text + ", 'b')", text},
        // A text copied into bytes, read as a path or a record id, used as a format, sanitized.
        {"<bytes> " + text, text},
        {"type::bytes(" + text + ")", text},
        {"type::field(" + text + ")", text},
        {"type::record(" + text + ")", text},
        {"type::thing(" + text + ")", text},
        {"time::format(d'2024-01-01T00:00:00Z', " + text + ")", text},
        {"string::html::sanitize(" + text + ")", text},
        // Passes that read to the end of texts every character of which passes, or whose
        // capital sigmas leave no place to cut them between.
        {"string::is::alpha(" + greek + ")", greek},
        {"string::is::alphanum(" + text + ")", text},
        {"string::is::numeric(" + digits + ")", digits},
        {"string::is::hexadecimal(" + digits + ")", digits},
        {"string::lowercase(" + sigmas + ")", sigmas},
        {"string::lowercase(" + sigma_dots + ")", sigma_dots},
        // Texts of a function's own syntax, and one token as long as the text, whose n-grams
        // are counted before any is made.
        {"type::duration(" + durations + ")", durations},
        {"string::is::semver(" + chain + ")", chain},
        {"string::semver::inc::patch(" + chain + ")", chain},
        {"search::analyze('grams', " + text + ")", text},
    };
    const auto counted = [&](const std::string& expr, const iam::Session& who) {
        const sql::StopAtLook count({});
        const Lines got = run(s.ds, selected(expr, "120s"), who);
        EXPECT_EQ(got.size(), 1u) << expr;
        return count.looks(0);
    };
    for (const auto& c : calls) {
        for (const iam::Session& who : {query_table::in_test_db(), record_user()}) {
            const uint64_t built = counted("type::is::none(" + c.input + ")", who);
            const uint64_t all = counted("type::is::none(" + c.call + ")", who);
            // 64 MB read: a look every few megabytes of it.
            EXPECT_GE(all, built + 8) << c.call;
            if (all < built + 8) continue;
            const uint64_t at = built + (all - built) / 2;
            const sql::StopAtLook stop({at});
            EXPECT_EQ(run(s.ds, selected(c.call, "120s") + "; RETURN 'next'", who),
                      (Lines{kTimedout, "'next'"}))
                << c.call << "\nstopped at look " << at;
            EXPECT_TRUE(stop.stopped(0)) << c.call;
        }
    }
}

// An analyzer named by a text far longer than any name is given is looked for among the
// database's analyzers, not made a key: it is found when one has that name, and refused with
// the name cut short otherwise.
TEST(BuiltinBoundsQueries, AnAnalyzerNamedByALongTextIsFoundOrRefusedAsAShortOneIs) {
    query_table::Store s;
    const std::string name(100000, 'z');
    ASSERT_EQ(run(s.ds, "DEFINE ANALYZER `" + name +
                            "` TOKENIZERS blank FILTERS lowercase; DEFINE ANALYZER short "
                            "TOKENIZERS blank"),
              (Lines{"NONE", "NONE"}));
    const std::string named = "LET $n = string::repeat('z', 100000); ";
    EXPECT_EQ(run(s.ds, named + "RETURN search::analyze($n, 'A b')"),
              (Lines{"NONE", "['a', 'b']"}));
    EXPECT_EQ(run(s.ds, named + "RETURN search::analyze(string::concat($n, 'z'), 'A b')"),
              (Lines{"NONE", "The analyzer '" + std::string(65536, 'z') + "...' does not exist"}));
    EXPECT_EQ(run(s.ds, "RETURN search::analyze('short', 'A b')"), Lines{"['A', 'b']"});
}

// A token longer than a stretch of the watch is filtered as a short one is: mapped, stemmed or
// transliterated away from its statement, its n-grams made from a window of it.
TEST(BuiltinBoundsQueries, ALongTokenIsFilteredAsAShortOneIs) {
    query_table::Store s;
    ASSERT_EQ(run(s.ds,
                  "DEFINE ANALYZER up TOKENIZERS blank FILTERS uppercase; "
                  "DEFINE ANALYZER low TOKENIZERS blank FILTERS lowercase; "
                  "DEFINE ANALYZER edge TOKENIZERS blank FILTERS edgengram(1, 3); "
                  "DEFINE ANALYZER stem TOKENIZERS blank FILTERS snowball(english)"),
              (Lines{"NONE", "NONE", "NONE", "NONE"}));
    const std::string let = "LET $t = string::repeat('\u00e9a', 100000); ";
    const struct {
        std::string call;
        std::string answer;
    } calls[] = {
        {"search::analyze('up', $t) == [string::uppercase($t)]", "true"},
        {"search::analyze('low', string::uppercase($t)) == [$t]", "true"},
        {"search::analyze('edge', string::concat($t, ' b'))",
         "['\u00e9', '\u00e9a', '\u00e9a\u00e9', 'b']"},
        // As of a short token: 'éaéaing' stems to 'éaéa'.
        {"search::analyze('stem', string::concat($t, 'ing')) == [$t]", "true"},
    };
    for (const auto& c : calls)
        EXPECT_EQ(run(s.ds, let + "RETURN " + c.call), (Lines{"NONE", c.answer})) << c.call;
}

// The diff a write returns is work of that write, under its TIMEOUT.
// The looks a write makes before its deadline in a store of its own, made by `fixture`: where
// its deadline falls, in the work into which a test then puts a certain stop.
uint64_t looks_of_write(const std::string& fixture, const std::string& write) {
    query_table::Store twin;
    (void)run(twin.ds, fixture);
    const sql::StopAtLook count({});
    const Lines got = run(twin.ds, write);
    EXPECT_EQ(got.size(), 1u);
    return count.looks(0);
}

TEST(BuiltinBoundsQueries, TheDiffAWriteReturnsIsBoundByItsTimeout) {
    const std::string fixture = "UPSERT t:1 SET a = string::repeat('abc', 100000) RETURN NONE";
    const std::string write =
        "UPSERT t:1 SET a = string::repeat('acb', 100000) RETURN DIFF TIMEOUT 250ms";
    // Stopped halfway to where its deadline falls, in the diff.
    const uint64_t at = halfway(looks_of_write(fixture, write));
    query_table::Store s;
    const sql::StopAtLook stop({at});
    EXPECT_EQ(run(s.ds, fixture + "; " + with_backstop(write) +
                            "; SELECT VALUE string::slice(a, 0, 3) FROM t:1;"
                            "UPSERT t:1 SET a = 'ab' RETURN NONE; UPSERT t:1 SET a = 'ba' "
                            "RETURN DIFF TIMEOUT 10s"),
              (Lines{"[]", kTimedout, "['abc']", "[]",
                     "[[{ op: 'change', path: '/a', value: '@@ -1,2 +1,2 @@\\n-a\\n b\\n+a\\n' "
                     "}]]"}))
        << "stopped at look " << at;
    EXPECT_TRUE(stop.stopped(0));
    EXPECT_FALSE(stop.stopped(1));
}

// The diffs a change feed keeps and a live query hears are work of the write too: a write whose
// diff outlasts its TIMEOUT fails whole, so that neither the record, the feed nor a listener
// hears of it, and the next write's entry and notification carry their diffs.
TEST(BuiltinBoundsQueries, TheDiffsAFeedAndAListenerGetAreBoundByTheWritesTimeout) {
    query_table::Store s;
    s.ds.with_notifications();
    iam::Session session = query_table::in_test_db();
    session.rt = true;
    ASSERT_EQ(run(s.ds,
                  "DEFINE TABLE fed CHANGEFEED 1h INCLUDE ORIGINAL;"
                  "UPSERT fed:1 SET a = string::repeat('abc', 100000) RETURN NONE",
                  session),
              (Lines{"NONE", "[]"}));
    ASSERT_EQ(run(s.ds, "LIVE SELECT DIFF FROM fed", session).size(), 1u);
    // Stopped halfway to where its deadline falls, in its diffs.
    const std::string write =
        "UPSERT fed:1 SET a = string::repeat('acb', 100000) RETURN NONE TIMEOUT 250ms";
    const uint64_t at =
        halfway(looks_of_write("DEFINE TABLE fed CHANGEFEED 1h INCLUDE ORIGINAL;"
                               "UPSERT fed:1 SET a = string::repeat('abc', 100000) RETURN NONE",
                               write));
    {
        const sql::StopAtLook stop({at});
        EXPECT_EQ(run(s.ds, with_backstop(write), session), Lines{kTimedout})
            << "stopped at look " << at;
        EXPECT_TRUE(stop.stopped(0));
    }
    EXPECT_EQ(run(s.ds,
                  "SELECT VALUE string::slice(a, 0, 3) FROM fed:1; UPSERT fed:1 SET a = 'ab' "
                  "RETURN NONE; UPSERT fed:1 SET a = 'ba' RETURN NONE",
                  session),
              (Lines{"['abc']", "[]", "[]"}));

    const std::string last_diff = "'@@ -1,2 +1,2 @@\\n-a\\n b\\n+a\\n'";
    const Lines feed = run(s.ds, "SHOW CHANGES FOR TABLE fed SINCE 0", session);
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].find("acb"), std::string::npos);
    EXPECT_NE(feed[0].find("current: { a: 'ba', id: fed:1 }, update: [{ op: 'change', path: "
                           "'/a', value: " +
                           last_diff + " }]"),
              std::string::npos)
        << feed[0];

    std::vector<sql::Notification> heard;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.size() < 2 && std::chrono::steady_clock::now() < give_up) {
        for (auto& n : s.ds.notifications()->drain()) heard.push_back(std::move(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].result.to_string().find("acb"), std::string::npos);
    EXPECT_EQ(heard[1].result.to_string(),
              "[{ op: 'change', path: '/a', value: " + last_diff + " }]");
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

// Caps the address space `headroom` bytes above what is mapped.
void cap_address_space(const query_table::Store& s, size_t headroom) {
    rlimit lim{};
    ::getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = mapped_bytes() + headroom;
    if (::setrlimit(RLIMIT_AS, &lim) != 0) s.dir.exit_process(3);
}

// Ends the child with 0 when `statement` answers `answer` and the next one still answers; says
// what it got otherwise.
[[noreturn]] void exit_on_answer(query_table::Store& s, const std::string& statement,
                                 Lines answers) {
    const Lines got = run(s.ds, statement + "; RETURN 'next'");
    answers.push_back("'next'");
    if (got != answers)
        for (const std::string& line : got) std::fprintf(stderr, "%s\n", line.c_str());
    s.dir.exit_process(got == answers ? 0 : 1);
}

// In a child process: opens a store and runs `warm`, which starts the threads `statement` uses,
// then caps the address space `headroom` bytes above what is mapped, far less than `statement`
// needs. Ends with 0 when `statement` answers the memory error and the next one still answers.
[[noreturn]] void fails_alone_under_a_cap(const std::string& warm, size_t headroom,
                                          const std::string& statement) {
    query_table::Store s;
    if (run(s.ds, warm) != Lines{"true"}) s.dir.exit_process(2);
    cap_address_space(s, headroom);
    exit_on_answer(s, statement, {kThreshold});
}

// In a child process: opens a store, caps the address space and starts threads that hold every
// stack the system still gives (those it keeps from ended threads too), so that no other thread
// can be started. Ends with 0 when `statement` answers `answer` and the next one still answers.
[[noreturn]] void fails_alone_without_threads(const std::string& statement, Lines answers) {
    query_table::Store s;
    if (run(s.ds, "RETURN true") != Lines{"true"}) s.dir.exit_process(2);
    cap_address_space(s, size_t{16} << 20);
    static std::latch never{1};
    std::vector<std::thread> held;
    try {
        for (;;) held.emplace_back([] { never.wait(); });
    } catch (const std::system_error&) {
    }
    exit_on_answer(s, statement, std::move(answers));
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

// Work that needs a thread the system will not start (its limits on threads or memory) fails
// its statement with the reason: a hash, whose pool is made on first use, and an index build.
TEST(BuiltinBoundsQueriesDeathTest, WorkNoThreadCanBeStartedForFailsItsStatement) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string refused = "Internal database error: cannot start ";
    EXPECT_EXIT(fails_alone_without_threads(
                    "RETURN crypto::argon2::generate('x')",
                    {refused + "a thread of the CPU pool: Resource temporarily unavailable"}),
                ::testing::ExitedWithCode(0), "");
    // Built in the background once its statement commits: the build ends failed.
    EXPECT_EXIT(fails_alone_without_threads(
                    "DEFINE INDEX i ON t FIELDS a CONCURRENTLY; INFO FOR INDEX i ON t",
                    {"NONE", "{ building: { error: '" + refused +
                                 "an index build thread: Resource temporarily unavailable', "
                                 "status: 'error' } }"}),
                ::testing::ExitedWithCode(0), "");
}

// In a child whose statement bound is `limit` bytes: ends with 0 when `text` answers `want`.
[[noreturn]] void answers_under_a_statement_bound(const char* limit, const std::string& text,
                                                  const Lines& want) {
    ::setenv("NIMBRAL_STATEMENT_OUTPUT_LIMIT", limit, 1);
    query_table::Store s;
    const Lines got = run(s.ds, text);
    if (got != want)
        for (const std::string& line : got)
            std::fprintf(stderr, "%s\n", line.substr(0, 100).c_str());
    s.dir.exit_process(got == want ? 0 : 1);
}

// The same under a bound of 100,000 bytes.
[[noreturn]] void answers_under_a_small_statement_bound(const std::string& text,
                                                        const Lines& want) {
    answers_under_a_statement_bound("100000", text, want);
}

// The statement's bound holds for what one record's work builds: a write over many records may
// build the bound many times over, one record at a time.
TEST(BuiltinBoundsQueriesDeathTest, WhatAStatementBuildsIsBoundedPerRecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 100 values of 56 bytes and a little more: one range of 100 fits, 2,000 do not.
    EXPECT_EXIT(answers_under_a_small_statement_bound(
                    "CREATE |t:1..60| RETURN NONE;"
                    "UPDATE t SET r = array::range(0, 100) RETURN NONE;"
                    "RETURN math::sum((SELECT VALUE array::len(r) FROM t));"
                    "RETURN array::len(array::range(0, 2000));"
                    "RETURN [array::range(0, 1000), array::range(0, 1000)].len()",
                    {"[]", "[]", "6000", kThreshold, kThreshold}),
                ::testing::ExitedWithCode(0), "");
}

// What ORDER BY and GROUP BY keep of a statement's rows until its end counts in the statement's
// bound, as what its built-ins build does; a small LIMIT keeps few rows and is not refused.
TEST(BuiltinBoundsQueriesDeathTest, WhatOrderAndGroupCollectCountsInTheStatementsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 400 records of about 400 bytes each: every record fits, all of them do not.
    EXPECT_EXIT(
        answers_under_a_small_statement_bound(
            "CREATE |t:1..400| SET s = string::repeat('x', 300) RETURN NONE;"
            "SELECT * FROM t ORDER BY s;"
            "SELECT * FROM t ORDER BY rand();"
            "SELECT array::group(s) AS g FROM t GROUP ALL;"
            "SELECT id FROM t GROUP BY id;"
            "RETURN array::len((SELECT * FROM t ORDER BY s LIMIT 1));"
            "SELECT count() AS n FROM t GROUP ALL;"
            "RETURN count((SELECT * FROM t))",
            {"[]", kThreshold, kThreshold, kThreshold, kThreshold, "1", "[{ n: 400 }]", "400"}),
        ::testing::ExitedWithCode(0), "");
}

// The rows SPLIT makes count in the statement's bound, whatever store takes them: one record
// may make any number. Few rows, or rows folded into groups, are not refused.
TEST(BuiltinBoundsQueriesDeathTest, WhatSplitMakesCountsInTheStatementsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One record of 1,000 numbers and a text of 300 bytes: 1,000 rows of about 450 bytes
    // each do not fit, 10 of them do.
    EXPECT_EXIT(answers_under_a_small_statement_bound(
                    "CREATE t:1 SET a = array::range(0, 1000), s = string::repeat('x', 300) "
                    "RETURN NONE;"
                    "CREATE t:2 SET a = array::range(0, 10), s = string::repeat('x', 300) "
                    "RETURN NONE;"
                    "SELECT * FROM t:1 SPLIT a;"
                    "SELECT * FROM t:1 SPLIT a ORDER BY a DESC;"
                    "SELECT s, a, a AS b FROM t:1 SPLIT a, b;"
                    "RETURN array::len((SELECT * FROM t:2 SPLIT a));"
                    "SELECT count() AS n, a FROM t:1 SPLIT a GROUP ALL",
                    {"[]", "[]", kThreshold, kThreshold, kThreshold, "10", "[{ a: 0, n: 1000 }]"}),
                ::testing::ExitedWithCode(0), "");
}

// A closure's answer is made outside its built-in's call and let go inside it, so the call's
// account holds less than nothing for a moment: under a bound as large as its type holds, or
// larger, the built-ins that drop such answers are answered as under the default bound, and
// under a small one what they build past it is refused.
TEST(BuiltinBoundsQueriesDeathTest, ClosureBuiltinsAreAnsweredUnderTheLargestBounds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto closures = [](size_t bytes) {
        const std::string answer = "|$v| string::repeat('x', " + std::to_string(bytes) + ")";
        return "RETURN array::len(array::filter(array::range(0, 3), " + answer + "));" +
               "RETURN array::len(array::filter_index(array::range(0, 3), " + answer + "));" +
               "RETURN array::all(array::range(0, 3), " + answer + ");" +
               "RETURN array::every(array::range(0, 3), " + answer + ");";
    };
    const Lines answered = {"3", "3", "true", "true"};
    for (const char* limit : {"4294967296", "9223372036854775807", "9223372036854775808",
                              "18446744073709551615"})
        EXPECT_EXIT(answers_under_a_statement_bound(limit, closures(1'000), answered),
                    ::testing::ExitedWithCode(0), "")
            << limit;
    EXPECT_EXIT(answers_under_a_small_statement_bound(
                    closures(1'000) + closures(200'000),
                    {"3", "3", "true", "true", kThreshold, kThreshold, kThreshold, kThreshold}),
                ::testing::ExitedWithCode(0), "");
}

// Built-ins whose answers or working copies are far larger than their arguments, each a few
// times past a bound of 100,000 bytes, and what they answer under the default bound. No built-in
// counts these itself: what a call allocates is charged to its statement as it runs.
struct Outgrown {
    const char* query;
    const char* answer;
};
const Outgrown kOutgrown[] = {
    // 24 bytes for every directive.
    {"RETURN string::len(time::format(d'2020-01-01T00:00:00Z', string::repeat('%c', 5000)))",
     "120000"},
    // A character of two bytes upper-cases to three of two.
    {"RETURN string::len(string::uppercase(string::repeat('\xCE\x90', 20000)))", "60000"},
    // Working copies: a path parsed, two texts compared, a long pre-release.
    {"RETURN type::field(string::repeat('a.', 20000))",
     "Parse error: Unexpected end of file, expected an identifier\n --> [1:40000]\n  |\n"
     "1 | ....a.a.a.a.a.\n  |              ^ \n"},
    {"RETURN string::len(<string> value::diff(string::repeat('ab', 10000), "
     "string::repeat('ba', 10000)))",
     "156"},
    {"RETURN string::len(string::semver::inc::patch('1.0.0-' + string::repeat('a.', 5000) + "
     "'a'))",
     "10007"},
};

TEST(BuiltinBoundsQueriesDeathTest, WhatACallAllocatesCountsInTheStatementsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string text;
    Lines refused;
    for (const Outgrown& o : kOutgrown) {
        text += std::string(o.query) + ";";
        refused.push_back(kThreshold);
    }
    // Small ones of the same shapes fit.
    text +=
        "RETURN string::len(time::format(d'2020-01-01T00:00:00Z', string::repeat('%c', 100)));"
        "RETURN string::uppercase('\xCE\x90')";
    refused.push_back("2400");
    refused.push_back("'\xCE\x99\xCC\x88\xCC\x81'");
    EXPECT_EXIT(answers_under_a_small_statement_bound(text, refused), ::testing::ExitedWithCode(0),
                "");
}

TEST(BuiltinBoundsQueries, WhatACallAllocatesIsNotRefusedUnderTheDefaultBound) {
    query_table::Store s;
    for (const Outgrown& o : kOutgrown) EXPECT_EQ(run(s.ds, o.query), Lines{o.answer}) << o.query;
}

// ---- every hand-off to the CPU pool at the edge of its call's room ----

// A call made beside a text of `pad` bytes the statement built first: what the statement built
// only grows, so the call's room falls by a byte for every byte more of the text.
// (in two texts, each within what one repeat may build under the largest bound swept).
std::string padding(size_t pad) {
    return "string::len(string::repeat('y', " + std::to_string(pad / 2) +
           ")) + string::len(string::repeat('y', " + std::to_string(pad - pad / 2) + "))";
}

std::string beside(size_t pad, const std::string& call) {
    return "RETURN [" + padding(pad) + ", " + call + "]";
}

// The same as a statement with a deadline far off, which a test can tell has come.
std::string beside_with_deadline(size_t pad, const std::string& call) {
    return "SELECT VALUE [" + padding(pad) + ", " + call + "] FROM ONLY {} TIMEOUT 1h";
}

// How far past its edge a road is swept: its call's room from just too small for all it
// allocates to nothing.
constexpr size_t kSweptBytes = 640;

// What went wrong on a road, or nothing; the answers met along it go to `seen`.
using Found = std::optional<std::string>;

// Halves the pads up to twice `limit` to the largest one `answer` (1 for the call's own answer,
// 0 for the threshold, -1 for anything else) gives 1 for, its edge, then sweeps them byte by byte
// from just below it to kSweptBytes past it: what went otherwise, or nothing once both came.
template <typename Answer>
Found across_the_edge(size_t limit, Answer answer) {
    size_t edge = 0, refused = 2 * limit;
    while (refused - edge > 1) {
        const size_t mid = edge + (refused - edge) / 2;
        (answer(mid) == 1 ? edge : refused) = mid;
    }
    int own = 0, thresholds = 0;
    for (size_t pad = edge > 16 ? edge - 16 : 0; pad <= edge + kSweptBytes; ++pad) {
        const int a = answer(pad);
        if (a < 0) return " beside " + std::to_string(pad) + " answered otherwise";
        (a == 1 ? own : thresholds) += 1;
    }
    if (own == 0 || thresholds == 0) return ": no edge";
    return std::nullopt;
}

// Sweeps the room of `call` byte by byte across its edge, the largest text it answers beside
// (found by halving, as the answers turn from the value to the threshold once): every statement
// answers `value` or the threshold, both come, and the next statement answers.
Found swept_across_its_edge(const Datastore& ds, size_t limit, const std::string& call,
                            const std::string& value) {
    const auto answer = [&](size_t pad) {
        const Lines got = run(ds, beside(pad, call));
        if (got == Lines{"[" + std::to_string(pad) + ", " + value + "]"}) return 1;
        return got == Lines{kThreshold} ? 0 : -1;
    };
    const uint64_t ran = exe::CpuPool::shared().jobs_run();
    if (answer(0) != 1) return "no room for " + call + ": " + run(ds, beside(0, call))[0];
    // A pool thread counts the job once it has handed its answer over, which its caller may see
    // first: the count is read once the pool has nothing left running.
    exe::CpuPool::shared().drain();
    if (exe::CpuPool::shared().jobs_run() == ran) return call + " is not handed to the pool";
    if (const Found f = across_the_edge(limit, answer)) return call + *f;
    if (run(ds, "RETURN 'next'") != Lines{"'next'"}) return call + ": nothing answers after it";
    return std::nullopt;
}

// The same for a call whose job stays queued (the pool held whole): where its room reaches the
// hand-off, it is left waiting there, told its deadline or cancelled by turns, and answers that;
// else it answers the threshold.
Found left_queued_across_its_edge(const Datastore& ds, size_t limit, const std::string& call) {
    const qvr_test::BusyPool held;
    exe::CpuPool& pool = exe::CpuPool::shared();
    int turn = 0;
    const auto answer = [&](size_t pad) -> int {
        const auto parsed = syn::parse(beside_with_deadline(pad, call));
        if (!parsed) return -1;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto caller = std::async(std::launch::async, [&] {
            auto r = ds.process(*parsed, query_table::in_test_db(), std::nullopt, cancel);
            return r && r->size() == 1 ? shown(r->front()) : std::string("call failed");
        });
        // Bounds that only turn a statement that neither answers nor hands over into a failure.
        for (int i = 0; i < 60'000 && pool.queued() == 0; ++i)
            if (caller.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
        if (pool.queued() == 0) return caller.get() == kThreshold ? 0 : -1;
        const bool by_cancel = ++turn % 2 == 0;
        std::optional<sql::StopAtLook> deadline;
        if (by_cancel) {
            exe::raise_cancel(*cancel);
        } else {
            deadline.emplace(std::vector<uint64_t>{1}, cancel);
            auto other = std::make_shared<std::atomic<bool>>(false);
            exe::raise_cancel(*other);
        }
        if (caller.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            exe::raise_cancel(*cancel);
            return -1;
        }
        const std::string got = caller.get();
        return got == (by_cancel ? kCancelled : kTimedout) && pool.queued() == 0 ? 1 : -1;
    };
    if (answer(0) != 1) return "never handed over: " + call;
    if (const Found f = across_the_edge(limit, answer)) return call + *f;
    return std::nullopt;
}

// Texts past the length a built-in reads away from its statement (sql::run_unwatched).
std::string long_literal(const std::string& piece, size_t bytes) {
    std::string out = "'";
    while (out.size() < bytes) out += piece;
    return out + "'";
}

// In a child whose statement bound is `limit` bytes: a call's first use in the process answers,
// and every hand-off to the CPU pool (the four hashes, a long match, a long datetime read, an
// analyzer's filter over a long token) is swept across its edge. Ends 0 when all hold.
[[noreturn]] void every_hand_off_at_its_edge(size_t limit) {
    ::setenv("NIMBRAL_STATEMENT_OUTPUT_LIMIT", std::to_string(limit).c_str(), 1);
    query_table::Store s;
    std::vector<std::string> failures;
    // The process's tables of built-ins are made inside the first call, charged to none.
    if (run(s.ds, "RETURN string::len('x')") != Lines{"1"})
        failures.push_back("the first call: " + run(s.ds, "RETURN string::len('x')")[0]);
    if (run(s.ds, "DEFINE ANALYZER stem TOKENIZERS blank FILTERS snowball(english)") !=
        Lines{"NONE"})
        failures.push_back("no analyzer");
    // Cheap forms, so that each comparison runs in a moment: each answers false.
    const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA", digest(43, 'A');
    const std::string compared[] = {
        "crypto::argon2::compare('$argon2id$v=19$m=8,t=1,p=1$" + salt + "$" + digest + "', 'x')",
        "crypto::bcrypt::compare('$2b$04$" + std::string(53, 'a') + "', 'x')",
        "crypto::pbkdf2::compare('$pbkdf2-sha256$i=1000,l=32$" + std::string(22, 'A') + "$" +
            digest + "', 'x')",
        "crypto::scrypt::compare('$scrypt$ln=4,r=8,p=1$" + salt + "$" + digest + "', 'x')",
    };
    const size_t kLong = (size_t{256} << 10) + 1024;
    const std::pair<std::string, std::string> unwatched[] = {
        {"string::matches(" + long_literal("a", kLong) + ", 'a+b')", "false"},
        {"string::is::datetime(" + long_literal("2020 ", kLong) + ", '%Y')", "false"},
        {"array::len(search::analyze('stem', " + long_literal("\u00e9a", kLong) + "))", "1"},
    };
    std::vector<Found> found;
    for (const std::string& call : compared)
        found.push_back(swept_across_its_edge(s.ds, limit, call, "false"));
    for (const auto& [call, value] : unwatched) {
        found.push_back(swept_across_its_edge(s.ds, limit, call, value));
    }
    for (const char* hash : {"argon2", "bcrypt", "pbkdf2", "scrypt"}) {
        found.push_back(left_queued_across_its_edge(
            s.ds, limit, "crypto::" + std::string(hash) + "::generate('x') != NONE"));
    }
    for (const Found& f : found)
        if (f) failures.push_back(*f);
    // A long text's call shown by its head, and what went wrong by its end.
    for (const std::string& f : failures)
        std::fprintf(stderr, "%s ... %s\n", f.substr(0, 60).c_str(),
                     f.substr(f.size() > 200 ? f.size() - 200 : 0).c_str());
    s.dir.exit_process(failures.empty() ? 0 : 1);
}

// Under small bounds and a large one, no refusal on the way to the CPU pool or back ends the
// process: its hand-off, the wait left at a stop and the withdrawal of its job are the engine's.
TEST(BuiltinBoundsQueriesDeathTest, EveryHandOffToTheCpuPoolAnswersAtTheEdgeOfItsRoom) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const size_t limit : {size_t{16} << 10, size_t{64} << 10, size_t{1} << 20})
        EXPECT_EXIT(every_hand_off_at_its_edge(limit), ::testing::ExitedWithCode(0), "") << limit;
}

}  // namespace builtin_bounds_query_test
}  // namespace engine::ds
