// Table views follow their source records: each write or deletion of a source record updates
// the view records through the same transaction. Each script runs its steps in order on one
// store; a step shows its last statement's value or error.
#include "tests/engine/ds/stage_test_util.hpp"

namespace stage_test {
namespace table_views_test {

struct Step {
    const char* query;
    const char* shows;
};

struct Script {
    const char* name;
    std::vector<const char*> defines;
    std::vector<Step> steps;

    friend void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }
};

class ViewScript : public StageTest, public testing::WithParamInterface<Script> {};

TEST_P(ViewScript, Steps) {
    const Script& s = GetParam();
    for (const char* d : s.defines) define(d);
    for (const Step& step : s.steps) EXPECT_EQ(last(step.query), step.shows) << step.query;
}

INSTANTIATE_TEST_SUITE_P(
    Plain, ViewScript,
    testing::Values(
        Script{
            "MirrorsEachSourceRecord",
            {"DEFINE TABLE v AS SELECT name, (age ?? 0) + 1 AS next FROM s"},
            {{"CREATE s:7 SET name = 'a', age = 3, other = 1; SELECT * FROM v",
              "[{ id: v:7, name: 'a', next: 4 }]"},
             {"UPDATE s:7 SET age = 9; SELECT * FROM v", "[{ id: v:7, name: 'a', next: 10 }]"},
             {"CREATE s:8 SET name = 'b'; SELECT VALUE [id, next] FROM v", "[[v:7, 10], [v:8, 1]]"},
             {"DELETE s:7; SELECT VALUE id FROM v", "[v:8]"}}},
        // `*` carries the source's fields, but never its id.
        Script{"ConditionDecidesMembership",
               {"DEFINE TABLE v AS SELECT * FROM s WHERE age > 1"},
               {{"CREATE s:1 SET age = 2; SELECT * FROM v", "[{ age: 2, id: v:1 }]"},
                {"UPDATE s:1 SET age = 0; SELECT * FROM v", "[]"},
                {"UPDATE s:1 SET age = 5; SELECT * FROM v", "[{ age: 5, id: v:1 }]"},
                {"DELETE s:1; SELECT * FROM v", "[]"},
                // A record that never met the condition is not in the view when deleted.
                {"CREATE s:2 SET age = 0; DELETE s:2; SELECT * FROM v", "[]"}}},
        // A deleted record leaves the view; its condition, which has no record to judge, is
        // not computed.
        Script{"ADeleteLeavesTheViewWithoutItsCondition",
               {"DEFINE TABLE pn AS SELECT name FROM person WHERE string::len(name) > 2",
                "DEFINE TABLE pp AS SELECT v FROM person WHERE v % 2 = 0"},
               {{"CREATE person:1 SET name = 'abc', v = 2; CREATE person:2 SET name = 'x', v = 3; "
                 "SELECT * FROM pn, pp",
                 "[{ id: pn:1, name: 'abc' }, { id: pp:1, v: 2 }]"},
                {"DELETE person:1; DELETE person:2; SELECT * FROM person, pn, pp", "[]"}}},
        Script{
            "ConditionEndingInReturnDecidesByTheReturnedValue",
            {"DEFINE TABLE v AS SELECT * FROM s WHERE { RETURN age = 1; false }"},
            {{"CREATE s:1 SET age = 1; CREATE s:2 SET age = 2; SELECT VALUE id FROM v", "[v:1]"}}},
        Script{"EveryViewOfTheTableIsUpdated",
               {"DEFINE TABLE w AS SELECT age FROM s", "DEFINE TABLE v AS SELECT name FROM s"},
               {{"CREATE s:1 SET name = 'a', age = 1; SELECT * FROM v, w",
                 "[{ id: v:1, name: 'a' }, { age: 1, id: w:1 }]"}}},
        // The view record is gone (an import may write a view); an update that changes nothing
        // does not bring it back.
        Script{"UnchangedRecordTouchesNoView",
               {"DEFINE TABLE v AS SELECT age FROM s"},
               {{"CREATE s:1 SET age = 1; OPTION IMPORT; DELETE v:1; OPTION IMPORT = false; "
                 "UPDATE s:1 SET age = 1; SELECT * FROM v",
                 "[]"},
                {"UPDATE s:1 SET age = 2; SELECT * FROM v", "[{ age: 2, id: v:1 }]"},
                // Forced, it does.
                {"OPTION IMPORT; DELETE v:1; OPTION IMPORT = false; OPTION FORCE; UPDATE s:1 SET "
                 "age = 2; SELECT * FROM v",
                 "[{ age: 2, id: v:1 }]"}}},
        // The view holds the source's forms: a change of form alone is written through.
        Script{"AChangeOfFormAloneReachesTheView",
               {"DEFINE TABLE v AS SELECT age FROM s"},
               {{"CREATE s:1 SET age = 1; UPDATE s:1 SET age = 1f; SELECT * FROM v",
                 "[{ age: 1f, id: v:1 }]"},
                {"UPDATE s:1 SET age = 1dec..2; UPDATE s:1 SET age = 1f..2; SELECT * FROM v",
                 "[{ age: 1f..2, id: v:1 }]"}}},
        Script{"ImportLeavesViewsAlone",
               {"DEFINE TABLE v AS SELECT age FROM s"},
               {{"OPTION IMPORT; CREATE s:1 SET age = 1; SELECT * FROM v", "[]"}}},
        // The first view's records feed the second view through their own pipeline.
        Script{"ViewOfAView",
               {"DEFINE TABLE v AS SELECT age FROM s",
                "DEFINE TABLE w AS SELECT age * 2 AS dbl FROM v"},
               {{"CREATE s:1 SET age = 3; SELECT * FROM w", "[{ dbl: 6, id: w:1 }]"},
                {"DELETE s:1; SELECT * FROM w", "[]"}}}));

INSTANTIATE_TEST_SUITE_P(
    Grouped, ViewScript,
    testing::Values(
        Script{"EachAggregateFollowsItsGroup",
               {"DEFINE TABLE v AS SELECT g, count() AS n, math::sum(x) AS total, math::min(x) "
                "AS lo, math::max(x) AS hi, math::mean(x) AS avg FROM s GROUP BY g"},
               {{"CREATE s:1 SET g = 'a', x = 2; SELECT VALUE [id, n, total, lo, hi, avg, g] "
                 "FROM v",
                 "[[v:['a'], 1, 2, 2, 2, 2dec, 'a']]"},
                {"CREATE s:2 SET g = 'a', x = 6; CREATE s:3 SET g = 'b', x = 5; SELECT VALUE "
                 "[id, n, total, lo, hi, avg] FROM v",
                 "[[v:['a'], 2, 8, 2, 6, 4dec], [v:['b'], 1, 5, 5, 5, 5dec]]"},
                // Taking out the minimum finds the next one among the group's records.
                {"UPDATE s:1 SET x = 10; SELECT VALUE [n, total, lo, hi, avg] FROM v:['a']",
                 "[[2, 16, 6, 10, 8dec]]"},
                // A record that changes group leaves one and joins the other.
                {"UPDATE s:2 SET g = 'b'; SELECT VALUE [id, n, total, lo, hi, avg] FROM v",
                 "[[v:['a'], 1, 10, 10, 10, 10dec], [v:['b'], 2, 11, 5, 6, 5.5dec]]"},
                // The last record leaving removes the group's record.
                {"DELETE s:1; SELECT VALUE id FROM v", "[v:['b']]"}}},
        Script{
            "AChangeOfFormAloneReachesTheAggregates",
            {"DEFINE TABLE v AS SELECT math::sum(x) AS total FROM s GROUP ALL"},
            {{"CREATE s:1 SET x = 2; UPDATE s:1 SET x = 2f; SELECT VALUE total FROM v", "[2f]"}}},
        Script{"GroupAllKeepsOneRecord",
               {"DEFINE TABLE v AS SELECT count() AS n, time::max(at) AS latest FROM s GROUP ALL"},
               {{"CREATE s:1 SET at = d'2024-01-01T00:00:00Z'; CREATE s:2 SET at = "
                 "d'2024-03-01T00:00:00Z'; SELECT VALUE [id, n, latest] FROM v",
                 "[[v:[], 2, d'2024-03-01T00:00:00Z']]"},
                {"DELETE s:2; SELECT VALUE [n, latest] FROM v", "[[1, d'2024-01-01T00:00:00Z']]"},
                {"DELETE s:1; SELECT * FROM v", "[]"}}},
        // A plain field holds the value of the record applied last; an aliased id is never
        // written; a function outside the aggregates is a plain field.
        Script{"PlainFieldsTakeTheLastRecordsValues",
               {"DEFINE TABLE v AS SELECT g, x AS last, x AS id, math::abs(x) AS size, count() "
                "AS n FROM s GROUP BY g"},
               {{"CREATE s:1 SET g = 1, x = -3; CREATE s:2 SET g = 1, x = 4; SELECT * FROM v",
                 "[{ g: 1, id: v:[1], last: 4, n: 2, size: 4 }]"},
                // The removal runs before the addition: the record's new value is applied last.
                {"UPDATE s:1 SET x = -5; SELECT VALUE [last, size] FROM v", "[[-5, 5]]"}}},
        Script{
            "ConditionFiltersContributions",
            {"DEFINE TABLE v AS SELECT count() AS n FROM s WHERE ok GROUP ALL"},
            {{"CREATE s:1 SET ok = true; CREATE s:2 SET ok = false; SELECT VALUE n FROM v", "[1]"},
             {"UPDATE s:2 SET ok = true; SELECT VALUE n FROM v", "[2]"},
             {"UPDATE s:1 SET ok = false; DELETE s:2; SELECT * FROM v", "[]"}}}));

// Faults the aggregate updates must not have.
INSTANTIATE_TEST_SUITE_P(
    Mends, ViewScript,
    testing::Values(
        // Values that cancel out leave a total of 0 in a group that still has records.
        Script{"SumOfZeroKeepsAGroupWithRecords",
               {"DEFINE TABLE v AS SELECT math::sum(x) AS total FROM s GROUP ALL"},
               {{"CREATE s:1 SET x = 2; CREATE s:2 SET x = -2; SELECT VALUE total FROM v", "[0]"},
                {"CREATE s:3 SET x = 5; SELECT VALUE total FROM v", "[5]"},
                {"DELETE s:3; DELETE s:1; SELECT VALUE total FROM v", "[-2]"},
                {"DELETE s:2; SELECT * FROM v", "[]"}}},
        Script{"CountOfAConditionKeepsAGroupWithRecords",
               {"DEFINE TABLE v AS SELECT count(x > 1) AS big FROM s GROUP ALL"},
               {{"CREATE s:1 SET x = 5; CREATE s:2 SET x = 0; SELECT VALUE big FROM v", "[1]"},
                {"DELETE s:1; SELECT VALUE big FROM v", "[0]"},
                {"DELETE s:2; SELECT * FROM v", "[]"}}},
        Script{"MeanOfTheLastRecordLeavingDividesByNothing",
               {"DEFINE TABLE v AS SELECT g, math::mean(x) AS avg FROM s GROUP BY g"},
               {{"CREATE s:1 SET g = 1, x = 4; SELECT VALUE avg FROM v", "[4dec]"},
                {"DELETE s:1", "[]"},
                {"SELECT * FROM v", "[]"},
                {"CREATE s:2 SET g = 1, x = 8; SELECT VALUE avg FROM v", "[8dec]"}}},
        Script{"MinAndMaxWithoutAliasRecomputeOnRemoval",
               {"DEFINE TABLE v AS SELECT math::min(x), math::max(x) FROM s GROUP ALL"},
               {{"CREATE s:1 SET x = 1; CREATE s:2 SET x = 5; CREATE s:3 SET x = 3; SELECT * "
                 "FROM v",
                 "[{ id: v:[], \"math::max\": 5, \"math::min\": 1 }]"},
                {"DELETE s:1; DELETE s:2; SELECT * FROM v",
                 "[{ id: v:[], \"math::max\": 3, \"math::min\": 3 }]"}}},
        // Each write moves the sum from the old contribution to the new in one step: only a
        // total beyond the integers is refused. The view is checked against the table's own
        // aggregate after each write.
        Script{"SumNearTheEndsOfTheIntegersMovesInOneStep",
               {"DEFINE TABLE v AS SELECT g, math::sum(n) AS s, count() AS c FROM t GROUP BY g"},
               {{"CREATE t:a SET g = 1, n = 9223372036854775807; CREATE t:b SET g = 1, n = "
                 "-9223372036854775808; CREATE t:c SET g = 1, n = -1; SELECT g, s, c FROM v",
                 "[{ c: 3, g: 1, s: -2 }]"},
                {"SELECT g, math::sum(n) AS s, count() AS c FROM t GROUP BY g",
                 "[{ c: 3, g: 1, s: -2 }]"},
                {"UPDATE t:a SET note = 'x'; SELECT g, s, c FROM v", "[{ c: 3, g: 1, s: -2 }]"},
                {"UPDATE t:a SET n = 9223372036854775806; SELECT g, s, c FROM v",
                 "[{ c: 3, g: 1, s: -3 }]"},
                {"SELECT g, math::sum(n) AS s, count() AS c FROM t GROUP BY g",
                 "[{ c: 3, g: 1, s: -3 }]"},
                // Taking -1 out leaves the largest integer's neighbour minus the smallest.
                {"DELETE t:c; SELECT VALUE s FROM v", "[-2]"},
                // A total past the largest integer is refused, and nothing of the write stays.
                {"CREATE t:d SET g = 2, n = 9223372036854775807; SELECT VALUE [g, s, c] FROM v",
                 "[[1, -2, 2], [2, 9223372036854775807, 1]]"},
                {"CREATE t:e SET g = 2, n = 1",
                 "Cannot perform addition with '9223372036854775807' and '1'"},
                {"SELECT VALUE id FROM t:e", "[]"},
                {"SELECT VALUE [g, s, c] FROM v", "[[1, -2, 2], [2, 9223372036854775807, 1]]"},
                {"UPDATE t:d SET n = -9223372036854775808; SELECT VALUE [g, s, c] FROM v",
                 "[[1, -2, 2], [2, -9223372036854775808, 1]]"},
                // A group's only record at the smallest integer: changed, unchanged, deleted.
                {"UPDATE t:d SET note = 1; SELECT VALUE [s, c] FROM v:[2]",
                 "[[-9223372036854775808, 1]]"},
                {"UPDATE t:d SET n = 5; SELECT VALUE [s, c] FROM v:[2]", "[[5, 1]]"},
                {"UPDATE t:d SET n = -9223372036854775808; DELETE t:d; SELECT VALUE g FROM v",
                 "[1]"}}},
        // 1 and 1f are two groups of the view: a minimum recomputed after a removal comes from
        // its own group's rows.
        Script{
            "AGroupsExtremesComeFromItsOwnRows",
            {"DEFINE TABLE v AS SELECT g, count() AS c, math::min(n) AS lo, math::max(n) AS "
             "hi FROM t GROUP BY g"},
            {{"CREATE t:1 SET g = 1, n = 5; CREATE t:2 SET g = 1, n = 7; CREATE t:3 SET g = "
              "1f, n = -100; CREATE t:4 SET g = 1dec, n = 100; DELETE t:1; SELECT VALUE [c, "
              "lo, hi] FROM v:[1]",
              "[[1, 7, 7]]"},
             {"DELETE t:2; CREATE t:5 SET g = 1, n = 6; SELECT VALUE [c, lo, hi] FROM v:[1]",
              "[[1, 6, 6]]"},
             {"SELECT VALUE [c, lo, hi] FROM v:[1f], v:[1dec]", "[[1, -100, -100], [1, 100, 100]]"},
             // The extreme leaving while a better value joins in one write.
             {"CREATE t:6 SET g = 1, n = 9; UPDATE t:5 SET n = 2; SELECT VALUE [c, lo, hi] "
              "FROM v:[1]",
              "[[2, 2, 9]]"},
             {"UPDATE t:5 SET n = 20; SELECT VALUE [c, lo, hi] FROM v:[1]", "[[2, 9, 20]]"},
             // One write reads and writes both group records, which are two records.
             {"UPDATE t:6 SET g = 1f; SELECT VALUE [c, lo, hi] FROM v:[1], v:[1f]",
              "[[1, 20, 20], [2, -100, 9]]"}}},
        // Every group counts its rows, so that it leaves with the last of them.
        Script{"AGroupWithoutAggregatesLeavesWithItsLastRow",
               {"DEFINE TABLE v AS SELECT g FROM t GROUP BY g",
                "DEFINE TABLE w AS SELECT g, h FROM t GROUP BY g, h"},
               {{"CREATE t:1 SET g = 1, h = 1; CREATE t:2 SET g = 2, h = 1; DELETE t:1; SELECT "
                 "VALUE id FROM v, w",
                 "[v:[2], w:[2, 1]]"},
                {"UPDATE t:2 SET h = 2; SELECT VALUE id FROM v, w", "[v:[2], w:[2, 2]]"},
                {"SELECT g, h FROM t GROUP BY g, h", "[{ g: 2, h: 2 }]"}}},
        // A group record kept without a counter (an import's, or an older one) is counted from
        // its group's rows when one leaves.
        Script{"AGroupKeptWithoutACounterCountsItsRows",
               {"DEFINE TABLE v AS SELECT g FROM t GROUP BY g"},
               {{"OPTION IMPORT; CREATE t:1 SET g = 1; CREATE t:2 SET g = 1; CREATE v:[1] SET g = "
                 "1; OPTION IMPORT = false; DELETE t:1; SELECT VALUE id FROM v",
                 "[v:[1]]"},
                {"DELETE t:2; SELECT VALUE id FROM v", "[]"}}},
        // A decimal total moves from the old contribution to the new in one exact step.
        Script{"ADecimalTotalMovesInOneStep",
               {"DEFINE TABLE v AS SELECT math::sum(n) AS s, math::mean(n) AS m FROM t GROUP ALL"},
               {{"CREATE t:1 SET n = 79228162514264337593543950335dec; CREATE t:2 SET n = -1dec; "
                 "CREATE t:3 SET n = 1dec; UPDATE t:2 SET n = -2dec; SELECT VALUE [s, m] FROM v",
                 "[[79228162514264337593543950334dec, 26409387504754779197847983445dec]]"},
                {"SELECT math::sum(n) AS s FROM t GROUP ALL",
                 "[{ s: 79228162514264337593543950334dec }]"},
                // A total beyond the decimals is refused still.
                {"CREATE t:4 SET n = 2dec",
                 "Cannot perform addition with '79228162514264337593543950334' and '2'"}}},
        // A float or decimal total that took a rounding or a non-finite number cannot take a
        // departing row back: it is taken again from its group's rows.
        Script{
            "AnInexactTotalIsTakenAgainFromItsRows",
            {"DEFINE TABLE v AS SELECT g, math::sum(n) AS s FROM t GROUP BY g",
             "DEFINE TABLE m AS SELECT g, math::sum(n) AS s, math::mean(n) AS a FROM d GROUP "
             "BY g"},
            {{"CREATE t:1 SET g = 1, n = math::inf; CREATE t:2 SET g = 1, n = 5; CREATE t:3 "
              "SET g = 2, n = 1e16f; CREATE t:4 SET g = 2, n = 1; CREATE t:5 SET g = 2, n = 1; "
              "DELETE t:1; DELETE t:3; SELECT VALUE [g, s] FROM v",
              "[[1, 5], [2, 2]]"},
             {"SELECT g, math::sum(n) AS s FROM t GROUP BY g", "[{ g: 1, s: 5 }, { g: 2, s: 2 }]"},
             {"CREATE d:1 SET g = 1, n = 1e28dec; CREATE d:2 SET g = 1, n = 0.5dec; DELETE d:1; "
              "SELECT VALUE [s, a] FROM m",
              "[[0.5dec, 0.5dec]]"},
             // An exact total moves without reading the rows, and stays exact.
             {"CREATE d:3 SET g = 1, n = 0.25dec; UPDATE d:2 SET n = 1.5dec; SELECT VALUE [s, "
              "a] FROM m",
              "[[1.75dec, 0.875dec]]"}}},
        // A decimal total that rounded at the decimals' end is the query's, taken from the
        // group's rows, whether a row leaves it or joins it; so is one a joining row rounds.
        Script{
            "ARoundedDecimalTotalIsTheQuerys",
            {"DEFINE TABLE v AS SELECT math::sum(d) AS s, math::mean(d) AS m FROM t GROUP ALL"},
            {{"CREATE t:0 SET d = 0.01dec; CREATE t:2 SET d = -79228162514264337593543950335dec; "
              "CREATE t:3 SET d = 0.5dec; SELECT s, m FROM v",
              "[{ m: -26409387504754779197847983445dec, s: -79228162514264337593543950334dec }]"},
             {"SELECT math::sum(d) AS s, math::mean(d) AS m FROM t GROUP ALL",
              "[{ m: -26409387504754779197847983445dec, s: -79228162514264337593543950334dec }]"},
             {"CREATE t:1 SET d = 79228162514264337593543950335dec; SELECT s, m FROM v",
              "[{ m: 0.125dec, s: 0.5dec }]"},
             {"SELECT math::sum(d) AS s, math::mean(d) AS m FROM t GROUP ALL",
              "[{ m: 0.125dec, s: 0.5dec }]"},
             // Refused as the query over the rows it would leave is.
             {"DELETE t:2",
              "Cannot perform addition with '79228162514264337593543950335' and '0.5'"},
             {"SELECT math::sum(d) AS s FROM t WHERE id != t:2 GROUP ALL",
              "Cannot perform addition with '79228162514264337593543950335' and '0.5'"},
             {"CREATE t:4 SET d = 0.25dec; SELECT s, m FROM v", "[{ m: 0.15dec, s: 0.75dec }]"},
             {"SELECT math::sum(d) AS s, math::mean(d) AS m FROM t GROUP ALL",
              "[{ m: 0.15dec, s: 0.75dec }]"}}},
        // A view is filled from all its sources' rows: a group's integer total that fits is
        // kept, although a partial total on the way would not.
        Script{"AnIntegerTotalIsFilledWhereItFits",
               {},
               {{"CREATE t:1 SET g = 1, n = 9223372036854775807; CREATE t:2 SET g = 1, n = 1; "
                 "CREATE t:3 SET g = 1, n = -5; DEFINE TABLE v AS SELECT g, math::sum(n) AS s, "
                 "count() AS c FROM t GROUP BY g; SELECT VALUE [s, c] FROM v",
                 "[[9223372036854775803, 3]]"},
                {"SELECT g, math::sum(n) AS s FROM t GROUP BY g",
                 "[{ g: 1, s: 9223372036854775803 }]"},
                {"CREATE t:4 SET g = 1, n = 4; SELECT VALUE s FROM v", "[9223372036854775807]"},
                {"CREATE t:5 SET g = 1, n = 1",
                 "Cannot perform addition with '9223372036854775807' and '1'"},
                // One whose total leaves the integers is refused, and nothing is defined.
                {"CREATE u:1 SET n = 9223372036854775807; CREATE u:2 SET n = -1; CREATE u:3 SET "
                 "n = 2; DEFINE TABLE w AS SELECT math::sum(n) AS s FROM u GROUP ALL",
                 "Cannot perform addition with '9223372036854775806' and '2'"},
                {"INFO FOR TABLE u",
                 "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, "
                 "tables: {  } }"}}},
        // Every other aggregate the query knows is the call over the group's rows, as the
        // query makes it, through writes, removals and the view's filling.
        Script{"EveryAggregateOfTheQueryIsKeptFromTheGroupsRows",
               {"DEFINE TABLE m AS SELECT g, math::median(n) AS md, array::group(n) AS ns, "
                "math::percentile(n, 75) AS p FROM t GROUP BY g"},
               {{"CREATE t:1 SET g = 1, n = 4; SELECT g, md, ns, p FROM m",
                 "[{ g: 1, md: 4f, ns: [4], p: 4f }]"},
                {"CREATE t:2 SET g = 1, n = 10; CREATE t:3 SET g = 1, n = 6; CREATE t:4 SET g = "
                 "2, n = 1; SELECT g, md, ns, p FROM m",
                 "[{ g: 1, md: 6f, ns: [4, 10, 6], p: 8f }, { g: 2, md: 1f, ns: [1], p: 1f }]"},
                {"SELECT g, math::median(n) AS md, array::group(n) AS ns, math::percentile(n, 75) "
                 "AS p FROM t GROUP BY g",
                 "[{ g: 1, md: 6f, ns: [4, 10, 6], p: 8f }, { g: 2, md: 1f, ns: [1], p: 1f }]"},
                // array::group keeps each value once.
                {"UPDATE t:3 SET n = 1; UPDATE t:4 SET g = 1; DELETE t:2; SELECT g, md, ns, p FROM "
                 "m",
                 "[{ g: 1, md: 1f, ns: [4, 1], p: 2.5f }]"},
                {"SELECT g, math::median(n) AS md, array::group(n) AS ns, math::percentile(n, 75) "
                 "AS p FROM t GROUP BY g",
                 "[{ g: 1, md: 1f, ns: [4, 1], p: 2.5f }]"},
                {"DEFINE TABLE a AS SELECT math::median(n) AS md, array::distinct(g) AS gs FROM t "
                 "GROUP ALL; SELECT md, gs FROM a",
                 "[{ gs: [1], md: 1f }]"},
                {"DELETE t:1; DELETE t:3; DELETE t:4; SELECT * FROM m, a", "[]"}}},
        // count(expr) counts a row whose count of the value is truthy, as the query does.
        Script{"CountOfAValueCountsRows",
               {"DEFINE TABLE w AS SELECT g, count(tags) AS ct FROM t GROUP BY g"},
               {{"CREATE t:1 SET g = 1, tags = ['x', 'y']; SELECT VALUE ct FROM w", "[1]"},
                {"SELECT g, count(tags) AS ct FROM t GROUP BY g", "[{ ct: 1, g: 1 }]"},
                {"CREATE t:2 SET g = 1, tags = []; CREATE t:3 SET g = 1, tags = [0, 'z']; "
                 "SELECT VALUE ct FROM w",
                 "[2]"},
                {"UPDATE t:2 SET tags = ['a']; UPDATE t:1 SET tags = [0]; SELECT VALUE ct FROM w",
                 "[2]"},
                {"SELECT g, count(tags) AS ct FROM t GROUP BY g", "[{ ct: 2, g: 1 }]"},
                {"DELETE t:2; SELECT VALUE ct FROM w", "[1]"}}}));

// A DEFINE fills its view from the records its sources hold, without writing them again: a view
// over a view that holds records is defined, and a source's VALUE clauses and events do not run.
INSTANTIATE_TEST_SUITE_P(
    Definitions, ViewScript,
    testing::Values(
        Script{"AViewOverAFilledViewIsDefined",
               {"DEFINE TABLE v AS SELECT g, count() AS c FROM t GROUP BY g"},
               {{"CREATE t:1 SET g = 1; CREATE t:2 SET g = 1; CREATE t:3 SET g = 2; DEFINE TABLE "
                 "w AS SELECT count() AS c, math::sum(c) AS sc FROM v GROUP ALL; DEFINE TABLE w2 "
                 "AS SELECT c FROM v; SELECT * FROM w, w2",
                 "[{ c: 2, id: w:[], sc: 3 }, { c: 2, id: w2:[1] }, { c: 1, id: w2:[2] }]"},
                {"SELECT count() AS c, math::sum(c) AS sc FROM v GROUP ALL", "[{ c: 2, sc: 3 }]"},
                // And kept up after.
                {"DELETE t:3; CREATE t:4 SET g = 1; SELECT * FROM w, w2",
                 "[{ c: 1, id: w:[], sc: 3 }, { c: 3, id: w2:[1] }]"}}},
        // A redefinition leaves nothing of the old definition under the old sources, and the
        // views over the redefined view follow its new content.
        Script{"ARedefinedViewForgetsItsOldSources",
               {},
               {{"CREATE t:1 SET g = 1; CREATE u:1 SET g = 5; DEFINE TABLE v AS SELECT g, count() "
                 "AS c FROM t GROUP BY g; DEFINE TABLE OVERWRITE v AS SELECT g, count() AS c FROM "
                 "u GROUP BY g; CREATE t:2 SET g = 2; SELECT * FROM v",
                 "[{ c: 1, g: 5, id: v:[5] }]"},
                {"INFO FOR TABLE t",
                 "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, "
                 "tables: {  } }"},
                {"CREATE u:2 SET g = 5; SELECT * FROM v", "[{ c: 2, g: 5, id: v:[5] }]"}}},
        Script{"AViewRedefinedAsAPlainTableIsNoLongerWritten",
               {},
               {{"CREATE t:1 SET g = 1; DEFINE TABLE w AS SELECT g FROM t; DEFINE TABLE OVERWRITE "
                 "w SCHEMALESS; CREATE t:2 SET g = 2; DELETE t:1; SELECT * FROM w",
                 "[{ g: 1, id: w:1 }]"},
                // Its records are a plain table's now.
                {"UPDATE w:1 SET g = 7; SELECT * FROM w", "[{ g: 7, id: w:1 }]"}}},
        Script{"TheViewsOverARedefinedViewFollowIt",
               {},
               {{"CREATE t:1 SET g = 1; CREATE t:2 SET g = 2; CREATE t:3 SET g = 2; DEFINE TABLE v "
                 "AS SELECT g, count() AS c FROM t GROUP BY g; DEFINE TABLE w AS SELECT count() AS "
                 "n, math::sum(c) AS sc FROM v GROUP ALL; DEFINE TABLE w2 AS SELECT c FROM v; "
                 "DEFINE TABLE OVERWRITE v AS SELECT g, count() AS c FROM t WHERE g = 2 GROUP BY "
                 "g; SELECT * FROM w, w2",
                 "[{ id: w:[], n: 1, sc: 2 }, { c: 2, id: w2:[2] }]"},
                {"SELECT count() AS n, math::sum(c) AS sc FROM v GROUP ALL", "[{ n: 1, sc: 2 }]"},
                // Still registered over v, and kept up by its writes.
                {"CREATE t:4 SET g = 2; CREATE t:5 SET g = 1; SELECT * FROM w, w2",
                 "[{ id: w:[], n: 1, sc: 3 }, { c: 3, id: w2:[2] }]"},
                // Redefined as a plain table, v keeps its records, and so the views over it.
                {"DEFINE TABLE OVERWRITE v SCHEMALESS; CREATE t:6 SET g = 2; SELECT * FROM w",
                 "[{ id: w:[], n: 1, sc: 3 }]"},
                // A view redefined under another: w over w2 follows w2's new content.
                {"DEFINE TABLE OVERWRITE w AS SELECT count() AS n, math::sum(c) AS sc FROM w2 "
                 "GROUP ALL; DEFINE TABLE OVERWRITE w2 AS SELECT g AS c FROM t WHERE g = 1; "
                 "SELECT * FROM w, w2",
                 "[{ id: w:[], n: 2, sc: 2 }, { c: 1, id: w2:1 }, { c: 1, id: w2:5 }]"}}},
        // A view over a refilled view takes its totals whole from the refilled view's rows, as
        // a view filled over the table does, never the partial ones on the way; a view over it
        // in turn too.
        Script{"AViewOverARefilledViewHoldsTheTotalsThatFit",
               {},
               {{"CREATE t:1 SET g = 1, n = 9223372036854775807; CREATE t:2 SET g = 1, n = 1; "
                 "CREATE t:3 SET g = 1, n = -5; CREATE t:4 SET g = 0, n = 2; DEFINE TABLE v AS "
                 "SELECT g, n FROM t WHERE g = 0; DEFINE TABLE w AS SELECT math::sum(n) AS s, "
                 "count() AS c FROM v GROUP ALL; DEFINE TABLE x AS SELECT s FROM w; DEFINE TABLE "
                 "y AS SELECT math::sum(s) AS ss FROM x GROUP ALL; DEFINE INDEX xs ON x FIELDS s; "
                 "DEFINE TABLE OVERWRITE v AS "
                 "SELECT g, n FROM t WHERE g = 1; SELECT * FROM w, x, y",
                 "[{ c: 3, id: w:[], s: 9223372036854775803 }, { id: x:[], s: "
                 "9223372036854775803 }, { id: y:[], ss: 9223372036854775803 }]"},
                {"SELECT math::sum(n) AS s, count() AS c FROM v GROUP ALL",
                 "[{ c: 3, s: 9223372036854775803 }]"},
                // Kept up by the writes after it, and emptied with its source.
                {"CREATE t:5 SET g = 1, n = 4; SELECT VALUE s FROM w, x",
                 "[9223372036854775807, "
                 "9223372036854775807]"},
                // The refilled views' records came and went through their own upkeep, indexes
                // included.
                {"SELECT VALUE id FROM x WITH INDEX xs WHERE s = 9223372036854775807", "[x:[]]"},
                {"SELECT VALUE id FROM x WITH INDEX xs WHERE s = 2", "[]"},
                {"DEFINE TABLE OVERWRITE v AS SELECT g, n FROM t WHERE g = 2; SELECT * FROM v, w, "
                 "x, y",
                 "[]"}}},
        // A view whose source is removed becomes a plain table, which its other sources no
        // longer feed.
        Script{"AViewMadePlainByARemovedSourceIsFedByNoOther",
               {},
               {{"CREATE t:1 SET g = 1; CREATE u:7 SET g = 2; DEFINE TABLE v AS SELECT g FROM t, "
                 "u; REMOVE TABLE t; CREATE u:8 SET g = 3; UPDATE u:7 SET g = 4; SELECT * FROM v",
                 "[{ g: 1, id: v:1 }, { g: 2, id: v:7 }]"},
                // The removed source is gone, as a table without views would be.
                {"INFO FOR DB",
                 "{ accesses: {  }, analyzers: {  }, apis: {  }, configs: {  }, functions: {  }, "
                 "models: {  }, params: {  }, tables: { u: 'DEFINE TABLE u TYPE ANY SCHEMALESS "
                 "PERMISSIONS NONE', v: 'DEFINE TABLE v TYPE ANY SCHEMALESS PERMISSIONS NONE' }, "
                 "users: {  } }"}}},
        Script{"ARemovedSourceOfAViewIsGone",
               {},
               {{"CREATE src:1 SET n = 1; DEFINE TABLE v AS SELECT n FROM src", "NONE"},
                {"REMOVE TABLE src", "NONE"},
                {"INFO FOR DB",
                 "{ accesses: {  }, analyzers: {  }, apis: {  }, configs: {  }, functions: {  }, "
                 "models: {  }, params: {  }, tables: { v: 'DEFINE TABLE v TYPE ANY SCHEMALESS "
                 "PERMISSIONS NONE' }, users: {  } }"},
                {"SELECT * FROM src, v", "[{ id: v:1, n: 1 }]"}}},
        Script{"DefiningAViewWritesNoSourceRecord",
               {},
               {{"CREATE t:1 SET k = 1; DEFINE FIELD k ON t VALUE $value + 1; DEFINE EVENT e ON t "
                 "THEN (CREATE log SET ev = $event); DEFINE TABLE x AS SELECT k FROM t; DEFINE "
                 "TABLE y AS SELECT count() AS c FROM t GROUP ALL; SELECT * FROM t, x, y, log",
                 "[{ id: t:1, k: 1 }, { id: x:1, k: 1 }, { c: 1, id: y:[] }]"}}}));

INSTANTIATE_TEST_SUITE_P(
    Refusals, ViewScript,
    testing::Values(
        // The source record's statement fails with the view's error, and nothing of it stays.
        Script{"SumOfTextIsRefused",
               {"DEFINE TABLE v AS SELECT math::sum(x) AS total FROM s GROUP ALL"},
               {{"CREATE s:1 SET x = '3'",
                 "Incorrect arguments for aggregate function math::sum() on table 'v'. This "
                 "function expects a number but found '3'"},
                {"SELECT * FROM s, v", "[]"}}},
        Script{"MeanOfANumberWithoutDecimalFormIsRefused",
               {"DEFINE TABLE v AS SELECT math::mean(x) AS avg FROM s GROUP ALL"},
               {{"CREATE s:1 SET x = math::inf", "Expected a decimal but found 1e309f"},
                {"CREATE s:2 SET x = 1.5f; SELECT VALUE avg FROM v", "[1.5dec]"}}},
        // A grouped view keeps an aggregate only as a field of its own: one inside an
        // expression is refused where the view is defined, not at every later write.
        Script{"AnAggregateWithinAnExpressionIsRefusedAtItsDefinition",
               {},
               {{"DEFINE TABLE v AS SELECT g, math::sum(n) * 2 AS sx FROM t GROUP BY g",
                 "Incorrect arguments for aggregate function math::sum() on table 'v'. A grouped "
                 "view keeps an aggregate only as a field of its own, not within an expression"},
                {"DEFINE TABLE v AS SELECT [count(), g] AS c FROM t GROUP ALL",
                 "Incorrect arguments for aggregate function count() on table 'v'. A grouped "
                 "view keeps an aggregate only as a field of its own, not within an expression"},
                {"CREATE t:1 SET g = 1, n = 2; INFO FOR TABLE t",
                 "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, tables: {  } }"},
                // Without groups, a call is the record's own.
                {"DEFINE TABLE p AS SELECT math::sum([n]) * 2 AS sx FROM t; SELECT * FROM p",
                 "[{ id: p:1, sx: 4 }]"}}},
        // Every aggregate but count gathers an argument's values: one without is refused where
        // the view is defined.
        Script{"AnAggregateWithoutItsArgumentIsRefusedAtItsDefinition",
               {},
               {{"DEFINE TABLE v AS SELECT g, math::sum() AS s FROM t GROUP BY g",
                 "Incorrect arguments for aggregate function math::sum() on table 'v'. This "
                 "function expects a value to aggregate"},
                {"DEFINE TABLE v AS SELECT math::median() AS s FROM t GROUP ALL",
                 "Incorrect arguments for aggregate function math::median() on table 'v'. This "
                 "function expects a value to aggregate"},
                {"CREATE t:1 SET g = 1, n = 2; INFO FOR TABLE t",
                 "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, tables: {  } }"}}},
        Script{"TimeMaxOfTextIsRefused",
               {"DEFINE TABLE v AS SELECT time::max(at) AS latest FROM s GROUP ALL"},
               {{"CREATE s:1 SET at = '2024-01-01'",
                 "Incorrect arguments for aggregate function time::max() on table 'v'. This "
                 "function expects a datetime but found '2024-01-01'"}}}));

// A source's futures reach its views as its query computes them: as group keys (read from the
// record, aliased, or within an expression), as the arguments of aggregates and as plain fields,
// in views defined before the writes and over existing records alike, and in the groups' rows
// read again where a minimum leaves or an array of a group's values is made.
INSTANTIATE_TEST_SUITE_P(
    Futures, ViewScript,
    testing::Values(
        Script{"GroupedByAFuture",
               {"DEFINE TABLE t"},
               {{"DEFINE FIELD g ON t VALUE <future> { n % 2 }; CREATE t:1 SET n = 1; CREATE t:2 "
                 "SET n = 2; CREATE t:3 SET n = 3; "
                 "SELECT VALUE g FROM t",
                 "[1, 0, 1]"},
                {"DEFINE TABLE v1 AS SELECT g, count() AS c, math::max(n) AS hi FROM t GROUP BY "
                 "g; SELECT * FROM v1",
                 "[{ c: 1, g: 0, hi: 2, id: v1:[0] }, { c: 2, g: 1, hi: 3, id: v1:[1] }]"},
                {"DEFINE TABLE v2 AS SELECT g AS gg, count() AS c FROM t GROUP BY gg; "
                 "SELECT * FROM v2",
                 "[{ c: 1, gg: 0, id: v2:[0] }, { c: 2, gg: 1, id: v2:[1] }]"},
                {"DEFINE TABLE v3 AS SELECT g * 1 AS gg, array::group(n) AS ns FROM t GROUP BY "
                 "gg; SELECT * FROM v3",
                 "[{ gg: 0, id: v3:[0], ns: [2] }, { gg: 1, id: v3:[1], ns: [1, 3] }]"},
                {"UPDATE t:1 SET n = 4; SELECT * FROM v1, v2, v3",
                 "[{ c: 2, g: 0, hi: 4, id: v1:[0] }, { c: 1, g: 1, hi: 3, id: v1:[1] }, "
                 "{ c: 2, gg: 0, id: v2:[0] }, { c: 1, gg: 1, id: v2:[1] }, "
                 "{ gg: 0, id: v3:[0], ns: [4, 2] }, { gg: 1, id: v3:[1], ns: [3] }]"},
                {"SELECT g, count() AS c, math::max(n) AS hi FROM t GROUP BY g",
                 "[{ c: 2, g: 0, hi: 4 }, { c: 1, g: 1, hi: 3 }]"}}},
        Script{"AggregatingAFuture",
               {"DEFINE TABLE t"},
               {{"DEFINE FIELD f ON t VALUE <future> { n * 10 }; DEFINE TABLE early AS SELECT k, "
                 "math::sum(f) AS sf, math::min(f) AS lo FROM t GROUP BY k; CREATE t:1 SET n = 1, "
                 "k = 'a'; CREATE t:2 SET n = 2, k = 'a'; SELECT * FROM "
                 "early",
                 "[{ id: early:['a'], k: 'a', lo: 10, sf: 30 }]"},
                {"DEFINE TABLE late AS SELECT k, math::sum(f) AS sf FROM t GROUP BY k; "
                 "DEFINE TABLE plain AS SELECT k, f FROM t; SELECT * FROM late, plain",
                 "[{ id: late:['a'], k: 'a', sf: 30 }, { f: 10, id: plain:1, k: 'a' }, "
                 "{ f: 20, id: plain:2, k: 'a' }]"},
                // The minimum leaves: the group's rows tell the next one.
                {"UPDATE t:1 SET n = 5; SELECT * FROM early, late, plain",
                 "[{ id: early:['a'], k: 'a', lo: 20, sf: 70 }, { id: late:['a'], k: 'a', sf: 70 "
                 "}, { f: 50, id: plain:1, k: 'a' }, { f: 20, id: plain:2, k: 'a' }]"},
                {"SELECT k, math::sum(f) AS sf, math::min(f) AS lo FROM t GROUP BY k",
                 "[{ k: 'a', lo: 20, sf: 70 }]"}}}));

// A view's records are what its query gives: every statement that would write one is refused
// and writes nothing, while the view's own upkeep (its filling by DEFINE included) goes on.
TEST_F(StageTest, AStatementsWriteToAViewIsRefused) {
    ASSERT_EQ(last("CREATE t:1 SET g = 1; DEFINE TABLE v AS SELECT g, count() AS c FROM t GROUP "
                   "BY g; DEFINE TABLE p AS SELECT g FROM t; SELECT * FROM v, p"),
              "[{ c: 1, g: 1, id: v:[1] }, { g: 1, id: p:1 }]");
    const std::string refused_v = "Unable to write to the `v` table while setup as a view";
    const std::string refused_p = "Unable to write to the `p` table while setup as a view";
    const struct {
        const char* write;
        const std::string& refusal;
    } writes[] = {
        {"UPDATE v:[1] SET c = 5", refused_v},
        {"UPDATE v SET c = 5", refused_v},
        {"UPSERT v:[1] SET c = 5", refused_v},
        {"UPSERT v:[2] SET c = 1", refused_v},
        {"UPSERT v SET c = 5", refused_v},
        {"INSERT INTO v [{ c: 1 }, { c: 2 }]", refused_v},
        {"UPDATE v:[1] MERGE { c: 2 } RETURN NONE", refused_v},
        {"DELETE v", refused_v},
        {"DELETE v:[1]", refused_v},
        {"CREATE v:[3] SET c = 1", refused_v},
        {"CREATE v CONTENT { c: 1 }", refused_v},
        {"INSERT INTO v { id: v:[2], c: 1 }", refused_v},
        {"INSERT INTO v { id: v:[1], c: 1 } ON DUPLICATE KEY UPDATE c = 9", refused_v},
        {"INSERT RELATION INTO v { in: t:1, out: t:1 }", refused_v},
        {"RELATE t:1->v->t:1", refused_v},
        {"UPDATE p:1 SET g = 2", refused_p},
        {"INSERT INTO p { id: p:2, g: 2 }", refused_p},
        {"DELETE p", refused_p},
    };
    for (const auto& w : writes) {
        EXPECT_EQ(last(w.write), w.refusal) << w.write;
        EXPECT_EQ(last("SELECT * FROM v, p"), "[{ c: 1, g: 1, id: v:[1] }, { g: 1, id: p:1 }]")
            << w.write;
    }
    // The view follows its source as before.
    EXPECT_EQ(last("CREATE t:2 SET g = 1; UPDATE t:1 SET g = 2; SELECT * FROM v, p"),
              "[{ c: 1, g: 1, id: v:[1] }, { c: 1, g: 2, id: v:[2] }, { g: 2, id: p:1 }, "
              "{ g: 1, id: p:2 }]");
}

// A group named by an alias is the value its field gives, as the view's query groups it: after
// every step each view holds what its query answers, and a view over one such view what its own
// query answers over it. The group records keep their ids, the key values in order.
TEST_F(StageTest, AGroupNamedByAnAliasHoldsItsQuerysGroups) {
    struct View {
        const char* name;
        const char* query;
    };
    const View views[] = {
        {"pg", "SELECT g AS gg, count() AS c FROM t GROUP BY gg"},
        {"pl",
         "SELECT string::lowercase(nm) AS low, count() AS c, math::median(n) AS md FROM t "
         "GROUP BY low"},
        {"po", "SELECT o.p AS op, math::min(n) AS lo, math::max(n) AS hi FROM t GROUP BY op"},
        {"px", "SELECT g * 2 AS g2, math::sum(n) AS s, array::group(nm) AS nms FROM t GROUP BY g2"},
        {"pn", "SELECT g AS k.x, count() AS c FROM t GROUP BY k.x"},
        {"pm", "SELECT g, string::lowercase(nm) AS name, count() AS c FROM t GROUP BY g, name"},
        {"pw", "SELECT count() AS c, math::min(n) AS lo FROM t WHERE n > 0 GROUP ALL"},
        // Over a view whose groups are named by aliases.
        {"qc", "SELECT c AS size, count() AS n, math::max(gg) AS top FROM pg GROUP BY size"},
        {"ql", "SELECT (md > 2) AS big, math::sum(c) AS total FROM pl GROUP BY big"},
    };
    ASSERT_EQ(last("DEFINE TABLE t"), "NONE");
    for (const View& v : views)
        ASSERT_EQ(last(std::string("DEFINE TABLE ") + v.name + " AS " + v.query), "NONE") << v.name;
    auto check = [&](const std::string& step) {
        for (const View& v : views) {
            const std::string query = v.query;
            EXPECT_EQ(last(std::string("SELECT * OMIT id, __ FROM ") + v.name), last(query))
                << step << ": " << v.name;
        }
    };
    const char* const steps[] = {
        "CREATE t:1 SET g = 0, o = { p: 'a' }, nm = 'Ab', n = 1",
        "CREATE t:2 SET g = 1, o = { p: 'b' }, nm = 'ab', n = 3",
        "CREATE t:3 SET g = 1, o = { p: 'a' }, nm = 'c', n = 10",
        // Moved between groups of every view.
        "UPDATE t:3 SET g = 0, nm = 'AB', o.p = 'b'",
        // Within its groups, taking out a minimum and a median's row.
        "UPDATE t:1 SET n = 7",
        "CREATE t:4 SET g = 2, o = { p: 'c' }, nm = 'C', n = -1",
        "DELETE t:2",
        "UPDATE t:4 SET g = 0, o.p = 'a', nm = 'ab'",
        "DELETE t:1",
    };
    for (const char* step : steps) {
        ASSERT_EQ(last(step).rfind("[", 0), 0u) << step << ": " << last("SELECT * FROM t");
        check(step);
    }
    EXPECT_EQ(last("SELECT VALUE id FROM pg, pm, pn"), "[pg:[0], pm:[0, 'ab'], pn:[0]]");
    // Filled again from the sources, and the views over it after it.
    for (const View& v : views)
        ASSERT_EQ(last(std::string("DEFINE TABLE OVERWRITE ") + v.name + " AS " + v.query), "NONE")
            << v.name;
    check("refill");
    EXPECT_EQ(
        last("CREATE t:5 SET g = 3, o = { p: 'a' }, nm = 'x', n = 4; DELETE t:3").rfind("[", 0),
        0u);
    check("after the refill");
}

// The rows the issue first showed, as a user writes them.
TEST_F(StageTest, AnAliasedGroupKeyIsTheFieldsValue) {
    ASSERT_EQ(last("DEFINE TABLE t; DEFINE TABLE t2; DEFINE TABLE v AS SELECT g AS gg, count() AS "
                   "c FROM t GROUP BY gg; "
                   "CREATE t:1 SET g = 0; CREATE t:2 SET g = 1; CREATE t:3 SET g = 1; "
                   "SELECT * FROM v"),
              "[{ c: 1, gg: 0, id: v:[0] }, { c: 2, gg: 1, id: v:[1] }]");
    EXPECT_EQ(last("DEFINE TABLE v2 AS SELECT string::lowercase(nm) AS low, count() AS c, "
                   "math::median(n) AS md FROM t2 GROUP BY low; CREATE t2:1 SET nm = 'Ab', n = 1; "
                   "CREATE t2:2 SET nm = 'ab', n = 3; CREATE t2:3 SET nm = 'c', n = 10; "
                   "SELECT * FROM v2"),
              "[{ c: 2, id: v2:['ab'], low: 'ab', md: 2f }, { c: 1, id: v2:['c'], low: 'c', md: "
              "10f }]");
}

// A view holds records of fields: one of a SELECT VALUE query, grouped or not, is refused where
// it is defined, and its source's writes go on.
TEST_F(StageTest, AViewOfValuesIsRefusedAtItsDefinition) {
    const char* const defs[] = {
        "DEFINE TABLE v AS SELECT VALUE n FROM t",
        "DEFINE TABLE v AS SELECT VALUE { n: n } FROM t WHERE n > 0",
        "DEFINE TABLE v AS SELECT VALUE count() FROM t GROUP ALL",
        "DEFINE TABLE v AS SELECT VALUE n FROM t GROUP BY n",
    };
    for (const char* def : defs)
        EXPECT_EQ(last(def),
                  "Unable to define the `v` table as a view of a SELECT VALUE query: a view holds "
                  "records, so its query must select fields")
            << def;
    // Refused over records too, and nothing of it stays.
    EXPECT_EQ(last("CREATE t:1 SET n = 1; CREATE t:2 SET n = 'x'; DEFINE TABLE v AS SELECT "
                   "VALUE n FROM t; DEFINE TABLE OVERWRITE w AS SELECT VALUE n FROM t"),
              "Unable to define the `w` table as a view of a SELECT VALUE query: a view holds "
              "records, so its query must select fields");
    EXPECT_EQ(last("CREATE t:3 SET n = 2; SELECT VALUE n FROM t"), "[1, 'x', 2]");
    EXPECT_EQ(last("INFO FOR TABLE t"),
              "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, tables: {  } }");
    EXPECT_EQ(last("SELECT * FROM v, w"), "[]");
}

// The upkeep's right to write a view is not passed on to an event of the view's table.
TEST_F(StageTest, AnEventOnAViewMayNotWriteIt) {
    define("DEFINE TABLE v AS SELECT g, count() AS c FROM t GROUP BY g");
    define("DEFINE EVENT e ON TABLE v THEN (UPDATE v:[1] SET c = 100)");
    EXPECT_EQ(last("CREATE t:1 SET g = 1"),
              "Unable to write to the `v` table while setup as a view");
    EXPECT_EQ(last("SELECT * FROM t, v"), "[]");
}

}  // namespace table_views_test
}  // namespace stage_test
