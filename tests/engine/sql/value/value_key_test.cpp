// The key form of values and record ids: exact bytes, byte order, what reads back, and the
// reader's answers to short and corrupt input.

#include "engine/sql/value/value_key.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"

namespace engine::sql {
namespace value_key_test {

namespace ord = engine::ordalex;
using ord::Buffer;
using namespace std::string_literals;
using namespace std::string_view_literals;

// "00 00 00 04 61 00" -> bytes.
Buffer hex(std::string_view h) {
    // Digits have to come in pairs, with spaces just between pairs, because two characters are
    // taken at a time wherever a non-space is found.
    Buffer out;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Takes a view so that a literal with the sv suffix keeps its closing \0; passed as a plain
// literal, it would end before that byte.
Buffer text(std::string_view s) {
    return Buffer(s.begin(), s.end());
}

Buffer cat(std::initializer_list<Buffer> parts) {
    Buffer out;
    for (const Buffer& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Buffers are compared in this form so that a failing test prints both sides in hex.
std::string show(const Buffer& b) {
    std::string s;
    for (uint8_t c : b) s += ::fmt::format("{:02X} ", c);
    return s;
}

// On a refused value the failure is recorded and an empty buffer returned, so the test goes on.
// The error message is evaluated just when the check fails.
template <typename T>
Buffer key(const T& v) {
    auto r = ord::to_bytes(v);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.has_value() ? *r : Buffer{};
}

// RocksDB's order: unsigned bytes, a prefix before what it begins.
bool before(const Buffer& a, const Buffer& b) {
    // With uint8_t elements 7F is below 80, which the integer and float forms depend on to put
    // negative numbers first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

Value dec(std::string_view t) {
    return Value(Number(*Decimal::parse(t)));
}
Value arr(std::vector<Value> items) {
    return Value(Array(std::move(items)));
}
Object object(std::vector<std::pair<std::string, Value>> entries) {
    Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return o;
}
Value obj(std::vector<std::pair<std::string, Value>> entries) {
    return Value(object(std::move(entries)));
}
Value thing(std::string tb, Id id) {
    return Value(Thing{std::move(tb), std::move(id)});
}
// `n` may reach a second or more to express a leap second: second 59 with 1'500'000'000 is written
// as 60.500.
Value dt(int64_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t n) {
    return Value(*Datetime::from_civil(y, mo, d, h, mi, s, n));
}
// Values made here differ in the last byte, so the order of two of them follows the argument.
Uuid uuid(uint8_t last) {
    Uuid u;
    u.bytes[0] = 0x01;
    u.bytes[15] = last;
    return u;
}
Id id_array(std::vector<Value> items) {
    return Id{Array(std::move(items))};
}
Id id_range(Bound<Id> beg, Bound<Id> end) {
    return Id{Box<IdRange>(IdRange{std::move(beg), std::move(end)})};
}
Value line(std::vector<Coord> cs) {
    return Value(Geometry(Line{std::move(cs)}));
}

// Reads `bytes` as a T: the engine error's message, or "" on success.
template <typename T>
std::string read_error(const Buffer& bytes) {
    auto r = ord::from_bytes<T>(bytes);
    return r.has_value() ? "" : r.error().message();
}

// ---- Exact bytes ----

struct Golden {
    // `what` names the case when it fails; `bytes` is the full form, including the variant index
    // at its front.
    const char* what;
    Value value;
    Buffer bytes;
};

TEST(ValueKeyForm, WritesTheDocumentedBytes) {
    Uuid u = uuid(0xAB);
    // A value is a four-byte big-endian index followed by its payload. Integers are stored with
    // the sign bit flipped, so 5 gives 80 .. 05 and -5 gives 7F .. FB. A float that is not
    // negative also has its sign bit flipped, 3F F0 becoming BF F0 for 1.0, and a negative one has
    // all its bits inverted, BF F0 becoming 40 0F for -1.0. Texts end with 00 and lists with 01,
    // while uuids and bytes carry an eight-byte length in front.
    const std::vector<Golden> cases = {
        {"None", Value(), hex("00 00 00 00")},
        {"Null", Value(Null{}), hex("00 00 00 01")},
        {"true", Value(true), hex("00 00 00 02 01")},
        {"Int 5", Value(5), hex("00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 05")},
        {"Int -5", Value(-5), hex("00 00 00 03 00 00 00 00 7F FF FF FF FF FF FF FB")},
        {"Float 1.0", Value(1.0), hex("00 00 00 03 00 00 00 01 BF F0 00 00 00 00 00 00")},
        {"Decimal 1.50", dec("1.50"), hex("00 00 00 03 00 00 00 02 31 2E 35 30 00")},
        {"Strand a", Value("a"), hex("00 00 00 04 61 00")},
        {"Duration 1.5s", Value(Duration{1, 500'000'000}),
         hex("00 00 00 05 00 00 00 00 00 00 00 01 1D CD 65 00")},
        {"Datetime", dt(2024, 3, 1, 12, 0, 0, 250'000'000),
         cat({hex("00 00 00 06"), text("2024-03-01T12:00:00.250Z"), hex("00")})},
        {"Uuid", Value(u),
         cat({hex("00 00 00 07 00 00 00 00 00 00 00 10"), Buffer(u.bytes.begin(), u.bytes.end())})},
        {"empty Array", arr({}), hex("00 00 00 08 01")},
        {"Array [1]", arr({1}),
         hex("00 00 00 08 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 01")},
        {"empty Object", obj({}), hex("00 00 00 09 01")},
        {"Object {a: null}", obj({{"a", Value(Null{})}}), hex("00 00 00 09 61 00 00 00 00 01 01")},
        {"Point", Value(Geometry(Point{1.0, -1.0})),
         hex("00 00 00 0A 00 00 00 00 BF F0 00 00 00 00 00 00 40 0F FF FF FF FF FF FF")},
        {"Bytes abc", Value(Bytes{{'a', 'b', 'c'}}),
         hex("00 00 00 0B 00 00 00 00 00 00 00 03 61 62 63")},
        {"Thing t:1", thing("t", Id::number(1)),
         hex("00 00 00 0C 74 00 00 00 00 00 80 00 00 00 00 00 00 01")},
        {"Param", Value(Param{"p"}), hex("00 00 00 0D 70 00")},
        {"Table", Value(Table{"t"}), hex("00 00 00 0F 74 00")},
        {"Mock Count", Value(Box<Mock>(Mock{Mock::Count{"t", 3}})),
         hex("00 00 00 10 00 00 00 00 74 00 00 00 00 00 00 00 00 03")},
        {"Mock Range", Value(Box<Mock>(Mock{Mock::Range{"t", 1, 2}})),
         hex("00 00 00 10 00 00 00 01 74 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02")},
        {"Regex", Value(*make_regex("a+")), hex("00 00 00 11 61 2B 00")},
        {"Range 1.. (unbounded end)",
         Value(Box<Range>(Range{Bound<Value>::included(Value(1)), Bound<Value>::unbounded()})),
         hex("00 00 00 14 00 00 00 01 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 00 00 00 "
             "00")},
    };
    for (const Golden& c : cases) EXPECT_EQ(show(key(c.value)), show(c.bytes)) << c.what;
}

TEST(ValueKeyForm, RecordIdPartsWriteTheirOwnIndexes) {
    // A record id numbers its variants separately from a value: a number is 0 here, directly
    // followed by its eight bytes, without the Int or Float index a number value has. The range
    // reads as index 6, bound 2 for excluded, the id 5, then bound 0 for unbounded.
    const std::vector<std::pair<Id, Buffer>> cases = {
        {Id::number(1), hex("00 00 00 00 80 00 00 00 00 00 00 01")},
        {Id::string("a"), hex("00 00 00 01 61 00")},
        {Id{Gen::Ulid}, hex("00 00 00 05 00 00 00 01")},
        {id_range(Bound<Id>::excluded(Id::number(5)), Bound<Id>::unbounded()),
         hex("00 00 00 06 00 00 00 02 00 00 00 00 80 00 00 00 00 00 00 05 00 00 00 00")},
    };
    for (const auto& [id, bytes] : cases) EXPECT_EQ(show(key(id)), show(bytes));
}

TEST(ValueKeyForm, DecimalsWriteEveryScaleDigit) {
    // from_parts takes digits, scale and sign: 150 at scale 2 is 1.50. Trailing zeros and the sign
    // of a zero are kept in the text, so equal decimals may have different keys.
    const std::vector<std::pair<Decimal, std::string_view>> cases = {
        {*Decimal::from_parts(150, 2, false), "1.50"},
        {*Decimal::from_parts(5, 2, false), "0.05"},
        {*Decimal::from_parts(3000, 3, true), "-3.000"},
        {*Decimal::from_parts(0, 1, true), "-0.0"},
        {Decimal::max(), "79228162514264337593543950335"},
    };
    for (const auto& [d, t] : cases) {
        EXPECT_EQ(show(key(Number(d))), show(cat({hex("00 00 00 02"), text(t), hex("00")})));
    }
}

TEST(ValueKeyForm, DatetimesWriteTheirUtcText) {
    // The fraction takes the shortest of three, six or nine digits that loses nothing, or is left
    // out: 12'000 ns gives .000012, but 1500 ns needs .000001500. Years outside 0 to 9999 get a
    // sign.
    const std::vector<std::pair<Value, std::string_view>> cases = {
        {dt(2024, 3, 1, 12, 0, 0, 250'000'000), "2024-03-01T12:00:00.250Z"},
        {dt(2024, 3, 1, 12, 0, 1, 1500), "2024-03-01T12:00:01.000001500Z"},
        {dt(2024, 3, 1, 12, 0, 0, 12'000), "2024-03-01T12:00:00.000012Z"},
        {dt(2024, 3, 1, 12, 0, 0, 0), "2024-03-01T12:00:00Z"},
        {dt(10000, 1, 1, 0, 0, 0, 0), "+10000-01-01T00:00:00Z"},
        {dt(-1, 1, 1, 0, 0, 0, 0), "-0001-01-01T00:00:00Z"},
        {dt(2016, 12, 31, 23, 59, 59, 1'500'000'000), "2016-12-31T23:59:60.500Z"},
    };
    for (const auto& [v, t] : cases)
        EXPECT_EQ(show(key(v)), show(cat({hex("00 00 00 06"), text(t), hex("00")}))) << t;
}

// ---- Byte order ----

// `values` is in strictly ascending key order; so must their bytes be.
template <typename T>
void expect_ascending(const std::vector<T>& values) {
    // Checking neighbours is enough, since byte order is transitive.
    for (size_t i = 1; i < values.size(); ++i) {
        Buffer a = key(values[i - 1]), b = key(values[i]);
        EXPECT_TRUE(before(a, b)) << "position " << i << ": " << show(a) << "vs " << show(b);
    }
}

TEST(ValueKeyOrder, ValuesSortByVariantThenPayload) {
    using L = std::numeric_limits<double>;
    // The variant index decides first, then the payload byte by byte. After the shared [1, the
    // array [1, 2] goes on with 00, the start of an index, while [1] has its end byte 01, so the
    // longer one comes first. For the same reason the empty array comes last. Decimal texts give
    // 1, 1.0, 10, 9, because the closing 00 is below the point and the point below the digits.
    // Bytes compare by length before content, so zz precedes aaa.
    expect_ascending<Value>({
        Value(),
        Value(Null{}),
        Value(false),
        Value(true),
        // Every Int before every Float before every Decimal, whatever their values.
        Value(std::numeric_limits<int64_t>::min()),
        Value(-1),
        Value(0),
        Value(2),
        Value(std::numeric_limits<int64_t>::max()),
        Value(-L::infinity()),
        Value(-1.5),
        Value(-0.0),
        Value(0.0),
        Value(1.5),
        Value(L::infinity()),
        Value(L::quiet_NaN()),
        // Decimals by their text.
        dec("-1"),
        dec("-2"),
        dec("1"),
        dec("1.0"),
        dec("10"),
        dec("9"),
        Value(""),
        Value("a"),
        Value("ab"),
        Value("b"),
        Value("\u00E9"),
        Value(Duration{0, 1}),
        Value(Duration{1, 0}),
        Value(Duration{1, 500'000'000}),
        dt(2024, 1, 1, 0, 0, 0, 0),
        dt(2024, 1, 2, 0, 0, 0, 0),
        Value(uuid(1)),
        Value(uuid(2)),
        // A longer array of tagged values sorts before its own prefix.
        arr({1, 2}),
        arr({1}),
        arr({2}),
        arr({}),
        // An object's first byte is its first key's: the empty object comes first.
        obj({}),
        obj({{"a", Value(1)}}),
        obj({{"a", Value(2)}}),
        obj({{"b", Value(1)}}),
        Value(Geometry(Point{0.0, 0.0})),
        line({{0.0, 0.0}}),
        Value(Bytes{{'z', 'z'}}),
        Value(Bytes{{'a', 'a', 'a'}}),
        thing("a", Id::string("z")),
        thing("b", Id::number(1)),
    });
}

TEST(ValueKeyOrder, RecordIdsSortNumbersStringsUuidsArraysObjects) {
    // Within arrays the order of values applies: [1] precedes ["a"] because a number's index is
    // below a string's. 7 precedes 256 because the eight bytes are big-endian. In ranges the lower
    // bound's index comes first, giving unbounded, included, excluded.
    expect_ascending<Id>({
        Id::number(std::numeric_limits<int64_t>::min()),
        Id::number(-5),
        Id::number(0),
        Id::number(7),
        Id::number(256),
        Id::string(""),
        Id::string("a"),
        Id::string("aa"),
        Id::string("b"),
        Id{uuid(1)},
        Id{uuid(2)},
        id_array({Value(1), Value(2)}),
        id_array({Value(1)}),
        id_array({Value("a")}),
        id_array({}),
        Id{object({})},
        Id{object({{"a", Value(1)}})},
        Id{Gen::Rand},
        Id{Gen::Ulid},
        Id{Gen::Uuid},
        id_range(Bound<Id>::unbounded(), Bound<Id>::unbounded()),
        id_range(Bound<Id>::included(Id::number(1)), Bound<Id>::unbounded()),
        id_range(Bound<Id>::excluded(Id::number(1)), Bound<Id>::unbounded()),
    });
}

TEST(ValueKeyOrder, DatetimesFollowTimeOnlyAtOneFractionWidth) {
    // The point (2E) is below "Z" (5A): a fraction sorts before the whole second it follows.
    EXPECT_TRUE(before(key(dt(2024, 1, 1, 0, 0, 0, 500'000'000)), key(dt(2024, 1, 1, 0, 0, 0, 0))));
    // At the same width the digits decide, .100 before .500. Across widths they may not: .250Z
    // sorts after .250001Z, since Z is above the digit 0.
    EXPECT_TRUE(before(key(dt(2024, 1, 1, 0, 0, 0, 100'000'000)),
                       key(dt(2024, 1, 1, 0, 0, 0, 500'000'000))));
}

// ---- Round trips ----

std::vector<Value> every_kind() {
    // Has a hole, so that it writes nested lists, and is used again below inside a multipolygon
    // and a collection within a collection.
    Polygon square(Line{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {Line{{{0.2, 0.2}, {0.3, 0.3}}}});
    // Besides the plain kinds this holds the awkward ends of their ranges: the longest duration,
    // dates in the first and last years, a leap second with nanoseconds, an empty key, empty bytes
    // and bytes containing 00 and 01, which are not end marks there because a length precedes
    // them.
    return {
        Value(),
        Value(Null{}),
        Value(false),
        Value(true),
        Value(-42),
        Value(-0.0),
        Value(std::numeric_limits<double>::infinity()),
        dec("-12.3400"),
        dec("0.0000000000000000000000000001"),
        Value(""),
        Value("caf\u00E9 \U0001F600"),
        Value(Duration{0, 0}),
        Value(Duration::max()),
        dt(2024, 3, 1, 12, 0, 1, 1500),
        dt(-262143, 1, 1, 0, 0, 0, 0),
        dt(262142, 12, 31, 23, 59, 59, 999'999'999),
        dt(2016, 12, 31, 23, 59, 59, 1'000'000'001),
        Value(uuid(9)),
        arr({}),
        arr({Value(1), Value("x"), arr({Value(Null{}), arr({})}), obj({{"k", Value(2.5)}})}),
        obj({{"", Value(1)}, {"a", obj({{"b", arr({Value(true)})}})}, {"z", Value()}}),
        Value(Geometry(Point{-3.5, 7.25})),
        line({{0, 0}, {1, 2}}),
        Value(Geometry(square)),
        Value(Geometry(MultiPoint{{{1, 1}, {2, 2}}})),
        Value(Geometry(MultiLine{{Line{{{0, 0}, {1, 1}}}, Line{{{2, 2}, {3, 3}}}}})),
        Value(Geometry(MultiPolygon{{square, square}})),
        Value(Geometry(
            Collection{{Geometry(Point{1, 2}), Geometry(Collection{{Geometry(square)}})}})),
        Value(Bytes{}),
        Value(Bytes{{0x00, 0x01, 0xFF}}),
        thing("person", Id::number(-1)),
        thing("person", Id::string("tobie")),
        thing("person", Id{uuid(3)}),
        thing("person", id_array({Value(1), Value("a")})),
        thing("person", Id{object({{"a", Value(1)}})}),
        thing("person", Id{Gen::Uuid}),
        thing("person",
              id_range(Bound<Id>::excluded(Id::number(5)), Bound<Id>::included(Id::string("z")))),
        Value(Param{"name"}),
        Value(Table{"person"}),
        Value(Box<Mock>(Mock{Mock::Count{"t", 10}})),
        Value(Box<Mock>(Mock{Mock::Range{"t", 1, 99}})),
        Value(*make_regex("^a.*\\/b$")),
        Value(Box<Range>(
            Range{Bound<Value>::excluded(Value("a")), Bound<Value>::included(Value(9))})),
        Value(Box<Range>(Range{})),
    };
}

TEST(ValueKeyRoundTrip, EveryKindReadsBackAsWritten) {
    // A value is written, read and written again. Comparing the second writing with the first
    // catches losses that eq would forgive, such as 1.0 turning into 1.
    for (const Value& v : every_kind()) {
        Buffer bytes = key(v);
        // The reader is driven by hand here, as its remaining() is needed afterwards.
        ord::decode::Deserializer d(bytes);
        auto back = ord::decode::read<Value>(d);
        ASSERT_TRUE(back.has_value()) << v.to_string() << ": " << back.error().message();
        // A value has to consume exactly its own bytes; inside a list, leftovers would be taken
        // for the next element.
        EXPECT_EQ(d.remaining(), 0u) << v.to_string();
        EXPECT_EQ(back->kind(), v.kind()) << v.to_string();
        // The bytes carry every kind and bit (Int or Float, -0.0, NaN, decimal scale).
        EXPECT_EQ(show(key(*back)), show(bytes)) << v.to_string();
        // Regexes are checked by their bytes alone in this test; the test of recompiled patterns
        // covers how they behave.
        if (v.kind() != ValueKind::Regex) {
            EXPECT_TRUE(back->eq(v)) << v.to_string();
        }
    }
}

// The key holds the pattern's text, so reading has to produce a working regex from it.
TEST(ValueKeyRoundTrip, ARegexIsCompiledAgain) {
    auto back = ord::from_bytes<Value>(key(Value(*make_regex("h.llo"))));
    ASSERT_TRUE(back.has_value());
    const Regex* re = back->get_if<Regex>();
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->source(), "h.llo");
    // The dot has to match the e, and the match lies in the middle of the text, so this passes
    // only with a compiled pattern that is searched for.
    EXPECT_TRUE(regex_matches(*re, "say hello"));
}

TEST(ValueKeyRoundTrip, RecordIdsAndBoundsReadBack) {
    // Read as bare ids, without the table name that precedes them inside a record id value.
    const std::vector<Id> ids = {
        Id::number(0),
        Id::string("x"),
        Id{uuid(5)},
        id_array({Value(1)}),
        Id{object({{"k", Value("v")}})},
        Id{Gen::Rand},
        id_range(Bound<Id>::unbounded(), Bound<Id>::excluded(Id::number(3)))};
    for (const Id& id : ids) {
        auto back = ord::from_bytes<Id>(key(id));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->kind(), id.kind());
        EXPECT_EQ(show(key(*back)), show(key(id)));
    }
}

// Number ids take a shorter way through the reader, and number and text ids when read into an
// id in place: it must agree with the general variant reader on every input, whole, cut short,
// followed by more bytes, not UTF-8, at and below the depth limit.
TEST(ValueKeyReader, NumberAndTextIdsReadAsTheVariantReaderReadsThem) {
    // The ends of the range, both signs, and values at a byte border.
    std::vector<int64_t> numbers = {
        0,   1,   -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
        255, -256};
    // A fixed start makes the generated numbers the same in every run, so a failure can be
    // repeated.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 64; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The growing shift varies the size: i = 0 keeps all 64 bits, i = 63 leaves a single bit,
        // so small and large numbers both occur.
        numbers.push_back(static_cast<int64_t>(x >> (i % 64)));
    }
    // A complete text id and two indexes beyond the last id variant, one of them with enough bytes
    // after it to look like a number id.
    std::vector<Buffer> inputs = {hex("00 00 00 01 61 00"), hex("00 00 00 07"),
                                  hex("FF FF FF FF 00 00 00 00 00 00 00 00")};
    for (int64_t n : numbers) {
        const Buffer whole = key(Id::number(n));
        // A number id takes twelve bytes, four of index and eight of number, so this adds thirteen
        // inputs, from empty to whole.
        for (size_t len = 0; len <= whole.size(); ++len)
            inputs.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
        // The extra bytes look like the start of another element; the reader must leave them
        // untouched.
        inputs.push_back(cat({whole, hex("00 00 00 00 01")}));
    }
    // The cuts below also fall inside the two-byte character of the fourth text, which leaves
    // broken UTF-8 without an end.
    for (const std::string& text : {std::string(), std::string("a"), std::string("e12-s3-t45"),
                                    std::string("h\xC3\xA9llo"), std::string(40, 'k')}) {
        const Buffer whole = key(Id::string(text));
        for (size_t len = 0; len <= whole.size(); ++len)
            inputs.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
        inputs.push_back(cat({whole, hex("00 00 00 01 62 00")}));
    }
    // Not UTF-8, a lone continuation byte, a text with no end.
    for (const char* bad : {"00 00 00 01 FF 00", "00 00 00 01 61 80 00", "00 00 00 01 61 62"})
        inputs.push_back(hex(bad));
    for (const Buffer& in : inputs)
        for (uint32_t limit : {0u, 1u, 512u}) {
            // Two readers over the same input with the same limit, so neither affects the position
            // of the other.
            ord::decode::Deserializer fast(in, limit);
            ord::decode::Deserializer general(in, limit);
            Result<Id> a = ord::Form<Id>::read(fast);
            // Reads the variant inside the id directly, which takes the general way and serves as
            // the reference.
            Result<decltype(Id::v)> b = ord::decode::read<decltype(Id::v)>(general);
            const std::string what = ::fmt::format("{} at limit {}", show(in), limit);
            // Has to stop the test: what follows opens both results as values or both as errors.
            ASSERT_EQ(a.has_value(), b.has_value()) << what;
            if (a)
                EXPECT_EQ(show(key(*a)), show(key(Id{*b}))) << what;
            else
                EXPECT_EQ(a.error().message(), b.error().message()) << what;
            // The position counts after a failure too, because a list can take a failed element
            // for its end and the reading goes on from there.
            EXPECT_EQ(fast.remaining(), general.remaining()) << what;
            // Read into an id already there: the same id, or that one left as it was.
            for (const Id& before : {Id::number(7), Id::string("before")}) {
                // A fresh copy per run, starting once as a number and once as a text, so that a
                // read has to replace its own kind as well as the other one.
                Id into = before;
                ord::decode::Deserializer in_place(in, limit);
                const Status st = ord::Form<Id>::read_into(in_place, into);
                EXPECT_EQ(st.has_value(), a.has_value()) << what;
                // A failed read must leave the earlier id intact, so the expected key is that of
                // `before` and not of something half written.
                EXPECT_EQ(show(key(into)), show(key(a ? *a : before))) << what;
                EXPECT_EQ(in_place.remaining(), general.remaining()) << what;
            }
        }
}

// ---- Refusals at writing ----

TEST(ValueKeyForm, TextsHoldingNulAreRefusedWherever) {
    // The s suffix keeps all three characters; as a plain literal the string would end at the NUL.
    // Texts are closed by 00, so written out this one would read back as "a" with a stray b after
    // it.
    const std::string nul = "a\0b"s;
    // The NUL sits in turn in a string, a parameter, a table, an array element, an object key,
    // both halves of a record id and a mock's table, as these write text at different places.
    const std::vector<Value> cases = {
        Value(Strand(nul)),          Value(Param{nul}),
        Value(Table{nul}),           arr({Value(1), Value(Strand(nul))}),
        obj({{nul, Value(1)}}),      thing(nul, Id::number(1)),
        thing("t", Id::string(nul)), Value(Box<Mock>(Mock{Mock::Count{nul, 1}})),
    };
    for (const Value& v : cases) {
        auto r = ord::to_bytes(v);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(),
                  "Key encoding error: to be serialized string contained a null byte");
    }
}

// The reader takes an end byte where a list element or object key would begin for the end of
// the list or object, so every value holding such an element or key is refused, however deep.
// Geometry points are the elements that can: an x below -2^993 and above -2^1009 is 01 first.
TEST(ValueKeyForm, ElementsAndKeysOpeningWithTheEndByteAreRefusedWherever) {
    // About -2^1000, which lies inside the refused range. Negative floats are written inverted:
    // -2^993 is FE 00 .. in memory and 01 FF .. in the key, and the leading byte remains 01 until
    // -2^1009, which gives 00 FF ...
    const double far = -1e301;
    const Coord at_far{far, 0};
    // Opens and closes at the far point, so its first element already begins with 01.
    const Line ring{{at_far, {1, 1}, {1, 0}, at_far}};
    // The hole has no points. An empty list is just its end byte, so as an element of the list of
    // holes it would read as the end of that list.
    Polygon holed(Line{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {Line{}});
    // Left without points, so inside a multipolygon it opens with the end byte of its own empty
    // exterior.
    Polygon no_exterior;
    // The escape ends before the k, which is no hex digit, so the key is the byte 01 followed by
    // k.
    const Value key_obj = obj({{"\x01k", Value(1)}});
    const char* kElement = "Key encoding error: sequence element begins with the end byte";
    const char* kKey = "Key encoding error: map key begins with the end byte";
    struct Case {
        const char* what;
        Value value;
        const char* message;
    };
    // Both edges are covered: -2^993 itself is refused, and so is the last double before -2^1009.
    // The nested cases matter because a check on the outermost value alone would let a bad key
    // through inside an array, a record id or a range bound.
    const Case cases[] = {
        {"object key", key_obj, kKey},
        {"object key that is only the end byte", obj({{"\x01", Value()}}), kKey},
        {"object key after others", obj({{"", Value(1)}, {"\x01", Value(2)}}), kKey},
        {"object in an array in an object", obj({{"a", arr({Value(1), key_obj})}}), kKey},
        {"record-id object key", thing("t", Id{object({{"\x01k", Value(1)}})}), kKey},
        {"object in a record-id array", thing("t", id_array({key_obj})), kKey},
        {"record-id range bound",
         thing("t", id_range(Bound<Id>::included(Id{object({{"\x01", Value(1)}})}),
                             Bound<Id>::unbounded())),
         kKey},
        {"value range bound",
         Value(Box<Range>(Range{Bound<Value>::unbounded(), Bound<Value>::excluded(key_obj)})),
         kKey},
        {"record id inside an object", obj({{"r", thing("t", id_array({key_obj}))}}), kKey},
        {"line point", line({{0, 0}, at_far}), kElement},
        {"line point at -2^993", line({{-0x1p993, 0}}), kElement},
        {"line point just above -2^1009", line({{-std::nextafter(0x1p1009, 0.0), 0}}), kElement},
        {"multipoint point", Value(Geometry(MultiPoint{{{1, 1}, at_far}})), kElement},
        {"polygon exterior", Value(Geometry(Polygon(ring))), kElement},
        {"polygon interior", Value(Geometry(Polygon(Line{{{0, 0}, {1, 0}, {0, 0}}}, {ring}))),
         kElement},
        {"empty interior ring", Value(Geometry(holed)), kElement},
        {"multiline with an empty line", Value(Geometry(MultiLine{{Line{{{0, 0}}}, Line{}}})),
         kElement},
        {"multipolygon with an empty exterior", Value(Geometry(MultiPolygon{{no_exterior}})),
         kElement},
        {"line in a collection",
         Value(Geometry(Collection{{Geometry(Point{0, 0}), Geometry(Line{{at_far}})}})), kElement},
        {"geometry in a record-id array", thing("t", id_array({line({at_far, {1, 1}})})), kElement},
    };
    for (const auto& c : cases) {
        auto r = ord::to_bytes(c.value);
        // The bytes are shown just if the write succeeded, when r does hold a buffer.
        ASSERT_FALSE(r.has_value()) << c.what << ": " << show(*r);
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
}

TEST(ValueKeyForm, TheEndByteElsewhereReadsBack) {
    // Beside the refused run, after the first byte of a key, in a text element, in a lone
    // point, in a y coordinate.
    const std::vector<Value> values = {
        line({{-0x1p1009, 0}, {-std::nextafter(0x1p993, 0.0), 0}, {1e301, 0}}),
        obj({{"k\x01", Value(1)}, {"", Value("\x01")}}),
        arr({Value("\x01"), Value(true), arr({})}),
        Value(Geometry(Point{-1e301, 0})),
        line({{0, -1e301}}),
        thing("t", Id{object({{"k\x01", Value(1)}})}),
        thing("\x01", Id::string("\x01")),
    };
    // The floats next to the refused range begin with 00 and 02, and a positive 1e301 with FE. The
    // other values contain 01 where the reader is not looking for a list's end, so refusing them
    // would be too strict.
    for (const Value& v : values) {
        Buffer bytes = key(v);
        auto back = ord::from_bytes<Value>(bytes);
        ASSERT_TRUE(back.has_value()) << v.to_string() << ": " << back.error().message();
        EXPECT_TRUE(back->eq(v)) << v.to_string() << " read back as " << back->to_string();
        EXPECT_EQ(show(key(*back)), show(bytes));
    }
}

TEST(ValueKeyForm, SyntaxTreeVariantsHaveTheirForms) {
    // The empty idiom; the constant MathPi, nested in an array; NOT true.
    EXPECT_EQ(show(key(Value(Idiom()))), show(hex("00 00 00 0E 01")));
    // Array index 08, then the element's index 17 and the constant's own 12, and the closing 01 of
    // the array.
    EXPECT_EQ(show(key(arr({Value(Constant::MathPi)}))),
              show(hex("00 00 00 08 00 00 00 17 00 00 00 12 01")));
    // Ends with 00 00 00 02 01, the form of the value true. The test goes from bytes to value and
    // back, so the tree is not built by hand.
    Buffer not_true = hex("00 00 00 1A 00 00 00 00 00 00 00 01 00 00 00 02 01");
    auto back = ord::from_bytes<Value>(not_true);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(show(key(*back)), show(not_true));
}

// ---- Reading: what the reader accepts and how it fails ----

TEST(ValueKeyReader, ListsMayEndWithTheInput) {
    // Id Array [1, "a"], with and without its end byte.
    Buffer whole =
        hex("00 00 00 03 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 00 00 00 04 61 00 01");
    // Lacks just the closing 01. The end of the input closes a list as well, so both buffers have
    // to give the same id, which is written with its end byte again.
    Buffer open(whole.begin(), whole.end() - 1);
    for (const Buffer& b : {whole, open}) {
        auto id = ord::from_bytes<Id>(b);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        EXPECT_EQ(show(key(*id)), show(whole));
    }
    // Cut inside the integer's eight bytes: the array ends before it.
    Buffer cut(whole.begin(), whole.begin() + 4 + 4 + 4 + 7);
    auto empty = ord::from_bytes<Id>(cut);
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_EQ(show(key(*empty)), show(hex("00 00 00 03 01")));
    // Cut inside the string: a text without its 0x00 fails the whole decode.
    Buffer in_text(whole.begin(), whole.end() - 2);
    EXPECT_EQ(read_error<Id>(in_text),
              "Key decoding error: Encountered unexpected EOF when deserializing UTF8");
}

TEST(ValueKeyReader, RepeatedObjectKeysKeepTheLaterValue) {
    // An object read by itself has no index in front and starts with the first key: a with 1, then
    // a again with 2, then the end byte.
    Buffer b =
        hex("61 00 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01"
            "61 00 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 02 01");
    auto o = ord::from_bytes<Object>(b);
    ASSERT_TRUE(o.has_value()) << o.error().message();
    ASSERT_EQ(o->size(), 1u);
    EXPECT_TRUE(o->get("a")->eq(Value(2)));
}

TEST(ValueKeyReader, ConvertsWhatItReads) {
    // Any non-zero bool byte is true.
    auto b = ord::from_bytes<Value>(hex("00 00 00 02 02"));
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->eq(Value(true)));
    // Nanoseconds of a second or more carry into the seconds.
    auto d = ord::from_bytes<Duration>(hex("00 00 00 00 00 00 00 00 59 68 2F 00"));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (Duration{1, 500'000'000}));
    // A decimal in scientific notation.
    auto n = ord::from_bytes<Number>(cat({hex("00 00 00 02"), text("1e3"), hex("00")}));
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(n->is_decimal());
    EXPECT_EQ(n->decimal_value(), Decimal(1000));
    // Another spelling of an RFC 3339 time reads as the same instant.
    auto t = ord::from_bytes<Datetime>(text("2024-03-01t13:30:00.25+01:30\0"sv));
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->to_rfc3339(), "2024-03-01T12:00:00.250Z");
    // Bytes after the value are left unread.
    Buffer null_then_more = hex("00 00 00 01 FF FF");
    // Read through a reader of its own, so that the two bytes left over can be counted.
    ord::decode::Deserializer rest(null_then_more);
    ASSERT_TRUE(ord::decode::read<Value>(rest).has_value());
    EXPECT_EQ(rest.remaining(), 2u);
}

// One undecodable input. It is held with the function that reads it, because the cases are of
// different types.
struct Corrupt {
    const char* what;
    // Points to read_error for the type under test, which gives "" on success, so an input that is
    // accepted fails the comparison.
    std::string (*read)(const Buffer&);
    Buffer bytes;
    // Without the prefix shared by the cases, which the loop puts in front.
    std::string message;
};

TEST(ValueKeyReader, CorruptInputFailsWithTheReadersMessage) {
    const std::string pre = "Key decoding error: ";
    // Index cases use the first number past the last variant. The overflowing duration holds the
    // largest number of seconds plus 1'000'000'000 ns, whose carry no longer fits. Lengths are
    // checked against what is there: 64 hex promises 100 bytes and 10 follow, and a uuid
    // announcing 15 is refused although they are present. In the quoted decimal the quote,
    // backslash and line feed appear escaped in the message.
    const std::vector<Corrupt> cases = {
        {"empty Id", read_error<Id>, {}, "failed to fill whole buffer"},
        {"Id cut in its index", read_error<Id>, hex("00 00 00"), "failed to fill whole buffer"},
        {"Value index 31", read_error<Value>, hex("00 00 00 1F"),
         "invalid value: integer `31`, expected variant index 0 <= i < 31"},
        {"Number index 3", read_error<Number>, hex("00 00 00 03"),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"Id index 7", read_error<Id>, hex("00 00 00 07"),
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"generator index 3", read_error<Id>, hex("00 00 00 05 00 00 00 03"),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"Geometry index 7", read_error<Geometry>, hex("00 00 00 07"),
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"Mock index 2", read_error<Mock>, hex("00 00 00 02"),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"bound index 3", read_error<Bound<Id>>, hex("00 00 00 03"),
         "invalid value: integer `3`, expected `Unbounded`, `Included` or `Excluded`"},
        {"value range bound index 3", read_error<Value>, hex("00 00 00 14 00 00 00 03"),
         "invalid value: integer `3`, expected `Unbounded`, `Included` or `Excluded`"},
        {"Duration overflow", read_error<Duration>, hex("FF FF FF FF FF FF FF FF 3B 9A CA 00"),
         "overflow deserializing Duration"},
        {"Duration cut between its fields", read_error<Duration>, hex("00 00 00 00 00 00 00 01 00"),
         "failed to fill whole buffer"},
        {"Uuid of 15 bytes", read_error<Uuid>,
         hex("00 00 00 00 00 00 00 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"),
         "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
        {"Bytes longer than the input", read_error<Value>,
         cat({hex("00 00 00 0B 00 00 00 00 00 00 00 64"), Buffer(10, 0x41)}),
         "unexpected end of file"},
        {"Decimal abc", read_error<Number>, hex("00 00 00 02 61 62 63 00"),
         "invalid value: string \"abc\", expected a Decimal type representing a fixed-point "
         "number"},
        {"Decimal with a quote", read_error<Number>, hex("00 00 00 02 22 5C 0A 00"),
         "invalid value: string \"\\\"\\\\\\n\", expected a Decimal type representing a "
         "fixed-point number"},
        {"Object without its end", read_error<Object>, hex("61 00 00 00 00 01"),
         "Encountered unexpected EOF when deserializing UTF8"},
        {"Strand not UTF-8", read_error<Value>, hex("00 00 00 04 C3 28 00"),
         "Attempted to deserialize invalid UTF8"},
        {"Strand without its 0x00", read_error<Value>, hex("00 00 00 04 61"),
         "Encountered unexpected EOF when deserializing UTF8"},
        {"Datetime month 13", read_error<Datetime>, text("2024-13-01T00:00:00Z\0"sv),
         "input is out of range"},
        {"Datetime February 30", read_error<Datetime>, text("2024-02-30T00:00:00Z\0"sv),
         "input is out of range"},
        {"Datetime beyond the range", read_error<Datetime>, text("+262143-01-01T00:00:00Z\0"sv),
         "input is out of range"},
        {"Datetime without time", read_error<Datetime>, text("2024-01-01\0"sv),
         "premature end of input"},
        {"Datetime with a slash", read_error<Datetime>, text("2024/01/01T00:00:00Z\0"sv),
         "input contains invalid characters"},
        {"Datetime with trailing text", read_error<Datetime>, text("2024-01-01T00:00:00Zx\0"sv),
         "trailing input"},
        {"Regex that does not compile", read_error<Value>, hex("00 00 00 11 28 00"),
         "invalid regex"},
    };
    for (const Corrupt& c : cases) EXPECT_EQ(c.read(c.bytes), pre + c.message) << c.what;
}

TEST(ValueKeyReader, BytesCutShortEndTheListTheyAreIn) {
    // Array [Bytes of length 100 with 10 left]: the array ends before the bytes.
    Buffer b = cat({hex("00 00 00 08 00 00 00 0B 00 00 00 00 00 00 00 64"), Buffer(10, 0x41)});
    auto v = ord::from_bytes<Value>(b);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(show(key(*v)), show(hex("00 00 00 08 01")));
}

TEST(ValueKeyReader, NestingPastTheLimitIsAnError) {
    // Arrays inside arrays, deeper than any writer accepts.
    Buffer b;
    // Each round opens an array as the first element of the one before and closes none, so the
    // depth equals the number of rounds. The limit has to stop the reader long before the input
    // ends, or its recursion would go 5000 levels down.
    for (int i = 0; i < 5000; ++i) {
        Buffer idx = hex("00 00 00 08");
        b.insert(b.end(), idx.begin(), idx.end());
    }
    auto v = ord::from_bytes<Value>(b);
    // Unlike an element that is cut short, nesting too deep must fail the whole read; if it merely
    // ended a list, the result would be a shallower array that looks valid.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "Key decoding error: nesting deeper than 512 levels");
}

}  // namespace value_key_test
}  // namespace engine::sql
