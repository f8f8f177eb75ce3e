// Indexes end to end through the Datastore: entries follow the records that statements write
// and delete, and a unique index refuses a value another record holds.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rocksdb/perf_context.h>
#include <rocksdb/perf_level.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/index/count.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

class IndexQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        ds_.emplace(Datastore::open("rocksdb://" + dir_.path()).value());
        session_.ns = "n";
        session_.db = "d";
        // The table and its parents come with its first record.
        ASSERT_EQ(run("CREATE person:0"), std::vector<std::string>{"[{ id: person:0 }]"});
    }

    // DEFINE INDEX does not run yet: the definition is stored as DEFINE would store it.
    void define_index(const std::string& text) {
        auto q = syn::parse(text);
        ASSERT_TRUE(q.has_value()) << q.error().message();
        const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
        const auto& ix = std::get<sql::DefineIndexStatement>(def.v);
        auto tx = ds_->transaction(true, LockKind::Optimistic);
        ASSERT_TRUE(tx.has_value());
        auto bytes = revision::to_bytes(ix).value();
        ASSERT_TRUE(
            (*tx)
                ->set(kvs::to_key(key::table::Ix({"n", "d", ix.what}, ix.name).encode().value()),
                      std::string(bytes.begin(), bytes.end()))
                .has_value());
        ASSERT_TRUE((*tx)->commit().has_value());
    }

    std::vector<std::string> run(std::string_view text) {
        auto r = ds_->execute(text, session_, sql::Object());
        std::vector<std::string> out;
        if (!r) {
            out.push_back(r.error().message());
            return out;
        }
        for (dbs::Response& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }

    // How many entries the index holds.
    size_t entries(std::string_view ix) {
        auto tx = ds_->transaction(false, LockKind::Optimistic).value();
        auto beg = key::index::Index::prefix("n", "d", "person", ix).value();
        auto end = beg;
        end.push_back(0xFF);
        auto keys = tx->keys(kvs::key_range(beg, end), 100);
        (void)tx->cancel();
        return keys.has_value() ? keys->size() : 0;
    }

    // The keys of a range, decoded as `K`.
    template <typename K>
    std::vector<K> decoded(const key::index::Range& r, std::vector<std::string>& held) {
        auto tx = ds_->transaction(false, LockKind::Optimistic).value();
        auto keys = tx->keys(kvs::key_range(r.begin, r.end), 1000);
        (void)tx->cancel();
        EXPECT_TRUE(keys.has_value());
        held = keys.has_value() ? std::move(*keys) : std::vector<std::string>{};
        std::vector<K> out;
        for (const std::string& k : held)
            out.push_back(
                K::decode(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size())).value());
        return out;
    }

    kvs_test::TempDir dir_;
    std::optional<Datastore> ds_;
    iam::Session session_;
};

TEST_F(IndexQueries, AUniqueIndexHoldsEachValueOnce) {
    define_index("DEFINE INDEX email ON person FIELDS email UNIQUE");
    EXPECT_EQ(run("CREATE person:1 SET email = 'a@x'"),
              std::vector<std::string>{"[{ email: 'a@x', id: person:1 }]"});
    EXPECT_EQ(run("CREATE person:2 SET email = 'a@x'"),
              std::vector<std::string>{
                  "Database index `email` already contains 'a@x', with record `person:1`"});
    EXPECT_EQ(run("SELECT VALUE id FROM person ORDER BY id"),
              std::vector<std::string>{"[person:0, person:1]"});
    // Changing or deleting the holder frees the value; the failed statement left nothing.
    EXPECT_EQ(entries("email"), 1u);
    run("UPDATE person:1 SET email = 'b@x'");
    EXPECT_EQ(run("CREATE person:2 SET email = 'a@x'"),
              std::vector<std::string>{"[{ email: 'a@x', id: person:2 }]"});
    run("DELETE person:2");
    EXPECT_EQ(run("CREATE person:3 SET email = 'a@x'"),
              std::vector<std::string>{"[{ email: 'a@x', id: person:3 }]"});
    EXPECT_EQ(entries("email"), 2u);
}

// A new record whose id was made for it gives way to the record holding its unique value.
TEST_F(IndexQueries, InsertAndUpsertGoOnWithTheRecordHoldingTheValue) {
    define_index("DEFINE INDEX email ON person FIELDS email UNIQUE");
    run("CREATE person:1 SET email = 'a@x'");
    EXPECT_EQ(run("INSERT INTO person { email: 'a@x' } ON DUPLICATE KEY UPDATE n = 1"),
              std::vector<std::string>{"[{ email: 'a@x', id: person:1, n: 1 }]"});
    EXPECT_EQ(run("UPSERT person SET email = 'a@x', n = 2"),
              std::vector<std::string>{"[{ email: 'a@x', id: person:1, n: 2 }]"});
    // With its own id a record is refused.
    EXPECT_EQ(
        run("INSERT INTO person { id: person:9, email: 'a@x' } ON DUPLICATE KEY UPDATE n = 3"),
        std::vector<std::string>{
            "Database index `email` already contains 'a@x', with record `person:1`"});
    EXPECT_EQ(run("SELECT VALUE id FROM person ORDER BY id"),
              std::vector<std::string>{"[person:0, person:1]"});
}

TEST_F(IndexQueries, PlainEntriesFollowStatements) {
    define_index("DEFINE INDEX tags ON person FIELDS tags");
    run("CREATE person:1 SET tags = ['a', 'b']; CREATE person:2 SET tags = ['b']");
    // person:0 came before the index, which only a build would give it.
    EXPECT_EQ(entries("tags"), 3u);
    run("UPDATE person:1 SET tags = ['c']");
    EXPECT_EQ(entries("tags"), 2u);
    run("DELETE person");
    EXPECT_EQ(entries("tags"), 0u);
}

// The record's key is taken before its unique entries: an INSERT of an existing id goes on with
// that record even when its new value is held by another, and a skipped record leaves nothing.
TEST_F(IndexQueries, InsertMeetsTheTakenKeyBeforeTheUniqueEntry) {
    define_index("DEFINE INDEX email ON person FIELDS email UNIQUE");
    run("CREATE person:1 SET email = 'a@x'; CREATE person:2 SET email = 'b@x'");
    EXPECT_EQ(
        run("INSERT INTO person { id: person:1, email: 'b@x' } ON DUPLICATE KEY UPDATE n = 1"),
        std::vector<std::string>{"[{ email: 'a@x', id: person:1, n: 1 }]"});
    EXPECT_EQ(run("INSERT IGNORE INTO person [{ id: person:3, email: 'b@x' }, { id: person:4, "
                  "email: 'c@x' }]"),
              std::vector<std::string>{"[{ email: 'c@x', id: person:4 }]"});
    EXPECT_EQ(run("SELECT VALUE id FROM person ORDER BY id"),
              std::vector<std::string>{"[person:0, person:1, person:2, person:4]"});
    EXPECT_EQ(entries("email"), 3u);
}

// The compaction reads back exactly what the index stage writes: a delta per record added or
// removed and a queue entry per change, folded into one total.
TEST_F(IndexQueries, CompactionFoldsTheCountDeltasOfStatementsIntoTheirTotal) {
    define_index("DEFINE INDEX total ON person COUNT");
    run("CREATE person:1; CREATE person:2; CREATE person:3");
    run("UPDATE person:2 SET n = 1");
    run("DELETE person:1");
    const auto counts = key::index::IndexCountKey::range("n", "d", "person", "total").value();
    const auto queue = key::root::IndexCompactionKey::range().value();
    std::vector<std::string> held;
    int64_t before = 0;
    for (const auto& k : decoded<key::index::IndexCountKey>(counts, held)) {
        EXPECT_TRUE(k.origin.has_value());
        before += k.signed_count();
    }
    EXPECT_EQ(before, 2);
    const auto queued = decoded<key::root::IndexCompactionKey>(queue, held);
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.front().tb, "person");
    EXPECT_EQ(queued.front().ix, "total");

    ASSERT_TRUE(index_compaction(*ds_, sql::Duration::from_secs(5)).has_value());
    const auto folded = decoded<key::index::IndexCountKey>(counts, held);
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_FALSE(folded[0].origin.has_value());
    EXPECT_EQ(folded[0].signed_count(), 2);
    EXPECT_TRUE(decoded<key::root::IndexCompactionKey>(queue, held).empty());

    // Later changes add deltas beside the total, and the next pass folds them in again.
    run("DELETE person:2; DELETE person:3");
    ASSERT_TRUE(index_compaction(*ds_, sql::Duration::from_secs(5)).has_value());
    const auto emptied = decoded<key::index::IndexCountKey>(counts, held);
    ASSERT_EQ(emptied.size(), 1u);
    EXPECT_FALSE(emptied[0].origin.has_value());
    EXPECT_FALSE(emptied[0].positive);
    EXPECT_EQ(emptied[0].count, 0u);
}

// A folded delta is removed so that its put and its removal cancel out in the store: once the
// store has flushed, the count read finds the total alone and steps over no removed delta (left
// as tombstones, every fold would make later count reads slower until the deepest compaction).
TEST_F(IndexQueries, FoldedCountDeltasLeaveNothingForTheCountReadToStepOver) {
    define_index("DEFINE INDEX total ON person COUNT");
    for (int i = 1; i <= 20; ++i) run(fmt::format("CREATE person:{}", i));
    ASSERT_TRUE(index_compaction(*ds_, sql::Duration::from_secs(5)).has_value());
    ASSERT_TRUE(ds_->store().shutdown().has_value());
    const auto counts = key::index::IndexCountKey::range("n", "d", "person", "total").value();
    std::vector<std::string> held;
    uint64_t skipped = 0;
    std::vector<key::index::IndexCountKey> folded;
    exe::run_on_big_stack([&] {
        // Read inline on this thread, whose counters these are.
        ::rocksdb::SetPerfLevel(::rocksdb::PerfLevel::kEnableCount);
        ::rocksdb::get_perf_context()->Reset();
        folded = decoded<key::index::IndexCountKey>(counts, held);
        skipped = ::rocksdb::get_perf_context()->internal_delete_skipped_count;
        ::rocksdb::SetPerfLevel(::rocksdb::PerfLevel::kDisable);
        return 0;
    });
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_FALSE(folded[0].origin.has_value());
    EXPECT_EQ(folded[0].signed_count(), 20);
    EXPECT_EQ(skipped, 0u);
}

// An index plan answers what the scan answers: every target keeps its own records, whatever
// repeats the index reads of another target drop, and a VERSION is refused as the scan refuses
// it, whether a plain, a union or a COUNT index could serve the read.
TEST_F(IndexQueries, IndexPlansAnswerEveryTargetAndVersionAsTheScan) {
    std::string make = "DEFINE INDEX ib ON t FIELDS b; DEFINE INDEX ia ON t FIELDS a;";
    for (int i = 1; i <= 12; ++i)
        make += fmt::format(" CREATE t:{} SET b = {}, a = '{}';", i, i % 4, i == 1 ? "x" : "y");
    make +=
        " CREATE u:1 SET a = 'x'; CREATE u:2 SET a = 'z'; DEFINE INDEX ua ON u FIELDS a;"
        " DEFINE INDEX uc ON u COUNT;";
    for (const std::string& r : run(make)) ASSERT_EQ(r.find("rror"), std::string::npos) << r;
    const char* const refused = "The underlying datastore does not support versioned queries";
    struct Case {
        const char* query;  // with {} where WITH NOINDEX goes
        const char* answer;
    };
    const Case cases[] = {
        {"SELECT VALUE id FROM t, t{} WHERE b = 1 ORDER BY id", "[t:1, t:1, t:5, t:5, t:9, t:9]"},
        {"SELECT VALUE id FROM t, t:1{} WHERE b = 1 OR a = 'x' ORDER BY id",
         "[t:1, t:1, t:5, t:9]"},
        {"SELECT VALUE id FROM t:5, t{} WHERE b = 1 ORDER BY id", "[t:1, t:5, t:5, t:9]"},
        {"SELECT VALUE id FROM t, t{} WHERE a = 'x' ORDER BY id", "[t:1, t:1]"},
        {"SELECT count() FROM t, u{} WHERE a = 'x' GROUP ALL", "[{ count: 2 }]"},
        {"SELECT * FROM u{} WHERE a = 'x' VERSION d'2000-01-01'", refused},
        {"SELECT count() FROM u{} GROUP ALL VERSION d'2000-01-01'", refused},
        {"SELECT VALUE id FROM t{} WHERE b = 1 OR a = 'x' VERSION d'2000-01-01'", refused},
        {"SELECT * FROM u:1{} VERSION d'2000-01-01'", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(run(fmt::format(fmt::runtime(c.query), "")), std::vector<std::string>{c.answer});
        EXPECT_EQ(run(fmt::format(fmt::runtime(c.query), " WITH NOINDEX")),
                  std::vector<std::string>{c.answer});
    }
}

}  // namespace
}  // namespace engine::ds
