/*
 * Pins down the answers of the math functions by evaluating expressions written as query text and
 * comparing the printed result. Because the text is compared, a case fixes the numeric kind as
 * well as the value: 3f is a float, 3dec a decimal and a bare 3 an integer. Failures are fixed the
 * same way, with the full error message as the expected text. Each test builds its own Env and
 * hands it a table of expression and answer pairs, except the last one, which generates lists and
 * checks the functions against sorting and slicing in the same language.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// The kind of the number picks the rule for halves. Floats go away from zero, so 2.5f gives 3f and
// -2.5f gives -3f. Decimals go to the even neighbour, so 2.5dec gives 2dec while 3.5dec gives
// 4dec; 2.51dec is past the half and gives 3dec. Integers come back unchanged.
TEST(MathRounding, KeepsTheKindWithHalvesByKind) {
    Env env;
    // In the math::fixed cases 2.675dec is an exact half and goes to the even 2.68, but 2.675f
    // gives 2.67f because the nearest double lies just below 2.675. The places must be above 0,
    // yet for decimals only the count modulo 2^32 takes effect: 4294967296 acts as 0 places
    // (1.5dec to 2dec) and 4294967297 as 1 place (1.25dec to 1.2dec).
    expect_cases(env, {
                          {"math::round(2.5f)", "3f"},
                          {"math::round(-2.5f)", "-3f"},
                          {"math::round(2.5dec)", "2dec"},
                          {"math::round(3.5dec)", "4dec"},
                          {"math::round(-2.5dec)", "-2dec"},
                          {"math::round(2.51dec)", "3dec"},
                          {"math::round(7)", "7"},
                          {"math::floor(7)", "7"},
                          {"math::ceil(7)", "7"},
                          {"math::floor(-1.5f)", "-2f"},
                          {"math::ceil(-1.5f)", "-1f"},
                          {"math::floor(-1.25dec)", "-2dec"},
                          {"math::floor(1.75dec)", "1dec"},
                          {"math::ceil(1.25dec)", "2dec"},
                          {"math::ceil(-1.75dec)", "-1dec"},
                          {"math::ceil(4dec)", "4dec"},
                          {"math::fixed(3.14159f, 2)", "3.14f"},
                          {"math::fixed(2.675dec, 2)", "2.68dec"},
                          {"math::fixed(2.665dec, 2)", "2.66dec"},
                          {"math::fixed(1.5dec, 3)", "1.5dec"},
                          {"math::fixed(5, 3)", "5"},
                          {"math::fixed(2.675f, 2)", "2.67f"},
                          {"math::fixed(1.5dec, 4294967296)", "2dec"},
                          {"math::fixed(1.25dec, 4294967297)", "1.2dec"},
                          {"math::fixed(1.5f, 100000)", "1.5f"},
                          {"math::fixed(1.5f, 0)",
                           "Incorrect arguments for function math::fixed(). The second argument "
                           "must be an integer greater than 0."},
                          {"math::fixed(1.5f, -2)",
                           "Incorrect arguments for function math::fixed(). The second argument "
                           "must be an integer greater than 0."},
                      });
}

// Zero is where the kinds part in math::sign: a float answers by its sign bit, so 0.0f gives 1f
// and -0.0f gives -1f, while integer and decimal zeros give 0. The smallest 64-bit integer has no
// positive counterpart, so its math::abs must fail, and the case one above it shows that the limit
// is exact.
TEST(MathScalars, SignAbsAndRoots) {
    Env env;
    // A negative root is NONE rather than an error or NaN. Roots of integers come back as floats,
    // roots of decimals stay decimal. An integer power must itself be an integer: 2 to the -1
    // would be a half and fails, but -1 to the -3 is -1 and passes.
    expect_cases(
        env,
        {
            {"math::sign(0.0f)", "1f"},
            {"math::sign(-0.0f)", "-1f"},
            {"math::sign(0)", "0"},
            {"math::sign(-7)", "-1"},
            {"math::sign(-7.5dec)", "-1dec"},
            {"math::sign(0.00dec)", "0dec"},
            {"math::abs(-9223372036854775808)",
             "Failed to compute: \"math::abs(-9223372036854775808)\", as the operation results in "
             "an arithmetic overflow."},
            {"math::abs(-9223372036854775807)", "9223372036854775807"},
            {"math::abs(-0.0f)", "0f"},
            {"math::abs(-1.50dec)", "1.50dec"},
            {"math::sqrt(-4)", "NONE"},
            {"math::sqrt(-0.5dec)", "NONE"},
            {"math::sqrt(16)", "4f"},
            {"math::sqrt(16dec)", "4dec"},
            {"math::sqrt(0dec)", "0dec"},
            {"math::sqrt(2dec)", "1.4142135623730950488016887242dec"},
            {"math::pow(2, 10)", "1024"},
            {"math::pow(2, -1)", "Cannot raise the value '2' with '-1'"},
            {"math::pow(0, 0)", "1"},
            {"math::pow(-1, -3)", "-1"},
            {"math::pow(2, 0.5f)", "1.4142135623730951f"},
            {"math::pow(1.5dec, 2)", "2.25dec"},
        });
}

// These functions answer in floats even for integer and decimal arguments, as math::log2(8dec)
// giving 3f shows. A value outside the domain is no error: math::acos(2) is NaN, and math::ln(0)
// is negative infinity, printed as -1e309f, a number too large for a double.
TEST(MathScalars, FloatMathematics) {
    Env env;
    // The expected digits are exact, so the way a result is computed matters. Dividing ln(1000) by
    // ln(10) in doubles gives 2.9999999999999996, not 3, whereas math::log10(100) must be exactly
    // 2f.
    expect_cases(env, {
                          {"math::log(1000, 10)", "2.9999999999999996f"},
                          {"math::ln(0)", "-1e309f"},
                          {"math::acos(2)", "NaN"},
                          {"math::deg2rad(180)", "3.141592653589793f"},
                          {"math::rad2deg(1)", "57.29577951308232f"},
                          {"math::acot(0)", "1.5707963267948966f"},
                          {"math::log2(8dec)", "3f"},
                          {"math::log10(100)", "2f"},
                          {"math::cos(0)", "1f"},
                          {"math::sin(0)", "0f"},
                      });
}

// Equal bounds are accepted and only reversed ones fail. The answer need not have the kind of the
// argument that was picked: 0.5dec between 1 and 3 yields the integer lower bound as 1dec, and
// 9.5dec over an upper bound of 3.5f yields 3.5dec. Interpolation may run downwards: from 10 to 0
// at 0.25f is 10 - 2.5, so 7.5f.
TEST(MathScalars, ClampAndInterpolation) {
    Env env;
    const std::string order =
        "Incorrect arguments for function math::clamp(). Lowerbound for clamp must be smaller the "
        "the upperbound";
    expect_cases(env, {
                          {"math::clamp(5, 1, 1)", "1"},
                          {"math::clamp(5, 3, 1)", order},
                          {"math::clamp(5, 1, 3.0f)", "3f"},
                          {"math::clamp(5, 1, 3)", "3"},
                          {"math::clamp(0, 1, 3)", "1"},
                          {"math::clamp(2.5f, 1, 3)", "2.5f"},
                          {"math::clamp(9.5dec, 1, 3.5f)", "3.5dec"},
                          {"math::clamp(0.5dec, 1, 3)", "1dec"},
                          {"math::clamp(1, 0, math::sqrt(2dec))", "1f"},
                          {"math::lerp(0, 10, 0.5f)", "5f"},
                          {"math::lerp(0, 10, 0.5dec)", "5.0dec"},
                          {"math::lerp(10, 0, 0.25f)", "7.5f"},
                          {"math::lerpangle(0, 90, 0.5f)", "45f"},
                          {"math::lerpangle(0, 270, 0.5f)", "45f"},
                          {"math::lerpangle(10, 350, 0.5f)", "20f"},
                          {"math::lerpangle(10, 350, 0.5dec)", "20.0dec"},
                          {"math::lerpangle(0, 270, 0.5dec)", "45.0dec"},
                      });
}

TEST(MathStatistics, KindKeepingFolds) {
    Env env;
    // To trace the failing sum of 9223372036854775807, 1, -1, 5, 2: adding 1 leaves the integers,
    // -1 returns to the maximum, 5 leaves again and 2 stays outside, so the message names the
    // maximum and 5.
    expect_cases(
        env, {
                 {"math::sum([])", "0"},
                 {"math::product([])", "1"},
                 {"math::sum([1, 2.5f])", "3.5f"},
                 {"math::sum([1, 2])", "3"},
                 {"math::sum([1, 2.5dec])", "3.5dec"},
                 {"math::product([2, 3, 4])", "24"},
                 {"math::sum([9223372036854775807, 1])",
                  "Cannot perform addition with '9223372036854775807' and '1'"},
                 // Only the total must be an integer: a step on the way may leave them.
                 {"math::sum([9223372036854775807, 1, -5])", "9223372036854775803"},
                 {"math::sum([-9223372036854775808, -1, 2])", "-9223372036854775807"},
                 {"math::sum([9223372036854775807, 1, -5, 9, -9223372036854775807, -9])", "-4"},
                 // The step named is the last one that took the total out of the integers.
                 {"math::sum([9223372036854775807, 1, -1, 5, 2])",
                  "Cannot perform addition with '9223372036854775807' and '5'"},
                 {"math::sum([-9223372036854775808, -1, 3, -9223372036854775807])",
                  "Cannot perform addition with '-9223372036854775806' and '-9223372036854775807'"},
                 // Past the integers, a float or decimal total takes the whole integer part.
                 {"math::sum([9223372036854775807, 9223372036854775807, 0.5f])",
                  "18446744073709552000f"},
                 {"math::sum([9223372036854775807, 9223372036854775807, 0.5dec])",
                  "18446744073709551614.5dec"},
                 {"math::sum([1, 2.5f, 1dec])", "4.5dec"},
                 {"math::product([4611686018427387904, 2])",
                  "Cannot perform multiplication with '4611686018427387904' and '2'"},
                 {"math::min([1, 1.0f])", "1"},
                 {"math::max([1, 1.0f])", "1f"},
                 {"math::min([])", "NONE"},
                 {"math::max([])", "NONE"},
                 {"math::spread([1, 5, 3])", "4"},
                 {"math::spread([1, 5.5f])", "4.5f"},
                 {"math::spread([])", "NaN"},
                 {"math::mode([1, 2, 2, 1])", "2"},
                 {"math::mode([])", "NaN"},
                 {"math::mean([1, true])",
                  "Incorrect arguments for function math::mean(). Argument 1 was the wrong type. "
                  "Expected a array<number> but found true"},
             });
}

// Quartiles fit linear interpolation at position p / 100 * (n - 1) of the sorted list. For 1 to 5
// they are 2 and 4, giving interquartile 2, midhinge 3 and trimean (2 + 2 * 3 + 4) / 4 = 3. For
// four numbers the 50th percentile sits at position 1.5, hence 2.5f.
TEST(MathStatistics, FloatStatisticsOverSortedCopies) {
    Env env;
    // Variance divides by n - 1: for 1 to 4 the squared distances from 2.5 add up to 5, and 5 / 3
    // is 1.6666666666666667. A single number gives 0f. math::nearestrank returns a member of the
    // list in its own kind, so its answers are 35 or 2.5dec and not interpolated floats.
    expect_cases(env, {
                          {"math::percentile([1, 2, 3, 4], 50)", "2.5f"},
                          {"math::percentile([4, 3, 2, 1], 50)", "2.5f"},
                          {"math::percentile([1, 2, 3, 4, 5], 50)", "3f"},
                          {"math::percentile([1, 2, 3], 101)", "NaN"},
                          {"math::percentile([1, 2, 3], -1)", "NaN"},
                          {"math::percentile([1, 2, 3], 100)", "3f"},
                          {"math::percentile([7], 30)", "7f"},
                          {"math::percentile([], 30)", "NaN"},
                          {"math::median([3, 1, 2])", "2f"},
                          {"math::median([1, 2, 3, 4])", "2.5f"},
                          {"math::median([])", "NONE"},
                          // 0 / 0 gives the processor's NaN, whose sign bit is set.
                          {"math::mean([])", "-NaN"},
                          {"math::mean([1, 2])", "1.5f"},
                          {"math::interquartile([1, 2, 3, 4, 5])", "2f"},
                          {"math::midhinge([1, 2, 3, 4, 5])", "3f"},
                          {"math::trimean([1, 2, 3, 4, 5])", "3f"},
                          {"math::trimean([])", "NaN"},
                          {"math::variance([1, 2, 3, 4])", "1.6666666666666667f"},
                          {"math::stddev([1, 2, 3, 4])", "1.2909944487358056f"},
                          {"math::variance([5])", "0f"},
                          {"math::variance([])", "NaN"},
                          {"math::nearestrank([15, 20, 35, 40, 50], 40)", "35"},
                          {"math::nearestrank([50, 40, 35, 20, 15], 100)", "50"},
                          {"math::nearestrank([15, 20, 35, 40, 50], 0)", "15"},
                          {"math::nearestrank([15, 20], 100.5f)", "NaN"},
                          {"math::nearestrank([], 10)", "NaN"},
                          {"math::nearestrank([1, 2.5dec], 90)", "2.5dec"},
                      });
}

// The answers are in the order of a heap of at most k numbers whose root is the weakest one kept.
// For top 3 of 5, 4, 3, 2, 1 the heap grows as [5], [4, 5], [3, 5, 4], and 2 and 1 do not beat the
// root 3. Changing how the heap sifts would change these lists even with the same numbers kept.
// Duplicates are kept separately, as in [5, 5].
TEST(MathStatistics, TopAndBottomKeepHeapOrder) {
    Env env;
    const std::string count = "The second argument must be an integer greater than 0.";
    expect_cases(
        env, {
                 {"math::top([1, 2, 3, 4, 5], 3)", "[3, 4, 5]"},
                 {"math::top([5, 4, 3, 2, 1], 3)", "[3, 5, 4]"},
                 {"math::top([1, 5, 3, 5, 2], 2)", "[5, 5]"},
                 {"math::top([3, 1, 2], 5)", "[1, 3, 2]"},
                 {"math::top([], 3)", "[]"},
                 {"math::top([2, 1], 1)", "[2]"},
                 {"math::bottom([1, 2, 3, 4, 5], 3)", "[3, 1, 2]"},
                 {"math::bottom([5, 4, 3, 2, 1], 3)", "[3, 2, 1]"},
                 {"math::bottom([2.5f, 1, 3dec], 2)", "[2.5f, 1]"},
                 {"math::top([1, 2], 0)", "Incorrect arguments for function math::top(). " + count},
                 {"math::bottom([1, 2], -1)",
                  "Incorrect arguments for function math::bottom(). " + count},
             });
}

TEST(MathStatistics, TopAndBottomKeepTheExtremesOfGeneratedLists) {
    Env env;
    // The fixed seed makes a failing list come back on the next run.
    std::mt19937 gen(20261216);
    std::uniform_int_distribution<int> value(-20, 20);
    // Length 0 is included on purpose of coverage: the empty list takes its own branch in the
    // median check below.
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 60; ++round) {
        std::string list = "[";
        const int n = length(gen);
        for (int i = 0; i < n; ++i) list += (i ? ", " : "") + std::to_string(value(gen));
        list += "]";
        // Runs through 1 to 7 and never 0, which both functions reject. It can exceed the length
        // of the list, in which case both sides must give the whole list.
        const int k = 1 + round % 7;
        const std::string ks = std::to_string(k);
        // Whatever the heap order, the kept numbers are the k largest (smallest) of the list.
        EXPECT_EQ(env.run("array::sort(math::top(" + list + ", " + ks + "))"),
                  env.run("array::slice(array::sort(" + list + "), -" + ks + ")"))
            << list << " top " << k;
        // Sorting is ascending, so the k smallest are the first k here, while the check for top
        // takes the last k through a negative start.
        EXPECT_EQ(env.run("array::sort(math::bottom(" + list + ", " + ks + "))"),
                  env.run("array::slice(array::sort(" + list + "), 0, " + ks + ")"))
            << list << " bottom " << k;
        // The comparison is made inside the query. For an empty list the median is NONE and the
        // percentile NaN, which are not equal, so false is the right answer there.
        EXPECT_EQ(env.run("math::median(" + list + ") = math::percentile(" + list + ", 50)"),
                  n == 0 ? "false" : "true")
            << list;
    }
}

}  // namespace
}  // namespace engine::fnc::test
