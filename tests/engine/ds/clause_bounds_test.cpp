// Clauses and operators whose work grows with their input (SPLIT, the geometry relations, a live
// query's condition inside the write that wakes it) keep to their statement's TIMEOUT and stop
// once its caller leaves; the datastore goes on serving.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/iam/auth.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/certain_stop.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/processor_time.hpp"

namespace engine::ds {
namespace clause_bounds_test {

using query_table::run;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kTimedout = "The query was not executed because it exceeded the timeout";
const std::string kCancelled = "The query was not executed due to a cancelled transaction";

// A record user: the statements of anyone who can query run under the same bounds.
iam::Session record_user() {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"test", "test", "user:1"}})});
    return s;
}

std::vector<iam::Session> both_sessions() {
    return {query_table::in_test_db(), record_user()};
}

// The statements of a test run one at a time, on one engine thread each: what the process's
// processor time adds up while one runs is that statement's work, however many other processes
// share the machine's cores.
using qvr_test::processor_time;

// What a statement may spend past its TIMEOUT: the stride of work between two looks at the
// deadline, and letting go of what it built; the work it stops ran on for many seconds more.
constexpr milliseconds kPastTheTimeout{2000};
// A ceiling for a statement to answer on a machine three times oversubscribed, far below what
// the work would take unbounded.
constexpr seconds kAnswersWithin{20};

// Runs `text` as a caller that leaves once the work is under way: its query's cancel flag is
// raised at a look well inside the work. The answers, after checking that the work stopped at
// once: all it spent, the little before the cancel included, within what a statement may spend
// past its TIMEOUT.
Lines answers_once_its_caller_left(const Datastore& ds, const std::string& text,
                                   const iam::Session& session) {
    const auto parsed = syn::parse(text);
    if (!parsed) return {"unparsed"};
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto stop = sql::StopAtLook::cancel(cancel, 16);
    const auto cpu = processor_time();
    auto r = ds.process(*parsed, session, std::nullopt, cancel);
    const auto spent = processor_time() - cpu;
    if (!r) return {r.error().message()};
    EXPECT_TRUE(stop.stopped(0)) << text.substr(0, 200);
    EXPECT_LT(spent, kPastTheTimeout) << text.substr(0, 200);
    if (const auto at = stop.stopped_at(0)) {
        EXPECT_LT(std::chrono::steady_clock::now() - *at, kAnswersWithin) << text.substr(0, 200);
    }
    Lines got;
    for (const dbs::Response& resp : *r)
        got.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
    return got;
}

std::string selected(const std::string& expr, const char* timeout) {
    return "SELECT VALUE " + expr + " FROM ONLY {} TIMEOUT " + timeout;
}

// The vertices of a ring of `n` on a circle of radius `r` around (cx, 0), as a literal: a
// literal of this form is a geometry.
std::string circle(int n, double r, double cx = 0) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        out += fmt::format("{}[{:.7f}, {:.7f}]", i == 0 ? "" : ", ", cx + r * std::cos(t),
                           r * std::sin(t));
    }
    return out + "]";
}

std::string polygon(int n, double r, double cx = 0) {
    return "{ type: 'Polygon', coordinates: [" + circle(n, r, cx) + "] }";
}

std::string line(int n, double r) {
    return "{ type: 'LineString', coordinates: " + circle(n, r) + " }";
}

// ---- SPLIT ----

// One row per element of an array at the idiom, however the idiom reaches it; a value that is
// no array keeps its row; two idioms give the product.
TEST(SplitOn, EveryIdiomGivesOneRowPerElement) {
    query_table::Store s;
    const query_table::Row rows[] = {
        {"SELECT * FROM [{ a: [1, 2, 3], b: 'x' }] SPLIT a",
         {"[{ a: 1, b: 'x' }, { a: 2, b: 'x' }, { a: 3, b: 'x' }]"}},
        {"SELECT * FROM [{ o: { a: [1, 2], k: 1 } }] SPLIT o.a",
         {"[{ o: { a: 1, k: 1 } }, { o: { a: 2, k: 1 } }]"}},
        {"SELECT * FROM [{ a: [[1, 2], 3] }] SPLIT a[0]", {"[{ a: [1, 3] }, { a: [2, 3] }]"}},
        {"SELECT * FROM [{ a: [1, [2, 3]] }] SPLIT a[1]", {"[{ a: [1, 2] }, { a: [1, 3] }]"}},
        {"SELECT * FROM [{ a: [0, [1, 2]] }] SPLIT a[$]", {"[{ a: [0, 1] }, { a: [0, 2] }]"}},
        // Idioms that name many places write each element at all of them.
        {"SELECT * FROM [{ a: [[1, 2], [3]] }] SPLIT a[*]",
         {"[{ a: [[1, 2], [1, 2]] }, { a: [[3], [3]] }]"}},
        {"SELECT * FROM [{ a: [{ b: [1, 2] }, { b: [3] }] }] SPLIT a.b",
         {"[{ a: [{ b: [1, 2] }, { b: [1, 2] }] }, { a: [{ b: [3] }, { b: [3] }] }]"}},
        {"SELECT * FROM [{ a: [{ b: 1 }, { b: 2 }] }] SPLIT a.b",
         {"[{ a: [{ b: 1 }, { b: 1 }] }, { a: [{ b: 2 }, { b: 2 }] }]"}},
        {"SELECT * FROM [{ a: { x: [1, 2], y: 3 } }] SPLIT a.*",
         {"[{ a: { x: [1, 2], y: [1, 2] } }, { a: { x: 3, y: 3 } }]"}},
        {"SELECT * FROM [{ a: { '0': [1, 2] } }] SPLIT a[0]",
         {"[{ a: { \"0\": 1 } }, { a: { \"0\": 2 } }]"}},
        // Missing, empty and plain values; NONE and NULL elements.
        {"SELECT * FROM [{ b: 1 }] SPLIT a", {"[{ a: NONE, b: 1 }]"}},
        {"SELECT * FROM [{ a: [], b: 1 }, { a: [2], b: 2 }] SPLIT a", {"[{ a: 2, b: 2 }]"}},
        {"SELECT * FROM [{ a: 5 }, { a: 'x' }, { a: NULL }] SPLIT a",
         {"[{ a: 5 }, { a: 'x' }, { a: NULL }]"}},
        {"SELECT * FROM [{ a: [NONE, NULL, 1] }] SPLIT a",
         {"[{ a: NONE }, { a: NULL }, { a: 1 }]"}},
        {"SELECT * FROM [{ a: [1, 2] }, 3, [4, 5]] SPLIT a",
         {"[{ a: 1 }, { a: 2 }, 3, [4, 5], [4, 5]]"}},
        {"SELECT * FROM [{ a: [1, 2], n: { deep: [[5]] } }] SPLIT a",
         {"[{ a: 1, n: { deep: [[5]] } }, { a: 2, n: { deep: [[5]] } }]"}},
        {"SELECT * FROM [{ a: [1, 2], b: ['x', 'y', 'z'] }] SPLIT a, b",
         {"[{ a: 1, b: 'x' }, { a: 1, b: 'y' }, { a: 1, b: 'z' }, { a: 2, b: 'x' }, "
          "{ a: 2, b: 'y' }, { a: 2, b: 'z' }]"}},
        {"SELECT * FROM [{ a: [[1, 2], [3]] }] SPLIT a, a", {"[{ a: 1 }, { a: 2 }, { a: 3 }]"}},
        // Through a projection, a grouping, an order and stored records.
        {"SELECT a AS x FROM [{ a: [1, 2] }] SPLIT x", {"[{ x: 1 }, { x: 2 }]"}},
        {"SELECT a, count() AS n FROM [{ a: [1, 2, 2] }, { a: [2] }] SPLIT a GROUP BY a",
         {"[{ a: 1, n: 1 }, { a: 2, n: 3 }]"}},
        {"CREATE s:1 SET a = [1, 2], b = { c: [3, 4] } RETURN NONE; SELECT * FROM s SPLIT b.c",
         {"[]", "[{ a: [1, 2], b: { c: 3 }, id: s:1 }, { a: [1, 2], b: { c: 4 }, id: s:1 }]"}},
        {"SELECT * FROM s SPLIT a ORDER BY a DESC LIMIT 1",
         {"[{ a: 2, b: { c: [3, 4] }, id: s:1 }]"}},
    };
    for (const auto& row : rows) EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
}

// ---- The hostile table ----

struct Hostile {
    std::string statement;
    std::string answer;
    // The statement's TIMEOUT when it is to be answered by it.
    std::optional<milliseconds> timeout;
};

// Runs `text`, `; RETURN 'next'`, with `vars`, and checks the statement's answer, that the next
// one answers, and how long the statement took: its processor time at most the TIMEOUT and a
// little more when it is to time out, and its wall time within a loaded machine's ceiling.
// A row that is to time out answers its timeout or, where its work ended first, a value; it
// then runs again stopped halfway to where its deadline fell, and must answer its timeout there.
// A row given a TIMEOUT and a value keeps to that TIMEOUT and answers the value.
void expect_within_bounds(const Datastore& ds, const Hostile& row, const iam::Session& session,
                          const sql::Object& vars) {
    // Cut short: a failure would print every vertex of a geometry.
    const auto shown = [](const Result<std::vector<dbs::Response>>& got) {
        Lines lines;
        for (const dbs::Response& r : *got)
            lines.push_back(
                (r.result ? r.result->to_string() : r.result.error().message()).substr(0, 200));
        return lines;
    };
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = processor_time();
    std::optional<sql::StopAtLook> count;
    if (row.timeout) count.emplace(std::vector<uint64_t>{});
    Result<std::vector<dbs::Response>> got =
        ds.execute(row.statement + "; RETURN 'next'", session, sql::Object(vars));
    const auto spent = processor_time() - cpu;
    ASSERT_TRUE(got) << got.error().message();
    const Lines lines = shown(got);
    ASSERT_EQ(lines.size(), 2u) << row.statement;
    EXPECT_EQ(lines[1], "'next'") << row.statement;
    EXPECT_LT(std::chrono::steady_clock::now() - wall, kAnswersWithin) << row.statement;
    if (!row.timeout) {
        EXPECT_EQ(lines[0], row.answer) << row.statement;
        return;
    }
    EXPECT_LT(spent, *row.timeout + kPastTheTimeout) << row.statement;
    if (row.answer != kTimedout) {
        EXPECT_EQ(lines[0], row.answer) << row.statement;
        return;
    }
    EXPECT_TRUE(lines[0] == row.answer || (*got)[0].result) << row.statement << "\n" << lines[0];
    const uint64_t at = certain_stop::halfway(count->looks(0));
    count.reset();
    const sql::StopAtLook stop({at});
    got = ds.execute(certain_stop::with_backstop(row.statement) + "; RETURN 'next'", session,
                     sql::Object(vars));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(shown(got), (Lines{row.answer, "'next'"}))
        << row.statement << "\nstopped at look " << at;
    EXPECT_TRUE(stop.stopped(0)) << row.statement;
}

TEST(ClauseBounds, HostileStatementsAnswerWithinTheirBoundsAndTheStoreServesOn) {
    query_table::Store s;
    ASSERT_EQ(run(s.ds,
                  "DEFINE TABLE sp PERMISSIONS FULL; DEFINE TABLE geo PERMISSIONS FULL;"
                  "CREATE sp:1 SET a = array::range(0, 200000) RETURN NONE;"
                  "CREATE sp:2 SET a = array::range(0, 20000) RETURN NONE;"
                  "CREATE geo:1 SET g = " +
                      polygon(50000, 1) + " RETURN NONE"),
              (Lines{"NONE", "NONE", "[]", "[]", "[]"}));
    // The geometries are made once, outside any TIMEOUT, and bound to every statement.
    Result<std::vector<dbs::Response>> made =
        s.ds.execute("RETURN { a: " + polygon(50000, 1) + ", b: " + polygon(50000, 2) +
                         ", line: " + line(200000, 1) + ", small_a: " + polygon(1000, 1) +
                         ", small_b: " + polygon(1000, 2) + ", small_line: " + line(1000, 1) +
                         ", far: " + polygon(1000, 1, 10) + " }",
                     query_table::in_test_db(), std::nullopt);
    ASSERT_TRUE(made && made->size() == 1 && made->front().result);
    sql::Object vars = *made->front().result->object();
    vars.insert("long", sql::Value(std::string(2000000, 'a')));
    vars.insert("almost", sql::Value(std::string(1000000, 'a') + "b"));

    const Hostile rows[] = {
        // Quadratic copies of the split array's row: each ran on for seconds past the TIMEOUT.
        {"SELECT * FROM [array::len(SELECT * FROM [{ a: array::range(0, 20000) }] SPLIT a)] "
         "TIMEOUT 1s",
         "[20000]", std::nullopt},
        {"SELECT * FROM [array::len(SELECT * FROM sp:2 SPLIT a)] TIMEOUT 1s", "[20000]",
         std::nullopt},
        {"SELECT * FROM [array::len(SELECT * FROM sp:1 SPLIT a)] TIMEOUT 10s", "[200000]",
         std::nullopt},
        {"SELECT a, count() AS n FROM sp:1 SPLIT a GROUP ALL TIMEOUT 10s", "[{ a: 0, n: 200000 }]",
         std::nullopt},
        // Sixteen million rows: seconds of work, which stops at the deadline.
        {"SELECT * FROM [array::len(SELECT * FROM [{ a: array::range(0, 4000), b: "
         "array::range(0, 4000) }] SPLIT a, b)] TIMEOUT 300ms",
         kTimedout, milliseconds(300)},
        // The relations of two geometries of many vertices: a product of their edges.
        {selected("$a INTERSECTS $b", "300ms"), kTimedout, milliseconds(300)},
        {selected("$a OUTSIDE $b", "300ms"), kTimedout, milliseconds(300)},
        {selected("$a INSIDE $b", "300ms"), kTimedout, milliseconds(300)},
        {selected("$b CONTAINS $a", "300ms"), kTimedout, milliseconds(300)},
        {selected("$b CONTAINSALL [$small_a, $a]", "300ms"), kTimedout, milliseconds(300)},
        {selected("$line INSIDE $b", "300ms"), kTimedout, milliseconds(300)},
        {"SELECT VALUE id FROM geo WHERE g INTERSECTS $b TIMEOUT 300ms", kTimedout,
         milliseconds(300)},
        // A search that almost matches at every place of a long text: linear in the text.
        {selected("$long CONTAINS $almost", "1s"), "false", std::nullopt},
        {selected("$almost INSIDE $long", "1s"), "false", std::nullopt},
        {selected("$long CONTAINSANY [$almost, 'b']", "1s"), "false", std::nullopt},
        {selected("$long CONTAINSALL ['aa', $almost]", "1s"), "false", std::nullopt},
        {selected("[$almost, 'ab'] ANYINSIDE $long", "1s"), "false", std::nullopt},
        {selected("$long CONTAINS string::slice($almost, 1)", "1s"), "false", std::nullopt},
        {selected("$long CONTAINS string::slice($almost, 0, 1000000)", "1s"), "true", std::nullopt},
        // The same relations over a thousand vertices answer as ever.
        {selected("$small_a INTERSECTS $small_b", "10s"), "true", std::nullopt},
        {selected("$small_a OUTSIDE $far", "10s"), "true", std::nullopt},
        {selected("$small_a INSIDE $small_b", "10s"), "true", std::nullopt},
        {selected("$small_b INSIDE $small_a", "10s"), "false", std::nullopt},
        {selected("$small_line INSIDE $small_b", "10s"), "true", std::nullopt},
        {selected("$small_b CONTAINSANY [$far, $small_a]", "10s"), "true", std::nullopt},
    };
    for (const Hostile& row : rows)
        for (const iam::Session& session : both_sessions())
            expect_within_bounds(s.ds, row, session, vars);
    EXPECT_EQ(run(s.ds, "RETURN 1 + 1", record_user()), Lines{"2"});
}

// Work whose caller has gone (its query's cancel flag raised) stops where it next counts a
// step; the query's later statements are not run, and the store serves on.
TEST(ClauseBounds, WorkWhoseCallerLeftStops) {
    query_table::Store s;
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        {"split",
         "RETURN array::len(SELECT * FROM [{ a: array::range(0, 4000), b: "
         "array::range(0, 4000) }] SPLIT a, b)"},
        {"intersects", "RETURN " + polygon(50000, 1) + " INTERSECTS " + polygon(50000, 2)},
        {"inside", "RETURN " + polygon(50000, 1) + " INSIDE " + polygon(50000, 2)},
    };
    for (const auto& [name, text] : shapes) {
        for (const iam::Session& session : both_sessions()) {
            EXPECT_EQ(answers_once_its_caller_left(s.ds, text + "; RETURN 'next'", session),
                      (Lines{kCancelled, kCancelled}))
                << name;
            EXPECT_EQ(run(s.ds, "RETURN 'next'", session), Lines{"'next'"});
        }
    }
}

// ---- Live queries ----

// A condition no listener could evaluate in time: fifteen seconds of searching.
const std::string kCostly =
    "string::len(string::replace(string::repeat('a', 100000), /a*b|a/, 'x')) > 0";

// The notifications sent so far, once at least `n` have come: a commit hands its notifications
// to the channel from a task of its own, so they may follow its answer.
std::vector<sql::Notification> receive(const Datastore& ds, size_t n) {
    std::vector<sql::Notification> got;
    const auto give_up = std::chrono::steady_clock::now() + kAnswersWithin;
    while (got.size() < n && std::chrono::steady_clock::now() < give_up) {
        for (sql::Notification& x : ds.notifications()->drain()) got.push_back(std::move(x));
        std::this_thread::sleep_for(milliseconds(1));
    }
    return got;
}

// A listener's condition and fields run inside the write that wakes them. Whatever they cost,
// the write keeps to its TIMEOUT and stores its record: a listener whose evaluation outlasts
// its share of the write's time loses that notification, and a cheap listener hears of the
// write as it always has. A write without a TIMEOUT still stops once its caller leaves.
TEST(ClauseBounds, AListenerCannotHoldAWritePastItsBounds) {
    query_table::Store s;
    s.ds.with_notifications();
    ASSERT_EQ(run(s.ds, "DEFINE TABLE lvt PERMISSIONS FULL"), Lines{"NONE"});
    int n = 0;
    for (iam::Session session : both_sessions()) {
        session.rt = true;
        const Lines ids = run(s.ds,
                              "LIVE SELECT * FROM lvt WHERE " + kCostly +
                                  "; LIVE SELECT * FROM lvt WHERE a = 1;"
                                  "LIVE SELECT (" +
                                  kCostly + ") AS costly FROM lvt",
                              session);
        ASSERT_EQ(ids.size(), 3u);
        const std::string cheap = ids[1];
        ASSERT_EQ(cheap.rfind("u'", 0), 0u) << cheap;

        const std::string id = "lvt:" + std::to_string(++n);
        const std::string record = "{ a: 1, id: " + id + " }";
        const Hostile writes[] = {
            {"CREATE " + id + " SET a = 1 TIMEOUT 1s", "[" + record + "]", seconds(1)},
            {"UPDATE " + id + " SET a = 1, b = 2 RETURN NONE TIMEOUT 1s", "[]", seconds(1)},
        };
        for (const Hostile& write : writes) expect_within_bounds(s.ds, write, session, {});
        EXPECT_EQ(run(s.ds, "SELECT * FROM " + id, session),
                  Lines{"[{ a: 1, b: 2, id: " + id + " }]"});
        // The update's notification comes after the create's: none was held back.
        Lines heard;
        for (const sql::Notification& got : receive(s.ds, 2))
            heard.push_back("u'" + got.id.to_string() + "' " +
                            std::to_string(static_cast<int>(got.action)) + " " +
                            got.record.to_string() + " " + got.result.to_string());
        EXPECT_EQ(heard, (Lines{cheap + " 0 " + id + " " + record,
                                cheap + " 1 " + id + " { a: 1, b: 2, id: " + id + " }"}));

        // Without a TIMEOUT the listeners take their time, until the writer's caller leaves.
        EXPECT_EQ(
            answers_once_its_caller_left(s.ds, "CREATE lvt:left SET a = 1; RETURN 'next'", session),
            (Lines{kCancelled, kCancelled}));
        EXPECT_EQ(run(s.ds, "SELECT * FROM lvt:left", session), Lines{"[]"});
        for (const std::string& live : ids)
            EXPECT_EQ(run(s.ds, "KILL " + live, session), Lines{"NONE"});
    }
}

}  // namespace clause_bounds_test
}  // namespace engine::ds
