// DEFINE INDEX: the index kinds and their defaults, clause order and replacement, the fixed-width
// number and vector-type readers, the refused combinations, and rendered text that reads back.

#include <cmath>

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;
using Index = sql::DefineIndexStatement;

// Takes the index alternative T out of a parsed DEFINE INDEX. On any other alternative it records
// a failure that does not stop the test and returns a default-built T, so the caller's later
// checks still run and may fail too. The first failure reported, with the text and the index
// found, is then the one to read.
template <typename T>
T kind_of(std::string_view text) {
    const Index s = define_of<Index>(text);
    // The pointer looks into the local statement, so the value is returned as a copy; a returned
    // reference or pointer would dangle once s is gone.
    if (const auto* k = std::get_if<T>(&s.index.v)) return *k;
    ADD_FAILURE() << text << ": index kind " << s.index.v.index();
    return T{};
}

TEST(ParserDefineIndex, PlainUniqueAndFields) {
    const Index plain = define_of<Index>("DEFINE INDEX i ON t FIELDS a");
    EXPECT_EQ(plain.name, "i");
    EXPECT_EQ(plain.what, "t");
    // ASSERT rather than EXPECT, because the next check reads items[0] and must not run on an
    // empty list.
    ASSERT_EQ(plain.cols.items.size(), 1u);
    EXPECT_EQ(sql::to_text(plain.cols.items[0]), "a");
    // With no kind word in the text, the plain Idx kind is what remains.
    EXPECT_TRUE(std::holds_alternative<sql::Index::Idx>(plain.index.v));
    EXPECT_FALSE(plain.comment || plain.if_not_exists || plain.overwrite || plain.concurrently ||
                 plain.defer);
    // TABLE after ON is optional and leaves no trace: the two statements compare equal as whole
    // trees.
    EXPECT_TRUE(define_of<Index>("DEFINE INDEX i ON TABLE t FIELDS a") == plain);

    // COLUMNS is read as another word for FIELDS. The comma splits the list and the dot does not,
    // so this gives two columns, a and b.c.
    const Index u = define_of<Index>("DEFINE INDEX i ON t COLUMNS a, b.c UNIQUE");
    EXPECT_TRUE(std::holds_alternative<sql::Index::Uniq>(u.index.v));
    EXPECT_EQ(sql::to_text(u.cols), "a, b.c");
    // A repeated FIELDS replaces the list; a later kind replaces the earlier one.
    EXPECT_EQ(sql::to_text(define_of<Index>("DEFINE INDEX i ON t FIELDS a FIELDS b").cols), "b");
    // SEARCH opens a loop of its own parameters. UNIQUE is none of them, so the loop ends there
    // and the statement's own clauses take over, where UNIQUE overrides the search kind.
    EXPECT_TRUE(std::holds_alternative<sql::Index::Uniq>(
        define_of<Index>("DEFINE INDEX i ON t FIELDS a SEARCH UNIQUE").index.v));
    // COUNT is given without FIELDS because the two together are refused, in either order; see
    // RefusedTexts.
    EXPECT_TRUE(std::holds_alternative<sql::Index::Count>(
        define_of<Index>("DEFINE INDEX i ON t COUNT").index.v));

    // All keywords are in lower case here to show that case does not matter, and DEFER and
    // CONCURRENTLY stand before COMMENT to show that these clauses have no fixed order.
    const Index flags = define_of<Index>(
        "define index if not exists i on t fields a defer concurrently comment 'x'");
    EXPECT_TRUE(flags.if_not_exists && flags.defer && flags.concurrently);
    EXPECT_FALSE(flags.overwrite);
    EXPECT_EQ(flags.comment, sql::Strand{"x"});
    // Neither a column list nor a kind is required for the statement to parse.
    EXPECT_TRUE(define_of<Index>("DEFINE INDEX OVERWRITE i ON t").overwrite);
}

TEST(ParserDefineIndex, SearchDefaultsAndParameters) {
    const sql::SearchParams d = kind_of<sql::SearchParams>("DEFINE INDEX i ON t FIELDS a SEARCH");
    EXPECT_EQ(d.az, "like");
    EXPECT_FALSE(d.hl);
    // std::get throws if the scoring is not Bm, so a wrong default for the scoring kind also fails
    // the test here.
    const auto& bm = std::get<sql::Scoring::Bm>(d.sc.v);
    // The f suffix matters: the scores are 32-bit floats, and 1.2 as a double is a different value
    // from 1.2f, so an exact comparison with the double would fail.
    EXPECT_EQ(bm.k1, 1.2f);
    EXPECT_EQ(bm.b, 0.75f);
    // One loop covers the four orders and the four caches, as they share the default of 100. A
    // failure prints the value but not which field held it.
    for (uint32_t n : {d.doc_ids_order, d.doc_lengths_order, d.postings_order, d.terms_order,
                       d.doc_ids_cache, d.doc_lengths_cache, d.postings_cache, d.terms_cache})
        EXPECT_EQ(n, 100u);

    // Each number differs from the others, so two parameters stored in each other's fields would
    // show. No order is below 2, since 0 and 1 are refused for orders, and 4294967295 is the
    // largest value that 32 bits hold.
    const auto given = kind_of<sql::SearchParams>(
        "DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple BM25(1.5, 0.5) HIGHLIGHTS "
        "DOC_IDS_ORDER 9 DOC_LENGTHS_ORDER 2 POSTINGS_ORDER 3 TERMS_ORDER 4 DOC_IDS_CACHE 5 "
        "DOC_LENGTHS_CACHE 6 POSTINGS_CACHE 7 TERMS_CACHE 4294967295");
    EXPECT_EQ(given.az, "simple");
    EXPECT_TRUE(given.hl);
    EXPECT_EQ(std::get<sql::Scoring::Bm>(given.sc.v).k1, 1.5f);
    EXPECT_EQ(std::get<sql::Scoring::Bm>(given.sc.v).b, 0.5f);
    // The fields on the left stand in the same order as the numbers in the text, so the two lists
    // must be changed together.
    EXPECT_EQ(
        (std::vector<uint32_t>{given.doc_ids_order, given.doc_lengths_order, given.postings_order,
                               given.terms_order, given.doc_ids_cache, given.doc_lengths_cache,
                               given.postings_cache, given.terms_cache}),
        (std::vector<uint32_t>{9, 2, 3, 4, 5, 6, 7, 4294967295u}));

    // The score reader takes a sign and an exponent: 2e-1 becomes the 32-bit float nearest to 0.2.
    const auto signs = kind_of<sql::SearchParams>("DEFINE INDEX i ON t SEARCH BM25(-1, 2e-1)");
    EXPECT_EQ(std::get<sql::Scoring::Bm>(signs.sc.v).k1, -1.0f);
    EXPECT_EQ(std::get<sql::Scoring::Bm>(signs.sc.v).b, 0.2f);
    // Below the smallest 32-bit float a value rounds to zero, keeping its sign.
    const auto tiny = kind_of<sql::SearchParams>("DEFINE INDEX i ON t SEARCH BM25(1e-50, -1e-60)");
    EXPECT_EQ(std::get<sql::Scoring::Bm>(tiny.sc.v).k1, 0.0f);
    // Negative zero compares equal to 0.0f, so EXPECT_EQ could not see the sign; signbit can.
    EXPECT_TRUE(std::signbit(std::get<sql::Scoring::Bm>(tiny.sc.v).b));
    EXPECT_TRUE(std::holds_alternative<sql::Scoring::Vs>(
        kind_of<sql::SearchParams>("DEFINE INDEX i ON t SEARCH VS").sc.v));

    // COMMENT ends the sub-loop and is still the statement's clause.
    const Index c = define_of<Index>("DEFINE INDEX i ON t SEARCH ANALYZER a COMMENT 'x'");
    EXPECT_EQ(std::get<sql::SearchParams>(c.index.v).az, "a");
    EXPECT_EQ(c.comment, sql::Strand{"x"});
}

TEST(ParserDefineIndex, VectorIndexDefaultsAndParameters) {
    const auto mt = kind_of<sql::MTreeParams>("DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 4");
    EXPECT_EQ(mt.dimension, 4);
    EXPECT_TRUE(std::holds_alternative<sql::Distance::Euclidean>(mt.distance.v));
    // The default element type depends on the kind: F64 for MTREE, but F32 for HNSW below.
    EXPECT_EQ(mt.vector_type, sql::VectorType::F64);
    EXPECT_EQ(mt.capacity, 40);
    // Three defaults of 100 each; the rendered MTREE text in RendersCanonicallyAndReadsBack spells
    // them out one by one.
    EXPECT_EQ(mt.doc_ids_order + mt.doc_ids_cache + mt.mtree_cache, 300u);

    const auto hn = kind_of<sql::HnswParams>("DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4");
    EXPECT_EQ(hn.dimension, 4);
    EXPECT_EQ(hn.vector_type, sql::VectorType::F32);
    EXPECT_EQ(hn.m, 12);
    EXPECT_EQ(hn.m0, 24);
    EXPECT_EQ(hn.ef_construction, 150);
    // The default LM is 1 / ln(M). For M 12, ln(12) is about 2.4849, which gives about 0.4024. The
    // comparison is exact, so the parser has to arrive at the very same double.
    EXPECT_TRUE(hn.ml == sql::Number{1.0 / std::log(12.0)});
    EXPECT_FALSE(hn.extend_candidates || hn.keep_pruned_connections);

    // Each row gives the clauses after DIMENSION 4 and the M, M0 and LM they must lead to, whether
    // written in the text or derived from M.
    struct MCase {
        const char* clauses;
        uint8_t m;
        uint8_t m0;
        double ml;
    };
    // M0 defaults to twice M and LM to 1 / ln(M), and both are worked out from the final M: in the
    // third row M0 10 stands although M 8 comes after it. M 127 is the largest that can do without
    // M0, as 254 still fits 8 bits. M 1 needs an explicit LM because ln(1) is 0.
    for (const MCase& c : std::initializer_list<MCase>{
             {"M 8", 8, 16, 1.0 / std::log(8.0)},
             {"M 8 M0 10", 8, 10, 1.0 / std::log(8.0)},
             {"M0 10 M 8 LM 0.5", 8, 10, 0.5},
             {"M 127", 127, 254, 1.0 / std::log(127.0)},
             {"M 200 M0 255", 200, 255, 1.0 / std::log(200.0)},
             {"M 1 LM 2", 1, 2, 2.0},
             {"M 2", 2, 4, 1.0 / std::log(2.0)},
         }) {
        const std::string text = std::string("DEFINE INDEX i ON t HNSW DIMENSION 4 ") + c.clauses;
        const auto h = kind_of<sql::HnswParams>(text);
        EXPECT_EQ(h.m, c.m) << text;
        EXPECT_EQ(h.m0, c.m0) << text;
        EXPECT_TRUE(h.ml == sql::Number{c.ml}) << text;
    }

    // The dimension may carry a plus sign, while a minus is refused as an unexpected token. Vector
    // types match in any case, and 65535, the largest 16-bit number, is accepted for EFC.
    const auto all = kind_of<sql::HnswParams>(
        "DEFINE INDEX i ON t HNSW DIMENSION +3 DIST MINKOWSKI 3 TYPE i16 EFC 65535 "
        "EXTEND_CANDIDATES KEEP_PRUNED_CONNECTIONS");
    EXPECT_EQ(all.dimension, 3);
    EXPECT_TRUE(std::holds_alternative<sql::Distance::Minkowski>(all.distance.v));
    EXPECT_EQ(all.vector_type, sql::VectorType::I16);
    EXPECT_EQ(all.ef_construction, 65535);
    EXPECT_TRUE(all.extend_candidates && all.keep_pruned_connections);
}

TEST(ParserDefineIndex, RendersCanonicallyAndReadsBack) {
    // Each pair holds an input and the single form it is written in. COLUMNS becomes FIELDS,
    // DISTANCE becomes DIST, defaults are spelled out and clauses take a fixed order, with
    // HIGHLIGHTS last in a search index. The bounds 3.4028235e38 and 1e-45 are the largest finite
    // and the smallest nonzero 32-bit float. LM is a double and is printed with enough digits to
    // read back exactly, with an f suffix and no exponent, so 1e300 appears as a long row of
    // zeros.
    expect_canonical({
        {"DEFINE INDEX i ON t FIELDS a", "DEFINE INDEX i ON t FIELDS a"},
        {"DEFINE INDEX IF NOT EXISTS i ON TABLE t COLUMNS a, b.c UNIQUE COMMENT 'x' CONCURRENTLY",
         "DEFINE INDEX IF NOT EXISTS i ON t FIELDS a, b.c UNIQUE COMMENT 'x' CONCURRENTLY"},
        {"DEFINE INDEX OVERWRITE i ON t COUNT CONCURRENTLY",
         "DEFINE INDEX OVERWRITE i ON t COUNT CONCURRENTLY"},
        {"DEFINE INDEX i ON t FIELDS a SEARCH",
         "DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER like BM25(1.2,0.75) DOC_IDS_ORDER 100 "
         "DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 "
         "DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100"},
        {"DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple BM25(1.5, -0.5) HIGHLIGHTS",
         "DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER simple BM25(1.5,-0.5) DOC_IDS_ORDER 100 "
         "DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 "
         "DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100 HIGHLIGHTS"},
        {"DEFINE INDEX i ON t FIELDS a SEARCH VS TERMS_CACHE 7",
         "DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER like VS DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER "
         "100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 DOC_LENGTHS_CACHE 100 "
         "POSTINGS_CACHE 100 TERMS_CACHE 7"},
        {"DEFINE INDEX i ON t FIELDS a SEARCH BM25(3.4028235e38, 1e-45)",
         "DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER like BM25(3.4028235e+38,1e-45) "
         "DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE "
         "100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100"},
        {"DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 4",
         "DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 4 DIST EUCLIDEAN TYPE F64 CAPACITY 40 "
         "DOC_IDS_ORDER 100 DOC_IDS_CACHE 100 MTREE_CACHE 100"},
        {"DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 65535 DIST MINKOWSKI 3 TYPE I32 "
         "CAPACITY 2 MTREE_CACHE 9",
         "DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 65535 DIST MINKOWSKI 3 TYPE I32 CAPACITY 2 "
         "DOC_IDS_ORDER 100 DOC_IDS_CACHE 100 MTREE_CACHE 9"},
        {"DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4",
         "DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4 DIST EUCLIDEAN TYPE F32 EFC 150 M 12 M0 24 "
         "LM 0.40242960438184466f"},
        {"DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4 DISTANCE COSINE M 8 LM 1e300 "
         "EXTEND_CANDIDATES KEEP_PRUNED_CONNECTIONS",
         "DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4 DIST COSINE TYPE F32 EFC 150 M 8 M0 16 LM "
         "10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000f EXTEND_CANDIDATES KEEP_PRUNED_CONNECTIONS"},
        // Names that are words of the language, or no identifier at all, are escaped.
        {"DEFINE INDEX `select` ON `from` FIELDS `a-b`, ⟨x y⟩ SEARCH ANALYZER `where`",
         "DEFINE INDEX `select` ON from FIELDS `a-b`, `x y` SEARCH ANALYZER `where` BM25(1.2,0.75) "
         "DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE "
         "100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100"},
    });
}

TEST(ParserDefineIndex, RefusedTexts) {
    // Many rows sit just past a limit that another test accepts: 65536 for a dimension, 4294967296
    // for TERMS_ORDER, 1 for an order or a capacity. M 256 does not fit its 8 bits, while M 128
    // fits but its default M0 of 256 does not. M 0 with M0 4 gets past the M0 rule and stops at
    // the LM rule. UNIQUE with DEFER, and COUNT with FIELDS, give the same message in either
    // order. DIST is reported as DISTANCE, since both spellings are one token.
    expect_messages({
        {"DEFINE INDEX i ON t UNIQUE DEFER", "Unique index does not support DEFER."},
        {"DEFINE INDEX i ON t DEFER UNIQUE", "Unique index does not support DEFER."},
        {"DEFINE INDEX i ON t FIELDS a COUNT", "Cannot create a count index with fields"},
        {"DEFINE INDEX i ON t COUNT FIELDS a", "Cannot create a count index with fields"},
        {"DEFINE INDEX i t", "Unexpected token `an identifier`, expected ON"},
        {"DEFINE INDEX IF EXISTS i ON t", "Unexpected token `EXISTS`, expected NOT"},
        {"DEFINE INDEX i ON t MTREE DIST COSINE",
         "Unexpected token `DISTANCE`, expected DIMENSION"},
        {"DEFINE INDEX i ON t HNSW", "Unexpected end of file, expected DIMENSION"},
        {"DEFINE INDEX i ON t SEARCH BM25(1 0.5)", "Unexpected token `a number`, expected ,"},
        {"DEFINE INDEX i ON t SEARCH BM25(1, 0.5", "Unexpected token `Eof` expected delimiter `)`"},
        {"DEFINE INDEX i ON t SEARCH BM25(1., 0.5)",
         "Invalid number token, expected a digit, found: ,"},
        {"DEFINE INDEX i ON t SEARCH BM25(1.5x, 0.5)",
         "Invalid token, found invalid character `x` after number token"},
        {"DEFINE INDEX i ON t SEARCH BM25(1e39, 0.5)",
         "Invalid floating point number: number too large to fit in target type"},
        {"DEFINE INDEX i ON t SEARCH BM25(a, 0.5)",
         "Unexpected token `an identifier`, expected a floating point number"},
        {"DEFINE INDEX i ON t SEARCH BM25(1,",
         "Unexpected end of file, expected a floating point number"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 65536",
         "Invalid integer: number too large to fit in target type"},
        {"DEFINE INDEX i ON t MTREE DIMENSION -3", "Unexpected token `-`"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3.5",
         "Unexpected character `.` starting float, only integers are allowed here"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3x",
         "Invalid token, found unexpected character `x after integer token"},
        {"DEFINE INDEX i ON t MTREE DIMENSION",
         "Unexpected end of file, expected an unsigned integer"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3 TYPE STRING",
         "Unexpected token `STRING`, expected a vector type"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3 TYPE",
         "Unexpected end of file, expected a vector type"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3 CAPACITY 1",
         "MTREE CAPACITY 1 is too small: a node must hold at least 2 vectors"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3 CAPACITY 0",
         "MTREE CAPACITY 0 is too small: a node must hold at least 2 vectors"},
        {"DEFINE INDEX i ON t MTREE DIMENSION 3 DOC_IDS_ORDER 1",
         "DOC_IDS_ORDER 1 is too small: a B-tree order must be at least 2"},
        {"DEFINE INDEX i ON t SEARCH DOC_IDS_ORDER 0",
         "DOC_IDS_ORDER 0 is too small: a B-tree order must be at least 2"},
        {"DEFINE INDEX i ON t SEARCH DOC_LENGTHS_ORDER 1",
         "DOC_LENGTHS_ORDER 1 is too small: a B-tree order must be at least 2"},
        {"DEFINE INDEX i ON t SEARCH POSTINGS_ORDER 1",
         "POSTINGS_ORDER 1 is too small: a B-tree order must be at least 2"},
        {"DEFINE INDEX i ON t SEARCH TERMS_ORDER 0",
         "TERMS_ORDER 0 is too small: a B-tree order must be at least 2"},
        {"DEFINE INDEX i ON t SEARCH TERMS_ORDER 4294967296",
         "Invalid integer: number too large to fit in target type"},
        {"DEFINE INDEX i ON t HNSW DIMENSION 3 M 256",
         "Invalid integer: number too large to fit in target type"},
        {"DEFINE INDEX i ON t HNSW DIMENSION 3 M 128",
         "HNSW M 128 is too large for the default M0 of twice M: give M0, or an M below 128"},
        {"DEFINE INDEX i ON t HNSW DIMENSION 3 M 1",
         "HNSW M 1 gives no usable default LM of 1 / ln(M): give LM, or an M of 2 or more"},
        {"DEFINE INDEX i ON t HNSW DIMENSION 3 M 0 M0 4",
         "HNSW M 0 gives no usable default LM of 1 / ln(M): give LM, or an M of 2 or more"},
        {"DEFINE INDEX i ON t HNSW DIMENSION 3 LM 1e400", "HNSW LM must be a finite number"},
        {"DEFINE INDEX i ON t FIELDS a COMMENT", "Unexpected end of file, expected a strand"},
    });
}

}  // namespace
