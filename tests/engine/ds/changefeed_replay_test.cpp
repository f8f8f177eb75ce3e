// A change feed replayed from its first entry ends at what its table holds, after every statement
// of a drawn run whose writes' own events, functions and subqueries write the same record back:
// UPDATE, UPSERT, INSERT ... ON DUPLICATE KEY UPDATE, RELATE, CREATE and DELETE, alone and in
// transactions. Where the feed keeps originals, each entry's patch turns the record the replay
// holds into the one the entry stores.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/sql/value/value_diff.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/live_test_util.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

using catalogue_test::session_of;
using catalogue_test::Who;

// The events write the record back as its field `ev` asks: 'n' makes n 1 after an update, 'del'
// deletes the record after an update, 'up' updates it after its creation (which the update event
// then sees), 'back' creates it again after its deletion. `fn::bump` upserts the record it is
// given, `fn::drop` deletes it.
constexpr const char* kSetup =
    "DEFINE EVENT n ON c WHEN $event = 'UPDATE' AND $after.ev = 'n' AND $after.n != 1 THEN "
    "(UPDATE $after.id SET n = 1);"
    "DEFINE EVENT del ON c WHEN $event = 'UPDATE' AND $after.ev = 'del' THEN (DELETE $after.id);"
    "DEFINE EVENT up ON c WHEN $event = 'CREATE' AND $after.ev = 'up' THEN "
    "(UPDATE $after.id SET ev = 'n', n = 7);"
    "DEFINE EVENT back ON c WHEN $event = 'DELETE' AND $before.ev = 'back' THEN "
    "(CREATE $before.id SET ev = 'gone', n = 0);"
    "DEFINE FUNCTION fn::bump($id: record) { UPSERT $id SET n = 5, m += 1 RETURN NONE; RETURN "
    "true } PERMISSIONS FULL;"
    "DEFINE FUNCTION fn::drop($id: record) { DELETE $id RETURN NONE; RETURN true } PERMISSIONS "
    "FULL;";

class Draw {
  public:
    explicit Draw(uint64_t seed) : rng_(seed) {}

    // One statement, or a transaction of two or three.
    std::string statement() {
        if (pick(8) == 0) {
            std::string out = "BEGIN; ";
            for (size_t k = 2 + pick(2); k > 0; --k) out += write() + "; ";
            return out + (pick(4) == 0 ? "CANCEL" : "COMMIT");
        }
        return write();
    }

  private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    std::string id() { return "c:" + std::to_string(1 + pick(3)); }
    std::string v() { return std::to_string(pick(10)); }
    std::string ev() {
        static const char* const kinds[] = {"none", "n", "del", "up", "back"};
        return std::string("'") + kinds[pick(5)] + "'";
    }
    // What a write's clause may do to the record it writes, besides its own fields.
    std::string back(const std::string& rec) {
        switch (pick(5)) {
            case 0:
                return ", b = fn::bump(" + rec + ")";
            case 1:
                return ", b = fn::drop(" + rec + ")";
            case 2:
                return ", b = (UPSERT " + rec + " SET w = " + v() + " RETURN NONE)";
            case 3:
                return ", b = (fn::drop(" + rec + ") AND fn::bump(" + rec + "))";
            default:
                return "";
        }
    }
    std::string write() {
        const std::string rec = id();
        const std::string set = " SET v = " + v() + ", ev = " + ev();
        switch (pick(9)) {
            case 0:
                return "UPDATE " + rec + set + back(rec);
            case 1:
                return "UPSERT " + rec + set + back(rec);
            case 2:
                return "INSERT INTO c { id: " + rec + ", v: " + v() + ", ev: " + ev() +
                       " } ON DUPLICATE KEY UPDATE v += 1, ev = " + ev() + back(rec);
            case 3:
                return "RELATE a:1->" + rec + "->b:1" + set + back(rec);
            case 4:
                return "DELETE " + rec + (pick(2) == 0 ? " WHERE fn::bump(" + rec + ")" : "");
            case 5:
                return "CREATE " + rec + set + back(rec);
            case 6:
                return "UPDATE c" + set;
            case 7:
                return "UPDATE " + rec + " SET v = " + v() + " WHERE fn::bump(" + rec + ")";
            default:
                return "DELETE c WHERE v > " + v();
        }
    }

    std::mt19937_64 rng_;
};

struct Store {
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
};

// The value of the last statement of `text`, run as root; none where it failed.
sql::Value last_value(Datastore& ds, const std::string& text) {
    auto r = ds.execute(text, session_of(Who::Root), {});
    if (!r || r->empty() || !r->back().result) {
        ADD_FAILURE() << text << ": "
                      << (!r           ? r.error().message()
                          : r->empty() ? "no answer"
                                       : r->back().result.error().message());
        return {};
    }
    return *r->back().result;
}

// `v` as SELECT * shows it: an edge's marker `__` is the store's.
std::string shown(sql::Value v) {
    if (auto* o = v.get_if<sql::Object>()) (void)o->remove("__");
    return v.to_string();
}

std::string id_of(const sql::Value& record) {
    const auto* o = record.get_if<sql::Object>();
    const sql::Value* id = o ? o->get("id") : nullptr;
    return id ? id->to_string() : "no id in " + record.to_string();
}

// The records of c as the feed replayed from its first entry leaves them, taken entry by entry as
// they come.
class Replay {
  public:
    // The entries after those taken, applied; what of one could not be, if any.
    std::string take(Datastore& ds) {
        const sql::Value feed = last_value(ds, "USE NS n DB d; SHOW CHANGES FOR TABLE c SINCE " +
                                                   std::to_string(next_) + " LIMIT 1000");
        const auto* entries = feed.get_if<sql::Array>();
        if (!entries) return "no entries in " + feed.to_string();
        if (entries->size() >= 1000) return "more entries than one read takes";
        for (const sql::Value& entry : entries->items) {
            const auto* e = entry.get_if<sql::Object>();
            const sql::Value* stamp = e->get("versionstamp");
            const auto* n = stamp ? stamp->get_if<sql::Number>() : nullptr;
            if (!n) return "no versionstamp in " + entry.to_string();
            // SINCE counts the transactions' stamps, the ten bytes' first eight.
            next_ = (n->as_usize() >> 16) + 1;
            for (const sql::Value& change : e->get("changes")->get_if<sql::Array>()->items)
                if (std::string failed = apply(change); !failed.empty()) return failed;
        }
        return {};
    }

    // The records replayed, one a line in the order of their ids.
    std::string records() const {
        std::string out;
        for (const auto& [id, v] : records_) out += shown(v) + "\n";
        return out;
    }

  private:
    std::string apply(const sql::Value& change) {
        const auto* c = change.get_if<sql::Object>();
        if (const sql::Value* gone = c->get("delete")) {
            records_.erase(id_of(*gone));
        } else if (const sql::Value* now = c->get("current")) {
            // Kept with its original: the patch from the record before turns it into this.
            sql::Value patched = records_[id_of(*now)];
            if (Status st = sql::patch(patched, *c->get("update")); !st)
                return "unappliable " + change.to_string() + ": " + st.error().message();
            if (!patched.eq(*now))
                return "the patch of " + change.to_string() + " gives " + patched.to_string();
            records_[id_of(*now)] = *now;
        } else if (const sql::Value* stored = c->get("update")) {
            records_[id_of(*stored)] = *stored;
        }
        return {};
    }

    std::map<std::string, sql::Value> records_;
    uint64_t next_ = 0;
};

std::string stored(Datastore& ds) {
    const sql::Value rows = last_value(ds, "USE NS n DB d; SELECT * FROM c ORDER BY id");
    std::string out;
    if (const auto* a = rows.get_if<sql::Array>())
        for (const sql::Value& r : a->items) out += shown(r) + "\n";
    return out;
}

TEST(ChangeFeedReplay, EndsAtTheStoredRecordsAfterEveryStatement) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_CF_REPLAY_SEED");
    const char* steps_given = std::getenv("QVR_CF_REPLAY_STEPS");
    const size_t steps = steps_given ? std::strtoull(steps_given, nullptr, 10) : 40;
    SCOPED_TRACE(qvr_test::replay_note("QVR_CF_REPLAY_SEED", seed));
    for (const char* feed : {"CHANGEFEED 1h", "CHANGEFEED 1h INCLUDE ORIGINAL"}) {
        SCOPED_TRACE(feed);
        Draw draw(seed);
        Store s;
        (void)last_value(s.ds, std::string("USE NS n DB d; DEFINE TABLE c ") + feed +
                                   " PERMISSIONS FULL;" + kSetup + "RETURN 'made'");
        Replay replay;
        for (size_t k = 0; k < steps; ++k) {
            const std::string statement = draw.statement();
            SCOPED_TRACE(statement);
            (void)s.ds.execute("USE NS n DB d; " + statement, session_of(Who::Root), {});
            ASSERT_EQ(replay.take(s.ds), "");
            ASSERT_EQ(replay.records(), stored(s.ds));
        }
    }
}

}  // namespace
}  // namespace engine::ds
