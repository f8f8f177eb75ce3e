/*
 * Checks that casts and ranges survive being written and read inside a Value, and that malformed
 * ones are refused with exact messages. Small random members are built from flat values and sent
 * through expect_round_trips, which covers the tagged form with both settings of human and then
 * the plain form. The refusals call read_cast and read_range directly, and Value::read_structured
 * for a cast without payload.
 */
#include "engine/sql/value/structured_members.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_members_test {

using namespace structured_test;

// Yields flat values with nothing nested inside, so no depth limit is needed.
Value plain(std::mt19937_64& rng) {
    switch (rng() % 4) {
        case 0:
            return Value(static_cast<int64_t>(rng() % 100));
        case 1:
            return Value("s");
        case 2:
            return Value(Duration{rng() % 60, 0});
        default:
            return Value(Null{});
    }
}

Bound<Value> bound(std::mt19937_64& rng) {
    switch (rng() % 3) {
        case 0:
            return Bound<Value>::unbounded();
        case 1:
            return Bound<Value>::included(plain(rng));
        default:
            return Bound<Value>::excluded(plain(rng));
    }
}

// Every way a cast or range crosses: the tagged form both ways, and the plain form.
void expect_round_trips(const Value& v) {
    for (bool human : {false, true}) {
        Result<SD> tagged = v.write_structured(human);
        ASSERT_TRUE(tagged) << tagged.error().message();
        Result<Value> back = Value::read_structured(std::move(tagged).value(), human);
        ASSERT_TRUE(back) << back.error().message();
        // Values are compared by their rendered text, here and for the plain form.
        EXPECT_EQ(back->to_string(), v.to_string());
    }
    // into_structured runs on a copy, which leaves v whole for the comparison after it.
    Result<SD> plain_form = Value(v).into_structured();
    ASSERT_TRUE(plain_form) << plain_form.error().message();
    Result<Value> back = Value::from_structured(std::move(plain_form).value());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->to_string(), v.to_string());
}

TEST(CastAndRange, GeneratedMembersRoundTrip) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100; ++i) {
        expect_round_trips(Value(Box<Range>(Range{bound(rng), bound(rng)})));
        Kind k;
        // Both arms are converted to Kind::Variant because the conditional needs one common type,
        // which Int and Option do not share.
        k.v = rng() % 2 ? Kind::Variant(Kind::Int{})
                        : Kind::Variant(Kind::Option{Box<Kind>(Kind(Kind::String{}))});
        expect_round_trips(Value(Box<Cast>(Cast{std::move(k), plain(rng)})));
    }
}

TEST(CastAndRange, Refusals) {
    const std::string p = "Serialization error: ";
    // A valid tagged value, so that the payload is not what causes a refusal below.
    const SD one = Value(1).write_structured(false).value();
    EXPECT_EQ(failure(read_cast(seq({str("Int")}))),
              p + "invalid length 1, expected tuple struct Cast with 2 elements");
    EXPECT_EQ(failure(read_cast(seq({}))),
              p + "invalid length 0, expected tuple struct Cast with 2 elements");
    // Elements past the second are ignored instead of being refused as too many.
    EXPECT_TRUE(read_cast(seq({str("Int"), one, str("ignored")})));
    // A cast is read by position, so a map is refused; a range is read by field name from a map.
    EXPECT_EQ(failure(read_cast(map({}))),
              p + "failed to deserialize; expected a tuple struct named "
                  "$nimbraldb::private::sql::Cast, found map");
    EXPECT_EQ(failure(read_range(map({{str("beg"), str("Unbounded")}}))),
              p + "missing field `end`");
    // Unbounded accepts no payload, even a valid one, while Included in the next case must have
    // one.
    EXPECT_EQ(failure(read_range(map(
                  {{str("beg"), map({{str("Unbounded"), one}})}, {str("end"), str("Unbounded")}}))),
              p + "failed to deserialize; expected a unit enum variant of Bound, found newtype "
                  "variant");
    EXPECT_EQ(
        failure(read_range(map({{str("beg"), str("Included")}, {str("end"), str("Unbounded")}}))),
        p + "failed to deserialize; expected a newtype enum variant of Bound, found unit "
            "value");
    EXPECT_EQ(failure(Value::read_structured(str("Cast"))),
              p + "failed to deserialize; expected a newtype enum variant of "
                  "$nimbraldb::private::sql::Value, found unit value");
}

}  // namespace structured_members_test
}  // namespace engine::sql::structured
