/*
 * Pins down a decimal made of a 96-bit mantissa, a scale of 0 to 28 and a sign. Most tests are
 * tables of text in and text out, joined by dec and text_of, because the printed form shows scale
 * and sign that a numeric comparison would ignore. Conversions from and to double are also run on
 * generated values and compared with an independent reference: big-integer arithmetic in
 * float_oracle one way, the C library's strtod the other. Both generated runs take their seed
 * count from the same environment variable, so a failure can be repeated from its seed.
 */
#include "engine/sql/number/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace engine::sql {
namespace decimal_test {

// Fails the test without stopping it when the text does not parse, then carries on with a default
// Decimal. A fatal assertion needs a function returning void, so it cannot be used here.
Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

// Folds a missing result into the word "none", so one string column in a table can expect either a
// value or a failure. Comparing text also tells 2.50 from 2.5.
std::string text_of(const std::optional<Decimal>& d) {
    return d ? d->to_string() : "none";
}

// 2^96 - 1, the largest mantissa, at scale 0. It has 29 digits, but not every 29-digit number
// fits.
constexpr const char* kMax = "79228162514264337593543950335";

TEST(DecimalParse, PlainText) {
    struct Case {
        const char* in;
        const char* out;  // text after parsing, or the failure message
    };
    // Half to even at work: 1.5 units of the 28th place become 2, and 2.5 units also become 2,
    // while 2.50001 units become 3. Twenty-nine nines exceed the mantissa, so 9.99...9 loses a
    // digit and turns into 10 with 27 decimals. At scale 0, ...334.5 stays at the even ...334, but
    // ...335.5 would become 2^96 and fails.
    const Case cases[] = {
        {"0", "0"},
        {"-0", "-0"},
        {"1.50", "1.50"},
        {"+1.5", "1.5"},
        {"-12.345", "-12.345"},
        {"000123.4500", "123.4500"},
        {"1_000.5", "1000.5"},
        {"1__0", "10"},
        {".5", "0.5"},
        {"5.", "5"},
        {kMax, kMax},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
        // Digits beyond the mantissa are rounded away, half to even.
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        {"0.000000000000000000000000000250001", "0.0000000000000000000000000003"},
        {"9.9999999999999999999999999999", "10.000000000000000000000000000"},
        {"1.00000000000000000000000000000000000000000000000000000000000000000001",
         "1.0000000000000000000000000000"},
        {"79228162514264337593543950336", "Invalid decimal: overflow from too many digits"},
        // The integer part fits but rounding carries it past the mantissa.
        {"79228162514264337593543950335.5", "Invalid decimal: overflow from too many digits"},
        {"79228162514264337593543950334.5", "79228162514264337593543950334"},
        {"", "Invalid decimal: empty"},
        {"-", "Invalid decimal: empty"},
        {".", "Invalid decimal: empty"},
        {"1.2.3", "Invalid decimal: two decimal points"},
        {"1e5", "Invalid decimal: unknown character"},
        {"1.5dec", "Invalid decimal: unknown character"},
        {" 1", "Invalid decimal: unknown character"},
        {"_1", "Invalid decimal: unknown character"},
        {"1_", "Invalid decimal: unknown character"},
        {"1_.5", "Invalid decimal: unknown character"},
    };
    for (const Case& c : cases) {
        std::string_view why;
        auto d = Decimal::parse(c.in, &why);
        // The message is read only when parsing failed, so a row cannot pass by leaving a message
        // beside a valid number.
        EXPECT_EQ(d ? d->to_string() : std::string(why), c.out) << c.in;
    }
}

TEST(DecimalParse, Scientific) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The exponent moves the scale: -2.50e+1 goes from two decimals to one, and 1e2 is written out
    // as 100 because a scale is not negative. Overflow is judged after the exponent is applied:
    // the 63-digit number fits with e-60, which leaves 3 integer digits, but not with e-30, which
    // leaves 33.
    const Case cases[] = {
        {"1e2", "100"},
        {"1E2", "100"},
        {"1.5e-3", "0.0015"},
        {"-2.50e+1", "-25.0"},
        {"1e28", "10000000000000000000000000000"},
        {"1e29", "Invalid decimal: overflow from too many digits"},
        {"0e100", "0"},
        {"123456789012345678901234567890123456789012345678901234567890123e-60",
         "123.45678901234567890123456789"},
        {"123456789012345678901234567890123456789012345678901234567890123e-30",
         "Invalid decimal: overflow from too many digits"},
        {"1e-28", "0.0000000000000000000000000001"},
        {"1e-29", "0.0000000000000000000000000000"},
        {"7", "7"},
        {"1e", "Invalid decimal: invalid exponent"},
        {"1e+", "Invalid decimal: invalid exponent"},
        {"1e5x", "Invalid decimal: invalid exponent"},
        {"e5", "Invalid decimal: empty"},
    };
    for (const Case& c : cases) {
        std::string_view why;
        auto d = Decimal::parse_scientific(c.in, &why);
        EXPECT_EQ(d ? d->to_string() : std::string(why), c.out) << c.in;
    }
}

TEST(DecimalText, KeepsScaleAndSign) {
    EXPECT_EQ(Decimal(-42).to_string(), "-42");
    // from_parts takes mantissa, scale and sign, and the scale sets where the point goes: 5 at
    // scale 3 is padded to 0.005.
    EXPECT_EQ(Decimal::from_parts(5, 3, false)->to_string(), "0.005");
    EXPECT_EQ(Decimal::from_parts(150, 2, true)->to_string(), "-1.50");
    EXPECT_EQ(Decimal::from_parts(0, 2, false)->to_string(), "0.00");
    EXPECT_EQ(Decimal::max().to_string(), kMax);
    EXPECT_EQ(Decimal::from_parts(Decimal::max().mantissa(), 28, true)->to_string(),
              "-7.9228162514264337593543950335");
    // Both limits sit one step past the last accepted value: a mantissa of 2^96, then a scale of
    // 29.
    EXPECT_FALSE(Decimal::from_parts(Decimal::max().mantissa() + 1, 0, false));
    EXPECT_FALSE(Decimal::from_parts(1, 29, false));
    // The magnitude 2^63 has no positive int64_t, so the sign must be split off without negating
    // in 64 bits.
    EXPECT_EQ(Decimal(std::numeric_limits<int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_u64(std::numeric_limits<uint64_t>::max()).to_string(),
              "18446744073709551615");
}

// Operands are kept as text so that their scales are part of the case: 1.50 and 1.5 are different
// inputs.
struct ArithCase {
    char op;
    const char* a;
    const char* b;
    const char* out;  // "none" when not representable
};

// Maps a table row's operator to the matching checked method. Any other character gives nullopt,
// which text_of prints as "none".
std::optional<Decimal> apply(char op, Decimal a, Decimal b) {
    switch (op) {
        case '+':
            return a.checked_add(b);
        case '-':
            return a.checked_sub(b);
        case '*':
            return a.checked_mul(b);
        case '/':
            return a.checked_div(b);
        case '%':
            return a.checked_rem(b);
    }
    return std::nullopt;
}

TEST(DecimalArithmetic, ExactAndRounded) {
    // The rows around kMax separate a true half from a near one. kMax - 0.5 is ...334.5 and stays
    // at the even 334; kMax - 1.5 is ...333.5 and goes up to 334. Taking away slightly less than a
    // half leaves just over ...334.5, which gives 335, so digits far below the rounding point must
    // still count. kMax % 7e-28 is exactly zero because 2^96 - 1 is a multiple of 7, but bringing
    // both to scale 28 takes far more than 128 bits.
    const ArithCase cases[] = {
        // A sum keeps the larger scale.
        {'+', "1.50", "1", "2.50"},
        {'+', "0.1", "0.2", "0.3"},
        {'+', "-1.5", "1.5", "0.0"},
        {'-', "1", "0.001", "0.999"},
        {'-', "-5", "-7.25", "2.25"},
        {'+', "0.0000000000000000000000000001", "1000000000000000000000000000",
         "1000000000000000000000000000.0"},
        // Too many digits: rounded half to even to fit the mantissa.
        {'+', "7.9228162514264337593543950335", "0.0000000000000000000000000002",
         "7.922816251426433759354395034"},
        {'-', kMax, "0.5", "79228162514264337593543950334"},
        {'-', kMax, "1.5", "79228162514264337593543950334"},
        {'-', kMax, "0.50000000000000000000000001", "79228162514264337593543950334"},
        {'-', kMax, "0.49999999999999999999999999", "79228162514264337593543950335"},
        // 96-bit overflow.
        {'+', kMax, "1", "none"},
        {'+', kMax, "0.5", "none"},
        {'-', "-79228162514264337593543950335", "1", "none"},
        {'+', kMax, "0.4", "79228162514264337593543950335"},
        // A product has the sum of the scales before rounding.
        {'*', "1.5", "1.5", "2.25"},
        {'*', "0.10", "0.10", "0.0100"},
        {'*', "-2", "3.5", "-7.0"},
        {'*', "0.0000000000000000000000000001", "0.5", "0.0000000000000000000000000000"},
        {'*', "0.0000000000000000000000000001", "1.5", "0.0000000000000000000000000002"},
        {'*', "0.0000000000000000000000000001", "2.5", "0.0000000000000000000000000002"},
        {'*', "0.0000000000000000000000000001", "2.5000001", "0.0000000000000000000000000003"},
        {'*', "1.0000000000000000000000000001", "1.0000000000000000000000000001",
         "1.0000000000000000000000000002"},
        {'*', "4294967296", "4294967296", "18446744073709551616"},
        {'*', "281474976710656", "281474976710656", "none"},  // 2^96
        {'*', "39614081257132168796771975168", "2", "none"},
        {'*', "39614081257132168796771975168", "1.9999999999999999999999999999",
         "79228162514264337593543950332"},
        // Quotients: exact when the expansion ends, else as many digits as fit.
        {'/', "1", "4", "0.25"},
        {'/', "10", "4", "2.5"},
        {'/', "6", "2", "3"},
        {'/', "1.50", "1", "1.50"},
        {'/', "1", "3", "0.3333333333333333333333333333"},
        {'/', "2", "3", "0.6666666666666666666666666667"},
        {'/', "100", "3", "33.333333333333333333333333333"},
        {'/', "-7", "2", "-3.5"},
        {'/', "1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
        {'/', kMax, "0.1", "none"},
        {'/', kMax, "1.0000000000000000000000000001", "79228162514264337593543950327"},
        {'/', "0", "5", "0"},
        {'/', "1", "0", "none"},
        {'/', "1", "0.000", "none"},
        // Remainders: truncated division, the dividend's sign.
        {'%', "-7", "2", "-1"},
        {'%', "7", "-2", "1"},
        {'%', "7.5", "2", "1.5"},
        {'%', "-7.5", "2", "-1.5"},
        {'%', "1", "0.3", "0.1"},
        {'%', "5", "10", "5"},
        {'%', kMax, "0.0000000000000000000000000007", "0.0000000000000000000000000000"},
        {'%', "0.0000000000000000000000000007", kMax, "0.0000000000000000000000000007"},
        {'%', "6", "3", "0"},
        {'%', "1", "0", "none"},
    };
    for (const ArithCase& c : cases) {
        EXPECT_EQ(text_of(apply(c.op, dec(c.a), dec(c.b))), c.out)
            << c.a << " " << c.op << " " << c.b;
    }
}

// The clamp follows the sign of the true result, not of the left operand: max times -2 becomes the
// minimum. A result that fits is returned unchanged.
TEST(DecimalArithmetic, SaturatingKeepsTheSignOfTheOverflow) {
    EXPECT_EQ(Decimal::max().saturating_add(Decimal(1)).to_string(), kMax);
    EXPECT_EQ(Decimal::min().saturating_sub(Decimal(1)).to_string(), std::string("-") + kMax);
    EXPECT_EQ(Decimal::max().saturating_mul(Decimal(-2)).to_string(), std::string("-") + kMax);
    EXPECT_EQ(Decimal(2).saturating_add(Decimal(3)).to_string(), "5");
}

// A zero from checked arithmetic is unsigned even when both operands are negative zeros. Negation
// is different: it flips the sign of zero too, as the last check shows.
TEST(DecimalArithmetic, ZeroResultsCarryNoSign) {
    EXPECT_FALSE(dec("-1.5").checked_add(dec("1.5"))->is_sign_negative());
    EXPECT_FALSE(dec("-0").checked_add(dec("-0"))->is_sign_negative());
    EXPECT_FALSE(dec("-1").checked_mul(Decimal())->is_sign_negative());
    EXPECT_FALSE(dec("-6").checked_rem(dec("3"))->is_sign_negative());
    EXPECT_TRUE((-Decimal()).is_sign_negative());
}

TEST(DecimalPower, IntegerExponent) {
    struct Case {
        const char* base;
        int64_t exp;
        const char* out;
    };
    // The extreme exponents demand more than a plain loop: 1 to the power 2^63 - 1 cannot be
    // multiplied out step by step, and the magnitude of the int64_t minimum does not fit in
    // int64_t. That minimum is even, so -1 gives 1. Zero to a negative power has no reciprocal and
    // fails, while 0^0 is 1.
    const Case cases[] = {
        {"2", 10, "1024"},
        {"2", -2, "0.25"},
        {"-2", 3, "-8"},
        {"1.5", 2, "2.25"},
        {"10", 28, "10000000000000000000000000000"},
        {"10", 29, "none"},
        // The reciprocal of a power that does not fit fails, even if it would round to 0.
        {"10", -29, "none"},
        {"10", -28, "0.0000000000000000000000000001"},
        {"0", 0, "1"},
        {"0", 5, "0"},
        {"0", -1, "none"},
        {"1", std::numeric_limits<int64_t>::max(), "1"},
        {"-1", std::numeric_limits<int64_t>::min(), "1"},
        {"0.5", 2, "0.25"},
        {"2", 96, "none"},
        {"2", 95, "39614081257132168796771975168"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(dec(c.base).checked_powi(c.exp)), c.out) << c.base << "^" << c.exp;
}

TEST(DecimalPower, DecimalExponent) {
    struct Case {
        const char* base;
        const char* exp;
        const char* out;
    };
    // An exponent counts as whole by its value, not its scale, so 3.000 gives exactly 8. Exponents
    // of 2^32 in size give no result here, even for 1.5^-4294967296, whose true value is nearly
    // zero.
    const Case exact[] = {
        {"5", "0", "1"},
        {"0", "0", "1"},
        {"0", "-1", "0"},  // a zero base gives 0 even for a negative exponent
        {"0", "0.5", "0"},
        {"1.000", "123.456", "1"},
        {"3.7", "1.00", "3.7"},
        {"2", "3.000", "8"},
        {"2", "-2.0", "0.25"},
        {"2", "4294967296", "none"},
        {"1.5", "-4294967296", "none"},
    };
    for (const Case& c : exact)
        EXPECT_EQ(text_of(dec(c.base).checked_pow(dec(c.exp))), c.out) << c.base << "^" << c.exp;

    // Non-integral exponents go through the series; checked against known values.
    const Case approx[] = {
        {"2", "0.5", "1.4142135623730950488016887242"},
        {"10", "0.5", "3.1622776601683793319988935444"},
        {"100", "1.5", "1000"},
        {"0.25", "-0.5", "2"},
        {"1.5", "2.5", "2.7556759606310753604719445840"},
        {"-8", "0.5", "-2.8284271247461900976033774484"},  // takes the sign of the base
        {"80000000", "3.7", "none"},                       // beyond the mantissa
    };
    for (const Case& c : approx) {
        auto r = dec(c.base).checked_pow(dec(c.exp));
        // This must come before the expected text is parsed, since "none" is not a decimal and dec
        // would report a failure.
        if (std::string_view(c.out) == "none") {
            EXPECT_FALSE(r) << c.base << "^" << c.exp;
            continue;
        }
        ASSERT_TRUE(r) << c.base << "^" << c.exp;
        Decimal want = dec(c.out);
        Decimal err = r->checked_sub(want)->abs();
        // The tolerance grows with the expected value and has a small fixed part, so a large
        // result such as 1000 may differ by more than 1.414..., and a small one still has room in
        // its last digits.
        Decimal tolerance = want.abs()
                                .checked_mul(dec("0.00000000000000000000000001"))
                                ->checked_add(dec("0.0000000000000000000000000010"))
                                .value();
        EXPECT_LE(err, tolerance) << c.base << "^" << c.exp << " gave " << r->to_string();
    }
}

TEST(DecimalCompare, NumericValueOnly) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // kMax and 7.92...335 share the same mantissa and differ only in scale, so comparing mantissas
    // without aligning them would call them equal. Zeros are equal whatever their sign or scale.
    const Case cases[] = {
        {"1.50", "1.5", 0},
        {"0", "-0.000", 0},
        {"-1", "0", -1},
        {"-0.0000000000000000000000000001", "0", -1},
        {"-2", "-1.5", -1},
        {"2", "1.9999999999999999999999999999", 1},
        {kMax, "7.9228162514264337593543950335", 1},
        {"-79228162514264337593543950335", "-7.9228162514264337593543950335", -1},
        {"0.1", "0.10000000000000000000000000", 0},
        {"10", "9.99", 1},
    };
    for (const Case& c : cases) {
        auto o = dec(c.a) <=> dec(c.b);
        int got = o < 0 ? -1 : (o > 0 ? 1 : 0);
        EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
        // Swapping the operands must give the opposite order, which catches a comparison that
        // aligns only one side correctly.
        auto r = dec(c.b) <=> dec(c.a);
        EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(DecimalFromFloat, KeepsTheDigitsTheFloatCarries) {
    struct Case {
        double in;
        const char* out;
    };
    // Digits go while the mantissa is 2^52 (4503599627370496) or more. 9133920171659405 is above
    // that, so its last 5 is dropped and rounds up to 9.13392017165941, where half to even would
    // have kept ...940. In 8.463479819592647e-15 the digits 47 lie past the 28th place: the 7
    // turns the 4 into a 5, which turns the 6 before it into 7. Rounding once would have left the
    // 6.
    const Case cases[] = {
        {0.1, "0.1"},
        {0.30000000000000004, "0.3"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {123456.789, "123456.789"},
        {1e20, "100000000000000000000"},
        {1e25, "10000000000000000905969664"},
        {9007199254740993.0, "9007199254740992"},
        {3.0, "3"},
        {1e-10, "0.0000000001"},
        {1e-28, "0.0000000000000000000000000001"},
        {1e-30, "0"},
        {std::numeric_limits<double>::denorm_min(), "0"},
        {-0.0, "-0"},
        {0.0, "0"},
        // Digits are dropped one at a time, each rounding half up.
        {2.9607267308315155, "2.960726730831516"},
        {9.133920171659405, "9.13392017165941"},
        {7.9228162514264e28, "79228162514264003342009106432"},
        // A drop that carries from the one before rounds a 4 up.
        {8.463479819592647e-15, "0.0000000000000084634798195927"},
        {8.896048237675866e-24, "0.0000000000000000000000088961"},
        {-8.463479819592647e-15, "-0.0000000000000084634798195927"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(Decimal::from_f64(c.in)), c.out) << c.in;

    // 8e28 is just above 2^96, about 7.92e28. NaN and the infinities have no decimal either, so
    // the result is empty instead of clamped.
    EXPECT_FALSE(Decimal::from_f64(8e28));
    EXPECT_FALSE(Decimal::from_f64(-1e300));
    EXPECT_FALSE(Decimal::from_f64(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(Decimal::from_f64(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(Decimal::from_f64(-std::numeric_limits<double>::infinity()));
}

TEST(DecimalToFloat, IntegerAndFractionJoined) {
    struct Case {
        const char* in;
        double out;
    };
    const Case cases[] = {
        {"0.1", 0.1},
        {"1.5", 1.5},
        {"-2.25", -2.25},
        {"100", 100.0},
        {kMax, 79228162514264337593543950335.0},
        // The fraction is divided by the float 1e28, which is not exactly 10^28.
        {"0.0000000000000000000000000001", 1.0 / 1e28},
        {"123456.789", 123456.789},
        {"-0", -0.0},
    };
    // Compared for exact equality, with no tolerance, so the order of the floating-point steps in
    // to_f64 is part of what is tested.
    for (const Case& c : cases) EXPECT_EQ(dec(c.in).to_f64(), c.out) << c.in;
    // The table cannot see this, because -0.0 == 0.0 is true.
    EXPECT_TRUE(std::signbit(dec("-0").to_f64()));
}

// Wholeness depends on the value, so 5.00 converts and 5.01 does not. The range is lopsided: -2^63
// is accepted, +2^63 is not.
TEST(DecimalToInt, OnlyWholeValuesInRange) {
    EXPECT_EQ(dec("5.00").to_i64(), 5);
    EXPECT_EQ(dec("-5").to_i64(), -5);
    EXPECT_FALSE(dec("5.01").to_i64());
    EXPECT_EQ(dec("-9223372036854775808").to_i64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(dec("9223372036854775807.000").to_i64(), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(dec("9223372036854775808").to_i64());
    EXPECT_FALSE(dec("-9223372036854775809").to_i64());
}

TEST(DecimalParts, NormaliseTruncateFraction) {
    Decimal d = dec("-1.500");
    Decimal n = d.normalize();
    // identical is needed here because a numeric comparison would also accept the -1.500 that
    // normalize started from.
    EXPECT_TRUE(n.identical(*Decimal::from_parts(15, 1, true)));
    // The flags word holds the scale from bit 16 up and the sign in bit 31; here that is scale 1
    // and negative.
    EXPECT_EQ(n.flags(), (1u << 16) | 0x80000000u);
    // Normalising a zero clears its sign as well as its scale.
    EXPECT_TRUE(dec("-0.00").normalize().identical(Decimal()));
    EXPECT_EQ(dec("0.00").normalize().flags(), 0u);
    // Truncation goes toward zero and the fraction keeps the sign, so the two parts add up to the
    // original: -12 + -0.75 = -12.75.
    EXPECT_EQ(dec("-12.75").trunc().to_string(), "-12");
    EXPECT_EQ(dec("-12.75").fract().to_string(), "-0.75");
    EXPECT_EQ(dec("-12.75").trunc_i128(), -12);
    EXPECT_TRUE(dec("3.000").is_integer());
    EXPECT_FALSE(dec("3.001").is_integer());

    Decimal big = Decimal::max();
    EXPECT_EQ(big.lo(), 0xffffffffu);
    EXPECT_EQ(big.mid(), 0xffffffffu);
    EXPECT_EQ(big.hi(), 0xffffffffu);
}

// The float-to-decimal rule worked out the long way: the float's exact decimal expansion by
// big-integer arithmetic in base 10^9, then its digits dropped one at a time from the right,
// each drop rounding half up, while more than 28 fractional digits remain or while any remain
// and the mantissa is 2^52 or more. "none" where the integer part needs more than 96 bits.
namespace float_oracle {

// Decimal digits, most significant first, of a number held in base-10^9 limbs (least first).
std::string digits_of(const std::vector<uint32_t>& limbs) {
    std::string out;
    // The test runs before the decrement, so the unsigned index goes from size - 1 down to 0
    // without wrapping.
    for (size_t i = limbs.size(); i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        // Every limb but the top one stands for nine digits, so its leading zeros must be put
        // back: limbs {5, 1} read "1" then "000000005".
        if (i + 1 != limbs.size()) part.insert(0, 9 - part.size(), '0');
        out += part;
    }
    // High limbs may be zero and leave leading zeros, which the length comparison in at_least_pow2
    // cannot have. A number that is all zeros keeps one digit.
    const size_t nz = out.find_first_not_of('0');
    return nz == std::string::npos ? "0" : out.substr(nz);
}

// Multiplies in place, lowest limb first. A limb is below 10^9 and f below 2^32, so product plus
// carry fits in 64 bits. Doubling {600000000} leaves 200000000 with carry 1, giving {200000000,
// 1}.
void mul_small(std::vector<uint32_t>& limbs, uint32_t f) {
    uint64_t carry = 0;
    for (uint32_t& l : limbs) {
        const uint64_t t = uint64_t{l} * f + carry;
        l = static_cast<uint32_t>(t % 1000000000);
        carry = t / 1000000000;
    }
    while (carry) {
        limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
        carry /= 1000000000;
    }
}

// Whether the digits (no leading zeros) stand for a number of `bits` bits or more.
bool at_least_pow2(const std::string& digits, int bits) {
    // Builds 2^bits with the same limb routine and compares decimal texts; a number equal to
    // 2^bits counts as reaching it.
    std::vector<uint32_t> p{1};
    for (int i = 0; i < bits; ++i) mul_small(p, 2);
    const std::string pd = digits_of(p);
    // Text order matches numeric order only at equal length: "99" sorts after "100".
    if (digits.size() != pd.size()) return digits.size() > pd.size();
    return digits >= pd;
}

std::string strip_leading(const std::string& d) {
    const size_t nz = d.find_first_not_of('0');
    return nz == std::string::npos ? "0" : d.substr(nz);
}

// Works from the double's bits to the text from_f64 should print, using integers and strings only,
// so that no floating-point rounding enters the reference. The digit string d and its scale change
// together: removing a digit from d always lowers scale by one.
std::string expected_text(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const bool neg = bits >> 63;
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    if (field == 0 && frac == 0) return neg ? "-0" : "0";
    // A normal double has a leading 1 bit that is not stored; a subnormal has none and uses a
    // fixed exponent.
    const uint64_t m = field == 0 ? frac : frac | (uint64_t{1} << 52);
    // 1075 is the exponent bias 1023 plus the 52 fraction bits, since m is read as an integer. For
    // 0.5 the field is 1022, so m = 2^52 and e = -53.
    const int e = field == 0 ? -1074 : field - 1075;
    // value = n / 10^scale exactly: m * 2^e, or m * 5^-e / 10^-e.
    std::vector<uint32_t> n{static_cast<uint32_t>(m % 1000000000),
                            static_cast<uint32_t>(m / 1000000000 % 1000000000),
                            static_cast<uint32_t>(m / 1000000000000000000)};
    int scale = 0;
    // At most one of these two loops runs, depending on the sign of e. For 0.5, n becomes 2^52 *
    // 5^53 = 5 * 10^52, and with scale 53 that is still exactly 0.5.
    for (int i = 0; i < e; ++i) mul_small(n, 2);
    for (int i = 0; i < -e; ++i) mul_small(n, 5);
    if (e < 0) scale = -e;
    std::string d = digits_of(n);
    // Captures d by reference, so each call measures the digits left after the latest drop.
    const auto mantissa_big = [&] { return at_least_pow2(strip_leading(d), 52); };
    // For 0.5 this drops zeros from scale 53 down to 15, where the mantissa 5 * 10^14 is at last
    // below 2^52. The zeros still left are stripped further down.
    while (scale > 28 || (scale > 0 && mantissa_big())) {
        const char last = d.back();
        d.pop_back();
        --scale;
        // Tiny values run out of digits before the scale gets down to 28; a single 0 keeps
        // d.back() valid on the next pass.
        if (d.empty()) d = "0";
        if (last >= '5') {
            // Carries through trailing nines: 1299 becomes 1300. If all digits were nines the
            // index reaches 0 and a 1 goes in front, so 99 becomes 100.
            size_t i = d.size();
            while (i > 0 && d[i - 1] == '9') d[--i] = '0';
            if (i == 0)
                d.insert(d.begin(), '1');
            else
                ++d[i - 1];
        }
    }
    d = strip_leading(d);
    // Only a whole number can be this large here, because the loop above leaves a fraction only
    // when the mantissa is below 2^52.
    if (scale == 0 && at_least_pow2(d, 96)) return "none";
    while (scale > 0 && d.size() > 1 && d.back() == '0') {
        d.pop_back();
        --scale;
    }
    if (scale > 0 && d == "0") scale = 0;
    // A value that rounded away to nothing loses its sign, whereas an input of exactly -0.0
    // returned "-0" near the top.
    if (d == "0") return "0";
    // Pads so that one digit stands before the point: "5" at scale 3 gets three zeros, and "0005"
    // is then split into 0.005.
    if (static_cast<int>(d.size()) <= scale) d.insert(0, scale - d.size() + 1, '0');
    if (scale > 0) d.insert(d.size() - scale, ".");
    return (neg ? "-" : "") + d;
}

// Floats from every exponent, subnormals included, and the edges of the rule: scale 28's last
// digit, the 2^52 mantissa bound, the 96-bit integer bound, halves and fours to be dropped.
std::vector<double> generated(uint32_t seed, size_t count) {
    // The standard fixes this engine's output, and the code takes remainders instead of using
    // library distributions, so the raw draws are the same for a seed on every platform.
    std::mt19937_64 rng(seed);
    std::vector<double> out = {std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::max(),
                               0x1p52,
                               0x1p53,
                               0x1p96,
                               0x1p96 - 0x1p43,
                               4.5e-29,
                               5e-29,
                               5.5e-29,
                               4.4445e-29,
                               1e-28,
                               0.5,
                               0.25,
                               4503599627370495.5,
                               0.44444444444444444,
                               2.5e-28};
    // The count is taken before the loop because the loop appends to the same vector; otherwise
    // the neighbours would get neighbours without end.
    const size_t edges = out.size();
    for (size_t i = 0; i < edges; ++i) {
        out.push_back(std::nextafter(out[i], 0.0));
        out.push_back(std::nextafter(out[i], 1e300));
    }
    while (out.size() < count) {
        const uint64_t r = rng();
        switch (r % 4) {
            case 0:  // any finite bit pattern
                // The remainder keeps the bit pattern below that of infinity, so the result is
                // finite and not negative.
                out.push_back(std::bit_cast<double>(r % 0x7ff0000000000000u));
                break;
            case 1: {  // the exponents that keep some digits, where most of the work is
                const int exp = static_cast<int>(rng() % 200) - 120;
                // The shift leaves 52 random bits, which fill the fraction of a number from 1 up
                // to but not including 2; exp then scales it by 2^-120 to 2^79.
                out.push_back(std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, exp));
                break;
            }
            case 2:  // short decimal texts, as written in queries
                out.push_back(static_cast<double>(rng() % 100000000) *
                              std::pow(10.0, -static_cast<int>(rng() % 40)));
                break;
            default:  // whole floats and halves near the integer bounds
                // With an exponent of 0 the half survives; any larger exponent makes the value
                // whole, and the largest go past 2^96 to exercise the "none" result.
                out.push_back(std::ldexp(static_cast<double>(rng() % 4096) + 0.5,
                                         static_cast<int>(rng() % 100)));
                break;
        }
        // Only the random values get a random sign; the edge values above stay positive.
        if (rng() & 1) out.back() = -out.back();
    }
    return out;
}

uint32_t runs_from_env() {
    const char* n = std::getenv("QVR_DECIMAL_FLOAT_SEEDS");
    // atoi gives 0 for text that is not a number, and the lower bound of 1 then still runs one
    // seed.
    return n != nullptr ? static_cast<uint32_t>(std::max(1, std::atoi(n))) : 2;
}

}  // namespace float_oracle

// Seeds 1..2 by default; QVR_DECIMAL_FLOAT_SEEDS=N runs seeds 1..N.
TEST(DecimalFromFloat, DropsDigitsOneAtATimeAsTheExactExpansionDoes) {
    for (uint32_t seed = 1; seed <= float_oracle::runs_from_env(); ++seed) {
        int failures = 0;
        for (double v : float_oracle::generated(seed, 4000)) {
            const std::string want = float_oracle::expected_text(v);
            const std::string got = text_of(Decimal::from_f64(v));
            if (got == want) continue;
            // The hexadecimal form gives the exact double, so a failing value can be pasted into a
            // table; the second form is for reading.
            ADD_FAILURE() << "seed " << seed << ": " << std::hexfloat << v << std::defaultfloat
                          << " (" << v << ") gives " << got << ", expected " << want;
            // Ends the whole test after ten mismatches within one seed, so that a broken rule does
            // not flood the log.
            if (++failures == 10) return;
        }
    }
}

// The float argument of built-ins takes a decimal's nearest float, ties to even: the C
// library's reading of the decimal's exact text is the reference.
TEST(DecimalToFloat, NearestFloatOfGeneratedDecimals) {
    // 2^53 + 1 lies midway between the doubles ...992 and ...994 and goes to ...992, whose
    // significand is even; ...995 goes up to ...996 for the same reason.
    const struct {
        const char* text;
        double nearest;
    } cases[] = {
        {"0.3333333333333333333333333333", 0.3333333333333333},
        {"0.1", 0.1},
        {"-2.5", -2.5},
        {"79228162514264337593543950335", 79228162514264337593543950335.0},
        {"0.0000000000000000000000000001", 1e-28},
        {"-0", -0.0},
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
    };
    for (const auto& c : cases) {
        const double got = dec(c.text).to_f64_nearest();
        // Bits are compared instead of values so that -0 and 0 count as different.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.nearest)) << c.text;
    }
    for (uint32_t seed = 1; seed <= float_oracle::runs_from_env(); ++seed) {
        std::mt19937_64 rng(seed);
        for (int i = 0; i < 4000; ++i) {
            // Mantissas of every width up to 96 bits, at every scale.
            const int width = 1 + static_cast<int>(rng() % 96);
            Decimal::u128 m = (static_cast<Decimal::u128>(rng()) << 64 | rng());
            // The mask keeps the low width bits, at most 96, and the scale stays within 0 to 28,
            // so from_parts must accept each generated pair.
            m &= (Decimal::u128{1} << width) - 1;
            const auto scale = static_cast<uint32_t>(rng() % 29);
            const std::optional<Decimal> d = Decimal::from_parts(m, scale, rng() & 1);
            ASSERT_TRUE(d);
            const std::string text = d->to_string();
            // This depends on to_string printing the decimal exactly, so that strtod rounds once
            // from the true value.
            const double want = std::strtod(text.c_str(), nullptr);
            const double got = d->to_f64_nearest();
            ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
                << "seed " << seed << ": " << text;
        }
    }
}

}  // namespace decimal_test
}  // namespace engine::sql
