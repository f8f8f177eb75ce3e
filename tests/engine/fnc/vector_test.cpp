/*
 * Evaluates the vector built-ins from query text and compares the printed value or error, then
 * calls the C++ measures directly on generated vectors. The tables compare text, so the suffixes f
 * and dec and the sign of a zero or NaN are part of the expected result. Where rounding could
 * alter the last digits, a test takes the number out of the result and compares it within a
 * tolerance. Each test builds its own input, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/fnc/util/vector.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

using sql::Number;

// Only the detail of the message; invalid_arguments adds the part that names the function.
const std::string kDimension = "The two vectors must be of the same dimension.";

TEST(VectorArithmetic, ElementWiseKeepsNumberKinds) {
    Env env;
    // The kind is settled per element: in the first case 1 + 3 stays the integer 4 while 2 + 4.5f
    // becomes 6.5f. Integer division drops the fraction, so 7 / 2 is 3, whereas 1dec / 4 keeps
    // 0.25dec. A zero divisor turns just its own element into NaN, but an integer overflow fails
    // the whole call. The second cross product works out as 3*7 - 4*6 = -3, 4*5 - 2*7 = 6 and 2*6
    // - 3*5 = -3.
    expect_cases(env, {
                          {"vector::add([1, 2], [3, 4.5f])", "[4, 6.5f]"},
                          {"vector::add([9223372036854775806], [1])", "[9223372036854775807]"},
                          {"vector::add([1.5dec], [1])", "[2.5dec]"},
                          {"vector::subtract([5, 1], [2, 3])", "[3, -2]"},
                          {"vector::multiply([2, 1.5f], [3, 2])", "[6, 3f]"},
                          {"vector::divide([1, 2, 3], [0, 2, 0.0f])", "[NaN, 1, NaN]"},
                          {"vector::divide([7], [2])", "[3]"},
                          {"vector::divide([NaN], [1])", "[NaN]"},
                          {"vector::divide([1dec], [0dec])", "[NaN]"},
                          {"vector::divide([1dec], [4])", "[0.25dec]"},
                          {"vector::divide([1, -9223372036854775808], [1, -1])",
                           "Failed to compute: \"-9223372036854775808 / -1\", as the operation "
                           "results in an arithmetic overflow."},
                          {"vector::divide([-9223372036854775807], [-1])", "[9223372036854775807]"},
                          {"vector::add([], [])", "[]"},
                          {"vector::scale([1, 2.5f], 2)", "[2, 5f]"},
                          {"vector::scale([], 2)", "[]"},
                          {"vector::cross([1, 0, 0], [0, 1, 0])", "[0, 0, 1]"},
                          {"vector::cross([2, 3, 4], [5, 6, 7])", "[-3, 6, -3]"},
                          {"vector::dot([], [])", "0"},
                          {"vector::dot([1, 2], [3, 4])", "11"},
                          {"vector::dot([1, 2], [0.5f, 1])", "2.5f"},
                      });
}

// Int arithmetic out of range fails as the operators do, naming the two numbers, wherever the
// built-in takes a sum, difference or product of elements.
TEST(VectorArithmetic, IntOverflowFailsAsTheOperatorsDo) {
    Env env;
    // One step past either end of the 64-bit range is enough for a sum or difference. For products
    // the factor is 2^32, whose square is 2^64, while the largest integer is 2^63 - 1.
    const std::string add = "Cannot perform addition with '9223372036854775807' and '1'";
    const std::string sub = "Cannot perform subtraction with '-9223372036854775808' and '1'";
    const std::string mul = "Cannot perform multiplication with '4294967296' and '4294967296'";
    // The dot case with 9223372036854775807 has products that fit, 9223372036854775807 and 1, so
    // it is their sum that fails. The same holds for the manhattan case against [0, 0], where the
    // two absolute differences fit and adding them does not. Angle, project and cosine return
    // floats, yet they fail on the integer product, so their dot product must not be moved to
    // float arithmetic first.
    expect_cases(env, {
                          {"vector::add([1, 9223372036854775807], [1, 1])", add},
                          {"vector::subtract([-9223372036854775808], [1])", sub},
                          {"vector::multiply([4294967296], [4294967296])", mul},
                          {"vector::scale([4294967296], 4294967296)", mul},
                          {"vector::dot([4294967296], [4294967296])", mul},
                          {"vector::dot([9223372036854775807, 1], [1, 1])", add},
                          {"vector::cross([0, 4294967296, 0], [0, 0, 4294967296])", mul},
                          {"vector::angle([4294967296], [4294967296])", mul},
                          {"vector::project([4294967296], [4294967296])", mul},
                          {"vector::similarity::cosine([4294967296], [4294967296])", mul},
                          {"vector::distance::euclidean([-9223372036854775808], [1])", sub},
                          {"vector::distance::manhattan([-9223372036854775808], [1])", sub},
                          {"vector::distance::manhattan([9223372036854775807, 1], [0, 0])", add},
                          // A difference of the smallest integer has no absolute value.
                          {"vector::distance::manhattan([-9223372036854775808], [0])",
                           "Cannot negate the value '-9223372036854775808'"},
                          {"vector::distance::manhattan([-9223372036854775807], [0])",
                           "9223372036854775807"},
                      });
}

TEST(VectorArithmetic, DecimalOverflowAndZeroDivisionAreErrors) {
    Env env;
    // The long decimal is 2^96 - 1, so doubling it, or multiplying it by 3 or 10, needs more than
    // 96 bits. In the last case 10^400 is beyond the range of a double and becomes infinity before
    // the division.
    for (std::string_view text : {
             "vector::multiply([79228162514264337593543950335dec], [2])",
             "vector::add([79228162514264337593543950335dec], [79228162514264337593543950335dec])",
             "vector::scale([79228162514264337593543950335dec], 10)",
             "vector::dot([79228162514264337593543950335dec], [3])",
             // Decimal divisions by zero: a zero vector, and an infinity that becomes zero.
             "vector::similarity::cosine([1dec], [0dec])",
             "vector::divide([1dec], [math::pow(10.0f, 400)])",
         }) {
        // Only the failure is checked, not its text. A non-fatal check lets the remaining
        // expressions run, and the printed text tells which one succeeded.
        EXPECT_FALSE(env.eval(text)) << text;
    }
}

TEST(VectorLengths, MagnitudeNormalizeAngleProjectCosine) {
    Env env;
    // Worked values: [3, 4] has length sqrt(9 + 16) = 5, so normalizing gives 3/5 and 4/5, and
    // decimal input gives decimal output. The right angle is acos(0), half of pi. Projecting [2,
    // 3] onto [1, 0] scales [1, 0] by (2*1 + 3*0) / 1 = 2. An empty vector has the length -0f, not
    // 0f, which the text comparison tells apart. Zero vectors give NaN here and not an error,
    // unlike the decimal zero vector in the test above.
    expect_cases(env, {
                          {"vector::magnitude([3, 4])", "5f"},
                          {"vector::magnitude([])", "-0f"},
                          {"vector::normalize([3, 4])", "[0.6f, 0.8f]"},
                          {"vector::normalize([0, 0])", "[NaN, NaN]"},
                          {"vector::normalize([])", "[]"},
                          {"vector::normalize([3dec, 4dec])", "[0.6dec, 0.8dec]"},
                          {"vector::angle([1, 0], [0, 1])", "1.5707963267948966f"},
                          {"vector::angle([1, 0], [0, 0])", "NaN"},
                          {"vector::project([2, 3], [1, 0])", "[2f, 0f]"},
                          {"vector::project([2, 3], [0, 0])", "[NaN, NaN]"},
                          // 0 / 0 gives the processor's NaN, whose sign bit is set.
                          {"vector::similarity::cosine([1, 0], [0, 0])", "-NaN"},
                          {"vector::similarity::cosine([1, 0], [0, 1])", "0f"},
                      });
    // Parallel vectors should give 1, but 4 / (sqrt(2) * sqrt(8)) goes through rounded roots, so
    // the result is compared within a tolerance. The assertion comes first because float_value is
    // read only once the result is known to hold a float.
    const Result<Value> cos = env.eval("vector::similarity::cosine([1, 1], [2, 2])");
    ASSERT_TRUE(cos && cos->number() && cos->number()->is_float()) << outcome(cos);
    EXPECT_NEAR(cos->number()->float_value(), 1.0, 1e-12);
}

TEST(VectorMeasures, DistancesAndSimilarities) {
    Env env;
    // Hamming and jaccard disagree on equality. Hamming takes 1 and 1.0f as equal, and 0.0f and
    // -0.0f too, so [1, 2, 3] against [1.0f, 2, 4] differs in one place. Jaccard keeps 1 and 1.0f
    // apart, and also the two float zeros, but matches integer 0 with 0.0f. Its usual result is
    // shared over union, 2 / 4 for [1, 2, 3] and [2, 3, 4]. Repeats are not ignored: as pure sets,
    // [1] and [2, 2] would give 0, while 0.5 is expected. Pearson has nothing to divide by when
    // one vector does not vary.
    expect_cases(env,
                 {
                     {"vector::distance::hamming([1, 2, 3], [1.0f, 2, 4])", "1"},
                     {"vector::distance::hamming([NaN, 0.0f], [NaN, -0.0f])", "0"},
                     {"vector::distance::chebyshev([1, 5], [4, 1])", "4f"},
                     // A NaN difference is passed over.
                     {"vector::distance::chebyshev([NaN, 1], [0, 3])", "2f"},
                     {"vector::distance::euclidean([0, 0], [3, 4])", "5f"},
                     {"vector::distance::euclidean([], [])", "-0f"},
                     // The difference is exact in Int arithmetic before it becomes a float.
                     {"vector::distance::euclidean([9007199254740993], [9007199254740992])", "1f"},
                     {"vector::distance::manhattan([1, 2], [4, 0])", "5"},
                     {"vector::distance::manhattan([1.5f], [0])", "1.5f"},
                     {"vector::distance::manhattan([-1.5dec], [0])", "1.5dec"},
                     {"vector::distance::manhattan([], [])", "0"},
                     {"vector::distance::minkowski([0, 0], [3, 4], 2)", "5f"},
                     {"vector::distance::minkowski([0, 0], [3, 4], 1)", "7f"},
                     {"vector::similarity::jaccard([1, 2, 3], [2, 3, 4])", "0.5f"},
                     {"vector::similarity::jaccard([1], [2, 2])", "0.5f"},
                     {"vector::similarity::jaccard([1], [1.0f])", "0f"},
                     {"vector::similarity::jaccard([0], [0.0f])", "1f"},
                     {"vector::similarity::jaccard([0.0f], [-0.0f])", "0f"},
                     {"vector::similarity::jaccard([1.50dec], [1.5dec])", "1f"},
                     {"vector::similarity::jaccard([1dec], [1])", "0f"},
                     {"vector::similarity::jaccard([1, 2], [1])", "0.5f"},
                     // 0 / 0, as below: the NaN whose sign bit is set.
                     {"vector::similarity::jaccard([], [])", "-NaN"},
                     {"vector::similarity::pearson([1, 2, 3], [3, 2, 1])", "-1f"},
                     {"vector::similarity::pearson([5], [7])", "-NaN"},
                     {"vector::similarity::pearson([1, 1], [1, 2])", "-NaN"},
                     {"vector::similarity::pearson([], [])", "-NaN"},
                 });
    // The second vector is twice the first, so the correlation is 1 up to rounding. The exact -1f
    // in the table is for the reversed vector.
    const Result<Value> r = env.eval("vector::similarity::pearson([1, 2, 3], [2, 4, 6])");
    ASSERT_TRUE(r && r->number()) << outcome(r);
    EXPECT_NEAR(r->number()->to_float(), 1.0, 1e-12);
    // With nothing measured the largest difference stays at the most negative float, and so it
    // does when every difference is NaN.
    for (std::string_view text :
         {"vector::distance::chebyshev([], [])", "vector::distance::chebyshev([NaN], [1])"}) {
        const Result<Value> c = env.eval(text);
        ASSERT_TRUE(c && c->number()) << outcome(c);
        // Exact equality is right here, as the starting value comes back without any arithmetic on
        // it.
        EXPECT_EQ(c->number()->float_value(), std::numeric_limits<double>::lowest()) << text;
    }
}

TEST(VectorErrors, DimensionsShapesAndUnimplementedMeasures) {
    Env env;
    std::vector<Case> cases;
    std::vector<std::string> texts;
    // These take exactly two vectors of equal length. Minkowski is checked below because it needs
    // a third argument, and jaccard is left out because it accepts unequal lengths: [1, 2] against
    // [1] gives 0.5f above.
    for (std::string_view name :
         {"vector::add", "vector::subtract", "vector::multiply", "vector::divide", "vector::dot",
          "vector::angle", "vector::cross", "vector::project", "vector::similarity::cosine",
          "vector::distance::hamming", "vector::distance::chebyshev", "vector::distance::euclidean",
          "vector::distance::manhattan", "vector::similarity::pearson"}) {
        // The lengths are compared before any element is read.
        EXPECT_EQ(env.run(std::string(name) + "([1, 2], [1])"), invalid_arguments(name, kDimension))
            << name;
    }
    // Used for both unequal and equal lengths, which shows that the missing feature is reported
    // without a dimension error coming first.
    const std::string mahalanobis =
        "Feature not yet implemented: vector::distance::mahalanobis() function";
    // Argument positions count from 1. The type named in a conversion error depends on what
    // failed: a value that is no array is reported against plain array, while a bad element inside
    // one is reported against array<number>, and the element itself, 'a', is what was found. For
    // cross, two vectors of equal length 2 still fail, with a message about the dimension 3.
    expect_cases(
        env,
        {
            {"vector::distance::minkowski([1, 2], [1], 3)",
             invalid_arguments("vector::distance::minkowski", kDimension)},
            {"vector::cross([1, 2], [3, 4])",
             invalid_arguments("vector::cross", "Both vectors must have a dimension of 3.")},
            {"vector::distance::mahalanobis([1, 2], [1])", mahalanobis},
            {"vector::distance::mahalanobis([1], [1])", mahalanobis},
            {"vector::similarity::spearman([1], [1])",
             "Feature not yet implemented: vector::similarity::spearman() function"},
            {"vector::add([1])", invalid_arguments("vector::add", "Expected 2 arguments.")},
            {"vector::distance::minkowski([1], [1])",
             invalid_arguments("vector::distance::minkowski", "Expected 3 arguments.")},
            {"vector::add([1, 'a'], [1, 2])",
             invalid_arguments(
                 "vector::add",
                 "Argument 1 was the wrong type. Expected a array<number> but found 'a'")},
            {"vector::dot([1], 2)",
             invalid_arguments("vector::dot",
                               "Argument 2 was the wrong type. Expected a array but found 2")},
            {"vector::distance::minkowski([1], [1], 'p')",
             invalid_arguments("vector::distance::minkowski",
                               "Argument 3 was the wrong type. Expected a number but found 'p'")},
            {"vector::magnitude(NONE)",
             invalid_arguments("vector::magnitude",
                               "Argument 1 was the wrong type. Expected a array but found NONE")},
            {"vector::distance::knn(1, 2)",
             invalid_arguments("vector::distance::knn", "Expected 0 or 1 arguments.")},
            // Outside a query nothing was measured.
            {"vector::distance::knn()", "NONE"},
            {"vector::distance::knn('x')", "NONE"},
        });
}

TEST(VectorMethods, ReceiverIsTheFirstVector) {
    Env env;
    // The receiver takes position 1, so the first argument written in the parentheses is argument
    // 2 in a conversion error. Order matters for scale, where the receiver is the vector and the
    // argument is the factor: [1, 2] by 3 gives [3, 6].
    expect_cases(
        env,
        {
            {"[1, 2].vector_add([3, 4])", "[4, 6]"},
            {"[3, 4].vector_magnitude()", "5f"},
            {"[0, 0].vector_distance_euclidean([3, 4])", "5f"},
            {"[1, 2].vector_scale(3)", "[3, 6]"},
            // Errors of the body keep the built-in's name; conversions use the method's.
            {"[1, 2].vector_dot([1])", invalid_arguments("vector::dot", kDimension)},
            {"[1, 2].vector_dot('x')",
             invalid_arguments("vector_dot",
                               "Argument 2 was the wrong type. Expected a array but found 'x'")},
        });
}

// The shared measures against direct formulas on generated float vectors.
TEST(VectorMeasures, SharedArithmeticMatchesTheFormulas) {
    // The fixed seed makes a failing round repeat on the next run with the same build.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> coord(-100.0, 100.0);
    for (int round = 0; round < 50; ++round) {
        // Lengths cycle from 1 to 9: round 0 gives 1, round 8 gives 9 and round 9 starts again at
        // 1.
        const size_t n = 1 + round % 9;
        std::vector<Number> a, b;
        double sq = 0, man = 0, cheb = 0, cube = 0;
        for (size_t i = 0; i < n; ++i) {
            const double x = coord(gen), y = coord(gen);
            a.emplace_back(x);
            b.emplace_back(y);
            const double d = std::fabs(x - y);
            // Since d is an absolute difference, its cube is never negative, as minkowski of order
            // 3 needs. With signed differences the cubes could cancel each other out.
            sq += d * d, man += d, cube += d * d * d, cheb = std::max(cheb, d);
        }
        EXPECT_NEAR(vector::euclidean_distance(a, b)->to_float(), std::sqrt(sq), 1e-9);
        EXPECT_NEAR(vector::manhattan_distance(a, b)->to_float(), man, 1e-9);
        // The tolerance is tighter than for the other distances because the largest difference is
        // picked, not summed or put through a root.
        EXPECT_NEAR(vector::chebyshev_distance(a, b)->to_float(), cheb, 1e-12);
        EXPECT_NEAR(vector::minkowski_distance(a, b, Number(3))->to_float(), std::cbrt(cube), 1e-9);
        // Correlation is symmetric and bounded; a vector with itself correlates fully.
        if (n > 1) {
            // A single element has no spread around its mean, so its correlation is NaN, as the
            // table for [5] and [7] shows, and NaN would fail these comparisons. The bound leaves
            // a little room above 1 for rounding.
            const double r = vector::pearson_similarity(a, b)->to_float();
            EXPECT_NEAR(r, vector::pearson_similarity(b, a)->to_float(), 1e-12);
            EXPECT_LE(std::fabs(r), 1.0 + 1e-12);
            EXPECT_NEAR(vector::pearson_similarity(a, a)->to_float(), 1.0, 1e-12);
        }
        // With distinct coordinates, all n elements are shared out of a union of n, and n / n is
        // exactly 1, so no tolerance is needed.
        EXPECT_EQ(vector::jaccard_similarity(a, a)->to_float(), 1.0);
    }
}

}  // namespace
}  // namespace engine::fnc::test
