// Queries through the Datastore, end to end on a RocksDB store in a temporary directory. Each
// row is a query text and what each of its responses shows: the value's query text, or the
// error's message. Add rows as statements become available.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace query_test {

// Expected for a statement of a BEGIN block that did not fail itself but was dropped because
// another one did: in "BEGIN; 1; THROW 'x'; 2; COMMIT; 3" both 1 and 2 answer this, the THROW
// answers its own error, and 3, outside the block, answers normally. The text has no final full
// stop because two rows append a reason to it, such as ". Missing COMMIT statement". Those rows
// wrap it in std::string first, since two C strings cannot be joined with +.
constexpr const char* kNotExecuted = "The query was not executed due to a failed transaction";
// Two different causes give this text: a block that ends in CANCEL, where each statement between
// BEGIN and CANCEL answers it, and a cancel flag that is already set when a parsed query is
// processed.
constexpr const char* kCancelled = "The query was not executed due to a cancelled transaction";
// Expected both for a statement's own TIMEOUT 0s and for a query timeout of zero set on the whole
// datastore, so the two kinds of limit must keep answering with the same words.
constexpr const char* kTimedout = "The query was not executed because it exceeded the timeout";
// The namespace is checked before the database. With neither selected a data statement answers
// this text; after USE NS n alone it answers the one below.
constexpr const char* kNoNs = "Specify a namespace to use";
constexpr const char* kNoDb = "Specify a database to use";

// A datastore with a directory of its own, so two of these in one test share nothing on disk.
struct Store {
    // Must stay declared before the datastore. Members are built in declaration order, and the
    // initializer below needs the path; they are destroyed in reverse, so the datastore is gone
    // before its directory object is.
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
};

// The parameters that run() binds for every query, which is why rows use $a, $flag and $name
// without a LET. The expected answers depend on these values: with $a at 1, "RETURN $a + 1" shows
// 2 and "LET $x = $a * 10" makes $x 10. A row may still rebind one with LET; the object is built
// anew for each call, so the next query starts from these values again.
sql::Object variables() {
    sql::Object vars;
    vars.insert("a", sql::Value(int64_t{1}));
    vars.insert("flag", sql::Value(true));
    vars.insert("name", sql::Value(sql::Strand("ann")));
    return vars;
}

// Folds a value and an error into one string so that a table can list both. They stay apart in
// practice because values are shown as query text: the string ann appears as 'ann' with its
// quotes, while an error's message appears bare, as in "An error occurred: ann".
std::string shown(const Result<sql::Value>& r) {
    return r ? r->to_string() : r.error().message();
}

// Executes the text and gives one string per response, in statement order. The default session
// selects no namespace and no database, so a query that needs them must either contain USE or be
// given a session that has them set.
std::vector<std::string> run(const Datastore& ds, const std::string& text,
                             const iam::Session& session = {}) {
    Result<std::vector<dbs::Response>> r = ds.execute(text, session, variables());
    // A failure of the whole call becomes a single entry with a prefix, whatever the number of
    // statements. The prefix separates it from an error of one statement, which keeps its own
    // place among the other responses.
    if (!r) return {"call failed: " + r.error().message()};
    std::vector<std::string> out;
    for (const dbs::Response& resp : *r) out.push_back(shown(resp.result));
    return out;
}

// Vectors are compared whole, so a missing or surplus response fails a row as surely as a wrong
// text. When counting what to expect, note that BEGIN, COMMIT, CANCEL and an accepted OPTION add
// no entry, LET and USE add NONE, and a RETURN directly inside a transaction leaves one response
// for the block: "BEGIN; 1; RETURN 2; 3; COMMIT" expects just "2".
struct Row {
    const char* query;
    std::vector<std::string> responses;
};

// These rows share one store, so none may rely on stored records or leave any behind; the data
// statements here all expect an error. Range bounds are worth tracing before editing: 1..4 runs 1,
// 2, 3, so the test for "above 2" throws 3; 1..=3 includes its end; 0>..4 leaves out its start, so
// the first value is 1. The size limit is met exactly by 0..1048576 and passed by one with
// 0..1048577. The last row is an empty text, which expects no response at all.
const Row kRows[] = {
    // Values, parameters and LET.
    {"RETURN 1", {"1"}},
    {"RETURN $a + 1; $name", {"2", "'ann'"}},
    {"LET $x = $a * 10; RETURN $x", {"NONE", "10"}},
    // Literal data answers itself, nested or not.
    {"RETURN {b: [1, 'x', NONE], a: {c: d'2024-01-01T00:00:00Z'}}; [true, NULL]; 'text'",
     {"{ a: { c: d'2024-01-01T00:00:00Z' }, b: [1, 'x', NONE] }", "[true, NULL]", "'text'"}},
    {"LET $x = 1; LET $x = 5; $x", {"NONE", "NONE", "5"}},
    {"LET $x = { RETURN 7; 8 }; $x", {"NONE", "7"}},
    {"LET $x: int = 1; $x", {"NONE", "1"}},
    {"LET $x: int = 'a'", {"Found 'a' for param $x, but expected a int"}},
    {"LET $session = 1; LET $Session = 2; $Session",
     {"'session' is a protected variable and cannot be set", "NONE", "2"}},
    // IF.
    {"IF $flag { 'yes' } ELSE { 'no' }", {"'yes'"}},
    {"IF $a > 5 { 1 } ELSE IF $a = 1 { 2 } ELSE { 3 }", {"2"}},
    {"IF false { 1 }", {"NONE"}},
    {"IF '' { 1 } ELSE { 2 }; IF 'false' { 1 } ELSE { 2 }", {"2", "1"}},
    {"IF [] { 1 } ELSE { 2 }; IF [0] { 1 } ELSE { 2 }; IF {} { 1 } ELSE { 2 }", {"2", "1", "2"}},
    {"IF 0.0 { 1 } ELSE { 2 }; IF 0dec { 1 } ELSE { 2 }; IF 0s { 1 } ELSE { 2 }", {"2", "2", "2"}},
    {"IF NULL { 1 } ELSE { 2 }; IF user:1 { 1 } ELSE { 2 }", {"2", "1"}},
    // Only the first true branch runs; later conditions are never evaluated.
    {"IF true { 1 } ELSE IF { THROW 'not evaluated' } { 2 }", {"1"}},
    {"IF { RETURN true } { 'returned' }", {"'returned'"}},
    // Blocks and the control-flow signals.
    {"{ 1; 2 }", {"2"}},
    {"LET $a = 3; { LET $a = 1; $a + 1 }; $a", {"NONE", "2", "3"}},
    {"{ LET $y = 1; IF true { $y } }", {"NONE"}},
    {"RETURN { RETURN 1; 2 }", {"1"}},
    {"{ { RETURN 5 }; 6 }", {"5"}},
    {"{ BREAK }; CONTINUE",
     {"Break statement has been reached", "Continue statement has been reached"}},
    {"IF true { BREAK }", {"Break statement has been reached"}},
    {"{ LET $z = { THROW 'inner' }; 1 }", {"An error occurred: inner"}},
    // THROW.
    {"THROW 'boom'", {"An error occurred: boom"}},
    {"THROW 42; THROW $name", {"An error occurred: 42", "An error occurred: ann"}},
    // Outside a block each statement stands alone.
    {"RETURN 1; THROW 'e'; RETURN 2", {"1", "An error occurred: e", "2"}},
    // BEGIN ... COMMIT and BEGIN ... CANCEL.
    {"BEGIN; 1; 2; COMMIT", {"1", "2"}},
    {"BEGIN; 1; 2; CANCEL; 3", {kCancelled, kCancelled, "3"}},
    {"BEGIN; 1", {std::string(kNotExecuted) + ". Missing COMMIT statement"}},
    {"BEGIN; 1; THROW 'x'; 2; COMMIT; 3",
     {kNotExecuted, "An error occurred: x", kNotExecuted, "3"}},
    {"BEGIN; 1; BEGIN; 2; COMMIT",
     {kNotExecuted,
      std::string(kNotExecuted) +
          ". Tried to start a transaction while another transaction was open",
      kNotExecuted}},
    {"BEGIN; 1; RETURN 2; 3; COMMIT", {"2"}},
    {"BEGIN; LET $v = 4; COMMIT; $v", {"NONE", "4"}},
    // USE, in and out of blocks; a cancelled block keeps its USE.
    {"USE NS n DB d; RETURN [$session.ns, $session.db]", {"NONE", "['n', 'd']"}},
    {"USE NS n; USE DB d; BEGIN; USE NS m; CANCEL; RETURN [$session.ns, $session.db]",
     {"NONE", "NONE", kCancelled, "['m', 'd']"}},
    {"USE DB d; RETURN $session.ns", {"NONE", "NONE"}},
    // OPTION answers nothing.
    {"USE NS n DB d; OPTION IMPORT; RETURN 1", {"NONE", "1"}},
    // Function calls, casts and methods.
    {"RETURN time::unix(d'2020-01-01T00:00:00Z')", {"1577836800"}},
    {"RETURN time::unix() > 1700000000; RETURN type::is::datetime(time::now())", {"true", "true"}},
    {"RETURN time::now() - d'2020-01-01T00:00:00Z' > 1s", {"true"}},
    {"RETURN <float> 1; RETURN <duration> '1h30m'; RETURN <int> '12'", {"1f", "1h30m", "12"}},
    {"RETURN <float> 'x'", {"Expected a float but cannot convert 'x' into a float"}},
    // Texts read as record ids through the parser the datastore installs when it opens.
    {"RETURN <record> 'person:1'; RETURN <record<person>> 'person:2'", {"person:1", "person:2"}},
    {"RETURN time::unix(d'2020-01-01T00:00:00Z', 2)",
     {"Incorrect arguments for function time::unix(). Expected 0 or 1 arguments."}},
    {"RETURN time::unix('x')",
     {"Incorrect arguments for function time::unix(). Argument 1 was the wrong type. Expected a "
      "datetime but found 'x'"}},
    {"RETURN duration::hours(90m); RETURN (90m).hours()", {"1", "1"}},
    {"RETURN rand::uuid::v4() != rand::uuid::v4()", {"true"}},
    {"RETURN string::len('abc'); RETURN 'héllo'.uppercase()", {"3", "'HÉLLO'"}},
    {"RETURN string::is::record('user:42', 'user'); RETURN time::format(d'2024-01-02T03:04:05Z', "
     "'%F %T')",
     {"true", "'2024-01-02 03:04:05'"}},
    {"RETURN crypto::blake3('abc')",
     {"'6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85'"}},
    {"RETURN string::html::sanitize('<b onclick=\"go()\">x</b><script>y</script>')",
     {"'<b>x</b>'"}},
    {"RETURN crypto::sha1('abc'); RETURN encoding::base64::encode(<bytes> 'hello')",
     {"'a9993e364706816aba3e25717850c26c9cd0d89d'", "'aGVsbG8'"}},
    {"LET $h = crypto::argon2::generate('pw'); RETURN crypto::argon2::compare($h, 'pw'); RETURN "
     "crypto::argon2::compare($h, 'px'); RETURN crypto::bcrypt::compare($h, 'pw')",
     {"NONE", "true", "false", "false"}},
    {"RETURN crypto::scrypt::compare('x')",
     {"Incorrect arguments for function crypto::scrypt::compare(). Expected 2 arguments."}},
    {"RETURN '1.2.3-beta'.semver_inc_minor(); RETURN string::semver::compare('1.0.0', 'y')",
     {"'1.3.0-beta'",
      "Incorrect arguments for function string::semver::compare(). Invalid semantic version "
      "string for right argument"}},
    {"RETURN parse::url::port('https://Example.com/a/../b?q'); RETURN "
     "parse::url::path('https://Example.com/a/../b?q'); RETURN parse::email::host('a@b.io')",
     {"443", "'/b'", "'b.io'"}},
    {"LET $s = rand::string(4, 8); RETURN string::len($s) >= 4 AND string::len($s) <= 8; RETURN "
     "rand::guid(0)",
     {"NONE", "true",
      "Incorrect arguments for function rand::guid(). To generate a string of X characters in "
      "length, the argument must be a positive number and no higher than 64."}},
    {"RETURN duration::from::weeks(30500568904944)",
     {"Failed to compute: \"duration::from::weeks(30500568904944)\", as the operation results in "
      "an arithmetic overflow."}},
    {"RETURN geo::hash::encode((-5.6, 42.6), 5); RETURN (-5.6, 42.6).hash_encode(); "
     "RETURN geo::hash::encode((0, 0), 13)",
     {"'ezs42'", "'ezs42e44yx96'",
      "Incorrect arguments for function geo::encode(). The second argument must be an integer "
      "greater than 0 and less than or equal to 12."}},
    {"RETURN vector::add([1, 2], [3, 4.5f]); RETURN [1, 2].vector_dot([3])",
     {"[4, 6.5f]",
      "Incorrect arguments for function vector::dot(). The two vectors must be of the same "
      "dimension."}},
    {"RETURN fn::nothing()", {"Specify a namespace to use"}},
    // The data statements need a namespace, then a database, before anything else.
    {"SELECT * FROM t; CREATE t; INSERT INTO t {}; RELATE a:1->e->b:1",
     {kNoNs, kNoNs, kNoNs, kNoNs}},
    {"USE NS n; SELECT * FROM t; CREATE t; UPDATE t; UPSERT t; DELETE t; RELATE a:1->e->b:1; "
     "INSERT INTO t {}",
     {"NONE", kNoDb, kNoDb, kNoDb, kNoDb, kNoDb, kNoDb, kNoDb}},
    // VERSION must be a datetime; it is evaluated before the targets.
    {"USE NS n DB d; SELECT * FROM t VERSION 5; CREATE t VERSION 'x'; INSERT INTO t {} VERSION 1",
     {"NONE", "Error while computing version: expected a datetime, but found 5",
      "Error while computing version: expected a datetime, but found 'x'",
      "Error while computing version: expected a datetime, but found 1"}},
    // RELATE checks its origins, then its destinations, then the edge target.
    {"USE NS n DB d; LET $s = 'person:1'; LET $n = 3; RELATE $s -> knows -> person:2; "
     "RELATE person:1 -> knows -> $n; RELATE $s -> knows -> $n",
     {"NONE", "NONE", "NONE", "Can not execute RELATE statement where property 'in' is: 'person:1'",
      "Can not execute RELATE statement where property 'out' is: 3",
      "Can not execute RELATE statement where property 'in' is: 'person:1'"}},
    {"USE NS n DB d; RELATE [person:1, { id: 'x' }] -> knows -> person:2; "
     "LET $o = { id: person:1, name: 'x' }; RELATE $o -> knows -> [[person:2]]",
     {"NONE", "Can not execute RELATE statement where property 'in' is: { id: 'x' }", "NONE",
      "Can not execute RELATE statement where property 'out' is: [person:2]"}},
    {"USE NS n DB d; LET $k = 'knows'; RELATE person:1 -> $k -> person:2",
     {"NONE", "NONE", "Can not execute RELATE statement where property 'id' is: 'knows'"}},
    // INSERT: the INTO target, the data's form, then each value's id, in and out.
    {"USE NS n DB d; LET $t = 'person'; INSERT INTO $t { name: 'a' }; LET $n = 5; "
     "INSERT INTO person $n",
     {"NONE", "NONE", "Can not execute INSERT statement using value: 'person'", "NONE",
      "Can not execute INSERT statement using value: 5"}},
    {"USE NS n DB d; INSERT { name: 'a' }; INSERT { id: 1 }; INSERT [{ id: person:1 }, {}]",
     {"NONE", "Can not execute INSERT statement where property 'id' is: NONE",
      "Can not execute INSERT statement where property 'id' is: 1",
      "Can not execute INSERT statement where property 'id' is: NONE"}},
    {"USE NS n DB d; INSERT RELATION { id: likes:1, in: 'person:1', out: post:2 }; "
     "INSERT RELATION { id: likes:1, in: person:1 }; INSERT RELATION { id: 5, in: 'x', out: 3 }",
     {"NONE", "Can not execute INSERT statement where property 'in' is: 'person:1'",
      "Can not execute INSERT statement where property 'out' is: NONE",
      "Can not execute INSERT statement where property 'id' is: 5"}},
    // FOR over arrays and integer ranges; BREAK and CONTINUE end the loop or the run.
    {"FOR $i IN [1, 2, 3] { IF $i = 2 { THROW $i } }", {"An error occurred: 2"}},
    {"FOR $i IN [] { THROW 'never' }; FOR $i IN 3..3 { THROW 'never' }; "
     "FOR $i IN 5..1 { THROW 'never' }",
     {"NONE", "NONE", "NONE"}},
    {"FOR $i IN 1..4 { IF $i > 2 { THROW $i } }; FOR $i IN 1..=3 { IF $i = 3 { THROW $i } }; "
     "FOR $i IN 0>..4 { IF $i < 2 { THROW $i } }",
     {"An error occurred: 3", "An error occurred: 3", "An error occurred: 1"}},
    {"FOR $i IN [1, 2, 3] { IF $i = 2 { BREAK }; IF $i = 3 { THROW 'after break' } }", {"NONE"}},
    {"FOR $i IN [1, 2] { IF $i = 1 { CONTINUE }; THROW $i }", {"An error occurred: 2"}},
    {"FOR $i IN [1, 2] { FOR $j IN [1, 2] { BREAK }; IF $i = 2 { THROW 'outer went on' } }",
     {"An error occurred: outer went on"}},
    // Each run has its own bindings; the loop's parameter hides an outer one only inside.
    {"USE NS n DB d; FOR $i IN [1, 2] { IF $i = 2 { RETURN $y }; LET $y = $i }", {"NONE", "NONE"}},
    {"LET $i = 9; FOR $i IN [1] { LET $i = 5 }; $i", {"NONE", "NONE", "9"}},
    {"FOR $i IN [1] { LET $i = 7; THROW $i }", {"An error occurred: 7"}},
    // RETURN inside the block ends the loop with its value; inside the range it gives the range.
    {"FOR $i IN [1, 2] { RETURN $i * 10 }; { FOR $i IN [1] { }; 5 }", {"10", "5"}},
    {"FOR $i IN { RETURN [4] } { THROW $i }", {"An error occurred: 4"}},
    {"FOR $i IN 0..1048576 { BREAK }; FOR $i IN 0..1048577 { BREAK }; FOR $i IN 0.. { BREAK }",
     {"NONE", "The range cannot exceed a size of 1048576 for this operation",
      "The range cannot exceed a size of 1048576 for this operation"}},
    {"FOR $i IN 1.5..3 { }", {"Expected a range value of 'int', but found 'float'"}},
    {"FOR $i IN 'abc' { }; FOR $i IN { a: 1 } { }; FOR $i IN NONE { }; FOR $i IN person:1 { }",
     {"Can not execute statement using value: 'abc'",
      "Can not execute statement using value: { a: 1 }",
      "Can not execute statement using value: NONE",
      "Can not execute statement using value: person:1"}},
    {"", {}},
};

TEST(DatastoreQueries, EachRowAnswersOneResponsePerStatement) {
    // One store serves the whole table, which spares opening a database per row. Bindings and USE
    // selections still do not pass from row to row, since each row is an execute call with a new
    // session.
    Store s;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // query text tells which row failed.
    for (const Row& row : kRows) EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
}

// Rows over stored records: each runs in a store of its own that holds the fixture's people,
// with namespace and database selected by the session.
constexpr const char* kFixture =
    "CREATE person:1 SET name = 'ann', age = 30, team = 'red'; "
    "CREATE person:2 SET name = 'bob', age = 25, team = 'blue'; "
    "CREATE person:3 SET name = 'cid', age = 35, team = 'red'";
// How the fixture's first record is shown. Fields come out in alphabetical order with the id among
// them, not in the order the SET clause wrote them. A field added to the fixture must be added
// here too, or the fixture check in the test below stops the run. Many rows also build on the
// numbers: ages 30, 25 and 35 sum to 90, and team red alone gives 30 + 35 = 65 with a mean of
// 32.5.
constexpr const char* kAnn = "{ age: 30, id: person:1, name: 'ann', team: 'red' }";
// The one person under 30 and the one outside team red, so filters on either pick this record out.
// The age matters in the overflow row that adds 9223372036854775780 to everyone: 25 would still
// fit, ending in 805 where the largest integer ends in 807, but ann's 30 does not, so the
// statement fails as a whole and this age must still read 25 afterwards.
constexpr const char* kBob = "{ age: 25, id: person:2, name: 'bob', team: 'blue' }";
// The age of 35 is what the table view row takes away on an update: the total goes from 90 to 55
// before the new value is added, which is why the expected error names 55 and not 90, and why the
// view must still show 90 after the refusal.
constexpr const char* kCid = "{ age: 35, id: person:3, name: 'cid', team: 'red' }";
// ONLY refuses more than one result, and also a write that yields none, such as CREATE with RETURN
// NONE or RELATE from an empty list. A SELECT that finds nothing differs: FROM ONLY person:9
// answers NONE.
constexpr const char* kOnly = "Expected a single result output when using the ONLY keyword";

// Selecting both names here lets the rows go without USE, which would add a NONE to their
// responses. Nothing defines the namespace or database beforehand; the fixture's CREATE works
// because the store is not in strict mode.
iam::Session in_test_db() {
    iam::Session session;
    session.ns = "test";
    session.db = "test";
    return session;
}

// Rows may reuse ids such as t:1, y:1 or person:4 freely, because no two rows share a store. For
// nearest neighbours, take v as [2, 0], [0, 2] and [1, 0] for ann, bob and cid: the Manhattan
// distances from [0, 0] are 2, 2 and 1, so with k = 2 the second-best distance is 2, ann and bob
// tie on it, and all three are kept. Hamming against [1, 2] counts differing positions: ann
// differs in both, bob and cid in one.
const Row kRecordRows[] = {
    // SELECT: WHERE, projections, VALUE, ORDER BY, LIMIT and START.
    {"SELECT * FROM person", {std::string("[") + kAnn + ", " + kBob + ", " + kCid + "]"}},
    {"SELECT name FROM person WHERE age > 26", {"[{ name: 'ann' }, { name: 'cid' }]"}},
    {"SELECT name, age FROM person ORDER BY age DESC",
     {"[{ age: 35, name: 'cid' }, { age: 30, name: 'ann' }, { age: 25, name: 'bob' }]"}},
    {"SELECT name, team, age FROM person ORDER BY team, age DESC",
     {"[{ age: 25, name: 'bob', team: 'blue' }, { age: 35, name: 'cid', team: 'red' }, "
      "{ age: 30, name: 'ann', team: 'red' }]"}},
    {"SELECT VALUE name FROM person ORDER BY name LIMIT 2 START 1", {"['bob', 'cid']"}},
    {"SELECT VALUE name FROM person LIMIT 0", {"[]"}},
    {"SELECT * FROM person LIMIT -1",
     {"Found -1 but the LIMIT clause must evaluate to a positive integer"}},
    {"SELECT VALUE name FROM person:2, person:9, person:1", {"['bob', 'ann']"}},
    // A point read's document is its own: changing its output leaves the stored record, and
    // the same record read again in the statement, as they were; a write reads its own writes.
    {"SELECT *, 'x' AS name FROM person:1, person:1; SELECT * FROM person:1",
     {"[{ age: 30, id: person:1, name: 'x', team: 'red' }, "
      "{ age: 30, id: person:1, name: 'x', team: 'red' }]",
      std::string("[") + kAnn + "]"}},
    {"SELECT 'x' AS name, (SELECT VALUE name FROM person:1) AS again FROM person:1",
     {"[{ again: ['ann'], name: 'x' }]"}},
    {"BEGIN; UPDATE person:1 SET age = 31 RETURN NONE; SELECT VALUE age FROM person:1; COMMIT; "
     "SELECT VALUE age FROM person:1",
     {"[]", "[31]", "[31]"}},
    // GROUP BY with aggregates, and SPLIT.
    {"SELECT team, count() AS n, math::sum(age) AS total FROM person GROUP BY team",
     {"[{ n: 1, team: 'blue', total: 25 }, { n: 2, team: 'red', total: 65 }]"}},
    {"SELECT team, count() AS n, math::sum(age) AS total, math::mean(age) AS avg, "
     "math::min(age) AS lo, math::max(age) AS hi FROM person GROUP BY team",
     {"[{ avg: 25, hi: 25, lo: 25, n: 1, team: 'blue', total: 25 }, "
      "{ avg: 32.5f, hi: 35, lo: 30, n: 2, team: 'red', total: 65 }]"}},
    {"SELECT team, array::group(name) AS names, array::distinct(team) AS teams, "
     "array::first(name) AS first, array::last(name) AS last, math::median(age) AS mid, "
     "math::spread(age) AS gap, count(age > 26) AS older FROM person GROUP BY team",
     {"[{ first: 'bob', gap: 0, last: 'bob', mid: 25f, names: ['bob'], older: 0, team: 'blue', "
      "teams: ['blue'] }, { first: 'ann', gap: 5, last: 'cid', mid: 32.5f, names: ['ann', "
      "'cid'], older: 2, team: 'red', teams: ['red'] }]"}},
    {"SELECT math::percentile(age, 50) AS p50, math::top(age, 2) AS top, math::bottom(age, 1) "
     "AS low, math::variance(age) AS var, math::interquartile(age) AS iqr, "
     "math::nearestrank(age, 100) AS rank FROM person GROUP ALL",
     {"[{ iqr: 5f, low: [25], p50: 30f, rank: 35, top: [30, 35], var: 25f }]"}},
    {"CREATE tagged:1 SET tags = ['a', 'b']; SELECT tags FROM tagged SPLIT tags",
     {"[{ id: tagged:1, tags: ['a', 'b'] }]", "[{ tags: 'a' }, { tags: 'b' }]"}},
    {"CREATE tagged:1 SET tags = [], n = 1; SELECT n, tags FROM tagged SPLIT tags",
     {"[{ id: tagged:1, n: 1, tags: [] }]", "[]"}},
    // ONLY: one record, none (NONE), or more than one (refused, before the run for two targets).
    {"SELECT * FROM ONLY person:1; SELECT * FROM ONLY person:9; SELECT * FROM ONLY person",
     {kAnn, "NONE", kOnly}},
    {"SELECT * FROM ONLY person:1, person:2; SELECT VALUE name FROM ONLY person:1, person:2 "
     "LIMIT 1",
     {kOnly, "'ann'"}},
    // A target's RETURN gives the target; nested selects and record paths read the records.
    {"SELECT VALUE name FROM { RETURN person:3 }", {"['cid']"}},
    {"RETURN (SELECT VALUE name FROM person:1); RETURN person:2.name", {"['ann']", "'bob'"}},
    // VERSION and TIMEOUT.
    {"SELECT * FROM person VERSION d'2020-01-01T00:00:00Z'",
     {"The underlying datastore does not support versioned queries"}},
    {"SELECT * FROM person TIMEOUT 0s", {kTimedout}},
    // A statement past its TIMEOUT fails, and what it wrote goes with its transaction.
    {"CREATE person:4 SET name = 'dan' TIMEOUT 0s; SELECT * FROM person:4", {kTimedout, "[]"}},
    // CREATE with its data clauses, RETURN forms and ONLY.
    {"CREATE person:4 SET name = 'dan'", {"[{ id: person:4, name: 'dan' }]"}},
    {"CREATE person:4 CONTENT { name: 'dan', age: 1 } RETURN NONE; SELECT VALUE age FROM person:4",
     {"[]", "[1]"}},
    {"CREATE person SET name = 'eve' RETURN name", {"[{ name: 'eve' }]"}},
    {"CREATE person:4, person:5 RETURN id", {"[{ id: person:4 }, { id: person:5 }]"}},
    {"CREATE ONLY person:4 SET name = 'dan' RETURN name", {"{ name: 'dan' }"}},
    {"CREATE ONLY person:4, person:5", {kOnly}},
    {"CREATE person:1", {"Database record `person:1` already exists"}},
    {"LET $v = 5; CREATE $v", {"NONE", "Can not execute CREATE statement using value: 5"}},
    // UPDATE: SET, MERGE, CONTENT, REPLACE, UNSET, PATCH; RETURN BEFORE, AFTER, DIFF, fields.
    {"UPDATE person:1 SET age += 1 RETURN age", {"[{ age: 31 }]"}},
    {"UPDATE person MERGE { team: 'green' } WHERE age < 30 RETURN name, team",
     {"[{ name: 'bob', team: 'green' }]"}},
    {"UPDATE person:2 CONTENT { name: 'bo' }; UPDATE person:3 REPLACE { name: 'ci' }",
     {"[{ id: person:2, name: 'bo' }]", "[{ id: person:3, name: 'ci' }]"}},
    {"UPDATE person:2 UNSET team, age", {"[{ id: person:2, name: 'bob' }]"}},
    // UNSET with a filter removes what the filter chooses; what stays keeps its order.
    {"CREATE t:1 SET v = [1, 5, 2, 6, 3]; UPDATE t:1 UNSET v[WHERE $this > 2] RETURN v; "
     "UPDATE t:1 UNSET v[WHERE $this > 9] RETURN v",
     {"[{ id: t:1, v: [1, 5, 2, 6, 3] }]", "[{ v: [1, 2] }]", "[{ v: [1, 2] }]"}},
    {"CREATE t:1 SET v = [{ k: 1, x: 1 }, { k: 2, x: 2 }, { k: 1, x: 3 }]; "
     "UPDATE t:1 UNSET v[WHERE k = 1].x, w RETURN v; UPDATE t:1 UNSET v[WHERE k = 2] RETURN v",
     {"[{ id: t:1, v: [{ k: 1, x: 1 }, { k: 2, x: 2 }, { k: 1, x: 3 }] }]",
      "[{ v: [{ k: 1 }, { k: 2, x: 2 }, { k: 1 }] }]", "[{ v: [{ k: 1 }, { k: 1 }] }]"}},
    {"CREATE t:1 SET v = [1, 5, 2, 6]; UPDATE t:1 UNSET v[WHERE $this > 3][0] RETURN v; "
     "UPDATE t:1 UNSET v[WHERE $this.nope()] RETURN v",
     {"[{ id: t:1, v: [1, 5, 2, 6] }]", "[{ v: [1, 2, 6] }]",
      "There was a problem running the nope() function. no such method found for the int type"}},
    // So do computed positions and keys.
    {"CREATE t:1 SET v = [1, 5, 2, 6], o = { a: 1, b: 2 }; LET $i = 1; LET $k = 'a'; "
     "UPDATE t:1 UNSET v[$i], o[$k], v[1 + 1] RETURN v, o",
     {"[{ id: t:1, o: { a: 1, b: 2 }, v: [1, 5, 2, 6] }]", "NONE", "NONE",
      "[{ o: { b: 2 }, v: [1, 2] }]"}},
    {"UPDATE person:2 PATCH [{ op: 'replace', path: '/age', value: 26 }] RETURN age",
     {"[{ age: 26 }]"}},
    {"UPDATE person:2 SET age = 26 RETURN BEFORE", {std::string("[") + kBob + "]"}},
    {"UPDATE person:2 SET age = 26 RETURN AFTER",
     {"[{ age: 26, id: person:2, name: 'bob', team: 'blue' }]"}},
    {"UPDATE person:2 SET age = 26 RETURN DIFF",
     {"[[{ op: 'replace', path: '/age', value: 26 }]]"}},
    {"UPDATE person:2 SET name = 'bobby', team = NONE, tags = ['x'] RETURN DIFF",
     {"[[{ op: 'remove', path: '/team' }, { op: 'change', path: '/name', value: '@@ -1,3 +1,5 "
      "@@\\n bob\\n+by\\n' }, { op: 'add', path: '/tags', value: ['x'] }]]"}},
    {"UPDATE person:2 SET age = 25 RETURN DIFF", {"[[]]"}},
    {"CREATE person:7 SET age = 1 RETURN DIFF",
     {"[[{ op: 'replace', path: '/', value: { age: 1, id: person:7 } }]]"}},
    {"UPDATE person:2 PATCH [{ op: 'change', path: '/name', value: '@@ -1,3 +1,5 @@\\n "
     "bob\\n+by\\n' }] RETURN name",
     {"[{ name: 'bobby' }]"}},
    {"UPDATE person:9 SET age = 1; SELECT * FROM person:9", {"[]", "[]"}},
    {"UPDATE ONLY person:1 SET age = 31 RETURN age; UPDATE ONLY person:1, person:2 SET age = 1",
     {"{ age: 31 }", kOnly}},
    {"LET $v = 1; UPDATE $v", {"NONE", "Can not execute UPDATE statement using value: 1"}},
    // While importing, UPDATE writes as UPSERT does.
    {"OPTION IMPORT; UPDATE person:9 SET age = 1 RETURN AFTER; LET $v = 1; UPDATE $v",
     {"[{ age: 1, id: person:9 }]", "NONE", "Can not execute UPSERT statement using value: 1"}},
    // UPSERT creates or updates.
    {"UPSERT person:9 SET name = 'new' RETURN name; UPSERT person:1 SET age = 40 RETURN age",
     {"[{ name: 'new' }]", "[{ age: 40 }]"}},
    {"LET $v = 1; UPSERT $v", {"NONE", "Can not execute UPSERT statement using value: 1"}},
    // DELETE.
    {"DELETE person:1; SELECT VALUE id FROM person", {"[]", "[person:2, person:3]"}},
    {"DELETE person WHERE team = 'red' RETURN BEFORE; SELECT VALUE id FROM person",
     {std::string("[") + kAnn + ", " + kCid + "]", "[person:2]"}},
    {"DELETE ONLY person:2 RETURN BEFORE", {kBob}},
    {"LET $v = 1; DELETE $v", {"NONE", "Can not execute DELETE statement using value: 1"}},
    // RELATE: one edge per pair, keyed as the target or the data clause says.
    {"RELATE person:1 -> knows -> person:2 SET since = 2020 RETURN in, out, since",
     {"[{ in: person:1, out: person:2, since: 2020 }]"}},
    {"RELATE person:1 -> knows:1 -> person:2 RETURN id; "
     "RELATE person:1 -> knows -> person:3 SET id = 5 RETURN id",
     {"[{ id: knows:1 }]", "[{ id: knows:5 }]"}},
    {"RELATE [person:1, person:2] -> knows -> [person:3] RETURN in, out",
     {"[{ in: person:1, out: person:3 }, { in: person:2, out: person:3 }]"}},
    {"RELATE ONLY person:1 -> knows -> person:2 RETURN out; RELATE [] -> knows -> person:2; "
     "RELATE ONLY [] -> knows -> person:2",
     {"{ out: person:2 }", "[]", kOnly}},
    {"RELATE person:1 -> knows -> person:2 CONTENT { id: other:7 } RETURN id",
     {"[{ id: knows:7 }]"}},
    {"RELATE person:1 -> knows -> person:2 SET id = ''",
     {"Found '' for the Record ID but this is not a valid id"}},
    {"RELATE person:1 -> knows -> person:2 RETURN NONE; SELECT VALUE ->knows->person FROM person:1",
     {"[]", "[[person:2]]"}},
    // INSERT: objects, arrays, VALUES rows, IGNORE, ON DUPLICATE KEY UPDATE, RELATION.
    {"INSERT INTO person { id: 4, name: 'dan' } RETURN id", {"[{ id: person:4 }]"}},
    {"INSERT INTO person [{ id: 4 }, { id: 'x' }, { id: animal:5 }, { id: 6.7 }] RETURN id",
     {"[{ id: person:4 }, { id: person:x }, { id: person:5 }, { id: person:6 }]"}},
    {"INSERT INTO person (id, name, home.city) VALUES (4, 'dan', 'x'), (5, 'eve', 'y') "
     "RETURN name, home",
     {"[{ home: { city: 'x' }, name: 'dan' }, { home: { city: 'y' }, name: 'eve' }]"}},
    {"INSERT { id: person:4, name: 'dan' } RETURN id; INSERT INTO person []",
     {"[{ id: person:4 }]", "[]"}},
    {"INSERT INTO person { id: '' }", {"Found '' for the Record ID but this is not a valid id"}},
    {"INSERT INTO person { id: 1, name: 'again' }", {"Database record `person:1` already exists"}},
    {"INSERT IGNORE INTO person { id: 1, name: 'again' } RETURN name; SELECT VALUE name FROM "
     "person:1",
     {"[]", "['ann']"}},
    {"INSERT INTO person { id: 1, name: 'again' } ON DUPLICATE KEY UPDATE age += 1 "
     "RETURN name, age",
     {"[{ age: 31, name: 'ann' }]"}},
    {"INSERT RELATION INTO likes { id: 1, in: person:1, out: person:2 } RETURN id, in, out",
     {"[{ id: likes:1, in: person:1, out: person:2 }]"}},
    // Geo and vector built-ins over stored fields.
    {"SELECT VALUE name FROM person WHERE geo::distance((0, 0), type::point([0, age])) > 3000000; "
     "SELECT VALUE vector::distance::euclidean([age, 0], [30, 0]) FROM person",
     {"['ann', 'cid']", "[0f, 5f, 5f]"}},
    {"UPDATE person SET v = [age, 0] RETURN NONE; "
     "SELECT VALUE name FROM person WHERE v <|1, EUCLIDEAN|> [26, 0]; "
     "SELECT VALUE name FROM person WHERE v <|2, MANHATTAN|> [31, 0]; "
     "SELECT VALUE vector::distance::knn() FROM person:1; "
     "SELECT name, vector::distance::knn() AS d, vector::distance::knn(1) AS e, "
     "vector::distance::knn('x') AS f FROM person "
     "WHERE v <|2, EUCLIDEAN|> [26, 0] ORDER BY name",
     {"[]", "['bob']", "['ann', 'cid']", "[NONE]",
      "[{ d: 4f, e: NONE, f: 4f, name: 'ann' }, { d: 1f, e: NONE, f: 1f, name: 'bob' }]"}},
    // A nearest-neighbour condition keeps the k nearest records and every one tied at the k-th
    // distance, counts only records the rest of the condition lets through, in either operand
    // order, and measures as the built-ins do.
    {"UPDATE person:1 SET v = [2, 0]; UPDATE person:2 SET v = [0, 2]; "
     "UPDATE person:3 SET v = [1, 0] RETURN NONE; "
     "SELECT VALUE name FROM person WHERE v <|2, MANHATTAN|> [0, 0]; "
     "SELECT VALUE [name, vector::distance::knn()] FROM person WHERE v <|3, HAMMING|> [1, 2]",
     {"[{ age: 30, id: person:1, name: 'ann', team: 'red', v: [2, 0] }]",
      "[{ age: 25, id: person:2, name: 'bob', team: 'blue', v: [0, 2] }]", "[]",
      "['ann', 'bob', 'cid']", "[['ann', 2], ['bob', 1], ['cid', 1]]"}},
    {"UPDATE person SET v = [age, 0] RETURN NONE; "
     "SELECT VALUE name FROM person WHERE team = 'red' AND v <|1, EUCLIDEAN|> [25, 0]; "
     "SELECT VALUE name FROM person WHERE v <|1, EUCLIDEAN|> [25, 0] AND team = 'red'; "
     "SELECT VALUE name FROM person WHERE v <|1, EUCLIDEAN|> [25, 0] AND (team = 'red' OR "
     "v <|3, EUCLIDEAN|> [0, 0]); "
     "SELECT VALUE vector::distance::knn() FROM person WHERE v <|1, MANHATTAN|> [26, 0]",
     {"[]", "['ann']", "['ann']", "['bob']", "[1]"}},
    // FOR with data statements in its block.
    {"FOR $i IN [1, 2, 3] { IF $i = 2 { CONTINUE }; CREATE counter SET v = $i }; "
     "SELECT VALUE v FROM counter ORDER BY v",
     {"NONE", "[1, 3]"}},
    {"FOR $i IN 1..10 { IF $i = 3 { BREAK }; CREATE counter SET v = $i }; "
     "SELECT VALUE v FROM counter ORDER BY v",
     {"NONE", "[1, 2]"}},
    {"FOR $p IN (SELECT VALUE id FROM person) { UPDATE $p SET seen = true }; "
     "SELECT VALUE seen FROM person",
     {"NONE", "[true, true, true]"}},
    // An integer `+=` or `-=` out of range fails as `+` and `-` do, and the record keeps its
    // value; a sum that just fits is stored, and other kinds promote as before.
    {"CREATE y:1 SET n = 9223372036854775807; UPDATE y:1 SET n += 1; SELECT VALUE n FROM y:1",
     {"[{ id: y:1, n: 9223372036854775807 }]",
      "Cannot perform addition with '9223372036854775807' and '1'", "[9223372036854775807]"}},
    {"CREATE y:2 SET n = -9223372036854775808; UPDATE y:2 SET n -= 1; SELECT VALUE n FROM y:2",
     {"[{ id: y:2, n: -9223372036854775808 }]",
      "Cannot perform subtraction with '-9223372036854775808' and '1'", "[-9223372036854775808]"}},
    {"CREATE y:3 SET n = 0; UPDATE y:3 SET n -= -9223372036854775808; SELECT VALUE n FROM y:3; "
     "UPDATE y:3 SET m -= -9223372036854775808; SELECT * FROM y:3",
     {"[{ id: y:3, n: 0 }]", "Cannot perform subtraction with '0' and '-9223372036854775808'",
      "[0]", "Cannot perform subtraction with '0' and '-9223372036854775808'",
      "[{ id: y:3, n: 0 }]"}},
    {"CREATE y:4 SET n = 9223372036854775806, f = 9223372036854775807, d = 9223372036854775807 "
     "RETURN NONE; UPDATE y:4 SET n += 1, f += 1.5f, d -= 1dec, m -= 1, a += [1] RETURN n, f, d, "
     "m, a",
     {"[]",
      "[{ a: [1], d: 9223372036854775806dec, f: 9223372036854776000f, m: -1, "
      "n: 9223372036854775807 }]"}},
    // Every assignment of the clause, and every record of the statement, goes with the failure.
    {"UPDATE person:1 SET name = 'x', age += 9223372036854775807; SELECT * FROM person:1",
     {"Cannot perform addition with '30' and '9223372036854775807'",
      std::string("[") + kAnn + "]"}},
    {"UPDATE person SET age += 9223372036854775780; SELECT VALUE age FROM person",
     {"Cannot perform addition with '30' and '9223372036854775780'", "[30, 25, 35]"}},
    {"INSERT INTO person { id: 1 } ON DUPLICATE KEY UPDATE age += 9223372036854775807; "
     "UPSERT person:2 SET age += 9223372036854775807; "
     "UPSERT person:9 SET age -= -9223372036854775808; SELECT VALUE age FROM person",
     {"Cannot perform addition with '30' and '9223372036854775807'",
      "Cannot perform addition with '25' and '9223372036854775807'",
      "Cannot perform subtraction with '0' and '-9223372036854775808'", "[30, 25, 35]"}},
    // A computed field's own sums are the operators', checked as ever.
    {"DEFINE FIELD n ON y VALUE $value + 1; CREATE y:1 SET n = 9223372036854775807; "
     "CREATE y:2 SET n = 9223372036854775806 RETURN n",
     {"NONE", "Cannot perform addition with '9223372036854775807' and '1'",
      "[{ n: 9223372036854775807 }]"}},
    // A table view sums with `+=`: a source record whose value would take the sum out of range
    // is refused with it, and the view keeps its total.
    {"DEFINE TABLE total AS SELECT math::sum(age) AS s FROM person GROUP ALL; "
     "CREATE person:4 SET age = 9223372036854775807; SELECT VALUE s FROM total; "
     "UPDATE person:3 SET age = 9223372036854775807; SELECT VALUE s FROM total",
     {"NONE", "Cannot perform addition with '90' and '9223372036854775807'", "[90]",
      "Cannot perform addition with '55' and '9223372036854775807'", "[90]"}},
    // A brute-force nearest-neighbour search measures as the vector built-ins do: a record
    // whose distance is out of range is no neighbour, rather than one at a wrapped distance.
    {"UPDATE person:1 SET v = [9223372036854775807] RETURN NONE; "
     "UPDATE person:2 SET v = [0] RETURN NONE; "
     "SELECT VALUE [name, vector::distance::knn()] FROM person "
     "WHERE v <|1, MANHATTAN|> [-9223372036854775807]",
     {"[]", "[]", "[['bob', 9223372036854775807]]"}},
};

// Each row on a fresh store holding the three people the fixture creates.
TEST(DatastoreRecords, EachRowAnswersOneResponsePerStatement) {
    // A row passes only if its own text gives its responses from the fixture's state, so rows can
    // be reordered, added or removed without touching the others.
    for (const Row& row : kRecordRows) {
        // Declared inside the loop on purpose. With one store for all rows, a DELETE or UPDATE in
        // one would change what the next reads, and a second CREATE of the same id would be
        // refused as already existing.
        Store s;
        // Three CREATE statements, so three responses are expected, each an array that holds the
        // one new record.
        const std::vector<std::string> made = run(s.ds, kFixture, in_test_db());
        // Puts a shown record into the brackets that a CREATE without ONLY answers with. It
        // appends because a string_view cannot be added to a string with + in the standards that
        // have had it so far.
        const auto one = [](std::string_view record) {
            std::string out = "[";
            out.append(record);
            out += ']';
            return out;
        };
        // Without the three people a mismatch in a row would say nothing about the row, so the
        // first failed setup ends the test instead of repeating itself for the whole table. The
        // message shows the first response, which holds the error if the call itself failed; the
        // empty check is needed because front() on an empty vector is undefined.
        if (made != std::vector<std::string>{one(kAnn), one(kBob), one(kCid)}) {
            ADD_FAILURE() << "fixture: " << (made.empty() ? "" : made.front());
            return;
        }
        // The row's query goes through run(), so $a, $flag and $name are bound here as well. Its
        // session is a new one, and what it shares with the fixture's call is the store.
        EXPECT_EQ(run(s.ds, row.query, in_test_db()), row.responses) << row.query;
    }
}

// Covers failures that replace all responses with one error for the call: a text that does not
// parse, a variable with a protected name, and an OPTION outside a transaction. In the last case
// the session selects no namespace, which OPTION needs, and the answer of the RETURN 1 standing
// before it is lost too.
TEST(DatastoreQueries, FailuresBeforeTheFirstStatementFailTheCall) {
    Store s;
    // A parse error anywhere runs nothing, also with variables given.
    const std::vector<std::string> parse_failed = run(s.ds, "RETURN 1; RETURN (");
    // Must be an ASSERT: the next line reads element 0, which would be out of bounds if nothing
    // came back.
    ASSERT_EQ(parse_failed.size(), 1u);
    // Compares the beginning only, so the parser may word the rest of its message freely.
    EXPECT_TRUE(parse_failed[0].starts_with("call failed: Parse error: ")) << parse_failed[0];
    // A LET of a protected name inside a query is an error of that statement, as a row above shows
    // for $session. Given from outside, the same kind of name fails the call before RETURN 1 can
    // answer.
    sql::Object protected_var;
    protected_var.insert("auth", sql::Value(int64_t{1}));
    // Calls execute directly because run() binds its own fixed variables and offers no way to pass
    // others.
    Result<std::vector<dbs::Response>> r = s.ds.execute("RETURN 1", {}, protected_var);
    // Has to stop the test on failure, as the line after it takes the error out of the result,
    // which exists only when the call failed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "'auth' is a protected variable and cannot be set");
    // OPTION outside a block fails the whole query.
    EXPECT_EQ(run(s.ds, "RETURN 1; OPTION IMPORT"),
              std::vector<std::string>{"call failed: Specify a namespace to use"});
}

// Variables that hold many values (kept aside to be freed off the query's path) are bound as
// small ones are, beside them, and a protected name is refused with either.
TEST(DatastoreQueries, LargeVariablesAreBoundAndRefusedAsSmallOnesAre) {
    // Two large values and a small one are bound in the same call, then read back in one RETURN,
    // so a mix-up between the two ways of keeping them would show in the array.
    Store s;
    std::vector<sql::Value> items;
    // Each item equals its index, so $many[99999] must give 99999. That proves that the last
    // element arrived, which the length alone would not.
    for (int64_t i = 0; i < 100000; ++i) items.emplace_back(i);
    // The vector is moved from here and must not be read again; the object below is filled from
    // this value, not from the vector.
    const sql::Value many(sql::Array(std::move(items)));
    // One string of 2 to the power 20 characters, hence the 1048576 that string::len is expected
    // to give.
    const sql::Value text(std::string(size_t{1} << 20, 'x'));
    sql::Object vars;
    vars.insert("many", many);
    vars.insert("text", text);
    vars.insert("one", sql::Value(int64_t{7}));
    Result<std::vector<dbs::Response>> got = s.ds.execute(
        "RETURN [array::len($many), $many[99999], string::len($text), $one]", in_test_db(), vars);
    // Both assertions guard the front() below: first that the call succeeded, then that it holds a
    // response.
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(shown(got->front().result), "[100000, 99999, 1048576, 7]");
    // Both names are tried because each is refused by name, and the expected message is built from
    // the name at hand.
    for (const char* name : {"auth", "session"}) {
        // A fresh copy on each pass keeps the protected names apart. Adding to the shared object
        // instead would leave "auth" in it during the pass for "session", and the message could
        // then name the wrong one. The copy still carries the large and small values, so the
        // refusal is checked beside both.
        sql::Object refused = vars;
        refused.insert(name, many);
        // RETURN 1 needs no namespace and cannot fail by itself, so the default session leaves the
        // protected name as the one reason for a refusal.
        Result<std::vector<dbs::Response>> r = s.ds.execute("RETURN 1", {}, refused);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(),
                  std::string("'") + name + "' is a protected variable and cannot be set");
    }
}

// The query has five statements but three answers, as BEGIN and COMMIT add none. The statement
// inside the block reports the timeout itself, not the text for a failed transaction.
TEST(DatastoreQueries, AQueryTimeoutTimesOutEveryStatement) {
    Store s;
    // Zero means a limit that has already passed, not the absence of a limit. It applies to the
    // calls made on this store from here on.
    s.ds.with_query_timeout(sql::Duration::zero());
    EXPECT_EQ(run(s.ds, "RETURN 1; BEGIN; 2; COMMIT; LET $x = 1"),
              (std::vector<std::string>{kTimedout, kTimedout, kTimedout}));
}

// The setting is accepted when made and rejected when a query is run, so the error arrives from
// execute, as a failure of the call and not of a statement.
TEST(DatastoreQueries, AnUnrepresentableQueryTimeoutFailsTheCall) {
    Store s;
    // The largest number of seconds the type can hold, chosen so that no deadline can be worked
    // out from it. The expected message repeats it in full, so it must not be clamped on the way.
    s.ds.with_query_timeout(sql::Duration::from_secs(UINT64_MAX));
    EXPECT_EQ(run(s.ds, "RETURN 1"),
              std::vector<std::string>{
                  "call failed: Invalid timeout: " + std::to_string(UINT64_MAX) + " seconds"});
}

// Wall-clock seconds since the epoch, the unit of a session's expiry. The cast drops the fraction,
// so the result can lie almost a second behind the real time; the tests leave a margin for this.
int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The order of the steps matters. Expiry is checked first, while authentication is still off,
// which shows that an expired session is refused regardless of that setting. Authentication is
// then turned on and stays on to the end, and guest access is granted last.
TEST(DatastoreSessions, ExpiredAndAnonymousSessionsAreRefused) {
    Store s;
    iam::Session expiring;
    // Five seconds ahead is the time the query has to begin: long enough for a slow machine, and
    // nothing waits for it to pass.
    expiring.exp = now_secs() + 5;
    EXPECT_EQ(run(s.ds, "RETURN 1", expiring), std::vector<std::string>{"1"});
    iam::Session expired;
    // One second back is already over, whatever fraction now_secs() dropped.
    expired.exp = now_secs() - 1;
    EXPECT_EQ(run(s.ds, "RETURN 1", expired),
              std::vector<std::string>{"call failed: The session has expired"});

    // From here on an anonymous session has to be allowed in explicitly. Moving this line up would
    // mix the expiry checks with the permission check.
    s.ds.with_auth_enabled(true);
    // A default session carries no identity. Running the same RETURN 1 that worked above shows
    // that the refusal depends on who asks, not on what is asked.
    Result<std::vector<dbs::Response>> r = s.ds.execute("RETURN 1", {});
    ASSERT_FALSE(r);
    // The kind is checked as well as the text, because callers can branch on the kind while the
    // message is for people.
    EXPECT_TRUE(r.error().is(ErrorKind::IamError)) << r.error().message();
    EXPECT_EQ(r.error().message(), "IAM error: Not enough permissions to perform this action");
    // Parsed once and handed to both calls below, so they differ in nothing but the method used.
    const sql::Value one = syn::value("1").value();
    // compute() checks the session's permission just as execute() does, while evaluate() on the
    // next line gives the value for the same anonymous session. The pair fixes this difference
    // between the two methods.
    EXPECT_TRUE(s.ds.compute(one, {}).error().is(ErrorKind::IamError));
    EXPECT_EQ(shown(s.ds.evaluate(one, {})), "1");

    // Authentication is still on at this point, so it is the guest access capability that lets the
    // anonymous session through.
    s.ds.with_capabilities(sql::Capabilities().with_guest_access(true));
    EXPECT_EQ(run(s.ds, "RETURN 1"), std::vector<std::string>{"1"});
}

// The same two roles try the same statement, and where the refusal lands depends on its place:
// outside a transaction it fails the call, inside one it becomes that statement's response.
TEST(DatastoreSessions, AStatementNeedingMoreRightsThanTheSessionHasIsRefused) {
    Store s;
    s.ds.with_auth_enabled(true);
    // Builds an actor that holds one role at the level of database d in namespace n, and selects
    // that same namespace and database. If the two differed, a refusal could come from the level
    // instead of the role.
    const auto session_as = [](iam::Role role) {
        iam::Session session;
        session.au = std::make_shared<const sql::Auth>(
            sql::Auth{iam::make_actor("ann", {role}, sql::Level{sql::Level::Database{"n", "d"}})});
        session.ns = "n";
        session.db = "d";
        return session;
    };
    // OPTION changes how the rest of the query runs: editors may, viewers may not. Outside a
    // transaction a refusal fails the whole query; inside one it is that statement's answer.
    EXPECT_EQ(run(s.ds, "OPTION IMPORT; RETURN 1", session_as(iam::Role::Viewer)),
              std::vector<std::string>{
                  "call failed: IAM error: Not enough permissions to perform this action"});
    // An accepted OPTION leaves no response, so the one entry belongs to RETURN 1.
    EXPECT_EQ(run(s.ds, "OPTION IMPORT; RETURN 1", session_as(iam::Role::Editor)),
              std::vector<std::string>{"1"});
    // The refused OPTION does not doom its transaction: the 1 after it still answers "1". A THROW
    // in the same place would have turned it into the text for a failed transaction.
    EXPECT_EQ(run(s.ds, "BEGIN; OPTION IMPORT; 1; COMMIT", session_as(iam::Role::Viewer)),
              (std::vector<std::string>{"IAM error: Not enough permissions to perform this action",
                                        "1"}));
    // The session has an actor, yet $auth is NONE. The parameter shows the session's record
    // identity, its rd field, which this lambda leaves unset.
    EXPECT_EQ(run(s.ds, "RETURN $auth", session_as(iam::Role::Viewer)),
              std::vector<std::string>{"NONE"});
}

// Statements run one after another on the same thread in different sessions and stores: each
// sees its own session's values, selection, identity and its store's settings, never those of
// the statement before it.
TEST(DatastoreSessions, EachStatementSeesItsOwnSessionAndStore) {
    // The second store differs in its mode and holds no data, so an answer that came from the
    // wrong store would be easy to tell.
    Store s, strict;
    strict.ds.with_strict_mode(true);
    const auto in = [](std::string ns, std::string db) {
        iam::Session session;
        session.ns = std::move(ns);
        session.db = std::move(db);
        return session;
    };
    // Never changed, so it serves as the fixed point of the test. The other session is left
    // mutable because the later steps add an address, a token and a record to it and take some of
    // them away.
    const iam::Session ab = in("a", "b");
    iam::Session ac = in("a", "c");
    // Asserted because the later answers of [1] depend on this record. It exists in database b of
    // the first store alone.
    ASSERT_EQ(run(s.ds, "CREATE t:1 SET v = 1 RETURN NONE", ab), std::vector<std::string>{"[]"});
    // The second round puts the first session directly after the strict store's query, an order
    // that a single round would never reach.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run(s.ds, "RETURN [$session.ns, $session.db]; SELECT VALUE v FROM t", ab),
                  (std::vector<std::string>{"['a', 'b']", "[1]"}));
        // Same table name, other database: the record is not visible. The store is not strict, so
        // a table that does not exist there reads as empty instead of failing.
        EXPECT_EQ(run(s.ds, "RETURN [$session.ns, $session.db]; SELECT VALUE v FROM t", ac),
                  (std::vector<std::string>{"['a', 'c']", "[]"}));
        // The very session that has just read its record now fails, because strictness and data
        // belong to the store, not to the session.
        EXPECT_EQ(run(strict.ds, "SELECT VALUE v FROM t", ab),
                  std::vector<std::string>{"The namespace 'a' does not exist"});
    }
    // Changes a session that has already been used, so the next query must read the field again
    // and not reuse what it saw before.
    ac.ip = "127.0.0.1";
    EXPECT_EQ(run(s.ds, "RETURN $session.ip", ac), std::vector<std::string>{"'127.0.0.1'"});
    // The token is an object, so $token.sub reads a field of it; the record id set on the next
    // line is what $auth then gives.
    ac.tk = syn::value("{ sub: 'ann' }").value();
    ac.rd = syn::value("user:ann").value();
    EXPECT_EQ(run(s.ds, "RETURN [$token.sub, $auth]", ac),
              std::vector<std::string>{"['ann', user:ann]"});
    // Clears the token and the record but keeps the address. The query after this must show NONE
    // for the two that are gone and the address still in place, so neither a stale value nor a
    // wholesale reset would pass.
    ac.tk.reset();
    ac.rd.reset();
    EXPECT_EQ(run(s.ds, "RETURN [$token, $auth, $session.ip]", ac),
              std::vector<std::string>{"[NONE, NONE, '127.0.0.1']"});

    // The identity too: an owner may do what the anonymous session after it may not.
    s.ds.with_auth_enabled(true);
    // A root owner begins with no selection of its own. The two assignments below point it at the
    // database where t:1 is stored.
    iam::Session owner = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
    owner.ns = "a";
    owner.db = "b";
    EXPECT_EQ(run(s.ds, "SELECT VALUE v FROM t", owner), std::vector<std::string>{"[1]"});
    // This session read the same record while authentication was off. Placed right after the
    // owner's query, it would succeed if the owner's identity lingered.
    EXPECT_EQ(run(s.ds, "SELECT VALUE v FROM t", ab),
              std::vector<std::string>{
                  "call failed: IAM error: Not enough permissions to perform this action"});
    // Asks once more to show the reverse: the refusal just before must not stick to the owner.
    EXPECT_EQ(run(s.ds, "SELECT VALUE v FROM t", owner), std::vector<std::string>{"[1]"});
}

// Statement after statement on one engine thread: none sees the bindings, LET values, cancel
// flag or store of the one before it, whatever that one left behind.
TEST(DatastoreSessions, EachQueryStartsFromNothingTheQueryBeforeLeft) {
    // The second store stays empty and serves to follow a cancelled query with one on another
    // datastore.
    Store s, other;
    iam::Session session;
    session.ns = "a";
    session.db = "b";
    // Does for process() what run() does for execute(): it is needed because the queries here are
    // parsed once and passed on already parsed, with differing variables and cancel flags.
    const auto shown_all = [](const Result<std::vector<dbs::Response>>& r) {
        std::vector<std::string> out;
        if (!r) return std::vector<std::string>{"call failed: " + r.error().message()};
        for (const dbs::Response& resp : *r) out.push_back(shown(resp.result));
        return out;
    };
    const auto query = [](const char* text) { return syn::parse(text).value(); };
    // With $a bound to 1 this sets $x to 2 and returns [2, 1]. It leaves behind both a LET value
    // and a bound variable for the next query to trip over.
    const sql::Query let = query("LET $x = $a + 1; RETURN [$x, $a]");
    // Reads the same two names without setting either. An unset parameter gives NONE, so anything
    // else in the answer was left by an earlier query.
    const sql::Query read = query("RETURN [$x, $a]");
    // All the calls are made inside this one closure, so they follow each other in the same place,
    // where something left over could be seen.
    exe::run_on_big_stack([&] {
        // In the second round the first query comes after one on the other store, so the way back
        // is tested as well.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(shown_all(s.ds.process(let, session, variables())),
                      (std::vector<std::string>{"NONE", "[2, 1]"}));
            // No variables are passed this time, so $a must be gone along with $x.
            EXPECT_EQ(shown_all(s.ds.process(read, session)),
                      std::vector<std::string>{"[NONE, NONE]"});
            // Set before the query starts, so the outcome does not depend on timing: the statement
            // is cancelled without a race against another thread.
            auto cancelled = std::make_shared<std::atomic<bool>>(true);
            // Variables are passed here too, so this call can leave two things behind, its
            // bindings and its raised flag.
            EXPECT_EQ(shown_all(s.ds.process(read, session, variables(), cancelled)),
                      std::vector<std::string>{kCancelled});
            // Checks three things at once: the flag of the call before must not cancel this one,
            // the variables of that call must not be visible, and the change of store must not
            // matter.
            EXPECT_EQ(shown_all(other.ds.process(read, session)),
                      std::vector<std::string>{"[NONE, NONE]"});
        }
        return 0;
    });
}

// Computes bare values, without a query around them, in a session that selects no namespace.
TEST(DatastoreCompute, AReturnInsideTheValueIsItsResult) {
    Store s;
    const iam::Session session;
    // The RETURN ends the block, so 4 is not reached, and its value becomes the plain result
    // instead of coming out as a control signal or an error.
    EXPECT_EQ(shown(s.ds.compute(syn::value("{ RETURN 3; 4 }").value(), session)), "3");
    sql::Object vars;
    vars.insert("p", sql::Value(int64_t{2}));
    // Variables are bound for a bare value as they are for a query: $p is 2, so the product is 4.
    EXPECT_EQ(shown(s.ds.compute(syn::value("$p * 2").value(), session, vars)), "4");
    // A THROW, unlike a RETURN, comes back as the error of the result, with the same wording as in
    // a query.
    EXPECT_EQ(shown(s.ds.compute(syn::value("{ THROW 'no' }").value(), session)),
              "An error occurred: no");
}

// Checks the id of two datastores open at the same time, then that notifications are off until
// asked for.
TEST(DatastoreIdentity, EveryDatastoreGetsItsOwnVersion4Id) {
    Store a, b;
    EXPECT_NE(a.ds.id(), b.ds.id());
    for (const sql::Uuid& id : {a.ds.id(), b.ds.id()}) {
        // In a UUID the upper four bits of byte 6 hold the version, so a byte of 0x4a shifted
        // right by 4 gives 4.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        // The top two bits of byte 8 hold the variant, binary 10. Bytes from 0x80 to 0xbf
        // therefore give 2 when shifted right by 6.
        EXPECT_EQ(id.bytes[8] >> 6, 2);
    }
    // Callers have to expect a null pointer here, since a datastore has no notification channel
    // before with_notifications() is called.
    EXPECT_EQ(a.ds.notifications(), nullptr);
    a.ds.with_notifications();
    // Asserted, not expected, because the next line goes through the pointer.
    ASSERT_NE(a.ds.notifications(), nullptr);
    // Compared with the shared constant, so the capacity can be changed in one place without
    // editing this test.
    EXPECT_EQ(a.ds.notifications()->capacity(), kNotificationCapacity);
}

}  // namespace query_test
}  // namespace engine::ds
