// A future runs with the rights of whoever reads it, so a writer whose writes are judged by
// table permissions stores none of its own: on every write road, and through parameters and
// function calls. What root, owners and editors store, what a definition's code writes and
// futures already stored are evaluated as before.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ds/auth_store.hpp"
#include "engine/iam/auth.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::stored_future_query_test {
namespace {

using query_table::Row;
using query_table::run;

iam::Session as_actor(sql::Actor actor) {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{std::move(actor)});
    return s;
}
iam::Session root() {
    return as_actor(iam::make_actor("root", {sql::Role::Owner}, sql::Level{sql::Level::Root{}}));
}
iam::Session db_user(sql::Role role) {
    return as_actor(iam::make_actor("u", {role}, sql::Level{sql::Level::Database{"test", "test"}}));
}
iam::Session alice() {
    iam::Session s = as_actor(iam::make_actor(
        "user:alice", {}, sql::Level{sql::Level::Record{"test", "test", "user:alice"}}));
    s.rd = syn::value("user:alice").value();
    return s;
}

// doc:a is alice's and doc:b bob's; a record may change only its owner's records. The future
// alice tries to store writes bob's.
constexpr const char* kFixture =
    "DEFINE TABLE doc SCHEMALESS PERMISSIONS FOR select FULL "
    "FOR create, update, delete WHERE owner = $auth; "
    "DEFINE TABLE link TYPE RELATION PERMISSIONS FULL; "
    "DEFINE TABLE open PERMISSIONS FULL; "
    "DEFINE FUNCTION fn::pass($v: any) { RETURN $v }; "
    "DEFINE FUNCTION fn::store($v: any) { UPDATE doc:a SET f = $v; RETURN 1 }; "
    "CREATE doc:a SET owner = user:alice; CREATE doc:b SET owner = user:bob";
constexpr const char* kFuture = "<future> { UPDATE doc:b SET x = 99; RETURN 1 }";

std::string with_future(std::string text) {
    for (size_t at = text.find("$F"); at != std::string::npos; at = text.find("$F"))
        text.replace(at, 2, kFuture);
    return text;
}

std::string refused(const char* record) {
    return std::string("Failed to store record ") + record + ": contains illegal futures";
}

class StoredFutures : public testing::Test {
  protected:
    StoredFutures() {
        query_table::load_fixture(s_.ds, kFixture);
        s_.ds.with_auth_enabled(true);
    }
    void expect_rows(const iam::Session& who, const std::vector<Row>& rows) {
        for (const Row& row : rows)
            EXPECT_EQ(run(s_.ds, with_future(row.query), who), row.responses) << row.query;
    }
    std::vector<std::string> as_root(const std::string& q) { return run(s_.ds, q, root()); }
    query_table::Store s_;
};

TEST_F(StoredFutures, ARecordUserStoresNoFutureOnAnyWriteRoad) {
    const std::string a = refused("doc:a");
    const std::string c = refused("doc:c");
    expect_rows(
        alice(),
        {
            {"UPDATE doc:a SET f = $F", {a}},
            {"UPDATE doc:a SET f = { g: [1, $F] }", {a}},
            {"UPDATE doc:a SET f += [$F]", {a}},
            {"UPDATE doc:a MERGE { f: $F }", {a}},
            {"UPDATE doc:a CONTENT { owner: user:alice, f: $F }", {a}},
            {"UPDATE doc:a REPLACE { owner: user:alice, f: $F }", {a}},
            {"UPDATE doc:a PATCH [{ op: 'add', path: '/f', value: $F }]", {a}},
            {"UPDATE doc SET f = $F WHERE owner = user:alice", {a}},
            {"UPSERT doc:a SET owner = user:alice, f = $F", {a}},
            {"UPSERT doc:c SET owner = user:alice, f = $F", {c}},
            {"CREATE doc:c SET owner = user:alice, f = $F", {c}},
            {"CREATE doc:c CONTENT { owner: user:alice, f: $F }", {c}},
            {"INSERT INTO doc { id: doc:c, owner: user:alice, f: $F }", {c}},
            {"INSERT INTO doc (id, owner, f) VALUES (doc:c, user:alice, $F)", {c}},
            {"INSERT INTO doc { id: doc:a, owner: user:alice } ON DUPLICATE KEY UPDATE f = $F",
             {a}},
            {"RELATE doc:a->link:1->doc:b SET f = $F", {refused("link:1")}},
            {"RELATE doc:a->link:1->doc:b CONTENT { f: $F }", {refused("link:1")}},
            {"INSERT RELATION INTO link { id: link:2, in: doc:a, out: doc:b, f: $F }",
             {refused("link:2")}},
            // Through parameters and function calls.
            {"LET $f = $F; UPDATE doc:a SET f = $f", {"NONE", a}},
            {"LET $o = { f: $F }; UPDATE doc:a MERGE $o", {"NONE", a}},
            // Her plain writes go on. A future read as an argument ran with her own rights,
            // which do not reach doc:b, and left its value.
            {"UPDATE doc:a SET y = 1 RETURN VALUE y", {"[1]"}},
            {"UPDATE doc:a SET f = fn::pass($F) RETURN VALUE f", {"[1]"}},
            {"UPDATE doc:a SET f = (|$v| $v)($F) RETURN VALUE f", {"[1]"}},
            {"LET $f = $F; RETURN fn::store($f); SELECT VALUE f FROM doc:a", {"NONE", "1", "[1]"}},
        });
    // Nothing of hers was stored, nor made.
    EXPECT_EQ(
        as_root("SELECT * FROM doc:a, doc:b, doc:c"),
        (std::vector<std::string>{
            "[{ f: 1, id: doc:a, owner: user:alice, y: 1 }, { id: doc:b, owner: user:bob }]"}));
    EXPECT_EQ(as_root("SELECT * FROM link"), (std::vector<std::string>{"[]"}));
    // A later write by root runs nothing of hers.
    EXPECT_EQ(as_root("UPDATE doc:a SET y = 2 RETURN VALUE y"), (std::vector<std::string>{"[2]"}));
    EXPECT_EQ(as_root("SELECT VALUE x FROM doc:b"), (std::vector<std::string>{"[NONE]"}));
}

// A record user signed up through a record access: her future would write bob's record when
// root next writes hers, and fail root's reads of it.
TEST_F(StoredFutures, ASignedUpRecordUsersFutureNeverRunsWithAnotherIdentitysRights) {
    ASSERT_EQ(as_root("DEFINE ACCESS rec ON DATABASE TYPE RECORD SIGNUP (CREATE user SET name = "
                      "$name) SIGNIN (SELECT * FROM user WHERE name = $name) DURATION FOR "
                      "SESSION 1h"),
              (std::vector<std::string>{"NONE"}));
    iam::Session signed_up;
    sql::Object creds;
    creds.insert("NS", sql::Value(sql::Strand("test")));
    creds.insert("DB", sql::Value(sql::Strand("test")));
    creds.insert("AC", sql::Value(sql::Strand("rec")));
    creds.insert("name", sql::Value(sql::Strand("carol")));
    ASSERT_TRUE(iam::signup::signup(s_.ds, signed_up, creds));
    ASSERT_TRUE(signed_up.rd);
    const std::string carol = signed_up.rd->to_string();
    ASSERT_EQ(as_root("CREATE doc:c SET owner = " + carol + " RETURN NONE"),
              (std::vector<std::string>{"[]"}));
    expect_rows(signed_up, {
                               {"UPDATE doc:c SET f = $F", {refused("doc:c")}},
                               {"UPDATE doc:c SET y = 1 RETURN VALUE y", {"[1]"}},
                           });
    EXPECT_EQ(as_root("UPDATE doc:c SET z = 2 RETURN VALUE z"), (std::vector<std::string>{"[2]"}));
    EXPECT_EQ(as_root("SELECT VALUE [x, f] FROM doc:b, doc:c"),
              (std::vector<std::string>{"[[NONE, NONE], [NONE, NONE]]"}));
}

// A system user whose roles do not cover editing the database is bound by the table's
// permissions too; an editor and an owner are not.
TEST_F(StoredFutures, AViewerIsRefusedWhereAnEditorAndAnOwnerStore) {
    expect_rows(db_user(sql::Role::Viewer),
                {{"CREATE open:1 SET f = <future> { 1 + 1 }", {refused("open:1")}}});
    expect_rows(db_user(sql::Role::Editor),
                {{"CREATE open:2 SET f = <future> { 1 + 1 } RETURN VALUE f", {"[2]"}}});
    expect_rows(db_user(sql::Role::Owner),
                {{"UPDATE doc:b SET g = <future> { 2 + 2 } RETURN VALUE g", {"[4]"}}});
    expect_rows(root(), {{"UPDATE doc:b SET h = <future> { 3 + 3 } RETURN VALUE h", {"[6]"}}});
    EXPECT_EQ(as_root("SELECT VALUE [g, h] FROM doc:b; SELECT VALUE f FROM open"),
              (std::vector<std::string>{"[[4, 6]]", "[2]"}));
}

// What the definer wrote is evaluated as before, for the bound writer and its readers, and so is
// a future already stored.
TEST_F(StoredFutures, DefinitionsAndStoredFuturesAreEvaluatedAsBefore) {
    for (const char* def :
         {"DEFINE FIELD v ON doc VALUE <future> { 5 }",
          "DEFINE FIELD d ON doc DEFAULT <future> { 6 }",
          "DEFINE FUNCTION fn::stamp() { UPDATE doc:a SET s = <future> { 7 }; RETURN 1 }",
          "UPDATE doc:a SET kept = <future> { 8 }"})
        EXPECT_EQ(as_root(def).back().find("rror"), std::string::npos) << def;
    expect_rows(alice(),
                {
                    {"CREATE doc:c SET owner = user:alice RETURN VALUE [v, d]", {"[[5, 6]]"}},
                    {"UPDATE doc:a SET y = 1 RETURN VALUE [v, kept, y]", {"[[5, 8, 1]]"}},
                    {"RETURN fn::stamp()", {"1"}},
                    {"SELECT VALUE s FROM doc:a", {"[7]"}},
                });
    // A future of hers that a clause passes on is still hers.
    EXPECT_EQ(as_root("DEFINE FIELD w ON doc VALUE $value").back(), "NONE");
    expect_rows(alice(), {{"UPDATE doc:a SET w = $F", {refused("doc:a")}}});
    EXPECT_EQ(as_root("SELECT VALUE [v, d, s, kept, w] FROM doc:a, doc:b, doc:c"),
              (std::vector<std::string>{"[[5, NONE, 7, 8, NONE], [NONE, NONE, NONE, NONE, NONE], "
                                        "[5, 6, NONE, NONE, NONE]]"}));
}

// Where a bound writer's future could still reach a reader with more rights: a DROP table keeps
// no record, but its events, its views and the live queries on it read what the write gave; and
// a field's clause may copy the writer's value from another path. Every write road into each of
// them is refused, nothing of hers runs, and root's reads afterwards are sound.
TEST_F(StoredFutures, NoRoadHandsABoundWritersFutureToAnotherReader) {
    s_.ds.with_notifications();
    ASSERT_EQ(as_root("DEFINE TABLE sink PERMISSIONS FULL; "
                      "DEFINE TABLE qe DROP SCHEMALESS PERMISSIONS FULL; "
                      "DEFINE EVENT e ON qe THEN (CREATE sink SET h = $after.h); "
                      "DEFINE TABLE qv DROP SCHEMALESS PERMISSIONS FULL; "
                      "DEFINE TABLE vv AS SELECT h FROM qv; "
                      "DEFINE TABLE ql DROP SCHEMALESS PERMISSIONS FULL; "
                      "DEFINE TABLE sf SCHEMAFULL PERMISSIONS FULL; "
                      "DEFINE FIELD g ON sf FLEXIBLE TYPE any VALUE $this.h; "
                      "DEFINE TABLE sd SCHEMAFULL PERMISSIONS FULL; "
                      "DEFINE FIELD g ON sd FLEXIBLE TYPE any DEFAULT $this.h; "
                      "DEFINE TABLE sw SCHEMAFULL PERMISSIONS FULL; "
                      "DEFINE FIELD g ON sw FLEXIBLE TYPE any VALUE $this; "
                      "DEFINE TABLE sn PERMISSIONS FULL; "
                      "DEFINE FIELD g ON sn VALUE $this.h.k; ")
                  .back(),
              "NONE");
    iam::Session owner = root();
    owner.rt = true;
    const std::vector<std::string> live = run(s_.ds, "LIVE SELECT * FROM ql", owner);
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(live[0].rfind("u'", 0), 0u) << live[0];
    const char* const tables[] = {"qe", "qv", "ql", "sf", "sd", "sw", "sn"};
    const char* const writes[] = {
        "CREATE {t}:1 SET h = $F",          "CREATE {t}:1 CONTENT {{ h: $F }}",
        "CREATE {t}:1 SET h = {{ k: $F }}", "INSERT INTO {t} {{ id: {t}:1, h: [$F] }}",
        "UPSERT {t}:1 SET h = $F",          "UPSERT {t}:1 MERGE {{ h: $F }}",
    };
    for (const char* table : tables) {
        for (const char* write : writes) {
            const std::string q = fmt::format(fmt::runtime(write), fmt::arg("t", table));
            SCOPED_TRACE(q);
            EXPECT_EQ(run(s_.ds, with_future(q), alice()),
                      std::vector<std::string>{refused((std::string(table) + ":1").c_str())});
        }
        // Root reads whatever the table holds, in a read-only transaction and in a writing one.
        const std::string read = std::string("SELECT * FROM ") + table;
        EXPECT_EQ(as_root(read), (std::vector<std::string>{"[]"})) << read;
        EXPECT_EQ(as_root("BEGIN; " + read + "; COMMIT"), (std::vector<std::string>{"[]"})) << read;
    }
    // Her plain writes into the same tables go on, and so do root's futures.
    expect_rows(alice(), {{"CREATE sf:2 SET h = 1 RETURN VALUE g", {"[1]"}},
                          {"CREATE qe:3 SET h = 2 RETURN NONE", {"[]"}}});
    expect_rows(root(), {{"CREATE sd:4 SET h = <future> { 4 } RETURN VALUE g", {"[4]"}}});
    EXPECT_EQ(as_root("SELECT VALUE h FROM sink; SELECT VALUE h FROM vv; SELECT * FROM doc:b"),
              (std::vector<std::string>{"[2]", "[]", "[{ id: doc:b, owner: user:bob }]"}));
    // The live query heard nothing of the refused writes.
    EXPECT_TRUE(s_.ds.notifications()->drain().empty());
}

}  // namespace
}  // namespace engine::ds::stored_future_query_test
