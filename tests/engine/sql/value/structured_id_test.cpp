/*
 * Checks reading and writing of record keys in structured form. A table of hand-built nodes fixes
 * what read_id accepts and how it words its refusals. Random keys, including nested ranges, then
 * make three round trips: through write_id and read_id, through the tagged form of a whole Value,
 * and through its plain form. A last test pins the exact nodes that write_id produces.
 */
#include "engine/sql/value/structured_id.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_id_test {

using namespace structured_test;

// Folds success and failure into one string so a table row can expect either; a key is rendered
// behind the table name t, so the number 7 shows as t:7.
std::string shown(const Result<Id>& id) {
    if (!id) return id.error().message();
    return Value(Thing{"t", *id}).to_string();
}

// The index is 0 whatever the variant, and the reads still succeed because the variant is found by
// name.
SD id_enum(std::string_view variant, SD payload) {
    return SD{SD::Enum{"Id", variant, 0, SD::Newtype(std::move(payload))}};
}

// Without an id the payload is unit data, as Unbounded needs. The index is 1 for Excluded too,
// although the writer emits 2 for it, and the range case below still reads as 1..5.
SD bound(std::string_view variant, std::optional<SD> id) {
    if (!id) return SD{SD::Enum{"Bound", variant, 0, SD::UnitData{}}};
    return SD{SD::Enum{"Bound", variant, 1, SD::Newtype(std::move(*id))}};
}

TEST(IdReading, ShapesAndRefusals) {
    struct Case {
        SD node;
        const char* shown;
    };
    // Types are matched strictly: a uint32_t 7 is refused where an int64_t 7 is read. A Range must
    // be a map with both beg and end; the unknown field extra is skipped.
    const Case cases[] = {
        {map({{str("String"), str("x")}}), "t:x"},
        {id_enum("Number", SD{int64_t{7}}), "t:7"},
        {str("String"),
         "Serialization error: failed to deserialize; expected a newtype enum variant of Id, "
         "found unit value"},
        {map({{str("Number"), SD{int64_t{1}}}, {str("String"), str("x")}}),
         "Serialization error: failed to deserialize; expected an enum variant of Id, found map"},
        {str("Key"),
         "Serialization error: unknown variant `Key`, expected one of `Number`, `String`, "
         "`Uuid`, `Array`, `Object`, `Generate`, `Range`"},
        // The string key is taken as it is: no wrapper removed.
        {id_enum("String", SD::wrapper("S", str("x"))),
         "Serialization error: failed to deserialize; expected a string, found newtype struct"},
        {id_enum("Number", SD{uint32_t{7}}),
         "Serialization error: failed to deserialize; expected a 64-bit signed integer, found "
         "integer `7`"},
        {id_enum("Generate", str("Ulid")), "t:ulid()"},
        {id_enum("Generate", SD{SD::Enum{"Gen", "Ulid", 1, SD::UnitData{}}}), "t:ulid()"},
        {id_enum("Generate", map({{str("Ulid"), SD{SD::Unit{}}}})),
         "Serialization error: failed to deserialize; expected a unit enum variant of Gen, found "
         "unit value"},
        {id_enum("Range", map({{str("beg"), str("Unbounded")},
                               {str("extra"), SD{true}},
                               {str("end"), str("Unbounded")}})),
         "t:.."},
        {id_enum("Range", map({{str("end"), str("Unbounded")}})),
         "Serialization error: missing field `beg`"},
        {id_enum("Range", seq({str("Unbounded"), str("Unbounded")})),
         "Serialization error: failed to deserialize; expected an object-like struct named "
         "IdRange, found sequence"},
        {id_enum("Range", map({{str("beg"), str("Included")}, {str("end"), str("Unbounded")}})),
         "Serialization error: failed to deserialize; expected a newtype enum variant of Bound, "
         "found unit value"},
        {id_enum("Range",
                 map({{str("beg"), bound("Included", id_enum("Number", SD{int64_t{1}}))},
                      {str("end"), bound("Excluded", id_enum("Number", SD{int64_t{5}}))}})),
         "t:1..5"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(read_id(c.node)), c.shown);
    // A NUL byte belongs to the key.
    Result<Id> nul = read_id(id_enum("String", str(std::string("a\0b", 3))));
    ASSERT_TRUE(nul) << nul.error().message();
    EXPECT_EQ(std::get<std::string>(nul->v), std::string("a\0b", 3));
}

Id generated_id(std::mt19937_64& rng, int depth) {
    // At depth 0 the draw stops at 5, which leaves out the range case, the one that recurses.
    // Starting from 3, ranges nest at most three deep.
    switch (rng() % (depth > 0 ? 7 : 6)) {
        case 0:
            // The cast lets the full signed 64-bit range occur, negative keys included.
            return Id::number(static_cast<int64_t>(rng()));
        case 1:
            // The explicit length of 3 keeps the leading NUL: one byte for it and two for the
            // UTF-8 é.
            return Id::string(rng() % 2 ? "a b" : std::string("\0é", 3));
        case 2: {
            Uuid u;
            for (auto& b : u.bytes) b = static_cast<uint8_t>(rng());
            return Id{u};
        }
        case 3:
            return Id{Array(std::vector<Value>{Value(static_cast<int64_t>(rng() % 9)), Value("s"),
                                               Value(Thing{"x", Id::number(2)})})};
        case 4: {
            Object o;
            o.insert("b", Value(true));
            o.insert("a", Value(Duration{1, 2}));
            return Id{std::move(o)};
        }
        case 5:
            return Id{static_cast<Gen>(rng() % 3)};
        default: {
            // A lower side never comes out excluded: the third draw gives it another included
            // bound. Both sides recurse with a depth one smaller.
            const auto side = [&](bool upper) {
                switch (rng() % 3) {
                    case 0:
                        return Bound<Id>::unbounded();
                    case 1:
                        return Bound<Id>::included(generated_id(rng, depth - 1));
                    default:
                        return upper ? Bound<Id>::excluded(generated_id(rng, depth - 1))
                                     : Bound<Id>::included(generated_id(rng, depth - 1));
                }
            };
            // Braced initializers run left to right, so the draws for the lower side come first
            // and the seed gives the same keys on every run.
            IdRange r{side(false), side(true)};
            return Id{Box<IdRange>(std::move(r))};
        }
    }
}

TEST(IdReading, GeneratedKeysRoundTrip) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 300; ++i) {
        const Id id = generated_id(rng, 3);
        // Wrapped in a Thing, the key can be compared and printed through Value.
        const Value thing(Thing{"t", id});
        // Writer and reader get the same flag; with human set, a Uuid is written as text.
        for (bool human : {false, true}) {
            Result<SD> written = write_id(id, human);
            ASSERT_TRUE(written) << written.error().message();
            Result<Id> back = read_id(*written, human);
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(Value(Thing{"t", *back}), thing) << thing.to_string();

            // The second trip goes through Value and carries the whole record id, not just its
            // key.
            Result<SD> tagged = thing.write_structured(human);
            ASSERT_TRUE(tagged) << tagged.error().message();
            Result<Value> v = Value::read_structured(std::move(tagged).value(), human);
            ASSERT_TRUE(v) << v.error().message();
            EXPECT_EQ(*v, thing) << thing.to_string();
        }
        // Record ids cross the plain form too, whatever their key.
        Result<SD> plain = Value(thing).into_structured();
        ASSERT_TRUE(plain) << plain.error().message();
        Result<Value> v = Value::from_structured(std::move(plain).value());
        ASSERT_TRUE(v) << v.error().message();
        EXPECT_EQ(*v, thing) << thing.to_string();
    }
}

TEST(IdWriting, Forms) {
    Uuid u;
    // Byte 15 is the last of the sixteen and appears as the final 01 of the text.
    u.bytes[15] = 1;
    EXPECT_EQ(write_id(Id{u}, true).value(),
              (SD{SD::Enum{"Id", "Uuid", 2,
                           SD::Newtype(SD::wrapper(
                               kUuidName, str("00000000-0000-0000-0000-000000000001")))}}));
    // Indexes count variants from zero, so Range, the last of the seven that the refusal message
    // lists, is written as 6 and Number as 0. An open side is still written out as Unbounded,
    // since the reader requires both fields.
    IdRange r{Bound<Id>::unbounded(), Bound<Id>::excluded(Id::number(3))};
    EXPECT_EQ(write_id(Id{Box<IdRange>(std::move(r))}, false).value(),
              (SD{SD::Enum{
                  "Id", "Range", 6,
                  SD::Newtype(SD::record(
                      "IdRange", {{"beg", SD{SD::Enum{"Bound", "Unbounded", 0, SD::UnitData{}}}},
                                  {"end", SD{SD::Enum{"Bound", "Excluded", 2,
                                                      SD::Newtype(SD{SD::Enum{
                                                          "Id", "Number", 0,
                                                          SD::Newtype(SD{int64_t{3}})}})}}}}))}}));
}

}  // namespace structured_id_test
}  // namespace engine::sql::structured
