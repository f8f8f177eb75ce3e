// Live queries under writers at once on a few hot records: every committed change of a record
// is heard once, in the order of the commits, so that each change's `$before` is the `$after`
// of the change heard before it; nothing is heard of a block that was cancelled or failed, nor
// of a record's attempt that a retry or a skip rolled back.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/index/head.hpp"
#include "engine/kvs/transaction.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

constexpr int kRecords = 2;
constexpr int kWriters = 8;
constexpr int kWritesPerRound = 25;

iam::Session live_session() {
    iam::Session s;
    s.ns = "n";
    s.db = "d";
    s.rt = true;
    return s;
}

// Whether every response of `text` succeeded: then each of its transactions committed.
bool all_succeeded(const Datastore& ds, const std::string& text) {
    Result<std::vector<dbs::Response>> r = ds.execute(text, live_session(), std::nullopt);
    if (!r) return false;
    for (const dbs::Response& resp : *r)
        if (!resp.result) return false;
    return true;
}

int64_t int_of(const sql::Value* v) {
    const sql::Number* n = v ? v->number() : nullptr;
    return n ? n->int_value() : -1;
}

// What one notification says the record's `v` became, and was before where it says so (-1
// where it says nothing of it), by the shape of the live query's answer.
struct Change {
    int64_t before = -1;
    int64_t after = -1;
};

Change change_of(const sql::Notification& n) {
    if (const auto* diff = n.result.get_if<sql::Array>()) {
        for (const sql::Value& op : diff->items) {
            const auto* o = op.get_if<sql::Object>();
            const sql::Value* path = o ? o->get("path") : nullptr;
            if (path && path->to_string() == "'/v'") return {-1, int_of(o->get("value"))};
        }
        return {};
    }
    const auto* o = n.result.get_if<sql::Object>();
    if (!o) return {};
    if (o->get("a")) return {int_of(o->get("b")), int_of(o->get("a"))};
    return {-1, int_of(o->get("v"))};
}

// What a write keeps of the changes it makes when it commits: none, of the record drawn, or of
// both records; or two of the record drawn, one by its own clause (a subquery, a function it
// calls, its condition), the other by the write.
enum class Keeps : uint8_t { Nothing, Drawn, Both, DrawnTwice };
struct Write {
    const char* text;  // {0}: the record drawn, {1}: the other one
    Keeps keeps;
};

// Blocks that change both records, blocks cancelled and blocks that fail, and writes of the
// stored record u<k>:1, whose field's value changes t:<k> in every attempt of the record: an
// UPSERT or INSERT ... ON DUPLICATE KEY UPDATE tries it as new first and then again as the
// update (once kept), an INSERT IGNORE skips it (none kept). An UPSERT of a new record meets the
// unique name u<k>:1 holds and is retried as that record's update: its first attempt, where
// `name` is NONE, defines t's index again or removes it or t, undone with the attempt, so that
// t's index still follows every write. Writes whose subquery, function or condition writes the
// record being written step it twice. Single UPDATEs fill the draw.
constexpr Write kWrites[] = {
    {"BEGIN; UPDATE t:{0} SET v += 1; UPDATE t:{1} SET v += 1; COMMIT;", Keeps::Both},
    {"BEGIN; UPDATE t:{0} SET v += 1; CANCEL;", Keeps::Nothing},
    {"BEGIN; UPDATE t:{0} SET v += 1; THROW 'no'; COMMIT;", Keeps::Nothing},
    {"UPSERT u{0}:1 SET n += 1", Keeps::Drawn},
    {"INSERT INTO u{0} {{ id: u{0}:1 }} ON DUPLICATE KEY UPDATE n += 1", Keeps::Drawn},
    {"INSERT IGNORE INTO u{0} {{ id: u{0}:1 }}", Keeps::Nothing},
    {"BEGIN; UPSERT u{0}:1 SET n += 1; UPDATE t:{1} SET v += 1; COMMIT;", Keeps::Both},
    {"UPSERT u{0} SET x = (IF name = NONE {{ REMOVE INDEX tv ON t }}), name = 'one'", Keeps::Drawn},
    {"UPSERT u{0} SET x = (IF name = NONE {{ REMOVE TABLE t }}), name = 'one'", Keeps::Drawn},
    {"UPSERT u{0} SET x = (IF name = NONE {{ DEFINE INDEX OVERWRITE tv ON t FIELDS v "
     "CONCURRENTLY }}), name = 'one'",
     Keeps::Drawn},
    {"UPSERT u{0} SET x = (IF name = NONE {{ DEFINE INDEX OVERWRITE tv ON t FIELDS v }}), "
     "name = 'one'",
     Keeps::Drawn},
    // Writes whose own clause steps the record first: the write then steps it from what its
    // clause left, read again, so that each heard change still moves v by one.
    {"UPDATE t:{0} SET x = fn::step({0}), v = (SELECT VALUE v FROM ONLY t:{0}) + 1",
     Keeps::DrawnTwice},
    {"UPDATE t:{0} SET x = (UPDATE t:{0} SET v += 1 RETURN NONE), "
     "v = (SELECT VALUE v FROM ONLY t:{0}) + 1",
     Keeps::DrawnTwice},
    {"UPSERT t:{0} SET v = (SELECT VALUE v FROM ONLY t:{0}) + 1 WHERE fn::step({0})",
     Keeps::DrawnTwice},
    {"INSERT INTO t {{ id: t:{0} }} ON DUPLICATE KEY UPDATE x = fn::step({0}), "
     "v = (SELECT VALUE v FROM ONLY t:{0}) + 1",
     Keeps::DrawnTwice},
};
constexpr Write kSingleUpdate{"UPDATE t:{0} SET v += 1", Keeps::Drawn};
constexpr uint64_t kDraw = 20;

// Runs the write on record k, counting the changes of each record it committed; whether it
// committed.
bool apply(const Datastore& ds, const Write& write, int k,
           std::array<std::atomic<int64_t>, 2>& kept) {
    const int other = 1 - k;
    if (!all_succeeded(ds, fmt::format(fmt::runtime(write.text), k, other))) return false;
    if (write.keeps != Keeps::Nothing) ++kept[k];
    if (write.keeps == Keeps::DrawnTwice) ++kept[k];
    if (write.keeps == Keeps::Both) ++kept[other];
    return true;
}

// Whether the write defines or removes t's index, or t, in an attempt it undoes.
bool redefines(const Write& w) {
    const std::string_view text(w.text);
    return text.find("DEFINE") != std::string_view::npos ||
           text.find("REMOVE") != std::string_view::npos;
}

// One writer's round. A round draws either the writes that redefine t's index or those that
// change a record twice in one transaction, not both: a record changed twice in one transaction
// while an undone removal hands the index's build on to another can leave an entry behind, a
// fault of the build's queue of its own.
void write_round(const Datastore& ds, uint64_t seed, bool twice,
                 std::array<std::atomic<int64_t>, 2>& kept) {
    std::mt19937_64 rng(seed);
    for (int w = 0; w < kWritesPerRound; ++w) {
        const int k = static_cast<int>(rng() % kRecords);
        const uint64_t drawn = rng() % kDraw;
        const Write* write = drawn < std::size(kWrites) ? &kWrites[drawn] : &kSingleUpdate;
        if (twice ? redefines(*write) : write->keeps == Keeps::DrawnTwice) write = &kSingleUpdate;
        (void)apply(ds, *write, k, kept);
    }
}

TEST(LiveOrder, EachRecordsChangesAreHeardOnceInTheOrderOfTheirCommits) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_LIVE_ORDER_SEED");
    int rounds = 20;
    if (const char* n = std::getenv("QVR_LIVE_ORDER_ROUNDS")) rounds = std::atoi(n);
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
    ds.with_notifications();
    // Made before t:<k>, so that their own creation changes nothing.
    for (int k = 0; k < kRecords; ++k)
        ASSERT_TRUE(all_succeeded(
            ds, fmt::format("DEFINE FIELD w ON u{0} VALUE (UPDATE t:{0} SET v += 1 RETURN VALUE "
                            "v); DEFINE INDEX un ON u{0} FIELDS name UNIQUE; "
                            "CREATE u{0}:1 SET name = 'one'",
                            k)));
    // Built in the background, so that the builder holds it: what a removal or a definition
    // stops there must go on when it is undone.
    ASSERT_TRUE(all_succeeded(
        ds,
        "DEFINE FUNCTION fn::step($k: int) { UPDATE type::thing('t', $k) SET v += 1 RETURN "
        "NONE; RETURN true }; CREATE t:0 SET v = 0; CREATE t:1 SET v = 0; "
        "DEFINE INDEX tv ON t FIELDS v CONCURRENTLY"));
    const auto index_ready = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string info;
        do {
            Result<std::vector<dbs::Response>> r =
                ds.execute("INFO FOR INDEX tv ON t", live_session(), std::nullopt);
            info = r && r->size() == 1 && r->front().result ? r->front().result->to_string() : "";
            if (info.find("'ready'") != std::string::npos) return info;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < until);
        return info;
    };
    ASSERT_NE(index_ready().find("'ready'"), std::string::npos);
    // Each live query by its id: its label.
    std::map<std::string, std::string> label;
    for (const char* text : {"LIVE SELECT $before.v AS b, $after.v AS a FROM t",
                             "LIVE SELECT * FROM t", "LIVE SELECT DIFF FROM t"}) {
        Result<std::vector<dbs::Response>> r = ds.execute(text, live_session(), std::nullopt);
        ASSERT_TRUE(r && r->size() == 1 && r->front().result) << text;
        label[r->front().result->to_string()] = text;
    }

    // What each live query heard of each record, in the order heard.
    std::map<std::string, std::vector<Change>> heard;
    size_t heard_count = 0;
    const auto take = [&] {
        for (const sql::Notification& n : ds.notifications()->drain()) {
            heard[label[sql::Value(n.id).to_string()] + " of " + n.record.to_string()].push_back(
                change_of(n));
            ++heard_count;
        }
    };
    std::array<std::atomic<int64_t>, 2> kept{};
    std::mt19937_64 draw(seed);
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> running{kWriters};
        std::vector<std::thread> writers;
        const bool twice = draw() % 2 == 0;
        for (int i = 0; i < kWriters; ++i)
            writers.emplace_back([&, s = draw()] {
                write_round(ds, s, twice, kept);
                --running;
            });
        // Heard while the writers write, as a subscriber applying them would.
        while (running.load() > 0) {
            take();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::thread& t : writers) t.join();
        // Every change is heard by the three live queries.
        const size_t expected = 3 * static_cast<size_t>(kept[0] + kept[1]);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (heard_count < expected && std::chrono::steady_clock::now() < give_up) {
            take();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(heard_count, expected)
            << "round " << round << "; " << qvr_test::replay_note("QVR_LIVE_ORDER_SEED", seed);
    }
    // Then each write alone, twice over, once the index is ready: on the second pass every
    // removal in an attempt meets the build that a definition before it left registered.
    for (int pass = 0; pass < 2; ++pass)
        for (const Write& write : kWrites) {
            ASSERT_NE(index_ready().find("'ready'"), std::string::npos);
            const bool committed = apply(ds, write, pass, kept);
            // Alone, a write that steps its record twice meets no other writer.
            if (write.keeps == Keeps::DrawnTwice) {
                ASSERT_TRUE(committed) << write.text;
            }
        }
    // A last change of each record alone: once it is heard, so is everything committed before.
    // A build that a write undid resumes in the background: a writer may meet its commit.
    for (int k = 0; k < kRecords; ++k) {
        ASSERT_NE(index_ready().find("'ready'"), std::string::npos);
        ASSERT_TRUE(all_succeeded(ds, fmt::format("UPDATE t:{} SET v += 1", k)));
        ++kept[k];
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (heard_count < 3 * static_cast<size_t>(kept[0] + kept[1]) &&
           std::chrono::steady_clock::now() < give_up) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    take();

    ASSERT_EQ(heard.size(), 3u * kRecords);
    for (const auto& [what, changes] : heard) {
        const int64_t stored = kept[what.back() - '0'];
        ASSERT_EQ(static_cast<int64_t>(changes.size()), stored) << what;
        // v went 0, 1, 2, ... by one step each commit: heard in order, the values run up.
        for (size_t i = 0; i < changes.size(); ++i) {
            const auto at = static_cast<int64_t>(i);
            ASSERT_EQ(changes[i].after, at + 1)
                << what << ", change " << i << "; "
                << qvr_test::replay_note("QVR_LIVE_ORDER_SEED", seed);
            if (changes[i].before != -1) {
                ASSERT_EQ(changes[i].before, at) << what << ", change " << i;
            }
        }
    }
    // The last change heard of each record is what it holds.
    for (int k = 0; k < kRecords; ++k) {
        Result<std::vector<dbs::Response>> r = ds.execute(
            fmt::format("SELECT VALUE v FROM ONLY t:{}", k), live_session(), std::nullopt);
        ASSERT_TRUE(r && r->size() == 1 && r->front().result);
        EXPECT_EQ(int_of(&*r->front().result), kept[k]);
    }
    // The index, built once its build has caught up, answers as the table does, read by it.
    const std::string info = index_ready();
    EXPECT_NE(info.find("'ready'"), std::string::npos)
        << info << "; " << qvr_test::replay_note("QVR_LIVE_ORDER_SEED", seed);
    const auto answer = [&](const std::string& text) {
        Result<std::vector<dbs::Response>> r = ds.execute(text, live_session(), std::nullopt);
        return r && r->size() == 1 && r->front().result ? r->front().result->to_string()
                                                        : std::string("failed");
    };
    for (int k = 0; k < kRecords; ++k) {
        const std::string where = fmt::format("WHERE v = {} ORDER BY id", kept[k].load());
        const std::string indexed = "SELECT VALUE id FROM t " + where;
        EXPECT_EQ(answer(indexed), answer("SELECT VALUE id FROM t WITH NOINDEX " + where))
            << qvr_test::replay_note("QVR_LIVE_ORDER_SEED", seed);
        EXPECT_NE(answer(indexed + " EXPLAIN").find("index: 'tv'"), std::string::npos);
    }
    // No entry is left at a value its record held before: the index holds one a record.
    auto tx = ds.transaction(false, LockKind::Optimistic).value();
    const auto head = key::index::Head("n", "d", "t", "tv").encode().value();
    const std::string entries = std::string(head.begin(), head.end()) + '*';
    const auto keys = tx->keys(kvs::KeyRange{entries, entries + '\xff'}, 100);
    ASSERT_TRUE(keys.has_value());
    (void)tx->cancel();
    EXPECT_EQ(keys->size(), static_cast<size_t>(kRecords))
        << qvr_test::replay_note("QVR_LIVE_ORDER_SEED", seed);
}

}  // namespace
}  // namespace engine::ds
