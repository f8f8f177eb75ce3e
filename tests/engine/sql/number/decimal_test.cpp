#include "engine/sql/number/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace engine::sql {
namespace decimal_test {

Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

std::string text_of(const std::optional<Decimal>& d) {
    return d ? d->to_string() : "none";
}

constexpr const char* kMax = "79228162514264337593543950335";

TEST(DecimalParse, PlainText) {
    struct Case {
        const char* in;
        const char* out;  // text after parsing, or the failure message
    };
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
        EXPECT_EQ(d ? d->to_string() : std::string(why), c.out) << c.in;
    }
}

TEST(DecimalParse, Scientific) {
    struct Case {
        const char* in;
        const char* out;
    };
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
    EXPECT_EQ(Decimal::from_parts(5, 3, false)->to_string(), "0.005");
    EXPECT_EQ(Decimal::from_parts(150, 2, true)->to_string(), "-1.50");
    EXPECT_EQ(Decimal::from_parts(0, 2, false)->to_string(), "0.00");
    EXPECT_EQ(Decimal::max().to_string(), kMax);
    EXPECT_EQ(Decimal::from_parts(Decimal::max().mantissa(), 28, true)->to_string(),
              "-7.9228162514264337593543950335");
    EXPECT_FALSE(Decimal::from_parts(Decimal::max().mantissa() + 1, 0, false));
    EXPECT_FALSE(Decimal::from_parts(1, 29, false));
    EXPECT_EQ(Decimal(std::numeric_limits<int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_u64(std::numeric_limits<uint64_t>::max()).to_string(),
              "18446744073709551615");
}

struct ArithCase {
    char op;
    const char* a;
    const char* b;
    const char* out;  // "none" when not representable
};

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

TEST(DecimalArithmetic, SaturatingKeepsTheSignOfTheOverflow) {
    EXPECT_EQ(Decimal::max().saturating_add(Decimal(1)).to_string(), kMax);
    EXPECT_EQ(Decimal::min().saturating_sub(Decimal(1)).to_string(), std::string("-") + kMax);
    EXPECT_EQ(Decimal::max().saturating_mul(Decimal(-2)).to_string(), std::string("-") + kMax);
    EXPECT_EQ(Decimal(2).saturating_add(Decimal(3)).to_string(), "5");
}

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
        if (std::string_view(c.out) == "none") {
            EXPECT_FALSE(r) << c.base << "^" << c.exp;
            continue;
        }
        ASSERT_TRUE(r) << c.base << "^" << c.exp;
        Decimal want = dec(c.out);
        Decimal err = r->checked_sub(want)->abs();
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
        auto r = dec(c.b) <=> dec(c.a);
        EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(DecimalFromFloat, KeepsTheDigitsTheFloatCarries) {
    struct Case {
        double in;
        const char* out;
    };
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
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(Decimal::from_f64(c.in)), c.out) << c.in;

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
    for (const Case& c : cases) EXPECT_EQ(dec(c.in).to_f64(), c.out) << c.in;
    EXPECT_TRUE(std::signbit(dec("-0").to_f64()));
}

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
    EXPECT_TRUE(n.identical(*Decimal::from_parts(15, 1, true)));
    EXPECT_EQ(n.flags(), (1u << 16) | 0x80000000u);
    EXPECT_TRUE(dec("-0.00").normalize().identical(Decimal()));
    EXPECT_EQ(dec("0.00").normalize().flags(), 0u);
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

}  // namespace decimal_test
}  // namespace engine::sql
