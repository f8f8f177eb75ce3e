// Stored kinds and literals, with the index shift between the two revisions of Kind.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "syntax_test_util.hpp"

namespace syntax_kind_test {

using namespace revtest;
using sql::Kind;
using sql::Literal;

// By-value parameter, so a case can give the element box and the optional size in plain braces.
Kind boxed(Kind::Array a) {
    return Kind{std::move(a)};
}

Kind literal(Literal l) {
    return Kind{std::move(l)};
}

// Checks each pair both ways, since a mistake shared by writer and reader would still pass a round
// trip. A form opens with the revision and the index of the kind, and a nested kind repeats that
// pair: 2, 20, 2, 8, 1, 3 is revision 2, array, then an int with its own revision, a present size
// and the size 3.
TEST(KindForm, GoldenBytes) {
    struct Case {
        const char* what;
        Kind kind;
        Buffer want;
    };
    // A literal has its own revision inside the kind: 2, 23, 1, 6, 1 is kind revision 2, literal,
    // literal revision 1, bool, true.
    const Case cases[] = {
        {"int", kind_int(), bytes({2, 8})},
        {"option of int", option_of(kind_int()), bytes({2, 17, 2, 8})},
        {"array of int, size 3", boxed({sql::Box<Kind>(kind_int()), 3}),
         bytes({2, 20, 2, 8, 1, 3})},
        {"array of int, no size", boxed({sql::Box<Kind>(kind_int()), std::nullopt}),
         bytes({2, 20, 2, 8, 0})},
        {"record of any table", Kind{Kind::Record{}}, bytes({2, 15, 0})},
        {"record of user", Kind{Kind::Record{{sql::Table{"user"}}}},
         bytes({2, 15, 1, 1, 4, 'u', 's', 'e', 'r'})},
        {"regex", Kind{Kind::Regex{}}, bytes({2, 14})},
        {"true literal", literal(Literal{Literal::Bool{true}}), bytes({2, 23, 1, 6, 1})},
        {"text literal", literal(Literal{Literal::String{"a"}}), bytes({2, 23, 1, 0, 1, 1, 'a'})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.kind), c.want) << c.what;
        EXPECT_TRUE(read_form<Kind>(c.want) == c.kind) << c.what;
    }
}

TEST(KindForm, RoundTripOfEveryKind) {
    // With the pushes below, this list covers the 25 indexes of revision 2, 0 to 24. A new kind
    // has to be added by hand, as nothing here counts them.
    std::vector<Kind> kinds{
        Kind{Kind::Any{}},      Kind{Kind::Null{}},     Kind{Kind::Bool{}},
        Kind{Kind::Bytes{}},    Kind{Kind::Datetime{}}, Kind{Kind::Decimal{}},
        Kind{Kind::Duration{}}, Kind{Kind::Float{}},    kind_int(),
        Kind{Kind::Number{}},   Kind{Kind::Object{}},   Kind{Kind::Point{}},
        Kind{Kind::String{}},   Kind{Kind::Uuid{}},     Kind{Kind::Regex{}},
        Kind{Kind::Range{}},
    };
    kinds.push_back(Kind{Kind::Record{{sql::Table{"a"}, sql::Table{"b"}}}});
    kinds.push_back(Kind{Kind::Geometry{{"point", "polygon"}}});
    kinds.push_back(option_of(option_of(Kind{Kind::String{}})));
    kinds.push_back(Kind{Kind::Either{{kind_int(), Kind{Kind::String{}}}}});
    kinds.push_back(Kind{Kind::Set{sql::Box<Kind>(kind_int()), 10}});
    kinds.push_back(Kind{Kind::Set{sql::Box<Kind>(kind_int()), std::nullopt}});
    // The largest size a uint64_t holds, where the set above has the size 10, which fits in one
    // byte.
    kinds.push_back(boxed({sql::Box<Kind>(Kind{Kind::Any{}}), UINT64_MAX}));
    kinds.push_back(Kind{Kind::Function{std::nullopt, std::nullopt}});
    // An empty argument list is a different value from the absent one above and must come back as
    // empty.
    kinds.push_back(Kind{Kind::Function{std::vector<Kind>{}, sql::Box<Kind>(kind_int())}});
    kinds.push_back(
        Kind{Kind::Function{std::vector<Kind>{kind_int(), Kind{Kind::Bool{}}}, std::nullopt}});
    kinds.push_back(Kind{Kind::References{std::nullopt, std::nullopt}});
    kinds.push_back(Kind{Kind::References{sql::Table{"post"}, idiom({field("author")})}});
    kinds.push_back(literal(Literal{Literal::String{"text"}}));
    kinds.push_back(literal(Literal{Literal::Number{sql::Number(2.5)}}));
    kinds.push_back(literal(Literal{Literal::Duration{sql::Duration{60, 5}}}));
    kinds.push_back(literal(Literal{Literal::Array{{kind_int(), Kind{Kind::String{}}}}}));
    kinds.push_back(
        literal(Literal{Literal::Object{{{"a", kind_int()}, {"b", option_of(kind_int())}}}}));
    // The second shape is an empty map without the key "kind"; the stored form must carry it
    // unchanged.
    kinds.push_back(literal(Literal{Literal::DiscriminatedObject{
        "kind", {{{"kind", literal(Literal{Literal::String{"x"}})}}, {}}}}));
    kinds.push_back(literal(Literal{Literal::Bool{false}}));
    for (const Kind& k : kinds) {
        // The writer must emit revision 2 even for kinds whose index is the same in revision 1.
        EXPECT_EQ(written_form(k).at(0), 2) << "current revision";
        expect_round_trip(k, "kind");
    }
    expect_round_trip(std::optional<Kind>(kinds.back()), "an option of a kind");
    expect_round_trip(std::optional<Kind>(), "an absent kind");
}

// Regex exists only in revision 2, at index 14, so Record and the kinds after it stand one higher
// there than in revision 1. Index 16 in revision 1 is therefore index 17 in revision 2, Option.
// The cases are only read, because the writer emits revision 2 and would not give the older bytes
// back.
TEST(KindForm, RevisionOneIndexesStandOneLowerFromRecordOn) {
    struct Case {
        const char* what;
        Buffer in;
        Kind want;
    };
    // In the object literal the count 3 is followed by b as int, a as bool and b as string, and
    // the result has two keys, a as bool and b as string. A 64-bit size is marked by 253 and
    // stored low byte first, so seven zeros and a 1 are 1 << 56.
    const Case cases[] = {
        {"revision 1 index 13 is Uuid", bytes({1, 13}), Kind{Kind::Uuid{}}},
        {"revision 1 index 14 is Record", bytes({1, 14, 1, 1, 1, 'a'}),
         Kind{Kind::Record{{sql::Table{"a"}}}}},
        {"revision 1 index 16 is Option", bytes({1, 16, 2, 8}), option_of(kind_int())},
        {"revision 1 index 21 is Range", bytes({1, 21}), Kind{Kind::Range{}}},
        {"revision 1 index 23 is References", bytes({1, 23, 0, 0}), Kind{Kind::References{}}},
        {"revision 2 index 24 is References", bytes({2, 24, 1, 1, 1, 't', 0}),
         Kind{Kind::References{sql::Table{"t"}, std::nullopt}}},
        // Nested kinds carry their own revision.
        {"revision 2 option of a revision 1 record", bytes({2, 17, 1, 14, 0}),
         option_of(Kind{Kind::Record{}})},
        {"revision 1 either of revision 2 regex", bytes({1, 17, 2, 2, 14, 1, 8}),
         Kind{Kind::Either{{Kind{Kind::Regex{}}, kind_int()}}}},
        {"array with a 64-bit size", bytes({2, 20, 2, 8, 1, 253, 0, 0, 0, 0, 0, 0, 0, 1}),
         boxed({sql::Box<Kind>(kind_int()), uint64_t{1} << 56})},
        {"set with size 10", bytes({2, 19, 2, 8, 1, 10}),
         Kind{Kind::Set{sql::Box<Kind>(kind_int()), 10}}},
        {"function with neither arguments nor result", bytes({2, 21, 0, 0}),
         Kind{Kind::Function{}}},
        {"record of a table with an empty name", bytes({2, 15, 1, 1, 0}),
         Kind{Kind::Record{{sql::Table{""}}}}},
        {"object literal keys in order, the last of a repeated key kept",
         bytes({2, 23, 1, 4, 3, 1, 'b', 2, 8, 1, 'a', 2, 2, 1, 'b', 2, 12}),
         literal(
             Literal{Literal::Object{{{"a", Kind{Kind::Bool{}}}, {"b", Kind{Kind::String{}}}}}})},
        {"discriminated object without shapes", bytes({2, 23, 1, 5, 1, 'k', 0}),
         literal(Literal{Literal::DiscriminatedObject{"k", {}}})},
    };
    for (const Case& c : cases) EXPECT_TRUE(read_form<Kind>(c.in) == c.want) << c.what;

    // The same bytes under revision 2 give Regex and leave the list unread.
    Buffer in = bytes({2, 14, 0});
    // Reads through a Reader directly so that the unread bytes can be counted. The kind ends after
    // 2, 14 and leaves the 0; under revision 1 the same 14, 0 would be a Record with an empty
    // table list.
    rev::Reader r(in);
    auto k = rev::deserialize_revisioned<Kind>(r);
    ASSERT_TRUE(k.has_value());
    EXPECT_TRUE(*k == Kind{Kind::Regex{}});
    EXPECT_EQ(r.remaining(), 1u);
}

TEST(KindForm, CorruptInputFailsWithItsMessage) {
    const std::string io = "An IO error occured: failed to fill whole buffer";
    struct Case {
        const char* what;
        Buffer in;
        std::string message;
    };
    // The bounds depend on the revision: 24 is out of range in revision 1 but valid in revision 2,
    // where 25 is the first index refused. In 2, 18, 2, 2, 8, 2, 99 the first of two members reads
    // as int, the second fails, and its message comes out unchanged.
    const Case cases[] = {
        {"revision 0", bytes({0, 0}), kDe + "Invalid revision `0` for type `Kind`"},
        {"revision 3", bytes({3, 0}), kDe + "Invalid revision `3` for type `Kind`"},
        {"revision 1 index 24", bytes({1, 24}),
         kDe + "Invalid discriminant `24` for enum `Kind` revision `1`"},
        {"revision 2 index 25", bytes({2, 25}),
         kDe + "Invalid discriminant `25` for enum `Kind` revision `2`"},
        {"literal revision 2", bytes({2, 23, 2, 0}),
         kDe + "Invalid revision `2` for type `Literal`"},
        {"literal index 7", bytes({2, 23, 1, 7}),
         kDe + "Invalid discriminant `7` for enum `Literal` revision `1`"},
        {"bool literal byte 2", bytes({2, 23, 1, 6, 2}),
         "Tried to deserialize a boolean value with an invalid byte value."},
        {"table revision 2", bytes({2, 15, 1, 2, 0}),
         kDe + "Invalid revision `2` for type `Table`"},
        {"size option byte 2", bytes({2, 20, 2, 8, 2}), kDe + "Invalid option value 2"},
        {"function arguments option byte 5", bytes({2, 21, 5}), kDe + "Invalid option value 5"},
        {"references idiom option byte 2", bytes({2, 24, 0, 2}), kDe + "Invalid option value 2"},
        {"geometry name not UTF-8", bytes({2, 16, 1, 1, 0xC0}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"inner kind fails the outer", bytes({2, 18, 2, 2, 8, 2, 99}),
         kDe + "Invalid discriminant `99` for enum `Kind` revision `2`"},
        {"cut inside an option", bytes({2, 17}), io},
        {"cut inside a literal map", bytes({2, 23, 1, 4, 2, 1, 'a', 2, 8}), io},
    };
    for (const Case& c : cases) EXPECT_EQ(read_failure_of<Kind>(c.in), c.message) << c.what;
}

TEST(KindForm, DeepNestingIsRefusedNotACrash) {
    Kind deep = kind_int();
    // Each pass makes the former kind the inner one, so 1100 passes go beyond the limit of 1024
    // levels.
    for (int i = 0; i < 1100; ++i) deep = option_of(std::move(deep));
    EXPECT_EQ(failure(rev::to_bytes(deep)),
              "A serialization error occured: nesting deeper than 1024 levels");

    // These 400000 bytes open option after option and never reach an inner kind. The depth has to
    // be checked on the way down: without the limit the reader would recurse until the stack or
    // the input ran out.
    Buffer hostile;
    for (int i = 0; i < 200000; ++i) {
        hostile.push_back(2);
        hostile.push_back(17);
    }
    EXPECT_EQ(read_failure_of<Kind>(hostile), kDe + "nesting deeper than 1024 levels");

    // The limit must not refuse too early either: 1000 levels stay below 1024 and have to pass
    // both ways.
    Kind shallow = kind_int();
    for (int i = 0; i < 1000; ++i) shallow = option_of(std::move(shallow));
    expect_round_trip(shallow, "1000 nested options");
}

}  // namespace syntax_kind_test
