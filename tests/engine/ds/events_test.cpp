// Events run for each changed record of their table, see the change as $event, $before, $after
// and $value, and write through ordinary statements in the same transaction.
#include "engine/iam/auth.hpp"
#include "tests/engine/ds/stage_test_util.hpp"

namespace stage_test {
namespace {

class Events : public StageTest {};

TEST_F(Events, SeeTheChangeOfEachKind) {
    define(
        "DEFINE EVENT log ON s THEN { LET $seen = x; CREATE log SET ev = $event, before = "
        "$before.x, after = $after.x, value = $value.x, seen = $seen }");
    const std::vector<std::string> out = run(
        "CREATE s:1 SET x = 1; UPDATE s:1 SET x = 2; UPSERT s:1 SET x = 3; DELETE s:1; "
        "UPSERT s:2 SET x = 9; SELECT ev, before, after, value, seen FROM log ORDER BY ev, seen");
    ASSERT_EQ(out.size(), 6u);
    // A plain path reads the record that $value names: the deleted one for a DELETE.
    EXPECT_EQ(out.back(),
              "[{ after: 1, before: NONE, ev: 'CREATE', seen: 1, value: 1 }, { after: 9, before: "
              "NONE, ev: 'CREATE', seen: 9, value: 9 }, { after: NONE, before: 3, ev: 'DELETE', "
              "seen: 3, value: 3 }, { after: 2, before: 1, ev: 'UPDATE', seen: 2, value: 2 }, { "
              "after: 3, before: 2, ev: 'UPDATE', seen: 3, value: 3 }]");
}

TEST_F(Events, WhenDecidesByTruthiness) {
    define("DEFINE EVENT e ON s WHEN $after.w THEN (CREATE log SET w = $after.w)");
    const char* cases[][2] = {
        {"0", "0"},
        {"''", "0"},
        {"[]", "0"},
        {"{}", "0"},
        {"NULL", "0"},
        {"NONE", "0"},
        {"1", "1"},
        {"'a'", "1"},
        {"[0]", "1"},
        {"s:9", "1"},
        {"d'2024-01-01T00:00:00Z'", "1"},
    };
    for (const auto& [w, fires] : cases) {
        EXPECT_EQ(last(std::string("DELETE log; CREATE s SET w = ") + w +
                       "; RETURN count(SELECT * FROM log)"),
                  fires)
            << w;
    }
}

TEST_F(Events, RunInNameOrderAndOnlyForChanges) {
    define("DEFINE EVENT b ON s THEN (UPSERT seen:1 SET by += 'b')");
    define("DEFINE EVENT a ON s THEN (UPSERT seen:1 SET by += 'a')");
    EXPECT_EQ(last("CREATE s:1 SET x = 1; SELECT VALUE by FROM seen:1"), "[['a', 'b']]");
    // An update that changes nothing fires nothing.
    EXPECT_EQ(last("UPDATE s:1 SET x = 1; SELECT VALUE by FROM seen:1"), "[['a', 'b']]");
    EXPECT_EQ(last("OPTION IMPORT; UPDATE s:1 SET x = 2; SELECT VALUE by FROM seen:1"),
              "[['a', 'b']]");
}

TEST_F(Events, ReturnEndsOneActionAndAFailureEndsTheStatement) {
    define(
        "DEFINE EVENT e ON s WHEN { RETURN $after.go; false } THEN { RETURN 1; CREATE "
        "never:1 }, (CREATE log:1)");
    EXPECT_EQ(last("CREATE s:1 SET go = true; SELECT VALUE id FROM log, never"), "[log:1]");
    EXPECT_EQ(last("CREATE s:2 SET go = false; SELECT VALUE id FROM log"), "[log:1]");

    define("DEFINE EVENT f ON t THEN (CREATE log:2), { THROW 'refused' }");
    // The thrown error fails the record, and what the event wrote goes with it.
    EXPECT_EQ(run("CREATE t:1; SELECT VALUE id FROM t, log"),
              (std::vector<std::string>{"An error occurred: refused", "[log:1]"}));
}

// A record user who may write s but not t still gets t written by s's event: table
// permissions are not checked inside events.
TEST_F(Events, RunWithoutTablePermissions) {
    ds.with_auth_enabled(true);
    define("DEFINE TABLE s PERMISSIONS FULL");
    define("DEFINE TABLE t PERMISSIONS NONE");
    define("DEFINE EVENT e ON s THEN (CREATE t:1)");
    iam::Session user;
    user.au = std::make_shared<const sql::Auth>(
        sql::Auth{iam::make_actor("u:1", {}, sql::Level{sql::Level::Record{"n", "d", "u:1"}})});
    user.ns = "n";
    user.db = "d";
    auto shown = [&](const char* text) {
        auto r = ds.execute(text, user, {});
        if (!r) return "call failed: " + r.error().message();
        const auto& res = r->back().result;
        return res ? res->to_string() : res.error().message();
    };
    EXPECT_EQ(shown("CREATE t:2 RETURN NONE"), "[]") << "the user may not create in t";
    EXPECT_EQ(shown("CREATE s:1 RETURN NONE"), "[]");
    ds.with_auth_enabled(false);
    EXPECT_EQ(last("SELECT VALUE id FROM t"), "[t:1]");
}

}  // namespace
}  // namespace stage_test
