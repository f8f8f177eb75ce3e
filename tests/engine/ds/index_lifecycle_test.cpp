// The life of an index through statements: DEFINE INDEX builds it over the records a table
// already holds (before returning, or in the background), INFO FOR INDEX shows the build,
// REBUILD INDEX builds it again from the records, REMOVE INDEX leaves nothing of it behind, and
// a datastore opened again resumes the builds that had not completed.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cnf/settings.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/index_operation.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/key/index/df.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/index/ip.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/thing/thing.hpp"
#include "tests/busy_cpu_pool.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace index_lifecycle_test {

using catalogue_test::CatalogueTest;
using catalogue_test::key_text;
using namespace engine;
using namespace std::chrono_literals;

// Holds every background batch of index `ix` before its commit until the build is asked to
// stop or the hold is released, so that what a held build commits comes after whatever the
// test does meanwhile.
class HeldBuild {
  public:
    explicit HeldBuild(std::string ix) {
        doc::IndexBuilding::set_commit_hook([this,
                                             ix = std::move(ix)](const doc::IndexBuilding& b) {
            if (b.definition().name != ix) return;
            std::unique_lock lock(lock_);
            held_ = true;
            changed_.notify_all();
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!released_ && !b.abort_requested() && std::chrono::steady_clock::now() < until)
                changed_.wait_for(lock, 1ms);
        });
    }
    ~HeldBuild() { doc::IndexBuilding::set_commit_hook(nullptr); }
    HeldBuild(const HeldBuild&) = delete;
    HeldBuild& operator=(const HeldBuild&) = delete;

    // Whether a batch reached the hold within a generous bound.
    bool wait_held() {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, 10s, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(lock_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// Polls `probe` until it answers `want`, for a generous while; its last answer.
template <typename Probe>
std::string await_answer(Probe probe, const std::string& want) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((got = probe()) != want && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return got;
}

// Runs `text` through `run` on a thread of its own while the test holds the CPU pool, so that the
// block waits where it hashes (crypto::argon2::generate): `between` runs once the hash is queued,
// and the pool is let go after it. The block's answers. The bound only turns a block that never
// gets to its hash into a failure.
template <typename Run, typename Between>
std::vector<std::string> held_at_hash(Run run, const std::string& text, Between between) {
    exe::CpuPool& pool = exe::CpuPool::shared();
    qvr_test::BusyPool busy;
    std::vector<std::string> block;
    std::thread runner([&] { block = run(text); });
    for (int i = 0; i < 20'000 && pool.queued() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GT(pool.queued(), 0u);
    between();
    busy.release();
    runner.join();
    return block;
}

class IndexLifecycle : public CatalogueTest {
  protected:
    void SetUp() override { run("DEFINE NAMESPACE n; DEFINE DATABASE d; DEFINE TABLE t"); }

    // `count` records t:0.. with n = i % 5 and a distinct e.
    void fill(int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += fmt::format("CREATE t:{} SET n = {}, e = 'e{}';", i, i % 5, i);
        run(text);
    }

    // Polls INFO FOR INDEX until the build shows `status`; the last report either way.
    std::string await_status(const std::string& ix, const std::string& status) {
        std::string info;
        const auto until = std::chrono::steady_clock::now() + 10s;
        do {
            info = last("INFO FOR INDEX " + ix + " ON t");
            if (info.find("status: '" + status + "'") != std::string::npos) break;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        return info;
    }

    // Polls the query until it answers `want`; its last answer.
    std::string await_last(const std::string& query, const std::string& want) {
        return await_answer([&] { return last(query); }, want);
    }

    // The stored definition of index `ix` on t.
    sql::DefineIndexStatement definition_of(const std::string& ix) {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        sql::DefineIndexStatement d = *tx->get_tb_index("n", "d", "t", ix).value();
        (void)tx->cancel();
        return d;
    }

    std::string head_of(const std::string& ix) {
        return key_text(key::index::Head("n", "d", "t", ix));
    }

    // The query and the same with WITH NOINDEX give the same records.
    void expect_as_scan(const std::string& where) {
        const std::string indexed = "SELECT VALUE id FROM t WHERE " + where + " ORDER BY id";
        const std::string scanned =
            "SELECT VALUE id FROM t WITH NOINDEX WHERE " + where + " ORDER BY id";
        EXPECT_EQ(last(indexed), last(scanned)) << where;
    }
};

TEST_F(IndexLifecycle, DefineBuildsOverTheRecordsTheTableHolds) {
    fill(12);
    EXPECT_EQ(last("DEFINE INDEX n ON t FIELDS n"), "NONE");
    // Built before the statement returned: the entries are there and read by the plan.
    EXPECT_EQ(last("INFO FOR INDEX n ON t"),
              "{ building: { initial: 12, pending: 0, status: 'ready', updated: 0 } }");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE n = 3 ORDER BY id"), "[t:3, t:8]");
    EXPECT_NE(last("SELECT * FROM t WHERE n = 3 EXPLAIN").find("{ index: 'n', operator: '='"),
              std::string::npos);
    // Later writes keep the built index true.
    run("UPDATE t:3 SET n = 4; CREATE t:20 SET n = 3; DELETE t:8");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE n = 3 ORDER BY id"), "[t:20]");
    expect_as_scan("n = 4");
    // The stored definition carries none of the statement's one-off flags.
    EXPECT_EQ(last("DEFINE INDEX OVERWRITE c ON t FIELDS n CONCURRENTLY DEFER"), "NONE");
    EXPECT_EQ(last("INFO FOR TABLE t").find("CONCURRENTLY"), std::string::npos);
    EXPECT_NE(last("INFO FOR TABLE t").find("DEFINE INDEX c ON t FIELDS n DEFER"),
              std::string::npos);
}

TEST_F(IndexLifecycle, ACountIndexBuiltOverRecordsAnswersCountThroughWritesAndRollbacks) {
    fill(12);
    run("DEFINE INDEX c ON t COUNT");
    const std::string count = "SELECT count() FROM t GROUP ALL";
    EXPECT_NE(last(count + " EXPLAIN").find("{ index: 'c', operator: 'Count' }"),
              std::string::npos);
    EXPECT_EQ(last(count), "[{ count: 12 }]");
    run("BEGIN; CREATE t:50; DELETE t:1; DELETE t:2; CANCEL");
    EXPECT_EQ(last(count), "[{ count: 12 }]");
    run("CREATE t:50; DELETE t:1; DELETE t:2; UPDATE t:3 SET n = 0");
    EXPECT_EQ(last(count), "[{ count: 11 }]");
    EXPECT_EQ(last(count), last("SELECT count() FROM t WITH NOINDEX GROUP ALL"));
}

// A count index takes one delta per transaction and index, written as the transaction commits:
// its count stays exact while the transaction is open, after a savepoint's rollback, a cancel,
// a failed block or commit, and beside concurrent writers.
TEST_F(IndexLifecycle, ACountIndexStaysExactThroughEveryEnding) {
    run("DEFINE INDEX c ON t COUNT; DEFINE INDEX e ON t FIELDS e UNIQUE");
    fill(5);
    const std::string count = "SELECT count() FROM t GROUP ALL";
    const auto expect_count = [&](int n, const std::string& after) {
        EXPECT_EQ(last(count), fmt::format("[{{ count: {} }}]", n)) << after;
        EXPECT_EQ(last(count), last("SELECT count() FROM t WITH NOINDEX GROUP ALL")) << after;
    };
    const auto deltas = [&] {
        size_t n = 0;
        const std::string head = head_of("c");
        for (const std::string& k : keys_under(head)) n += k.compare(head.size(), 3, "!iu") == 0;
        return n;
    };
    const size_t before = deltas();
    EXPECT_EQ(last("BEGIN; CREATE t:10; CREATE t:11; DELETE t:0; " + count + "; COMMIT"),
              "[{ count: 6 }]");
    expect_count(6, "a committed block");
    EXPECT_EQ(deltas(), before + 1);
    run("BEGIN; CREATE t:12; DELETE t:1; CREATE t:13; CANCEL");
    expect_count(6, "a cancelled block");
    run("BEGIN; CREATE t:14; THROW 'no'; COMMIT");
    expect_count(6, "a failed block");
    // INSERT IGNORE undoes a record refused by the unique index with its savepoint.
    run("INSERT IGNORE INTO t [{ id: t:15, e: 'new' }, { id: t:16, e: 'e2' }, { id: t:17 }]");
    expect_count(8, "a record undone by its savepoint");
    // Removing or rebuilding the index in the same block takes what is pending with it.
    run("BEGIN; CREATE t:18; REBUILD INDEX c ON t; CREATE t:19; COMMIT");
    expect_count(10, "a rebuild between writes");
    run("BEGIN; DELETE t:18; REMOVE INDEX c ON t; DEFINE INDEX c ON t COUNT; DELETE t:19; COMMIT");
    expect_count(8, "a removal between writes");

    // Writers of their own transactions, one of which fails to commit on a conflict.
    const auto def = definition_of("c");
    sql::Options opt;
    opt.set_ns("n").set_db("d").set_id(sql::Uuid::new_v4());
    const sql::Context root;
    const auto create = [&](const std::shared_ptr<kvs::Transaction>& tx, int record) {
        sql::Context ctx(&root);
        ctx.set_transaction(tx);
        const sql::Thing rid{"t", sql::Id::number(record)};
        ASSERT_TRUE(
            tx->set(key_text(key::thing::Thing("n", "d", "t", rid.id)), std::string()).has_value());
        doc::IndexOperation op(ctx, opt, def, std::nullopt, std::vector<sql::Value>{}, rid);
        bool compaction = false;
        ASSERT_TRUE(op.compute(compaction).has_value());
    };
    auto first = ds.transaction(true, ds::LockKind::Optimistic).value();
    auto second = ds.transaction(true, ds::LockKind::Optimistic).value();
    auto loser = ds.transaction(true, ds::LockKind::Optimistic).value();
    create(first, 30);
    create(second, 31);
    create(second, 32);
    create(loser, 30);
    create(loser, 33);
    ASSERT_TRUE(first->commit().has_value());
    ASSERT_TRUE(second->commit().has_value());
    EXPECT_FALSE(loser->commit().has_value());
    // The raw records have no value to decode: counted by their keys.
    EXPECT_EQ(last(count), "[{ count: 11 }]");
}

// A value another record holds in a unique index is refused by every statement that writes.
TEST_F(IndexLifecycle, UniqueRefusalsThroughEveryStatement) {
    run("DEFINE TABLE r TYPE RELATION; DEFINE INDEX e ON t FIELDS e UNIQUE; "
        "DEFINE INDEX w ON r FIELDS w UNIQUE; CREATE t:1 SET e = 'a'; CREATE t:2 SET e = 'b'; "
        "RELATE t:1->r:1->t:2 SET w = 'x'");
    const std::string taken = "Database index `e` already contains 'a', with record `t:1`";
    const std::string related = "Database index `w` already contains 'x', with record `r:1`";
    const std::pair<const char*, const std::string*> cases[] = {
        {"CREATE t:3 SET e = 'a'", &taken},
        {"UPDATE t:2 SET e = 'a'", &taken},
        {"UPDATE t SET e = 'a' WHERE id = t:2", &taken},
        {"UPSERT t:2 SET e = 'a'", &taken},
        {"UPSERT t:7 SET e = 'a'", &taken},
        {"INSERT INTO t { id: t:8, e: 'a' }", &taken},
        {"INSERT INTO t { id: t:2, e: 'c' } ON DUPLICATE KEY UPDATE e = 'a'", &taken},
        {"RELATE t:2->r:2->t:1 SET w = 'x'", &related},
        {"INSERT RELATION INTO r { id: r:3, in: t:1, out: t:2, w: 'x' }", &related},
    };
    for (const auto& [stm, message] : cases) EXPECT_EQ(last(stm), *message) << stm;
    // Nothing of the refused statements stayed.
    EXPECT_EQ(last("SELECT id, e FROM t ORDER BY id"),
              "[{ e: 'a', id: t:1 }, { e: 'b', id: t:2 }]");
    EXPECT_EQ(last("SELECT VALUE id FROM r"), "[r:1]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE e = 'a'"), "[t:1]");
}

TEST_F(IndexLifecycle, ConcurrentBuildsFinishInTheBackgroundWhileTheTableIsWritten) {
    fill(40);
    EXPECT_EQ(last("DEFINE INDEX n ON t FIELDS n CONCURRENTLY"), "NONE");
    // Written while the build may still run: queued or passed through, never lost.
    run("UPDATE t:1 SET n = 9; DELETE t:2; CREATE t:99 SET n = 9");
    const std::string info = await_status("n", "ready");
    EXPECT_NE(info.find("initial: "), std::string::npos) << info;
    EXPECT_NE(info.find("status: 'ready'"), std::string::npos) << info;
    for (const char* where : {"n = 9", "n = 2", "n = 0", "n IN [1, 3]"}) expect_as_scan(where);
    // No queue entry or build marker is left once the build is ready.
    const std::string head = head_of("n");
    for (const std::string& k : keys_under(head))
        EXPECT_TRUE(k.compare(head.size(), 3, "!ia") != 0 &&
                    k.compare(head.size(), 3, "!ip") != 0 && k.compare(head.size(), 3, "!df") != 0)
            << "left behind: " << k.substr(head.size());
}

// A COUNT index built in the background counts what its table holds once ready, whatever was
// written while its first batch waited to commit: records deleted in batches not read yet, some
// created again, records created and deleted, created past the table's end, deleted or changed
// in the batch already read. A definition over the index built before builds it again the same.
TEST_F(IndexLifecycle, ACountBuiltInTheBackgroundCountsWhatItsWritersLeft) {
    const int batch = static_cast<int>(cnf::INDEXING_BATCH_SIZE());
    fill(2 * batch + 20);
    const std::string count = "SELECT count() FROM t GROUP ALL";
    int round = 0;
    for (const char* define : {"DEFINE INDEX c ON t COUNT CONCURRENTLY",
                               "DEFINE INDEX OVERWRITE c ON t COUNT CONCURRENTLY"}) {
        const int a = batch + 10 * round, b = 2 * batch + 5 * round, c = 1000 + 10 * round;
        ++round;
        HeldBuild held("c");
        ASSERT_EQ(last(define), "NONE") << define;
        ASSERT_TRUE(held.wait_held()) << define;
        run(
            fmt::format("DELETE t:{a}; DELETE t:{a1}; DELETE t:{b}; DELETE t:{a2}; CREATE t:{a2}; "
                        "CREATE t:{c}; DELETE t:{c}; CREATE t:{c1}; DELETE t:{r}; "
                        "UPDATE t:{a3} SET n = 9; DELETE t:{a4}; CREATE t:{a4}; DELETE t:{a4}",
                        fmt::arg("a", a), fmt::arg("a1", a + 1), fmt::arg("a2", a + 2),
                        fmt::arg("a3", a + 3), fmt::arg("a4", a + 4), fmt::arg("b", b),
                        fmt::arg("c", c), fmt::arg("c1", c + 1), fmt::arg("r", round)));
        held.release();
        const std::string info = await_status("c", "ready");
        EXPECT_NE(info.find("status: 'ready'"), std::string::npos) << define << ": " << info;
        EXPECT_NE(last(count + " EXPLAIN").find("{ index: 'c', operator: 'Count' }"),
                  std::string::npos)
            << define;
        EXPECT_EQ(last(count), last("SELECT count() FROM t WITH NOINDEX GROUP ALL")) << define;
    }
    // Each round deletes five of the records filled and creates one.
    EXPECT_EQ(last(count), fmt::format("[{{ count: {} }}]", 2 * batch + 20 - 8));
}

TEST_F(IndexLifecycle, AFailedBuildIsTheStatementsErrorAndTheBuildsStatus) {
    run("CREATE t:1 SET e = 'same'; CREATE t:2 SET e = 'same'");
    const std::string refused = last("DEFINE INDEX e ON t FIELDS e UNIQUE");
    EXPECT_NE(refused.find("Database index `e` already contains 'same'"), std::string::npos)
        << refused;
    // The statement failed, so its definition is gone with its transaction.
    EXPECT_EQ(last("INFO FOR INDEX e ON t"), "The index 'e' does not exist");
    EXPECT_EQ(last("DEFINE INDEX e ON t FIELDS e UNIQUE CONCURRENTLY"), "NONE");
    const std::string info = await_status("e", "error");
    EXPECT_EQ(info,
              "{ building: { error: \"Database index `e` already contains 'same', with record "
              "`t:1`\", status: 'error' } }");
    // A failed build keeps the changes of the index queued until it is built again.
    run("DELETE t:2");
    EXPECT_EQ(last("REBUILD INDEX e ON t"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE e = 'same'"), "[t:1]");
    EXPECT_EQ(last("CREATE t:3 SET e = 'same'"),
              "Database index `e` already contains 'same', with record `t:1`");
}

TEST_F(IndexLifecycle, RebuildStartsFromTheRecordsAlone) {
    fill(6);
    run("DEFINE INDEX n ON t FIELDS n");
    // An entry no record stands behind (as a crash could leave) is gone after the rebuild.
    const std::string stray = head_of("n") + "stray";
    {
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(stray, std::string("x")).has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    EXPECT_EQ(last("REBUILD INDEX n ON t"), "NONE");
    EXPECT_FALSE(stored(stray).has_value());
    EXPECT_EQ(last("INFO FOR INDEX n ON t"),
              "{ building: { initial: 6, pending: 0, status: 'ready', updated: 0 } }");
    expect_as_scan("n = 1");
    // Defined to build in the background, it is still waited for.
    run("DEFINE INDEX e ON t FIELDS e CONCURRENTLY");
    EXPECT_EQ(last("REBUILD INDEX e ON t; SELECT VALUE id FROM t WHERE e = 'e4'"), "[t:4]");
    EXPECT_EQ(last("REBUILD INDEX x ON t"), "The index 'x' does not exist");
    EXPECT_EQ(last("REBUILD INDEX IF EXISTS x ON t"), "NONE");
    EXPECT_EQ(last("REBUILD INDEX IF EXISTS x ON t", "n", nullptr), "Specify a database to use");
}

TEST_F(IndexLifecycle, RemoveLeavesNothingOfTheIndexBehind) {
    fill(8);
    run("DEFINE INDEX n ON t FIELDS n; DEFINE INDEX n2 ON t FIELDS n; "
        "DEFINE INDEX c ON t COUNT; DEFINE TABLE u; DEFINE INDEX n ON u FIELDS n; "
        "CREATE u:1 SET n = 1");
    const std::string tb_key = key_text(key::database::Tb({"n", "d"}, "t"));
    const auto before = stored(tb_key);
    ASSERT_FALSE(keys_under(head_of("n")).empty());
    EXPECT_EQ(last("REMOVE INDEX n ON t"), "NONE");
    EXPECT_EQ(keys_under(head_of("n")), std::vector<std::string>{});
    EXPECT_FALSE(stored(key_text(key::table::Ix({"n", "d", "t"}, "n"))).has_value());
    // The table's stamp is new; its records and the other indexes are as they were.
    EXPECT_NE(stored(tb_key), before);
    EXPECT_FALSE(keys_under(head_of("n2")).empty());
    EXPECT_FALSE(keys_under(key_text(key::index::Head("n", "d", "u", "n"))).empty());
    EXPECT_EQ(last("SELECT count() FROM t GROUP ALL"), "[{ count: 8 }]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE n = 1 ORDER BY id"), "[t:1, t:6]");
    EXPECT_EQ(last("REMOVE INDEX n ON t"), "The index 'n' does not exist");
    EXPECT_EQ(last("REMOVE INDEX IF EXISTS n ON t"), "NONE");
    EXPECT_EQ(last("BEGIN; REMOVE INDEX c ON t; REMOVE INDEX c ON t; COMMIT"),
              "The index 'c' does not exist");
    EXPECT_EQ(last("REMOVE INDEX IF EXISTS n ON t", "n", nullptr), "Specify a database to use");
    // After removal INFO knows no such index, and a count goes back to the records.
    EXPECT_EQ(last("INFO FOR INDEX n ON t"), "The index 'n' does not exist");
}

TEST_F(IndexLifecycle, RemovingAnIndexStopsItsBuild) {
    fill(30);
    run("DEFINE INDEX n ON t FIELDS n CONCURRENTLY; REMOVE INDEX n ON t");
    // Whatever the stopped build had written, the removal's clean-up or the build's abort
    // leaves it: a new definition builds it afresh.
    EXPECT_EQ(last("DEFINE INDEX n ON t FIELDS n"), "NONE");
    expect_as_scan("n = 2");
}

// A removal that does not commit leaves the index as it was: a build it stopped goes on, and
// the changes written meanwhile reach the index. So does one made by an attempt that a rollback
// to its savepoint undid: an UPSERT whose first attempt, creating a record, removes the index,
// its table, database or namespace and meets a taken unique value, and whose retry updates the
// record holding it.
TEST_F(IndexLifecycle, ARemovalThatDoesNotCommitResumesTheBuild) {
    // More records than one batch of the build takes: a stopped build leaves the index short.
    fill(static_cast<int>(cnf::INDEXING_BATCH_SIZE()) + 20);
    // The table whose unique value the attempts meet, where the removal leaves it.
    const char* places[][2] = {{"n", "d"}, {"n", "q"}, {"p", "q"}};
    for (const auto& [ns, db] : places)
        run("DEFINE NAMESPACE IF NOT EXISTS " + std::string(ns) + "; DEFINE DATABASE IF NOT EXISTS " +
                db + "; DEFINE INDEX un ON person FIELDS name UNIQUE; CREATE person:1 SET name = 'ann'",
            ns, db);
    const auto in_attempt = [](const char* removal) {
        return fmt::format("UPSERT person SET d = (IF name = NONE {{ {}; 'removed' }} ELSE "
                           "{{ 'kept' }}), name = 'ann' RETURN VALUE d",
                           removal);
    };
    struct Removal {
        std::string text;
        const char* ns = "n";
        const char* db = "d";
    };
    const Removal removals[] = {
        {"BEGIN; REMOVE INDEX n ON t; CANCEL"},
        {"BEGIN; REMOVE INDEX n ON t; THROW 'no'; COMMIT"},
        {"BEGIN; REMOVE TABLE t; CANCEL"},
        {in_attempt("REMOVE INDEX n ON t")},
        {in_attempt("REMOVE TABLE t")},
        {in_attempt("REMOVE DATABASE d"), "n", "q"},
        {in_attempt("REMOVE NAMESPACE n"), "p", "q"},
    };
    int round = 0;
    for (const Removal& r : removals) {
        const std::string& removal = r.text;
        const std::string value = fmt::format("{}", 10 + ++round);
        HeldBuild held("n");
        run("REMOVE INDEX IF EXISTS n ON t");
        ASSERT_EQ(last("DEFINE INDEX n ON t FIELDS n CONCURRENTLY"), "NONE");
        ASSERT_TRUE(held.wait_held()) << removal;
        const std::string answer = last(removal, r.ns, r.db);
        if (removal.starts_with("UPSERT")) {
            EXPECT_EQ(answer, "['kept']") << removal;
        }
        run(fmt::format("UPDATE t:{} SET n = {}", round, value));
        held.release();
        EXPECT_NE(await_status("n", "ready").find("'ready'"), std::string::npos) << removal;
        EXPECT_NE(last("SELECT * FROM t WHERE n = 2 EXPLAIN").find("{ index: 'n'"),
                  std::string::npos)
            << removal;
        for (const std::string& where :
             {std::string("n = 2"), std::string("n = 4"), "n = " + value}) {
            EXPECT_EQ(last("SELECT VALUE id FROM t WHERE " + where + " ORDER BY id"),
                      last("SELECT VALUE id FROM t WITH NOINDEX WHERE " + where + " ORDER BY id"))
                << removal << ": " << where;
        }
    }
    // Over a built index a removal that does not commit changes nothing, its build's counts
    // included; a committed one forgets it.
    const std::string built = last("INFO FOR INDEX n ON t");
    ASSERT_NE(built.find("initial: "), std::string::npos) << built;
    for (const Removal& r : removals) {
        run(r.text, r.ns, r.db);
        EXPECT_EQ(last("INFO FOR INDEX n ON t"), built) << r.text;
    }
    run("UPDATE t:5 SET n = 7");
    EXPECT_NE(await_status("n", "ready").find("'ready'"), std::string::npos);
    expect_as_scan("n = 7");
    EXPECT_EQ(last("REMOVE INDEX n ON t"), "NONE");
    EXPECT_EQ(last("INFO FOR INDEX n ON t"), "The index 'n' does not exist");
}

// Beside a removal of a whole unique index that has not committed, in a block or in an
// UPSERT's attempt that is then undone, writers still meet the index: a taken value is refused,
// a new one reaches it, and the index stands as it was once the removal is undone.
TEST_F(IndexLifecycle, AUniqueIndexBesideARemovalThatDoesNotCommitRefusesTakenValues) {
    fill(4);
    run("DEFINE INDEX u ON t FIELDS e UNIQUE");
    // The unique value the attempts meet, where the removal leaves it.
    for (const char* db : {"d", "q"})
        run("DEFINE DATABASE IF NOT EXISTS q; DEFINE INDEX un ON person FIELDS name UNIQUE; "
            "CREATE person:1 SET name = 'ann'",
            "n", db);
    const std::string built = last("INFO FOR INDEX u ON t");
    int round = 0;
    for (const char* removal : {"REMOVE INDEX u ON t", "REMOVE TABLE t", "REMOVE DATABASE d"}) {
        const std::string fresh = fmt::format("f{}", ++round);
        const char* db = std::string_view(removal).starts_with("REMOVE DATABASE") ? "q" : "d";
        for (const std::string& text :
             {fmt::format("BEGIN; {}; LET $h = crypto::argon2::generate('x'); CANCEL", removal),
              fmt::format("UPSERT person SET d = (IF name = NONE {{ {}; "
                          "crypto::argon2::generate('x') }} ELSE {{ 'kept' }}), name = 'ann' "
                          "RETURN VALUE d",
                          removal)}) {
            std::string taken;
            std::string added;
            const std::vector<std::string> answers = held_at_hash(
                [&](const std::string& t) { return run(t, "n", db); }, text, [&] {
                taken = last("CREATE t:100 SET e = 'e1'");
                added = last(fmt::format("CREATE t:{} SET e = '{}' RETURN VALUE e", 100 + round,
                                         fresh));
                });
            if (text.starts_with("UPSERT")) {
                EXPECT_EQ(answers, std::vector<std::string>{"['kept']"}) << text;
            }
            EXPECT_NE(taken.find("already contains"), std::string::npos) << text << ": " << taken;
            EXPECT_EQ(added, fmt::format("['{}']", fresh)) << text;
            run(fmt::format("DELETE t:{}", 100 + round));
            EXPECT_EQ(last("INFO FOR INDEX u ON t"), built) << text;
            EXPECT_EQ(last("SELECT VALUE id FROM t WHERE e = 'e1'"), "[t:1]") << text;
            expect_as_scan(fmt::format("e = '{}'", fresh));
        }
    }
}

// While a build has not caught up with the table the planner reads the table instead: the
// index lacks entries of records already held. The transaction that built an index in place
// reads it. A nearest-neighbour operator is then measured as its index will measure.
TEST_F(IndexLifecycle, AnIndexStillBeingBuiltIsNotRead) {
    fill(12);
    run("UPDATE t:1 SET v = [1, 0]; UPDATE t:2 SET v = [2, 0]; UPDATE t:3 SET v = [0, 0];"
        "UPDATE t:4 SET v = [0.5, 0]; UPDATE t:5 SET v = [0, 1]");
    struct Case {
        const char* ix;
        const char* define;
        const char* query;
        const char* expect;
    };
    const Case cases[] = {
        {"n", "DEFINE INDEX n ON t FIELDS n CONCURRENTLY",
         "SELECT VALUE id FROM t WHERE n = 2 ORDER BY id", "[t:2, t:7]"},
        {"c", "DEFINE INDEX c ON t COUNT CONCURRENTLY", "SELECT count() FROM t GROUP ALL",
         "[{ count: 12 }]"},
        {"d", "DEFINE INDEX d ON t FIELDS e DEFER CONCURRENTLY",
         "SELECT VALUE id FROM t WHERE e = 'e3'", "[t:3]"},
        {"vm", "DEFINE INDEX vm ON t FIELDS v MTREE DIMENSION 2 CONCURRENTLY",
         "SELECT VALUE id FROM t WHERE v <|2|> [0, 0] ORDER BY id", "[t:3, t:4]"},
        {"vh", "DEFINE INDEX vh ON t FIELDS v HNSW DIMENSION 2 CONCURRENTLY",
         "SELECT VALUE id FROM t WHERE v <|2,40|> [0, 0] ORDER BY id", "[t:3, t:4]"},
    };
    for (const Case& c : cases) {
        HeldBuild held(c.ix);
        ASSERT_EQ(last(c.define), "NONE") << c.define;
        ASSERT_TRUE(held.wait_held()) << c.define;
        EXPECT_EQ(last(c.query), c.expect) << c.define;
        const std::string plan = last(std::string(c.query) + " EXPLAIN");
        EXPECT_EQ(plan.find(fmt::format("index: '{}'", c.ix)), std::string::npos) << plan;
        held.release();
        // Read once built, a DEFER index once its first build has ended.
        const auto source = [&] {
            return last(std::string(c.query) + " EXPLAIN").find(fmt::format("index: '{}'", c.ix)) !=
                           std::string::npos
                       ? std::string("index")
                       : std::string("table");
        };
        EXPECT_EQ(await_answer(source, "index"), "index") << c.define;
        EXPECT_EQ(last(c.query), c.expect) << c.define;
    }
    const std::string in_block = last(
        "BEGIN; CREATE u:1 SET k = 1; DEFINE INDEX k ON u FIELDS k; "
        "SELECT * FROM u WHERE k = 1 EXPLAIN; COMMIT");
    EXPECT_NE(in_block.find("index: 'k'"), std::string::npos) << in_block;
}

// A transaction whose snapshot was taken while the build was still writing does not read the
// index once the build is ready: the entries the build wrote after it lie beyond its snapshot.
TEST_F(IndexLifecycle, ASnapshotOlderThanTheBuildsEndDoesNotReadTheIndex) {
    fill(12);
    HeldBuild held("n");
    ASSERT_EQ(last("DEFINE INDEX n ON t FIELDS n CONCURRENTLY"), "NONE");
    ASSERT_TRUE(held.wait_held());
    const auto source = [&] {
        return last("SELECT * FROM t WHERE n = 2 EXPLAIN").find("index: 'n'") != std::string::npos
                   ? std::string("index")
                   : std::string("table");
    };
    // Between its reads the block hashes, held: it has begun and read once before the build goes
    // on, and reads again once the build is ready.
    const std::vector<std::string> block =
        held_at_hash([&](const std::string& text) { return run(text); },
                     "BEGIN; SELECT VALUE id FROM t WHERE n = 2 ORDER BY id; "
                     "LET $h = crypto::argon2::generate('x'); "
                     "SELECT VALUE id FROM t WHERE n = 2 ORDER BY id; COMMIT",
                     [&] {
                         held.release();
                         EXPECT_EQ(await_answer(source, "index"), "index");
                     });
    // BEGIN and COMMIT answer nothing.
    ASSERT_EQ(block.size(), 3u) << fmt::format("{}", fmt::join(block, " | "));
    EXPECT_EQ(block[0], "[t:2, t:7]");
    EXPECT_EQ(block[1], "NONE");
    EXPECT_EQ(block[2], "[t:2, t:7]");
}

// A DEFER index drains its queue while writers are still inside their transactions: a queued
// position whose transaction has not committed yet is waited for, not passed over as a gap.
TEST_F(IndexLifecycle, ADeferredDrainWaitsForChangesStillBeingWritten) {
    fill(7);
    run("DEFINE INDEX n ON t FIELDS n DEFER");
    // The change stays uncommitted until a drain has come upon it: before its commit the block
    // hashes, held until then. The bound only turns a drain that never gets there into a failure.
    auto came_upon = std::make_shared<std::atomic<int>>(0);
    doc::IndexBuilding::set_in_flight_hook([came_upon](const doc::IndexBuilding& b) {
        if (b.definition().name == "n") ++*came_upon;
    });
    const std::vector<std::string> block =
        held_at_hash([&](const std::string& text) { return run(text); },
                     "BEGIN; UPDATE t:1 SET n = 9; LET $h = crypto::argon2::generate('x'); COMMIT; "
                     "CREATE t:7 SET n = 9",
                     [&] {
                         for (int i = 0; i < 20'000 && *came_upon == 0; ++i)
                             std::this_thread::sleep_for(1ms);
                         EXPECT_GT(*came_upon, 0);
                     });
    doc::IndexBuilding::set_in_flight_hook(nullptr);
    for (const std::string& r : block) EXPECT_TRUE(r == "NONE" || r.starts_with("[")) << r;
    EXPECT_EQ(
        await_last("SELECT VALUE id FROM t WITH INDEX n WHERE n = 9 ORDER BY id", "[t:1, t:7]"),
        "[t:1, t:7]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX n WHERE n = 1"), "[t:6]");
}

// A change queued after a drain has emptied the queue takes a position no entry held before: a
// writer whose snapshot predates the drain would otherwise write a key that the drain deleted
// after that snapshot, and its commit would fail on the conflict.
TEST_F(IndexLifecycle, AWriterOlderThanADrainDoesNotConflictWithIt) {
    fill(3);
    run("DEFINE INDEX q ON t FIELDS n DEFER");
    // A builder of the test's own, over a copy of the index under a name the datastore's
    // builder does not drain.
    auto builder = std::make_shared<doc::IndexBuilder>(
        [this](bool write) { return ds.transaction(write, ds::LockKind::Optimistic); });
    sql::DefineIndexStatement def = definition_of("q");
    def.name = "copy";
    const auto b = builder->start("n", "d", def);
    const sql::Context root;
    const auto queue = [&](const std::shared_ptr<kvs::Transaction>& tx, int record) {
        sql::Context ctx(&root);
        ctx.set_transaction(tx);
        const sql::Thing rid{"t", sql::Id::number(record)};
        auto routed =
            b->enqueue_change(ctx, std::nullopt, std::vector<sql::Value>{sql::Value(9)}, rid);
        ASSERT_TRUE(routed.has_value()) << routed.error().message();
        EXPECT_TRUE(std::holds_alternative<doc::Queued>(*routed));
    };
    auto first = ds.transaction(true, ds::LockKind::Optimistic).value();
    queue(first, 1);
    ASSERT_TRUE(first->commit().has_value());
    auto older = ds.transaction(true, ds::LockKind::Optimistic).value();
    ASSERT_TRUE(b->drain_queue(std::nullopt).has_value());
    EXPECT_TRUE(b->queue().empty());
    queue(older, 2);
    const auto committed = older->commit();
    EXPECT_TRUE(committed.has_value()) << committed.error().message();
    ASSERT_TRUE(b->drain_queue(std::nullopt).has_value());
    EXPECT_EQ(b->status().to_value().to_string(), "{ pending: 0, status: 'ready' }");
    EXPECT_EQ(keys_under(head_of("copy")).size(), 2u);
}

// A writer whose snapshot predates a build's clean-up, changing a record whose earlier change was
// queued before it, meets the clean-up on the record's first queue position: the one that
// commits second starts again, so that a count holds the change once, whichever commits first.
// The drain leaves that position alone, so that a writer of a record it has just drained does not
// meet it there.
TEST_F(IndexLifecycle, AWriterBesideABuildsCleanUpIsCountedOnce) {
    const int batch = static_cast<int>(cnf::INDEXING_BATCH_SIZE());
    fill(batch + 10);
    run("DEFINE INDEX c ON t COUNT");
    const std::string count = "SELECT count() FROM t GROUP ALL";
    const sql::DefineIndexStatement def = definition_of("c");
    // Where the deleting writer commits: before the clean-up does (both changes queued before
    // the build), after it (at the scan's first batch), or once the drain has applied the first
    // change (both queued after the clean-up).
    enum class At { CleanUp, FirstBatch, Drain };
    const std::pair<At, bool> cases[] = {
        {At::CleanUp, false}, {At::FirstBatch, true}, {At::Drain, false}};
    const sql::Context root;
    int record = batch;
    int deleted = 0;
    for (const auto& [at, refused] : cases) {
        const int shown = static_cast<int>(at);
        // A build of the index by a builder of the test's own, driven on this thread; the
        // record lies in the scan's second batch.
        auto builder = std::make_shared<doc::IndexBuilder>(
            [this](bool write) { return ds.transaction(write, ds::LockKind::Optimistic); });
        const auto b = builder->start("n", "d", def, sql::Uuid::new_v4());
        const sql::Thing rid{"t", sql::Id::number(++record)};
        const auto change = [&](const std::shared_ptr<kvs::Transaction>& tx, bool remove) {
            sql::Context ctx(&root);
            ctx.set_transaction(tx);
            doc::IndexValues after = std::vector<sql::Value>{};
            if (remove) {
                after.reset();
                ASSERT_TRUE(
                    tx->del(key_text(key::thing::Thing("n", "d", "t", rid.id))).has_value());
            }
            auto routed = b->enqueue_change(ctx, std::vector<sql::Value>{}, after, rid);
            ASSERT_TRUE(routed.has_value()) << routed.error().message();
            EXPECT_TRUE(std::holds_alternative<doc::Queued>(*routed));
        };
        // A change of the record committed, then the deletion, whose snapshot holds the
        // change's queue position.
        std::shared_ptr<kvs::Transaction> writer;
        const auto queue_both = [&] {
            auto first = ds.transaction(true, ds::LockKind::Optimistic).value();
            change(first, false);
            ASSERT_TRUE(first->commit().has_value());
            writer = ds.transaction(true, ds::LockKind::Optimistic).value();
            change(writer, true);
        };
        std::optional<Status> committed;
        const auto commit_writer = [&](const doc::IndexBuilding& in) {
            if (&in == b.get() && writer && !committed) committed = writer->commit();
        };
        if (at != At::Drain) queue_both();
        doc::IndexBuilding::set_clean_up_hook([&](const doc::IndexBuilding& in) {
            if (at == At::Drain && !writer) queue_both();
            if (at == At::CleanUp) commit_writer(in);
        });
        if (at == At::FirstBatch) doc::IndexBuilding::set_commit_hook(commit_writer);
        if (at == At::Drain) doc::IndexBuilding::set_in_flight_hook(commit_writer);
        const Status built = b->run();
        doc::IndexBuilding::set_clean_up_hook(nullptr);
        doc::IndexBuilding::set_commit_hook(nullptr);
        doc::IndexBuilding::set_in_flight_hook(nullptr);
        ASSERT_TRUE(built.has_value()) << built.error().message();
        ASSERT_TRUE(committed.has_value()) << shown;
        if (!refused) {
            EXPECT_TRUE(committed->has_value()) << shown << ": " << committed->error().message();
        } else {
            // The clean-up committed first: the deletion starts again, after the build.
            ASSERT_FALSE(committed->has_value()) << shown;
            EXPECT_TRUE(committed->error().is(ErrorKind::TxRetryable))
                << committed->error().message();
            (void)writer->cancel();
            run(fmt::format("DELETE t:{}", record));
        }
        ++deleted;
        EXPECT_EQ(b->status().state, doc::BuildingState::Ready) << shown;
        EXPECT_NE(last(count + " EXPLAIN").find("{ index: 'c', operator: 'Count' }"),
                  std::string::npos);
        EXPECT_EQ(last(count), fmt::format("[{{ count: {} }}]", batch + 10 - deleted)) << shown;
        EXPECT_EQ(last(count), last("SELECT count() FROM t WITH NOINDEX GROUP ALL")) << shown;
        // Nothing of the queue is left once the build is ready.
        const std::string head = head_of("c");
        for (const std::string& k : keys_under(head))
            EXPECT_TRUE(k.compare(head.size(), 3, "!ia") != 0 &&
                        k.compare(head.size(), 3, "!ip") != 0)
                << shown << ": left behind: " << k.substr(head.size());
    }
}

// REBUILD stops a background build that goes on committing after the statement's snapshot: the
// rebuild neither conflicts with it nor keeps what it left, a change queued for it included.
TEST_F(IndexLifecycle, ARebuildDoesNotConflictWithTheBuildItStops) {
    fill(6);
    HeldBuild held("e");
    ASSERT_EQ(last("DEFINE INDEX e ON t FIELDS e CONCURRENTLY"), "NONE");
    ASSERT_TRUE(held.wait_held());
    run("UPDATE t:4 SET e = 'x4'");
    EXPECT_EQ(last("REBUILD INDEX e ON t"), "NONE");
    EXPECT_EQ(last("INFO FOR INDEX e ON t"),
              "{ building: { initial: 6, pending: 0, status: 'ready', updated: 0 } }");
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX e WHERE e = 'x4'"), "[t:4]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX e WHERE e = 'e4'"), "[]");
    expect_as_scan("e = 'e3'");
    // A waited OVERWRITE that meets a running build does the same.
    run("DEFINE INDEX OVERWRITE e ON t FIELDS e CONCURRENTLY");
    run("UPDATE t:3 SET e = 'x3'");
    EXPECT_EQ(last("DEFINE INDEX OVERWRITE e ON t FIELDS e"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX e WHERE e = 'x3'"), "[t:3]");
}

// A rebuild whose transaction ends without a commit leaves the index to a background build
// that makes it whole again; nothing reports it built over the stopped build's entries.
TEST_F(IndexLifecycle, ARebuildThatDoesNotCommitLeavesTheIndexToBeBuiltAgain) {
    fill(6);
    int round = 0;
    for (const char* ending : {"CANCEL", "THROW 'no'; COMMIT"}) {
        const std::string value = fmt::format("x{}", ++round);
        HeldBuild held("e");
        run("REMOVE INDEX IF EXISTS e ON t");
        ASSERT_EQ(last("DEFINE INDEX e ON t FIELDS e CONCURRENTLY"), "NONE");
        ASSERT_TRUE(held.wait_held());
        // Queued for the held build, which stops before it drains it.
        run(fmt::format("UPDATE t:4 SET e = '{}'", value));
        run(std::string("BEGIN; REBUILD INDEX e ON t; ") + ending);
        // The build that starts again is held as well: not built yet.
        const std::string info = last("INFO FOR INDEX e ON t");
        EXPECT_EQ(info.find("'ready'"), std::string::npos) << ending << ": " << info;
        held.release();
        EXPECT_NE(await_status("e", "ready").find("'ready'"), std::string::npos) << ending;
        EXPECT_EQ(last(fmt::format("SELECT VALUE id FROM t WITH INDEX e WHERE e = '{}'", value)),
                  "[t:4]")
            << ending;
        expect_as_scan("e = 'e4'");
    }
    // Over an index that was built, a cancelled rebuild changes nothing.
    EXPECT_EQ(last("BEGIN; REBUILD INDEX e ON t; CANCEL"),
              "The query was not executed due to a "
              "cancelled transaction");
    EXPECT_NE(last("INFO FOR INDEX e ON t").find("'ready'"), std::string::npos);
    expect_as_scan("e = 'x2'");
}

// Full-text and vector indexes are defined and stored as written, like every kind, and are
// built over the records already held.
TEST_F(IndexLifecycle, FullTextAndVectorDefinitionsAreStored) {
    const char* defs[][2] = {
        {"DEFINE INDEX ft ON t FIELDS title SEARCH ANALYZER like BM25(1.1, 0.5) HIGHLIGHTS",
         "DEFINE INDEX ft ON t FIELDS title SEARCH ANALYZER like BM25(1.1,0.5)"},
        {"DEFINE INDEX mt ON t FIELDS v MTREE DIMENSION 3",
         "DEFINE INDEX mt ON t FIELDS v MTREE DIMENSION 3"},
        {"DEFINE INDEX hn ON t FIELDS v HNSW DIMENSION 4 DIST COSINE",
         "DEFINE INDEX hn ON t FIELDS v HNSW DIMENSION 4 DIST COSINE"},
    };
    for (const auto& d : defs) EXPECT_EQ(last(d[0]), "NONE") << d[0];
    const std::string info = last("INFO FOR TABLE t");
    for (const auto& d : defs) EXPECT_NE(info.find(d[1]), std::string::npos) << info;
    EXPECT_EQ(last("INFO FOR INDEX mt ON t"),
              "{ building: { initial: 0, pending: 0, status: "
              "'ready', updated: 0 } }");
    run("DEFINE TABLE w; CREATE w:1 SET v = [1, 2, 3]");
    EXPECT_EQ(last("DEFINE INDEX mt ON w FIELDS v MTREE DIMENSION 3"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM w WHERE v <|1|> [0, 0, 0]"), "[w:1]");
}

// A vector index defined inside a block is built by its statement, in the block's transaction:
// it answers inside the block and at once after the COMMIT, a build that fails fails the block,
// and a block that does not commit leaves nothing of it.
TEST_F(IndexLifecycle, AVectorIndexDefinedInABlockIsBuiltByItsStatement) {
    const std::pair<const char*, const char*> kinds[] = {
        {"mt", "MTREE DIMENSION 3"},
        {"hn", "HNSW DIMENSION 3"},
    };
    run("CREATE w:0 SET v = [9, 9, 9]");
    for (const auto& [ix, kind] : kinds) {
        const std::string define = fmt::format("DEFINE INDEX {} ON w FIELDS v {}", ix, kind);
        const std::string knn = std::string("SELECT VALUE id FROM w WHERE v ") +
                                (ix[0] == 'h' ? "<|2,40|>" : "<|2|>") + " [1, 2, 3]";
        for (const char* ending : {"CANCEL", "THROW 'no'; COMMIT"})
            run(fmt::format("BEGIN; CREATE w:1 SET v = [1, 2, 3]; {}; {}", define, ending));
        EXPECT_EQ(last(fmt::format("INFO FOR INDEX {} ON w", ix)),
                  fmt::format("The index '{}' does not exist", ix));
        EXPECT_EQ(keys_under(key_text(key::index::Head("n", "d", "w", ix))),
                  std::vector<std::string>{})
            << ix;
        const auto out = run(fmt::format(
            "BEGIN; CREATE w:1 SET v = [1, 2, 3]; {}; CREATE w:2 SET v = [1, 2, 4]; {} EXPLAIN; "
            "{}; COMMIT",
            define, knn, knn));
        ASSERT_EQ(out.size(), 5u) << ix;
        EXPECT_NE(out[3].find(fmt::format("index: '{}'", ix)), std::string::npos) << out[3];
        EXPECT_EQ(out[4], "[w:1, w:2]") << ix;
        // Built when the block commits: read through the index at once.
        EXPECT_EQ(last(fmt::format("INFO FOR INDEX {} ON w", ix)),
                  "{ building: { initial: 2, pending: 0, status: 'ready', updated: 0 } }")
            << ix;
        EXPECT_NE(last(knn + " EXPLAIN").find(fmt::format("index: '{}'", ix)), std::string::npos)
            << ix;
        EXPECT_EQ(last(knn), "[w:1, w:2]") << ix;
        run(fmt::format("REMOVE INDEX {} ON w; DELETE w:1; DELETE w:2", ix));
    }
    // A record the index cannot hold fails the definition, and the block with it: nothing of
    // the block is kept, and records of another dimension are taken as before.
    for (const auto& [ix, kind] : kinds) {
        const auto out = run(fmt::format(
            "BEGIN; CREATE p:1 SET v = [1, 2]; CREATE p:2 SET v = [1, 2, 3]; DEFINE INDEX {} ON p "
            "FIELDS v {}; COMMIT",
            ix, std::string(kind).replace(std::string(kind).find('3'), 1, "2")));
        EXPECT_EQ(out, (std::vector<std::string>{
                           "The query was not executed due to a failed transaction",
                           "The query was not executed due to a failed transaction",
                           "Incorrect vector dimension (3). Expected a vector of 2 dimension."}))
            << ix;
        EXPECT_EQ(last(fmt::format("INFO FOR INDEX {} ON p", ix)),
                  fmt::format("The index '{}' does not exist", ix));
        EXPECT_EQ(last("SELECT VALUE id FROM p"), "[]") << ix;
        EXPECT_EQ(last("CREATE p:3 SET v = [1, 2, 3, 4] RETURN NONE"), "[]") << ix;
        run("DELETE p");
    }
}

// An index defined inside a block holds the records the block wrote before it, as well as
// those written after it and those already committed.
TEST_F(IndexLifecycle, AnIndexDefinedInABlockHoldsTheBlocksEarlierWrites) {
    run("DEFINE ANALYZER simple TOKENIZERS blank FILTERS lowercase");
    struct Case {
        const char* table;
        const char* define;
        const char* where;
        const char* expect;
    };
    const Case cases[] = {
        {"p", "DEFINE INDEX ix ON p FIELDS k", "k = 'a'", "[p:1, p:2, p:3]"},
        {"u", "DEFINE INDEX ix ON u FIELDS k UNIQUE", "k IN ['a', 'b', 'c']", "[u:1, u:2, u:3]"},
        {"s", "DEFINE INDEX ix ON s FIELDS k SEARCH ANALYZER simple BM25", "k @@ 'A'",
         "[s:1, s:2, s:3]"},
        // Built in the background once the block has committed.
        {"c", "DEFINE INDEX ix ON c FIELDS k CONCURRENTLY", "k = 'a'", "[c:1, c:2, c:3]"},
        {"d", "DEFINE INDEX ix ON d FIELDS k UNIQUE CONCURRENTLY", "k IN ['a', 'b', 'c']",
         "[d:1, d:2, d:3]"},
    };
    for (const Case& c : cases) {
        // Distinct values for the unique index, one shared value for the others.
        const bool unique = std::string_view(c.define).find("UNIQUE") != std::string_view::npos;
        run(fmt::format("CREATE {}:1 SET k = 'a'", c.table));
        const auto out = run(fmt::format(
            "BEGIN; CREATE {0}:2 SET k = '{1}'; {2}; CREATE {0}:3 SET k = '{3}'; COMMIT", c.table,
            unique ? "b" : "a", c.define, unique ? "c" : "a"));
        for (const std::string& r : out) EXPECT_TRUE(r == "NONE" || r.starts_with("[")) << r;
        EXPECT_EQ(
            await_last(fmt::format("SELECT VALUE id FROM {} WITH INDEX ix WHERE {} ORDER BY id",
                                   c.table, c.where),
                       c.expect),
            c.expect)
            << c.define;
    }
    // A background build asked for in a block that is cancelled never runs.
    run("CREATE t:1 SET n = 1");
    EXPECT_EQ(last("BEGIN; DEFINE INDEX z ON t FIELDS n CONCURRENTLY; CANCEL"),
              "The query was not executed due to a cancelled transaction");
    EXPECT_EQ(last("INFO FOR INDEX z ON t"), "The index 'z' does not exist");
    EXPECT_EQ(keys_under(head_of("z")), std::vector<std::string>{});
    // The unique index refuses the value a record written earlier in the block holds.
    EXPECT_EQ(last("CREATE u:9 SET k = 'b'"),
              "Database index `ix` already contains 'b', with record `u:2`");
}

// A DEFINE INDEX OVERWRITE whose build fails leaves the index defined before as it was: its
// definition and every entry.
TEST_F(IndexLifecycle, AFailedOverwriteLeavesTheOldIndexWhole) {
    fill(6);
    ASSERT_EQ(last("DEFINE INDEX e ON t FIELDS e UNIQUE"), "NONE");
    const std::string refused = last("DEFINE INDEX OVERWRITE e ON t FIELDS n UNIQUE");
    EXPECT_NE(refused.find("Database index `e` already contains"), std::string::npos) << refused;
    EXPECT_NE(last("INFO FOR TABLE t").find("DEFINE INDEX e ON t FIELDS e UNIQUE"),
              std::string::npos);
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX e WHERE e = 'e3'"), "[t:3]");
    EXPECT_EQ(last("CREATE t:50 SET e = 'e3'"),
              "Database index `e` already contains 'e3', with record `t:3`");
    expect_as_scan("e = 'e4'");
}

// REBUILD INDEX after changes the same block queued for the index's loop: the rebuilt index
// holds them, and no queue entry outlives the block.
TEST_F(IndexLifecycle, RebuildAfterChangesQueuedInTheSameBlock) {
    fill(5);
    ASSERT_EQ(last("DEFINE INDEX q ON t FIELDS n DEFER"), "NONE");
    const auto out =
        run("BEGIN; UPDATE t:1 SET n = 9; CREATE t:7 SET n = 9; REBUILD INDEX q ON t; COMMIT");
    for (const std::string& r : out) EXPECT_TRUE(r == "NONE" || r.starts_with("[")) << r;
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX q WHERE n = 9 ORDER BY id"), "[t:1, t:7]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WITH INDEX q WHERE n = 1"), "[]");
    const std::string head = head_of("q");
    for (const std::string& k : keys_under(head))
        EXPECT_TRUE(k.compare(head.size(), 3, "!ia") != 0 && k.compare(head.size(), 3, "!ip") != 0)
            << "left behind: " << k.substr(head.size());
    // The loop goes on taking later changes.
    run("UPDATE t:2 SET n = 9");
    std::string found;
    for (int i = 0; i < 400 && found != "[t:1, t:2, t:7]"; ++i) {
        found = last("SELECT VALUE id FROM t WITH INDEX q WHERE n = 9 ORDER BY id");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(found, "[t:1, t:2, t:7]");
}

// A full-text index defined over records that are already there is built from them, answers
// MATCHES, and leaves nothing of itself behind when removed, its state beside the table
// included.
TEST_F(IndexLifecycle, AFullTextIndexIsBuiltOverExistingRecords) {
    run("DEFINE ANALYZER simple TOKENIZERS blank FILTERS lowercase;"
        "CREATE t:1 SET title = 'Hello World'; CREATE t:2 SET title = 'other words'");
    EXPECT_EQ(last("DEFINE INDEX ft ON t FIELDS title SEARCH ANALYZER simple BM25"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE title @@ 'hello'"), "[t:1]");
    run("CREATE t:3 SET title = 'hello again'");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE title @@ 'HELLO' ORDER BY id"), "[t:1, t:3]");
    // Defined again over the same records, it answers as before.
    EXPECT_EQ(last("DEFINE INDEX OVERWRITE ft ON t FIELDS title SEARCH ANALYZER simple BM25"),
              "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE title @@ 'words'"), "[t:2]");
    ASSERT_FALSE(keys_under(head_of("ft")).empty());
    EXPECT_EQ(last("REMOVE INDEX ft ON t"), "NONE");
    EXPECT_EQ(keys_under(head_of("ft")), std::vector<std::string>{});
    const std::string table_head = key_text(key::table::Head("n", "d", "t"));
    for (const std::string& k : keys_under(table_head + "!bs"))
        ADD_FAILURE() << "full-text state left: " << k;
}

// A build cut short by the end of the process starts again when the store is opened again,
// and a DEFER index gets back its queue and goes on draining it.
TEST(IndexRestart, BuildsThatHadNotCompletedResumeAtStartUp) {
    kvs_test::TempDir dir;
    const std::string url = "rocksdb://" + dir.path();
    iam::Session session;
    session.ns = "n";
    session.db = "d";
    const auto last = [&](ds::Datastore& ds, const std::string& text) {
        auto r = ds.execute(text, session, {});
        if (!r) return "call failed: " + r.error().message();
        const auto& resp = r->back();
        return resp.result ? resp.result->to_string() : resp.result.error().message();
    };
    const key::index::Head plain("n", "d", "t", "n");
    const key::index::Head deferred("n", "d", "t", "q");
    {
        ds::Datastore ds = ds::Datastore::open(url).value();
        std::string text = "DEFINE INDEX q ON t FIELDS n DEFER;";
        for (int i = 0; i < 10; ++i) text += fmt::format("CREATE t:{} SET n = {};", i, i % 3);
        last(ds, text);
        // What a build of n interrupted half way leaves: its marker, part of its entries.
        last(ds, "DEFINE INDEX n ON t FIELDS n");
        // The DEFER index's loop drains the ten creates in the background; let it finish, so
        // that the hand-made state below is not raced by its deletes.
        const key::Key qfrom = key::index::Ia::prefix("n", "d", "t", "q").value();
        const key::Key qto = key::index::Ia::suffix("n", "d", "t", "q").value();
        const auto queue_left = [&] {
            auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
            const bool left = !tx->keys(kvs::key_range(qfrom, qto), 1).value().empty();
            (void)tx->cancel();
            return left;
        };
        for (int i = 0; i < 400 && queue_left(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(queue_left());
        const auto leave_half_done = [&]() -> bool {
            auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
            const std::string head = key_text(plain);
            EXPECT_TRUE(tx->delr(kvs::KeyRange{head, head + "\xff"}).has_value());
            EXPECT_TRUE(tx->set(key::index::Df(plain), std::vector<uint8_t>{0}).has_value());
            // And a change queued for the DEFER index that its loop had not drained yet.
            doc::Appending change{std::nullopt, std::vector<sql::Value>{sql::Value(7)},
                                  sql::Id::number(50)};
            EXPECT_TRUE(
                tx->set(key::index::Ia(deferred, 7), change.to_bytes().value()).has_value());
            EXPECT_TRUE(tx->set(key::index::Ip(deferred, sql::Id::number(50)),
                                doc::PrimaryAppending{7}.to_bytes().value())
                            .has_value());
            return tx->commit().has_value();
        };
        bool committed = false;
        for (int attempt = 0; attempt < 20 && !committed; ++attempt) committed = leave_half_done();
        ASSERT_TRUE(committed);
    }
    ds::Datastore ds = ds::Datastore::open(url).value();
    ASSERT_TRUE(ds.restart_deferred_indexes().has_value());
    std::string info;
    for (int i = 0; i < 400; ++i) {
        info = last(ds, "INFO FOR INDEX n ON t");
        if (info.find("'ready'") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(info, "{ building: { initial: 10, pending: 0, status: 'ready', updated: 0 } }");
    EXPECT_EQ(last(ds, "SELECT VALUE id FROM t WHERE n = 1 ORDER BY id"), "[t:1, t:4, t:7]");
    // The DEFER index was not built again: its stored queue was drained into it.
    const auto queued = [&] {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        const bool left = tx->get(key::index::Ia(deferred, 7)).value().has_value() ||
                          tx->get(key::index::Ip(deferred, sql::Id::number(50))).value();
        (void)tx->cancel();
        return left;
    };
    for (int i = 0; i < 400 && queued(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(queued());
    // Ten entries of the records, the one drained, and the built marker.
    auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
    const std::string qhead = key_text(deferred);
    EXPECT_EQ(tx->keys(kvs::KeyRange{qhead, qhead + "\xff"}, 100).value().size(), 12u);
    (void)tx->cancel();
    EXPECT_EQ(last(ds, "SELECT VALUE id FROM t WITH INDEX q WHERE n = 2 ORDER BY id"),
              "[t:2, t:5, t:8]");
}

}  // namespace index_lifecycle_test
