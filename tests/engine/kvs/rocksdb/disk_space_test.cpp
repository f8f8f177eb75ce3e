// The disk-space guard: at or above the limit, transactions may read and delete only.

#include <chrono>
#include <functional>
#include <thread>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

const Env kTinyLimit{{"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1"}};

using DiskSpace = StoreTest;

TEST_F(DiskSpace, FullStoreReadsAndDeletesAndRecoversOnceEmptied) {
    open(kTinyLimit);
    load({{"a", "1"}, {"b", "2"}});
    ASSERT_OK(ds().shutdown());  // the memtable becomes a table file: now over the limit

    auto tx = begin();
    EXPECT_ERR(tx.set("c", "3"), DbReadAndDeleteOnly);
    EXPECT_ERR(tx.set("c", "3", 9), DbReadAndDeleteOnly);  // the mode is checked first
    EXPECT_ERR(tx.put("c", "3"), DbReadAndDeleteOnly);
    EXPECT_ERR(tx.putc("a", "3", "1"), DbReadAndDeleteOnly);
    EXPECT_ERR(tx.replace("a", "3"), DbReadAndDeleteOnly);
    EXPECT_EQ(tx.get("a").value(), "1");
    EXPECT_EQ(tx.keys(KeyRange{"", std::nullopt}, 10).value(), (std::vector<Key>{"a", "b"}));
    ASSERT_OK(tx.delc("a", "1"));
    ASSERT_OK(tx.delr(KeyRange{"b", std::nullopt}));
    // Deletions only: committed, and the compaction that follows frees the space.
    ASSERT_OK(tx.commit());
    EXPECT_ERR(tx.set("c", "3"), DbReadAndDeleteOnly);  // a finished one still reports the mode

    // RocksDB removes the compacted-away table file in the background, just after the
    // compaction returns: writes come back once it is gone.
    Status written = Error(ErrorKind::DbReadAndDeleteOnly);
    for (int i = 0; i < 500 && !written.has_value(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto again = begin();
        written = again.set("c", "3");
        if (written.has_value()) written = again.commit();
        else EXPECT_ERR(written, DbReadAndDeleteOnly);
    }
    ASSERT_OK(written);
    EXPECT_EQ(all_keys(), (std::vector<Key>{"c"}));
}

TEST(DiskSpaceCommit, MeasuresAgainAtCommit) {
    struct Case {
        const char* name;
        bool write;
        std::function<void(RocksdbTransaction&)> work;
        std::optional<ErrorKind> error;
    };
    const Case cases[] = {
        {"nothing written", true, [](auto&) {}, std::nullopt},
        {"deletions only", true, [](auto& t) { ASSERT_OK(t.del("x")); }, std::nullopt},
        {"a set", true, [](auto& t) { ASSERT_OK(t.set("y", "1")); },
         ErrorKind::DbReadAndDeleteOnly},
        {"a deletion then a set", true,
         [](auto& t) {
             ASSERT_OK(t.del("x"));
             ASSERT_OK(t.set("y", "1"));
         },
         ErrorKind::DbReadAndDeleteOnly},
        {"a put that failed", true,
         [](auto& t) { EXPECT_ERR(t.put("x", "1"), TxKeyAlreadyExists); },
         ErrorKind::DbReadAndDeleteOnly},
        {"a putc that failed", true,
         [](auto& t) { EXPECT_ERR(t.putc("x", "1", "wrong"), TxConditionNotMet); },
         ErrorKind::DbReadAndDeleteOnly},
        {"read-only", false, [](auto& t) { ASSERT_OK(t.get("x")); }, ErrorKind::TxReadonly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto ds = RocksdbDatastore::open(dir.path(), settings(kTinyLimit));
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        auto setup = ds->transaction(true, false);
        ASSERT_OK(setup.set("x", "0"));
        ASSERT_OK(setup.commit());

        auto tx = ds->transaction(c.write, false);  // begun below the limit: no table file yet
        ASSERT_OK(tx.set_savepoint());
        c.work(tx);
        ASSERT_OK(ds->shutdown());  // reaches it meanwhile
        Status r = tx.commit();
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), *c.error) << r.error().message();
        } else {
            EXPECT_OK(r);
        }
        EXPECT_EQ(tx.is_done(), c.write);
        auto check = ds->transaction(false, false);
        EXPECT_EQ(check.get("y").value(), std::nullopt);  // a refused set is never stored
        EXPECT_EQ(check.exists("x").value(), c.name != std::string_view("deletions only"));
    }
}

// A start-up writes, so a store at its limit cannot start: the refusal says which setting to
// raise and what to free, not the bare mode.
TEST_F(DiskSpace, AStartOverTheLimitNamesTheSettingAndWhatToDo) {
    open({{"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1g"}});
    load({{"a", "1"}});
    ASSERT_OK(ds().shutdown());
    EXPECT_FALSE(ds().space_refusal().has_value());
    open(kTinyLimit);
    const std::optional<Error> refused = ds().space_refusal();
    ASSERT_TRUE(refused.has_value());
    const std::string text = refused->message();
    EXPECT_NE(text.find("NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE"), std::string::npos) << text;
    EXPECT_NE(text.find("raise"), std::string::npos) << text;
    EXPECT_NE(text.find("free"), std::string::npos) << text;
}

TEST(DiskSpaceFlag, FollowsTheTotalAcrossEightyPercent) {
    {
        TempDir dir;
        auto ds = RocksdbDatastore::open(dir.path(), settings());
        ASSERT_TRUE(ds.has_value());
        EXPECT_EQ(ds->disk_space_flag(), std::nullopt);  // no guard by default
    }
    for (auto [limit, expect] : {std::pair{"1", true}, std::pair{"1g", false}}) {
        TempDir dir;
        auto ds = RocksdbDatastore::open(
            dir.path(), settings({{"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", limit}}));
        ASSERT_TRUE(ds.has_value());
        auto tx = ds->transaction(true, false);
        ASSERT_OK(tx.set("k", "v"));
        ASSERT_OK(tx.commit());
        ASSERT_OK(ds->shutdown());
        auto next = ds->transaction(false, false);
        EXPECT_EQ(ds->disk_space_flag(), expect) << limit;
    }
}

}  // namespace
}  // namespace kvs_test
