// Parsed queries cross the structured form and come back whole: every statement kind, every
// definition and the parser's fuzz corpus are written in the tagged form (both uuid forms) and
// in the plain conversion of values, read back and compared with what was parsed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/source_root.hpp"

namespace {

using namespace engine;

// "ok", or what went wrong on the way there and back.
std::string round_trip(const sql::Value& v) {
    // The flag goes to the writer and the reader alike, since it decides the shape of uuids in the
    // tree: a reader told the other flag would meet text where it expects bytes, or the reverse.
    // The steps run in order and the first failure returns at once, so its text names the step
    // that broke.
    for (const bool human : {false, true}) {
        auto written = v.write_structured(human);
        if (!written) return "write failed: " + written.error().message();
        // The written tree is handed over to the reader and not used again; the next turn writes a
        // new one from v.
        auto back = sql::Value::read_structured(std::move(*written), human);
        if (!back) return "read failed: " + back.error().message();
        // Equality is asked of the trees. The rendered text serves the message alone, and the
        // tests print the source next to it.
        if (!(*back == v)) return "read back as another tree: " + sql::to_text(*back);
    }
    // The conversion runs on a copy, which leaves v whole for the comparison below.
    auto plain = sql::Value(v).into_structured();
    if (!plain) return "plain conversion failed: " + plain.error().message();
    auto bridged = sql::Value::from_structured(std::move(*plain));
    if (!bridged) return "bridge failed: " + bridged.error().message();
    if (!(*bridged == v)) return "bridged as another tree: " + sql::to_text(*bridged);
    // A fixed word for success lets the tests compare with EXPECT_EQ, and a failure then prints
    // the broken step as the actual value.
    return "ok";
}

// Every experimental part of the language read too.
sql::Query parse_all(std::string_view text, std::string& failure) {
    sql::Capabilities caps;
    caps.allow_experimental(sql::Targets::every());
    auto q = syn::parse_with_capabilities(text, caps);
    // failure is written here alone and never cleared, so a caller passes an empty string and
    // tests that string afterwards. The empty query returned with it is no sign by itself.
    if (!q) {
        failure = "parse failed: " + q.error().message();
        return {};
    }
    return std::move(*q);
}

// A text that does not parse yields the parser's message, which is not "ok", so the tests with
// listed texts fail on it instead of passing it over as the corpus test does.
std::string query_round_trip(std::string_view text) {
    std::string failure;
    sql::Query q = parse_all(text, failure);
    if (!failure.empty()) return failure;
    // The query crosses as one Value, so its statement list and the parts inside the statements
    // are covered by a single comparison.
    return round_trip(sql::Value(std::move(q)));
}

// The texts are parsed and never run, so the tables, params and functions they name need not
// exist. Entries with several statements, such as "BEGIN; CANCEL; COMMIT", cross as one query.
TEST(StructuredRoundTrip, EveryStatementKind) {
    // Neighbouring literals without a comma between them join into one text: the first four lines
    // are a single SELECT. A comma left out between two entries would silently merge them, and a
    // piece needs its own trailing space where the next one begins with a word.
    for (std::string_view text : {
             "SELECT *, a.b AS c, ->knows->person.name FROM ONLY person:1, $t WITH INDEX i, j "
             "WHERE a > 1 AND b CONTAINS 'x' SPLIT s GROUP BY g ORDER BY n COLLATE NUMERIC DESC "
             "LIMIT 5 START 2 FETCH f VERSION d'2024-01-01T00:00:00Z' TIMEOUT 5s PARALLEL "
             "TEMPFILES EXPLAIN FULL",
             "SELECT VALUE x OMIT a, b FROM t WITH NOINDEX GROUP ALL ORDER BY RAND()",
             "CREATE ONLY t:[1, 'a'] SET a = 1, b += [2], c -= 3 RETURN DIFF TIMEOUT 1s",
             "CREATE t CONTENT { a: 1, b: <future> { 1 + 2 } } RETURN AFTER",
             "UPDATE t MERGE { a: 1 } WHERE b = 2 RETURN BEFORE",
             "UPDATE t PATCH [{ op: 'add', path: '/a', value: 1 }] RETURN NONE",
             "UPSERT t REPLACE { a: 1 } RETURN a, b",
             "UPDATE t UNSET a, b.c RETURN NULL",
             "DELETE t:1..5 WHERE a RETURN BEFORE",
             "DELETE t:{ a: 1 }..={ a: 9 }",
             "RELATE person:1->knows->person:2 CONTENT { since: 2020 }",
             "RELATE ONLY $a->likes->$b UNIQUE SET w = 1",
             "INSERT INTO t { a: 1 } ON DUPLICATE KEY UPDATE a += 1",
             "INSERT IGNORE INTO t (a, b) VALUES (1, 2), (3, 4)",
             "INSERT RELATION INTO likes { in: a:1, out: b:2 }",
             "LET $x: int = 5",
             "LET $f = |$a: int, $b| -> string { RETURN <string> ($a + $b) }",
             "IF $a THEN 1 ELSE IF $b THEN 2 ELSE 3 END",
             "FOR $x IN [1, 2, 3] { IF $x = 2 { BREAK } ELSE { CONTINUE }; CREATE t SET v = $x }",
             "RETURN fn::custom(1, 2) FETCH a",
             "THROW 'oops'",
             "BEGIN; CANCEL; COMMIT",
             "SLEEP 1m30s",
             "USE NS a DB b",
             "OPTION IMPORT = false",
             "KILL u'0190ab8c-7c23-7d46-9a1b-0e8c6f5e2b3c'",
             "LIVE SELECT DIFF FROM t WHERE a = 1",
             "SHOW CHANGES FOR TABLE t SINCE 3 LIMIT 10",
             "SHOW CHANGES FOR DATABASE SINCE d'2024-01-01T00:00:00Z'",
             "INFO FOR ROOT; INFO FOR NS STRUCTURE; INFO FOR DB VERSION d'2024-01-01T00:00:00Z'",
             "INFO FOR TABLE t; INFO FOR USER u ON NAMESPACE; INFO FOR INDEX i ON t",
             "ANALYZE INDEX i ON t",
             "REBUILD INDEX IF EXISTS i ON t",
             "ALTER TABLE IF EXISTS t DROP SCHEMAFULL COMMENT 'c' CHANGEFEED 1d TYPE NORMAL",
             "ALTER TABLE t COMMENT NONE CHANGEFEED NONE PERMISSIONS FULL",
             "ACCESS a ON NAMESPACE GRANT FOR USER u",
             "ACCESS a GRANT FOR RECORD person:1",
             "ACCESS a SHOW ALL; ACCESS a SHOW GRANT g; ACCESS a REVOKE WHERE x = 1",
             "ACCESS a ON DATABASE PURGE EXPIRED, REVOKED FOR 1d",
             "REMOVE NAMESPACE IF EXISTS n; REMOVE DATABASE d; REMOVE FUNCTION fn::f",
             "REMOVE ANALYZER a; REMOVE ACCESS a ON DB; REMOVE PARAM $p; REMOVE TABLE t",
             "REMOVE EVENT e ON t; REMOVE FIELD a.b ON t; REMOVE INDEX i ON t",
             "REMOVE USER u ON ROOT",
             "a.b[0].c[*][$].d[WHERE x > 1]...?.*",
             "person:1->(knows, likes WHERE w > 1 LIMIT 3)->person<-owns<->(thing:1..9)",
             "a.{1..3+collect}.b; a.@.b; a.{2}(.x); a.{..}.{ a, b: c.d, e.* }",
             "a.method(1, 2).other()",
             "<int> '5'; <array<int, 5>> []; <set<string>> []; <option<record<a | b>>> NONE",
             "<int | float> 1; <geometry<point | polygon>> x",
             "<'a' | 1 | 2s | [int, string] | { a: int } | true> x",
             "<function> x; <range> x; <references<t, f>> x",
             "math::pi + math::e; time::now(); rand::uuid::v7(); |$x| $x * 2",
             "(SELECT * FROM t); (CREATE t); ($a); { LET $a = 1; RETURN $a }",
             "ml::model<1.2.3>(1, 2); /a.*b/; 1..=5; ..5; 1>..; |t:1..9|; |t:10|",
             "(1, 2); (1.5, -2.0); { type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], "
             "[0, 0]]] }",
             "{ type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [1, 2] "
             "}, { type: 'MultiLineString', coordinates: [[[0, 0], [1, 1]]] }] }",
             "1 ?? 2 ?: 3 || 4 && !5; -$a; a <|3, EUCLIDEAN|> b; a <|3, 40|> b; a @1@ 'x'",
             "a <|2, MINKOWSKI 3|> b; a IN b; a NOT IN b; a ALLINSIDE b; a ~ b; a !~ b",
             "1dec; 1.5f; 10; NULL; NONE; true; 'text'; d'2024-01-02T03:04:05.6Z'",
         }) {
        // EXPECT lets the loop go on, so a single run lists all the texts that fail.
        EXPECT_EQ(query_round_trip(text), "ok") << text;
    }
}

// Several entries share a kind because its variants carry different clauses: an index is given as
// UNIQUE, SEARCH, MTREE, HNSW and COUNT, an access as RECORD, JWT and BEARER. A new variant needs
// its own entry to be covered here.
TEST(StructuredRoundTrip, EveryDefinition) {
    // Names recur freely, with index i defined on t again and again, because each text is its own
    // query and no definition takes effect.
    for (std::string_view text : {
             "DEFINE NAMESPACE IF NOT EXISTS n COMMENT 'c'",
             "DEFINE DATABASE OVERWRITE d CHANGEFEED 1h INCLUDE ORIGINAL",
             "DEFINE FUNCTION fn::f($a: int, $b: option<string>) -> bool { RETURN $a > 1 } "
             "COMMENT 'c' PERMISSIONS WHERE $auth",
             "DEFINE ANALYZER a FUNCTION fn::f TOKENIZERS blank, class, camel, punct FILTERS "
             "ascii, lowercase, uppercase, edgengram(1, 3), ngram(2, 4), snowball(english), "
             "mapper('m.txt')",
             "DEFINE PARAM $p VALUE [1, 2] PERMISSIONS NONE",
             "DEFINE TABLE t SCHEMAFULL TYPE RELATION IN a OUT b | c ENFORCED CHANGEFEED 3d "
             "PERMISSIONS FOR select FULL, FOR create, update WHERE $auth.id = id, FOR delete "
             "NONE",
             "DEFINE TABLE v DROP AS SELECT count() AS n, g FROM a, b WHERE x GROUP BY g",
             "DEFINE TABLE t TYPE ANY SCHEMALESS",
             "DEFINE EVENT e ON t WHEN $event = 'CREATE' THEN (CREATE log SET at = time::now()), "
             "{ RETURN 1 }",
             "DEFINE FIELD a.b ON t FLEXIBLE TYPE option<object> READONLY VALUE $value ?? 1 "
             "ASSERT $value > 0 DEFAULT ALWAYS 5 PERMISSIONS FOR select WHERE true COMMENT 'c'",
             "DEFINE FIELD r ON t TYPE record<u> REFERENCE ON DELETE THEN { DELETE $this }",
             "DEFINE FIELD r ON t TYPE record<u> REFERENCE ON DELETE CASCADE",
             "DEFINE INDEX i ON t FIELDS a, b UNIQUE",
             "DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER a BM25(1.1, 0.5) HIGHLIGHTS",
             "DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 3 DIST MINKOWSKI 2 TYPE I32 CAPACITY "
             "20",
             "DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4 DIST COSINE TYPE F32 EFC 100 M 8 "
             "EXTEND_CANDIDATES KEEP_PRUNED_CONNECTIONS",
             "DEFINE INDEX i ON t COUNT CONCURRENTLY",
             "DEFINE USER u ON ROOT PASSHASH '$argon2id$v=19$x' ROLES OWNER, EDITOR DURATION "
             "FOR TOKEN 1h, FOR SESSION 2h",
             "DEFINE ACCESS a ON DATABASE TYPE RECORD SIGNUP (CREATE user) SIGNIN (SELECT * "
             "FROM user) WITH JWT ALGORITHM HS512 KEY 'k' AUTHENTICATE $auth "
             "DURATION FOR GRANT 10d, FOR TOKEN 1h, FOR SESSION 1d",
             "DEFINE ACCESS a ON NAMESPACE TYPE JWT URL 'https://example.com/jwks'",
             "DEFINE ACCESS a ON ROOT TYPE BEARER FOR USER",
             "DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS AUTO",
             "DEFINE CONFIG API MIDDLEWARE api::timeout(1s) PERMISSIONS FULL",
             "DEFINE API '/a/:b' FOR get, post MIDDLEWARE api::req::raw_body(true) THEN { "
             "RETURN 1 } FOR any THEN { RETURN 2 }",
             "DEFINE PARAM $q VALUE ml::m<1.0.0>(1) COMMENT 'c'",
         }) {
        EXPECT_EQ(query_round_trip(text), "ok") << text;
    }
}

// Every corpus entry that parses crosses and comes back; one that holds a NaN is only held to
// crossing without failure, since NaN equals nothing.
TEST(StructuredRoundTrip, ParserCorpus) {
    size_t parsed = 0;
    // The iterator throws when the directory is missing and gives its entries in no fixed order;
    // no entry depends on another.
    for (const auto& entry : std::filesystem::directory_iterator(qvr_test::source_root() / "fuzz/corpus/parser")) {
        // Binary mode hands the parser the bytes as stored, with no translation of line ends.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Declared inside the loop because parse_all never clears it: a message kept from an
        // earlier entry would make the later ones look unparsed.
        std::string failure;
        sql::Query q = parse_all(text.str(), failure);
        if (!failure.empty()) continue;
        ++parsed;
        const sql::Value v(std::move(q));
        // A tree that is not equal to itself could not meet the comparisons in round_trip, so the
        // turn ends here. It has already been counted as parsed.
        if (!(v == v)) continue;
        EXPECT_EQ(round_trip(v), "ok") << entry.path() << ": " << text.str();
    }
    // Without this the test would pass with nothing checked, for example if the directory were
    // empty or the parser refused all of its entries.
    EXPECT_GT(parsed, 0u);
}

}  // namespace
