// Stored forms of index definitions (kinds, full-text, M-tree and HNSW parameters) and analyzer
// definitions (tokenizers, filters, languages): the bytes written today, every older revision
// read into the current shape, and corrupt input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue_test_util.hpp"
#include "engine/sql/syntax/distance.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace catalogue_index_test {

using namespace cattest;

// Checks the stored bytes of index and analyzer definitions in both directions: values built in
// memory are serialised and compared with hand-written bytes, and hand-written bytes are decoded
// and compared with values or with exact error texts. Several builders come in pairs, one giving a
// value and the other its bytes, so both sides of a pair must change together. Small byte builders
// nest in larger ones through `cat`, in the order the fields are stored. Records of older
// revisions are decoded into the same current types, and a field they lack must come out as zero,
// false or absent.
const std::string bad_bool = "Tried to deserialize a boolean value with an invalid byte value.";
// The text names neither type nor field, so only the input tells one overflow case from another: a
// dimension of 65536 and an order of 4294967296 give the same message.
const std::string overflow =
    "Encountered integer which doesn't fit the target integer type during deserialization.";

// ---- Index kinds and parameters -------------------------------------------------------------

// The Number 3 as an integer: Number revision 1, Int, zigzag 3.
Buffer int3() {
    // Zigzag maps a non-negative n to 2n, so 3 is stored as 6; the odd codes belong to negative
    // numbers, -1 being 1.
    return bytes({1, 0, 6});
}

// The integer a Number holds, failing the test when it holds another kind.
int64_t int_of(const sql::Number& n) {
    EXPECT_TRUE(n.is_int()) << "not an integer";
    return n.int_value();
}

// The four orders and four caches all hold different values, so swapping two of them in the form
// changes the bytes. 300 and 65536 are too large for the one-byte integer form and bring in the
// longer ones.
sql::SearchParams bm_search() {
    sql::SearchParams p;
    p.az = "az";
    p.hl = true;
    p.sc = sql::Scoring{sql::Scoring::Bm{1.2f, 0.75f}};
    p.doc_ids_order = 1;
    p.doc_lengths_order = 2;
    p.postings_order = 3;
    p.terms_order = 300;
    p.doc_ids_cache = 5;
    p.doc_lengths_cache = 6;
    p.postings_cache = 7;
    p.terms_cache = 65536;
    return p;
}

// The form of bm_search: SearchParams revision 2, the name, the flag, Scoring revision 1 with
// variant 0, then 1.2f and 0.75f as little-endian floats. Integers up to 250 take one byte; 251
// announces two bytes and 252 four, low byte first. So 300 is 251, 44, 1 (44 + 256) and 65536 is
// 252, 0, 0, 1, 0.
Buffer bm_search_bytes() {
    return cat({bytes({2}), ident("az"), bytes({1, 1, 0, 0x9A, 0x99, 0x99, 0x3F, 0, 0, 0x40, 0x3F}),
                bytes({1, 2, 3, 251, 44, 1, 5, 6, 7, 252, 0, 0, 1, 0})});
}

// Goldens pin the exact bytes, which a round trip alone would not: a writer and reader changed in
// the same wrong way would still agree with each other.
TEST(IndexKind, CurrentFormsAreGolden) {
    sql::MTreeParams mtree;
    mtree.dimension = 3;
    mtree.distance = sql::Distance{sql::Distance::Cosine{}};
    mtree.vector_type = sql::VectorType::I16;
    mtree.capacity = 40;
    mtree.doc_ids_order = 100;
    // 251 is the smallest value that no longer fits one byte, because the byte 251 is itself a
    // length marker. It is stored as 251, 251, 0.
    mtree.doc_ids_cache = 251;
    mtree.mtree_cache = 0;

    sql::HnswParams hnsw;
    hnsw.dimension = 300;
    hnsw.distance = sql::Distance{sql::Distance::Minkowski{sql::Number(int64_t{3})}};
    hnsw.vector_type = sql::VectorType::F32;
    hnsw.m = 200;
    // As a variable-length integer 255 would be 251, 255, 0. The golden has the single byte 255,
    // which shows that this field is stored raw.
    hnsw.m0 = 255;
    hnsw.ef_construction = 150;
    hnsw.extend_candidates = true;
    hnsw.keep_pruned_connections = false;
    // A floating Number: revision 1, variant 1 and eight bytes. The other HNSW inputs use int3 for
    // `ml`, so both kinds of Number pass through this field.
    hnsw.ml = sql::Number(0.5);

    sql::SearchParams vs;
    vs.az = "az";
    vs.sc = sql::Scoring{sql::Scoring::Vs{}};
    // Set explicitly so that the golden can end in eight zero bytes whatever defaults SearchParams
    // has.
    vs.doc_ids_order = vs.doc_lengths_order = vs.postings_order = vs.terms_order = 0;
    vs.doc_ids_cache = vs.doc_lengths_cache = vs.postings_cache = vs.terms_cache = 0;

    struct Case {
        const char* what;
        sql::Index index;
        Buffer golden;
    };
    // Each golden starts with Index revision 2 and the variant index; parameters then bring a
    // revision of their own. The M-tree reads: parameters revision 2, dimension 3, distance (1, 1)
    // Cosine, vector type (1, 4) I16, capacity 40, order 100, cache 251 in three bytes, cache 0.
    const Case cases[] = {
        {"plain", sql::Index{sql::Index::Idx{}}, bytes({2, 0})},
        {"unique", sql::Index{sql::Index::Uniq{}}, bytes({2, 1})},
        {"count", sql::Index{sql::Index::Count{}}, bytes({2, 5})},
        {"full-text with BM25", sql::Index{bm_search()}, cat({bytes({2, 2}), bm_search_bytes()})},
        {"full-text with VS", sql::Index{vs},
         cat({bytes({2, 2, 2}), ident("az"), bytes({0, 1, 1}), Buffer(8, 0)})},
        {"M-tree", sql::Index{mtree}, bytes({2, 3, 2, 3, 1, 1, 1, 4, 40, 100, 251, 251, 0, 0})},
        // m and m0 raw, the dimension a three-byte varint, Minkowski with its Number.
        {"HNSW", sql::Index{hnsw},
         cat({bytes({2, 4, 1, 251, 44, 1, 1, 6}), int3(), bytes({1, 1, 200, 255, 150, 1, 0}),
              bytes({1, 1}), f64(0.5)})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*rev::to_bytes(c.index), c.golden) << c.what;
        auto back = rev::from_bytes<sql::Index>(c.golden);
        // ASSERT leaves the whole test, so `*back` is never reached on a failed read, and the
        // cases after a failing one do not run.
        ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error().message();
        EXPECT_TRUE(*back == c.index) << c.what;
    }
}

// Revision 2 put Hnsw at index 4 and so moved Count from 4 to 5. The same index byte therefore
// means different kinds, and the reader has to look at the revision before it picks one.
TEST(IndexKind, RevisionOneHadNoHnsw) {
    struct Case {
        const char* what;
        Buffer in;
        size_t alternative;
    };
    // The HNSW bytes after (2, 4) are parameters revision 1, dimension 0, distance (1, 0), vector
    // type (1, 0), then zeros for m, m0, ef_construction and the two flags, and int3 for `ml`. The
    // wanted number is the position in the current variant, which for revision 1 is not always the
    // stored index.
    const Case cases[] = {
        {"revision 1 index 4 is Count", bytes({1, 4}), 5},
        {"revision 2 index 4 is Hnsw",
         cat({bytes({2, 4, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}), int3()}), 4},
        {"revision 2 index 5 is Count", bytes({2, 5}), 5},
        {"revision 1 index 0 is Idx", bytes({1, 0}), 0},
        {"revision 1 index 1 is Uniq", bytes({1, 1}), 1},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::Index>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->v.index(), c.alternative) << c.what;
    }
}

TEST(IndexKind, OldParametersInsideEitherRevision) {
    // A revision-1 full-text index stores no cache sizes: they are 0, not the defaults.
    Buffer search1 = cat({bytes({1}), ident("az"), bytes({0, 1, 1, 9, 8, 7, 6})});
    // Both Index revisions have full-text at index 2, and the parameters carry their own revision,
    // so the same inner bytes must decode alike under either.
    for (int index_rev : {1, 2}) {
        sql::Index got = read_ok<sql::Index>(cat({bytes({index_rev, 2}), search1}));
        const auto& p = std::get<sql::SearchParams>(got.v);
        EXPECT_EQ(p.az, "az");
        EXPECT_TRUE(p.sc == sql::Scoring{sql::Scoring::Vs{}});
        // The inner bytes end in 9, 8, 7, 6, the four orders in stored order. Checking the first
        // and the last catches a reader that starts too early or too late.
        EXPECT_EQ(p.doc_ids_order, 9u);
        EXPECT_EQ(p.terms_order, 6u);
        EXPECT_EQ(p.doc_ids_cache, 0u);
        EXPECT_EQ(p.doc_lengths_cache, 0u);
        EXPECT_EQ(p.postings_cache, 0u);
        EXPECT_EQ(p.terms_cache, 0u);
    }
    // A revision-1 M-tree inside a revision-2 index.
    sql::Index mtree = read_ok<sql::Index>(bytes({2, 3, 1, 4, 1, 2, 1, 2, 40, 100}));
    // The bytes after (2, 3) are parameters revision 1, dimension 4, old distance (1, 2), vector
    // type (1, 2), capacity 40 and order 100. The record ends there, so both cache sizes are
    // filled in by the reader.
    const auto& m = std::get<sql::MTreeParams>(mtree.v);
    EXPECT_TRUE(m.distance == sql::Distance{sql::Distance::Cosine{}});
    EXPECT_EQ(m.vector_type, sql::VectorType::I64);
    EXPECT_EQ(m.doc_ids_cache, 0u);
    EXPECT_EQ(m.mtree_cache, 0u);
}

// The old distance enumeration numbers its variants differently from the current one. Copying the
// index across would turn the old 2, Cosine, into the current 2, Euclidean, and no error would
// show it; the conversion has to go by variant.
TEST(MTreeParameters, OldDistancesConvertByName) {
    struct Case {
        const char* what;
        Buffer distance1;
        sql::Distance want;
    };
    const Case cases[] = {
        {"0 Euclidean", bytes({1, 0}), sql::Distance{sql::Distance::Euclidean{}}},
        {"1 Manhattan", bytes({1, 1}), sql::Distance{sql::Distance::Manhattan{}}},
        {"2 Cosine", bytes({1, 2}), sql::Distance{sql::Distance::Cosine{}}},
        {"3 Hamming", bytes({1, 3}), sql::Distance{sql::Distance::Hamming{}}},
        {"4 Minkowski", cat({bytes({1, 4}), int3()}),
         sql::Distance{sql::Distance::Minkowski{sql::Number(int64_t{3})}}},
    };
    for (const Case& c : cases) {
        // dimension 65535, the distance, F32, capacity 7, doc_ids_order 4294967295, then one
        // byte that is not the record's.
        Buffer in = cat({bytes({1, 251, 0xFF, 0xFF}), c.distance1,
                         bytes({1, 1, 7, 252, 0xFF, 0xFF, 0xFF, 0xFF, 0x42})});
        // The 1 is the count of bytes expected to remain: 0x42 must stay unread. A reader that
        // looked for the cache sizes in a revision-1 record would consume it.
        sql::MTreeParams p = read_ok<sql::MTreeParams>(in, 1);
        EXPECT_TRUE(p.distance == c.want) << c.what;
        EXPECT_EQ(p.dimension, 65535u) << c.what;
        EXPECT_EQ(p.vector_type, sql::VectorType::F32) << c.what;
        EXPECT_EQ(p.capacity, 7u) << c.what;
        EXPECT_EQ(p.doc_ids_order, 4294967295u) << c.what;
        EXPECT_EQ(p.doc_ids_cache, 0u) << c.what;
        EXPECT_EQ(p.mtree_cache, 0u) << c.what;
    }
    sql::MTreeParams mk =
        read_ok<sql::MTreeParams>(cat({bytes({1, 2, 1, 4}), int3(), bytes({1, 0, 1, 1})}));
    // The payload of the old Minkowski must survive the conversion, not just its variant. Here the
    // order is read out of the converted distance and compared as an integer.
    EXPECT_EQ(int_of(std::get<sql::Distance::Minkowski>(mk.distance.v).order), 3);

    // Revision 2 stores the current distance, whose indexes differ: 2 is Euclidean there.
    sql::MTreeParams cur = read_ok<sql::MTreeParams>(bytes({2, 2, 1, 2, 1, 0, 1, 1, 1, 1}));
    // The input is parameters revision 2, dimension 2, distance (1, 2), vector type (1, 0),
    // capacity 1, order 1 and two caches of 1. The distance bytes (1, 2) are the ones that meant
    // Cosine in the table above.
    EXPECT_TRUE(cur.distance == sql::Distance{sql::Distance::Euclidean{}});
    EXPECT_EQ(cur.doc_ids_cache, 1u);
    EXPECT_EQ(cur.mtree_cache, 1u);
}

// Each message names the innermost type that rejected its bytes, together with the revision found
// there, so the texts also show how far the reader had got.
TEST(IndexParameters, Failures) {
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    };
    // Inputs are the shortest that reach the faulty byte, with valid fields before it. In (1, 2,
    // 2, 0) the first 1 is the record's revision and the next 2 the dimension, so the second 2 is
    // the distance's revision: MTreeParams reports it for `Distance1`, HnswParams for `Distance`.
    const Case cases[] = {
        {"Index revision 3", read_failure<sql::Index>(bytes({3, 0})),
         de + "Invalid revision `3` for type `Index`"},
        {"Index revision 0", read_failure<sql::Index>(bytes({0})),
         de + "Invalid revision `0` for type `Index`"},
        {"Index revision 1 index 5", read_failure<sql::Index>(bytes({1, 5})),
         de + "Invalid discriminant `5` for enum `Index` revision `1`"},
        {"Index revision 2 index 6", read_failure<sql::Index>(bytes({2, 6})),
         de + "Invalid discriminant `6` for enum `Index` revision `2`"},
        {"Index without a variant", read_failure<sql::Index>(bytes({2})), io},
        {"MTreeParams revision 3", read_failure<sql::MTreeParams>(bytes({3})),
         de + "Invalid revision `3` for type `MTreeParams`"},
        {"Distance1 revision 2", read_failure<sql::MTreeParams>(bytes({1, 2, 2, 0})),
         de + "Invalid revision `2` for type `Distance1`"},
        {"Distance1 index 5", read_failure<sql::MTreeParams>(bytes({1, 2, 1, 5})),
         de + "Invalid discriminant `5` for enum `Distance1` revision `1`"},
        {"Distance index 8", read_failure<sql::MTreeParams>(bytes({2, 2, 1, 8})),
         de + "Invalid discriminant `8` for enum `Distance` revision `1`"},
        {"Distance revision 2", read_failure<sql::HnswParams>(bytes({1, 2, 2, 0})),
         de + "Invalid revision `2` for type `Distance`"},
        {"M-tree dimension 65536", read_failure<sql::MTreeParams>(bytes({1, 252, 0, 0, 1, 0})),
         overflow},
        {"M-tree capacity 65536",
         read_failure<sql::MTreeParams>(bytes({2, 1, 1, 0, 1, 0, 252, 0, 0, 1, 0})), overflow},
        {"HnswParams revision 2", read_failure<sql::HnswParams>(bytes({2})),
         de + "Invalid revision `2` for type `HnswParams`"},
        {"HNSW ef_construction 65536",
         read_failure<sql::HnswParams>(bytes({1, 1, 1, 0, 1, 0, 1, 1, 252, 0, 0, 1, 0})), overflow},
        {"HNSW flag byte 2", read_failure<sql::HnswParams>(bytes({1, 1, 1, 0, 1, 0, 1, 1, 1, 2})),
         bad_bool},
        {"HNSW cut before ml",
         read_failure<sql::HnswParams>(bytes({1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0})), io},
        {"VectorType index 5", read_failure<sql::VectorType>(bytes({1, 5})),
         de + "Invalid discriminant `5` for enum `VectorType` revision `1`"},
        {"VectorType revision 2", read_failure<sql::VectorType>(bytes({2, 0})),
         de + "Invalid revision `2` for type `VectorType`"},
        {"SearchParams revision 3", read_failure<sql::SearchParams>(bytes({3})),
         de + "Invalid revision `3` for type `SearchParams`"},
        {"order 4294967296",
         read_failure<sql::SearchParams>(
             cat({bytes({1}), ident("a"), bytes({0, 1, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0})})),
         overflow},
        {"Scoring revision 2", read_failure<sql::Scoring>(bytes({2, 0})),
         de + "Invalid revision `2` for type `Scoring`"},
        {"Scoring index 2", read_failure<sql::Scoring>(bytes({1, 2})),
         de + "Invalid discriminant `2` for enum `Scoring` revision `1`"},
        {"BM25 with 7 of its 8 bytes",
         read_failure<sql::Scoring>(bytes({1, 0, 1, 2, 3, 4, 5, 6, 7})), io},
    };
    // EXPECT rather than ASSERT, so one wrong message does not hide the rest of the table.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // The widest values the narrow fields take.
    sql::SearchParams wide = read_ok<sql::SearchParams>(
        cat({bytes({1}), ident("a"), bytes({0, 1, 1, 252, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0})}));
    // 4294967295 is accepted where 4294967296 in the table above overflows, which fixes the limit
    // at exactly 32 bits.
    EXPECT_EQ(wide.doc_ids_order, 4294967295u);
    // After revision 1 and variant 0 come two little-endian floats: 0x7FC00000, a NaN, and
    // 0xBF800000, which is -1. The reader takes any bit pattern and applies no range to the BM25
    // constants.
    sql::Scoring bm = read_ok<sql::Scoring>(bytes({1, 0, 0, 0, 0xC0, 0x7F, 0, 0, 0x80, 0xBF}));
    const auto& b = std::get<sql::Scoring::Bm>(bm.v);
    // A NaN compares unequal to itself, so neither EXPECT_EQ nor the type's own equality could
    // check this field.
    EXPECT_TRUE(std::isnan(b.k1));
    EXPECT_EQ(b.b, -1.0f);
}

TEST(HnswParameters, RawBytesAreTakenAsTheyAre) {
    // Revision 1, dimension 0, distance (1, 3) Hamming, vector type (1, 4) I16, then m = 255 and
    // m0 = 0 as single bytes, ef_construction 0, two false flags and the integer 3 for `ml`. Were
    // m read as a variable-length integer, 255 could not stand for itself.
    Buffer in = cat({bytes({1, 0, 1, 3, 1, 4, 255, 0, 0, 0, 0}), int3()});
    sql::HnswParams p = read_ok<sql::HnswParams>(in);
    EXPECT_EQ(p.m, 255);
    EXPECT_EQ(p.m0, 0);
    EXPECT_EQ(p.dimension, 0u);
    EXPECT_TRUE(p.distance == sql::Distance{sql::Distance::Hamming{}});
    EXPECT_EQ(p.vector_type, sql::VectorType::I16);
    EXPECT_EQ(int_of(p.ml), 3);
    // Writing the decoded value must give the input again, so no limit or default was applied to
    // the zeros on the way in.
    EXPECT_EQ(*rev::to_bytes(p), in);
}

// ---- Index definitions ----------------------------------------------------------------------

// Fields 1 to 4 of index "i" on table "t" over field a, with the kind as given.
Buffer index_front(int revision, const Buffer& kind) {
    // The (1, 1) after the table name is the revision of the column list and its count of one. The
    // kind is passed as finished bytes because it has its own revision, independent of the
    // definition's.
    return cat(
        {bytes({revision}), ident("i"), ident("t"), bytes({1, 1}), field_idiom_bytes("a"), kind});
}

// The same with the comment: "c", or absent.
Buffer index_head(int revision, const Buffer& kind, bool comment = false) {
    // An optional value is the byte 0 when absent, or the byte 1 followed by the value.
    // index_front stops before this byte so that a test can put an invalid tag in its place.
    return cat({index_front(revision, kind), comment ? cat({bytes({1}), ident("c")}) : bytes({0})});
}

// Comment and flags are left unset: the value matches index_head(5, {2, 1}) followed by four zero
// bytes.
sql::DefineIndexStatement unique_index() {
    sql::DefineIndexStatement ix;
    ix.name = "i";
    ix.what = "t";
    ix.cols.items.push_back(field_idiom("a"));
    ix.index = sql::Index{sql::Index::Uniq{}};
    return ix;
}

TEST(IndexDefinition, CurrentRevisionGoldenAndRoundTrip) {
    EXPECT_EQ(*rev::to_bytes(unique_index()),
              cat({index_head(5, bytes({2, 1})), bytes({0, 0, 0, 0})}));

    // Two columns, a full-text kind and a comment make every variable-length part of the record
    // non-trivial at once.
    sql::DefineIndexStatement ix = unique_index();
    ix.cols.items.push_back(field_idiom("b"));
    ix.index = sql::Index{bm_search()};
    ix.comment = "c";
    ix.if_not_exists = true;
    ix.concurrently = true;
    // `overwrite` stays false while the other three flags are true, so the golden ends in 1, 0, 1,
    // 1 and the position of `overwrite` is pinned between its neighbours.
    ix.defer = true;
    Buffer golden = cat({bytes({5}), ident("i"), ident("t"), bytes({1, 2}), field_idiom_bytes("a"),
                         field_idiom_bytes("b"), bytes({2, 2}), bm_search_bytes(), bytes({1}),
                         ident("c"), bytes({1, 0, 1, 1})});
    EXPECT_EQ(*rev::to_bytes(ix), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineIndexStatement>(golden) == ix);
}

// Flags were only ever appended: revision 1 has none, 2 adds if_not_exists, 3 overwrite, 4
// concurrently and 5 defer. The number of bytes after the comment therefore depends on the
// revision alone.
TEST(IndexDefinition, OlderRevisionsGetFalseFlags) {
    struct Case {
        const char* what;
        Buffer in;
        bool if_not_exists, overwrite, concurrently, defer;
    };
    // The newest flag of a revision is true in each row that has flags. A reader that ignored it
    // would leave it false and fail the comparison.
    const Case cases[] = {
        {"revision 1", index_head(1, bytes({2, 1}), true), false, false, false, false},
        {"revision 2", cat({index_head(2, bytes({2, 1}), true), bytes({1})}), true, false, false,
         false},
        {"revision 3", cat({index_head(3, bytes({2, 1}), true), bytes({0, 1})}), false, true, false,
         false},
        {"revision 4", cat({index_head(4, bytes({2, 1}), true), bytes({1, 1, 1})}), true, true,
         true, false},
        {"revision 5", cat({index_head(5, bytes({2, 1}), true), bytes({0, 0, 0, 1})}), false, false,
         false, true},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::DefineIndexStatement>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->name, "i") << c.what;
        EXPECT_EQ(got->what, "t") << c.what;
        // ASSERT on the size, because the next check indexes element 0.
        ASSERT_EQ(got->cols.items.size(), 1u) << c.what;
        EXPECT_TRUE(got->cols.items[0] == field_idiom("a")) << c.what;
        EXPECT_TRUE(got->index == sql::Index{sql::Index::Uniq{}}) << c.what;
        EXPECT_EQ(got->comment, std::optional<std::string>("c")) << c.what;
        EXPECT_EQ(got->if_not_exists, c.if_not_exists) << c.what;
        EXPECT_EQ(got->overwrite, c.overwrite) << c.what;
        EXPECT_EQ(got->concurrently, c.concurrently) << c.what;
        EXPECT_EQ(got->defer, c.defer) << c.what;
    }

    // The kind keeps its own revision whatever the definition's: a revision-1 count index.
    auto count = *rev::from_bytes<sql::DefineIndexStatement>(index_head(1, bytes({1, 4})));
    EXPECT_TRUE(count.index == sql::Index{sql::Index::Count{}});
    // No flag bytes follow the comment in revision 1, so all four must come from the reader.
    EXPECT_FALSE(count.if_not_exists || count.overwrite || count.concurrently || count.defer);
    auto hnsw = *rev::from_bytes<sql::DefineIndexStatement>(
        index_head(1, cat({bytes({2, 4, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}), int3()})));
    // The opposite mix: a kind of revision 2 inside a definition of revision 1. Index 4 is Hnsw
    // here although it was Count just above, since the kind's own revision decides.
    EXPECT_EQ(hnsw.index.v.index(), 4u);
}


TEST(IndexDefinition, Failures) {
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // The cases follow the record from front to back: revision, name, columns, kind, comment tag,
    // flags. Revision 4 needs three flag bytes, so two of them end in the IO error instead of a
    // default for the third.
    const Case cases[] = {
        {"revision 0", bytes({0}), de + "Invalid revision `0` for type `DefineIndexStatement`"},
        {"revision 6", bytes({6}), de + "Invalid revision `6` for type `DefineIndexStatement`"},
        {"empty", Buffer{}, io},
        {"name revision 2", bytes({5, 2}), de + "Invalid revision `2` for type `Ident`"},
        {"cols revision 2", cat({bytes({5}), ident("i"), ident("t"), bytes({2})}),
         de + "Invalid revision `2` for type `Idioms`"},
        {"kind index 6", index_head(5, bytes({2, 6})),
         de + "Invalid discriminant `6` for enum `Index` revision `2`"},
        {"comment tag 2", cat({index_front(5, bytes({2, 1})), bytes({2})}),
         de + "Invalid option value 2"},
        {"flag byte 2", cat({index_head(5, bytes({2, 1})), bytes({0, 0, 2, 0})}), bad_bool},
        {"revision 4 cut before its last flag", cat({index_head(4, bytes({2, 1})), bytes({0, 0})}),
         io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineIndexStatement>(c.in)), c.want) << c.what;

    // Truncation is tried on the two kinds with the longest parameter lists, full-text with BM25
    // first and HNSW after it.
    sql::DefineIndexStatement ix = unique_index();
    ix.comment = "c";
    ix.index = sql::Index{bm_search()};
    every_prefix_fails<sql::DefineIndexStatement>(*rev::to_bytes(ix));
    sql::HnswParams hnsw;
    // 1000 is stored as 251, 232, 3, so some prefixes end in the middle of a number and not only
    // between fields.
    hnsw.dimension = 1000;
    ix.index = sql::Index{hnsw};
    every_prefix_fails<sql::DefineIndexStatement>(*rev::to_bytes(ix));
}

// ---- Analyzers ------------------------------------------------------------------------------

sql::DefineAnalyzerStatement full_analyzer() {
    // `overwrite` is left unset while if_not_exists is true, which tells the two trailing flags
    // apart in the golden.
    sql::DefineAnalyzerStatement az;
    az.name = "a";
    az.function = "f";
    az.tokenizers = std::vector<sql::Tokenizer>{sql::Tokenizer::Blank, sql::Tokenizer::Punct};
    // One filter of each stored index from 0 to 6, in that order. Ngram{5, 2} has its first number
    // larger than its second, and it still has to round-trip: the stored form does not compare the
    // two.
    az.filters = std::vector<sql::Filter>{
        sql::Filter{sql::Filter::Ascii{}},
        sql::Filter{sql::Filter::EdgeNgram{1, 300}},
        sql::Filter{sql::Filter::Lowercase{}},
        sql::Filter{sql::Filter::Ngram{5, 2}},
        sql::Filter{sql::Filter::Snowball{sql::Language::English}},
        sql::Filter{sql::Filter::Uppercase{}},
        sql::Filter{sql::Filter::Mapper{"m.txt"}},
    };
    az.comment = "c";
    az.if_not_exists = true;
    return az;
}

// The tokenizers and filters of full_analyzer.
Buffer full_lists() {
    // Each list is a presence tag, a count and its elements, and each element repeats its
    // revision: 1, 2, then (1, 0) and (1, 3). EdgeNgram{1, 300} is 1, 1, 1, 251, 44, 1. The mapper
    // path is a bare length and its characters, without the revision byte that an Ident has.
    return cat({bytes({1, 2, 1, 0, 1, 3}),  // Blank, Punct
                bytes({1, 7, 1, 0, 1, 1, 1, 251, 44, 1, 1, 2, 1, 3, 5, 2}),
                bytes({1, 4, 1, 3}),  // Snowball English
                bytes({1, 5, 1, 6, 5, 'm', '.', 't', 'x', 't'})});
}

TEST(AnalyzerDefinition, CurrentRevisionGoldenAndRoundTrip) {
    // The function is an optional Ident ahead of the lists; the comment and two flags close the
    // record.
    Buffer golden = cat({bytes({4}), ident("a"), bytes({1}), ident("f"), full_lists(), bytes({1}),
                         ident("c"), bytes({1, 0})});
    EXPECT_EQ(*rev::to_bytes(full_analyzer()), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineAnalyzerStatement>(golden) == full_analyzer());

    // Absent lists are one byte 0 each; empty ones the tag 1 and the count 0.
    sql::DefineAnalyzerStatement bare;
    bare.name = "a";
    Buffer absent = cat({bytes({4}), ident("a"), bytes({0, 0, 0, 0, 0, 0})});
    EXPECT_EQ(*rev::to_bytes(bare), absent);
    // emplace() makes the optional hold an empty vector. Absent and empty are different values,
    // and the reader must not fold one into the other.
    bare.tokenizers.emplace();
    bare.filters.emplace();
    Buffer empty = cat({bytes({4}), ident("a"), bytes({0, 1, 0, 1, 0, 0, 0, 0})});
    EXPECT_EQ(*rev::to_bytes(bare), empty);
    auto back = *rev::from_bytes<sql::DefineAnalyzerStatement>(empty);
    // Both optionals must hold a value before the next line dereferences them.
    ASSERT_TRUE(back.tokenizers.has_value() && back.filters.has_value());
    EXPECT_TRUE(back.tokenizers->empty() && back.filters->empty());
    auto none = *rev::from_bytes<sql::DefineAnalyzerStatement>(absent);
    EXPECT_FALSE(none.tokenizers.has_value() || none.filters.has_value());
}

TEST(AnalyzerDefinition, OlderRevisionsIntoTheCurrentShape) {
    // What follows the function is laid out alike in all four revisions up to the comment, so one
    // tail serves every row; only flags come after it.
    Buffer tail = cat({full_lists(), bytes({1}), ident("c")});
    struct Case {
        const char* what;
        Buffer in;
        std::optional<std::string> function;
        bool if_not_exists, overwrite;
    };
    // Revision 1 goes from the name straight to the tokenizers. From revision 2 on a function tag
    // stands between them: 1 with an Ident, or the single byte 0. Revision 3 appends if_not_exists
    // and revision 4 overwrite.
    const Case cases[] = {
        {"revision 1 has no function", cat({bytes({1}), ident("a"), tail}), std::nullopt, false,
         false},
        {"revision 2", cat({bytes({2}), ident("a"), bytes({1}), ident("f"), tail}), "f", false,
         false},
        {"revision 3", cat({bytes({3}), ident("a"), bytes({0}), tail, bytes({1})}), std::nullopt,
         true, false},
        {"revision 4", cat({bytes({4}), ident("a"), bytes({0}), tail, bytes({0, 1})}), std::nullopt,
         false, true},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::DefineAnalyzerStatement>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->name, "a") << c.what;
        EXPECT_EQ(got->function, c.function) << c.what;
        EXPECT_TRUE(got->tokenizers == full_analyzer().tokenizers) << c.what;
        EXPECT_TRUE(got->filters == full_analyzer().filters) << c.what;
        EXPECT_EQ(got->comment, std::optional<std::string>("c")) << c.what;
        EXPECT_EQ(got->if_not_exists, c.if_not_exists) << c.what;
        EXPECT_EQ(got->overwrite, c.overwrite) << c.what;
    }
}

TEST(AnalyzerParts, EdgesOfTheEnumerations) {
    // 17 is the last language index; 18 is rejected in the failure table further down.
    sql::Filter turkish = read_ok<sql::Filter>(bytes({1, 4, 1, 17}));
    EXPECT_TRUE(turkish == sql::Filter{sql::Filter::Snowball{sql::Language::Turkish}});
    // Both n-gram bounds hold at most 65535, stored as 251, 255, 255. One more overflows, and the
    // failure table tries it in either position.
    sql::Filter widest = read_ok<sql::Filter>(bytes({1, 1, 251, 0xFF, 0xFF, 251, 0xFF, 0xFF}));
    EXPECT_TRUE(widest == (sql::Filter{sql::Filter::EdgeNgram{65535, 65535}}));
    EXPECT_EQ(read_ok<sql::Tokenizer>(bytes({1, 2})), sql::Tokenizer::Class);
    EXPECT_EQ(read_ok<sql::Language>(bytes({1, 0})), sql::Language::Arabic);
}

TEST(AnalyzerDefinition, Failures) {
    // An analyzer of revision 4 named "a" without a function, then the given bytes.
    auto after_name = [](const Buffer& rest) {
        // The 0 is the absent function, so `rest` starts at the tokenizers' presence tag.
        return cat({bytes({4}), ident("a"), bytes({0}), rest});
    };
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // To reach a filter, `rest` begins 0 (no tokenizers), 1 (filters present), 1 (one element),
    // then the filter's revision and index. In the mapper case 0xC3 opens a two-byte character but
    // 0x28 cannot continue it, so the bad sequence is one byte long at index 0.
    const Case cases[] = {
        {"revision 0", bytes({0}), de + "Invalid revision `0` for type `DefineAnalyzerStatement`"},
        {"revision 5", bytes({5}), de + "Invalid revision `5` for type `DefineAnalyzerStatement`"},
        {"function tag 2", cat({bytes({4}), ident("a"), bytes({2})}),
         de + "Invalid option value 2"},
        {"tokenizer revision 2", after_name(bytes({1, 1, 2, 0})),
         de + "Invalid revision `2` for type `Tokenizer`"},
        {"tokenizer index 4", after_name(bytes({1, 1, 1, 4})),
         de + "Invalid discriminant `4` for enum `Tokenizer` revision `1`"},
        {"filter revision 2", after_name(bytes({0, 1, 1, 2, 0})),
         de + "Invalid revision `2` for type `Filter`"},
        {"filter index 7", after_name(bytes({0, 1, 1, 1, 7})),
         de + "Invalid discriminant `7` for enum `Filter` revision `1`"},
        {"edge n-gram 65536 first", after_name(bytes({0, 1, 1, 1, 1, 252, 0, 0, 1, 0, 1})),
         overflow},
        {"n-gram 65536 second", after_name(bytes({0, 1, 1, 1, 3, 1, 252, 0, 0, 1, 0})), overflow},
        {"language revision 2", after_name(bytes({0, 1, 1, 1, 4, 2, 0})),
         de + "Invalid revision `2` for type `Language`"},
        {"language index 18", after_name(bytes({0, 1, 1, 1, 4, 1, 18})),
         de + "Invalid discriminant `18` for enum `Language` revision `1`"},
        {"mapper path not UTF-8", after_name(bytes({0, 1, 1, 1, 6, 2, 0xC3, 0x28})),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"if_not_exists byte 2", after_name(bytes({0, 0, 0, 2, 0})), bad_bool},
        {"cut inside the filter list", after_name(bytes({0, 1, 3, 1, 0, 1, 1})), io},
        {"filters tag 2", after_name(bytes({0, 2})), de + "Invalid option value 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineAnalyzerStatement>(c.in)), c.want) << c.what;

    auto two =
        error_in(rev::from_bytes<sql::DefineAnalyzerStatement>(after_name(bytes({0, 0, 0, 2, 0}))));
    // The message for a bad boolean leaves out the byte that was found; the diagnostic form
    // carries it, here 2.
    EXPECT_EQ(two.diagnostic(), "InvalidBoolValue(2)");
    // full_analyzer has all its optional parts present, so cuts fall inside names, lists, numbers
    // and the mapper path.
    every_prefix_fails<sql::DefineAnalyzerStatement>(*rev::to_bytes(full_analyzer()));
}

}  // namespace catalogue_index_test
