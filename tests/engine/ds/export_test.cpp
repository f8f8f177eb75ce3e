// The export of a database as query text and its import: the text's sections, the session's
// checks, the table selection, record batches, and the round trip through a fresh store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "catalogue_test_util.hpp"
#include "engine/kvs/export/export.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/stream.hpp"
#include "export_test_util.hpp"

namespace export_test {

using namespace engine;
using catalogue_test::CatalogueTest;
using export_test::Collect;
using export_test::export_or_error;
using export_test::export_text;
using export_test::in_nd;

// Hands out a text a few bytes at a time, as a file or socket would.
struct PieceReader final : syn::StreamReader {
    // The step has to be above 0: with 0, read would hand out nothing and never move on.
    explicit PieceReader(std::string t, size_t step = 7) : text(std::move(t)), step(step) {}
    syn::StreamRead read(std::span<char> room) override {
        // The smallest of the caller's room, the step and what is left. `at` grows by no more than
        // n, so the subtraction cannot wrap, and once the text is used up n is 0: an empty Data
        // piece stands for the end. With step 7 a keyword, a quoted string or a character of
        // several bytes can be cut between two reads, which the parser has to join again.
        const size_t n = std::min({room.size(), step, text.size() - at});
        std::copy_n(text.data() + at, n, room.data());
        at += n;
        return {syn::StreamRead::Kind::Data, n, {}};
    }
    std::string text;
    size_t step;
    size_t at = 0;
};

const char* const kOptionSection =
    "-- ------------------------------\n-- OPTION\n-- ------------------------------\n\n"
    "OPTION IMPORT;\n\n";

// The fixture's `ds` is the store that most tests export from. Tests that import open a second
// store of their own.
class ExportTest : public CatalogueTest {
  protected:
    // Runs setup statements and checks each answer's text. "rror" matches both "Error" and
    // "error". The ASSERT leaves only this helper, so a test goes on after a failed setup, with
    // the failure recorded.
    void query(const std::string& text) {
        for (const std::string& r : run(text))
            ASSERT_TRUE(r.find("rror") == std::string::npos &&
                        r.find("failed") == std::string::npos)
                << text << " -> " << r;
    }
};

// The size pins the section byte for byte: two rulers of 34, the title of 10, an empty line of 1
// and the statement with its blank line of 16 make 95.
TEST_F(ExportTest, AnEmptyDatabaseIsTheOptionSectionAlone) {
    const std::string text = export_or_error(ds);
    EXPECT_EQ(text, kOptionSection);
    EXPECT_EQ(text.size(), 95u);
}

// No parameter is defined here, so no PARAMS section may appear. A table keeps both its headers
// even when it holds no records.
TEST_F(ExportTest, SectionsInOrderEachLeftOutWhenEmpty) {
    // The definitions are given in short form so that the export has to spell out the defaults,
    // such as BM25 becoming BM25(1.2,0.75). `select` is defined last but expected before t, since
    // tables come in order of name and not of definition. Being a keyword, it also has to be
    // quoted in the titles.
    define(
        "DEFINE USER u ON DATABASE PASSHASH 'h' ROLES VIEWER; DEFINE FUNCTION fn::f($a: int) { "
        "$a }; DEFINE ANALYZER az TOKENIZERS blank FILTERS lowercase; DEFINE TABLE t "
        "SCHEMAFULL; DEFINE FIELD a ON t TYPE int; DEFINE INDEX i ON t FIELDS a UNIQUE; "
        "DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25; DEFINE EVENT e ON t WHEN true "
        "THEN (CREATE log); DEFINE TABLE `select`");
    const std::string sep = "-- ------------------------------\n";
    // Each group of a table (fields, indexes, events) ends with a blank line even when it is
    // empty. For `select` that gives five line ends after the statement: its own, the blank line
    // after it, and one for each of the three empty groups.
    const std::string want =
        std::string(kOptionSection) + sep + "-- USERS\n" + sep +
        "\nDEFINE USER u ON DATABASE PASSHASH 'h' ROLES VIEWER DURATION FOR TOKEN 1h, FOR "
        "SESSION NONE;\n\n" +
        sep + "-- FUNCTIONS\n" + sep +
        "\nDEFINE FUNCTION fn::f($a: int) { $a } PERMISSIONS FULL;\n\n" + sep + "-- ANALYZERS\n" +
        sep + "\nDEFINE ANALYZER az TOKENIZERS BLANK FILTERS LOWERCASE;\n\n" + sep +
        "-- TABLE: `select`\n" + sep +
        "\nDEFINE TABLE `select` TYPE ANY SCHEMALESS PERMISSIONS NONE;\n\n\n\n\n" + sep +
        "-- TABLE DATA: `select`\n" + sep + "\n\n" + sep + "-- TABLE: t\n" + sep +
        "\nDEFINE TABLE t TYPE NORMAL SCHEMAFULL PERMISSIONS NONE;\n\n"
        "DEFINE FIELD a ON t TYPE int PERMISSIONS FULL;\n\n"
        "DEFINE INDEX i ON t FIELDS a UNIQUE;\n"
        "DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25(1.2,0.75) DOC_IDS_ORDER 100 "
        "DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 "
        "DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100;\n\n"
        "DEFINE EVENT e ON t WHEN true THEN (CREATE log);\n\n" +
        sep + "-- TABLE DATA: t\n" + sep + "\n\n";
    EXPECT_EQ(export_or_error(ds), want);
}

TEST_F(ExportTest, TheSessionIsCheckedBeforeAnythingIsRead) {
    // The expiry is compared in whole seconds since the epoch, so the clock is cut down to that
    // unit.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    iam::Session s = in_nd();
    // Five seconds ahead leaves room for a slow run; the expiry must not pass before the export
    // checks it.
    s.exp = now + 5;
    EXPECT_EQ(export_or_error(ds, {}, s), kOptionSection);
    s.exp = now - 1;
    EXPECT_EQ(export_or_error(ds, {}, s), "The session has expired");
    iam::Session no_db = in_nd();
    no_db.db.reset();
    EXPECT_EQ(export_or_error(ds, {}, no_db), "Specify a database to use");
    // Neither namespace nor database is set here, and the namespace is the one reported, so it is
    // checked first.
    iam::Session no_ns;
    EXPECT_EQ(export_or_error(ds, {}, no_ns), "Specify a namespace to use");
    // The text holds password hashes and keys: a guest never gets it.
    ds.with_auth_enabled(true);
    // The setting changes the fixture's store for the rest of the test, so this check comes last.
    // The same call passed before, when authentication was off.
    EXPECT_NE(export_or_error(ds).find("Not enough permissions"), std::string::npos)
        << export_or_error(ds);
}

TEST_F(ExportTest, TheSelectionDecidesWhichTablesAndWhatOfThem) {
    query("CREATE a:1; CREATE b:1; DEFINE PARAM $p VALUE 1");
    // Reduces an export to its section titles, joined by "|", so that each selection can be
    // compared in one short line. "|+records" is added when at least one INSERT is in the text.
    auto titles = [&](kvs::ExportConfig c) {
        std::string out;
        const std::string text = export_or_error(ds, std::move(c));
        size_t at = 0;
        // Matches each comment line that has a line end before it. The very first ruler has none
        // and is passed over, which does no harm, as rulers are dropped anyway.
        while ((at = text.find("\n-- ", at)) != std::string::npos) {
            const size_t end = text.find('\n', at + 1);
            const std::string line = text.substr(at + 4, end - at - 4);
            // Rulers go on with dashes after "-- ", titles do not.
            if (line[0] != '-') out += (out.empty() ? "" : "|") + line;
            // Stops on the line end itself and not after it, because that same character begins
            // the match for the next line. One step further and a title directly below a ruler
            // would be missed.
            at = end;
        }
        if (text.find("INSERT") != std::string::npos) out += "|+records";
        return out;
    };
    kvs::ExportConfig all;
    EXPECT_EQ(titles(all), "OPTION|PARAMS|TABLE: a|TABLE DATA: a|TABLE: b|TABLE DATA: b|+records");
    kvs::ExportConfig none;
    // The table selection says nothing about parameters; they have a switch of their own and would
    // still be written without the next line.
    none.tables = kvs::ExportTables::none();
    none.params = false;
    EXPECT_EQ(titles(none), "OPTION");
    kvs::ExportConfig some;
    // Names match by exact case, so "A" does not select a. A name without a table is passed over
    // without an error or an empty section.
    some.tables = kvs::ExportTables::some({"b", "A", "missing"});
    EXPECT_EQ(titles(some), "OPTION|PARAMS|TABLE: b|TABLE DATA: b|+records");
    kvs::ExportConfig empty_list;
    // An empty list selects no table at all; it does not fall back to all of them.
    empty_list.tables = kvs::ExportTables::some({});
    EXPECT_EQ(titles(empty_list), "OPTION|PARAMS");
    kvs::ExportConfig structure;
    // Without records the TABLE DATA headers go as well, not only the INSERT statements.
    structure.records = false;
    EXPECT_EQ(titles(structure), "OPTION|PARAMS|TABLE: a|TABLE: b");
}

TEST_F(ExportTest, RecordsGoInBatchesOfTheBatchSize) {
    // Gives five records in t and one edge in e, so that a batch size of 2 leaves t with a last
    // batch that is not full.
    query("FOR $i IN 1..=5 { CREATE type::thing('t', $i) }; RELATE t:1->e:1->t:2");
    for (const uint32_t batch : {2u, 0u}) {
        // export_tables works inside a transaction it is given, so the test opens one for each
        // batch size and ends it itself. Called this way, the export runs without the session
        // checks.
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        Collect out;
        const kvs::ExportConfig config;
        ASSERT_TRUE(kvs::exporting::export_tables({*tx, "n", "d", config, out, batch}).has_value());
        std::vector<std::string> inserts;
        // The sink keeps every piece it was sent apart, so one INSERT piece is one batch. Headers
        // and blank lines are filtered out.
        for (const auto& p : out.pieces)
            if (p.starts_with("INSERT")) inserts.push_back(p);
        // A batch never spans two tables: e gives one batch of 1, then t gives 2, 2 and 1. Edges
        // need INSERT RELATION, so they cannot share a statement with plain records. With size 0
        // the count is 1 for e plus 5 for t, which makes 6.
        if (batch == 2)
            EXPECT_EQ(inserts,
                      (std::vector<std::string>{
                          "INSERT RELATION [ { __: true, id: e:1, in: t:1, out: t:2 } ];\n",
                          "INSERT [ { id: t:1 }, { id: t:2 } ];\n",
                          "INSERT [ { id: t:3 }, { id: t:4 } ];\n",
                          "INSERT [ { id: t:5 } ];\n",
                      }));
        else
            EXPECT_EQ(inserts.size(), 6u);  // 0 reads one record at a time
        ASSERT_TRUE(tx->cancel().has_value());
    }
}

TEST_F(ExportTest, AGoneReceiverOrAStoreWithoutVersionsEndsTheExport) {
    query("CREATE t:1");
    // The test shares ownership of the sink with the task, so it can still look at the pieces
    // after the run.
    auto sink = std::make_shared<Collect>();
    // The sink takes three pieces and then refuses, like a receiver that has gone away.
    sink->limit = 3;
    // Making the task already succeeds here; the refusal by the sink only shows once run does the
    // work.
    ds::ExportTask task = ds.export_database(in_nd(), sink).value();
    auto r = task.run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "There was an error processing a value in parallel: sending into a closed channel");
    EXPECT_EQ(sink->pieces.size(), 3u);

    kvs::ExportConfig versions;
    // The store in use keeps no versions. The refusal comes when the records are about to be read,
    // not when the task is made, so a caller may already hold part of the text.
    versions.versions = true;
    auto collected = std::make_shared<Collect>();
    auto v = ds.export_with_config(in_nd(), collected, versions).value().run();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "The underlying datastore does not support versioned queries");
    // The table's structure and its data header went out before the refusal.
    EXPECT_TRUE(
        collected->text().ends_with("-- TABLE DATA: t\n-- ------------------------------\n\n"))
        << collected->text();
}

// Definitions of every kind the import can run and records of every value kind, with names
// made to break out of their statements.
const char* const kFixture = R"(
DEFINE USER u ON DATABASE PASSWORD 'pw' ROLES EDITOR DURATION FOR TOKEN 15m, FOR SESSION 12h;
DEFINE ACCESS jwt ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'sekrit' DURATION FOR TOKEN 1h;
DEFINE ACCESS acc ON DATABASE TYPE RECORD SIGNUP (CREATE person SET name = $name) SIGNIN (SELECT * FROM person WHERE name = $name) DURATION FOR SESSION 2h;
DEFINE PARAM $limit VALUE { max: 10, tags: ['a', "it's"] } COMMENT 'the limit';
DEFINE FUNCTION fn::greet($name: string, $n: option<int>) { RETURN 'hi ' + $name; } COMMENT 'greets' PERMISSIONS WHERE $auth.id != NONE;
DEFINE TABLE person SCHEMAFULL CHANGEFEED 1d PERMISSIONS FOR select FULL, FOR create, update WHERE $auth.id = id, FOR delete NONE;
DEFINE FIELD name ON person TYPE string ASSERT string::len($value) > 0;
DEFINE FIELD age ON person TYPE option<int> DEFAULT 0;
DEFINE FIELD tags ON person FLEXIBLE TYPE option<array<string>>;
DEFINE FIELD tags.* ON person TYPE string;
DEFINE FIELD `we"ird\` name` ON person TYPE option<string>;
DEFINE FIELD made ON person VALUE time::now() READONLY;
DEFINE EVENT touched ON person WHEN $event = 'UPDATE' THEN (CREATE log SET at = time::now(), who = $after.id);
DEFINE TABLE knows TYPE RELATION IN person OUT person ENFORCED;
DEFINE TABLE `x; REMOVE TABLE person; --` SCHEMALESS;
DEFINE TABLE adults AS SELECT count() AS n FROM person WHERE age >= 18 GROUP ALL;
CREATE person:ann SET name = 'Ann', age = 30, tags = ['x'], `we"ird\` name` = "q'uote";
CREATE person:⟨bob smith⟩ SET name = "Bob\n`); REMOVE TABLE person; --", age = 17;
CREATE person:1 SET name = 'one';
CREATE person:u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0' SET name = 'uuid';
CREATE person:['a', 1, { k: true }] SET name = 'array key';
CREATE person:{ org: 'x', n: -4 } SET name = 'object key';
RELATE person:ann->knows->person:1 SET since = d'2020-01-01T00:00:00Z', strength = 0.5f;
RELATE person:1->knows:k2->person:ann SET since = d'2021-06-30T12:34:56.789Z';
CREATE `x; REMOVE TABLE person; --`:⟨odd`key⟩ SET v = 1;
CREATE values:all CONTENT {
    none: NONE, null: NULL, t: true, f: false,
    int: -9223372036854775808, max: 9223372036854775807, float: 1.0f, small: -0.000001f,
    nan_like: 1e300f, dec: 3.14159265358979323846264338dec, dec0: 0dec,
    text: "multi\nline\ttab 'single' \"double\" \\ é ∑ 🙂",
    empty: '',
    dur: 1y2w3d4h5m6s7ms8us9ns, zero: 0ns,
    earliest: d'-262143-01-01T00:00:00Z', latest: d'+262142-12-31T23:59:59.999999999Z',
    epoch: d'1970-01-01T00:00:00Z',
    uuid: u'ffffffff-ffff-ffff-ffff-ffffffffffff',
    bytes: encoding::base64::decode('AP8Qdw'), text_bytes: <bytes> 'by\u{1}tes',
    point: (-0.5, 51.25),
    line: { type: 'LineString', coordinates: [[0, 0], [1, 1], [2, 0.5]] },
    poly: { type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] },
    multi: { type: 'MultiPoint', coordinates: [[1, 2], [3, 4]] },
    coll: { type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [1, 2] }] },
    link: person:ann, links: [person:1, knows:k2], nested: { a: { b: [{ c: [1, [2, { d: 3 }]] }] } },
    "key with space": 1, "`tick": 2, "'": 3, "": 4, "123": 5
};
)";

// Imports `text`, handed over `step` bytes at a time, and expects every statement to succeed.
void import_all(const ds::Datastore& target, const std::string& text, size_t step) {
    PieceReader reader(text, step);
    std::vector<ds::ImportedStatement> notes;
    // Failure has two levels: the call as a whole, and each statement's own result. Both are
    // checked, since a call that succeeds can still carry failed statements. notes[i] belongs to
    // response i, which lets a failure point to its place in the text.
    auto imported = target.execute_import(in_nd(), {}, reader, &notes);
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    for (size_t i = 0; i < imported->size(); ++i)
        ASSERT_TRUE((*imported)[i].result) << (*imported)[i].result.error().message() << " at line "
                                           << notes[i].line << ": " << notes[i].head;
}

// Gives the records of a table as text, in order of id, so that two stores can be compared as
// lists. A failed call is recorded with EXPECT, because gtest allows ASSERT only in functions that
// return void.
std::vector<std::string> records(const ds::Datastore& ds, const std::string& table) {
    iam::Session s = in_nd();
    // The table name is bound as a value and turned into a table by type::table, so names such as
    // `x; REMOVE TABLE person; --` need no quoting here.
    auto r = ds.execute("SELECT * FROM type::table($t) ORDER BY id", s,
                        sql::Object{{{"t", sql::Value(table)}}});
    EXPECT_TRUE(r.has_value());
    std::vector<std::string> out;
    if (!r) return out;
    // Null both when the statement failed and when it gave something other than a list. The text
    // of that value or error is then returned as the only entry, so a comparison shows it.
    const sql::Array* rows = r->front().result ? r->front().result->array() : nullptr;
    if (!rows)
        return {r->front().result ? r->front().result->to_string()
                                  : r->front().result.error().message()};
    for (const sql::Value& v : rows->items) out.push_back(v.to_string());
    return out;
}

TEST_F(ExportTest, ExportImportExportGivesTheSameTextAndTheSameRecords) {
    // The records are made by the parser from literals here; the export then has to write each of
    // them so that it reads back equal.
    query(kFixture);
    const std::string first = export_text(ds).value();
    // Nothing secret beyond the stored forms: the password appears only as its hash.
    EXPECT_EQ(first.find("'pw'"), std::string::npos);

    // Declared before the store, so the store is destroyed first and its directory outlives it.
    // The same order holds wherever a store is opened on a TempDir.
    kvs_test::TempDir other_dir;
    ds::Datastore other = ds::Datastore::open("rocksdb://" + other_dir.path()).value();
    // import_all uses ASSERT, which leaves only that helper; the wrapper ends this test too, so
    // nothing is compared against a store that is half filled.
    ASSERT_NO_FATAL_FAILURE(import_all(other, first, 7));

    const std::string second = export_text(other).value();
    EXPECT_EQ(first, second);
    // Equal texts alone could hide something that both exports leave out, so the records are read
    // back as well. adults is computed from person, where only ann with age 30 passes the
    // condition of at least 18.
    for (const char* table : {"person", "knows", "values", "x; REMOVE TABLE person; --", "adults"})
        EXPECT_EQ(records(ds, table), records(other, table)) << table;
    // The crafted names stayed names: every table is there and nothing else.
    auto tables = [](const ds::Datastore& d) {
        return d.execute("INFO FOR DB", in_nd(), {}).value().front().result->to_string();
    };
    EXPECT_EQ(tables(ds), tables(other));
    // Two empty or failed results would also compare equal, so the count is pinned: ann, bob
    // smith, 1, the uuid, the array key and the object key.
    ASSERT_EQ(records(other, "person").size(), 6u);
}

TEST_F(ExportTest, AnImportNotesWhereEachAnsweringStatementBegins) {
    const std::string text =
        "OPTION IMPORT;\n-- a comment\n\nCREATE a:1;\nBEGIN;\n  CREATE a:2; CREATE a:3;\nCOMMIT;\n";
    PieceReader reader(text, 3);
    std::vector<ds::ImportedStatement> notes;
    auto r = ds.execute_import(in_nd(), {}, reader, &notes);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].line, 4u);
    EXPECT_EQ(notes[0].head, "CREATE a:1;");
    EXPECT_EQ(notes[1].line, 6u);
    // The head starts at the statement, without the indent, and runs to the end of the line. It
    // can therefore hold the next statement too, while the note after it starts further along the
    // same line.
    EXPECT_EQ(notes[1].head, "CREATE a:2; CREATE a:3;");
    EXPECT_EQ(notes[2].line, 6u);
    EXPECT_EQ(notes[2].head, "CREATE a:3;");
}

}  // namespace export_test

namespace export_test {

// Values of every scalar kind with nested arrays, objects and links, from a seeded generator:
// texts from an alphabet of quotes, escapes, controls and wide characters.
struct Generator {
    // A fixed seed, so a failing record comes back on the next run of the same build. Every method
    // draws from this one engine: one more or one fewer draw anywhere changes all values that
    // follow.
    std::mt19937_64 rng{20261216};

    // Gives 0 to n - 1; n must not be 0. The slight unevenness of the remainder does not matter
    // for test data.
    uint64_t below(uint64_t n) { return rng() % n; }
    std::string text() {
        // Each entry is a whole character or a whole mark, so any mix of them stays valid UTF-8.
        // Quotes, brackets, ";" and "--" would end a string or begin a comment if the export left
        // them unescaped.
        static const char* const kPieces[] = {"a", "'",    "\"",   "\\", "\n", "\t", "`", "⟨", "⟩",
                                              "é", "🙂", "\x01", " ",  ";",  "--", "}", "Z"};
        std::string s;
        // Zero to nine pieces, so empty texts occur as well.
        for (uint64_t n = below(10); n > 0; --n) s += kPieces[below(std::size(kPieces))];
        return s;
    }
    sql::Value scalar() {
        switch (below(9)) {
            case 0:
                // All 64 bits are used, so negative numbers and values near both ends of the range
                // can come up.
                return sql::Value(static_cast<int64_t>(rng()));
            case 1: {
                double d;
                const uint64_t bits = rng();
                // Any bit pattern may become a double: infinities, NaN, negative zero and the
                // tiniest values included. memcpy is the defined way to reinterpret the bits. NaN
                // does not upset the comparison, since the tests compare texts and not numbers.
                std::memcpy(&d, &bits, sizeof d);
                return sql::Value(d);
            }
            case 2:
                return sql::Value(text());
            case 3:
                // Days stop at 28, so each drawn date exists in whichever month it falls. The
                // years 1 to 9999 fill exactly four digits.
                return sql::Value(
                    syn::datetime(::fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z",
                                                1 + below(9999), 1 + below(12), 1 + below(28),
                                                below(24), below(60), below(60),
                                                below(1'000'000'000)))
                        .value());
            case 4:
                // Dropping 8 bits keeps the count below 2^56 nanoseconds, which is about 834 days.
                return sql::Value(syn::duration(::fmt::format("{}ns", rng() >> 8)).value());
            case 5:
                // The fixed 4 and 8 are the version and variant digits of a random UUID. The drawn
                // parts fill the rest: 32 bits for 8 hex digits, 16 for 4, 12 for each group of 3,
                // and 48 for the last 12.
                return syn::value(::fmt::format("u'{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}'",
                                                below(1ull << 32), below(1 << 16), below(1 << 12),
                                                below(1 << 12), below(1ull << 48)))
                    .value();
            case 6:
                return below(2) ? sql::Value(true) : sql::Value(sql::Null{});
            case 7:
                // The link need not lead to a stored record; only its written form matters. The id
                // can be any text from above, the empty one included.
                return sql::Value(sql::Thing{"gen", sql::Id::string(text())});
            default:
                return sql::Value(sql::Thing{"gen", sql::Id::number(static_cast<int64_t>(rng()))});
        }
    }
    sql::Value value(int depth) {
        // 1 gives an array, 2 an object, and both 0 and 3 a scalar, so about half the values stay
        // flat. At depth 0 the pick is always 0, which ends the recursion.
        const uint64_t pick = depth > 0 ? below(4) : 0;
        if (pick == 1) {
            sql::Array a;
            for (uint64_t n = below(4); n > 0; --n) a.items.push_back(value(depth - 1));
            return sql::Value(std::move(a));
        }
        if (pick == 2) return sql::Value(object(depth - 1));
        return scalar();
    }
    sql::Object object(int depth) {
        sql::Object o;
        // The "k" keeps a key from being empty or from being `id`, which would clash with the id
        // of the record. Two drawn keys can be equal, so the object may hold fewer entries than
        // were drawn. The depth is passed on unchanged, because value lowers it before it nests.
        for (uint64_t n = below(5); n > 0; --n) o.insert("k" + text(), value(depth));
        return o;
    }
};

TEST_F(ExportTest, GeneratedRecordsRoundTripExactly) {
    Generator gen;
    for (int i = 0; i < 60; ++i) {
        sql::Object vars;
        // Bound as a variable, the object reaches the store without being written as query text.
        // The first time it becomes text is in the export, so an escaping error cannot already be
        // in the setup. Depth 3 allows three further levels of arrays or objects below this one.
        vars.insert("v", sql::Value(gen.object(3)));
        vars.insert("i", sql::Value(static_cast<int64_t>(i)));
        auto r = ds.execute("CREATE type::thing('gen', $i) CONTENT $v", in_nd(), vars);
        ASSERT_TRUE(r.has_value() && r->front().result) << i;
    }
    const std::string first = export_text(ds).value();
    kvs_test::TempDir other_dir;
    ds::Datastore other = ds::Datastore::open("rocksdb://" + other_dir.path()).value();
    ASSERT_NO_FATAL_FAILURE(import_all(other, first, 4093));
    EXPECT_EQ(export_text(other).value(), first);
    EXPECT_EQ(records(other, "gen"), records(ds, "gen"));
}

}  // namespace export_test

namespace export_test {

// Hands back the raw result, for tests that expect some statements to fail; import_all would stop
// at the first of them.
Result<std::vector<dbs::Response>> import_text(const ds::Datastore& target, const std::string& text,
                                               std::vector<ds::ImportedStatement>* notes) {
    PieceReader reader(text, 4093);
    return target.execute_import(in_nd(), {}, reader, notes);
}

// What the store holds reads back whole, in a table after which another still comes.
TEST_F(ExportTest, WhatAStoreHoldsReadsBackWholeAndTheTablesAfterItToo) {
    // The import once stopped at values a hundred deep, which CREATE stores.
    ASSERT_GE(deepest_creatable(), 100u);
    const sql::Value deep = nested(deepest_creatable());
    // `setup` is run with `bound` as $v. Cases whose setup does not mention $v leave it at the
    // default value.
    struct Case {
        const char* name;
        std::string setup;
        sql::Value bound;
    };
    // Strings that hold NUL are built with an explicit length, since the constructor without one
    // stops at the first NUL. The longest counts 7 bytes: k, NUL, three for the bracket, the
    // backtick and y.
    const Case cases[] = {
        // Fields that the table's definitions do not cover, from before it was SCHEMAFULL, and
        // an index on one of them.
        {"undefined field of a SCHEMAFULL table",
         "DEFINE INDEX by_extra ON t FIELDS extra; CREATE t:1 SET n = 1, extra = { a: true }; "
         "DEFINE TABLE OVERWRITE t SCHEMAFULL; DEFINE FIELD n ON t TYPE int",
         sql::Value()},
        {"strings and keys holding NUL", "CREATE t:1 CONTENT $v",
         sql::Value(sql::Object{{{std::string("k\0ey", 4), sql::Value(std::string("a\0b", 3))},
                                 {"s", sql::Value(std::string("\0", 1))}}})},
        // Names that only a bound value can give: record links whose table and keys hold NUL
        // (a stored record's own key cannot).
        {"record links holding NUL",
         "CREATE t:1 SET link = type::thing($v, $v), other = type::thing('t', [$v, { k: $v }])",
         sql::Value(std::string("k\0\u27e9`y", 7))},
        {"nested as deep as CREATE takes", "CREATE t:1 SET v = $v", deep},
        {"table values", "CREATE t:1 SET tb = type::table('person'), odd = type::table('x y')",
         sql::Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a store of its own, because all of them use t:1.
        kvs_test::TempDir source_dir;
        ds::Datastore source = ds::Datastore::open("rocksdb://" + source_dir.path()).value();
        // z sorts after t, so its record is written behind everything in t. If the import lost its
        // place within t's data, z:1 would be missing from the target.
        auto made =
            source.execute(c.setup + "; CREATE z:1", in_nd(), sql::Object{{{"v", c.bound}}});
        ASSERT_TRUE(made.has_value());
        for (const auto& r : *made) ASSERT_TRUE(r.result) << r.result.error().message();
        const std::string text = export_text(source).value();

        kvs_test::TempDir target_dir;
        ds::Datastore target = ds::Datastore::open("rocksdb://" + target_dir.path()).value();
        ASSERT_NO_FATAL_FAILURE(import_all(target, text, 4093));
        EXPECT_EQ(records(target, "t"), records(source, "t"));
        EXPECT_EQ(records(target, "z"), (std::vector<std::string>{"{ id: z:1 }"}));
        EXPECT_EQ(export_text(target).value(), text);
    }
}

// A bearer access signs its tokens with keys drawn when it was defined; the copy keeps them,
// while INFO still shows none.
TEST_F(ExportTest, ABearerAccessReadsBackWithItsOwnKeys) {
    // Both stores need the experimental feature: the source for the DEFINE statements below, the
    // target for the same statements in the imported text.
    const auto bearer = sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(syn::kExperimentalBearerAccess)}));
    ds.with_capabilities(bearer);
    query(
        "DEFINE ACCESS api ON DATABASE TYPE BEARER FOR USER; DEFINE ACCESS rec ON DATABASE TYPE "
        "BEARER FOR RECORD DURATION FOR GRANT 1d; DEFINE ACCESS refresh ON DATABASE TYPE RECORD "
        "WITH REFRESH");
    kvs_test::TempDir other_dir;
    ds::Datastore other = ds::Datastore::open("rocksdb://" + other_dir.path()).value();
    other.with_capabilities(bearer);
    const std::string text = export_text(ds).value();
    ASSERT_NO_FATAL_FAILURE(import_all(other, text, 4093));
    EXPECT_EQ(export_text(other).value(), text);
    // Reads the stored definitions directly, since INFO leaves the keys out and would hide a
    // difference. The list is returned by value, so it stays usable after the transaction has
    // ended.
    auto accesses = [](const ds::Datastore& d) {
        auto tx = d.transaction(false, ds::LockKind::Optimistic).value();
        auto list = tx->all_db_accesses("n", "d").value();
        EXPECT_TRUE(tx->cancel().has_value());
        return *list;
    };
    const auto before = accesses(ds);
    const auto after = accesses(other);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].name);
        // The whole stored definition, keys and all.
        EXPECT_TRUE(before[i] == after[i]);
        // api and rec are bearer accesses and go on to the key checks. Another kind stops here,
        // having been compared as a whole just above.
        const auto* b = std::get_if<sql::BearerAccess>(&before[i].kind.v);
        if (!b) continue;
        const auto& key = std::get<sql::JwtAccessVerifyKey>(b->jwt.verify.v).key;
        // An empty key would be found at position 0 of any text and make the next check pass
        // without meaning.
        ASSERT_FALSE(key.empty());
        EXPECT_NE(text.find(key), std::string::npos);
        const std::string info = run("INFO FOR DB").at(0);
        EXPECT_EQ(info.find(key), std::string::npos) << info;
    }
}

TEST_F(ExportTest, ATableValueIsWrittenAsTheCallThatMakesIt) {
    query("CREATE t:1 SET tb = type::table('x; y'), at = [type::table('select')]");
    // The fields come in order of name, not in the order of the SET clause. The call is written
    // inside the array too, and the name goes in as a quoted string, so the reader gets a table
    // value back and not a plain string.
    EXPECT_NE(export_or_error(ds).find(
                  "INSERT [ { at: [type::table('select')], id: t:1, tb: type::table('x; y') } ];"),
              std::string::npos)
        << export_or_error(ds);
}

TEST_F(ExportTest, AnImportedStoreActsOnReferencesAsTheSourceDoes) {
    const auto refs = sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
    ds.with_capabilities(refs);
    // bob refers to ann twice, through friend and through pals, and to cy once. The link to cy has
    // to survive when ann is deleted.
    query(
        "DEFINE FIELD friend ON person TYPE option<record<person>> REFERENCE ON DELETE UNSET; "
        "DEFINE FIELD pals[*] ON person TYPE record<person> REFERENCE ON DELETE UNSET; "
        "CREATE person:ann, person:cy; "
        "CREATE person:bob SET friend = person:ann, pals = [person:ann, person:cy]");
    kvs_test::TempDir other_dir;
    ds::Datastore other = ds::Datastore::open("rocksdb://" + other_dir.path()).value();
    other.with_capabilities(refs);
    // The export must be taken before the loop below, which deletes ann from both stores. Had the
    // import stored the records without their references, refs would be empty in the copy and bob
    // would keep his links to ann.
    ASSERT_NO_FATAL_FAILURE(import_all(other, export_text(ds).value(), 4093));
    for (const ds::Datastore* store : {&ds, &other}) {
        // The references are read first, as deleting ann removes them.
        auto r = store->execute(
            "RETURN record::refs(person:ann); DELETE person:ann; SELECT * FROM person:bob", in_nd(),
            {});
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->size(), 3u);
        // One key for each referring field.
        EXPECT_EQ(r->at(0).result->to_string(), "[person:bob, person:bob]");
        // friend is gone entirely, while pals loses only the entry for ann.
        EXPECT_EQ(r->at(2).result->to_string(), "[{ id: person:bob, pals: [person:cy] }]");
    }
}

// Each response of the import of `text` as "<line> <head>: <first line of its message or ok>".
std::vector<std::string> noted_answers(const ds::Datastore& target, const std::string& text) {
    std::vector<ds::ImportedStatement> notes;
    auto r = import_text(target, text, &notes);
    if (!r) return {"call failed: " + r.error().message()};
    std::vector<std::string> got;
    for (size_t i = 0; i < r->size(); ++i) {
        const std::string message = (*r)[i].result ? "ok" : (*r)[i].result.error().message();
        // at throws if a response had no note. Parse errors go on over further lines with the
        // place in the text, so only the first line is kept; without a line end, find gives npos
        // and the whole message stays.
        got.push_back(::fmt::format("{} {}: {}", notes.at(i).line, notes.at(i).head,
                                    message.substr(0, message.find('\n'))));
    }
    return got;
}

// This is the whole answer of a statement in an undone block; the inner BEGIN's answer adds a
// sentence to it.
const std::string kUndone = "The query was not executed due to a failed transaction";

// Each response's note names the statement that answered, also where a block failed at an
// inner BEGIN (which answers, though a BEGIN that opens a block does not).
TEST_F(ExportTest, EachResponseIsNotedWithTheStatementThatGaveIt) {
    const std::string text =
        "OPTION IMPORT;\nBEGIN;\nCREATE a:1;\nBEGIN;\nCREATE a:2;\nCOMMIT;\nCREATE a:3;\n"
        "OPTION IMPORT;\nCREATE a:4 SET x = ;\n";
    EXPECT_EQ(noted_answers(ds, text),
              (std::vector<std::string>{
                  "3 CREATE a:1;: " + kUndone,
                  "4 BEGIN;: " + kUndone +
                      ". Tried to start a transaction while another transaction was open",
                  "5 CREATE a:2;: " + kUndone,
                  "7 CREATE a:3;: ok",
                  "9 CREATE a:4 SET x = ;: Parse error: Unexpected token `;`, expected an "
                  "expression",
              }));
}

// A parse error inside a block ends it undone: the block's statements answer that their
// transaction failed, and the statements before the block stay.
TEST_F(ExportTest, AParseErrorInsideABlockUndoesTheBlock) {
    // No COMMIT follows, so the parse error itself has to close the block.
    const std::string text =
        "CREATE a:1;\nBEGIN;\nCREATE a:2;\nCREATE a:3;\nCREATE a:4 SET x = ;\n";
    EXPECT_EQ(noted_answers(ds, text),
              (std::vector<std::string>{
                  "1 CREATE a:1;: ok",
                  "3 CREATE a:2;: " + kUndone,
                  "4 CREATE a:3;: " + kUndone,
                  "5 CREATE a:4 SET x = ;: Parse error: Unexpected token `;`, expected an "
                  "expression",
              }));
    // Only a:1 is left, as it was stored before the block began.
    EXPECT_EQ(records(ds, "a").size(), 1u);
}

}  // namespace export_test
