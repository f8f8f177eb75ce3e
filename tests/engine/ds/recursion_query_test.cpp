// Idiom recursion end to end: bounds, the limit, the instructions and the repeat symbol, over
// small graphs of stored records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace recursion_query_test {

using query_table::Row;

// A chain c:1 -> c:2 -> c:3 -> c:4; a graph a -> [b, c], b -> [d]; a tree of t records with
// names and children; two-record cycles y and z.
constexpr const char* kGraphs =
    "CREATE c:1 SET n = 1, next = c:2; CREATE c:2 SET n = 2, next = c:3; "
    "CREATE c:3 SET n = 3, next = c:4; CREATE c:4 SET n = 4; "
    "CREATE node:a SET next = [node:b, node:c]; CREATE node:b SET next = [node:d]; "
    "CREATE node:c SET next = []; CREATE node:d SET next = []; "
    "CREATE t:a SET name = 'a', children = [t:b, t:c]; CREATE t:b SET name = 'b', children = []; "
    "CREATE t:c SET name = 'c', children = [t:d]; CREATE t:d SET name = 'd', children = []; "
    "CREATE y:1 SET next = y:2; CREATE y:2 SET next = y:1; "
    "CREATE z:1 SET name = 'z1', children = [z:2]; CREATE z:2 SET name = 'z2', children = [z:1]";

constexpr const char* kLimit = "Exceeded the idiom recursion limit of 256.";

const Row kRows[] = {
    // Plain bounds: the last new value, or NONE when the walk ends before passing the minimum.
    {"RETURN c:1.{..}.next", {"c:4"}},
    {"RETURN c:1.{1}.next; RETURN c:1.{2}.next; RETURN c:1.{3}.next", {"c:2", "c:3", "c:4"}},
    {"RETURN c:1.{4}.next", {"NONE"}},
    {"RETURN c:1.{1..2}.next; RETURN c:1.{2..9}.next", {"c:3", "c:4"}},
    // A minimum above the maximum is not refused: the maximum stops the walk.
    {"RETURN c:1.{5..3}.next", {"c:4"}},
    {"RETURN c:4.{..}.next; RETURN c:4.{..}.missing", {"NONE", "NONE"}},
    // An empty step result keeps its shape below the minimum.
    {"RETURN node:c.{..}.next", {"[]"}},
    // An own path; what follows it reads the recursion's result.
    {"RETURN c:1.{2}(.next).n; RETURN c:1.{..}(.next).n", {"3", "4"}},
    // Plain values walk without storage.
    {"RETURN { next: { next: { v: 1 } } }.{..}.next", {"{ v: 1 }"}},
    // Bounds and the limit.
    {"RETURN c:1.{0}.next; RETURN c:1.{0..2}.next",
     {"Found 0 for bound but expected at least 1.", "Found 0 for bound but expected at least 1."}},
    {"RETURN c:1.{..257}.next", {"Found 257 for bound but expected 256 at most."}},
    {"RETURN c:1.{..256}.next", {"c:4"}},
    {"RETURN y:1.{..}.next", {kLimit}},
    {"RETURN y:1.{1..4}.next; RETURN y:1.{3}.next", {"y:1", "y:2"}},
    // Collect: every distinct value met, the start first when inclusive.
    {"RETURN node:a.{..+collect}.next", {"[node:b, node:c, node:d]"}},
    {"RETURN node:a.{..+collect+inclusive}.next", {"[node:a, node:b, node:c, node:d]"}},
    {"RETURN y:1.{1..4+collect}.next; RETURN y:1.{..+collect}.next", {"[y:2, y:1]", kLimit}},
    {"RETURN c:4.{..+collect}.next", {"[NONE]"}},
    // Path: every complete path, cut at the maximum.
    {"RETURN node:a.{..+path}.next", {"[[node:c], [node:b, node:d]]"}},
    {"RETURN node:a.{..+path+inclusive}.next", {"[[node:a, node:c], [node:a, node:b, node:d]]"}},
    {"RETURN node:a.{1..1+path}.next", {"[[node:b], [node:c]]"}},
    {"RETURN node:d.{..+path}.next; RETURN node:d.{..+path+inclusive}.next", {"[]", "[[node:d]]"}},
    {"RETURN node:a.{3..+path}.next", {"[[node:b, node:d]]"}},
    // Shortest: the first path reaching the target, or nothing.
    {"RETURN node:a.{..+shortest=node:d}.next", {"[node:b, node:d]"}},
    {"RETURN node:a.{..+shortest=node:d+inclusive}.next", {"[node:a, node:b, node:d]"}},
    {"RETURN node:a.{..+shortest=node:c}.next", {"[node:c]"}},
    {"RETURN node:a.{3..+shortest=node:d}.next; RETURN node:a.{..+shortest=node:x}.next",
     {"[]", "[]"}},
    {"LET $to = node:d; RETURN node:a.{..+shortest=$to}.next", {"NONE", "[node:b, node:d]"}},
    {"LET $to = 'd'; RETURN node:a.{..+shortest=$to}.next",
     {"NONE", "Expected a record but found 'd'"}},
    // The repeat symbol inside a destructure builds a tree, level by level.
    {"RETURN t:a.{..}.{ name, children: children.@ }",
     {"{ children: [{ children: [], name: 'b' }, { children: [{ children: [], name: 'd' }], "
      "name: 'c' }], name: 'a' }"}},
    // Below the minimum an empty level is dropped from its parent.
    {"RETURN t:a.{3..}.{ name, children: children.@ }",
     {"{ children: [{ children: [{ children: [], name: 'd' }], name: 'c' }], name: 'a' }"}},
    // At the maximum a level is left as it is.
    {"RETURN t:a.{..2}.{ name, children: children.@ }",
     {"{ children: [{ children: [], name: 'b' }, { children: [t:d], name: 'c' }], name: 'a' }"}},
    {"RETURN [t:b, t:d].{..}.{ name, children: children.@ }",
     {"[{ children: [], name: 'b' }, { children: [], name: 'd' }]"}},
    // A nested destructure holding the symbol.
    {"RETURN t:a.{..}.{ name, children.{ name, x: children.@ } }",
     {"{ children: [{ name: 'b', x: [] }, { name: 'c', x: [{ children: [], name: 'd' }] }], "
      "name: 'a' }"}},
    // One branch at the limit fails the whole recursion.
    {"RETURN z:1.{..}.{ name, children: children.@ }", {kLimit}},
    {"RETURN t:a.{..+collect}.{ name, children: children.@ }",
     {"Can not construct a recursion plan when an instruction is provided"}},
    // A symbol outside a destructure splits the path: the walk, then the rest from its result.
    {"RETURN c:1.{2}(.next.@.n)", {"3"}},
    {"RETURN node:a.{..+collect}(.next.@)", {"[node:b, node:c, node:d]"}},
};

TEST(RecursionQueries, EachRowAnswersOneResponsePerStatement) {
    query_table::Store s;
    query_table::load_fixture(s.ds, kGraphs);
    for (const Row& row : kRows)
        EXPECT_EQ(query_table::run(s.ds, row.query), row.responses) << row.query;
}

// Two cycles over t:[1] to t:[6]: 2 -> 3 -> 4 -> 2 and 5 <-> 6, joined by 4 -> 5; a record
// with an object key leading into them, o:{ k: 2 } -> 3; records holding links to both.
constexpr const char* kCycles =
    "CREATE t:[1], t:[2], t:[3], t:[4], t:[5], t:[6], o:{ k: 2 } RETURN NONE; "
    "RELATE t:[1]->e:1->t:[2] RETURN NONE; RELATE t:[2]->e:2->t:[3] RETURN NONE; "
    "RELATE t:[3]->e:3->t:[4] RETURN NONE; RELATE t:[4]->e:4->t:[2] RETURN NONE; "
    "RELATE t:[4]->e:5->t:[5] RETURN NONE; RELATE t:[5]->e:6->t:[6] RETURN NONE; "
    "RELATE t:[6]->e:7->t:[5] RETURN NONE; RELATE o:{ k: 2 }->e:8->t:[3] RETURN NONE; "
    "CREATE l:1 SET to = t:[2] RETURN NONE; CREATE l:2 SET to = o:{ k: 2 } RETURN NONE";

// Each walk from the start, written after it.
const char* const kWalks[] = {
    ".{3}(->e->t)",
    ".{..4}(->e->t)",
    ".{..}(->e->t)",
    ".{2}->e->t",
    ".{..4+collect}(->e->t)",
    ".{..4+collect+inclusive}(->e->t)",
    ".{1..3+path}(->e->t)",
    ".{..4+path+inclusive}(->e->t)",
    ".{..+shortest=t:[6]}(->e->t)",
    ".{..+shortest=t:[6]+inclusive}(->e->t)",
    ".{..4+collect}(->e->t).len()",
    "?.{2}(->e->t)",
    "->e->t",
    "->e->t->e->t",
};

// The ways a query can reach the start record `@S` (linked from `@L`) before it walks; `@W`
// stands for the walk. The last response of each is the walk's answer.
const char* const kStarts[] = {
    "SELECT VALUE id@W FROM ONLY @S",
    "RETURN (SELECT id@W AS r FROM ONLY @S).r",
    "SELECT VALUE $this.id@W FROM ONLY @S",
    "SELECT VALUE (SELECT VALUE $parent.id@W FROM ONLY t:[1]) FROM ONLY @S",
    "LET $s = @S; RETURN $s@W",
    "SELECT VALUE to@W FROM ONLY @L",
    "RETURN @L.to@W",
    "RETURN { id: @S }.id@W",
    "RETURN (SELECT VALUE id FROM ONLY @S)@W",
    "DEFINE FUNCTION OVERWRITE fn::walk($from: record) { RETURN $from@W }; "
    "RETURN fn::walk(@S)",
};

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

TEST(RecursionQueries, EveryStartOfOneRecordWalksAsItsLiteralId) {
    query_table::Store s;
    query_table::load_fixture(s.ds, kCycles);
    // The literal answers themselves: a walk that reads nothing here would agree with any start.
    EXPECT_EQ(query_table::last(s.ds, "RETURN t:[2].{..4+collect}(->e->t)"),
              "[t:[3], t:[4], t:[2], t:[5], t:[6]]");
    EXPECT_EQ(query_table::last(s.ds, "RETURN o:{ k: 2 }.{..+shortest=t:[6]+inclusive}(->e->t)"),
              "[o:{ k: 2 }, t:[3], t:[4], t:[5], t:[6]]");
    // What follows the id of a record with an array or object key still reads the key.
    EXPECT_EQ(query_table::run(s.ds,
                               "SELECT VALUE id[0] FROM ONLY t:[2]; "
                               "SELECT VALUE id.k FROM ONLY o:{ k: 2 }"),
              (std::vector<std::string>{"2", "2"}));
    const std::pair<const char*, const char*> records[] = {{"t:[2]", "l:1"}, {"o:{ k: 2 }", "l:2"}};
    for (const auto& [record, link] : records) {
        for (const char* walk : kWalks) {
            const std::string literal =
                query_table::last(s.ds, std::string("RETURN ") + record + walk);
            for (const char* start : kStarts) {
                const std::string q =
                    replaced(replaced(replaced(start, "@S", record), "@L", link), "@W", walk);
                EXPECT_EQ(query_table::last(s.ds, q), literal) << q;
            }
        }
    }
}

}  // namespace recursion_query_test
}  // namespace engine::ds
