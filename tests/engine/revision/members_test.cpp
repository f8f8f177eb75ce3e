// The members of Value read on their own: record ids and their keys, bounds, numbers,
// datetimes, durations, uuids, objects, regular expressions and geometries.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/revision/value.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "test_util.hpp"

namespace members_test {

using namespace revtest;
namespace sql = engine::sql;
using sql::Value;

// A failed read is recorded but does not end the test: the caller goes on with T{}, so a bad
// record can show up again in the comparison that follows. T must be default-constructible for
// this.
template <typename T>
T read_ok(const Buffer& in) {
    auto v = rev::from_bytes<T>(in);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.has_value() ? std::move(*v) : T{};
}

template <typename T>
std::string read_failure(const Buffer& in) {
    return failure(rev::from_bytes<T>(in));
}

// Both are compared as whole strings, spelling included, so they can change only together with the
// text the reader produces. The io message is complete in itself and is expected without the de
// prefix.
const std::string de = "A deserialization error occured: ";
const std::string io = "An IO error occured: failed to fill whole buffer";

TEST(ThingForm, GoldenAndOlderKeys) {
    // Read left to right: Thing revision 1, a table name of length 1, then the key with its own
    // revision 2, variant 0 for a number, and 2, which is the zigzag form of 1.
    EXPECT_EQ(*rev::to_bytes(sql::Thing{"t", sql::Id::number(1)}), bytes({1, 1, 't', 2, 0, 2}));
    EXPECT_EQ(read_failure<sql::Thing>(bytes({2, 1, 't', 2, 0, 2})),
              de + "Invalid revision `2` for type `Thing`");
    // 0xFE cannot begin a UTF-8 sequence, so the name is refused at index 0 although the key after
    // it is well formed.
    EXPECT_EQ(read_failure<sql::Thing>(bytes({1, 1, 0xFE, 2, 0, 2})),
              "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0");
}

// The same index means different things in the two revisions. Revision 2 has the uuid at index 2,
// which moves the generator from 4 to 5 and the range from 5 to 6, so a reader has to choose its
// table by the revision byte before it looks at the index.
TEST(IdForm, VariantIndexesOfBothRevisions) {
    Buffer uuid16 = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    sql::Uuid u;
    for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        const char* what;
        Buffer in;
        sql::Id want;
    };
    // Number keys are zigzag varints: 1 is -1, 2 is 1, and the largest 64-bit value is INT64_MIN.
    // In the last case 2, 6 selects the range, 1 is the IdRange revision, 2 marks an excluded
    // bound holding the id 2, 0, 10 (number 5), and 1 an included bound holding 2, 0, 2 (number
    // 1). The start lies above the end, and reading keeps it that way.
    const Case cases[] = {
        {"number 1 is -1", bytes({2, 0, 1}), sql::Id::number(-1)},
        {"number 2 is 1", bytes({2, 0, 2}), sql::Id::number(1)},
        {"largest varint is the smallest number",
         bytes({2, 0, 253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         sql::Id::number(INT64_MIN)},
        {"string", bytes({1, 1, 2, 'a', 'b'}), sql::Id::string("ab")},
        {"revision 2, index 2 is a uuid", cat({bytes({2, 2, 1}), uuid16}), sql::Id{u}},
        {"revision 1, index 2 is an array", bytes({1, 2, 1, 1, 2, 0}),
         sql::Id{sql::Array({Value()})}},
        {"revision 1, index 3 is an object", bytes({1, 3, 1, 0}), sql::Id{sql::Object{}}},
        {"revision 1, index 4 is a generator", bytes({1, 4, 1, 2}), sql::Id{sql::Gen::Uuid}},
        {"revision 1, index 5 is a range", bytes({1, 5, 1, 0, 0}),
         sql::Id{sql::Box<sql::IdRange>(sql::IdRange{})}},
        {"revision 2, index 6 is a range", bytes({2, 6, 1, 2, 2, 0, 10, 1, 2, 0, 2}),
         sql::Id{sql::Box<sql::IdRange>(
             sql::IdRange{sql::Bound<sql::Id>::excluded(sql::Id::number(5)),
                          sql::Bound<sql::Id>::included(sql::Id::number(1))})}},
    };
    for (const Case& c : cases) {
        sql::Id got = read_ok<sql::Id>(c.in);
        // Wrapping both ids in a Thing inside a Value makes this the comparison that Value
        // defines. The label tells which row failed, since the loop goes on after a mismatch.
        EXPECT_EQ(Value(sql::Thing{"t", got}), Value(sql::Thing{"t", c.want})) << c.what;
    }
    // Index 6 is a range in revision 2 but lies past the end of revision 1, so the message has to
    // name the revision along with the index.
    EXPECT_EQ(read_failure<sql::Id>(bytes({1, 6})),
              de + "Invalid discriminant `6` for enum `Id` revision `1`");
    EXPECT_EQ(read_failure<sql::Id>(bytes({2, 7})),
              de + "Invalid discriminant `7` for enum `Id` revision `2`");
    EXPECT_EQ(read_failure<sql::Id>(bytes({3, 0})), de + "Invalid revision `3` for type `Id`");
    // A failure in the nested Gen comes out under its own name with no wrapping. Bounds behave
    // differently, as BoundForm shows.
    EXPECT_EQ(read_failure<sql::Id>(bytes({2, 5, 1, 3})),
              de + "Invalid discriminant `3` for enum `Gen` revision `1`");
    // The uuid has its revision byte but only three of its sixteen bytes.
    EXPECT_EQ(read_failure<sql::Id>(bytes({2, 2, 1, 1, 2, 3})), io);
    EXPECT_EQ(*rev::to_bytes(sql::Id{sql::Gen::Ulid}), bytes({2, 5, 1, 1}));
}

// An error raised while reading the value inside a bound is turned into quoted text and put behind
// the general prefix. Errors in the range's own revision or in a bound's index are not quoted.
// Bound indexes are 0 for unbounded, 1 for included and 2 for excluded, so 3 is the first unknown
// one.
TEST(BoundForm, FailuresInsideABoundComeBackAsTheirDiagnosticForm) {
    EXPECT_EQ(read_failure<sql::IdRange>(bytes({1, 3})), de + "Unknown variant index");
    // The start bound is sound (included, number 1); the failure comes from the end bound, whose
    // id claims revision 9.
    EXPECT_EQ(read_failure<sql::IdRange>(bytes({1, 1, 2, 0, 2, 1, 9})),
              de + "Deserialize(\"Invalid revision `9` for type `Id`\")");
    EXPECT_EQ(read_failure<sql::IdRange>(bytes({1, 2, 2, 0})),
              de + "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })");
    // The index of the bound itself is not inside it.
    EXPECT_EQ(read_failure<sql::IdRange>(bytes({1, 0})), io);
    EXPECT_EQ(read_failure<sql::IdRange>(bytes({2, 0, 0})),
              de + "Invalid revision `2` for type `IdRange`");
    // The included bound holds a Value of revision 2, variant 2, a bool whose byte is 2. Outside a
    // bound the same byte gives a full sentence instead, which the operation tests expect.
    EXPECT_EQ(read_failure<sql::Range>(bytes({1, 1, 2, 2, 2})), de + "InvalidBoolValue(2)");
}

// Each level quotes the message of the level below and escapes its quotes and backslashes, so the
// text roughly doubles per level. Forty levels without a cap would need far more memory than a
// test can have, which is why the length is checked as well as the beginning.
TEST(BoundForm, NestedRangesKeepTheirFailureTextBounded) {
    Buffer in;
    // Each round adds an IdRange of revision 1 whose start is included and holds a revision 2 id
    // of variant 6, another range. The closing 1, 1, 9 puts an id of unknown revision at the
    // bottom.
    for (int i = 0; i < 40; ++i) in = cat({in, bytes({1, 1, 2, 6})});
    in = cat({in, bytes({1, 1, 9})});
    std::string text = read_failure<sql::IdRange>(in);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this prefix.
    EXPECT_EQ(text.rfind(de + "Deserialize(\"Deserialize(\\\"Deserialize(", 0), 0u) << text;
    EXPECT_LE(text.size(), de.size() + 1024 + 3);
}

TEST(NumberForm, VariantsAndDecimalWords) {
    struct Case {
        const char* what;
        Buffer in;
        sql::Number want;
    };
    // A decimal is sixteen bytes: a flags word, then a 96-bit little-endian mantissa. The third
    // flags byte carries the scale in its low five bits and the top bit of the fourth is the sign.
    // So 2, 0x80 is scale 2 and negative, and 0x39, 0x30 is 12345, giving -123.45. In the next row
    // 0xE2 still yields scale 2, and 0x7F leaves the sign bit clear.
    const Case cases[] = {
        {"int -2", bytes({1, 0, 3}), sql::Number(int64_t{-2})},
        {"int 2", bytes({1, 0, 4}), sql::Number(int64_t{2})},
        {"smallest int", bytes({1, 0, 253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         sql::Number(INT64_MIN)},
        {"float infinity", cat({bytes({1, 1}), f64(std::numeric_limits<double>::infinity())}),
         sql::Number(std::numeric_limits<double>::infinity())},
        {"decimal -123.45", bytes({1, 2, 0, 0, 2, 0x80, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         sql::Number(*sql::Decimal::from_parts(12345, 2, true))},
        {"decimal ignores bits outside scale and sign",
         bytes({1, 2, 0xFF, 0xFF, 0xE2, 0x7F, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         sql::Number(*sql::Decimal::from_parts(12345, 2, false))},
        {"decimal with a 96-bit mantissa",
         bytes({1, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF}),
         sql::Number(sql::Decimal::max())},
    };
    for (const Case& c : cases) {
        sql::Number got = read_ok<sql::Number>(c.in);
        EXPECT_EQ(got, c.want) << c.what;
        // The kind is checked on its own so that an equal number held in another variant would not
        // pass.
        EXPECT_EQ(got.kind(), c.want.kind()) << c.what;
    }
    EXPECT_EQ(read_failure<sql::Number>(bytes({1, 3})),
              de + "Invalid discriminant `3` for enum `Number` revision `1`");
    // A float needs eight bytes and a decimal sixteen; both inputs stop short of that.
    EXPECT_EQ(read_failure<sql::Number>(bytes({1, 1, 0, 0, 0, 0, 0, 0, 0})), io);
    EXPECT_EQ(read_failure<sql::Number>(bytes({1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), io);
}

TEST(NumberForm, DecimalScaleAbove28IsBroughtDown) {
    struct Case {
        uint8_t scale;
        uint64_t mantissa;
        uint64_t want;  // at scale 28
    };
    // The mantissa is divided by ten for each step above 28 and rounded once, halves away from
    // zero. 15 at scale 29 is 1.5 and gives 2. 149 at scale 30 is 1.49 and gives 1, whereas
    // rounding digit by digit would go through 15 to 2. 12500 at scale 31 is 12.5 and gives 13,
    // which rounding halves to even would make 12.
    const Case cases[] = {{29, 15, 2}, {29, 14, 1}, {30, 149, 1}, {30, 150, 2}, {31, 12500, 13}};
    for (const Case& c : cases) {
        Buffer in = bytes({1, 2, 0, 0, c.scale, 0x80});
        // The low 64 bits of the mantissa go out least significant byte first; the loop below
        // fills the upper 32 bits with zeros.
        for (int i = 0; i < 8; ++i) in.push_back(static_cast<uint8_t>(c.mantissa >> (8 * i)));
        for (int i = 0; i < 4; ++i) in.push_back(0);
        sql::Number got = read_ok<sql::Number>(in);
        // This has to stop the test, because the next line takes the decimal out of the number.
        ASSERT_TRUE(got.is_decimal());
        EXPECT_TRUE(got.decimal_value().identical(*sql::Decimal::from_parts(c.want, 28, true)))
            << int(c.scale) << " " << c.mantissa;
    }
    // A negative zero keeps its sign.
    sql::Number z =
        read_ok<sql::Number>(bytes({1, 2, 0, 0, 3, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(z.decimal_value().is_sign_negative());
}

TEST(DatetimeForm, ValidInstantsOnly) {
    // Builds the record by hand, so that it can hold instants a Datetime would refuse and
    // nanoseconds wider than 32 bits. The order is revision, zigzag seconds, plain varint
    // nanoseconds.
    auto datetime = [](int64_t secs, uint64_t nanos) {
        Buffer out;
        rev::Writer w(out);
        rev::write_varint(w, 1);
        rev::write_zigzag(w, secs);
        rev::write_varint(w, nanos);
        return out;
    };
    EXPECT_EQ(read_ok<sql::Datetime>(datetime(0, 0)).to_rfc3339(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(read_ok<sql::Datetime>(datetime(-1, 0)).to_rfc3339(), "1969-12-31T23:59:59Z");
    // Nanoseconds from one to just under two billion stand for a leap second and are accepted only
    // in second 59 of a minute. The same nanoseconds at second 58 are refused below.
    sql::Datetime leap = read_ok<sql::Datetime>(datetime(59, 1'500'000'000));
    EXPECT_EQ(leap.nanos(), 1'500'000'000u);
    struct Bad {
        int64_t secs;
        uint64_t nanos;
    };
    // The last entry is the first second of the day after kMaxDays, so it tests the upper edge
    // itself and not just a huge number.
    for (Bad b : {Bad{58, 1'500'000'000}, Bad{59, 2'000'000'000}, Bad{INT64_MAX, 0},
                  Bad{INT64_MIN, 0}, Bad{sql::Datetime::kMaxDays * 86400 + 86400, 0}})
        EXPECT_EQ(read_failure<sql::Datetime>(datetime(b.secs, b.nanos)), de + "invalid datetime")
            << b.secs << " " << b.nanos;
    // 2^32 does not fit the 32-bit nanosecond field, so this fails as an integer conversion before
    // the instant can be judged, and with a different message.
    EXPECT_EQ(read_failure<sql::Datetime>(datetime(0, uint64_t{1} << 32)),
              "Encountered integer which doesn't fit the target integer type during "
              "deserialization.");
    EXPECT_EQ(read_ok<sql::Datetime>(datetime(sql::Datetime::kMinDays * 86400, 0)),
              sql::Datetime::min());
}

TEST(DurationForm, NanosecondsAreCarried) {
    // 252 announces a four-byte little-endian integer. Here it is 1,500,000,000 nanoseconds, which
    // becomes 1 s and 500,000,000 ns; in the next record 2,500,000,000 adds two seconds to the
    // stored 1 and leaves 500,000,000.
    EXPECT_EQ(read_ok<sql::Duration>(bytes({1, 0, 252, 0x00, 0x2F, 0x68, 0x59})),
              (sql::Duration{1, 500'000'000}));
    EXPECT_EQ(read_ok<sql::Duration>(bytes({1, 1, 252, 0x00, 0xF9, 0x02, 0x95})),
              (sql::Duration{3, 500'000'000}));
    EXPECT_EQ(read_failure<sql::Duration>(bytes({2, 0, 0})),
              de + "Invalid revision `2` for type `Duration`");
    // The seconds are already the largest 64-bit value and the nanoseconds are exactly one
    // billion. The carried second would overflow, so reading must fail and not wrap round to zero.
    EXPECT_EQ(read_failure<sql::Duration>(bytes({1, 253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 252, 0x00, 0xCA, 0x9A, 0x3B})),
              "Encountered integer which doesn't fit the target integer type during "
              "deserialization.");
}

TEST(UuidForm, SixteenBytesAsTheyStand) {
    // One revision byte and fifteen bytes of content: a uuid has no length in front, so the
    // missing byte shows only as the end of input.
    EXPECT_EQ(
        read_failure<sql::Uuid>(bytes({1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})), io);
    EXPECT_EQ(read_failure<sql::Uuid>(bytes({2})), de + "Invalid revision `2` for type `Uuid`");
}

TEST(ObjectForm, KeyOrderAndRepeatedKeys) {
    // The entries arrive as b = 1, a = 2, b = 3. Reading sorts them by key and keeps the later b,
    // so two entries remain.
    sql::Object got = read_ok<sql::Object>(
        bytes({1, 3, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4, 1, 'b', 2, 3, 1, 0, 6}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.entries[0].first, "a");
    EXPECT_EQ(got.entries[1].first, "b");
    EXPECT_EQ(*got.get("b"), Value(3));
    EXPECT_TRUE(read_ok<sql::Object>(bytes({1, 0})).empty());
    EXPECT_EQ(read_failure<sql::Object>(bytes({2, 0})),
              de + "Invalid revision `2` for type `Object`");
    EXPECT_EQ(read_failure<sql::Array>(bytes({2, 0})),
              de + "Invalid revision `2` for type `Array`");
}

TEST(RegexForm, PatternsCompileAgain) {
    EXPECT_EQ(read_ok<sql::Regex>(bytes({1, 0})).source(), "");
    EXPECT_EQ(read_ok<sql::Regex>(bytes({1, 3, 'a', '|', 'b'})).source(), "a|b");
    // The pattern is stored as text and compiled while reading, so an unbalanced parenthesis makes
    // the record unreadable. Bytes that are not UTF-8 are reported as such, not as a bad pattern.
    EXPECT_EQ(read_failure<sql::Regex>(bytes({1, 1, '('})), de + "invalid regex");
    EXPECT_EQ(read_failure<sql::Regex>(bytes({1, 1, 0xFF})),
              "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(LeafForms, RevisionMessagesNameTheirTypes) {
    struct Case {
        Buffer in;
        std::string message;
        std::function<std::string(const Buffer&)> read;
    };
    // Each input ends right at the refused revision, so a reader that went on before checking it
    // would report the end of input instead. The Param record with 1, 2 passes its own revision
    // and fails in the Ident inside it, hence the other name.
    const Case cases[] = {
        {bytes({2}), de + "Invalid revision `2` for type `Bytes`", read_failure<sql::Bytes>},
        {bytes({2}), de + "Invalid revision `2` for type `Param`", read_failure<sql::Param>},
        {bytes({1, 2}), de + "Invalid revision `2` for type `Ident`", read_failure<sql::Param>},
        {bytes({2}), de + "Invalid revision `2` for type `Table`", read_failure<sql::Table>},
        {bytes({2}), de + "Invalid revision `2` for type `Mock`", read_failure<sql::Mock>},
        {bytes({2}), de + "Invalid revision `2` for type `Regex`", read_failure<sql::Regex>},
        {bytes({2}), de + "Invalid revision `2` for type `Range`", read_failure<sql::Range>},
        {bytes({2}), de + "Invalid revision `2` for type `Constant`", read_failure<sql::Constant>},
        {bytes({2}), de + "Invalid revision `2` for type `Model`", read_failure<sql::Model>},
        {bytes({2}), de + "Invalid revision `2` for type `Geometry`", read_failure<sql::Geometry>},
        {bytes({0}), de + "Invalid revision `0` for type `Gen`", read_failure<sql::Gen>},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.in), c.message);
}

TEST(StrandAndIdent, RevisionedTexts) {
    Buffer out;
    ASSERT_TRUE(rev::serialize_strand("ab", out).has_value());
    ASSERT_TRUE(rev::serialize_ident("c", out).has_value());
    EXPECT_EQ(out, bytes({1, 2, 'a', 'b', 1, 1, 'c'}));
    // One reader runs over both texts, so they must be read in the order they were written. Both
    // have the same layout, revision then length then characters, and nothing in the bytes tells a
    // strand from an ident.
    rev::Reader r(out);
    EXPECT_EQ(*rev::deserialize_strand(r), "ab");
    EXPECT_EQ(*rev::deserialize_ident(r), "c");
    Buffer bad = bytes({2, 0});
    rev::Reader rb(bad);
    EXPECT_EQ(failure(rev::deserialize_ident(rb)), de + "Invalid revision `2` for type `Ident`");
}

// Encodes a line as it appears inside a geometry: a count, then two doubles per point, with no
// revision byte of its own.
Buffer coords(std::initializer_list<std::pair<double, double>> cs) {
    Buffer out;
    rev::write_varint(cs.size(), out);
    for (auto [x, y] : cs) out = cat({out, f64(x), f64(y)});
    return out;
}

std::vector<std::pair<double, double>> pairs(const sql::Line& l) {
    std::vector<std::pair<double, double>> out;
    for (const sql::Coord& c : l.coords) out.emplace_back(c.x, c.y);
    return out;
}

using Pairs = std::vector<std::pair<double, double>>;

// A ring whose last point differs from its first gets a copy of the first appended while it is
// read. This applies to exteriors and interiors alike.
TEST(GeometryForm, PolygonRingsCloseOnReading) {
    Buffer open = coords({{0, 0}, {1, 0}, {1, 1}});
    sql::Geometry g = read_ok<sql::Geometry>(cat({bytes({1, 2}), open, bytes({1}), open}));
    const auto& p = *g.get_if<sql::Polygon>();
    EXPECT_EQ(pairs(p.exterior), (Pairs{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    ASSERT_EQ(p.interiors.size(), 1u);
    EXPECT_EQ(pairs(p.interiors[0]), (Pairs{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));

    Buffer closed = coords({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    g = read_ok<sql::Geometry>(cat({bytes({1, 2}), closed, bytes({0})}));
    EXPECT_EQ(pairs(g.get_if<sql::Polygon>()->exterior).size(), 4u);

    // The same three points read as a line stay three: only rings are closed.
    g = read_ok<sql::Geometry>(cat({bytes({1, 1}), open}));
    EXPECT_EQ(pairs(*g.get_if<sql::Line>()).size(), 3u);

    // Two polygons without headers of their own: the open ring with no interiors, then an empty
    // exterior with one interior of a single point. An empty ring has nothing to copy, and a
    // single point is already its own end, so neither grows.
    g = read_ok<sql::Geometry>(
        cat({bytes({1, 5, 2}), open, bytes({0}), coords({}), bytes({1}), coords({{2, 3}})}));
    const auto& mp = *g.get_if<sql::MultiPolygon>();
    ASSERT_EQ(mp.polygons.size(), 2u);
    EXPECT_EQ(mp.polygons[0].exterior.coords.size(), 4u);
    EXPECT_TRUE(mp.polygons[1].exterior.coords.empty());
    EXPECT_EQ(pairs(mp.polygons[1].interiors[0]), (Pairs{{2, 3}}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN ends in the same place count as closed, so rereading what was written gives the
    // same ring; a NaN end facing a number is still closed with a copy.
    Buffer nan_ring = cat({bytes({1, 2}), coords({{nan, 1}}), bytes({0})});
    g = read_ok<sql::Geometry>(nan_ring);
    EXPECT_EQ(g.get_if<sql::Polygon>()->exterior.coords.size(), 1u);
    // Bytes are compared here because NaN is unequal to itself, so comparing the points would fail
    // even for the right result.
    EXPECT_EQ(*rev::to_bytes(g), nan_ring);
    g = read_ok<sql::Geometry>(cat({bytes({1, 2}), coords({{nan, 1}, {0, 1}}), bytes({0})}));
    EXPECT_EQ(g.get_if<sql::Polygon>()->exterior.coords.size(), 3u);
}

TEST(GeometryForm, CollectionsAndFailures) {
    Buffer point = cat({bytes({1, 0}), f64(1), f64(2)});
    // Every member of a collection carries its own revision and variant, unlike the polygons of a
    // multi-polygon.
    EXPECT_EQ(*rev::to_bytes(sql::Geometry(sql::Collection{
                  {sql::Geometry(sql::Point{1, 2}), sql::Geometry(sql::Point{1, 2})}})),
              cat({bytes({1, 6, 2}), point, point}));
    sql::Geometry g = read_ok<sql::Geometry>(cat({bytes({1, 6, 1, 1, 6, 1}), point}));
    const auto& inner = *g.get_if<sql::Collection>()->geometries[0].get_if<sql::Collection>();
    EXPECT_EQ(inner.geometries[0].kind(), sql::Geometry::Kind::Point);
    EXPECT_TRUE(read_ok<sql::Geometry>(bytes({1, 3, 0})).get_if<sql::MultiPoint>()->points.empty());
    EXPECT_EQ(read_failure<sql::Geometry>(bytes({1, 7})),
              de + "Invalid discriminant `7` for enum `Geometry` revision `1`");
    // A point needs sixteen bytes. The parentheses matter: they ask for fifteen zero bytes, where
    // braces would list two elements.
    EXPECT_EQ(read_failure<sql::Geometry>(cat({bytes({1, 0}), Buffer(15, 0)})), io);
    EXPECT_EQ(read_failure<sql::Geometry>(bytes({1, 6, 1, 1, 9})),
              de + "Invalid discriminant `9` for enum `Geometry` revision `1`");
}

}  // namespace members_test
