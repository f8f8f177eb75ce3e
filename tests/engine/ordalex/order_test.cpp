// The byte order of encoded values is their logical order: what range scans rely on.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "engine/ordalex/form.hpp"
#include "sample_types.hpp"

namespace {

namespace ord = engine::ordalex;
using ord::Buffer;
using sample::Item;

// Encodes one value. If that fails, the failure is recorded and an empty buffer returned, which
// sorts before any other key, so later comparisons in the same test may fail as a consequence.
template <typename T>
Buffer key(const T& v) {
    auto r = ord::to_bytes(v);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.has_value() ? *r : Buffer{};
}

// RocksDB's order: unsigned bytes, a prefix before what it begins.
bool before(const Buffer& a, const Buffer& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// `values` is in strictly ascending logical order; so must their keys be.
template <typename T>
void expect_ascending(const std::vector<T>& values) {
    // Neighbours are enough, as the byte order is transitive. The comparison is strict, so two
    // values sharing one key fail as well.
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_TRUE(before(key(values[i - 1]), key(values[i])))
            << "position " << i << " of " << values.size();
    }
}

// Empty fixture that carries the integer type into the typed tests below.
template <typename T>
class IntegerOrder : public ::testing::Test {};
using Integers =
    ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t>;
TYPED_TEST_SUITE(IntegerOrder, Integers);

TYPED_TEST(IntegerOrder, EdgesInOrder) {
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    // The list must stay strictly ascending, so later candidates are added just when they exceed
    // the last one.
    std::vector<T> v{L::min(), static_cast<T>(L::min() + 1)};
    // Byte boundaries on both sides of zero, where they fit the type.
    for (long long x : {-65536LL, -256LL, -255LL, -2LL, -1LL, 0LL, 1LL, 2LL, 127LL, 128LL, 255LL,
                        256LL, 65535LL, 65536LL}) {
        // The range test must come first, as the cast would otherwise change a value that T cannot
        // hold. For uint8_t the start 0, 1 is followed by 2, 127, 128 and 255.
        if (std::in_range<T>(x) && x > static_cast<long long>(v.back()))
            v.push_back(static_cast<T>(x));
    }
    for (T x : {static_cast<T>(L::max() - 1), L::max()}) {
        // Skips what the loop above already covered: for uint8_t the last entry is 255, so neither
        // 254 nor 255 is added again.
        if (x > v.back()) v.push_back(x);
    }
    // Guards the test's own data: expect_ascending relies on sorted input and would otherwise
    // blame the encoding.
    ASSERT_TRUE(std::is_sorted(v.begin(), v.end()));
    expect_ascending(v);
}

TYPED_TEST(IntegerOrder, RandomPairsCompareAsTheirKeys) {
    using T = TypeParam;
    // A fixed seed makes the pairs the same in each run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 2000; ++i) {
        T a = static_cast<T>(rng()), b = static_cast<T>(rng());
        if (i % 4 == 0) b = static_cast<T>(a + 1);  // neighbours, where carries cross bytes
        // The unary plus prints the 8-bit types as numbers instead of characters.
        EXPECT_EQ(a < b, before(key(a), key(b))) << +a << " vs " << +b;
        // Equal values must share a key and different values must not.
        EXPECT_EQ(a == b, key(a) == key(b));
    }
}

template <typename F>
std::vector<F> floats_in_order() {
    using L = std::numeric_limits<F>;
    // For floating types min is the smallest positive normal number, not the lowest value, so the
    // denormals lie between it and zero. The two zeros are separate entries.
    return {-L::quiet_NaN(),  -L::infinity(), L::lowest(),   F(-1.5),         F(-1),    -L::min(),
            -L::denorm_min(), F(-0.0),        F(0.0),        L::denorm_min(), L::min(), F(1),
            F(1.5),           L::max(),       L::infinity(), L::quiet_NaN()};
}

TEST(FloatOrder, TotalOrderFromNegativeToPositiveNaN) {
    // Confirms that negating the NaN really set its sign bit; the expected place before minus
    // infinity depends on it.
    ASSERT_TRUE(std::signbit(floats_in_order<double>().front()));
    // Raw IEEE bits would not pass: -1 is BF F0 .. and -1.5 is BF F8 .., so the larger negative
    // would sort first wrongly reversed. The key has to turn negative values around.
    expect_ascending(floats_in_order<double>());
    expect_ascending(floats_in_order<float>());
}

TEST(FloatOrder, RandomPatternsCompareAsTheirKeys) {
    std::mt19937_64 rng(7);
    // Minus zero is its own key, just before plus zero.
    auto less = [](double a, double b) {
        // The numeric < treats both zeros as equal, so their order is added by looking at the sign
        // bits.
        return a < b || (a == b && std::signbit(a) && !std::signbit(b));
    };
    for (int i = 0; i < 4000; ++i) {
        double a = std::bit_cast<double>(rng()), b = std::bit_cast<double>(rng());
        // Any comparison with NaN is false, whereas its key does have a place in the order, so the
        // two sides could not agree.
        if (std::isnan(a) || std::isnan(b)) continue;
        EXPECT_EQ(less(a, b), before(key(a), key(b))) << a << " vs " << b;
        // Distinct doubles may round to the same float; then neither is less and the keys must be
        // equal.
        float fa = static_cast<float>(a), fb = static_cast<float>(b);
        EXPECT_EQ(less(fa, fb), before(key(fa), key(fb))) << fa << " vs " << fb;
    }
}

TEST(TextOrder, BytewiseWithPrefixesFirst) {
    // UTF-8 byte order is code-point order.
    expect_ascending<std::string>(
        {"", "\x01", "a", "a\x01", "aa", "ab", "b", "z", "\x7F", "\u00E9", "\u20AC", "\U0001F600"});
    // A text and its borrowed view have one key.
    EXPECT_EQ(key(std::string("ab")), key(std::string_view("ab")));
}

// The eight-byte length leads, so FF with length 1 comes before 00 00 with length 2, unlike plain
// lexicographic order.
TEST(ByteStringOrder, LengthFirstThenContent) {
    using B = std::vector<uint8_t>;
    expect_ascending<B>(
        {{}, {0x00}, {0xFF}, {0x00, 0x00}, {0x00, 0x01}, {0xFF, 0xFF}, {0x61, 0x62, 0x63}});
}

TEST(OptionOrder, AbsentFirst) {
    // The tag decides first: 00 for absent, 01 for present. INT64_MIN, whose payload is all zero
    // bytes, still follows the absent value.
    expect_ascending<std::optional<int64_t>>(
        {std::nullopt, INT64_MIN, -1, 0, std::numeric_limits<int64_t>::max()});
    expect_ascending<std::optional<std::string>>({std::nullopt, "", "a"});
}

TEST(UnionOrder, VariantIndexFirstThenPayload) {
    // The index outranks the payload: negative infinity follows the largest integer, and an empty
    // list comes last. Within byte strings the length leads, so 9 alone precedes 0, 0.
    expect_ascending<Item>({sample::none(), sample::null(), sample::boolean(false),
                            sample::boolean(true), sample::integer(INT64_MIN), sample::integer(-1),
                            sample::integer(0), sample::integer(INT64_MAX),
                            sample::real(-std::numeric_limits<double>::infinity()),
                            sample::real(0.5), sample::text(""), sample::text("a"),
                            sample::bytes({9}), sample::bytes({0, 0}), sample::list({})});
    expect_ascending<sample::Colour>(
        {sample::Colour::Red, sample::Colour::Green, sample::Colour::Blue});
    using E = sample::Edge;
    // Excluded has index 2, so even its lowest payload sorts after Included with 3. This is the
    // order of the keys, not of the bounds as points on a line.
    expect_ascending<E>({{E::Kind::Unbounded, 0},
                         {E::Kind::Included, -3},
                         {E::Kind::Included, 3},
                         {E::Kind::Excluded, INT64_MIN}});
}

// After a shared first element, the longer list goes on with the 00 of the next index while the
// shorter has its end byte 01. Elements of int32_t such as 0 open with 80, above 01, which turns
// the result round.
TEST(ListOrder, ElementByElementAndLongerFirstForUnionElements) {
    using sample::integer;
    using sample::list;
    // Union elements begin with 0x00, below the end byte: a list sorts before its prefixes.
    expect_ascending<Item>({list({integer(1), integer(2), integer(3)}),
                            list({integer(1), integer(2)}), list({integer(1)}),
                            list({integer(2), integer(0)}), list({integer(2)}), list({})});
    // Elements that begin above the end byte give the opposite: prefixes first.
    expect_ascending<std::vector<int32_t>>({{}, {-5}, {-5, 0}, {0}, {0, 7}, {1}});
    // The list a is 61 00 01 and the list a, b is 61 00 62 00 01, so 01 against 62 puts the
    // shorter first. This holds for non-empty texts: an empty one opens with 00, below the end
    // byte.
    expect_ascending<std::vector<std::string>>({{}, {"a"}, {"a", "b"}, {"ab"}, {"b"}});
}

TEST(MapOrder, EntryByEntry) {
    using M = std::map<std::string, int32_t>;
    // A map ends with the same 01, below the first byte of these keys, so a map sorts before its
    // extensions. The value of a shared key is compared before the next key.
    expect_ascending<M>(
        {{}, {{"a", 1}}, {{"a", 1}, {"b", 0}}, {{"a", 2}}, {{"ab", 0}}, {{"b", -9}}});
}

TEST(RecordOrder, FieldByFieldInDeclarationOrder) {
    expect_ascending<sample::Pair>(
        {{"", 9}, {"a", 0}, {"a", 1}, {"a", 65535}, {"ab", 0}, {"b", 0}});
    // A shorter first text sorts first whatever follows: its 0x00 is below every text byte.
    expect_ascending<std::tuple<std::string, uint8_t>>({{"a", 255}, {"a\x01", 0}, {"ab", 0}});
    // The i16 decides before the text is looked at: -1 is 7F FF and 0 is 80 00, so z under -1
    // still comes first.
    expect_ascending<std::tuple<int16_t, std::string>>({{-1, "z"}, {0, ""}, {0, "a"}, {1, ""}});
    expect_ascending<std::pair<bool, std::optional<uint32_t>>>(
        {{false, std::nullopt}, {false, 0}, {true, std::nullopt}, {true, 5}});
}

TEST(KeyOrder, RecordIdPartsGroupByKindThenValue) {
    using K = sample::Key;
    // The alternatives rank number, text, bytes, list. Sixteen zero bytes therefore follow the
    // text b, and the empty list closes the order.
    expect_ascending<K>({{INT64_MIN},
                         {-1},
                         {0},
                         {1},
                         {std::string("")},
                         {std::string("a")},
                         {std::string("b")},
                         {std::vector<uint8_t>(16, 0)},
                         {std::vector<Item>{}}});
}

}  // namespace
