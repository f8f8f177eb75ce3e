// Storage upkeep over a real store: count indexes compacted from the queue under the lease, and
// change feeds given their versionstamps in time and cut back to their retention.

#include "engine/ds/maintenance.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/database/vs.hpp"
#include "engine/key/index/count.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/ds_test_util.hpp"

namespace ds_test {
namespace upkeep_test {

using engine::key::Versionstamp;
using engine::sql::Datetime;
using engine::sql::Duration;

// Reads just the first statement of the text and unwraps two variants, the statement and then the
// kind of definition. D must match the text: asking for a table definition from a DEFINE INDEX
// text makes std::get throw.
template <typename D>
D parse_define(const std::string& text) {
    auto q = engine::syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text;
    return std::get<D>(std::get<engine::sql::DefineStatement>(q->statements.at(0).v).v);
}

// Writes the counter big-endian into the first eight bytes and leaves any later byte zero, so byte
// order equals counter order. stamp(258) puts 1 in byte 6 and 2 in byte 7. The key ranges and the
// decoding in feed() and times() rely on this layout.
Versionstamp stamp(uint64_t counter) {
    Versionstamp vs{};
    for (int i = 7; i >= 0; --i, counter >>= 8) vs[i] = static_cast<uint8_t>(counter);
    return vs;
}
std::string stamp_bytes(uint64_t counter) {
    const Versionstamp vs = stamp(counter);
    return std::string(vs.begin(), vs.end());
}

// Tests write definitions, queue entries and feed entries straight into the store as encoded keys,
// run one upkeep function, then read the remaining keys back. The helpers are fixed to namespace
// "ns", database "db" and mostly table "t", so a definition under another name would not line up
// with the data they write.
class UpkeepTest : public DsTest {
  protected:
    void SetUp() override {
        DsTest::SetUp();
        define_db("DEFINE DATABASE db");
    }
    // The database key uses the fixed name "db", not the parsed one, so a test can call this again
    // after SetUp to put a definition with another CHANGEFEED in the same place. The namespace is
    // stored along with it each time.
    void define_db(const std::string& text) {
        engine::sql::DefineNamespaceStatement ns;
        ns.name = "ns";
        const auto db = parse_define<engine::sql::DefineDatabaseStatement>(text);
        load({{bytes(engine::key::root::Ns({}, "ns").encode().value()), stored(ns)},
              {bytes(engine::key::namespace_::Db(std::string_view("ns"), "db").encode().value()),
               stored(db)}});
    }
    void define_table(const std::string& text) {
        const auto tb = parse_define<engine::sql::DefineTableStatement>(text);
        load({{bytes(engine::key::database::Tb({"ns", "db"}, tb.name).encode().value()),
               stored(tb)}});
    }
    // The table part of the key comes from the statement's ON clause, so the text has to say ON t
    // for the index to match what queue() and count_change() write.
    void define_index(const std::string& text) {
        const auto ix = parse_define<engine::sql::DefineIndexStatement>(text);
        load({{bytes(engine::key::table::Ix({"ns", "db", ix.what}, ix.name).encode().value()),
               stored(ix)}});
    }
    // The key carries everything and the value stays empty. Only n tells apart several entries for
    // one index, so each needs its own n or it lands on the same key.
    void queue(const std::string& ix, uint8_t n) {
        const engine::key::root::IndexCompactionKey entry("ns", "db", "t", ix, uuid(9), uuid(n));
        load({{bytes(entry.encode().value()), ""}});
    }
    // The pair of ids built from n keeps equal changes apart: two +1 changes with n 1 and 2 are
    // two keys, where the same n would give one. The ids also mark a raw change, which changes()
    // shows as "with ids"; a compacted sum has none.
    void count_change(const std::string& ix, bool pos, uint64_t amount, uint8_t n) {
        const engine::key::index::IndexCountKey delta({"ns", "db", "t", ix},
                                                      std::pair{uuid(n), uuid(n)}, pos, amount);
        load({{bytes(delta.encode().value()), ""}});
    }
    // The count changes of `ix` as "+n" / "-n", in key order.
    std::vector<std::string> changes(const std::string& ix) {
        std::vector<std::string> out;
        const auto range = engine::key::index::IndexCountKey::range("ns", "db", "t", ix).value();
        const auto from = bytes(range.begin), to = bytes(range.end);
        // The range is half-open, begin included and end excluded. Keys of other indexes such as
        // c1 next to c0 fall outside it, so a sum written under the wrong index would show up.
        for (const auto& k : all_keys()) {
            if (k < from || k >= to) continue;
            const auto c = engine::key::index::IndexCountKey::decode(
                               std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()))
                               .value();
            out.push_back((c.positive ? "+" : "-") + std::to_string(c.count) +
                          (c.origin ? " with ids" : ""));
        }
        return out;
    }
    size_t queued() {
        const auto range = engine::key::root::IndexCompactionKey::range().value();
        const auto from = bytes(range.begin), to = bytes(range.end);
        size_t n = 0;
        for (const auto& k : all_keys()) n += k >= from && k < to;
        return n;
    }
    // The clock is pinned at 1000 s, so whether a lease is still held depends on the times a test
    // picks and not on how fast it runs. The default node is uuid(1); the lease test passes a
    // different one to the first run.
    engine::Status compact(const Uuid& node = uuid(1)) {
        return engine::ds::index_compaction(
            node, begin_tx(), Duration::from_secs(5),
            [] { return *Datetime::from_timestamp(1'000, 0); }, [](auto) {});
    }

    void put_feed(uint64_t counter) {
        load({{bytes(engine::key::change::Cf("ns", "db", stamp(counter), "t").encode().value()),
               "changes"}});
    }
    void put_time(uint64_t ts, uint64_t counter) {
        load({{bytes(engine::key::database::Ts("ns", "db", ts).encode().value()),
               stamp_bytes(counter)}});
    }
    // The counters of the feed's entries, in key order.
    std::vector<uint64_t> feed() {
        std::vector<uint64_t> out;
        const auto from =
            bytes(engine::key::change::prefix_from("ns", "db", Versionstamp{}).value());
        const auto to = bytes(engine::key::change::end("ns", "db").value());
        for (const auto& k : all_keys()) {
            if (k < from || k >= to) continue;
            auto cf = engine::key::change::Cf::decode(
                          std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()))
                          .value();
            uint64_t c = 0;
            for (int i = 0; i < 8; ++i) c = c << 8 | cf.vs[i];
            out.push_back(c);
        }
        return out;
    }
    // The time index as (time, counter) pairs.
    std::vector<std::pair<uint64_t, uint64_t>> times() {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        const auto from = bytes(engine::key::database::Ts::prefix("ns", "db").value());
        const auto to = bytes(engine::key::database::Ts::suffix("ns", "db").value());
        auto tx = begin(false);
        auto kvs = tx.getr(engine::kvs::KeyRange{from, to});
        EXPECT_TRUE(kvs.has_value());
        EXPECT_OK(tx.cancel());
        for (const auto& [k, v] : *kvs) {
            auto ts = engine::key::database::Ts::decode(
                          std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()))
                          .value();
            uint64_t c = 0;
            // The value is made of char, which may be signed. Without the cast a byte of 0x80 or
            // more would be sign-extended and set all the higher bits of the counter.
            for (int i = 0; i < 8; ++i) c = c << 8 | static_cast<uint8_t>(v[i]);
            out.emplace_back(ts.ts, c);
        }
        return out;
    }
};

// The cases cover a positive net (5 + 3 - 2 = 6), a negative one (2 - 5 = -3), and a zero, which
// is stored as a non-positive change and so reads "-0". In the last, the positive changes alone
// exceed 64 bits though the net, UINT64_MAX - 1, fits.
TEST_F(UpkeepTest, CountChangesBecomeTheirSum) {
    define_table("DEFINE TABLE t");
    struct Case {
        std::vector<std::pair<bool, uint64_t>> changes;
        std::string sum;
    };
    const std::vector<Case> cases = {
        {{{true, 5}, {true, 3}, {false, 2}}, "+6"},
        {{{true, 2}, {false, 5}}, "-3"},
        {{{true, 4}, {false, 4}}, "-0"},
        {{{true, UINT64_MAX}, {true, 1}, {false, 2}}, "+" + std::to_string(UINT64_MAX - 1)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string ix = "c" + std::to_string(i);
        define_index("DEFINE INDEX " + ix + " ON t COUNT");
        uint8_t n = 0;
        for (const auto& [pos, amount] : cases[i].changes) count_change(ix, pos, amount, ++n);
        // Several entries of one index: one compaction.
        queue(ix, 1);
        queue(ix, 2);
        queue(ix, 3);
    }
    // One run has to work through all twelve queue entries, three for each of the four indexes.
    ASSERT_OK(compact());
    // Exactly one change without ids may be left per index: the raw changes must be gone, or a
    // later count would add them to the sum again.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(changes("c" + std::to_string(i)), std::vector<std::string>{cases[i].sum}) << i;
    EXPECT_EQ(queued(), 0u);
}

// "plain" exists but is not a COUNT index, and "gone" is never defined. Both keep their changes
// exactly as written, still with ids, yet their queue entries are removed so they are not picked
// up run after run.
TEST_F(UpkeepTest, EntriesOfOtherKindsOrRemovedIndexesOnlyLeaveTheQueue) {
    define_table("DEFINE TABLE t");
    define_index("DEFINE INDEX plain ON t FIELDS v");
    count_change("plain", true, 2, 1);
    count_change("gone", true, 3, 1);
    count_change("gone", true, 4, 2);
    queue("plain", 1);
    queue("gone", 2);
    ASSERT_OK(compact());
    EXPECT_EQ(changes("plain"), std::vector<std::string>{"+2 with ids"});
    EXPECT_EQ(changes("gone"), (std::vector<std::string>{"+3 with ids", "+4 with ids"}));
    EXPECT_EQ(queued(), 0u);
    // An empty queue is no failure.
    ASSERT_OK(compact());
}

TEST_F(UpkeepTest, AnotherNodesLeaseLeavesTheQueueAlone) {
    define_table("DEFINE TABLE t");
    define_index("DEFINE INDEX c ON t COUNT");
    count_change("c", true, 1, 1);
    count_change("c", true, 1, 2);
    queue("c", 1);
    // This run's clock reads 999 s, one second before the one in compact(), so the later run by
    // uuid(1) falls inside the lease taken here.
    ASSERT_OK(engine::ds::index_compaction(
        uuid(2), begin_tx(), Duration::from_secs(5),
        [] { return *Datetime::from_timestamp(999, 0); }, [](auto) {}));
    // uuid(2) compacted and now holds the lease for 10 s: uuid(1) does nothing.
    count_change("c", true, 1, 3);
    queue("c", 2);
    ASSERT_OK(compact(uuid(1)));
    // The "+2" comes from the first run and the "+1" is still raw, with its queue entry waiting.
    // The sum is listed first because a change without ids sorts before those with them.
    EXPECT_EQ(changes("c"), (std::vector<std::string>{"+2", "+1 with ids"}));
    EXPECT_EQ(queued(), 1u);
}

// The recorded time is the run's own time or one past the latest entry, whichever is greater: 100
// and 100 give 100 and 101, a clock at 50 gives 102, and 200 is taken as is. Times thus rise
// strictly, and no run overwrites an earlier entry.
TEST_F(UpkeepTest, EachRunRecordsTheNextVersionstampUnderALaterTime) {
    ASSERT_EQ(engine::ds::changefeed_versionstamp(begin_tx(), 100).value(), stamp(1));
    ASSERT_EQ(engine::ds::changefeed_versionstamp(begin_tx(), 100).value(), stamp(2));
    // The clock went back: the time still moves on from the latest entry.
    ASSERT_EQ(engine::ds::changefeed_versionstamp(begin_tx(), 50).value(), stamp(3));
    ASSERT_EQ(engine::ds::changefeed_versionstamp(begin_tx(), 200).value(), stamp(4));
    EXPECT_EQ(times(),
              (std::vector<std::pair<uint64_t, uint64_t>>{{100, 1}, {101, 2}, {102, 3}, {200, 4}}));
    // Besides the time index, the latest stamp is kept under its own key, and the two must agree.
    EXPECT_EQ(committed(bytes(engine::key::database::Vs("ns", "db").encode().value())),
              stamp_bytes(4));

    // Without databases there is nothing to record.
    reopen_empty();
    // The outer value() shows the call succeeded; the empty optional inside says no stamp was
    // made.
    EXPECT_EQ(engine::ds::changefeed_versionstamp(begin_tx(), 100).value(), std::nullopt);
}

// The horizon is the run's time less the longest retention, and the latest time entry at or before
// it gives the first stamp to keep. With 1h at 87400 the horizon is 83800, which finds 80000 → 6,
// so 6, 7 and 8 stay. With 1d it is 1000, which matches 1000 → 2 exactly. With 1h at 4599 it is
// 999, before every entry, so nothing is dropped.
TEST_F(UpkeepTest, CleanupKeepsWhatTheLongestRetentionNeeds) {
    struct Case {
        const char* name;
        const char* db;
        const char* table;  // none: no table
        // Seconds, on the same scale as the time index.
        uint64_t ts;
        std::vector<uint64_t> kept;
    };
    // Time index: 1000 → 2, 80000 → 6, 90000 → 8; entries at 1, 2, 3, 5, 6, 7, 8.
    const std::vector<Case> cases = {
        {"no retention: below the latest stamp at the run's time",
         "DEFINE DATABASE db",
         nullptr,
         90'000,
         {8}},
        {"the table's day outweighs the database's hour",
         "DEFINE DATABASE db CHANGEFEED 1h",
         "DEFINE TABLE t CHANGEFEED 1d",
         87'400,
         {2, 3, 5, 6, 7, 8}},
        {"the database's hour alone",
         "DEFINE DATABASE db CHANGEFEED 1h",
         nullptr,
         87'400,
         {6, 7, 8}},
        {"no time at or before the horizon",
         "DEFINE DATABASE db CHANGEFEED 1h",
         nullptr,
         4'599,
         {1, 2, 3, 5, 6, 7, 8}},
        {"a clock before the retention",
         "DEFINE DATABASE db CHANGEFEED 1d",
         nullptr,
         86'399,
         {1, 2, 3, 5, 6, 7, 8}},
        {"under a second counts as none",
         "DEFINE DATABASE db",
         "DEFINE TABLE t CHANGEFEED 500ms",
         80'000,
         {6, 7, 8}},
    };
    for (const Case& c : cases) {
        // Every case starts from an empty store, which also removes the database defined in SetUp,
        // so it has to be defined again before the run.
        reopen_empty();
        define_db(c.db);
        if (c.table) define_table(c.table);
        put_time(1'000, 2);
        put_time(80'000, 6);
        put_time(90'000, 8);
        for (uint64_t n : {1, 2, 3, 5, 6, 7, 8}) put_feed(n);
        const auto cleaned = engine::ds::changefeed_cleanup(begin_tx(), c.ts);
        ASSERT_TRUE(cleaned.has_value()) << c.name << ": " << cleaned.error().message();
        EXPECT_EQ(feed(), c.kept) << c.name;
    }
}

// Each run records a time entry; the cleanup keeps only those from the horizon's entry on (the
// one a read since the horizon starts from), so they do not pile up run after run.
TEST_F(UpkeepTest, CleanupDropsTimeEntriesBeforeTheHorizon) {
    define_db("DEFINE DATABASE db CHANGEFEED 1h");
    put_time(1'000, 2);
    put_time(80'000, 6);
    put_time(85'000, 7);
    put_time(90'000, 8);
    // The horizon is 87400 - 3600 = 83800. The entry at 80000 lies before it but stays, as it is
    // the one that maps the horizon to a stamp; only the one at 1000 goes.
    ASSERT_OK(engine::ds::changefeed_cleanup(begin_tx(), 87'400));
    EXPECT_EQ(times(),
              (std::vector<std::pair<uint64_t, uint64_t>>{{80'000, 6}, {85'000, 7}, {90'000, 8}}));
}

// The database has no retention here, so the horizon is the run's own time. The first run records
// stamp 1 at 5000 and the entry at 1 survives.
TEST_F(UpkeepTest, AProcessRunDropsWhatCameBeforeItAndRefusesAClockBefore1970) {
    put_feed(1);
    ASSERT_OK(engine::ds::changefeed_process(
        begin_tx(), std::chrono::system_clock::time_point(std::chrono::seconds(5'000))));
    // An entry at the stamp recorded for the horizon is kept.
    EXPECT_EQ(feed(), std::vector<uint64_t>{1});
    put_feed(3);
    ASSERT_OK(engine::ds::changefeed_process(
        begin_tx(), std::chrono::system_clock::time_point(std::chrono::seconds(5'001))));
    // This run records stamp 2 at 5001, then cuts below it, so 1 goes and 3 stays. The order
    // matters: cleaning up before recording would still find stamp 1 and keep both entries.
    EXPECT_EQ(feed(), std::vector<uint64_t>{3});

    auto early = engine::ds::changefeed_process(
        begin_tx(), std::chrono::system_clock::time_point(-std::chrono::milliseconds(1'500)));
    // 1.5 s before the epoch must come back as an error that names the distance, not wrap into a
    // huge unsigned time.
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().message(),
              "Internal database error: Clock may have gone backwards: 1.5s");
}

}  // namespace upkeep_test
}  // namespace ds_test
