/*
 * Opens a RocksDB datastore in a temporary directory, fills it from a seeded random stream, and
 * hands back table names and query texts whose replies can be compared between two stores. Store
 * runs query text and Generator turns the stream into texts, numbers and nested values. build
 * joins the two: definitions go in first, then records, then relations, and last the switch of
 * some tables to SCHEMAFULL. The queries are only collected along the way, for the caller to run.
 * Every random choice comes from the one Generator passed in, so its state carries over from step
 * to step.
 */
#pragma once
// Generated stores for the export tests: every definition kind with generated clauses, and
// records holding every value kind at its edges. One seed makes one store, the same in every
// test that builds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/ds/datastore.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/syn/parser/entry.hpp"
#include "export_test_util.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace export_gen {

using namespace engine;
using export_test::in_nd;

// Needed by two definitions in build: the friend fields use REFERENCE, and the access named bearer
// uses TYPE BEARER. A store that replays those definitions needs the same two features allowed.
inline sql::Capabilities capabilities() {
    return sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(sql::kExperimentalRecordReferences),
                            std::string(syn::kExperimentalBearerAccess)}));
}

// A datastore together with the directory it lives in. Each Store has its own directory, so two of
// them in one test share no data.
struct Store {
    Store() : ds(ds::Datastore::open("rocksdb://" + dir.path()).value()) {
        ds.with_capabilities(capabilities());
    }
    // Must stay declared before ds. Members are built in order and destroyed in reverse, so the
    // path exists when ds opens and the directory object outlives the open database.
    kvs_test::TempDir dir;
    ds::Datastore ds;

    // Each response as query text, or its error's message.
    std::vector<std::string> run(const std::string& text, sql::Object vars = {}) const {
        auto r = ds.execute(text, in_nd(), std::move(vars));
        // A failed call yields one string, so a caller comparing against an expected list sees the
        // message in the mismatch instead of an empty list.
        if (!r) return {"call failed: " + r.error().message()};
        std::vector<std::string> out;
        for (const auto& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }
    // Gives the last statement's result as a value rather than as text. On failure it records a
    // test failure that quotes the query and returns a default value, which is NONE, so the caller
    // goes on running.
    sql::Value value(const std::string& text) const {
        auto r = ds.execute(text, in_nd(), {});
        EXPECT_TRUE(r && r->back().result) << text;
        return r && r->back().result ? *r->back().result : sql::Value();
    }
};

// Table names that must stay names: reserved words, spaces, non-ASCII.
const char* const kTableNames[] = {"person", "select", "x y", "ünï🙂", "t-1", "value"};

// Texts with every character that needs care: quotes, escapes, controls, NUL, line breaks that
// end comments, astral characters.
using namespace std::string_view_literals;
// The NUL entry needs its sv suffix: a plain literal is measured up to its first NUL and would
// become an empty piece. Any other piece holding a NUL needs the suffix too.
const std::string_view kTextPieces[] = {
    "a",  "Z",      " ",      "'",  "\"",   "\\",   "`",    "⟨",  "⟩",    "\n",
    "\r", "\t",     "\b",     "\f", "\x01", "\x1b", "\x7f", "é",  "∑",    "🙂",
    "𝄞",  "\u2028", "\u0085", ";",  "--",   "*/",   "}",    "$x", "\0"sv,
};

// Turns one random stream into test data. Each helper advances the same stream, so adding,
// removing or moving a draw changes everything generated after it for a given seed.
class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    // Returns 0 to n - 1. n must not be zero, as the remainder would then be undefined, so a list
    // passed in by size needs at least one entry.
    uint64_t below(uint64_t n) { return rng_() % n; }
    // True about once in `in` draws: chance(2) is a coin flip and chance(4) hits a quarter of the
    // time.
    bool chance(uint64_t in) { return below(in) == 0; }
    // Takes the array by reference so that its length N is known at compile time. The result
    // refers into the list, so it is valid only as long as the list is.
    template <typename T, size_t N>
    const T& pick(const T (&list)[N]) {
        return list[below(N)];
    }

    // max bounds the number of pieces, not bytes, and is itself excluded: the default 12 gives 0
    // to 11 pieces. An empty text is therefore a normal outcome.
    std::string text(uint64_t max = 12) {
        std::string s;
        for (uint64_t n = below(max); n > 0; --n) s += pick(kTextPieces);
        return s;
    }

    // A text that query text can hold: a definition's comment is parsed, not bound.
    std::string comment() {
        std::string t = text(6);
        // NUL is dropped before quoting because the result is pasted into a DEFINE statement.
        // to_string then adds the quotes and escapes, so callers insert the text as it is, without
        // quotes of their own.
        std::erase(t, '\0');
        return sql::Value(t).to_string();
    }

    // Half the draws come from the edge list and half from 64 random bits read as a double, which
    // spreads over all exponents and can also hit subnormals, infinities and NaN.
    double float_edge() {
        static const double kEdges[] = {std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        -0.0,
                                        0.0,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::min(),
                                        0.1,
                                        1e21};
        if (chance(2)) return pick(kEdges);
        double d;
        const uint64_t bits = rng_();
        std::memcpy(&d, &bits, sizeof d);
        // A NaN's payload has no text; what the engine computes is the quiet NaN of either sign.
        return std::isnan(d) ? std::copysign(std::numeric_limits<double>::quiet_NaN(), d) : d;
    }

    // The random half covers the full signed range: a draw with its top bit set becomes a negative
    // number in the cast.
    int64_t int_edge() {
        static const int64_t kEdges[] = {std::numeric_limits<int64_t>::min(),
                                         std::numeric_limits<int64_t>::max(), 0, -1, 1};
        return chance(2) ? pick(kEdges) : static_cast<int64_t>(rng_());
    }

    // A value from the pool of computed edge values, a generated scalar, or a nested one.
    sql::Value value(const std::vector<sql::Value>& pool, int depth) {
        // At depth 0 only cases 0 to 4 can come up, none of which recurses, and this is what ends
        // the nesting. With depth left, arrays take two of the eight cases and objects one. The
        // pool must not be empty, since its size is the divisor in below.
        switch (depth > 0 ? below(8) : below(5)) {
            case 0:
                return pool[below(pool.size())];
            case 1:
                return sql::Value(text());
            case 2:
                return sql::Value(float_edge());
            case 3:
                return sql::Value(int_edge());
            case 4:
                return chance(2) ? sql::Value(sql::Null{}) : pool[below(pool.size())];
            case 5:
            case 6: {
                sql::Array a;
                // Each item gets one level less than the array. From depth 3, arrays can nest
                // three deep before only scalars and pool values remain, though a pool value may
                // bring nesting of its own.
                for (uint64_t n = below(4); n > 0; --n) a.items.push_back(value(pool, depth - 1));
                // NONE is a value inside an array, unlike inside an object.
                if (chance(4)) a.items.push_back(sql::Value());
                return sql::Value(std::move(a));
            }
            default:
                return sql::Value(object(pool, depth - 1));
        }
    }

    // Passes depth on unchanged, because value already took one off before calling here. The key
    // can be the empty text, when text(6) draws zero pieces.
    sql::Object object(const std::vector<sql::Value>& pool, int depth) {
        sql::Object o;
        for (uint64_t n = below(4); n > 0; --n) o.insert(text(6), value(pool, depth));
        return o;
    }

  private:
    std::mt19937_64 rng_;
};

// Computed values at the edges of their kinds, which query text names more easily than C++.
const char* const kEdgeValues = R"(RETURN [
    NULL, true, false,
    79228162514264337593543950335dec, -79228162514264337593543950335dec,
    0.0000000000000000000000000001dec, 0dec, 1.50dec,
    d'-262143-01-01T00:00:00Z', d'+262142-12-31T23:59:59.999999999Z', d'1970-01-01T00:00:00Z',
    d'1969-12-31T23:59:59.999999999Z',
    0ns, 1ns, duration::MAX, 1y2w3d4h5m6s7ms8us9ns,
    u'00000000-0000-0000-0000-000000000000', u'ffffffff-ffff-ffff-ffff-ffffffffffff',
    u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0',
    <bytes> '', encoding::base64::decode('AP8Qdw'), <bytes> 'by🙂tes',
    (0, 0), (-180.0, 90.0), (1e-300, -0.0), (-0.0, 1), (-0, -0),
    { type: 'LineString', coordinates: [[0, 0], [1, 1], [2, 0.5]] },
    { type: 'LineString', coordinates: [[-0.0, -0.0], [NaN, -NaN]] },
    { type: 'Polygon', coordinates: [[[0, 0], [10, 0], [10, 10], [0, 0]], [[1, 1], [2, 1], [2, 2], [1, 1]]] },
    { type: 'MultiPoint', coordinates: [[1, 2], [3, 4]] },
    { type: 'MultiLineString', coordinates: [[[0, 0], [1, 1]], [[2, 2], [3, 3]]] },
    { type: 'MultiPolygon', coordinates: [[[[0, 0], [1, 0], [1, 1], [0, 0]]]] },
    { type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [1, 2] },
        { type: 'GeometryCollection', geometries: [] }] },
    1..5, 1>..=5, .., ..=0, 'a'..'z', -9223372036854775808..9223372036854775807,
    person:1, person:⟨🙂 x⟩, person:[1, 'a', NULL, [2, { k: 'v' }]], person:{ a: 1, b: 'x', c: [] },
    person:u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0', `select`:-9223372036854775808,
    `x y`:⟨a`b⟩, person:1..5, person:[1]..=[9],
    type::table('person'), type::table('select'), type::table('x y'), type::table('🙂'),
    type::table(''), type::table('NaN'),
    /a+\/b/, <regex> '^[a-z]{2,}$'
])";

// Words the full-text index reads.
const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "Straße", "naïve", "🙂"};

// A name that only bound values can carry: NUL, and the closing characters of both identifier
// quotes. Storage keys hold no NUL (the key form refuses it), but record links do.
const std::string kNulName("n\0u\u27e9`l", 9);

// tables holds raw names, which have to go through escaped_ident before they enter query text.
// queries holds finished query text.
struct Built {
    std::vector<std::string> tables;
    std::vector<std::string> queries;
};

// Fills `s` with definitions of every kind and generated records; returns the tables and the
// reads both stores must answer alike.
inline Built build(const Store& s, Generator& g) {
    // Statements are gathered in defs and run in the order they were pushed, before any record is
    // written.
    Built b;
    std::vector<std::string> defs;
    const char* const kRoles[] = {"VIEWER", "EDITOR", "OWNER", "VIEWER, EDITOR"};
    const char* const kDurations[] = {"1h", "15m", "2d", "1w3d", "NONE"};
    // The count is drawn once, in the loop's initialiser, giving user u0 alone or u0 and u1.
    for (int i = 0, n = 1 + static_cast<int>(g.below(2)); i < n; ++i)
        defs.push_back(::fmt::format(
            "DEFINE USER u{} ON DATABASE PASSWORD 'p{}' ROLES {} DURATION FOR TOKEN {}, FOR "
            "SESSION {} COMMENT {}",
            i, g.below(1000), g.pick(kRoles), g.chance(2) ? "1h" : "15m", g.pick(kDurations),
            g.comment()));
    defs.push_back(::fmt::format(
        "DEFINE ACCESS jwt ON DATABASE TYPE JWT ALGORITHM {} KEY 'k{}' DURATION FOR TOKEN {}",
        g.chance(2) ? "HS512" : "HS256", g.below(1 << 20), g.chance(2) ? "1h" : "5m"));
    defs.push_back(
        "DEFINE ACCESS acc ON DATABASE TYPE RECORD SIGNUP (CREATE person SET name = $name) "
        "SIGNIN (SELECT * FROM person WHERE name = $name) " +
        std::string(g.chance(2) ? "WITH REFRESH " : "") + "DURATION FOR SESSION " +
        std::string(g.chance(2) ? "2h" : "1d"));
    // Its keys are drawn here: the copy must verify what this store signed.
    defs.push_back(
        ::fmt::format("DEFINE ACCESS bearer ON DATABASE TYPE BEARER FOR {} DURATION "
                      "FOR GRANT {}",
                      g.chance(2) ? "USER" : "RECORD", g.chance(2) ? "1d" : "NONE"));
    // Doubled braces are how the formatter writes a literal brace, so the object arrives in the
    // query as { max: ..., tags: [...] }. The function below is built by joining strings and keeps
    // single braces.
    defs.push_back(
        ::fmt::format("DEFINE PARAM $limit VALUE {{ max: {}, tags: ['a', \"it's\"] }} "
                      "COMMENT 'the limit' PERMISSIONS {}",
                      g.int_edge(), g.chance(2) ? "FULL" : "WHERE $auth.id != NONE"));
    defs.push_back(
        "DEFINE FUNCTION fn::greet($name: string, $n: option<int>) { RETURN 'hi ' + $name; } "
        "COMMENT 'greets' PERMISSIONS " +
        std::string(g.chance(2) ? "FULL" : "NONE"));
    const char* const kFilters[] = {"lowercase", "ascii", "lowercase, ascii",
                                    "lowercase, snowball(english)", "edgengram(1, 4)"};
    // Pushed ahead of the tables because their ft indexes name az.
    defs.push_back(
        ::fmt::format("DEFINE ANALYZER az TOKENIZERS blank, class FILTERS {}", g.pick(kFilters)));

    // Normal tables, with fields of every clause, indexes of every kind and an event.
    const size_t tables = 2 + g.below(3);
    std::vector<std::string> normal;
    // Neighbouring turns can draw the same name: i = 0 with offset 1 and i = 1 with offset 0 both
    // give "select". That is why the list is sorted and stripped of repeats, and two to four turns
    // may leave a single table.
    for (size_t i = 0; i < tables; ++i) normal.push_back(kTableNames[(i + g.below(2)) % 6]);
    std::sort(normal.begin(), normal.end());
    normal.erase(std::unique(normal.begin(), normal.end()), normal.end());
    std::vector<bool> full;
    for (const std::string& name : normal) {
        const std::string tb = sql::fmt::escaped_ident(name);
        // Only remembered here: every table starts SCHEMALESS, and the loop near the end acts on
        // this flag. full and normal must stay the same length and order, as they are read by the
        // same index.
        full.push_back(g.chance(2));
        defs.push_back(::fmt::format(
            "DEFINE TABLE {} TYPE NORMAL SCHEMALESS {} PERMISSIONS {} COMMENT {}", tb,
            g.chance(2) ? "CHANGEFEED 1d INCLUDE ORIGINAL" : "",
            g.chance(2) ? "FULL" : "FOR select FULL, FOR create, update WHERE $auth.id = id",
            g.comment()));
        defs.push_back(
            ::fmt::format("DEFINE FIELD n ON {} TYPE option<int> DEFAULT {}", tb, g.below(5)));
        defs.push_back(::fmt::format("DEFINE FIELD body ON {} TYPE option<string>", tb));
        defs.push_back(::fmt::format("DEFINE FIELD vec ON {} TYPE option<array<float>>", tb));
        defs.push_back(::fmt::format("DEFINE FIELD made ON {} VALUE time::now() READONLY", tb));
        defs.push_back(::fmt::format("DEFINE FIELD flex ON {} FLEXIBLE TYPE option<object>", tb));
        defs.push_back(::fmt::format(
            "DEFINE FIELD friend ON {} TYPE option<record<{}>> REFERENCE ON DELETE {}", tb, tb,
            g.chance(2) ? "UNSET" : "IGNORE"));
        defs.push_back(::fmt::format("DEFINE INDEX by_n ON {} FIELDS n", tb));
        defs.push_back(::fmt::format("DEFINE INDEX uniq ON {} FIELDS u UNIQUE", tb));
        defs.push_back(::fmt::format("DEFINE INDEX ft ON {} FIELDS body SEARCH ANALYZER az {} {}",
                                     tb, g.chance(2) ? "BM25" : "BM25(1.1, 0.5)",
                                     g.chance(2) ? "HIGHLIGHTS" : ""));
        defs.push_back(::fmt::format("DEFINE INDEX mt ON {} FIELDS vec MTREE DIMENSION 3 DIST {}",
                                     tb, g.chance(2) ? "EUCLIDEAN" : "MANHATTAN"));
        defs.push_back(::fmt::format("DEFINE INDEX hn ON {} FIELDS vec HNSW DIMENSION 3 M {}", tb,
                                     4 + g.below(8)));
        defs.push_back(::fmt::format(
            "DEFINE EVENT touched ON {} WHEN $event = 'CREATE' THEN (CREATE log SET at = "
            "$after.id)",
            tb));
        b.tables.push_back(name);
    }
    // first and last are the lowest and highest names in sorted order. With a single table left
    // they are the same, and relations then run from that table to itself.
    const std::string first = sql::fmt::escaped_ident(normal.front());
    defs.push_back(::fmt::format("DEFINE TABLE knows TYPE RELATION IN {} OUT {} {}", first,
                                 sql::fmt::escaped_ident(normal.back()),
                                 g.chance(2) ? "ENFORCED" : ""));
    // A relation whose ends are drawn: the export writes an end without tables as a field of
    // the bare record type, which the copy must not take for an end.
    const std::string last = sql::fmt::escaped_ident(normal.back());
    // The two draws give four shapes: no ends, IN only, OUT only, or both. Each clause carries its
    // own leading space, so a left-out clause leaves no gap.
    defs.push_back(::fmt::format("DEFINE TABLE links TYPE RELATION{}{}",
                                 g.chance(2) ? "" : " IN " + first,
                                 g.chance(2) ? "" : " OUT " + last));
    // Defined while its source table is still empty, so its rows come from the records written
    // later.
    defs.push_back(
        ::fmt::format("DEFINE TABLE counts AS SELECT count() AS c, n FROM {} GROUP BY n", first));
    b.tables.push_back("knows");
    b.tables.push_back("links");
    b.tables.push_back("counts");
    // log has no definition of its own; the touched events write to it when records are created.
    b.tables.push_back("log");
    // Each string holds one statement, so a good run gives the single reply NONE. A refused
    // definition shows up with its full text beside the error.
    for (const std::string& d : defs)
        for (const std::string& r : s.run(d)) EXPECT_EQ(r, "NONE") << d;

    // Records: ids of every key kind, generated contents over every value kind.
    std::vector<sql::Value> pool = s.value(kEdgeValues).array()->items;
    const std::vector<sql::Value> ids =
        s.value(
             "RETURN [1, -9223372036854775808, 9223372036854775807, 'plain', '🙂 x', "
             "'a`b⟩c', u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0', [1, 'a', NULL, [2]], "
             "{ a: 1, b: 'x🙂', c: [d'2020-01-01T00:00:00Z'] }, [], {}]")
            .array()
            ->items;
    // Added in C++ because these names contain a NUL. From here on value can draw them like any
    // other pool entry, so generated content may link to them.
    pool.push_back(sql::Value(sql::Thing{kNulName, sql::Id::string(kNulName)}));
    pool.push_back(sql::Value(sql::Thing{"person", sql::Id::string(kNulName)}));
    for (const std::string& name : normal) {
        const std::string tb = sql::fmt::escaped_ident(name);
        // Restarts for each table, and only a created record takes a number. u therefore runs 1,
        // 2, 3 without repeats, which the UNIQUE index needs.
        int64_t unique = 0;
        for (const sql::Value& id : ids) {
            if (!g.chance(4) && &id != &ids.front()) {
                sql::Object content = g.object(pool, 3);
                // None of the text pieces can spell the field names set from here on, so a
                // generated key never collides with them. Keep that in mind when adding a piece or
                // a field.
                content.insert("n", sql::Value(static_cast<int64_t>(g.below(4))));
                content.insert("u", sql::Value(++unique));
                std::string body;
                for (uint64_t w = 1 + g.below(5); w > 0; --w)
                    body += std::string(body.empty() ? "" : " ") + g.pick(kWords);
                content.insert("body", sql::Value(body));
                // Nearest-neighbour answers are the same only without ties: the first
                // component keeps every record's distance to any query point apart.
                sql::Array vec;
                // For u = 1 and u = 2 the first component is 10 and 20. Measured from [1, 2, 3] it
                // contributes 9 and 19, while the other two, between 0 and 0.9, add at most 5 to a
                // Manhattan distance. The first record is thus at most 14 away and the second more
                // than 19.
                vec.items.push_back(sql::Value(static_cast<double>(10 * unique)));
                for (int k = 0; k < 2; ++k)
                    vec.items.push_back(sql::Value(static_cast<double>(g.below(10)) / 10));
                content.insert("vec", sql::Value(std::move(vec)));
                content.insert("gone", sql::Value());  // NONE: never stored
                content.insert("null", sql::Value(sql::Null{}));
                if (g.chance(2)) {
                    content.insert("friend", sql::Value(sql::Thing{name, sql::Id::number(1)}));
                }
                sql::Object vars;
                // The raw name is bound, not the escaped one, because type::thing takes it as a
                // string and not as an identifier.
                vars.insert("tb", sql::Value(name));
                vars.insert("id", id);
                vars.insert("v", sql::Value(std::move(content)));
                // Content is bound as $v because it may hold texts and names with a NUL that query
                // text cannot carry. RETURN NONE makes the reply an empty list whatever the
                // content was.
                const auto r = s.run("CREATE type::thing($tb, $id) CONTENT $v RETURN NONE", vars);
                EXPECT_EQ(r, std::vector<std::string>{"[]"}) << id.to_string();
            }
        }
        b.queries.push_back(::fmt::format("SELECT id FROM {} WHERE n = 2 ORDER BY id", tb));
        b.queries.push_back(::fmt::format("SELECT id FROM {} WHERE u = 3", tb));
        // The 1 in @1@ labels the match that search::score(1) reads, so the two numbers have to
        // agree.
        b.queries.push_back(::fmt::format(
            "SELECT id, search::score(1) AS s FROM {} WHERE body @1@ 'alpha' ORDER BY id", tb));
        b.queries.push_back(::fmt::format(
            "SELECT id, vector::distance::knn() AS d FROM {} WHERE vec <|3|> [1, 2, 3] ORDER BY "
            "id",
            tb));
        b.queries.push_back(
            ::fmt::format("SELECT id FROM {} WHERE vec <|2,40|> [0.5, 0.5, 0.5] ORDER BY id", tb));
        b.queries.push_back(
            ::fmt::format("SELECT id, <-knows<-? AS i, ->knows->? AS o FROM {} ORDER BY id", tb));
        // The name sits inside a quoted string here, so it goes in unescaped. This works as long
        // as no entry of kTableNames contains a single quote or a backslash.
        b.queries.push_back(::fmt::format("RETURN record::refs(type::thing('{}', 1))", name));
    }
    // A value as deep as CREATE takes, in a table whose definitions take none of its depth.
    sql::Object deep_vars;
    deep_vars.insert("v", export_test::nested(export_test::deepest_creatable()));
    EXPECT_EQ(s.run("CREATE deep:1 SET v = $v RETURN NONE", deep_vars),
              std::vector<std::string>{"[]"});
    b.tables.push_back("deep");

    // Relations, and the tables that become SCHEMAFULL only now, so that their records hold
    // fields no definition covers.
    for (int i = 0; i < 4; ++i)
        s.run(::fmt::format("RELATE {}:1->knows->{}:{} SET w = {}", first,
                            sql::fmt::escaped_ident(normal.back()), g.chance(2) ? "1" : "plain",
                            sql::Value(g.float_edge()).to_string()));
    // Id 2 is not in the ids list, so this edge points at a record that was not created. links is
    // defined without ENFORCED, and the statement is expected to succeed.
    EXPECT_EQ(s.run(::fmt::format("RELATE {}:1->links->{}:2 RETURN NONE", first, last)),
              std::vector<std::string>{"[]"});
    for (size_t i = 0; i < normal.size(); ++i) {
        if (full[i]) {
            // OVERWRITE is needed because the table already exists. The statement repeats none of
            // the earlier changefeed, permission or comment clauses.
            EXPECT_EQ(s.run("DEFINE TABLE OVERWRITE " + sql::fmt::escaped_ident(normal[i]) +
                            " TYPE NORMAL SCHEMAFULL"),
                      std::vector<std::string>{"NONE"});
        }
    }
    b.queries.push_back("INFO FOR ROOT");
    b.queries.push_back("INFO FOR NS");
    b.queries.push_back("INFO FOR DB");
    b.queries.push_back("INFO FOR DB STRUCTURE");
    b.queries.push_back("INFO FOR TABLE links STRUCTURE");
    for (const std::string& t : b.tables) {
        // The names in b.tables are raw, so both queries escape them; a table called select would
        // otherwise read as a keyword.
        b.queries.push_back("INFO FOR TABLE " + sql::fmt::escaped_ident(t));
        b.queries.push_back("SELECT * FROM " + sql::fmt::escaped_ident(t) + " ORDER BY id");
    }
    // These five names must match the indexes defined for each normal table above. Only the first
    // table is asked.
    for (const char* index : {"by_n", "uniq", "ft", "mt", "hn"})
        b.queries.push_back(::fmt::format("INFO FOR INDEX {} ON {}", index, first));
    // Deleting a referenced record acts on its referrers in both stores.
    b.queries.push_back(
        ::fmt::format("DELETE {}:1; SELECT id, friend FROM {} ORDER BY id", first, first));
    // The DELETE just added is the only query that writes, so it stays last: any read placed after
    // it would see a changed store. It also holds two statements and so gives two replies.
    return b;
}

// The fallback applies only when the variable is unset. A value with no leading digits reads as 0,
// and digits followed by other characters count up to the first such character, so 12x gives 12.
inline uint64_t env_or(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v ? std::strtoull(v, nullptr, 10) : fallback;
}

}  // namespace export_gen
