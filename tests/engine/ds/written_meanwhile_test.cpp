// Writes whose own clauses (a subquery in SET, a function they call, their WHERE, a field's VALUE)
// write the record being written, on every statement kind, as root and as a record user: the
// record's indexes agree with their rebuild, its views with their queries, the events' $before
// with the $after before it, and the DIFF notes of live queries of root and of a record user,
// replayed, with the stored records. And a DIFF live query over a long text answers its
// writer within a bounded amount of work, counted in looks at the statement's context.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/dbs/doc/live.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/index/head.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value_diff.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/live_test_util.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

using catalogue_test::run_in;
using catalogue_test::session_of;
using catalogue_test::Who;
using Lines = std::vector<std::string>;

// Two records, a unique and a plain index, a grouped and a plain view, an event that logs each
// change it sees in order, and the functions the rows' clauses call: `fn::bump` moves the record
// to the unique value 'taken', group 2 and v + 10 (making it where there is none), `fn::drop`
// deletes it. A field's VALUE bumps the record when it is given 'go'.
constexpr const char* kSetup =
    "DEFINE TABLE src PERMISSIONS FULL; DEFINE TABLE log PERMISSIONS FULL;"
    "DEFINE TABLE seq PERMISSIONS FULL;"
    "DEFINE INDEX ue ON src FIELDS u UNIQUE; DEFINE INDEX iv ON src FIELDS v;"
    "DEFINE FUNCTION fn::bump($id: record) { UPSERT $id SET u = 'taken', g = 2, v += 10 "
    "RETURN NONE; RETURN true } PERMISSIONS FULL;"
    "DEFINE FUNCTION fn::drop($id: record) { DELETE $id RETURN NONE; RETURN true } "
    "PERMISSIONS FULL;"
    "DEFINE FIELD w ON src VALUE IF $value = 'go' THEN fn::bump(id) ELSE $value END;"
    "DEFINE EVENT chain ON src THEN { LET $n = (UPSERT ONLY seq:0 SET n += 1 RETURN VALUE n); "
    "CREATE log SET n = $n, rec = $value.id, before = $before, after = $after };"
    "CREATE src:0 SET g = 0, v = 1, u = 'a'; CREATE src:1 SET g = 1, v = 5, u = 'b';"
    "DEFINE TABLE vg AS SELECT g, count() AS c, math::sum(v) AS s FROM src GROUP BY g;"
    "DEFINE TABLE vp AS SELECT u, v FROM src WHERE v > 2;";

// The statement kinds on each road their clauses may write the record by.
const char* const kRows[] = {
    // UPDATE: a subquery, a function, the condition, a field's VALUE.
    "UPDATE src:0 SET v += 1, bb = (UPSERT src:0 SET u = 'taken', g = 2, v += 10 RETURN NONE)",
    "UPDATE src:0 SET v += 1, bb = fn::bump(src:0)",
    "UPDATE src:0 SET v += 1 WHERE fn::bump(src:0)",
    "UPDATE src:0 SET v += 1, w = 'go'",
    // Over the table, each record writing itself.
    "UPDATE src SET v += 1, bb = fn::bump(id)",
    // Nothing changed by the write itself: the record keeps what its clause wrote.
    "UPDATE src:0 SET v = 1 WHERE fn::bump(src:0)",
    // Deleted by the clause and written again by the write.
    "UPDATE src:0 SET v += 1, bb = fn::drop(src:0)",
    "UPDATE src:0 SET v += 1, bb = (fn::drop(src:0) AND fn::bump(src:0))",
    // UPSERT of a stored record, and of a new one its clause makes (tried again as its update).
    "UPSERT src:0 SET v += 1, bb = fn::bump(src:0)",
    "UPSERT src:5 SET v = 3, bb = fn::bump(src:5)",
    "UPSERT src:5 SET v = 3, w = 'go'",
    // INSERT ... ON DUPLICATE KEY UPDATE, and a plain INSERT whose content makes the record.
    "INSERT INTO src { id: src:0, v: 7 } ON DUPLICATE KEY UPDATE v += 1, bb = fn::bump(src:0)",
    "INSERT INTO src { id: src:5, v: 3, bb: fn::bump(src:5) }",
    // CREATE, refused for a record its clause made, and one its clause made and deleted.
    "CREATE src:5 SET v = 3, bb = fn::bump(src:5)",
    "CREATE src:5 SET v = 3, bb = (fn::bump(src:5) AND fn::drop(src:5))",
    // RELATE: a new edge over a record its clause made, and a stored edge.
    "RELATE src:0->src:7->src:1 SET v = 4, bb = fn::bump(src:7)",
    "RELATE src:0->src:8->src:1 SET v = 4; RELATE src:0->src:8->src:1 SET v += 1, bb = "
    "fn::bump(src:8)",
    // DELETE whose condition writes the record, or deletes it first.
    "DELETE src:0 WHERE fn::bump(src:0)",
    "DELETE src:0 WHERE fn::drop(src:0)",
    // In a block, and a block that fails: none of it is kept.
    "BEGIN; UPDATE src:0 SET v += 1, bb = fn::bump(src:0); UPDATE src:1 SET v += 1, w = 'go'; "
    "COMMIT",
    "BEGIN; UPDATE src:0 SET v += 1, bb = fn::bump(src:0); THROW 'no'; COMMIT",
};

struct Store {
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
    Store() { ds.with_notifications(); }
};

std::string one(Datastore& ds, const std::string& text) {
    const Lines out = run_in(ds, text, session_of(Who::Root));
    return out.size() == 1 ? out[0] : "expected one answer to " + text;
}

// The keys of index `ix` on src as the store holds them.
std::vector<std::string> index_keys(Datastore& ds, const char* ix) {
    return query_table::index_keys(ds, "n", "d", "src", ix);
}

// `v` as SELECT * shows it: an edge's marker `__` is the store's, which the events' and live
// queries' records keep.
std::string shown(sql::Value v) {
    if (auto* o = v.get_if<sql::Object>()) (void)o->remove("__");
    return v.to_string();
}

// The record of each id as the DIFF notes of one live query tell it, from the records as they
// stood when it started.
class Replay {
  public:
    explicit Replay(Datastore& ds, const std::string& tb = "src",
                    const iam::Session& as = session_of(Who::Root)) {
        auto all = run_in(ds, "SELECT * FROM " + tb, as);
        const auto rows = syn::value(all.at(0)).value();
        for (const sql::Value& r : rows.get_if<sql::Array>()->items)
            records_[r.get_if<sql::Object>()->get("id")->to_string()] = r;
    }
    // One note: a create or update carries the patch from what the record was, a delete the
    // record it was.
    std::string apply(const sql::Notification& n) {
        sql::Value& at = records_[n.record.to_string()];
        if (n.action == sql::NotificationAction::Delete) {
            at = sql::Value();
            return {};
        }
        Status patched = sql::patch(at, n.result);
        return patched ? std::string() : "unappliable patch " + n.result.to_string();
    }
    // The records the notes leave, none where they tell of none.
    std::string told() const {
        std::string out;
        for (const auto& [id, v] : records_)
            if (!v.is_none()) out += shown(v) + "\n";
        return out;
    }

  private:
    std::map<std::string, sql::Value> records_;
};

// Every record of src as the store holds it (as `as` may see it), one a line in the order of
// their ids.
std::string stored_records(Datastore& ds, const std::string& tb = "src",
                           const iam::Session& as = session_of(Who::Root)) {
    const Lines all = run_in(ds, "SELECT * FROM " + tb + " ORDER BY id", as);
    if (all.size() != 1) return "expected one answer";
    const auto rows = syn::value(all[0]).value();
    std::string out;
    for (const sql::Value& r : rows.get_if<sql::Array>()->items) out += r.to_string() + "\n";
    return out;
}

TEST(WrittenMeanwhile, IndexesViewsEventsAndNotesFollowTheRecordTheWriteFound) {
    for (const char* row : kRows) {
        for (const Who writer : {Who::Root, Who::RecordUser}) {
            SCOPED_TRACE(std::string(row) +
                         (writer == Who::Root ? " (as root)" : " (as a record user)"));
            Store s;
            Datastore& ds = s.ds;
            for (const std::string& out : run_in(ds, kSetup, session_of(Who::Root)))
                ASSERT_EQ(out.find("rror"), std::string::npos) << out;
            // A live query of root's and one of a record user's.
            std::map<std::string, Replay> replays;
            for (const Who listener : {Who::Root, Who::RecordUser}) {
                const Lines id = run_in(ds, "LIVE SELECT DIFF FROM src", session_of(listener));
                ASSERT_EQ(id.size(), 1u);
                replays.emplace(id[0], Replay(ds));
            }
            (void)run_in(ds, row, session_of(writer));

            // Each index holds what its rebuild writes.
            for (const char* ix : {"ue", "iv"}) {
                const std::vector<std::string> kept = index_keys(ds, ix);
                EXPECT_EQ(one(ds, std::string("REBUILD INDEX ") + ix + " ON src"), "NONE");
                EXPECT_EQ(kept, index_keys(ds, ix)) << ix;
            }
            // A value no record holds is free.
            const std::string taken =
                one(ds, "SELECT VALUE id FROM src WITH NOINDEX WHERE u = 'taken'");
            if (taken == "[]") {
                EXPECT_EQ(one(ds, "CREATE src:9 SET u = 'taken', g = 9, v = 0 RETURN VALUE u"),
                          "['taken']");
            }
            // Each view holds what its query gives.
            EXPECT_EQ(one(ds, "RETURN array::sort((SELECT VALUE [g, c, s] FROM vg))"),
                      one(ds,
                          "RETURN array::sort((SELECT VALUE [g, c, s] FROM (SELECT g, "
                          "count() AS c, math::sum(v) AS s FROM src GROUP BY g)))"));
            EXPECT_EQ(one(ds, "RETURN array::sort((SELECT VALUE [record::id(id), u, v] FROM vp))"),
                      one(ds,
                          "RETURN array::sort((SELECT VALUE [record::id(id), u, v] FROM src "
                          "WHERE v > 2))"));
            // Each change an event saw starts where the one before it ended, and the last ends
            // where the record is.
            const auto log =
                syn::value(one(ds, "SELECT n, rec, before, after FROM log ORDER BY n")).value();
            std::map<std::string, std::string> last;
            for (const sql::Value& entry : log.get_if<sql::Array>()->items) {
                const auto* o = entry.get_if<sql::Object>();
                const std::string rec = o->get("rec")->to_string();
                const sql::Value* before = o->get("before");
                EXPECT_EQ(before ? shown(*before) : "NONE", last.contains(rec) ? last[rec] : "NONE")
                    << rec;
                const sql::Value* after = o->get("after");
                last[rec] = after ? shown(*after) : "NONE";
            }
            for (const auto& [rec, after] : last)
                EXPECT_EQ(after, one(ds, "SELECT * FROM ONLY " + rec)) << rec;
            // The notes of each live query, replayed, give the records stored. A commit hands
            // its notes on from a task of its own: they are taken until they tell the records,
            // or for ten seconds.
            const std::string stored = stored_records(ds);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            const auto all_told = [&] {
                for (const auto& [id, replay] : replays)
                    if (replay.told() != stored) return false;
                return true;
            };
            do {
                for (const sql::Notification& n : ds.notifications()->drain()) {
                    const auto replay = replays.find(sql::Value(n.id).to_string());
                    ASSERT_NE(replay, replays.end());
                    EXPECT_EQ(replay->second.apply(n), "");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } while (!all_told() && std::chrono::steady_clock::now() < give_up);
            for (const auto& [id, replay] : replays) EXPECT_EQ(replay.told(), stored) << id;
        }
    }
}

// A DIFF live query over a text of 300,000 characters that an UPDATE replaces with an unrelated
// one: the UPDATE answers within a few thousand looks at its context (a look every 65,536 steps;
// the patch alone would take millions), and the note, a `replace` carrying the new text, turns
// the record told before into the one stored. A small change of the same text is still told as
// a patch of the text.
TEST(LiveDiffNotes, ALongTextReplacedWithAnUnrelatedOneIsToldWithinABoundedWork) {
    Store s;
    Datastore& ds = s.ds;
    const std::string random_text =
        "string::join('', rand::string(60000), rand::string(60000), rand::string(60000), "
        "rand::string(60000), rand::string(60000))";
    ASSERT_EQ(one(ds, "{ CREATE t:1 SET s = " + random_text +
                          "; CREATE other:1 SET s = " + random_text + "; RETURN 'made' }"),
              "'made'");
    ASSERT_EQ(run_in(ds, "LIVE SELECT DIFF FROM t", session_of(Who::Root)).size(), 1u);
    Replay replay(ds, "t");
    constexpr uint64_t kLooks = 4000;
    {
        const sql::StopAtLook stop({kLooks});
        EXPECT_EQ(one(ds,
                      "UPDATE t:1 SET s = (SELECT VALUE s FROM ONLY other:1) RETURN VALUE "
                      "string::len(s) TIMEOUT 1h"),
                  "[300000]");
        EXPECT_FALSE(stop.stopped(0)) << stop.looks(0);
    }
    EXPECT_EQ(one(ds, "UPDATE t:1 SET s = string::concat('x', s) RETURN NONE"), "[]");
    std::vector<std::string> ops;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ops.size() < 2 && std::chrono::steady_clock::now() < give_up) {
        for (const sql::Notification& n : ds.notifications()->drain()) {
            const std::string text = n.result.to_string();
            ops.push_back(text.substr(0, text.find(',')));
            EXPECT_EQ(replay.apply(n), "");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ops, (Lines{"[{ op: 'replace'", "[{ op: 'change'"}));
    EXPECT_EQ(replay.told(), stored_records(ds, "t"));
}

// One UPDATE that replaces a text of 300,000 characters with an unrelated one, under 1, 20 and 100
// DIFF live queries of root's, or of record users: person:9, who may select the record whole, and
// person:8, from whom its field `h` is kept, by turns. The looks at the writer's context past
// those the same write makes with no listener stay within the one bound of the write's text
// patches (a look every 65,536 steps), whatever the number of listeners, and every note turns
// the record its listener was told into the one it may select now. A small change after it is
// told as a patch of the text again: the bound is each write's own.
TEST(LiveDiffNotes, TheWorkOfAWritesNotesDoesNotGrowWithItsListeners) {
    const std::string random_text =
        "string::join('', rand::string(60000), rand::string(60000), rand::string(60000), "
        "rand::string(60000), rand::string(60000))";
    const std::string setup =
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD h ON t PERMISSIONS FOR select WHERE $auth = person:9;"
        "{ CREATE t:1 SET h = 'kept', s = " +
        random_text + "; CREATE other:1 SET s = " + random_text + "; RETURN 'made' }";
    const std::string write =
        "UPDATE t:1 SET s = (SELECT VALUE s FROM ONLY other:1) RETURN VALUE string::len(s) "
        "TIMEOUT 1h";
    // The looks of the write made with no listener.
    const uint64_t alone = [&] {
        Store s;
        (void)run_in(s.ds, setup, session_of(Who::Root));
        const sql::StopAtLook count({});
        EXPECT_EQ(one(s.ds, write), "[300000]");
        return count.looks(0);
    }();
    constexpr uint64_t kBoundLooks = doc::kWriteNoteTextSteps / sql::Watch::kStride;
    // What the listeners cost besides the patches, each a comparison and a copy of the record's
    // texts, which all 100 together make in a few looks.
    constexpr uint64_t kListenersLooks = 64;
    for (const Who who : {Who::Root, Who::RecordUser}) {
        for (const size_t listeners : {1, 20, 100}) {
            SCOPED_TRACE(std::to_string(listeners) +
                         (who == Who::Root ? " of root's" : " of record users"));
            Store s;
            Datastore& ds = s.ds;
            (void)run_in(ds, setup, session_of(Who::Root));
            struct Listener {
                iam::Session session;
                Replay replay;
            };
            std::map<std::string, Listener> heard;
            for (size_t k = 0; k < listeners; ++k) {
                const iam::Session as = session_of(who, k % 2 == 0 ? "person:9" : "person:8");
                const Lines id = run_in(ds, "LIVE SELECT DIFF FROM t", as);
                ASSERT_EQ(id.size(), 1u);
                heard.emplace(id[0], Listener{as, Replay(ds, "t", as)});
            }
            {
                const sql::StopAtLook count({});
                EXPECT_EQ(one(ds, write), "[300000]");
                EXPECT_LE(count.looks(0), alone + kBoundLooks + kListenersLooks)
                    << "alone " << alone;
            }
            EXPECT_EQ(one(ds, "UPDATE t:1 SET s = string::concat('x', s) RETURN NONE"), "[]");
            // Each note patches what its listener was told; the first carries the new text whole,
            // the second a patch of it.
            std::map<std::string, Lines> ops;
            size_t told = 0;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (told < 2 * listeners && std::chrono::steady_clock::now() < give_up) {
                for (const sql::Notification& n : ds.notifications()->drain()) {
                    const std::string id = sql::Value(n.id).to_string();
                    auto at = heard.find(id);
                    ASSERT_NE(at, heard.end());
                    EXPECT_EQ(at->second.replay.apply(n), "");
                    const std::string text = n.result.to_string();
                    ops[id].push_back(text.substr(0, text.find(',')));
                    ++told;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (const auto& [id, listener] : heard) {
                EXPECT_EQ(listener.replay.told(), stored_records(ds, "t", listener.session)) << id;
                EXPECT_EQ(ops[id], (Lines{"[{ op: 'replace'", "[{ op: 'change'"})) << id;
            }
        }
    }
}

}  // namespace
}  // namespace engine::ds
