// The engine transaction over a real store: its lifecycle, isolation, conflicts, savepoints,
// read-only refusals, the lock and durability across a reopen.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tx_test_util.hpp"

namespace tx_test {
namespace {

class Lifecycle : public TxTest {};

TEST_F(Lifecycle, EndedTransactionsRefuseEverything) {
    {
        auto t = tx();
        ASSERT_OK(t->set("k", "v"));
        ASSERT_OK(t->commit());
        EXPECT_ERR(t->commit(), TxFinished);
        EXPECT_ERR(t->cancel(), TxFinished);
        EXPECT_ERR(t->set("k2", "v"), TxFinished);
        EXPECT_ERR(t->get("k"), TxFinished);
        EXPECT_ERR(t->keys(KeyRange{"a", "z"}, 10), TxFinished);
        t->clear();          // still works
        auto g = t->lock();  // and so does the lock
        EXPECT_TRUE(g->is_done());
    }
    {
        auto t = tx();
        ASSERT_OK(t->cancel());
        EXPECT_ERR(t->commit(), TxFinished);
        EXPECT_ERR(t->cancel(), TxFinished);
    }
}

TEST_F(Lifecycle, CommitOfAReadTransactionLeavesItOpen) {
    auto t = tx(false);
    EXPECT_ERR(t->commit(), TxReadonly);
    ASSERT_OK(t->get("anything"));
    ASSERT_OK(t->cancel());
    EXPECT_ERR(t->commit(), TxFinished);
}

TEST_F(Lifecycle, ReadOnlyTransactionRefusesEveryWrite) {
    load({{"k", "v"}});
    auto t = tx(false);
    EXPECT_ERR(t->set("k", "x"), TxReadonly);
    EXPECT_ERR(t->put("n", "x"), TxReadonly);
    EXPECT_ERR(t->putc("k", "x", "v"), TxReadonly);
    EXPECT_ERR(t->replace("k", "x"), TxReadonly);
    EXPECT_ERR(t->del("k"), TxReadonly);
    EXPECT_ERR(t->clr("k"), TxReadonly);
    EXPECT_ERR(t->delr(KeyRange{"a", "z"}), TxReadonly);
    EXPECT_ERR(t->delp("k"), TxReadonly);
    EXPECT_ERR(t->clrp("k"), TxReadonly);
    EXPECT_ERR(t->lock()->delc("k", "v"), TxReadonly);
    EXPECT_EQ(t->get("k").value(), "v");
    ASSERT_OK(t->cancel());
    EXPECT_EQ(committed("k"), "v");
}

TEST_F(Lifecycle, ReleasedWithoutCommitLeavesNoTrace) {
    {
        auto t = tx();
        ASSERT_OK(t->set("gone", "v"));
    }
    EXPECT_EQ(committed("gone"), std::nullopt);
}

// The end hooks learn how the transaction ended, once, after the held tokens are released.
TEST_F(Lifecycle, EndHooksLearnHowTheTransactionEnded) {
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<Transaction>&)> end;
        bool committed;
    };
    const Case cases[] = {
        {"commit", [](auto& t) { ASSERT_OK(t->commit()); }, true},
        {"cancel", [](auto& t) { ASSERT_OK(t->cancel()); }, false},
        {"dropped", [](auto& t) { t.reset(); }, false},
        {"conflicting commit",
         [this](auto& t) {
             auto other = tx();
             ASSERT_OK(other->set("k", "other"));
             ASSERT_OK(other->commit());
             EXPECT_ERR(t->commit(), TxRetryable);
         },
         false},
        {"failing before-commit step",
         [](auto& t) {
             t->before_commit([] { return Status(Error::make(ErrorKind::Internal, "x")); });
             EXPECT_FALSE(t->commit().has_value());
         },
         false},
    };
    for (const Case& c : cases) {
        auto t = tx();
        ASSERT_OK(t->set("k", c.name));
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> held = token;
        t->hold_until_end(std::move(token));
        std::vector<std::pair<bool, bool>> seen;  // (committed, token already released)
        t->on_end([&](bool committed) { seen.emplace_back(committed, held.expired()); });
        c.end(t);
        if (t) (void)t->cancel();
        t.reset();
        EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{c.committed, true}})) << c.name;
    }
}

// An undoable end hook runs once: with false at the rollback of the last savepoint open when it
// was added (a released savepoint hands its hooks to the one below it), else at the end, after
// the plain hooks, in the order added after a commit and the last added first otherwise.
TEST_F(Lifecycle, UndoableHooksRunWhenARollbackTakesThemBackOrAtTheEnd) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "cancel");
        auto t = tx();
        std::vector<std::string> ran;
        const auto hook = [&](const char* name) {
            t->on_end_or_undo([&ran, name](bool committed) {
                ran.push_back(std::string(name) + (committed ? "+" : "-"));
            });
        };
        hook("a");
        ASSERT_OK(t->set_savepoint());
        hook("b");
        ASSERT_OK(t->set_savepoint());
        hook("c");
        ASSERT_OK(t->release_savepoint());  // c now goes with b's savepoint
        ASSERT_OK(t->set_savepoint());
        hook("d");
        ASSERT_OK(t->rollback_to_savepoint());
        EXPECT_EQ(ran, (std::vector<std::string>{"d-"}));
        ASSERT_OK(t->rollback_to_savepoint());
        EXPECT_EQ(ran, (std::vector<std::string>{"d-", "c-", "b-"}));
        ASSERT_OK(t->set_savepoint());
        hook("e");
        ASSERT_OK(t->release_savepoint());
        hook("f");
        t->on_end([&](bool) { ran.push_back("plain"); });
        ASSERT_OK(t->set("k", "v"));
        ASSERT_OK(commit ? t->commit() : t->cancel());
        const std::vector<std::string> ended =
            commit ? std::vector<std::string>{"plain", "a+", "e+", "f+"}
                   : std::vector<std::string>{"plain", "f-", "e-", "a-"};
        EXPECT_EQ(std::vector<std::string>(ran.begin() + 3, ran.end()), ended);
    }
}

// Steps added with before_commit write into the transaction, in order, just before it
// commits; a failing one fails the commit and nothing is kept; a cancel drops them unrun.
TEST_F(Lifecycle, BeforeCommitStepsRunInOrderAndCanFailTheCommit) {
    {
        auto t = tx();
        std::vector<int> ran;
        t->before_commit([&] {
            ran.push_back(1);
            return t->set("step", "first");
        });
        t->before_commit([&] {
            ran.push_back(2);
            // It sees what the earlier step wrote.
            EXPECT_EQ(t->get("step").value(), "first");
            return t->set("step", "second");
        });
        ASSERT_OK(t->set("plain", "v"));
        EXPECT_EQ(committed("step"), std::nullopt);
        ASSERT_OK(t->commit());
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        EXPECT_EQ(committed("step"), "second");
    }
    {
        auto t = tx();
        bool later = false;
        ASSERT_OK(t->set("kept", "no"));
        t->before_commit([&] {
            EXPECT_OK(t->set("half", "v"));
            return Status(Error::make(ErrorKind::Internal, "step failed"));
        });
        t->before_commit([&] {
            later = true;
            return Status{};
        });
        auto r = t->commit();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "Internal database error: step failed");
        EXPECT_FALSE(later);
        EXPECT_ERR(t->cancel(), TxFinished);
        EXPECT_EQ(committed("kept"), std::nullopt);
        EXPECT_EQ(committed("half"), std::nullopt);
    }
    {
        auto t = tx();
        bool ran = false;
        t->before_commit([&] {
            ran = true;
            return t->set("cancelled", "v");
        });
        ASSERT_OK(t->cancel());
        EXPECT_FALSE(ran);
        EXPECT_EQ(committed("cancelled"), std::nullopt);
    }
}

class Isolation : public TxTest {};

// A renewed snapshot reads what others committed before it, and a key first written after it
// conflicts only with later commits; a key written before it keeps the earlier check.
TEST_F(Isolation, ARenewedSnapshotChecksOnlyLaterWritesFromThen) {
    load({{"early", "0"}, {"late", "0"}});
    auto t = tx();
    ASSERT_OK(t->set("early", "t"));
    auto other = tx();
    ASSERT_OK(other->set("late", "other"));
    ASSERT_OK(other->commit());
    EXPECT_EQ(t->get("late").value(), "0");
    ASSERT_OK(t->lock()->backend().renew_snapshot());
    EXPECT_EQ(t->get("late").value(), "other");
    ASSERT_OK(t->set("late", "t"));
    ASSERT_OK(t->commit());
    EXPECT_EQ(committed("late"), "t");

    auto kept = tx();
    ASSERT_OK(kept->set("early", "kept"));
    auto writer = tx();
    ASSERT_OK(writer->set("early", "writer"));
    ASSERT_OK(writer->commit());
    ASSERT_OK(kept->lock()->backend().renew_snapshot());
    EXPECT_ERR(kept->commit(), TxRetryable);
    EXPECT_EQ(committed("early"), "writer");
}

// Rolling back to a savepoint set before a renewal goes back to the snapshot it saved, and
// reads follow it.
TEST_F(Isolation, ARollbackOverARenewalReadsFromTheSavedSnapshot) {
    load({{"k", "old"}});
    auto t = tx();
    ASSERT_OK(t->lock()->set_savepoint());
    auto other = tx();
    ASSERT_OK(other->set("k", "new"));
    ASSERT_OK(other->commit());
    ASSERT_OK(t->lock()->backend().renew_snapshot());
    EXPECT_EQ(t->get("k").value(), "new");
    ASSERT_OK(t->lock()->rollback_to_savepoint());
    const auto after = t->get("k");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, std::optional<Val>("old"));
    ASSERT_OK(t->cancel());
}

TEST_F(Isolation, ReadsSeeOwnWritesOverTheSnapshot) {
    load({{"a", "1"}, {"b", "2"}});
    auto t = tx();
    ASSERT_OK(t->set("a", "10"));
    ASSERT_OK(t->del("b"));
    ASSERT_OK(t->put("c", "3"));
    EXPECT_EQ(t->get("a").value(), "10");
    EXPECT_FALSE(t->exists("b").value());
    EXPECT_EQ(t->getr(KeyRange{"a", "z"}).value(), (std::vector<KeyVal>{{"a", "10"}, {"c", "3"}}));
    EXPECT_EQ(t->count(KeyRange{"a", "z"}).value(), 2u);
    // Another transaction sees none of it before the commit.
    EXPECT_EQ(committed("a"), "1");
    ASSERT_OK(t->commit());
    EXPECT_EQ(committed("a"), "10");
    EXPECT_EQ(committed("b"), std::nullopt);
}

TEST_F(Isolation, SnapshotTakenAtBegin) {
    load({{"k", "old"}});
    auto reader = tx(false);
    auto writer = tx();
    ASSERT_OK(writer->set("k", "new"));
    ASSERT_OK(writer->set("k2", "new"));
    ASSERT_OK(writer->commit());
    EXPECT_EQ(reader->get("k").value(), "old");
    EXPECT_EQ(reader->get("k2").value(), std::nullopt);
    EXPECT_EQ(reader->keys(KeyRange{"k", "l"}, 10).value(), std::vector<Key>{"k"});
    ASSERT_OK(reader->cancel());
    EXPECT_EQ(committed("k"), "new");
}

TEST_F(Isolation, WriteConflictIsRetryableAndEndsTheLoser) {
    auto a = tx();
    auto b = tx();
    ASSERT_OK(a->set("k", "a"));
    ASSERT_OK(b->set("k", "b"));
    ASSERT_OK(b->set("only-b", "b"));
    ASSERT_OK(a->commit());
    auto r = b->commit();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::TxRetryable);
    EXPECT_EQ(r.error().message(),
              "Failed to commit transaction due to a read or write conflict. This transaction can "
              "be retried");
    EXPECT_ERR(b->cancel(), TxFinished);
    EXPECT_EQ(committed("k"), "a");
    EXPECT_EQ(committed("only-b"), std::nullopt);
}

// An untracked write is left out of the commit's conflict check, wherever it waits until the
// commit; a tracked write of the same key, before or after it, still conflicts.
TEST_F(Isolation, UntrackedWritesConflictOnlyWithATrackedWriteOfTheKey) {
    struct Case {
        const char* what;
        std::vector<char> writes;  // 'u' untracked, 't' tracked, 's' a savepoint set
        bool conflicts;
    };
    const std::vector<Case> cases = {
        {"untracked alone", {'u'}, false},
        {"untracked, put into the transaction by a savepoint", {'u', 's'}, false},
        {"untracked after a savepoint", {'s', 'u'}, false},
        {"untracked then tracked", {'u', 't'}, true},
        {"tracked then untracked", {'t', 'u'}, true},
        {"tracked, a savepoint, then untracked", {'t', 's', 'u'}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load({{"k", "old"}});
        auto winner = tx();
        auto b = tx();
        ASSERT_OK(winner->set("k", "winner"));
        for (char w : c.writes) {
            if (w == 'u') ASSERT_OK(b->set_untracked("k", "b"));
            if (w == 't') ASSERT_OK(b->set("k", "b"));
            if (w == 's') ASSERT_OK(b->lock()->set_savepoint());
        }
        EXPECT_EQ(b->get("k").value(), "b");
        ASSERT_OK(winner->commit());
        const auto r = b->commit();
        if (c.conflicts) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), ErrorKind::TxRetryable);
            EXPECT_EQ(committed("k"), "winner");
        } else {
            EXPECT_TRUE(r.has_value());
            EXPECT_EQ(committed("k"), "b");
        }
    }
}

TEST_F(Isolation, PutOfAKeyOnlyAnotherOpenTransactionWroteSucceeds) {
    auto a = tx();
    auto b = tx();
    ASSERT_OK(a->set("k", "a"));
    EXPECT_OK(b->put("k", "b"));
    ASSERT_OK(b->cancel());
    ASSERT_OK(a->commit());
}

class Savepoints : public TxTest {};

TEST_F(Savepoints, RollbackUndoesSinceTheMostRecentAndReleasePops) {
    auto t = tx();
    ASSERT_OK(t->set("base", "1"));
    {
        auto g = t->lock();
        ASSERT_OK(g->set_savepoint());
        ASSERT_OK(g->set("outer", "1"));
        ASSERT_OK(g->set_savepoint());
        ASSERT_OK(g->set("inner", "1"));
        // The inner one succeeded and is released: popped, not left on the stack.
        ASSERT_OK(g->release_savepoint());
        ASSERT_OK(g->set("after", "1"));
        // So this rollback goes to the outer savepoint and undoes everything after it.
        ASSERT_OK(g->rollback_to_savepoint());
        EXPECT_ERR(g->rollback_to_savepoint(), Tx);  // none left
    }
    EXPECT_TRUE(t->exists("base").value());
    EXPECT_FALSE(t->exists("outer").value());
    EXPECT_FALSE(t->exists("inner").value());
    EXPECT_FALSE(t->exists("after").value());
    {
        auto g = t->lock();
        ASSERT_OK(g->set_savepoint());
        ASSERT_OK(g->set("kept", "1"));
        ASSERT_OK(g->release_savepoint());
    }
    ASSERT_OK(t->commit());
    EXPECT_EQ(committed("kept"), "1");
    EXPECT_EQ(committed("outer"), std::nullopt);
}

// What stands for writes not yet in the transaction follows its savepoints: a follower that
// joined before a savepoint is rolled back to it, one that joined after is abandoned with it and
// hears nothing more; the tree cache maps put back their entries as they were when it was set.
TEST_F(Savepoints, FollowersAndTreeCacheMapsFollowTheStack) {
    struct Follower final : engine::kvs::SavepointFollower {
        std::string heard;
        void savepoint_set() override { heard += "s"; }
        void savepoint_rolled_back() override { heard += "r"; }
        void savepoint_released() override { heard += "l"; }
        void savepoint_abandoned() override { heard += "a"; }
    };
    auto t = tx();
    auto before = std::make_shared<Follower>();
    auto after = std::make_shared<Follower>();
    auto c1 = std::make_shared<engine::kvs::TreeCache>();
    auto c2 = std::make_shared<engine::kvs::TreeCache>();
    t->follow_savepoints(before);
    const auto& map = t->tree_cache_map(0);
    map->insert("k", c1);
    ASSERT_OK(t->set_savepoint());
    t->follow_savepoints(after);
    map->insert("k", c2);
    map->insert("new", c2);
    ASSERT_OK(t->set_savepoint());
    map->remove("k");
    ASSERT_OK(t->set("inner", "1"));
    ASSERT_OK(t->release_savepoint());
    // The outer savepoint now answers for what the inner one saw changed.
    ASSERT_OK(t->rollback_to_savepoint());
    EXPECT_EQ(map->get("k"), c1);
    EXPECT_EQ(map->get("new"), nullptr);
    EXPECT_FALSE(t->exists("inner").value());
    ASSERT_OK(t->set_savepoint());
    map->insert("k", c2);
    ASSERT_OK(t->release_savepoint());
    EXPECT_EQ(map->get("k"), c2);
    EXPECT_EQ(before->heard, "sslrsl");
    EXPECT_EQ(after->heard, "sla");
    // A map made while a savepoint is open is emptied by its rollback.
    auto u = tx();
    ASSERT_OK(u->set_savepoint());
    u->tree_cache_map(1)->insert("k", c1);
    ASSERT_OK(u->rollback_to_savepoint());
    EXPECT_EQ(u->tree_cache_map(1)->get("k"), nullptr);
}

// An update computes the entry from the one it replaces in one step: callers updating at once
// lose none of their changes, and a rollback puts back the entry as it was, or none.
TEST_F(Savepoints, ATreeCacheMapUpdateIsOneStepAndFollowsTheStack) {
    struct Count final : engine::kvs::TreeCache {
        explicit Count(int v) : n(v) {}
        int n;
    };
    auto count_of = [](const std::shared_ptr<engine::kvs::TreeCache>& c) {
        return c ? std::static_pointer_cast<Count>(c)->n : 0;
    };
    auto add = [&](engine::kvs::TreeCacheMap& map, int by) {
        map.update("k", [&](std::shared_ptr<engine::kvs::TreeCache> was) {
            const int n = count_of(was) + by;
            return n == 0 ? nullptr : std::make_shared<Count>(n);
        });
    };
    auto t = tx();
    const auto& map = t->tree_cache_map(2);
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < kEach; ++j) add(*map, 1);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(count_of(map->get("k")), kThreads * kEach);
    ASSERT_OK(t->set_savepoint());
    add(*map, -kThreads * kEach);
    EXPECT_EQ(map->get("k"), nullptr);
    ASSERT_OK(t->rollback_to_savepoint());
    EXPECT_EQ(count_of(map->get("k")), kThreads * kEach);
    // An entry first made after a savepoint goes with its rollback.
    ASSERT_OK(t->set_savepoint());
    map->update("fresh", [](auto) { return std::make_shared<Count>(1); });
    ASSERT_OK(t->rollback_to_savepoint());
    EXPECT_EQ(map->get("fresh"), nullptr);
}

class Lock : public TxTest {};

TEST_F(Lock, ConcurrentCallersAreServedOneAtATime) {
    auto t = tx();
    constexpr int kThreads = 10;
    constexpr int kEach = 50;
    std::atomic<int> failures{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < kEach; ++j) {
                std::string k = fmt::format("t{:02}-{:03}", i, j);
                if (!t->set(k, k).has_value()) ++failures;
                // A read-modify-write under one lock: no other operation may interleave.
                auto g = t->lock();
                if (inside.fetch_add(1) != 0) overlapped = true;
                auto cur = g->get("counter");
                int n = cur.has_value() && *cur ? std::stoi(**cur) : 0;
                if (!g->set("counter", std::to_string(n + 1)).has_value()) ++failures;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(t->get("counter").value(), std::to_string(kThreads * kEach));
    EXPECT_EQ(t->count(KeyRange{"t", "u"}).value(), size_t(kThreads * kEach));
    ASSERT_OK(t->commit());
}

class Reopen : public TxTest {};

TEST_F(Reopen, CommittedDataSurvivesCloseAndReopen) {
    {
        auto t = tx();
        for (int i = 0; i < 1000; ++i)
            ASSERT_OK(t->set(fmt::format("r{:04}", i), std::string(100, char('a' + i % 26))));
        ASSERT_OK(t->commit());
        auto u = tx();
        ASSERT_OK(u->set("uncommitted", "x"));
        ASSERT_OK(u->cancel());
    }
    ASSERT_OK(ds().shutdown());
    close();
    open();
    auto t = tx(false);
    EXPECT_EQ(t->count(KeyRange{"r", "s"}).value(), 1000u);
    EXPECT_EQ(t->get("r0999").value(), std::string(100, char('a' + 999 % 26)));
    EXPECT_EQ(t->get("uncommitted").value(), std::nullopt);
    ASSERT_OK(t->cancel());
}

}  // namespace
}  // namespace tx_test

namespace tx_test {
namespace {

const Env kTinyLimit{{"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1"}};

class DiskSpace : public TxTest {};

TEST_F(DiskSpace, FullStoreAllowsReadsAndDeletionsOnly) {
    open(kTinyLimit);
    auto before = tx();  // begun while the store is empty, below the limit
    load({{"a", "1"}, {"b", "2"}});
    ASSERT_OK(ds().shutdown());  // the memtable becomes a table file: now over the limit

    // A write made before the limit was crossed still fails at commit, and ends it.
    ASSERT_OK(before->set("late", "x"));
    EXPECT_ERR(before->commit(), DbReadAndDeleteOnly);
    EXPECT_ERR(before->cancel(), TxFinished);

    auto t = tx();
    EXPECT_ERR(t->set("c", "3"), DbReadAndDeleteOnly);
    EXPECT_ERR(t->get_or_add_tb("n", "d", "t", false), DbReadAndDeleteOnly);
    EXPECT_EQ(t->cache().size(), 0u);
    EXPECT_EQ(t->get("a").value(), "1");
    ASSERT_OK(t->del("a"));
    ASSERT_OK(t->delp("b"));
    ASSERT_OK(t->commit());  // deletions only
    EXPECT_EQ(all_keys().size(), 0u);
}

}  // namespace
}  // namespace tx_test
