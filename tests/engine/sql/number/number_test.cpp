/*
 * Checks the engine's Number, a value that is an int64, a double or a Decimal, from its size and
 * query text through arithmetic, ordering, hashing, conversion and parsing. Each test mostly walks
 * a table of cases and compares either a number's text, its order against another, or the message
 * of a failed Result. The small helpers feed these tables: dec builds decimals from text, outcome
 * folds success and failure into one string, sign turns an ordering into an int, and key collects
 * the bytes a number hashes. The sections lean on each other's rules: mixed arithmetic follows the
 * decimal conversion tested near the end, and equality under cmp decides which numbers must hash
 * alike.
 */
#include "engine/sql/number/number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace engine::sql {
namespace number_test {

constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Negating a NaN flips its sign bit, which shows up in the text "-NaN" and in the order, where it
// sorts below negative infinity. Plain double comparison can't tell the two NaNs apart, since a
// NaN is unequal to everything.
const double kNegNaN = -std::numeric_limits<double>::quiet_NaN();

// A parse failure is reported with EXPECT and the default Decimal is used instead, so the rest of
// the case table is still built and run. ASSERT can't be used here because it needs a function
// that returns void.
Number dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return Number(d.value_or(Decimal()));
}

// std::strong_ordering can be compared only with a literal zero. As an int the result can be
// negated for the swapped comparison and printed when a check fails.
int sign(std::strong_ordering o) {
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

// The result's query text, or the error's message.
std::string outcome(const Result<Number>& r) {
    return r.has_value() ? r.value().to_string() : r.error().message();
}

TEST(NumberShape, SmallTriviallyCopyableTagged) {
    // These are compile-time checks, so a Number that grows past 24 bytes or gains a non-trivial
    // copy stops the build instead of failing a test run.
    static_assert(sizeof(Number) <= 24);
    static_assert(std::is_trivially_copyable_v<Number>);
    static_assert(std::is_trivially_copyable_v<Decimal>);
    // Pins the numeric value of each kind, so reordering the enumerators fails here even if every
    // name stays the same.
    EXPECT_EQ(static_cast<int>(Number(1).kind()), 0);
    EXPECT_EQ(static_cast<int>(Number(1.0).kind()), 1);
    EXPECT_EQ(static_cast<int>(Number(Decimal(1)).kind()), 2);
    EXPECT_EQ(Number(5).kind_name(), "int");
    EXPECT_EQ(Number(5.0).kind_name(), "float");
    EXPECT_EQ(Number(Decimal(5)).kind_name(), "decimal");
    // A default Number is the integer zero, not an empty or unset state.
    EXPECT_TRUE(Number().is_int());
    EXPECT_EQ(Number().int_value(), 0);
}

TEST(NumberDisplay, QueryText) {
    struct Case {
        Number n;
        const char* text;
    };
    // Integers have no suffix, finite floats end in f and decimals in dec, while NaN and infinity
    // stand bare. Floats use the fewest digits that read back to the same double, written out
    // without an exponent: 1e23 becomes a 1 and 23 zeros although the nearest double is slightly
    // below that. Decimals keep their trailing zeros, as in 1.50dec.
    const Case cases[] = {
        {Number(100), "100"},
        {Number(kMinInt), "-9223372036854775808"},
        {Number(0.1), "0.1f"},
        {Number(100.0), "100f"},
        {Number(1.0), "1f"},
        {Number(-0.0), "-0f"},
        {Number(1.5), "1.5f"},
        {Number(1e23), "100000000000000000000000f"},
        {Number(1e-7), "0.0000001f"},
        {Number(-123.456), "-123.456f"},
        {Number(0.30000000000000004), "0.30000000000000004f"},
        {Number(kNaN), "NaN"},
        {Number(kNegNaN), "-NaN"},
        {Number(kInf), "inf"},
        {Number(-kInf), "-inf"},
        {dec("100"), "100dec"},
        {dec("1.50"), "1.50dec"},
        {dec("-0.001"), "-0.001dec"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.n.to_string(), c.text);

    // write_float appends to the string, hence the clear between the two uses, and adds no suffix.
    // The smallest positive double, 5e-324, needs "0." and 324 decimals, which makes 326
    // characters. 1e300 is a 1 followed by 300 zeros, 301 in all.
    std::string s;
    write_float(s, 5e-324);
    EXPECT_EQ(s.size(), 326u);
    EXPECT_EQ(s.substr(s.size() - 4), "0005");
    s.clear();
    write_float(s, 1e300);
    EXPECT_EQ(s.size(), 301u);
    EXPECT_EQ(s.substr(0, 2), "10");
}

TEST(NumberArithmetic, ResultKindFollowsTheTable) {
    // The same small, nonzero value in all three kinds, so that no operation overflows or divides
    // by zero. That matters because the try_ results below are dereferenced without a check.
    const Number i(2), f(2.0), d(Decimal(2));
    using K = Number::Kind;
    struct Case {
        Number a, b;
        K kind;
    };
    // A decimal on either side makes the result a decimal; otherwise a float on either side makes
    // it a float. Integers stay integers only among themselves, even for division.
    const Case cases[] = {
        {i, i, K::Int},     {i, f, K::Float},   {i, d, K::Decimal},
        {f, i, K::Float},   {f, f, K::Float},   {f, d, K::Decimal},
        {d, i, K::Decimal}, {d, f, K::Decimal}, {d, d, K::Decimal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Number::add(c.a, c.b).kind(), c.kind);
        EXPECT_EQ(Number::sub(c.a, c.b).kind(), c.kind);
        EXPECT_EQ(Number::mul(c.a, c.b).kind(), c.kind);
        EXPECT_EQ(Number::div(c.a, c.b).kind(), c.kind);
        EXPECT_EQ(Number::try_add(c.a, c.b)->kind(), c.kind);
        EXPECT_EQ(Number::try_sub(c.a, c.b)->kind(), c.kind);
        EXPECT_EQ(Number::try_mul(c.a, c.b)->kind(), c.kind);
        EXPECT_EQ(Number::try_div(c.a, c.b)->kind(), c.kind);
        EXPECT_EQ(Number::try_rem(c.a, c.b)->kind(), c.kind);
    }
}

TEST(NumberArithmetic, PlainOperations) {
    struct Case {
        Number got;
        const char* text;
    };
    // Unchecked integer arithmetic wraps in two's complement: the largest int64 times 2 is 2^64 -
    // 2, which reads as -2. Integer division cuts toward zero, so 7 / -2 is -3, and a zero divisor
    // gives the float NaN, changing the kind. When a decimal meets a float that no decimal can
    // hold, such as NaN, infinity or 1e30, that float counts as zero, so adding 1 gives 1dec. For
    // 0 + -0.0 the integer becomes +0.0 first, and the sum is +0.0.
    const Case cases[] = {
        {Number::add(kMaxInt, 1), "-9223372036854775808"},
        {Number::sub(kMinInt, 1), "9223372036854775807"},
        {Number::mul(kMaxInt, 2), "-2"},
        {Number::div(7, -2), "-3"},
        {Number::div(-7, 2), "-3"},
        {Number::div(kMinInt, -1), "-9223372036854775808"},
        {Number::div(1, 0), "NaN"},
        {Number::div(Number(1.0), 0), "inf"},
        // An invalid float operation gives the processor's NaN, whose sign bit is set.
        {Number::div(0, Number(0.0)), "-NaN"},
        {Number::add(1, Number(0.5)), "1.5f"},
        {Number::add(Number(1.5), dec("1")), "2.5dec"},
        {Number::add(Number(kNaN), dec("1")), "1dec"},
        {Number::add(Number(1e30), dec("1")), "1dec"},
        {Number::add(Number(kInf), dec("1")), "1dec"},
        {Number::add(0, Number(-0.0)), "0f"},
        {Number::add(0, dec("-1.50")), "-1.50dec"},
        {Number::sub(0, dec("1.50")), "-1.50dec"},
        {Number::mul(dec("1.5"), Number(2.0)), "3.0dec"},
        {Number::div(dec("1"), 3), "0.3333333333333333333333333333dec"},
        {Number::div(dec("1"), 0), "NaN"},
        {Number::div(dec("1"), Number(0.0)), "NaN"},
        // Decimal results beyond the mantissa saturate.
        {Number::add(Number(Decimal::max()), 1), "79228162514264337593543950335dec"},
        {Number::mul(Number(Decimal::max()), -2), "-79228162514264337593543950335dec"},
        {Number::div(Number(Decimal::max()), dec("-0.5")), "-79228162514264337593543950335dec"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.to_string(), c.text);
}

TEST(NumberArithmetic, CheckedOperations) {
    struct Case {
        Result<Number> got;
        const char* outcome;
    };
    // Held once because several rows below need a decimal that the next operation pushes out of
    // range.
    const Number max_dec(Decimal::max());
    // The checked forms return an error where the plain ones wrap, saturate or give NaN.
    // 3037000499 is the largest integer whose square fits in an int64; the next one would
    // overflow. Remainder takes the sign of the dividend, so -7 rem 2 is -1. The smallest int64
    // rem -1 is refused although its mathematical remainder is 0, just as the matching division
    // is, whose quotient 2^63 doesn't fit. In the float row, the largest int64 becomes 2^63 as a
    // double, and doubling it gives 2^64, printed with its shortest digits and padded with zeros.
    const Case cases[] = {
        {Number::try_add(kMaxInt, 1), "Cannot perform addition with '9223372036854775807' and '1'"},
        {Number::try_add(kMaxInt - 1, 1), "9223372036854775807"},
        {Number::try_sub(kMinInt, 1),
         "Cannot perform subtraction with '-9223372036854775808' and '1'"},
        {Number::try_mul(kMinInt, -1),
         "Cannot perform multiplication with '-9223372036854775808' and '-1'"},
        {Number::try_mul(3037000499, 3037000499), "9223372030926249001"},
        {Number::try_div(7, -2), "-3"},
        {Number::try_rem(7, -2), "1"},
        {Number::try_rem(-7, 2), "-1"},
        {Number::try_div(1, 0), "Cannot perform division with '1' and '0'"},
        {Number::try_div(kMinInt, -1),
         "Cannot perform division with '-9223372036854775808' and '-1'"},
        {Number::try_rem(5, 0), "Cannot perform remainder with '5' and '0'"},
        {Number::try_rem(kMinInt, -1),
         "Cannot perform remainder with '-9223372036854775808' and '-1'"},
        // Floats are never checked.
        {Number::try_add(Number(1e308), Number(1e308)), "inf"},
        {Number::try_div(Number(1.0), Number(0.0)), "inf"},
        {Number::try_div(Number(-1.0), 0), "-inf"},
        {Number::try_rem(Number(0.0), Number(0.0)), "-NaN"},
        {Number::try_rem(Number(-7.5), 2), "-1.5f"},
        {Number::try_rem(7, Number(0.0)), "-NaN"},
        {Number::try_mul(kMaxInt, Number(2.0)), "18446744073709552000f"},
        // Decimals: decimal texts when both are decimals, number texts otherwise.
        {Number::try_add(max_dec, dec("1")),
         "Cannot perform addition with '79228162514264337593543950335' and '1'"},
        {Number::try_add(max_dec, 1),
         "Cannot perform addition with '79228162514264337593543950335dec' and '1'"},
        {Number::try_mul(Number(1e20), max_dec),
         "Cannot perform multiplication with '100000000000000000000f' and "
         "'79228162514264337593543950335dec'"},
        {Number::try_sub(dec("-79228162514264337593543950335"), dec("0.5")),
         "Cannot perform subtraction with '-79228162514264337593543950335' and '0.5'"},
        {Number::try_div(dec("1.50"), dec("0.00")),
         "Cannot perform division with '1.50' and '0.00'"},
        {Number::try_div(Number(1.5), dec("0")), "Cannot perform division with '1.5f' and '0dec'"},
        {Number::try_div(dec("1"), Number(kNaN)), "Cannot perform division with '1dec' and 'NaN'"},
        {Number::try_rem(dec("7.5"), dec("0")), "Cannot perform remainder with '7.5' and '0'"},
        {Number::try_rem(dec("7.5"), 2), "1.5dec"},
        {Number::try_add(Number(1.5), dec("1")), "2.5dec"},
        {Number::try_div(dec("1.50"), 1), "1.50dec"},
        {Number::try_div(3, dec("4")), "0.75dec"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.got), c.outcome);
    // The message alone doesn't fix the error's kind, so the kinds are checked apart, for integers
    // and for decimals.
    EXPECT_TRUE(Number::try_add(kMaxInt, 1).error().is(ErrorKind::TryAdd));
    EXPECT_TRUE(Number::try_div(dec("1"), dec("0")).error().is(ErrorKind::TryDiv));
}

TEST(NumberArithmetic, Power) {
    struct Case {
        Number x, y;
        const char* outcome;
    };
    // Integer bases 0, 1 and -1 accept exponents of any size, since their powers never grow; 0
    // still refuses a negative one. Other bases fail once the power leaves int64: 2^63 doesn't
    // fit, but (-2)^63 is exactly the minimum. The exponent 4294967296 is 2^32, which would turn
    // into 0 if cut to 32 bits and make the answer 1. An integer base with a decimal exponent
    // gives a float, whereas a decimal base keeps the result decimal. Decimal zero to the integer
    // -1 fails, but to the decimal -1 it gives 0dec.
    const Case cases[] = {
        {2, -1, "Cannot raise the value '2' with '-1'"},
        {-1, -3, "-1"},
        {-1, -4, "1"},
        {-1, kMinInt, "1"},
        {0, 0, "1"},
        {0, 7, "0"},
        {0, -2, "Cannot raise the value '0' with '-2'"},
        {1, kMinInt, "1"},
        {2, 62, "4611686018427387904"},
        {2, 63, "Cannot raise the value '2' with '63'"},
        {-2, 63, "-9223372036854775808"},
        {3, 39, "4052555153018976267"},
        {3, 40, "Cannot raise the value '3' with '40'"},
        {7, 0, "1"},
        {2, int64_t{1} << 32, "Cannot raise the value '2' with '4294967296'"},
        {0, int64_t{1} << 32, "0"},
        {2, Number(0.5), "1.4142135623730951f"},
        {Number(2.0), 3, "8f"},
        {Number(-8.0), Number(1.0 / 3), "-NaN"},
        {Number(0.0), -1, "inf"},
        {4, dec("0.5"), "2f"},
        {Number(2.0), dec("10"), "1024f"},
        {dec("2"), -2, "0.25dec"},
        {dec("1.5"), 2, "2.25dec"},
        {dec("0"), -1, "Cannot raise the value '0' with '-1'"},
        {dec("10"), 29, "Cannot raise the value '10' with '29'"},
        {dec("0"), dec("-1"), "0dec"},
        {dec("2"), dec("3.00"), "8dec"},
        {dec("1.50"), dec("1"), "1.50dec"},
        {dec("2"), dec("4294967296"), "Cannot raise the value '2' with '4294967296'"},
        {dec("2"), Number(0.0), "1dec"},
        {dec("2"), Number(-0.0), "1dec"},
        {dec("2"), Number(3.0), "8dec"},
        {dec("2"), Number(kNaN), "Cannot raise the value '2' with 'NaN'"},
        {dec("2"), Number(-kInf), "Cannot raise the value '2' with '-inf'"},
        {dec("2"), Number(1e30),
         "Cannot raise the value '2' with '1000000000000000000000000000000'"},
        {dec("4"), Number(0.5), "2.0000000000000000000000000000dec"},
    };
    for (const Case& c : cases) {
        auto r = Number::try_pow(c.x, c.y);
        std::string got = outcome(r);
        // The string_view makes this a comparison of characters; comparing two const char pointers
        // would compare addresses.
        if (std::string_view(c.outcome) == "2.0000000000000000000000000000dec") {
            // The series result is within a few units of the last place.
            ASSERT_TRUE(r.has_value()) << got;
            // The text isn't pinned here, only the kind and a nearby value. Doubles just above 2
            // lie about 4.4e-16 apart, so a tolerance of 1e-15 allows two such steps after the
            // conversion to float.
            EXPECT_TRUE(r->is_decimal());
            EXPECT_NEAR(r->to_float(), 2.0, 1e-15) << got;
            continue;
        }
        EXPECT_EQ(got, c.outcome) << c.x.to_string() << " ** " << c.y.to_string();
    }
    // Both the int64 overflow and the negative exponent share one wording of message, so the kind
    // is pinned separately.
    EXPECT_TRUE(Number::try_pow(2, 63).error().is(ErrorKind::TryPow));
}

TEST(NumberArithmetic, NegateOrFail) {
    // Only the smallest int64 fails, because its opposite, 2^63, doesn't fit. Zero keeps a minus
    // sign in the float and decimal kinds, and a decimal keeps its scale, so 1.50 becomes
    // -1.50dec.
    EXPECT_EQ(outcome(Number::negate_or_fail(5)), "-5");
    EXPECT_EQ(outcome(Number::negate_or_fail(kMinInt)),
              "Cannot negate the value '-9223372036854775808'");
    EXPECT_EQ(outcome(Number::negate_or_fail(Number(0.0))), "-0f");
    EXPECT_EQ(outcome(Number::negate_or_fail(dec("1.50"))), "-1.50dec");
    EXPECT_EQ(outcome(Number::negate_or_fail(dec("0"))), "-0dec");
}

TEST(NumberOrder, MixedKinds) {
    const double neg_nan = kNegNaN;
    struct Case {
        Number a, b;
        int order;
    };
    // Integers aren't simply turned into doubles: 9007199254740993 is 2^53 + 1, which would round
    // to 2^53 and wrongly look equal to it. In the same way the largest int64 must stay below the
    // float 2^63. A positive NaN sorts above every other number here and a negative NaN below,
    // whatever the other kind is. The float 0.1 equals the decimal 0.1 although the double's exact
    // value is slightly more than a tenth, so this isn't a comparison of exact binary values.
    const Case cases[] = {
        {3, Number(3.0), 0},
        {3, Number(3.5), -1},
        {-2, Number(-2.5), 1},
        {0, Number(-0.0), 0},
        {Number(-0.0), Number(0.0), 0},
        {9007199254740993, Number(9007199254740992.0), 1},
        {9007199254740992, Number(9007199254740992.0), 0},
        {kMaxInt, Number(9.3e18), -1},
        {kMaxInt, Number(9223372036854775808.0), -1},
        {kMinInt, Number(-9223372036854775808.0), 0},
        {kMinInt, Number(-1e300), 1},
        {kMaxInt, Number(kInf), -1},
        {kMinInt, Number(-kInf), 1},
        {kMaxInt, Number(kNaN), -1},
        {kMinInt, Number(neg_nan), 1},
        {Number(kNaN), Number(kInf), 1},
        {Number(neg_nan), Number(-kInf), -1},
        {Number(kNaN), dec("79228162514264337593543950335"), 1},
        {Number(neg_nan), dec("-79228162514264337593543950335"), -1},
        {Number(kInf), dec("79228162514264337593543950335"), 1},
        {Number(-kInf), dec("-79228162514264337593543950335"), -1},
        {Number(1e300), dec("79228162514264337593543950335"), 1},
        {Number(-1e300), dec("-79228162514264337593543950335"), -1},
        {dec("1.50"), dec("1.5"), 0},
        {dec("-0"), 0, 0},
        {dec("1"), 1, 0},
        {dec("1.000001"), 1, 1},
        {dec("-9223372036854775808"), kMinInt, 0},
        {dec("9223372036854775808"), kMaxInt, 1},
        {Number(0.5), dec("-0.5"), 1},
        {Number(0.1), dec("0.1"), 0},
        {Number(0.30000000000000004), dec("0.3"), 1},
        // Not exact: the passes see the float's extra digits as a larger fraction.
        {Number(0.1 + 0.2), dec("0.30000000000000004"), 1},
        {Number(1.0), dec("1.0000000000000000000000000001"), -1},
        {Number(-1.0), dec("-1.0000000000000000000000000001"), 1},
        {Number(2.5), dec("2.5"), 0},
        {Number(-2.75), dec("-2.75"), 0},
        {Number(1e20), dec("100000000000000000000"), 0},
        {Number(1e20), dec("100000000000000000000.1"), -1},
        {Number(0.25), dec("0.2500000000000000000000000001"), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(Number::cmp(c.a, c.b)), c.order)
            << c.a.to_string() << " vs " << c.b.to_string();
        // Each row is also run with its sides swapped, which must give the opposite sign; this
        // covers both the int-float and float-int paths from one entry.
        EXPECT_EQ(sign(Number::cmp(c.b, c.a)), -c.order)
            << c.b.to_string() << " vs " << c.a.to_string();
        // Equality has to agree with cmp giving zero, or sorting and lookup would disagree about
        // duplicates.
        EXPECT_EQ(c.a == c.b, c.order == 0) << c.a.to_string() << " == " << c.b.to_string();
    }
}

TEST(NumberOrder, FloatsInTotalOrder) {
    // A quiet NaN with one extra low bit set in its payload. It sorts after the ordinary NaN and
    // is unequal to it, so NaNs are told apart by their bits.
    const double payload_nan = std::bit_cast<double>(uint64_t{0x7ff8000000000001});
    // Strictly ascending.
    const std::vector<double> ascending = {kNegNaN, -kInf, -1e300, -1.0, -5e-324, 0.0,
                                           5e-324,  1.0,   1e300,  kInf, kNaN,    payload_nan};
    // The positions in the list are the expected order, so every pair is checked, including each
    // value against itself. Negative zero is left out of the list because it equals 0.0 and would
    // break strict ascent; its equality is checked below.
    for (size_t i = 0; i < ascending.size(); ++i)
        for (size_t j = 0; j < ascending.size(); ++j)
            EXPECT_EQ(sign(Number::cmp(Number(ascending[i]), Number(ascending[j]))),
                      i < j ? -1 : (i > j ? 1 : 0))
                << i << " " << j;
    EXPECT_EQ(Number(kNaN), Number(kNaN));
    EXPECT_NE(Number(kNaN), Number(payload_nan));
    EXPECT_EQ(Number(-0.0), Number(0.0));
}

TEST(NumberOrder, TotalOrderOverASample) {
    // The sample puts equal values of different kinds side by side, such as -0.0, 0 and 0.00, and
    // near neighbours such as 0.1 and 0.1000000000000000000000000001. A comparison that rounds
    // differently per pair of kinds would most easily lose transitivity there.
    std::vector<Number> sample = {Number(kNegNaN),
                                  Number(-kInf),
                                  dec("-79228162514264337593543950335"),
                                  kMinInt,
                                  Number(-2.5),
                                  dec("-2.5"),
                                  -2,
                                  dec("-0.5"),
                                  Number(-0.0),
                                  0,
                                  dec("0.00"),
                                  Number(0.1),
                                  dec("0.1"),
                                  dec("0.1000000000000000000000000001"),
                                  1,
                                  Number(1.0),
                                  dec("1.50"),
                                  2,
                                  Number(9007199254740992.0),
                                  9007199254740993,
                                  kMaxInt,
                                  Number(1e20),
                                  dec("100000000000000000000"),
                                  Number(Decimal::max()),
                                  Number(1e300),
                                  Number(kInf),
                                  Number(kNaN)};
    // Runs over all ordered triples, 27 * 27 * 27 = 19683 of them, so values added to the sample
    // raise the cost with the cube of its size.
    for (const Number& a : sample)
        for (const Number& b : sample) {
            EXPECT_EQ(sign(Number::cmp(a, b)), -sign(Number::cmp(b, a)));
            for (const Number& c : sample) {
                // Transitivity is checked for "less or equal", which covers equality too: if a, b
                // and c are all equal, the triple read backwards is also visited, and together
                // they force cmp(a, c) to be 0.
                if (Number::cmp(a, b) <= 0 && Number::cmp(b, c) <= 0) {
                    EXPECT_LE(sign(Number::cmp(a, c)), 0)
                        << a.to_string() << " " << b.to_string() << " " << c.to_string();
                }
            }
        }
}

// Returns just the bytes that hash_bytes wrote, not the whole buffer. The buffer must hold
// kHashBytesMax bytes, because the length is known only after the call.
std::vector<uint8_t> key(const Number& n) {
    uint8_t buf[Number::kHashBytesMax];
    size_t len = n.hash_bytes(buf);
    return {buf, buf + len};
}

TEST(NumberHash, EqualNumbersHashAlike) {
    // Within a group every member is equal under cmp, whatever its kind or scale, so they must be
    // interchangeable as hash keys. 0x1p70 and 1e20 lie beyond int64, so there a float and a
    // decimal must agree without an integer form to share.
    const std::vector<std::vector<Number>> groups = {
        {1, Number(1.0), dec("1"), dec("1.000")},
        {0, Number(0.0), Number(-0.0), dec("0"), dec("-0.00")},
        {-7, Number(-7.0), dec("-7.0")},
        {kMinInt, Number(-9223372036854775808.0), dec("-9223372036854775808")},
        {Number(1e20), dec("100000000000000000000")},
        {Number(0x1p70), dec("1180591620717411303424")},
        {Number(0.1), dec("0.1")},
        {Number(2.5), dec("2.50")},
        {Number(-1234.5625), dec("-1234.5625")},
        {dec("1.5"), dec("1.50")},
        {dec("79228162514264337593543950335"), dec("79228162514264337593543950335.0")},
        {dec("12345678901234567890123.5"), dec("12345678901234567890123.50000")},
        {Number(kNaN), Number(kNaN)},
        {Number(kInf), Number(kInf)},
        {Number(1e300), Number(1e300)},
    };
    for (const auto& g : groups) {
        for (const Number& a : g)
            for (const Number& b : g) {
                // If the values aren't equal the group itself is wrong, so the test stops here
                // before judging their hashes.
                ASSERT_EQ(a, b) << a.to_string() << " " << b.to_string();
                // The bytes are compared as well as the final hash, so a mismatch shows up in the
                // encoding itself.
                EXPECT_EQ(key(a), key(b)) << a.to_string() << " " << b.to_string();
                EXPECT_EQ(a.hash(), b.hash());
            }
    }
    // An Int feeds its own 8 little-endian bytes.
    std::vector<uint8_t> one = {1, 0, 0, 0, 0, 0, 0, 0};
    // The float 1.0 is used on purpose: a whole float within the int64 range has to feed the
    // integer's bytes, or it would not match Number(1).
    EXPECT_EQ(key(Number(1.0)), one);
    // Values of different groups, and near neighbours, differ.
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t j = i + 1; j < groups.size(); ++j)
            EXPECT_NE(groups[i][0].hash(), groups[j][0].hash()) << i << " " << j;
    // Values that differ only in a late digit or in the fraction, such as 0.0001 and 0.00011, to
    // catch an encoding that drops part of the fraction.
    const std::vector<Number> distinct = {Number(0.1),
                                          Number(0.2),
                                          dec("0.1"),
                                          dec("0.2"),
                                          dec("0.3"),
                                          Number(0.3),
                                          dec("1.5"),
                                          dec("2.5"),
                                          Number(1.25),
                                          Number(1.75),
                                          dec("0.0001"),
                                          dec("0.00011"),
                                          dec("0.1000000000000000000000000001")};
    // Some entries are equal across kinds, such as the float 0.1 and the decimal 0.1; those pairs
    // are skipped, since they must share a key. For the others the bytes have to differ.
    for (size_t i = 0; i < distinct.size(); ++i)
        for (size_t j = 0; j < distinct.size(); ++j)
            if (distinct[i] != distinct[j]) {
                EXPECT_NE(key(distinct[i]), key(distinct[j]))
                    << distinct[i].to_string() << " " << distinct[j].to_string();
            }
}

TEST(NumberConversion, AsUsize) {
    constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();
    struct Case {
        Number n;
        uint64_t index;
    };
    // Each kind has its own rule. An integer keeps its bits, so -1 becomes 2^64 - 1. A float loses
    // its fraction and is clamped: negatives and NaN give 0, and anything from 2^64 up gives the
    // maximum. A decimal loses its fraction too, but one that is negative or too big gives 0. The
    // largest decimal, 2^96 - 1, shows that this isn't wrapping, which would give 2^64 - 1.
    const Case cases[] = {
        {3, 3},
        {-1, kMaxU},
        {kMinInt, uint64_t{1} << 63},
        {Number(2.9), 2},
        {Number(-3.5), 0},
        {Number(-0.5), 0},
        {Number(kNaN), 0},
        {Number(1e20), kMaxU},
        {Number(18446744073709551616.0), kMaxU},
        {Number(kInf), kMaxU},
        {Number(-kInf), 0},
        {dec("2.9"), 2},
        {dec("-1"), 0},
        {dec("-0.5"), 0},
        {dec("18446744073709551615.9"), kMaxU},
        {dec("18446744073709551616"), 0},
        {dec("79228162514264337593543950335"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.n.as_usize(), c.index) << c.n.to_string();
}

TEST(NumberConversion, ToIntFloatDecimal) {
    // The result is empty unless the value is whole. A whole float outside the range is clamped
    // instead, so 1e300 gives the largest int64, but infinity and NaN give nothing. A decimal's
    // trailing zeros don't count as a fraction.
    EXPECT_EQ(Number(42).to_int(), 42);
    EXPECT_EQ(Number(3.0).to_int(), 3);
    EXPECT_FALSE(Number(3.5).to_int());
    EXPECT_EQ(Number(1e300).to_int(), kMaxInt);
    EXPECT_EQ(Number(-1e300).to_int(), kMinInt);
    EXPECT_FALSE(Number(kNaN).to_int());
    EXPECT_FALSE(Number(kInf).to_int());
    EXPECT_EQ(dec("5.00").to_int(), 5);
    EXPECT_FALSE(dec("5.01").to_int());

    // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. The largest
    // int64 rounds up to 2^63, so a trip through float can leave the int64 range.
    EXPECT_EQ(Number(9007199254740993).to_float(), 9007199254740992.0);
    EXPECT_EQ(Number(kMaxInt).to_float(), 9223372036854775808.0);
    EXPECT_EQ(dec("0.1").to_float(), 0.1);

    EXPECT_EQ(Number(kMinInt).to_decimal().to_string(), "-9223372036854775808");
    EXPECT_EQ(Number(0.1).to_decimal().to_string(), "0.1");
    EXPECT_EQ(Number(-0.0).to_decimal().to_string(), "-0");
    // NaN, infinity and floats too large for a decimal become the default Decimal without any
    // error, so a caller that cares must test for them first.
    EXPECT_TRUE(Number(kNaN).to_decimal().identical(Decimal()));
    EXPECT_TRUE(Number(-kInf).to_decimal().identical(Decimal()));
    EXPECT_TRUE(Number(1e30).to_decimal().identical(Decimal()));
    EXPECT_EQ(dec("1.50").to_decimal().to_string(), "1.50");

    EXPECT_TRUE(Number(kNaN).is_nan());
    EXPECT_FALSE(dec("1").is_nan());
    // is_integer asks about the value, not the kind: 4.0 passes as a float and as a decimal.
    EXPECT_TRUE(Number(4.0).is_integer());
    EXPECT_FALSE(Number(kInf).is_integer());
    EXPECT_FALSE(dec("4.5").is_integer());
    EXPECT_TRUE(dec("4.0").is_integer());
}

TEST(NumberText, ParseIntegers) {
    struct Case {
        const char* in;
        const char* out;  // the value's digits or the failure message
    };
    // An optional sign and leading zeros are accepted, but no spaces, underscores or fraction.
    // Digits are read from the left and overflow ends the reading, so "99999999999999999999x" is
    // reported as too large and the x is never reached.
    const Case cases[] = {
        {"42", "42"},
        {"+42", "42"},
        {"-42", "-42"},
        {"007", "7"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "number too large to fit in target type"},
        {"-9223372036854775809", "number too small to fit in target type"},
        {"99999999999999999999x", "number too large to fit in target type"},
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {" 42", "invalid digit found in string"},
        {"4_2", "invalid digit found in string"},
        {"42.0", "invalid digit found in string"},
        {"1e3", "invalid digit found in string"},
        {"--1", "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        std::string_view why;
        auto v = Number::parse_int(c.in, &why);
        // On success the digits are compared, otherwise the reason. Both arms are made std::string
        // so the conditional has one type.
        EXPECT_EQ(v ? std::to_string(*v) : std::string(why), c.out) << c.in;
    }
}

TEST(NumberText, ParseFloats) {
    struct Case {
        const char* in;
        double out;
    };
    // Overflow and underflow aren't failures: 1e400 reads as infinity and 1e-400 as zero. A digit
    // is needed on one side of the point, so "5." and ".5" pass while "." doesn't.
    const Case cases[] = {
        {"1.5", 1.5},         {"-2", -2.0},           {"+0.25", 0.25},
        {"1e3", 1000.0},      {"1E-3", 1e-3},         {"5.", 5.0},
        {".5", 0.5},          {"1e400", kInf},        {"-1e400", -kInf},
        {"1e-400", 0.0},      {"0.000001e-400", 0.0}, {"inf", kInf},
        {"-Infinity", -kInf}, {"INF", kInf},          {"99999999999999999999", 1e20},
    };
    for (const Case& c : cases) {
        auto v = Number::parse_float(c.in);
        ASSERT_TRUE(v) << c.in;
        EXPECT_EQ(*v, c.out) << c.in;
    }
    // A NaN is unequal to itself and -0.0 equals 0.0, so the value comparison in the loop can't
    // check these; the sign bit is read directly.
    EXPECT_TRUE(std::isnan(*Number::parse_float("NaN")));
    EXPECT_TRUE(std::signbit(*Number::parse_float("-nan")));
    EXPECT_TRUE(std::signbit(*Number::parse_float("-1e-400")));
    // "1.5f" is refused, so the suffixed text that to_string gives for a float can't be read back
    // by parse_float.
    for (const char* bad : {"", "abc", "1.5f", " 1", "1 ", "1e", "1e+", ".", "+", "nan(1)", "1.2.3",
                            "0x10", "infin"}) {
        std::string_view why;
        EXPECT_FALSE(Number::parse_float(bad, &why)) << bad;
        // The first character is zero only for the empty string, which has its own message.
        EXPECT_EQ(why, *bad ? "invalid float literal" : "cannot parse float from empty string")
            << bad;
    }
}

TEST(NumberText, ParseNumberTriesIntegerFirst) {
    EXPECT_TRUE(Number::parse("12")->is_int());
    EXPECT_EQ(Number::parse("12")->int_value(), 12);
    EXPECT_TRUE(Number::parse("1e3")->is_float());
    EXPECT_EQ(Number::parse("1e3")->float_value(), 1000.0);
    // Twenty nines don't fit in an int64, so the failed integer reading falls back to a float
    // instead of reporting overflow.
    auto nines = Number::parse("99999999999999999999");
    ASSERT_TRUE(nines);
    EXPECT_TRUE(nines->is_float());
    // Suffixed decimal text isn't accepted here, so parse gives integers and floats but rejects
    // "1.5dec".
    EXPECT_FALSE(Number::parse("1.5dec"));
    EXPECT_FALSE(Number::parse(""));
}

}  // namespace number_test
}  // namespace engine::sql
