/*
 * Checks which values can become record keys, how ranges of keys are built, and what random keys
 * look like. Id::from_value either gives an Id whose variant holds the matching type or fails with
 * IdInvalid and a message naming the refused kind. Ranges convert each bound to a key of its own,
 * and the same rule against nested ranges holds when IdRange::try_new is called directly. The
 * random key tests look first at the form of single keys and then at the spread of characters over
 * many.
 */
#include "engine/sql/value/id_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace id_key_test {

using namespace test;

TEST(IdFromValue, KeysAndRefusals) {
    EXPECT_EQ(std::get<int64_t>(Id::from_value(Value(42)).value().v), 42);
    EXPECT_EQ(std::get<std::string>(Id::from_value(Value("abc")).value().v), "abc");
    Result<Id> a = Id::from_value(arr({Value(1), Value("x")}));
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->kind(), Id::Kind::Array);
    // The key holds a bare Array, so it is wrapped in a Value again to compare it with the source.
    EXPECT_EQ(Value(std::get<Array>(a->v)), arr({Value(1), Value("x")}));
    Result<Id> o = Id::from_value(obj({{"k", Value(1)}}));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(Value(std::get<Object>(o->v)), obj({{"k", Value(1)}}));
    const Uuid u = Uuid::new_v4();
    Result<Id> uid = Id::from_value(Value(u));
    ASSERT_TRUE(uid.has_value());
    ASSERT_EQ(uid->kind(), Id::Kind::Uuid);
    EXPECT_EQ(std::get<Uuid>(uid->v), u);

    // Numbers are keys only as integers: the decimal 2 is refused although it is whole. A record
    // link is refused too, with the general wording \"incorrect type\" in place of a kind name.
    const std::pair<Value, std::string_view> refused[] = {
        {Value(1.5), "Found float for the Record ID but this is not a valid id"},
        {dec("2"), "Found decimal for the Record ID but this is not a valid id"},
        {Value(Thing{"t", Id::number(1)}),
         "Found incorrect type for the Record ID but this is not a valid id"},
        {Value(), "Found none for the Record ID but this is not a valid id"},
        {Value(true), "Found bool for the Record ID but this is not a valid id"},
    };
    for (const auto& [v, message] : refused) {
        Result<Id> r = Id::from_value(v);
        ASSERT_FALSE(r.has_value()) << v.to_string();
        EXPECT_EQ(r.error().kind(), ErrorKind::IdInvalid);
        EXPECT_EQ(r.error().message(), message);
    }
}

TEST(IdFromValue, RangeKeys) {
    // A range open at one end is still a key. The included start 1 becomes an integer Id, and the
    // missing end stays unbounded and holds no Id.
    Result<Id> half =
        Id::from_value(range(Bound<Value>::included(Value(1)), Bound<Value>::unbounded()));
    ASSERT_TRUE(half.has_value());
    ASSERT_EQ(half->kind(), Id::Kind::Range);
    const IdRange& r = *std::get<Box<IdRange>>(half->v);
    EXPECT_EQ(r.beg.kind, Bound<Id>::Kind::Included);
    EXPECT_EQ(std::get<int64_t>(r.beg.value->v), 1);
    EXPECT_TRUE(r.end.is_unbounded());

    // Uuids bound a range of keys as they name a record.
    const Uuid last = *Uuid::parse("ffffffff-ffff-ffff-ffff-ffffffffffff");
    Result<Id> uuids = Id::from_value(
        range(Bound<Value>::included(Value(Uuid::nil())), Bound<Value>::excluded(Value(last))));
    ASSERT_TRUE(uuids.has_value()) << uuids.error().message();
    const IdRange& ur = *std::get<Box<IdRange>>(uuids->v);
    EXPECT_EQ(std::get<Uuid>(ur.beg.value->v), Uuid::nil());
    EXPECT_EQ(ur.end.kind, Bound<Id>::Kind::Excluded);
    EXPECT_EQ(std::get<Uuid>(ur.end.value->v), last);

    // A bound that is itself a key range; a bound that is no key at all (the start is reported
    // before the end is looked at).
    Value nested = range(
        Bound<Value>::excluded(range(Bound<Value>::included(Value(1)), Bound<Value>::unbounded())),
        Bound<Value>::unbounded());
    EXPECT_EQ(Id::from_value(nested).error().message(),
              "Found range for the Record ID but this is not a valid id");
    Value both_bad =
        range(Bound<Value>::included(Value(1.5)), Bound<Value>::included(Value(Uuid::nil())));
    EXPECT_EQ(Id::from_value(both_bad).error().message(),
              "Found float for the Record ID but this is not a valid id");

    // Here the bounds are Ids already, so no value conversion takes part and the refusal of a
    // range as a bound comes from try_new itself. Leaving both ends unbounded is allowed.
    Result<IdRange> direct =
        IdRange::try_new(Bound<Id>::unbounded(), Bound<Id>::included(Id{Box<IdRange>(IdRange{})}));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().kind(), ErrorKind::IdInvalid);
    EXPECT_TRUE(IdRange::try_new(Bound<Id>::unbounded(), Bound<Id>::unbounded()).has_value());
}

TEST(ThingNewRandom, TwentyDigitsOrLowerCaseLetters) {
    const Thing a = Thing::new_random("person");
    const Thing b = Thing::new_random("person");
    EXPECT_EQ(a.tb, "person");
    for (const Thing* t : {&a, &b}) {
        // The key is text even if the draw happens to give twenty digits; it does not turn into an
        // integer key.
        ASSERT_EQ(t->id.kind(), Id::Kind::String);
        const std::string& key = std::get<std::string>(t->id.v);
        ASSERT_EQ(key.size(), 20u) << key;
        for (char c : key) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << key;
    }
    // With 36 characters in 20 places, two independent even draws agree once in 36^20 pairs, so
    // equal keys point to a repeated draw.
    EXPECT_NE(std::get<std::string>(a.id.v), std::get<std::string>(b.id.v));
}

// Every character of the key alphabet comes equally often: a chi-square statistic over 100,000
// characters stays far below what a skewed draw gives (one over-weighted character passes 200).
TEST(ThingNewRandom, EveryCharacterEquallyLikely) {
    constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::array<size_t, 36> counts{};
    constexpr size_t keys = 5000;
    for (size_t i = 0; i < keys; ++i) {
        const Thing t = Thing::new_random("t");
        // The position in the alphabet serves as the counter's index, so this relies on each
        // character being one of the 36, which the test above checks on its samples.
        for (char c : std::get<std::string>(t.id.v)) ++counts[alphabet.find(c)];
    }
    // 5000 keys of 20 characters spread over 36 counters give about 2777.8 for each.
    const double expected = keys * 20.0 / alphabet.size();
    double chi2 = 0;
    // The subtraction is done in double, so a count below the expected one gives a negative
    // difference and does not wrap round. A count 100 off adds about 3.6 to the sum.
    for (size_t n : counts) chi2 += (n - expected) * (n - expected) / expected;
    // 35 degrees of freedom: mean 35, standard deviation about 8.4.
    EXPECT_LT(chi2, 90.0);
}

}  // namespace id_key_test
}  // namespace engine::sql
