#include <functional>
#include <thread>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

using Transaction = StoreTest;

TEST_F(Transaction, ReadsItsOwnWritesOverItsSnapshot) {
    load({{"a", "1"}, {"b", "2"}});
    auto tx = begin();
    ASSERT_OK(tx.set("a", "10"));
    ASSERT_OK(tx.del("b"));
    ASSERT_OK(tx.set("c", std::string("3\0three", 7)));

    EXPECT_EQ(tx.get("a").value(), "10");
    EXPECT_EQ(tx.get("b").value(), std::nullopt);
    EXPECT_EQ(tx.get("c").value(), std::string("3\0three", 7));  // bytes, not C strings
    EXPECT_FALSE(tx.exists("b").value());
    EXPECT_TRUE(tx.exists("c").value());

    // Nothing reaches the store before commit.
    auto other = begin(false);
    EXPECT_EQ(other.get("a").value(), "1");
    EXPECT_TRUE(other.exists("b").value());
    ASSERT_OK(tx.commit());
    auto after = begin(false);
    EXPECT_EQ(after.get("a").value(), "10");
    EXPECT_FALSE(after.exists("b").value());
}

TEST_F(Transaction, SnapshotHidesWhatOthersCommitAfterBegin) {
    load({{"a", "1"}});
    auto reader = begin(false);
    auto writer = begin();
    ASSERT_OK(writer.set("a", "2"));
    ASSERT_OK(writer.set("b", "new"));
    ASSERT_OK(writer.commit());

    EXPECT_EQ(reader.get("a").value(), "1");
    EXPECT_FALSE(reader.exists("b").value());
    EXPECT_EQ(reader.scan(KeyRange{"", std::nullopt}, 10).value(),
              (std::vector<KeyVal>{{"a", "1"}}));
    EXPECT_EQ(begin(false).get("b").value(), "new");
}

// A read of many keys gives what a point read of each gives, whatever their order and the
// keys stored between them: the store's keys, the transaction's own writes and deletions over
// its snapshot, and a commit after begin that it must not see; for a read-only transaction,
// which reads the store at its snapshot, too.
TEST_F(Transaction, ReadOfManyKeysAgreesWithPointReads) {
    std::vector<std::pair<std::string, std::string>> stored;
    for (char c = 'a'; c <= 'z'; ++c) stored.emplace_back(std::string(1, c), std::string(3, c));
    // A key that extends another, sorted right after it.
    const std::string ext("m\0", 2);
    stored.emplace_back(ext, "extension");
    load(stored);
    auto tx = begin();
    auto reader = begin(false);
    ASSERT_OK(tx.set("c", "own"));
    ASSERT_OK(tx.set("cc", "own new"));
    ASSERT_OK(tx.del("e"));
    // An own write right at the end of a walk's range, and one just before it.
    const std::string own_ext("p\0", 2);
    ASSERT_OK(tx.set(own_ext, "own extension"));
    ASSERT_OK(tx.set("pz", "own"));
    auto other = begin();
    ASSERT_OK(other.set("f0", "later"));
    ASSERT_OK(other.del("g"));
    ASSERT_OK(other.commit());

    const std::vector<std::vector<std::string>> cases = {
        {},
        {"b"},
        {"a", "b", "c", "d"},                  // each the next stored key
        {"b", "c", "cc", "d", "e", "f", "g"},  // own writes, an own deletion
        {"a", "a0", "b", "b0", "c"},           // absent keys between stored ones
        {"f", "f0", "g", "h"},                 // what another committed after begin
        {"a", "k", "z"},                       // many stored keys between
        {"a", "b", "k", "l", "m", ext, "n"},   // a far key, then point reads
        {"0", "1", "a"},                       // before the first stored key
        {"y", "z", "z0", "zz"},                // past the last one
        {"d", "c", "b"},                       // descending
        {"a", "a", "b"},                       // repeated
        {"l", "m", ext, "n"},                  // an extension between two keys
        {"l", ext, "n"},                       // the extension alone
        {"o", "p"},                            // an own write where the walk's range ends
        {"o", "p", own_ext, "pz", "q"},        // own writes between stored keys
        // Out of order, read in one batch: own writes and deletions, absent keys, a later
        // commit, repeats.
        {"pz", "e", "c", "zz", "a", "g", "f0", ext, "cc"},
        {"c", "a", "c", "0", own_ext},
    };
    for (auto* t : {&tx, &reader}) {
        // One buffer for every read, as a scan reuses it batch after batch.
        Packed packed;
        for (const auto& keys : cases) {
            std::vector<Key> ks(keys.begin(), keys.end());
            std::vector<std::optional<Val>> expected;
            for (const Key& k : ks) expected.push_back(t->get(k).value());
            auto got = t->get_each(ks);
            ASSERT_OK(got);
            EXPECT_EQ(*got, expected) << testing::PrintToString(keys);
            const std::vector<std::string_view> views(ks.begin(), ks.end());
            ASSERT_OK(t->get_each_into(views, std::nullopt, packed));
            ASSERT_EQ(packed.size(), ks.size());
            for (size_t i = 0; i < ks.size(); ++i) {
                EXPECT_EQ(packed.has(i), expected[i].has_value()) << ks[i];
                if (packed.has(i)) {
                    EXPECT_EQ(packed[i], *expected[i]) << ks[i];
                }
            }
        }
    }
    // The reader sees neither the writer's own writes nor the later commit.
    EXPECT_EQ(reader.get("c").value(), "ccc");
    EXPECT_EQ(reader.get("g").value(), "ggg");
    ASSERT_OK(reader.cancel());
    ASSERT_OK(tx.cancel());
    const std::vector<Key> one{"a"};
    EXPECT_FALSE(tx.get_each(one).has_value());
    Packed packed;
    const std::vector<std::string_view> views{"a", "b"};
    EXPECT_FALSE(tx.get_each_into(views, std::nullopt, packed).has_value());
}

TEST_F(Transaction, WriteWriteConflictIsRetryableAndEndsTheLoser) {
    struct Case {
        const char* name;
        std::function<Status(RocksdbTransaction&)> first, second;
        bool second_commits;
    };
    auto put = [](const char* k) { return [k](RocksdbTransaction& t) { return t.put(k, "x"); }; };
    auto set = [](const char* k) { return [k](RocksdbTransaction& t) { return t.set(k, "x"); }; };
    auto del = [](const char* k) { return [k](RocksdbTransaction& t) { return t.del(k); }; };
    auto read = [](const char* k) {
        return [k](RocksdbTransaction& t) -> Status {
            QVR_TRY(t.get(k));
            return t.set("unrelated", "x");
        };
    };
    // A tracked key conflicts as a written one does, and never with one only tracked. A table's
    // gate refuses a build whose snapshot misses a write of the table's records, and a write
    // whose snapshot misses a build or a definition of one of its indexes, and nothing else:
    // writers of one table never refuse each other, a definition waits for no write, and other
    // tables stay apart. Each writes a key of its own besides, so that it has a write to commit.
    auto track = [](const char* k, const char* own) {
        return [=](RocksdbTransaction& t) -> Status {
            QVR_CHECK(t.track(k));
            return t.set(own, "x");
        };
    };
    auto use = [](TableUse u, const char* tb, const char* own) {
        return [=](RocksdbTransaction& t) {
            t.use_table("ns", "db", tb, u);
            return t.set(own, "x");
        };
    };
    // A removal lets go of the gates of its table, its database's or its namespace's tables.
    auto remove = [](std::optional<std::string_view> db, std::optional<std::string_view> tb,
                     const char* own) {
        return [=](RocksdbTransaction& t) {
            t.remove_gates("ns", db, tb);
            return t.set(own, "x");
        };
    };
    // A write under a table of another database, or under a database or a namespace itself.
    auto under = [](std::optional<std::string_view> db, std::optional<std::string_view> tb,
                    TableUse u, const char* own) {
        return [=](RocksdbTransaction& t) {
            t.use_names("ns", db, tb, u);
            return t.set(own, "x");
        };
    };
    // A grant of an access method of a database, of the namespace (no `db`) or of the root
    // (no `ns`), and the method's removal.
    auto grant = [](std::optional<std::string_view> ns, std::optional<std::string_view> db,
                    const char* ac, const char* own) {
        return [=](RocksdbTransaction& t) {
            t.use_access(ns, db, ac, TableUse::Under);
            return t.set(own, "x");
        };
    };
    auto remove_access = [](std::optional<std::string_view> ns, std::optional<std::string_view> db,
                            const char* ac, const char* own) {
        return [=](RocksdbTransaction& t) {
            t.remove_access_gate(ns, db, ac);
            return t.set(own, "x");
        };
    };
    const TableUse write = TableUse::Write, build = TableUse::Build, define = TableUse::Define;
    const std::optional<std::string_view> none;
    const Case cases[] = {
        // An access method's grants meet its removal and those of the names above it, whichever
        // commits first, and nothing named as they are but of another kind.
        {"a grant after its method's removal", remove_access("ns", "db", "ac", "a"),
         grant("ns", "db", "ac", "b"), false},
        {"a method's removal after a grant it missed", grant("ns", "db", "ac", "a"),
         remove_access("ns", "db", "ac", "b"), false},
        {"a root method's removal after a grant it missed", grant(none, none, "ac", "a"),
         remove_access(none, none, "ac", "b"), false},
        {"a database's removal after a grant of its method", grant("ns", "db", "ac", "a"),
         remove("db", none, "b"), false},
        {"a grant of a namespace's method after its removal", remove(none, none, "a"),
         grant("ns", none, "ac", "b"), false},
        {"a grant of another method beside a removal", remove_access("ns", "db", "other", "a"),
         grant("ns", "db", "ac", "b"), true},
        {"a grant of the namespace's method beside a database's removal", remove("db", none, "a"),
         grant("ns", none, "db", "b"), true},
        {"a root method's grant beside the namespace of its name's removal",
         remove(none, none, "a"), grant(none, none, "ns", "b"), true},
        {"a table's removal beside a grant of the method of its name", grant("ns", "db", "t", "a"),
         remove("db", "t", "b"), true},
        {"a method's removal beside a write of the table of its name", use(write, "t", "a"),
         remove_access("ns", "db", "t", "b"), true},
        {"both put the same new key", put("new"), put("new"), false},
        {"both set an existing key", set("old"), set("old"), false},
        {"delete against set", del("old"), set("old"), false},
        {"different keys", set("k1"), set("k2"), true},
        {"the second only read the key", set("old"), read("old"), true},
        {"a tracked key written after the snapshot", set("old"), track("old", "b"), false},
        {"a key tracked by both", track("old", "a"), track("old", "b"), true},
        {"a key written after it was tracked", track("old", "a"), set("old"), true},
        {"a build after a write it missed", use(write, "t", "a"), use(build, "t", "b"), false},
        {"a write after a build it missed", use(build, "t", "a"), use(write, "t", "b"), false},
        {"a write after a definition it missed", use(define, "t", "a"), use(write, "t", "b"),
         false},
        {"a definition after a write", use(write, "t", "a"), use(define, "t", "b"), true},
        {"two writers of one table", use(write, "t", "a"), use(write, "t", "b"), true},
        {"a build and a write of another table", use(build, "t", "a"), use(write, "u", "b"), true},
        {"a write and a build of another table", use(write, "u", "a"), use(build, "t", "b"), true},
        // The gate the second took before the removal committed is not the one the table's
        // later writers and definitions meet.
        {"a write through a removed table's gate", remove("db", "t", "a"), use(write, "t", "b"),
         false},
        {"a build through a removed database's gate", remove("db", std::nullopt, "a"),
         use(build, "t", "b"), false},
        {"a definition through a removed namespace's gate", remove(std::nullopt, std::nullopt, "a"),
         use(define, "t", "b"), false},
        {"a write of a table beside another's removal", remove("db", "u", "a"),
         use(write, "t", "b"), true},
        {"a write of a database beside another's removal", remove("other", std::nullopt, "a"),
         use(write, "t", "b"), true},
        // A removal deletes what its snapshot holds: one that missed a commit under its names
        // is refused, whatever the commit wrote there, and one that missed none is not.
        {"a table's removal after a write it missed", use(write, "t", "a"), remove("db", "t", "b"),
         false},
        {"a database's removal after a write it missed", use(write, "t", "a"),
         remove("db", none, "b"), false},
        {"a namespace's removal after a write it missed", use(write, "t", "a"),
         remove(none, none, "b"), false},
        {"a table's removal after a build it missed", use(build, "t", "a"), remove("db", "t", "b"),
         false},
        {"a table's removal after a definition it missed", use(define, "t", "a"),
         remove("db", "t", "b"), false},
        {"a table's removal after an edge kept under it", under("db", "t", TableUse::Under, "a"),
         remove("db", "t", "b"), false},
        {"a database's removal after a definition under it",
         under("db", none, TableUse::Under, "a"), remove("db", none, "b"), false},
        {"a namespace's removal after a definition under it",
         under(none, none, TableUse::Under, "a"), remove(none, none, "b"), false},
        {"a definition under a database after its removal", remove("db", none, "a"),
         under("db", none, TableUse::Under, "b"), false},
        {"a table's removal after a write of another table", use(write, "u", "a"),
         remove("db", "t", "b"), true},
        {"a table's removal after a definition in its database",
         under("db", none, TableUse::Under, "a"), remove("db", "t", "b"), true},
        {"a database's removal after a write of another database", under("other", "t", write, "a"),
         remove("db", none, "b"), true},
        {"a namespace's removal beside a write of another namespace", use(write, "t", "a"),
         [](RocksdbTransaction& t) {
             t.remove_gates("other", std::nullopt, std::nullopt);
             return t.set("b", "x");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load({{"old", "0"}});
        auto t1 = begin();
        auto t2 = begin();
        ASSERT_OK(c.first(t1));
        ASSERT_OK(c.second(t2));  // both saw the state of their snapshot
        ASSERT_OK(t1.commit());
        if (c.second_commits) {
            EXPECT_OK(t2.commit());
        } else {
            EXPECT_ERR(t2.commit(), TxRetryable);
            EXPECT_TRUE(t2.is_done());
            EXPECT_ERR(t2.cancel(), TxFinished);
        }
        // A writer that begins after both meets neither, nor does a definition after it.
        auto later = begin();
        ASSERT_OK(use(write, "t", "c")(later));
        ASSERT_OK(later.commit());
        auto defined = begin();
        ASSERT_OK(use(define, "t", "d")(defined));
        ASSERT_OK(defined.commit());
        auto clean = begin();
        ASSERT_OK(clean.delr(KeyRange{"", std::nullopt}));
        ASSERT_OK(clean.commit());
    }
}

// A removal that holds its table's gate commits beside a writer held off there, which is then
// refused as one from before the removal; the writer that begins after it commits. A
// transaction that holds gates itself is refused at another's gate rather than waiting there,
// and a transaction that may not run again holds nothing.
TEST_F(Transaction, ARemovalHoldingItsGateGetsThroughBesideAWriterHeldThere) {
    auto first = begin();
    first.allow_rerun(nullptr);
    EXPECT_TRUE(first.hold_gates("ns", "db", "t"));
    std::shared_ptr<GateHolds> holds = first.take_holds();
    ASSERT_OK(first.cancel());
    auto writer = begin();
    writer.use_table("ns", "db", "t", TableUse::Write);
    ASSERT_OK(writer.set("w", "x"));
    Status written;
    std::thread waiting([&] { written = writer.commit(); });
    // Another holder writing the held table is refused at once.
    auto other = begin();
    other.allow_rerun(nullptr);
    EXPECT_TRUE(other.hold_gates("ns", "db", "u"));
    other.use_table("ns", "db", "t", TableUse::Write);
    ASSERT_OK(other.set("o", "x"));
    EXPECT_ERR(other.commit(), TxRetryable);
    auto again = begin();
    again.allow_rerun(std::move(holds));
    EXPECT_FALSE(again.hold_gates("ns", "db", "t"));
    again.remove_gates("ns", "db", "t");
    ASSERT_OK(again.del("w"));
    ASSERT_OK(again.commit());
    waiting.join();
    EXPECT_ERR(written, TxRetryable);
    auto plain = begin();
    EXPECT_FALSE(plain.hold_gates("ns", "db", "t"));
    auto after = begin();
    after.use_table("ns", "db", "t", TableUse::Write);
    ASSERT_OK(after.set("w", "y"));
    ASSERT_OK(after.commit());
    ASSERT_OK(plain.cancel());
}

// A table's gate is let go of once its removal, its database's or its namespace's commits, and
// kept through a removal that does not commit.
TEST_F(Transaction, ARemovalLetsGoOfTheGatesOfItsTables) {
    const auto write = [&](const char* db, const std::string& tb) {
        auto t = begin();
        t.use_table("ns", db, tb, TableUse::Write);
        ASSERT_OK(t.set("own", "x"));
        ASSERT_OK(t.commit());
    };
    for (int i = 0; i < 10; ++i) write("db", "t" + std::to_string(i));
    for (int i = 0; i < 5; ++i) write("other", "t" + std::to_string(i));
    EXPECT_EQ(ds().table_gates(), 15u);
    const auto remove = [&](std::optional<std::string_view> db, std::optional<std::string_view> tb,
                            bool commit) {
        auto t = begin();
        t.remove_gates("ns", db, tb);
        ASSERT_OK(t.set("own", "x"));
        ASSERT_OK(commit ? t.commit() : t.cancel());
    };
    remove("db", "t0", true);
    EXPECT_EQ(ds().table_gates(), 14u);
    remove("db", "t1", false);
    EXPECT_EQ(ds().table_gates(), 14u);
    remove("db", std::nullopt, true);
    EXPECT_EQ(ds().table_gates(), 5u);
    // A table written again has a gate again.
    write("db", "t0");
    EXPECT_EQ(ds().table_gates(), 6u);
    remove(std::nullopt, std::nullopt, true);
    EXPECT_EQ(ds().table_gates(), 0u);
}

// A gate made after a removal starts from that removal only for the tables it removed: a
// writer whose snapshot is older than the removal is refused there, and nowhere else, whether
// or not the table had a gate. A removal that a rollback to a savepoint took back lets go of
// nothing and refuses no one.
TEST_F(Transaction, AGateMadeAfterARemovalStartsFromItOnlyForTheTablesItRemoved) {
    struct Case {
        const char* name;
        std::optional<std::string_view> db, tb;
        bool undone;
        // Whether a write from before the removal into db.u, db.t, other.u, and another
        // namespace's db.u commits.
        bool commits[4];
    };
    const Case cases[] = {
        {"a table", "db", "u", false, {false, true, true, true}},
        {"a database", "db", std::nullopt, false, {false, false, true, true}},
        {"a namespace", std::nullopt, std::nullopt, false, {false, false, false, true}},
        {"a table, undone", "db", "u", true, {true, true, true, true}},
    };
    int round = 0;
    for (const auto& c : cases) {
        for (const bool had_gate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (had_gate ? ", written before" : ", gateless"));
            // Names of their own in each round: no gate is left from an earlier one.
            const std::string ns = "n" + std::to_string(round),
                              other_ns = "m" + std::to_string(round);
            ++round;
            const std::pair<std::string, std::string> ns_tables[] = {
                {ns, "db.u"}, {ns, "db.t"}, {ns, "other.u"}, {other_ns, "db.u"}};
            const auto use = [](RocksdbTransaction& t, const std::string& n,
                                const std::string& at) {
                const size_t dot = at.find('.');
                t.use_table(n, at.substr(0, dot), at.substr(dot + 1), TableUse::Write);
            };
            if (had_gate) {
                auto t = begin();
                for (const auto& [n, at] : ns_tables) use(t, n, at);
                ASSERT_OK(t.set("own", "x"));
                ASSERT_OK(t.commit());
            }
            const size_t gates = ds().table_gates();
            std::vector<RocksdbTransaction> writers;
            for (size_t i = 0; i < 4; ++i) writers.push_back(begin());
            auto removal = begin();
            if (c.undone) ASSERT_OK(removal.set_savepoint());
            removal.remove_gates(ns, c.db, c.tb);
            ASSERT_OK(removal.set("removal", "x"));
            if (c.undone) ASSERT_OK(removal.rollback_to_savepoint());
            ASSERT_OK(removal.set("own", "x"));
            ASSERT_OK(removal.commit());
            if (c.undone) {
                EXPECT_EQ(ds().table_gates(), gates);
            }
            for (size_t i = 0; i < 4; ++i) {
                SCOPED_TRACE(ns_tables[i].first + "." + ns_tables[i].second);
                use(writers[i], ns_tables[i].first, ns_tables[i].second);
                ASSERT_OK(writers[i].set("w" + std::to_string(i), "x"));
                if (c.commits[i]) {
                    EXPECT_OK(writers[i].commit());
                } else {
                    EXPECT_ERR(writers[i].commit(), TxRetryable);
                }
            }
            // A writer that begins after the removal meets none of it.
            auto later = begin();
            for (const auto& [n, at] : ns_tables) use(later, n, at);
            ASSERT_OK(later.set("own", "y"));
            EXPECT_OK(later.commit());
        }
    }
}

TEST_F(Transaction, ConditionalWritesAndDeletes) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> chk;
        bool holds;
    };
    const Case cases[] = {
        {"absent, expects absent", std::nullopt, std::nullopt, true},
        {"absent, expects a value", std::nullopt, "v", false},
        {"present, expects absent", "v", std::nullopt, false},
        {"present, expects it", "value", "value", true},
        {"present, expects a prefix of it", "value", "val", false},
        {"present, expects an extension of it", "value", "values", false},
        {"present, expects other bytes", "value", "VALUE", false},
        {"empty value, expects empty", "", "", true},
        {"empty value, expects absent", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool deleting : {false, true}) {
            SCOPED_TRACE(deleting ? "delc" : "putc");
            auto setup = begin();
            ASSERT_OK(setup.del("k"));
            if (c.stored) ASSERT_OK(setup.set("k", *c.stored));
            ASSERT_OK(setup.commit());

            auto tx = begin();
            std::optional<std::string_view> chk;
            if (c.chk) chk = *c.chk;
            Status r = deleting ? tx.delc("k", chk) : tx.putc("k", "new", chk);
            if (c.holds) {
                EXPECT_OK(r);
            } else {
                EXPECT_ERR(r, TxConditionNotMet);
            }
            std::optional<Val> expect =
                c.holds ? (deleting ? std::nullopt : std::optional<Val>("new")) : c.stored;
            EXPECT_EQ(tx.get("k").value(), expect);
            ASSERT_OK(tx.commit());
            EXPECT_EQ(begin(false).get("k").value(), expect);
        }
    }
}

TEST_F(Transaction, PutInsertsOnlyMissingKeys) {
    load({{"stored", "1"}, {"gone", "1"}});
    auto tx = begin();
    EXPECT_ERR(tx.put("stored", "2"), TxKeyAlreadyExists);
    ASSERT_OK(tx.put("fresh", "1"));
    EXPECT_ERR(tx.put("fresh", "2"), TxKeyAlreadyExists);  // its own write counts
    ASSERT_OK(tx.del("gone"));
    EXPECT_OK(tx.put("gone", "2"));  // and so does its own deletion
    ASSERT_OK(tx.commit());
    auto check = begin(false);
    EXPECT_EQ(check.get("stored").value(), "1");
    EXPECT_EQ(check.get("fresh").value(), "1");
    EXPECT_EQ(check.get("gone").value(), "2");
}

// A rollback undoes what came after its savepoint whether those writes are still held back or
// something after the savepoint put them into RocksDB's transaction (a scan, a new snapshot, a
// tracked key, a nested savepoint), and in nested savepoints released or rolled back in turn.
TEST_F(Transaction, SavepointRollbackUndoesHeldAndPutWritesAlike) {
    const KeyRange all{"", std::nullopt};
    enum class Then { Nothing, Scan, Snapshot, Track, Nested, NestedReleased };
    for (const Then then : {Then::Nothing, Then::Scan, Then::Snapshot, Then::Track, Then::Nested,
                            Then::NestedReleased}) {
        SCOPED_TRACE(static_cast<int>(then));
        reopen_empty();
        load({{"a", "1"}, {"b", "1"}});
        auto tx = begin();
        ASSERT_OK(tx.set("a", "2"));
        ASSERT_OK(tx.set_savepoint());
        ASSERT_OK(tx.set("a", "3"));
        ASSERT_OK(tx.del("b"));
        switch (then) {
            case Then::Nothing:
                break;
            case Then::Scan:
                ASSERT_EQ(tx.scan(all, 10).value().size(), 1u);
                break;
            case Then::Snapshot:
                ASSERT_OK(tx.renew_snapshot());
                break;
            case Then::Track:
                ASSERT_OK(tx.track("t"));
                break;
            case Then::Nested:
            case Then::NestedReleased:
                ASSERT_OK(tx.set_savepoint());
                ASSERT_OK(tx.set("d", "4"));
                if (then == Then::Nested) {
                    ASSERT_OK(tx.rollback_to_savepoint());
                    EXPECT_EQ(tx.get("d").value(), std::nullopt);
                } else {
                    ASSERT_OK(tx.release_savepoint());
                }
                EXPECT_EQ(tx.get("a").value(), "3");
                break;
        }
        ASSERT_OK(tx.set("c", "3"));
        ASSERT_OK(tx.rollback_to_savepoint());
        // The savepoint went with the rollback.
        EXPECT_ERR(tx.rollback_to_savepoint(), Tx);
        EXPECT_EQ(tx.get("a").value(), "2");
        EXPECT_EQ(tx.get("b").value(), "1");
        EXPECT_EQ(tx.get("c").value(), std::nullopt);
        EXPECT_EQ(tx.get("d").value(), std::nullopt);
        EXPECT_EQ(tx.scan(all, 10).value().size(), 2u);
        ASSERT_OK(tx.set("e", "5"));
        ASSERT_OK(tx.commit());
        auto check = begin(false);
        EXPECT_EQ(check.get("a").value(), "2");
        EXPECT_EQ(check.get("b").value(), "1");
        EXPECT_EQ(check.get("c").value(), std::nullopt);
        EXPECT_EQ(check.get("d").value(), std::nullopt);
        EXPECT_EQ(check.get("e").value(), "5");
    }
}

TEST_F(Transaction, ReleasedSavepointNeverUndoesWorkThatSucceeded) {
    auto tx = begin();
    // Two records processed one after the other, each guarded by its own savepoint.
    ASSERT_OK(tx.set_savepoint());
    ASSERT_OK(tx.set("first", "ok"));
    ASSERT_OK(tx.release_savepoint());
    ASSERT_OK(tx.set_savepoint());
    ASSERT_OK(tx.set("second", "failed"));
    ASSERT_OK(tx.rollback_to_savepoint());
    // A further rollback finds no savepoint left instead of undoing the first record.
    EXPECT_ERR(tx.rollback_to_savepoint(), Tx);
    EXPECT_ERR(tx.release_savepoint(), Tx);
    EXPECT_EQ(tx.get("first").value(), "ok");
    EXPECT_EQ(tx.get("second").value(), std::nullopt);

    // Nested: releasing the inner one leaves the outer one in charge.
    ASSERT_OK(tx.set_savepoint());
    ASSERT_OK(tx.set("outer", "1"));
    ASSERT_OK(tx.set_savepoint());
    ASSERT_OK(tx.set("inner", "1"));
    ASSERT_OK(tx.release_savepoint());
    ASSERT_OK(tx.rollback_to_savepoint());
    EXPECT_EQ(tx.get("outer").value(), std::nullopt);
    EXPECT_EQ(tx.get("inner").value(), std::nullopt);
    EXPECT_EQ(tx.get("first").value(), "ok");
    ASSERT_OK(tx.commit());
    EXPECT_ERR(tx.set_savepoint(), TxFinished);
    EXPECT_ERR(tx.rollback_to_savepoint(), TxFinished);
}

TEST_F(Transaction, ReadOnlyRefusesWritesAndEndsByCancel) {
    load({{"a", "1"}});
    auto tx = begin(false);
    EXPECT_FALSE(tx.is_writable());
    EXPECT_ERR(tx.set("a", "2"), TxReadonly);
    EXPECT_ERR(tx.put("b", "2"), TxReadonly);
    EXPECT_ERR(tx.putc("a", "2", "1"), TxReadonly);
    EXPECT_ERR(tx.replace("a", "2"), TxReadonly);
    EXPECT_ERR(tx.del("a"), TxReadonly);
    EXPECT_ERR(tx.delc("a", "1"), TxReadonly);
    EXPECT_ERR(tx.clr("a"), TxReadonly);
    EXPECT_ERR(tx.delr(KeyRange{"", std::nullopt}), TxReadonly);
    EXPECT_ERR(tx.clrr(KeyRange{"", std::nullopt}), TxReadonly);
    EXPECT_ERR(tx.delp("a"), TxReadonly);
    EXPECT_ERR(tx.clrp("a"), TxReadonly);
    EXPECT_EQ(tx.get("a").value(), "1");
    EXPECT_EQ(tx.count(KeyRange{"", std::nullopt}).value(), 1u);

    EXPECT_ERR(tx.commit(), TxReadonly);
    EXPECT_FALSE(tx.is_done());  // still open, still readable
    EXPECT_EQ(tx.get("a").value(), "1");
    EXPECT_OK(tx.cancel());
    EXPECT_ERR(tx.cancel(), TxFinished);
    EXPECT_EQ(begin(false).get("a").value(), "1");
}

// Each read-only transaction starts at a fresh snapshot with no savepoint, however the one
// before it ended, and open ones stay apart.
TEST_F(Transaction, AReadOnlyBeginStartsAfreshAfterEarlierOnes) {
    load({{"a", "1"}});
    {
        auto cancelled = begin(false);
        EXPECT_EQ(cancelled.get("a").value(), "1");
        ASSERT_OK(cancelled.set_savepoint());
        ASSERT_OK(cancelled.cancel());
        auto dropped = begin(false);
        ASSERT_OK(dropped.set_savepoint());
    }
    auto writer = begin();
    ASSERT_OK(writer.set("a", "2"));
    ASSERT_OK(writer.commit());
    for (int round = 0; round < 3; ++round) {
        auto next = begin(false);
        EXPECT_EQ(next.get("a").value(), "2");
        EXPECT_FALSE(next.rollback_to_savepoint());
        EXPECT_EQ(next.get("a").value(), "2");
        ASSERT_OK(next.cancel());
    }
    auto before = begin(false);
    auto later = begin();
    ASSERT_OK(later.set("a", "3"));
    ASSERT_OK(later.commit());
    auto after = begin(false);
    EXPECT_EQ(before.get("a").value(), "2");
    EXPECT_EQ(after.get("a").value(), "3");
}

// Read-only transactions that begin while the database takes no write share one snapshot;
// each still reads every commit made before its begin and none made after, whichever of the
// others are open or ended, and a deletion committed after one began is seen by the next.
TEST_F(Transaction, ReadOnlyOnesSeeTheCommitsBeforeTheirBeginAndNoneAfter) {
    load({{"a", "1"}});
    const auto commit = [&](const char* key, std::optional<std::string> value) {
        auto w = begin();
        ASSERT_OK(value ? w.set(key, *value) : w.del(key));
        ASSERT_OK(w.commit());
    };
    const auto read = [](RocksdbTransaction& t, const char* key) {
        return t.get(key).value().value_or("-");
    };
    auto r1 = begin(false);
    auto r2 = begin(false);
    commit("a", "2");
    auto r3 = begin(false);
    {
        // Began with no write since r3: the same reads, and r3 outlives it.
        auto r4 = begin(false);
        EXPECT_EQ(read(r4, "a"), "2");
        ASSERT_OK(r4.cancel());
    }
    // A writing transaction that commits nothing, and one cancelled, change nothing.
    auto idle = begin();
    ASSERT_OK(idle.commit());
    auto dropped = begin();
    ASSERT_OK(dropped.set("a", "never"));
    ASSERT_OK(dropped.cancel());
    auto r5 = begin(false);
    commit("a", std::nullopt);
    commit("b", "3");
    auto r6 = begin(false);
    EXPECT_EQ(read(r1, "a"), "1");
    EXPECT_EQ(read(r2, "a"), "1");
    EXPECT_EQ(read(r3, "a"), "2");
    EXPECT_EQ(read(r5, "a"), "2");
    EXPECT_EQ(read(r5, "b"), "-");
    EXPECT_EQ(read(r6, "a"), "-");
    EXPECT_EQ(read(r6, "b"), "3");
    ASSERT_OK(r1.cancel());
    ASSERT_OK(r3.cancel());
    auto r7 = begin(false);
    EXPECT_EQ(read(r7, "b"), "3");
    EXPECT_EQ(read(r2, "a"), "1");
    EXPECT_EQ(read(r6, "a"), "-");
}

// A read-only transaction reads the database at snapshots of its own; its savepoints and
// renewed snapshots behave as a writing transaction's do when it has written nothing.
TEST_F(Transaction, AReadOnlyOneKeepsSavepointsAndSnapshotsAsAWritingOneDoes) {
    load({{"a", "1"}});
    RocksdbTransaction ro = begin(false), rw = begin();
    const auto commit_a = [&](const char* v) {
        auto w = begin();
        ASSERT_OK(w.set("a", v));
        ASSERT_OK(w.commit());
    };
    std::vector<std::string> seen[2];
    const auto step = [&](const std::function<std::string(RocksdbTransaction&)>& f) {
        seen[0].push_back(f(ro));
        seen[1].push_back(f(rw));
    };
    const auto status = [](const Status& s) { return s ? std::string("ok") : s.error().message(); };
    const auto read = [](RocksdbTransaction& t) { return t.get("a").value().value_or("-"); };
    step([&](RocksdbTransaction& t) { return status(t.rollback_to_savepoint()); });
    step([&](RocksdbTransaction& t) { return status(t.release_savepoint()); });
    step([&](RocksdbTransaction& t) { return status(t.set_savepoint()); });
    commit_a("2");
    step(read);
    step([&](RocksdbTransaction& t) { return status(t.renew_snapshot()); });
    step(read);
    step([&](RocksdbTransaction& t) { return status(t.set_savepoint()); });
    commit_a("3");
    step([&](RocksdbTransaction& t) { return status(t.renew_snapshot()); });
    step(read);
    step([&](RocksdbTransaction& t) { return status(t.release_savepoint()); });
    step(read);
    step([&](RocksdbTransaction& t) { return status(t.rollback_to_savepoint()); });
    step(read);
    step([&](RocksdbTransaction& t) { return status(t.rollback_to_savepoint()); });
    step([&](RocksdbTransaction& t) { return status(t.cancel()); });
    step([&](RocksdbTransaction& t) { return status(t.renew_snapshot()); });
    EXPECT_EQ(seen[0], seen[1]);
    // The reads: the first snapshot, renewed past each commit, back at the first savepoint.
    EXPECT_EQ((std::vector<std::string>{seen[0][3], seen[0][5], seen[0][8], seen[0][12]}),
              (std::vector<std::string>{"1", "2", "3", "1"}));
}

TEST_F(Transaction, EveryOperationAfterTheEndIsRefused) {
    const KeyRange all{"", std::nullopt};
    using Op = std::function<Status(RocksdbTransaction&)>;
    auto status = [](auto r) -> Status {
        if (r.has_value()) return {};
        return std::move(r).error();
    };
    const std::pair<const char*, Op> ops[] = {
        {"commit", [](auto& t) { return t.commit(); }},
        {"cancel", [](auto& t) { return t.cancel(); }},
        {"exists", [&](auto& t) { return status(t.exists("a")); }},
        {"get", [&](auto& t) { return status(t.get("a")); }},
        {"set", [](auto& t) { return t.set("a", "2"); }},
        {"put", [](auto& t) { return t.put("z", "2"); }},
        {"putc", [](auto& t) { return t.putc("a", "2", "1"); }},
        {"del", [](auto& t) { return t.del("a"); }},
        {"delc", [](auto& t) { return t.delc("a", "1"); }},
        {"keys", [&](auto& t) { return status(t.keys(all, 10)); }},
        {"keysr", [&](auto& t) { return status(t.keysr(all, 10)); }},
        {"scan", [&](auto& t) { return status(t.scan(all, 10)); }},
        {"scanr", [&](auto& t) { return status(t.scanr(all, 10)); }},
        {"getr", [&](auto& t) { return status(t.getr(all)); }},
        {"count", [&](auto& t) { return status(t.count(all)); }},
        {"batch_keys", [&](auto& t) { return status(t.batch_keys(all, 10)); }},
        {"batch_keys_vals", [&](auto& t) { return status(t.batch_keys_vals(all, 10)); }},
        {"batch_keys_vals_versions",
         [&](auto& t) { return status(t.batch_keys_vals_versions(all, 10)); }},
        {"delr", [&](auto& t) { return t.delr(all); }},
        {"delp", [](auto& t) { return t.delp("a"); }},
        {"clrr", [&](auto& t) { return t.clrr(all); }},
        {"clrp", [](auto& t) { return t.clrp("a"); }},
    };
    load({{"a", "1"}});
    for (const char* ending : {"commit", "cancel", "cancel read-only"}) {
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(std::string(ending) + " then " + name);
            bool writable = std::string_view(ending) != "cancel read-only";
            auto tx = begin(writable);
            ASSERT_OK(tx.set_savepoint());
            if (writable) ASSERT_OK(tx.set("a", "ended"));
            ASSERT_OK(std::string_view(ending) == "commit" ? tx.commit() : tx.cancel());
            EXPECT_TRUE(tx.is_done());
            EXPECT_ERR(op(tx), TxFinished);
        }
    }
    // A committed write stays; a cancelled one is gone.
    EXPECT_EQ(begin(false).get("a").value(), "ended");
}

TEST_F(Transaction, VersionsAreRefusedBeforeAnythingElse) {
    const KeyRange all{"", std::nullopt};
    auto tx = begin();
    ASSERT_OK(tx.commit());
    // Also on a finished transaction: the version is looked at first.
    EXPECT_ERR(tx.get("a", 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.exists("a", 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.set("a", "1", 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.put("a", "1", 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.keys(all, 1, 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.keysr(all, 1, 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.scan(all, 1, 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.scanr(all, 1, 1), UnsupportedVersionedQueries);
    EXPECT_ERR(tx.scan_all_versions(all, 1), UnsupportedVersionedQueries);

    auto open = begin(false);
    EXPECT_ERR(open.getr(all, 7), UnsupportedVersionedQueries);
    EXPECT_ERR(open.batch_keys(all, 10, 7), UnsupportedVersionedQueries);
    EXPECT_ERR(open.batch_keys_vals_versions(all, 10), UnsupportedVersionedQueries);
}

TEST_F(Transaction, DataSurvivesCloseAndReopen) {
    for (Env env : {Env{}, Env{{"NIMBRAL_ROCKSDB_BACKGROUND_FLUSH", "true"},
                               {"NIMBRAL_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", "3600000"}}}) {
        SCOPED_TRACE(env.empty() ? "default" : "background flush");
        open(env);
        {
            auto tx = begin();
            ASSERT_OK(tx.set("kept", env.empty() ? "a" : "b"));
            ASSERT_OK(tx.commit());
        }
        // A transaction still alive keeps the database open after the datastore is gone.
        auto late = begin();
        close();
        ASSERT_OK(late.set("late", "yes"));
        ASSERT_OK(late.commit());
        { auto drop = std::move(late); }  // the last holder: the database closes here

        open();
        auto check = begin(false);
        EXPECT_EQ(check.get("kept").value(), env.empty() ? "a" : "b");
        EXPECT_EQ(check.get("late").value(), "yes");
        ASSERT_OK(check.cancel());
        ASSERT_OK(ds().shutdown());
        EXPECT_EQ(begin(false).get("kept").value(), env.empty() ? "a" : "b");  // still open
    }
}

TEST(Datastore, OpenRefusesBadSettingsAndALockedDirectory) {
    struct Case {
        Env env;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{{"NIMBRAL_ROCKSDB_BLOB_COMPRESSION_TYPE", "ZSTD"}},
         "There was a problem with the underlying datastore: Invalid compression type: ZSTD"},
        {{{"NIMBRAL_ROCKSDB_BLOB_COMPRESSION_TYPE", ""}},
         "There was a problem with the underlying datastore: Invalid compression type: "},
        {{{"NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL", "Trace"}},
         "There was a problem with the underlying datastore: Invalid storage engine log level "
         "specified: trace"},
        {{{"NIMBRAL_ROCKSDB_BLOB_COMPRESSION_TYPE", "zstd"},
          {"NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL", "ERROR"},
          {"NIMBRAL_ROCKSDB_COMPACTION_STYLE", "Universal"}},
         std::nullopt},
        {{{"NIMBRAL_ROCKSDB_BLOB_COMPRESSION_TYPE", "lz4"},
          {"NIMBRAL_ROCKSDB_COMPACTION_STYLE", "fifo"},
          {"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1g"},
          {"NIMBRAL_ROCKSDB_ENABLE_MEMORY_MAPPED_READS", "true"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto ds = RocksdbDatastore::open(dir.path() + "/db", settings(c.env));
        if (c.error) {
            ASSERT_FALSE(ds.has_value());
            EXPECT_EQ(ds.error().message(), *c.error);
            // Nothing was created.
            EXPECT_FALSE(std::filesystem::exists(dir.path() + "/db"));
        } else {
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            auto tx = ds->transaction(true, false);
            ASSERT_OK(tx.set("k", "v"));
            EXPECT_OK(tx.commit());
        }
    }

    TempDir dir;
    auto first = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_TRUE(first.has_value()) << describe(first);
    auto second = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), ErrorKind::Tx);
    EXPECT_NE(second.error().message().find("LOCK"), std::string::npos) << second.error().message();
}

}  // namespace
}  // namespace kvs_test
