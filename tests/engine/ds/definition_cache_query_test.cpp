// The definitions every transaction shares through the datastore's cache are the committed
// ones: never a definition replaced, removed, cancelled or not yet committed, in this
// connection or another.
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

class SharedDefinitions : public CatalogueTest {
  protected:
    size_t fields_seen(kvs::Transaction& tx) {
        auto list = tx.all_tb_fields("n", "d", "t");
        EXPECT_TRUE(list.has_value());
        return list ? (*list)->size() : 0;
    }
};

TEST_F(SharedDefinitions, ChangesReachTheNextStatement) {
    EXPECT_EQ(last("DEFINE FIELD a ON t TYPE int"), "NONE");
    EXPECT_EQ(last("CREATE t:1 SET a = 1 RETURN VALUE a"), "[1]");
    EXPECT_NE(last("CREATE t:2 SET a = 'x'").find("but expected a int"), std::string::npos);
    EXPECT_EQ(last("REMOVE FIELD a ON t"), "NONE");
    EXPECT_EQ(last("CREATE t:3 SET a = 'x' RETURN VALUE a"), "['x']");
    EXPECT_EQ(last("DEFINE FIELD a ON t TYPE string"), "NONE");
    EXPECT_NE(last("CREATE t:4 SET a = 1").find("but expected a string"), std::string::npos);
    EXPECT_EQ(last("REMOVE TABLE t"), "NONE");
    EXPECT_EQ(last("CREATE t:5 SET a = 5 RETURN VALUE a"), "[5]");
}

TEST_F(SharedDefinitions, ACancelledDefinitionIsNeverSeenByOthers) {
    EXPECT_EQ(last("CREATE t:1 SET a = 1 RETURN VALUE a"), "[1]");
    const auto inside =
        run("BEGIN; DEFINE FIELD a ON t TYPE string; CREATE t:2 SET a = 'x' RETURN VALUE a; "
            "CANCEL;");
    ASSERT_FALSE(inside.empty());
    EXPECT_EQ(last("CREATE t:3 SET a = 3 RETURN VALUE a"), "[3]");
    EXPECT_EQ(last("INFO FOR TABLE t").find("fields: { a"), std::string::npos);
}

TEST_F(SharedDefinitions, AnOlderSnapshotNeitherSeesNorLeavesANewerList) {
    EXPECT_EQ(last("CREATE t:1 SET a = 1 RETURN VALUE a"), "[1]");
    auto older = ds.transaction(false, ds::LockKind::Optimistic).value();
    EXPECT_EQ(last("DEFINE FIELD a ON t TYPE int"), "NONE");
    // Read after the commit, from the snapshot before it: the old list.
    EXPECT_EQ(fields_seen(*older), 0u);
    auto newer = ds.transaction(false, ds::LockKind::Optimistic).value();
    EXPECT_EQ(fields_seen(*newer), 1u);
    ASSERT_TRUE(older->cancel().has_value());
    ASSERT_TRUE(newer->cancel().has_value());
    // And the next one, which may be served from the shared cache, sees the same.
    auto next = ds.transaction(false, ds::LockKind::Optimistic).value();
    EXPECT_EQ(fields_seen(*next), 1u);
    ASSERT_TRUE(next->cancel().has_value());
}

TEST_F(SharedDefinitions, AnUncommittedDefinitionStaysWithItsTransaction) {
    EXPECT_EQ(last("CREATE t:1 SET a = 1 RETURN VALUE a"), "[1]");
    auto reader = ds.transaction(false, ds::LockKind::Optimistic).value();
    EXPECT_EQ(fields_seen(*reader), 0u);
    auto writer = ds.transaction(true, ds::LockKind::Optimistic).value();
    sql::DefineFieldStatement fd;
    fd.name = sql::Idiom{};
    fd.what = "t";
    ASSERT_TRUE(writer->set(key::table::Fd({"n", "d", "t"}, "a"), revision::to_bytes(fd).value())
                    .has_value());
    EXPECT_EQ(writer->shared_definitions(), nullptr);
    writer->clear();
    EXPECT_EQ(fields_seen(*writer), 1u);
    auto other = ds.transaction(false, ds::LockKind::Optimistic).value();
    EXPECT_EQ(fields_seen(*other), 0u);
    ASSERT_TRUE(writer->commit().has_value());
    auto after = ds.transaction(false, ds::LockKind::Optimistic).value();
    EXPECT_EQ(fields_seen(*after), 1u);
    for (auto* tx : {reader.get(), other.get(), after.get()}) ASSERT_TRUE(tx->cancel().has_value());
}

// Records written after a definition in the same transaction follow it, whether the
// transaction defined the table on first use or defines fields, events and indexes between
// its records; and what it defined last counts, not what its earlier records saw. The second
// record after a definition takes the lists its stages read from the plan the first one
// filled.
TEST_F(SharedDefinitions, DefinitionsReachTheLaterRecordsOfTheirTransaction) {
    const auto out = run(
        "BEGIN;"
        "CREATE t:1 SET a = 1;"
        "CREATE t:2 SET a = 2;"
        "DEFINE FIELD b ON t VALUE 'x';"
        "CREATE t:3 SET a = 3;"
        "DEFINE FIELD OVERWRITE b ON t VALUE 'y';"
        "DEFINE EVENT e ON t THEN (CREATE seen SET of = $after.id);"
        "DEFINE INDEX by_a ON t FIELDS a;"
        "CREATE t:4 SET a = 4;"
        "REMOVE FIELD b ON t;"
        "CREATE t:5 SET a = 5;"
        "CREATE t:6 SET a = 6;"
        "COMMIT;");
    ASSERT_FALSE(out.empty());
    for (const auto& o : out) EXPECT_EQ(o.find("transaction"), std::string::npos) << o;
    EXPECT_EQ(last("SELECT VALUE [a, b] FROM t"),
              "[[1, NONE], [2, NONE], [3, 'x'], [4, 'y'], [5, NONE], [6, NONE]]");
    EXPECT_EQ(last("SELECT VALUE of FROM seen ORDER BY of"), "[t:4, t:5, t:6]");
    const auto unique = run(
        "BEGIN;"
        "CREATE u:1 SET c = 1;"
        "DEFINE INDEX by_c ON u FIELDS c UNIQUE;"
        "CREATE u:2 SET c = 2;"
        "CREATE u:3 SET c = 2;"
        "COMMIT;");
    ASSERT_FALSE(unique.empty());
    EXPECT_NE(unique.back().find("already contains 2"), std::string::npos) << unique.back();
    EXPECT_EQ(last("SELECT VALUE id FROM u ORDER BY id"), "[]");
}

}  // namespace
}  // namespace catalogue_test
