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

}  // namespace
}  // namespace catalogue_test
