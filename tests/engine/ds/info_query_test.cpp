// INFO of every level in its plain and structured forms: the keys of each level, the text and
// the object of each kind of definition, and no secret of an access method in the clear.
#include "engine/key/root/nd.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

// One statement, the session it runs in, and the exact text expected back. The text may be a
// rendered result or an error message, since both are compared in the same way.
struct InfoCase {
    const char* query;
    // A null `ns` or `db` stands for a session without that selection. With "n" and null, `INFO
    // FOR DB` must answer "Specify a database to use"; with both null, `INFO FOR NS` must ask for
    // a namespace.
    const char* ns;
    const char* db;
    const char* shows;
};

// GoogleTest builds a new fixture object for each InfoCase, and the test body defines nothing
// before it queries.
class InfoOfEmptyLevels : public CatalogueTest, public testing::WithParamInterface<InfoCase> {};

// A level never defined shows every key over an empty list, in both forms.
TEST_P(InfoOfEmptyLevels, ShowTheLevelsKeysOverEmptyLists) {
    const auto& c = GetParam();
    // The match is on the whole string, so key order and spacing count. The query is streamed
    // because all cases share this line, and a failure would otherwise not show which statement
    // broke.
    EXPECT_EQ(last(c.query, c.ns, c.db), c.shows) << c.query;
}

// Plain lists render as `{  }` with two spaces, structured ones as `[]`, and keys come in
// alphabetical order. An undefined table `t` still gives an empty report, while an undefined user
// or index gives an error. A new key at a level must be added to both of its forms here.
INSTANTIATE_TEST_SUITE_P(
    Levels, InfoOfEmptyLevels,
    testing::Values(
        InfoCase{"INFO FOR NS", "n", nullptr, "{ accesses: {  }, databases: {  }, users: {  } }"},
        InfoCase{"INFO FOR NS STRUCTURE", "n", nullptr,
                 "{ accesses: [], databases: [], users: [] }"},
        InfoCase{"INFO FOR DB", "n", "d",
                 "{ accesses: {  }, analyzers: {  }, apis: {  }, configs: {  }, functions: {  }, "
                 "models: {  }, params: {  }, tables: {  }, users: {  } }"},
        InfoCase{"INFO FOR DB STRUCTURE", "n", "d",
                 "{ accesses: [], analyzers: [], apis: [], configs: [], functions: [], models: "
                 "[], params: [], tables: [], users: [] }"},
        InfoCase{"INFO FOR TABLE t", "n", "d",
                 "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, tables: {  } }"},
        InfoCase{"INFO FOR TABLE t STRUCTURE", "n", "d",
                 "{ events: [], fields: [], indexes: [], lives: [], tables: [] }"},
        InfoCase{"INFO FOR NS", nullptr, nullptr, "Specify a namespace to use"},
        InfoCase{"INFO FOR DB", "n", nullptr, "Specify a database to use"},
        InfoCase{"INFO FOR TABLE t", "n", nullptr, "Specify a database to use"},
        InfoCase{"INFO FOR DB VERSION 1", "n", "d",
                 "Error while computing version: expected a datetime, but found 1"},
        InfoCase{"INFO FOR USER u", nullptr, nullptr, "The root user 'u' does not exist"},
        InfoCase{"INFO FOR USER u", "n", "d", "The user 'u' does not exist in the database 'd'"},
        InfoCase{"INFO FOR USER u ON NAMESPACE", nullptr, nullptr, "Specify a namespace to use"},
        InfoCase{"INFO FOR INDEX i ON t", "n", "d", "The index 'i' does not exist"}));

TEST_F(CatalogueTest, RootReportHasItsFiveKeysAndTheSystemFigures) {
    // The namespace and the user give those two lists one entry each. The node entry is written
    // straight to the store below.
    define("DEFINE NAMESPACE n; DEFINE USER u ON ROOT PASSHASH 'h' ROLES OWNER");
    // The id differs on each run, so the expected node texts are assembled from it instead of
    // being fixed literals.
    const auto node = sql::Uuid::new_v4();
    {
        // The inner scope ends the write transaction before the INFO statements run, and the
        // commit makes the node record visible to them.
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        // The 42 comes back as `SEEN 42` and `seen: 42`. The final true marks the node archived,
        // which the plain form prints as ARCHIVED and the structured form inverts to `active:
        // false`.
        const revision::Node archived{node, revision::Timestamp{42}, true};
        ASSERT_TRUE(tx->set(key::root::Nd(node), revision::to_bytes(archived).value()));
        ASSERT_TRUE(tx->commit().has_value());
    }
    for (const char* q : {"INFO FOR ROOT", "INFO FOR ROOT STRUCTURE"}) {
        // `v` owns the object that `o` and `sys` point into, so it has to stay alive for the whole
        // loop body.
        const sql::Value v = values(q, nullptr, nullptr).back();
        const auto* o = v.get_if<sql::Object>();
        ASSERT_NE(o, nullptr) << q;
        // Each key is followed by a space, so the expected text ends in one too. Comparing the
        // joined string catches a missing, extra or reordered key at once.
        std::string keys;
        for (const auto& [k, _] : *o) keys += k + " ";
        EXPECT_EQ(keys, "accesses namespaces nodes system users ") << q;
        const auto* sys = o->get("system")->get_if<sql::Object>();
        ASSERT_NE(sys, nullptr);
        EXPECT_EQ(sys->get("threads")->to_string(), "0");
        EXPECT_EQ(sys->get("memory_allocated")->to_string(), "0");
        // Only the number of load figures is pinned here, not their values.
        EXPECT_EQ(sys->get("load_average")->get_if<sql::Array>()->size(), 3u);
    }
    const sql::Value plain = values("INFO FOR ROOT", nullptr, nullptr).back();
    EXPECT_EQ(plain.get_if<sql::Object>()->get("namespaces")->to_string(),
              "{ n: 'DEFINE NAMESPACE n' }");
    EXPECT_EQ(names(plain, "users"), "u");
    const std::string id = node.to_string();
    // The plain form keys each node by its id, in double quotes, and gives a text. The structured
    // form below holds the id as a uuid value inside the entry.
    EXPECT_EQ(plain.get_if<sql::Object>()->get("nodes")->to_string(),
              "{ \"" + id + "\": 'NODE " + id + " SEEN 42 ARCHIVED' }");
    const sql::Value structured = values("INFO FOR ROOT STRUCTURE", nullptr, nullptr).back();
    EXPECT_EQ(structured.get_if<sql::Object>()->get("nodes")->to_string(),
              "[{ active: false, id: u'" + id + "', seen: 42 }]");
}

TEST_F(CatalogueTest, DatabaseKindsInBothForms) {
    // Clauses are left out on purpose to pin the defaults: the param has no PERMISSIONS, the
    // tables have none either, and the user has no ROLES or DURATION.
    define(
        "DEFINE FUNCTION fn::f($a: int) { $a } PERMISSIONS NONE; DEFINE PARAM $p VALUE 1 "
        "COMMENT 'c'; DEFINE ANALYZER az TOKENIZERS blank FILTERS lowercase; DEFINE TABLE t "
        "SCHEMAFULL CHANGEFEED 1h; DEFINE TABLE r TYPE RELATION IN a OUT b; DEFINE USER u ON "
        "DATABASE PASSHASH 'h'");
    const sql::Value s = values("INFO FOR DB STRUCTURE").back();
    const auto* o = s.get_if<sql::Object>();
    ASSERT_NE(o, nullptr);
    // The argument name loses its `$` and is paired with its type. PERMISSIONS NONE collapses to a
    // single false, whereas tables and fields show one flag per action.
    EXPECT_EQ(o->get("functions")->to_string(),
              "[{ args: [['a', 'int']], block: '{ $a }', name: 'f', permissions: false }]");
    EXPECT_EQ(o->get("params")->to_string(),
              "[{ comment: 'c', name: 'p', permissions: true, value: '1' }]");
    EXPECT_EQ(o->get("analyzers")->to_string(),
              "[{ filters: ['LOWERCASE'], name: 'az', tokenizers: ['BLANK'] }]");
    // Entries are sorted by name, so `r` precedes `t` although it was defined later. `r` has no
    // changefeed key at all, because an unset option is omitted. Table permissions default to
    // false, unlike the param above, which defaults to true.
    EXPECT_EQ(o->get("tables")->to_string(),
              "[{ drop: false, full: false, kind: { enforced: false, in: ['a'], kind: "
              "'RELATION', out: ['b'] }, name: 'r', permissions: { create: false, delete: false, "
              "select: false, update: false } }, { changefeed: { expiry: '1h', original: false "
              "}, drop: false, full: true, kind: { kind: 'NORMAL' }, name: 't', permissions: { "
              "create: false, delete: false, select: false, update: false } }]");
    // Without ROLES the user becomes a Viewer, and without DURATION tokens last 1h and sessions
    // have no limit.
    EXPECT_EQ(o->get("users")->to_string(),
              "[{ base: 'DATABASE', duration: { session: NONE, token: 1h }, hash: 'h', name: "
              "'u', roles: ['Viewer'] }]");
    const sql::Value p = values("INFO FOR DB").back();
    const auto* po = p.get_if<sql::Object>();
    // The definition contains single quotes, so its text is rendered in double quotes. The default
    // permission is spelled out as FULL though the statement never gave it.
    EXPECT_EQ(po->get("params")->to_string(),
              "{ p: \"DEFINE PARAM $p VALUE 1 COMMENT 'c' "
              "PERMISSIONS FULL\" }");
    EXPECT_EQ(names(p, "tables"), "r,t");
    // With no ON clause the session decides the level: here the user is found on the database,
    // while the case with no namespace or database looked for a root user.
    EXPECT_EQ(last("INFO FOR USER u"),
              "\"DEFINE USER u ON DATABASE PASSHASH 'h' ROLES VIEWER "
              "DURATION FOR TOKEN 1h, FOR SESSION NONE\"");
}

TEST_F(CatalogueTest, TableKindsInBothForms) {
    // The view `v` selects from `t`, which is why it appears in the `tables` list of `t` below.
    define(
        "DEFINE TABLE t; DEFINE EVENT e ON t WHEN true THEN (CREATE log); DEFINE FIELD a.b "
        "ON t TYPE int; DEFINE FIELD c ON t; DEFINE INDEX i ON t FIELDS a.b UNIQUE; DEFINE "
        "INDEX j ON t FIELDS c; DEFINE TABLE v AS SELECT * FROM t");
    const sql::Value s = values("INFO FOR TABLE t STRUCTURE").back();
    const auto* o = s.get_if<sql::Object>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->get("events")->to_string(),
              "[{ name: 'e', then: ['(CREATE log)'], what: 't', when: 'true' }]");
    // A nested path such as `a.b` is one field name. Field `c` has no TYPE, so its entry has no
    // `kind` key. Field permissions default to true for every action.
    EXPECT_EQ(o->get("fields")->to_string(),
              "[{ flex: false, kind: 'int', name: 'a.b', permissions: { create: true, delete: "
              "true, select: true, update: true }, readonly: false, what: 't' }, { flex: false, "
              "name: 'c', permissions: { create: true, delete: true, select: true, update: true "
              "}, readonly: false, what: 't' }]");
    EXPECT_EQ(o->get("indexes")->to_string(),
              "[{ cols: 'a.b', defer: false, index: 'UNIQUE', name: 'i', what: 't' }, { cols: "
              "'c', defer: false, index: '', name: 'j', what: 't' }]");
    const sql::Value p = values("INFO FOR TABLE t").back();
    EXPECT_EQ(names(p, "fields"), "a.b,c");
    EXPECT_EQ(names(p, "tables"), "v");
    // This reports the state of the index build, not the definition of the index.
    EXPECT_EQ(last("INFO FOR INDEX i ON t"), "{ building: { status: 'ready' } }");
}

// Keys of symmetric algorithms and every issuer key are secrets: INFO shows them redacted in
// both forms, the stored definition keeps them.
TEST_F(CatalogueTest, AccessMethodsShowNoSecretKey) {
    // Keys that must stay hidden share the prefix `sekrit`, so one search covers them all. The
    // RS256 verification key is named `public-rs` because it must remain readable.
    define(
        "DEFINE ACCESS hs ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'sekrit-hs'; DEFINE ACCESS "
        "rs ON DATABASE TYPE JWT ALGORITHM RS256 KEY 'public-rs' WITH ISSUER KEY "
        "'sekrit-issuer'; DEFINE ACCESS url ON DATABASE TYPE JWT URL 'https://example.com/jwks'; "
        "DEFINE ACCESS rec ON DATABASE TYPE RECORD WITH JWT ALGORITHM HS256 KEY 'sekrit-rec'");
    for (const char* q : {"INFO FOR DB", "INFO FOR DB STRUCTURE"}) {
        const std::string out = last(q);
        // On its own this would also pass on an empty or failed report. The two searches after it
        // prove that the accesses were really rendered.
        EXPECT_EQ(out.find("sekrit"), std::string::npos) << out;
        EXPECT_NE(out.find("[REDACTED]"), std::string::npos) << out;
        EXPECT_NE(out.find("public-rs"), std::string::npos) << out;
    }
    const sql::Value s = values("INFO FOR DB STRUCTURE").back();
    const auto* list = s.get_if<sql::Object>()->get("accesses")->get_if<sql::Array>();
    ASSERT_NE(list, nullptr);
    // Stops the test before the fixed indexes below could run past the end. Sorted by name the
    // list is hs, rec, rs, url, so index 2 is `rs` and index 3 is `url`.
    ASSERT_EQ(list->size(), 4u);
    // No issuer was given, yet one is shown with the same algorithm, and both keys are redacted.
    EXPECT_EQ(list->items[0].to_string(),
              "{ base: 'DATABASE', duration: { session: NONE, token: 1h }, kind: { jwt: { issuer: "
              "{ alg: 'HS512', key: '[REDACTED]' }, verify: { alg: 'HS512', key: '[REDACTED]' } "
              "}, kind: 'JWT' }, name: 'hs' }");
    EXPECT_EQ(list->items[2].to_string(),
              "{ base: 'DATABASE', duration: { session: NONE, token: 1h }, kind: { jwt: { issuer: "
              "{ alg: 'RS256', key: '[REDACTED]' }, verify: { alg: 'RS256', key: 'public-rs' } }, "
              "kind: 'JWT' }, name: 'rs' }");
    EXPECT_NE(list->items[3].to_string().find("verify: { url: 'https://example.com/jwks' }"),
              std::string::npos);
    // Storage still holds the key.
    auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
    // Reads the definition through the transaction instead of through INFO, so the key is seen as
    // stored.
    const auto hs = tx->get_db_access("n", "d", "hs").value();
    // `std::get` throws if the access is of another kind or verifies by URL, which fails the test
    // as well.
    EXPECT_EQ(std::get<sql::JwtAccessVerifyKey>(std::get<sql::JwtAccess>(hs->kind.v).verify.v).key,
              "sekrit-hs");
    EXPECT_TRUE(tx->cancel().has_value());
}

// A bearer access's text names its subject and durations; its token keys stay out of it.
TEST_F(CatalogueTest, ABearerAccessShowsNoKeyClause) {
    allow_bearer();
    define(
        "DEFINE ACCESS b ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 4w2d, FOR TOKEN "
        "1h, FOR SESSION NONE");
    const sql::Value info = values("INFO FOR DB").back();
    // Comparing the whole object means any added clause would fail the test. The grant duration
    // returns as written, `4w2d`, and is not converted to 30 days.
    EXPECT_EQ(info.get_if<sql::Object>()->get("accesses")->to_string(),
              "{ b: 'DEFINE ACCESS b ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 4w2d, "
              "FOR TOKEN 1h, FOR SESSION NONE' }");
}

}  // namespace
}  // namespace catalogue_test
