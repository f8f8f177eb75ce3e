// INSERT and UPSERT act on the record as it is: a record INSERT stored stays stored whatever
// its output asks, an UPSERT of a stored record is computed and judged as its update and one
// of a new record as its creation. Through the datastore, as root and as a record user.
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>

#include "engine/ds/auth_store.hpp"
#include "engine/iam/signup.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

// A store with a record access method, whose user alice has signed up as the record user:alice.
class RecordUserStore {
  public:
    RecordUserStore() {
        ds.with_auth_enabled(true);
        const auto defined = run_in(
            ds,
            "DEFINE ACCESS rec ON DATABASE TYPE RECORD SIGNUP (CREATE type::thing('user', $name) "
            "SET name = $name, pw = crypto::argon2::generate($pass)) SIGNIN (SELECT * FROM user "
            "WHERE name = $name AND crypto::argon2::compare(pw, $pass)) DURATION FOR SESSION 1h;"
            "DEFINE TABLE user PERMISSIONS FOR select, update, delete WHERE id = $auth;",
            root);
        for (const std::string& out : defined) EXPECT_EQ(out, "NONE");
        sql::Object creds;
        creds.insert("NS", sql::Value(sql::Strand("n")));
        creds.insert("DB", sql::Value(sql::Strand("d")));
        creds.insert("AC", sql::Value(sql::Strand("rec")));
        creds.insert("name", sql::Value(sql::Strand("alice")));
        creds.insert("pass", sql::Value(sql::Strand("her secret")));
        auto up = iam::signup::signup(ds, alice, creds);
        EXPECT_TRUE(up) << up.error().message();
        alice.rt = true;
    }

    std::string last(const std::string& text, const iam::Session& session) {
        auto out = run_in(ds, text, session);
        return out.empty() ? std::string("no response") : out.back();
    }
    std::string as_root(const std::string& text) { return last(text, root); }
    std::string as_alice(const std::string& text) { return last(text, alice); }

    kvs_test::TempDir dir;
    ds::Datastore ds = ds::Datastore::open("rocksdb://" + dir.path()).value();
    const iam::Session root = [] {
        iam::Session s = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
        s.ns = "n";
        s.db = "d";
        s.rt = true;
        return s;
    }();
    iam::Session alice;
};

// What INSERT stores stays stored when its output is skipped: RETURN NONE, or a caller who may
// create the record but not select it. Only a taken id or unique value leaves nothing behind,
// not even the record's event, index entries or view rows.
TEST(InsertQuery, KeepsTheRecordsItStoredWhateverTheOutputAsks) {
    struct Who {
        const char* name;
        const char* select;
        bool as_alice;
    };
    for (const Who& who :
         {Who{"root", "FULL", false}, Who{"no select of the result", "WHERE x = 0", true},
          Who{"no select at all", "NONE", true}}) {
        SCOPED_TRACE(who.name);
        RecordUserStore s;
        const std::string perms =
            std::string(" PERMISSIONS FOR select ") + who.select + " FOR create, update FULL";
        for (const std::string& q :
             {"DEFINE TABLE t" + perms, "DEFINE TABLE e" + perms,
              std::string("DEFINE INDEX k ON t FIELDS k UNIQUE"),
              std::string("DEFINE TABLE seen AS SELECT x FROM t"),
              std::string("DEFINE EVENT made ON t WHEN $event = 'CREATE' THEN (CREATE log SET "
                          "of = $after.id)"),
              std::string("CREATE t:0 SET k = 0")})
            ASSERT_EQ(s.as_root(q), q.starts_with("CREATE") ? "[{ id: t:0, k: 0 }]" : "NONE") << q;
        const auto write = [&](const std::string& q) {
            return who.as_alice ? s.as_alice(q) : s.as_root(q);
        };
        for (const char* q :
             {"INSERT INTO t { id: t:1, x: 1 } ON DUPLICATE KEY UPDATE x = 2 RETURN NONE",
              "INSERT IGNORE INTO t { id: t:2, x: 1 } RETURN NONE",
              "INSERT RELATION INTO e { id: e:1, in: t:9, out: t:8 } RETURN NONE",
              "INSERT IGNORE INTO t [{ id: t:3, x: 1 }, { id: t:4, x: 1 }, { id: t:5, x: 1 }] "
              "RETURN NONE",
              // Skipped: the id is taken, and the unique value.
              "INSERT IGNORE INTO t { id: t:0, x: 1 } RETURN NONE",
              "INSERT IGNORE INTO t { id: t:6, k: 0, x: 1 } RETURN NONE",
              "INSERT IGNORE INTO t { id: t:6, k: 0, x: 1 }",
              // The content names its id: the record holding the value is not updated.
              "INSERT IGNORE INTO t { id: t:6, k: 0, x: 1 } ON DUPLICATE KEY UPDATE x = 3"})
            EXPECT_EQ(write(q), "[]") << q;
        if (who.as_alice) {
            // Stored, and not shown: alice may not select x = 1.
            EXPECT_EQ(write("INSERT IGNORE INTO t { id: t:7, x: 1 }"), "[]");
            EXPECT_EQ(write("INSERT INTO t { id: t:8, x: 1 } ON DUPLICATE KEY UPDATE x = 2"), "[]");
        } else {
            EXPECT_EQ(write("INSERT IGNORE INTO t { id: t:7, x: 1 }"), "[{ id: t:7, x: 1 }]");
            EXPECT_EQ(write("INSERT INTO t { id: t:8, x: 1 } ON DUPLICATE KEY UPDATE x = 2"),
                      "[{ id: t:8, x: 1 }]");
        }
        EXPECT_EQ(s.as_root("SELECT VALUE id FROM t"), "[t:0, t:1, t:2, t:3, t:4, t:5, t:7, t:8]");
        EXPECT_EQ(s.as_root("SELECT VALUE id FROM e"), "[e:1]");
        EXPECT_EQ(s.as_root("SELECT VALUE id FROM t WHERE k = 0"), "[t:0]");
        EXPECT_EQ(s.as_root("SELECT VALUE id FROM seen"),
                  "[seen:0, seen:1, seen:2, seen:3, seen:4, seen:5, seen:7, seen:8]");
        EXPECT_EQ(s.as_root("SELECT VALUE of FROM log ORDER BY of"),
                  "[t:0, t:1, t:2, t:3, t:4, t:5, t:7, t:8]");
    }
}

// An UPSERT of a stored record named without WHERE is computed on the stored values, as its
// UPDATE is; one of a record that is not stored keeps failing and creates nothing.
TEST(UpsertQuery, ComputesAStoredRecordOnItsStoredValues) {
    RecordUserStore s;
    ASSERT_EQ(s.as_root("CREATE person:1, person:2 SET name = 'ann', tags = ['a', 'b'], "
                        "visits = 3; CREATE u:1 SET n = -1"),
              "[{ id: u:1, n: -1 }]");
    struct Case {
        const char* upsert;
        const char* answer;
    };
    for (const Case& c : {
             Case{"UPSERT person:1 SET name = name + '!' RETURN name", "[{ name: 'ann!' }]"},
             Case{"UPSERT person:2 SET name = string::uppercase(name) RETURN name",
                  "[{ name: 'ANN' }]"},
             Case{"UPSERT person:1 SET n = array::len(tags) RETURN n", "[{ n: 2 }]"},
             Case{"UPSERT person:1 SET visits = visits * 2 RETURN visits", "[{ visits: 6 }]"},
             Case{"UPSERT u:1 SET n -= -9223372036854775808",
                  "[{ id: u:1, n: 9223372036854775807 }]"},
             Case{"UPSERT person:9 SET name = name + '!'",
                  "Cannot perform addition with 'NONE' and '!'"},
             Case{"UPSERT person:9 SET visits = visits * 2",
                  "Cannot perform multiplication with 'NONE' and '2'"},
         })
        EXPECT_EQ(s.as_root(c.upsert), c.answer) << c.upsert;
    EXPECT_EQ(s.as_root("SELECT * FROM person"),
              "[{ id: person:1, n: 2, name: 'ann!', tags: ['a', 'b'], visits: 6 }, { id: "
              "person:2, name: 'ANN', tags: ['a', 'b'], visits: 3 }]");
}

// A record user's UPSERT is answered as her UPDATE of the stored record is, or her CREATE of
// a new one: landed, or refused where that permission refuses it.
TEST(UpsertQuery, IsJudgedByThePermissionOfWhatItDoes) {
    RecordUserStore s;
    for (const char* q : {
             "DEFINE TABLE doc PERMISSIONS FOR select FULL FOR create, update WHERE owner = $auth",
             "DEFINE TABLE cu PERMISSIONS FOR select FULL FOR create NONE FOR update FULL",
             "DEFINE TABLE cn PERMISSIONS FOR select FULL FOR create FULL FOR update NONE",
         })
        ASSERT_EQ(s.as_root(q), "NONE") << q;
    ASSERT_EQ(s.as_root("CREATE doc:b SET owner = user:bob, n = 1; CREATE cu:1, cn:1 SET n = 1"),
              "[{ id: cu:1, n: 1 }, { id: cn:1, n: 1 }]");
    ASSERT_EQ(s.as_alice("CREATE doc:a SET owner = $auth, n = 1"),
              "[{ id: doc:a, n: 1, owner: user:alice }]");
    struct Case {
        const char* upsert;
        const char* answer;
    };
    for (const Case& c : {
             // Her own stored record, and another's.
             Case{"UPSERT doc:a SET n = 2", "[{ id: doc:a, n: 2, owner: user:alice }]"},
             Case{"UPSERT doc:b SET n = 2", "[]"},
             // New records, owned by her or not.
             Case{"UPSERT doc:c SET n = 3, owner = $auth",
                  "[{ id: doc:c, n: 3, owner: user:alice }]"},
             Case{"UPSERT doc:d SET n = 3", "[]"},
             // Updates allowed, creation not.
             Case{"UPSERT cu:1 SET n = 5", "[{ id: cu:1, n: 5 }]"},
             Case{"UPSERT cu:2 SET n = 5", "[]"},
             // Creation allowed, updates not.
             Case{"UPSERT cn:9 SET n = 1", "[{ id: cn:9, n: 1 }]"},
             Case{"UPSERT cn:1 SET n = 7", "[]"},
             // The same through a table with WHERE: nothing matches, so a record is made.
             Case{"UPSERT cn SET n = 8 WHERE n = 8 RETURN n", "[{ n: 8 }]"},
             Case{"UPSERT cu SET n = 8 WHERE n = 8", "[]"},
         })
        EXPECT_EQ(s.as_alice(c.upsert), c.answer) << c.upsert;
    EXPECT_EQ(s.as_root("SELECT VALUE [id, n] FROM doc, cu, cn WHERE n < 8"),
              "[[doc:a, 2], [doc:b, 1], [doc:c, 3], [cu:1, 5], [cn:1, 1], [cn:9, 1]]");
    EXPECT_EQ(s.as_root("SELECT VALUE n FROM cn WHERE n = 8"), "[8]");
}

// One write drawn for the twin stores: the data clause of UPSERT, UPDATE and CREATE, and what
// INSERT spells it as: the inserted fields (computed, like the clause of a new record, on an
// empty one) and the ON DUPLICATE KEY UPDATE assignments for a stored record.
struct TwinWrite {
    std::string clause;
    std::string content;
    std::string update;
    // The content reads fields of the record, which INSERT computes before it meets the
    // record: for a stored record the INSERT names only its id.
    bool reads_record = false;
};

// Records hold at most the fields v, n, w, k and tags. Each clause is drawn with its values; the
// stored-dependent ones fail on a record that lacks their fields, in every store alike.
TwinWrite draw_write(std::mt19937_64& rng) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    const std::string c = std::to_string(pick(100));
    const std::string x = std::string("'") + "abc"[pick(3)] + "'";
    switch (pick(10)) {
        case 0:
            return {"SET v += 1, n = " + c, "v: 1, n: " + c, "v += 1, n = " + c};
        case 1:
            return {"SET n = n * 2, w = w + " + x, "n: n * 2, w: w + " + x,
                    "n = n * 2, w = w + " + x, true};
        case 2:
            return {"SET k = array::len(tags), w = string::uppercase(w)",
                    "k: array::len(tags), w: string::uppercase(w)",
                    "k = array::len(tags), w = string::uppercase(w)", true};
        case 3:
            return {"SET tags += " + x + ", v += " + c, "tags: [" + x + "], v: " + c,
                    "tags += " + x + ", v += " + c};
        case 4:
            return {"UNSET n, w", "", "n = NONE, w = NONE"};
        case 5:
            return {"MERGE { n: " + c + ", w: " + x + " }", "n: " + c + ", w: " + x,
                    "n = " + c + ", w = " + x};
        case 6:
            return {"PATCH [{ op: 'add', path: '/n', value: " + c + " }]", "n: " + c, "n = " + c};
        case 7:
            return {"REPLACE { v: " + c + ", tags: [" + x + "] }",
                    "v: " + c + ", tags: [" + x + "]",
                    "v = " + c + ", tags = [" + x + "], n = NONE, w = NONE, k = NONE"};
        case 8:
            return {"CONTENT { n: " + c + ", w: " + x + " }", "n: " + c + ", w: " + x,
                    "n = " + c + ", w = " + x + ", v = NONE, k = NONE, tags = NONE"};
        default:
            return {"SET v = (v ?? 0) + 1, tags = [w ?? " + x + "]", "v: 1, tags: [" + x + "]",
                    "v = (v ?? 0) + 1, tags = [w ?? " + x + "]"};
    }
}

// A permission clause of the table: FULL, NONE or a condition on n with a drawn bound.
std::string draw_permission(std::mt19937_64& rng) {
    switch (rng() % 4) {
        case 0:
            return "FULL";
        case 1:
            return "NONE";
        default:
            return "WHERE (n ?? 0) < " + std::to_string(rng() % 100);
    }
}

// Each drawn write goes through UPSERT on one store, INSERT ... ON DUPLICATE KEY UPDATE on a
// second, and on a third through the UPDATE or CREATE that fits what the third holds; as root
// or as alice under drawn create, update and select permissions. The three answer alike and
// hold the same records after every step.
TEST(WriteTwins, InsertAndUpsertAnswerAndStoreAsCreateOrUpdate) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_WRITE_TWINS_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_WRITE_TWINS_SEED", seed));
    const char* steps_env = std::getenv("QVR_WRITE_TWINS_STEPS");
    const int steps = steps_env ? std::atoi(steps_env) : 80;
    std::mt19937_64 rng(seed);
    const std::string table = "DEFINE TABLE t PERMISSIONS FOR select " + draw_permission(rng) +
                              " FOR create " + draw_permission(rng) + " FOR update " +
                              draw_permission(rng) + " FOR delete FULL";
    // Half the draws keep w unique: a write that takes another record's value fails alike.
    const std::string index = rng() % 2 == 0 ? "DEFINE INDEX uw ON t FIELDS w UNIQUE" : "";
    SCOPED_TRACE(table + "; " + index);
    RecordUserStore upserts, inserts, by_hand;
    for (RecordUserStore* s : {&upserts, &inserts, &by_hand}) {
        ASSERT_EQ(s->as_root(table), "NONE");
        if (!index.empty()) {
            ASSERT_EQ(s->as_root(index), "NONE");
        }
    }
    static const char* const returns[] = {
        "", "RETURN NONE", "RETURN BEFORE", "RETURN AFTER", "RETURN DIFF", "RETURN n, v"};
    for (int step = 0; step < steps; ++step) {
        const std::string rid = "t:" + std::to_string(1 + rng() % 5);
        if (rng() % 10 == 0) {
            for (RecordUserStore* s : {&upserts, &inserts, &by_hand})
                ASSERT_EQ(s->as_root("DELETE " + rid), "[]");
            continue;
        }
        const TwinWrite w = draw_write(rng);
        const std::string out = returns[rng() % std::size(returns)];
        const bool as_alice = rng() % 2 == 0;
        const bool stored = by_hand.as_root("SELECT VALUE id FROM " + rid) != "[]";
        const std::string upsert = "UPSERT " + rid + " " + w.clause + " " + out;
        const std::string hand =
            (stored ? "UPDATE " : "CREATE ") + rid + " " + w.clause + " " + out;
        const bool content = !w.content.empty() && !(stored && w.reads_record);
        const std::string insert = "INSERT INTO t { id: " + rid +
                                   (content ? ", " + w.content : "") +
                                   " } ON DUPLICATE KEY UPDATE " + w.update + " " + out;
        SCOPED_TRACE("step " + std::to_string(step) + (as_alice ? " as alice: " : " as root: ") +
                     hand);
        const auto write = [&](RecordUserStore& s, const std::string& q) {
            return as_alice ? s.as_alice(q) : s.as_root(q);
        };
        const std::string expected = write(by_hand, hand);
        EXPECT_EQ(write(upserts, upsert), expected) << upsert;
        // INSERT computes its content before it meets the record: content that reads the
        // (empty) record fails as its computation does, before any permission is asked.
        const std::string inserted =
            content && w.reads_record ? by_hand.as_root("RETURN { " + w.content + " }") : expected;
        EXPECT_EQ(write(inserts, insert), inserted) << insert;
        const std::string held = by_hand.as_root("SELECT * FROM t");
        ASSERT_EQ(upserts.as_root("SELECT * FROM t"), held) << upsert;
        ASSERT_EQ(inserts.as_root("SELECT * FROM t"), held) << insert;
    }
}

// The same twins inside one transaction, whose writes pile up before each of them: generated
// writes of stored and new records, under an event that logs each write and indexes over the
// written fields. Each store's answers, records, events and index reads are those of the store
// that writes each record by the UPDATE or CREATE that fits it, and its index reads are those of
// the table scan.
TEST(WriteTwins, InOneTransactionTheyAnswerAndStoreAsCreateOrUpdate) {
    std::mt19937_64 rng(20270103);
    RecordUserStore upserts, inserts, by_hand;
    for (RecordUserStore* s : {&upserts, &inserts, &by_hand})
        ASSERT_EQ(s->as_root("DEFINE TABLE t PERMISSIONS FULL; DEFINE TABLE log PERMISSIONS FULL; "
                             "DEFINE EVENT e ON t THEN (CREATE log SET ev = $event, rid = "
                             "$value.id, n = $after.n, v = $after.v); "
                             "DEFINE INDEX iv ON t FIELDS v; DEFINE INDEX iw ON t FIELDS w, n"),
                  "NONE");
    static const char* const returns[] = {"", "RETURN NONE", "RETURN BEFORE", "RETURN AFTER",
                                          "RETURN DIFF"};
    std::string up = "BEGIN; ", ins = "BEGIN; ", hand = "BEGIN; ";
    // Every write succeeds: a record is stored from its first write to its deletion.
    std::set<std::string> stored;
    for (int step = 0; step < 200; ++step) {
        const std::string rid = "t:" + std::to_string(1 + rng() % 4);
        if (rng() % 12 == 0) {
            for (std::string* text : {&up, &ins, &hand}) *text += "DELETE " + rid + "; ";
            stored.erase(rid);
            continue;
        }
        TwinWrite w = draw_write(rng);
        // Writes that read fields the record may lack fail the whole transaction.
        while (w.reads_record) w = draw_write(rng);
        const std::string out = returns[rng() % std::size(returns)];
        up += "UPSERT " + rid + " " + w.clause + " " + out + "; ";
        ins += "INSERT INTO t { id: " + rid + (w.content.empty() ? "" : ", " + w.content) +
               " } ON DUPLICATE KEY UPDATE " + w.update + " " + out + "; ";
        hand += (stored.insert(rid).second ? "CREATE " : "UPDATE ") + rid + " " + w.clause + " " +
                out + "; ";
    }
    for (std::string* text : {&up, &ins, &hand}) *text += "COMMIT;";
    const auto answers = [](RecordUserStore& s, const std::string& text) {
        return run_in(s.ds, text, s.root);
    };
    const std::vector<std::string> expected = answers(by_hand, hand);
    ASSERT_EQ(expected.size(), 200u);
    for (const std::string& a : expected) ASSERT_EQ(a.find("not executed"), std::string::npos) << a;
    EXPECT_EQ(answers(upserts, up), expected);
    EXPECT_EQ(answers(inserts, ins), expected);
    const std::string reads =
        "SELECT * FROM t; "
        "RETURN array::sort((SELECT VALUE [<string> rid, ev, n, v] FROM log)); "
        "SELECT VALUE id FROM t WHERE v > 10; SELECT VALUE id FROM t WITH NOINDEX WHERE v > 10; "
        "SELECT VALUE id FROM t WHERE w = 'a'; SELECT VALUE id FROM t WITH NOINDEX WHERE w = 'a'";
    const std::vector<std::string> held = answers(by_hand, reads);
    ASSERT_EQ(held.size(), 6u) << testing::PrintToString(held);
    EXPECT_EQ(held[2], held[3]);
    EXPECT_EQ(held[4], held[5]);
    EXPECT_EQ(answers(upserts, reads), held);
    EXPECT_EQ(answers(inserts, reads), held);
}

}  // namespace
}  // namespace catalogue_test
