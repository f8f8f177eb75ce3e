// The diagnostic dumps of the errors a refused write gives, as statements raise them: the
// record a duplicate names is a Thing, the field a check names is its path, each written out
// here whole rather than through the dump code of the parts they hold.
#include <gtest/gtest.h>

#include <string>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace error_dump_query_test {

iam::Session in_nd() {
    iam::Session s;
    s.ns = "n";
    s.db = "d";
    return s;
}

TEST(ErrorDumps, RefusedWritesDumpTheirRecordAndFieldAsValues) {
    const struct {
        const char* setup;
        const char* statement;
        const char* dump;
    } cases[] = {
        {"CREATE person:dup", "CREATE person:dup",
         "RecordExists { thing: Thing { tb: \"person\", id: String(\"dup\") } }"},
        {"CREATE person:[1, 'a']", "CREATE person:[1, 'a']",
         "RecordExists { thing: Thing { tb: \"person\", id: Array(Array([Number(Int(1)), "
         "Strand(Strand(\"a\"))])) } }"},
        // The record holding the entry, once: not a Thing around a Thing.
        {"DEFINE INDEX uniq ON person FIELDS email UNIQUE; CREATE person:1 SET email = 'x'",
         "CREATE person:2 SET email = 'x'",
         "IndexExists { thing: Thing { tb: \"person\", id: Number(1) }, index: \"uniq\", value: "
         "\"'x'\" }"},
        {"DEFINE FIELD n ON t TYPE int", "CREATE t:1 SET n = 'x'",
         "FieldCheck { thing: \"t:1\", value: \"'x'\", field: Idiom([Field(Ident(\"n\"))]), "
         "check: \"int\" }"},
        {"DEFINE FIELD a.b ON t ASSERT $value > 0", "CREATE t:1 SET a.b = -5",
         "FieldValue { thing: \"t:1\", value: \"-5\", field: Idiom([Field(Ident(\"a\")), "
         "Field(Ident(\"b\"))]), check: \"$value > 0\" }"},
        {"DEFINE FIELD r ON t READONLY; CREATE t:1 SET r = 1", "UPDATE t:1 SET r = 2",
         "FieldReadonly { thing: \"t:1\", field: Idiom([Field(Ident(\"r\"))]) }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        kvs_test::TempDir dir;
        const Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
        auto made = ds.execute(c.setup, in_nd(), {});
        ASSERT_TRUE(made.has_value());
        for (const auto& r : *made) ASSERT_TRUE(r.result) << r.result.error().message();
        auto failed = ds.execute(c.statement, in_nd(), {});
        ASSERT_TRUE(failed.has_value());
        ASSERT_FALSE(failed->front().result);
        EXPECT_EQ(failed->front().result.error().dump(), c.dump);
    }
}

// A strict store refuses a field that a SCHEMAFULL table does not define, naming its path.
TEST(ErrorDumps, AnUndefinedFieldDumpsItsTableAndPath) {
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
    ds.with_strict_mode(true);
    auto r = ds.execute(
        "DEFINE NAMESPACE n; DEFINE DATABASE d; DEFINE TABLE t SCHEMAFULL; DEFINE FIELD a ON t "
        "FLEXIBLE TYPE object; CREATE t:1 SET a = {}, extra = { deep: [1] }",
        in_nd(), {});
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->back().result);
    EXPECT_EQ(r->back().result.error().dump(),
              "FieldUndefined { table: \"t\", field: Idiom([Field(Ident(\"extra\"))]) }");
}

}  // namespace error_dump_query_test
}  // namespace engine::ds
