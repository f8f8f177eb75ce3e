// NONE fields leave every record; a SCHEMAFULL table drops or refuses what it does not define.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/statements/define_table.hpp"
#include "shape_test_util.hpp"

namespace shape_test {
namespace {

struct PruneCase {
    const char* record;
    std::vector<std::string> defs;  // a SCHEMAFULL table when not empty
    const char* expected;           // the record kept, or "error: " and the message
    bool strict = false;
    bool import = false;
};

std::string prune(const PruneCase& c, bool full) {
    Document d = make_doc("t:1", "NONE");
    d.current.doc.set(value(c.record));
    sql::DefineTableStatement table;
    table.name = "t";
    table.full = full;
    sql::Options opt;
    opt.set_strict(c.strict);
    opt.set_import(c.import);
    return outcome(d.prune_with(opt, table, fields(c.defs)), d);
}

TEST(DocFieldCleanup, NoneLeavesEveryRecord) {
    const PruneCase cases[] = {
        {"{ a: 1, b: NONE }", {}, "{ a: 1 }"},
        {"{ o: { x: NONE, y: { z: NONE } } }", {}, "{ o: { y: {  } } }"},
        // An array's NONE elements stay; NONE inside its objects goes.
        {"{ t: [1, NONE] }", {}, "{ t: [1, NONE] }"},
        {"{ t: [{ x: NONE, y: 1 }, { x: NONE }] }", {}, "{ t: [{ y: 1 }, {  }] }"},
        {"{ a: 1, id: t:1 }", {}, "{ a: 1, id: t:1 }"},
        {"{ t: [[{ a: NONE, b: [{ c: NONE }] }]] }", {}, "{ t: [[{ b: [{  }] }]] }"},
    };
    for (const auto& c : cases) EXPECT_EQ(prune(c, false), c.expected) << c.record;
}

TEST(DocFieldCleanup, SchemafullTablesKeepOnlyWhatTheyDefine) {
    const PruneCase cases[] = {
        {"{ a: 1, b: 2, id: t:1 }", {"DEFINE FIELD a ON t"}, "{ a: 1, id: t:1 }"},
        {"{ a: 1, b: 2, id: t:1 }",
         {"DEFINE FIELD a ON t"},
         "error: Found field 'b', but no such field exists for table 't'",
         true},
        // The reserved fields stay undefined.
        {"{ __: true, id: t:1, in: a:1, out: b:1, x: 1 }",
         {},
         "{ __: true, id: t:1, in: a:1, out: b:1 }"},
        // Elements are paths of their own: all of them go, whatever their number.
        {"{ tags: [1, 2, 3] }", {"DEFINE FIELD tags ON t"}, "{ tags: [] }"},
        {"{ tags: [1, 2] }",
         {"DEFINE FIELD tags ON t"},
         "error: Found field 'tags[1]', but no such field exists for table 't'",
         true},
        {"{ tags: [1, 2] }",
         {"DEFINE FIELD tags ON t", "DEFINE FIELD tags[*] ON t"},
         "{ tags: [1, 2] }"},
        {"{ tags: [{ m: 2, n: 1 }, { n: 3 }, { m: 4 }] }",
         {"DEFINE FIELD tags ON t", "DEFINE FIELD tags[*] ON t", "DEFINE FIELD tags[*].n ON t"},
         "{ tags: [{ n: 1 }, { n: 3 }, {  }] }"},
        // A nested definition without its parent's keeps nothing of the parent.
        {"{ address: { city: 'x' } }", {"DEFINE FIELD address.city ON t"}, "{  }"},
        {"{ address: { city: 'x' }, id: t:1 }",
         {"DEFINE FIELD address.city ON t"},
         "error: Found field 'address', but no such field exists for table 't'",
         true},
        // FLEXIBLE and literal-typed fields keep everything below them.
        {"{ o: { x: { y: [1, { z: 2 }] } } }",
         {"DEFINE FIELD o ON t FLEXIBLE TYPE object"},
         "{ o: { x: { y: [1, { z: 2 }] } } }"},
        {"{ o: { k: 1, x: { y: 1 } } }",
         {"DEFINE FIELD o ON t TYPE { k: int, x: object }"},
         "{ o: { k: 1, x: { y: 1 } } }"},
        {"{ o: { k: 1, x: { y: 1 } } }", {"DEFINE FIELD o ON t TYPE object"}, "{ o: {  } }"},
        {"{ tags: [[1], [2]] }", {"DEFINE FIELD tags ON t FLEXIBLE"}, "{ tags: [[1], [2]] }"},
        // Inside elements, below each element's own place.
        {"{ b: [{ c: { d: 'x', e: [{ f: 1 }] }, g: 1 }, { g: 2 }, { c: {} }] }",
         {"DEFINE FIELD b ON t", "DEFINE FIELD b[*] ON t",
          "DEFINE FIELD b[*].c ON t FLEXIBLE TYPE option<object>"},
         "{ b: [{ c: { d: 'x', e: [{ f: 1 }] } }, {  }, { c: {  } }] }"},
        {"{ b: [{ c: { k: 1, x: { y: 1 } } }, { c: { k: 2, x: {} } }] }",
         {"DEFINE FIELD b ON t", "DEFINE FIELD b[*] ON t",
          "DEFINE FIELD b[*].c ON t TYPE { k: int, x: object }"},
         "{ b: [{ c: { k: 1, x: { y: 1 } } }, { c: { k: 2, x: {  } } }] }"},
        {"{ b: [[{ x: 1 }], [{ y: 2 }]] }",
         {"DEFINE FIELD b ON t", "DEFINE FIELD b[*] ON t FLEXIBLE"},
         "{ b: [[{ x: 1 }], [{ y: 2 }]] }"},
    };
    for (const auto& c : cases) EXPECT_EQ(prune(c, true), c.expected) << c.record;
}

// An imported record is stored as it was exported, also where the table's definitions no
// longer cover all of it; only NONE, which no stored record holds, still goes.
TEST(DocFieldCleanup, AnImportKeepsWhatNoDefinitionCovers) {
    const PruneCase cases[] = {
        {"{ extra: true, id: t:1, n: 1 }",
         {"DEFINE FIELD n ON t TYPE int"},
         "{ extra: true, id: t:1, n: 1 }",
         false,
         true},
        {"{ extra: true, id: t:1, n: 1 }",
         {"DEFINE FIELD n ON t TYPE int"},
         "{ extra: true, id: t:1, n: 1 }",
         true,
         true},
        {"{ n: { deep: [1] }, x: NONE }",
         {"DEFINE FIELD n ON t TYPE object"},
         "{ n: { deep: [1] } }",
         false,
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(prune(c, true), c.expected) << c.record;
}

TEST(DocFieldCleanup, NothingToRemoveCopiesNothing) {
    auto shared = std::make_shared<const Value>(value("{ a: 1, id: t:1 }"));
    Document d(std::nullopt, std::make_shared<const sql::Thing>(thing("t:1")), nullptr, shared, {},
               false, dbs::RecordStrategy::KeysAndValues);
    sql::DefineTableStatement table;
    table.name = "t";
    table.full = true;
    ASSERT_TRUE(d.prune_with(sql::Options(), table, fields({"DEFINE FIELD a ON t"})).has_value());
    EXPECT_EQ(&d.current.value(), shared.get());
    table.full = false;
    ASSERT_TRUE(d.prune_with(sql::Options(), table, {}).has_value());
    EXPECT_EQ(&d.current.value(), shared.get());
}

}  // namespace
}  // namespace shape_test
