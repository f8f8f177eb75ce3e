// The export in the next storage version's form: its layout, the pieces of 16384 bytes, the
// record lists and what a receiver that leaves does to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_test_util.hpp"
#include "engine/kvs/export/export.hpp"
#include "engine/kvs/version/migration_issue.hpp"
#include "export_test_util.hpp"

namespace export_v3_test {

using namespace engine;
using catalogue_test::CatalogueTest;
using export_test::Collect;
using export_test::export_or_error;
using export_test::in_nd;

// Exports are run into a collecting sink and compared byte for byte with text put together from
// `header` and literal statements. Most tests fill the fixture's database and go through `ds`; one
// calls `export_v3` directly to choose a small batch size, and one drives `ChunkWriter` without a
// database. The sink's `limit` plays a receiver that leaves, after which the run must still
// succeed. Since whole texts are compared, a change to one blank line in the layout fails these
// tests.
const std::string kSep = "-- ------------------------------\n";

// One section header: separator, title line, separator, blank line. With a 34-byte separator that
// is 73 bytes plus the title, so "USERS" gives 78.
std::string header(const std::string& title) {
    return kSep + "-- " + title + "\n" + kSep + "\n";
}

kvs::ExportConfig v3() {
    kvs::ExportConfig c;
    c.v3_form = true;
    return c;
}

class ExportV3Test : public CatalogueTest {
  protected:
    // Looks for "rror" so that both "Error" and "error" count as a failed statement. The ASSERT
    // leaves only this helper, so the calling test goes on after a failure.
    void query(const std::string& text) {
        for (const std::string& r : run(text))
            ASSERT_TRUE(r.find("rror") == std::string::npos) << text << " -> " << r;
    }
};

TEST_F(ExportV3Test, AnEmptyDatabaseIsTheHeaderLineAndTheFiveSectionHeaders) {
    auto sink = std::make_shared<Collect>();
    ASSERT_TRUE(ds.export_with_config(in_nd(), sink, v3()).value().run().has_value());
    // The text is far shorter than one full piece, so it arrives only through the flush at the end
    // of the export, and as a single piece.
    ASSERT_EQ(sink->pieces.size(), 1u);
    // The blank line after an empty section differs by section: USERS and ACCESSES have one,
    // PARAMS, FUNCTIONS and ANALYZERS have none.
    const std::string want = "OPTION IMPORT;\n\n" + header("USERS") + "\n" + header("ACCESSES") +
                             "\n" + header("PARAMS") + header("FUNCTIONS") + header("ANALYZERS");
    EXPECT_EQ(sink->pieces[0], want);
    // 16 bytes of first line, 402 of headers (5 * 73 + 37 for the titles) and 2 extra line breaks.
    // It checks the expectation itself, so that a change to `header` cannot shift both sides
    // unnoticed.
    EXPECT_EQ(want.size(), 420u);

    kvs::ExportConfig no_params = v3();
    // Switching a section off drops its header too, not just its definitions.
    no_params.params = false;
    EXPECT_EQ(export_or_error(ds, no_params).find("PARAMS"), std::string::npos);
}

TEST_F(ExportV3Test, DefinitionsAndRecordsInTheNextVersionsSyntax) {
    // Each definition has a form that the export must rewrite or complete: `type::is::int` becomes
    // `type::is_int`, a `<future>` value becomes COMPUTED, SEARCH becomes FULLTEXT, and defaults
    // such as PERMISSIONS are spelled out.
    define(
        "DEFINE USER u ON DATABASE PASSHASH 'h' ROLES VIEWER; DEFINE ANALYZER az TOKENIZERS "
        "blank; DEFINE PARAM $p VALUE [1, 2]; DEFINE FUNCTION fn::f($a: int) { "
        "type::is::int($a) }; DEFINE TABLE t SCHEMAFULL; DEFINE FIELD a ON t VALUE <future> "
        "{ 1 }; DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25; DEFINE EVENT e "
        "ON t WHEN true THEN (CREATE log); DEFINE TABLE bare");
    // Table `r` is never defined, only created by these writes, yet it is exported with a
    // definition. The relation `r:3` lives in the same table and sorts between `r:2` and `r:4`, so
    // it splits the normal records into two lists.
    query("CREATE r:1 SET a = 1; CREATE r:2 SET a = 2; RELATE r:1->r:3->r:2; CREATE r:4 SET a = 4");
    const std::string text = export_or_error(ds, v3());
    const std::string want =
        "OPTION IMPORT;\n\n" + header("USERS") +
        "DEFINE USER u ON DATABASE PASSHASH 'h' ROLES VIEWER DURATION FOR TOKEN 1h, FOR SESSION "
        "NONE;\n\n" +
        header("ACCESSES") + "\n" + header("PARAMS") +
        "DEFINE PARAM $p VALUE [1,2] PERMISSIONS FULL;\n" + header("FUNCTIONS") +
        "DEFINE FUNCTION fn::f($a:int){type::is_int($a);} PERMISSIONS FULL;\n" +
        header("ANALYZERS") + "DEFINE ANALYZER az TOKENIZERS BLANK;\n" + header("TABLE: bare") +
        "DEFINE TABLE bare TYPE ANY SCHEMALESS PERMISSIONS NONE;\n;\n" +
        header("TABLE DATA: bare") + "\n" + header("TABLE: r") +
        "DEFINE TABLE r TYPE ANY SCHEMALESS PERMISSIONS NONE;\n;\n" + header("TABLE DATA: r") +
        // Runs of one kind in store order: normal, normal, relation, normal.
        "\nINSERT [{a:1,id:r:1},{a:2,id:r:2}];\nINSERT RELATION [{__:true,id:r:3,in:r:1,out:r:2}"
        "];\nINSERT [{a:4,id:r:4}];\n\n\n" +
        header("TABLE: t") +
        "DEFINE TABLE t TYPE NORMAL SCHEMAFULL PERMISSIONS NONE;\n"
        "DEFINE FIELD a ON t COMPUTED {1;} PERMISSIONS FULL;\n"
        "DEFINE INDEX s ON t FIELDS a FULLTEXT ANALYZER az BM25(1.2,0.75);\n"
        "DEFINE EVENT e ON t WHEN true THEN (CREATE log);\n;\n" +
        header("TABLE DATA: t") + "\n";
    EXPECT_EQ(text, want);
}

TEST_F(ExportV3Test, RecordListsNeverSpanTwoBatches) {
    query("FOR $i IN 1..=3 { CREATE type::thing('t', $i) }");
    auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
    Collect out;
    std::vector<kvs::MigrationIssue> issues;
    const kvs::ExportConfig config = v3();
    // The last argument is the batch size: three records in batches of 2 make one list of two and
    // one of one, although all are of one kind.
    ASSERT_TRUE(kvs::exporting::export_v3({*tx, "n", "d", config, out, 2}, issues).has_value());
    const std::string text = out.text();
    // A batch ends with two blank lines, while runs of different kinds inside one batch are parted
    // by a single line break.
    EXPECT_NE(text.find(header("TABLE DATA: t") +
                        "\nINSERT [{id:t:1},{id:t:2}];\n\n\nINSERT [{id:t:3}];\n\n\n"),
              std::string::npos)
        << text;
    ASSERT_TRUE(tx->cancel().has_value());
}

TEST(ExportV3Pieces, EveryPieceButTheLastHoldsExactly16384Bytes) {
    struct Case {
        std::vector<size_t> writes;
        std::vector<size_t> pieces;
    };
    // Writes are joined and cut regardless of their own bounds: 10 + 16380 = 16390 gives 16384 and
    // 6, and 40000 gives two full pieces and 7232. An exact fill leaves no empty piece behind, and
    // no writes give no pieces.
    const std::vector<Case> cases = {
        {{16384}, {16384}},        {{10, 16374}, {16384}},
        {{10, 16380}, {16384, 6}}, {{40000}, {16384, 16384, 7232}},
        {{1, 1, 1}, {3}},          {{}, {}},
    };
    for (const Case& c : cases) {
        Collect out;
        kvs::exporting::ChunkWriter w(out);
        std::string all;
        char ch = 'a';
        for (size_t n : c.writes) {
            // Each write gets its own letter, so the text comparison also catches pieces that are
            // swapped or repeated.
            const std::string piece(n, ch++);
            all += piece;
            w.write_all(piece);
        }
        // Sends the remainder shorter than a full piece; without it the case of three single bytes
        // would deliver nothing.
        w.finish();
        std::vector<size_t> sizes;
        for (const auto& p : out.pieces) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.pieces);
        EXPECT_EQ(out.text(), all);
    }
    // A receiver that is gone loses the rest of the text being written, and nothing fails.
    Collect gone;
    // An open receiver would get three pieces from these 40004 bytes. Here the first is kept, and
    // the later write and `finish` must add nothing.
    gone.limit = 1;
    kvs::exporting::ChunkWriter w(gone);
    w.write_all(std::string(40000, 'x'));
    w.write_all("tail");
    w.finish();
    ASSERT_EQ(gone.pieces.size(), 1u);
    EXPECT_EQ(gone.pieces[0].size(), 16384u);
}

TEST_F(ExportV3Test, AGoneReceiverEndsTheExportWithSuccess) {
    // The padding alone is 40000 bytes, so the receiver is gone while `t` is still being written
    // and a further table, `u`, is yet to come.
    query(
        "FOR $i IN 1..=400 { CREATE type::thing('t', $i) SET pad = string::repeat('x', 100) }; "
        "CREATE u:1");
    auto sink = std::make_shared<Collect>();
    sink->limit = 1;
    auto r = ds.export_with_config(in_nd(), sink, v3()).value().run();
    EXPECT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(sink->pieces.size(), 1u);
    EXPECT_EQ(sink->pieces[0].size(), 16384u);

    // A store that keeps no versions refuses the versioned form after the first table's
    // structure and data header.
    kvs::ExportConfig versions = v3();
    versions.versions = true;
    EXPECT_EQ(export_or_error(ds, versions),
              "The underlying datastore does not support versioned queries");
}

}  // namespace export_v3_test
