// The live-query stage over live queries and definitions stored in a real store: which live
// queries hear of a change, what they are told, and that they see it as their owner.

#include "engine/dbs/doc/live.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "tests/engine/dbs/doc/catalogue_test_util.hpp"

namespace check_test {
namespace {

sql::Uuid id_of(uint8_t n) {
    sql::Uuid u;
    u.bytes[15] = n;
    return u;
}

const sql::Uuid kNode = id_of(0xAA);

enum class Owner : uint8_t { Root, RecordUser };

sql::Auth owner_auth(Owner o) {
    if (o == Owner::Root) return *iam::for_system(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
    return sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"n", "d", "user:1"}})};
}

class LiveStage : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        define_table("DEFINE TABLE t PERMISSIONS FULL");
        opt_ = options(Session::Unchecked);
        opt_.set_id(kNode).set_sender(channel_);
    }

    // Stores the live query of `text` under the id `n`, registered by `owner` on `node`.
    sql::LiveStatement live(uint8_t n, const std::string& text, Owner owner = Owner::Root,
                            sql::Uuid node = kNode) {
        auto q = syn::parse(text);
        EXPECT_TRUE(q.has_value()) << text;
        if (!q.has_value()) return {};
        auto lq = std::get<sql::LiveStatement>(q->statements.at(0).v);
        lq.id = id_of(n);
        lq.node = node;
        lq.auth = owner_auth(owner);
        lq.session = parse_value("{ ac: 'acc', rd: user:1, tk: { a: 1 } }");
        store_live(lq);
        return lq;
    }
    void store_live(const sql::LiveStatement& lq) {
        ASSERT_TRUE(tx_->set(kvs::to_key(key::table::Lq({"n", "d", "t"}, lq.id).encode().value()),
                             stored(lq)));
    }

    // Runs the stage for a change of t:1 from `before` (none: a new record) to `after` by the
    // statement `stm`; the notifications as "<live id> <action> <record> <payload>".
    std::vector<std::string> run(const std::string& stm, std::optional<std::string> before,
                                 const std::string& after, const sql::Options* opt = nullptr) {
        Parsed p(stm);
        Document doc = make_doc("t:1", std::move(before), after);
        last_ = doc.lives(e_.ctx, opt ? *opt : opt_, p.view);
        std::vector<std::string> out;
        while (auto n = channel_->try_recv()) {
            static const char* const actions[] = {"create", "update", "delete", "killed"};
            out.push_back(std::to_string(n->id.bytes[15]) + " " +
                          actions[static_cast<int>(n->action)] + " " + n->record.to_string() + " " +
                          n->result.to_string());
        }
        return out;
    }

    // A change of t:1 and what the live queries are told of it.
    struct Change {
        const char* stm;
        std::optional<std::string> before;
        const char* after;
        std::vector<std::string> expected;
    };
    // Each change is told as expected, and the statement goes on.
    void expect_told(const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            EXPECT_EQ(run(c.stm, c.before, c.after), c.expected) << c.stm;
            EXPECT_EQ(status_text(last_), "ok") << c.stm;
        }
    }

    sql::Options opt_;
    sql::NotificationSender channel_ = std::make_shared<sql::NotificationChannel>();
    Status last_;
};

using Notes = std::vector<std::string>;

TEST_F(LiveStage, ActionsAndPayloadsOfEachChange) {
    live(1, "LIVE SELECT * FROM t");
    live(2, "LIVE SELECT DIFF FROM t");
    live(3, "LIVE SELECT v, $event AS e, $before.v AS was FROM t");
    expect_told({
        {"CREATE t:1",
         std::nullopt,
         "{ id: t:1, v: 1 }",
         {"1 create t:1 { id: t:1, v: 1 }",
          "2 create t:1 [{ op: 'replace', path: '/', value: { id: t:1, v: 1 } }]",
          "3 create t:1 { e: 'CREATE', v: 1, was: NONE }"}},
        // An UPSERT that finds the record tells an update; the test is on the value before.
        {"UPSERT t:1 SET v = 2",
         "{ id: t:1, v: 1 }",
         "{ id: t:1, v: 2 }",
         {"1 update t:1 { id: t:1, v: 2 }",
          "2 update t:1 [{ op: 'replace', path: '/v', value: 2 }]",
          "3 update t:1 { e: 'UPDATE', v: 2, was: 1 }"}},
        {"UPSERT t:1 SET v = 2",
         std::nullopt,
         "{ id: t:1, v: 2 }",
         {"1 create t:1 { id: t:1, v: 2 }",
          "2 create t:1 [{ op: 'replace', path: '/', value: { id: t:1, v: 2 } }]",
          "3 create t:1 { e: 'CREATE', v: 2, was: NONE }"}},
        // An edge's other notes show its marker.
        {"UPSERT t:1 SET v = 3",
         std::nullopt,
         "{ __: true, id: t:1, in: a:1, out: b:1, v: 3 }",
         {"1 create t:1 { __: true, id: t:1, in: a:1, out: b:1, v: 3 }",
          "2 create t:1 [{ op: 'replace', path: '/', value: { __: true, id: t:1, in: a:1, out: "
          "b:1, v: 3 } }]",
          "3 create t:1 { e: 'CREATE', v: 3, was: NONE }"}},
        // A delete carries the whole record as it was, without the edge marker, whatever the
        // live query selects.
        {"DELETE t:1",
         "{ __: true, id: t:1, in: a:1, out: b:1, v: 3 }",
         "NONE",
         {"1 delete t:1 { id: t:1, in: a:1, out: b:1, v: 3 }",
          "2 delete t:1 { id: t:1, in: a:1, out: b:1, v: 3 }",
          "3 delete t:1 { id: t:1, in: a:1, out: b:1, v: 3 }"}},
        // Nothing changed: nobody hears of it.
        {"UPDATE t:1 SET v = 1", "{ id: t:1, v: 1 }", "{ id: t:1, v: 1 }", {}},
    });
}

// A view's records are told as `SELECT *` shows them, without the bookkeeping of their groups,
// and a change of that alone is told to nobody.
TEST_F(LiveStage, AViewsRecordsAreToldWithoutTheirBookkeeping) {
    define_table("DEFINE TABLE t AS SELECT g, count() AS c, math::mean(n) AS m FROM s GROUP BY g");
    live(1, "LIVE SELECT * FROM t");
    live(2, "LIVE SELECT DIFF FROM t");
    live(3, "LIVE SELECT c, $after.__ AS a, $before.__ AS b FROM t WHERE !__");
    const std::string first =
        "{ __: { d1: { c: 1, e: true, s: 2dec } }, c: 1, g: 1, id: t:1, m: 2dec }";
    const std::string second = "{ __: { d1: { c: 2, s: 6dec } }, c: 2, g: 1, id: t:1, m: 3dec }";
    expect_told({
        {"UPSERT t:1",
         std::nullopt,
         first.c_str(),
         {"1 create t:1 { c: 1, g: 1, id: t:1, m: 2dec }",
          "2 create t:1 [{ op: 'replace', path: '/', value: { c: 1, g: 1, id: t:1, m: 2dec } }]",
          "3 create t:1 { a: NONE, b: NONE, c: 1 }"}},
        {"UPSERT t:1",
         first,
         second.c_str(),
         {"1 update t:1 { c: 2, g: 1, id: t:1, m: 3dec }",
          "2 update t:1 [{ op: 'replace', path: '/c', value: 2 }, { op: 'replace', path: '/m', "
          "value: 3dec }]",
          "3 update t:1 { a: NONE, b: NONE, c: 2 }"}},
        {"UPSERT t:1",
         second,
         "{ __: { d1: { c: 2, e: true, s: 6dec } }, c: 2, g: 1, id: t:1, m: 3dec }",
         {}},
        {"DELETE t:1",
         second,
         "NONE",
         {"1 delete t:1 { c: 2, g: 1, id: t:1, m: 3dec }",
          "2 delete t:1 { c: 2, g: 1, id: t:1, m: 3dec }",
          "3 delete t:1 { c: 2, g: 1, id: t:1, m: 3dec }"}},
    });
}

TEST_F(LiveStage, ConditionsSelectTheLiveQueriesToTell) {
    live(1, "LIVE SELECT v FROM t WHERE v > 1");
    live(2, "LIVE SELECT v FROM t WHERE $session.ac = 'acc' AND $auth = user:1");
    live(3, "LIVE SELECT v FROM t WHERE missing");
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }"),
              (Notes{"2 create t:1 { v: 1 }"}));
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 2 }"),
              (Notes{"1 create t:1 { v: 2 }", "2 create t:1 { v: 2 }"}));
}

// What a live query asks for runs as its owner: when its condition, fields or FETCH fail,
// only that live query goes untold, and the change and the other live queries go on. Else any
// session allowed LIVE could stop every write to the table.
TEST_F(LiveStage, ALiveQueryThatFailsCostsOnlyItsOwnNotification) {
    live(1, "LIVE SELECT v FROM t WHERE fn::missing()");
    live(2, "LIVE SELECT fn::missing() FROM t");
    live(3, "LIVE SELECT * FROM t FETCH $session");
    live(4, "LIVE SELECT * FROM t FETCH type::fields(1)");
    live(5, "LIVE SELECT v FROM t");
    expect_told({
        {"CREATE t:1", std::nullopt, "{ id: t:1, v: 2 }", {"5 create t:1 { v: 2 }"}},
        {"UPDATE t:1", "{ id: t:1, v: 2 }", "{ id: t:1, v: 3 }", {"5 update t:1 { v: 3 }"}},
        // A delete tells the whole record, so the failing field list is never computed.
        {"DELETE t:1",
         "{ id: t:1, v: 3 }",
         "NONE",
         {"2 delete t:1 { id: t:1, v: 3 }", "5 delete t:1 { id: t:1, v: 3 }"}},
    });
}

TEST_F(LiveStage, OwnersSeeOnlyWhatTheyMaySelect) {
    define_table("DEFINE TABLE t PERMISSIONS FOR select WHERE public = true");
    define_field("DEFINE FIELD secret ON t PERMISSIONS FOR select NONE");
    live(1, "LIVE SELECT * FROM t", Owner::RecordUser);
    live(2, "LIVE SELECT DIFF FROM t", Owner::RecordUser);
    live(3, "LIVE SELECT * FROM t WHERE secret = 1", Owner::RecordUser);
    // Root needs no checks: it sees the record whole.
    live(4, "LIVE SELECT * FROM t WHERE secret = 1", Owner::Root);

    EXPECT_EQ(
        run("CREATE t:1", std::nullopt, "{ id: t:1, public: true, secret: 1 }"),
        (Notes{"1 create t:1 { id: t:1, public: true }",
               "2 create t:1 [{ op: 'replace', path: '/', value: { id: t:1, public: true } }]",
               "4 create t:1 { id: t:1, public: true, secret: 1 }"}));
    // Only a field the owner may not see changed: the diff is empty.
    EXPECT_EQ(run("UPDATE t:1", "{ id: t:1, public: true, secret: 1 }",
                  "{ id: t:1, public: true, secret: 2 }"),
              (Notes{"1 update t:1 { id: t:1, public: true }", "2 update t:1 []"}));
    // A delete is judged against the record as it was.
    EXPECT_EQ(run("DELETE t:1", "{ id: t:1, public: false, secret: 1 }", "NONE"),
              (Notes{"4 delete t:1 { id: t:1, public: false, secret: 1 }"}));
    EXPECT_EQ(
        run("DELETE t:1", "{ id: t:1, public: true, secret: 1 }", "NONE"),
        (Notes{"1 delete t:1 { id: t:1, public: true }", "2 delete t:1 { id: t:1, public: true }",
               "4 delete t:1 { id: t:1, public: true, secret: 1 }"}));
}

TEST_F(LiveStage, ATableNoneMaySelectTellsOnlyOwnersWithoutChecks) {
    define_table("DEFINE TABLE t PERMISSIONS NONE");
    live(1, "LIVE SELECT * FROM t", Owner::RecordUser);
    live(2, "LIVE SELECT * FROM t", Owner::Root);
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }"),
              (Notes{"2 create t:1 { id: t:1, v: 1 }"}));
}

TEST_F(LiveStage, LiveQueriesThatAreNotThisNodesOrHaveNoOwnerAreSkipped) {
    live(1, "LIVE SELECT v FROM t", Owner::Root, id_of(0xBB));
    sql::LiveStatement no_session = live(2, "LIVE SELECT v FROM t");
    no_session.session.reset();
    store_live(no_session);
    sql::LiveStatement no_auth = live(3, "LIVE SELECT v FROM t");
    no_auth.auth.reset();
    store_live(no_auth);
    live(4, "LIVE SELECT v FROM t");
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }"),
              (Notes{"4 create t:1 { v: 1 }"}));

    // A query without a node id cannot tell whose live queries these are.
    sql::Options no_node = opt_;
    no_node.set_id(sql::Uuid::nil());
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }", &no_node), Notes{});
    const std::string text = status_text(last_);
    EXPECT_EQ(text.rfind("error: The database encountered unreachable logic: dbs/options:", 0), 0u)
        << text;
    EXPECT_TRUE(text.ends_with(": No Node ID is specified")) << text;
}

// A record of a generated table that has no id yet.
Document without_id() {
    Document doc("t", nullptr, nullptr, std::make_shared<const Value>(), DocumentExtras{}, false,
                 RecordStrategy::KeysAndValues);
    doc.current.doc.set(parse_value("{ v: 1 }"));
    return doc;
}

TEST_F(LiveStage, ARecordWithoutIdIsNoFaultWhereNoLiveQueryListens) {
    Parsed create("CREATE t");
    Document doc = without_id();
    EXPECT_EQ(status_text(doc.lives(e_.ctx, opt_, create.view)), "ok");
}

TEST_F(LiveStage, ARecordWithoutIdCannotBeToldToLiveQueries) {
    live(1, "LIVE SELECT * FROM t");
    Parsed create("CREATE t");
    Document doc = without_id();
    EXPECT_EQ(status_text(doc.lives(e_.ctx, opt_, create.view)),
              "error: The database encountered unreachable logic: Processing live query for "
              "record without a Record ID");
}

TEST_F(LiveStage, NothingIsSentWithoutSenderOrListenerOrUnderImport) {
    live(1, "LIVE SELECT v FROM t");
    live(2, "LIVE SELECT v FROM t");

    sql::Options import = opt_;
    import.set_import(true);
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }", &import), Notes{});

    sql::Options no_sender = opt_;
    no_sender.set_sender(nullptr);
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }", &no_sender), Notes{});
    EXPECT_EQ(status_text(last_), "ok");

    // Once nobody listens, the first refused send ends the stage without an error.
    channel_->close();
    EXPECT_EQ(run("CREATE t:1", std::nullopt, "{ id: t:1, v: 1 }"), Notes{});
    EXPECT_EQ(status_text(last_), "ok");
}

}  // namespace
}  // namespace check_test
