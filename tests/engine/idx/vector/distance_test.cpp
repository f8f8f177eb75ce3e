// Every distance kind on every element type, against values worked out by hand.

#include "engine/idx/vector/distance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine::idx::vector {
namespace {

using D = sql::Distance;
constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename T>
Vector v(std::initializer_list<T> xs) {
    return Vector(Elements(std::vector<T>(xs)));
}

D minkowski(double p) {
    return D{D::Minkowski{sql::Number(p)}};
}

struct Case {
    const char* name;
    D d;
    Vector a, b;
    double want;  // NaN: the result must be NaN
};

TEST(Distances, EachKindOnEachElementType) {
    const double nan = std::nan("");
    const Case cases[] = {
        // Chebyshev.
        {"cheb f64", D{D::Chebyshev{}}, v<double>({1, 5}), v<double>({4, 3}), 3},
        {"cheb f32", D{D::Chebyshev{}}, v<float>({1, 5}), v<float>({4, 3}), 3},
        {"cheb i64", D{D::Chebyshev{}}, v<int64_t>({1, 5}), v<int64_t>({4, 3}), 3},
        {"cheb i32 wraps", D{D::Chebyshev{}}, v<int32_t>({2147483647}),
         v<int32_t>({-2147483647 - 1}), 1},
        {"cheb i16 widens", D{D::Chebyshev{}}, v<int16_t>({30000}), v<int16_t>({-30000}), 60000},
        {"cheb f64 unequal lengths", D{D::Chebyshev{}}, v<double>({1}), v<double>({1, 2}), kInf},
        {"cheb i16 zips", D{D::Chebyshev{}}, v<int16_t>({1, 2}), v<int16_t>({3, 2, 9}), 2},
        {"cheb equal", D{D::Chebyshev{}}, v<double>({1, 2}), v<double>({1, 2}), 0},
        // Cosine.
        {"cos f64 orthogonal", D{D::Cosine{}}, v<double>({1, 0}), v<double>({0, 1}), 1},
        {"cos f64 parallel", D{D::Cosine{}}, v<double>({1, 0}), v<double>({2, 0}), 0},
        {"cos f64 zero", D{D::Cosine{}}, v<double>({0, 0}), v<double>({1, 1}), nan},
        {"cos f32", D{D::Cosine{}}, v<float>({1, 0}), v<float>({0, 1}), 1},
        {"cos i64", D{D::Cosine{}}, v<int64_t>({3, 4}), v<int64_t>({4, 3}), 1 - 24.0 / 25},
        {"cos i16 dot wraps", D{D::Cosine{}}, v<int16_t>({200, 200}), v<int16_t>({200, 200}),
         1 - 14464.0 / 80000},
        // Euclidean.
        {"euc f64", D{D::Euclidean{}}, v<double>({0, 0}), v<double>({3, 4}), 5},
        {"euc f64 empty", D{D::Euclidean{}}, v<double>({}), v<double>({}), kInf},
        {"euc f64 lengths", D{D::Euclidean{}}, v<double>({0, 0}), v<double>({3, 4, 1}), kInf},
        {"euc f32", D{D::Euclidean{}}, v<float>({0, 0}), v<float>({3, 4}), 5},
        {"euc i64", D{D::Euclidean{}}, v<int64_t>({0, 0}), v<int64_t>({3, 4}), 5},
        {"euc i32", D{D::Euclidean{}}, v<int32_t>({1, 1}), v<int32_t>({4, 5}), 5},
        {"euc i16 empty", D{D::Euclidean{}}, v<int16_t>({}), v<int16_t>({}), 0},
        {"euc i16", D{D::Euclidean{}}, v<int16_t>({30000}), v<int16_t>({-30000}), 60000},
        // Hamming.
        {"ham f64", D{D::Hamming{}}, v<double>({1, 2, 3}), v<double>({1, 5, 3}), 1},
        {"ham f64 nan", D{D::Hamming{}}, v<double>({nan}), v<double>({nan}), 1},
        {"ham f64 zeros", D{D::Hamming{}}, v<double>({0.0}), v<double>({-0.0}), 0},
        {"ham i16", D{D::Hamming{}}, v<int16_t>({1, 2, 3}), v<int16_t>({1, 5, 4}), 2},
        {"ham empty", D{D::Hamming{}}, v<int32_t>({}), v<int32_t>({}), 0},
        // Jaccard: over distinct values; F64 alone gives one minus the quotient.
        {"jac f64", D{D::Jaccard{}}, v<double>({1, 2}), v<double>({2, 3}), 1 - 1.0 / 3},
        {"jac f32", D{D::Jaccard{}}, v<float>({1, 2}), v<float>({2, 3}), 1.0 / 3},
        {"jac i64", D{D::Jaccard{}}, v<int64_t>({1, 2}), v<int64_t>({2, 3}), 1.0 / 3},
        {"jac i64 repeat", D{D::Jaccard{}}, v<int64_t>({1, 2}), v<int64_t>({3, 3}), 1.0 / 3},
        {"jac i16", D{D::Jaccard{}}, v<int16_t>({5}), v<int16_t>({5, 6}), 1.0 / 2},
        {"jac f64 signed zeros", D{D::Jaccard{}}, v<double>({0.0}), v<double>({-0.0}), 1},
        {"jac empty", D{D::Jaccard{}}, v<int64_t>({}), v<int64_t>({}), nan},
        // Manhattan.
        {"man f64", D{D::Manhattan{}}, v<double>({0, 0}), v<double>({3, -4}), 7},
        {"man f64 lengths", D{D::Manhattan{}}, v<double>({0, 0}), v<double>({3}), kInf},
        {"man f32", D{D::Manhattan{}}, v<float>({1.5}), v<float>({-1.5}), 3},
        {"man i64", D{D::Manhattan{}}, v<int64_t>({1, 2}), v<int64_t>({4, -2}), 7},
        {"man i32", D{D::Manhattan{}}, v<int32_t>({1, 2}), v<int32_t>({4, -2}), 7},
        {"man i16 wraps", D{D::Manhattan{}}, v<int16_t>({30000}), v<int16_t>({-30000}), 5536},
        {"man i16 zips", D{D::Manhattan{}}, v<int16_t>({1, 2}), v<int16_t>({2, 4, 100}), 3},
        // Minkowski, on widened elements.
        {"mink f64 p2", minkowski(2), v<double>({0, 0}), v<double>({3, 4}), 5},
        {"mink i16 p1", minkowski(1), v<int16_t>({30000}), v<int16_t>({-30000}), 60000},
        {"mink i64 p3", minkowski(3), v<int64_t>({0, 0}), v<int64_t>({1, 2}), std::cbrt(9.0)},
        {"mink f32 zips", minkowski(1), v<float>({1, 1}), v<float>({2}), 1},
        // Pearson: the correlation itself.
        {"pea f64 up", D{D::Pearson{}}, v<double>({1, 2, 3}), v<double>({2, 4, 6}), 1},
        {"pea f64 down", D{D::Pearson{}}, v<double>({1, 2, 3}), v<double>({3, 2, 1}), -1},
        {"pea f64 constant", D{D::Pearson{}}, v<double>({1, 1, 1}), v<double>({1, 2, 3}), 0},
        {"pea f32", D{D::Pearson{}}, v<float>({1, 2, 3}), v<float>({2, 4, 6}), 1},
        {"pea i64 truncated means", D{D::Pearson{}}, v<int64_t>({1, 2}), v<int64_t>({1, 2}), 1},
        {"pea i32", D{D::Pearson{}}, v<int32_t>({1, 2, 3}), v<int32_t>({3, 2, 1}), -1},
        {"pea i16", D{D::Pearson{}}, v<int16_t>({1, 2, 3}), v<int16_t>({2, 4, 6}), 1},
        // Vectors of two element types.
        {"types cosine", D{D::Cosine{}}, v<double>({1}), v<float>({1}), kInf},
        {"types euclidean", D{D::Euclidean{}}, v<double>({1}), v<int64_t>({1}), kInf},
        {"types hamming", D{D::Hamming{}}, v<double>({1}), v<int64_t>({1}), kInf},
        {"types pearson", D{D::Pearson{}}, v<double>({1}), v<float>({1}), nan},
        {"types manhattan", D{D::Manhattan{}}, v<int16_t>({1}), v<int32_t>({1}), nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = calculate(c.d, c.a, c.b);
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << got;
        else if (std::isinf(c.want))
            EXPECT_EQ(got, c.want);
        else
            EXPECT_NEAR(got, c.want, 1e-6 * std::max(1.0, std::abs(c.want)));
    }
}

TEST(Distances, ExactFormsWhereTheyMatter) {
    // Empty I16 vectors: Manhattan sums from -0.0.
    EXPECT_TRUE(std::signbit(calculate(D{D::Manhattan{}}, v<int16_t>({}), v<int16_t>({}))));
    // A Minkowski order given as a decimal reads as the float it stands for.
    const D dec{D::Minkowski{sql::Number(sql::Decimal::parse("2").value())}};
    EXPECT_EQ(calculate(dec, v<double>({0, 0}), v<double>({3, 4})),
              calculate(minkowski(2), v<double>({0, 0}), v<double>({3, 4})));
    // F32 arithmetic stays in 32 bits: 0.1f + 0.2f differs from the 64-bit sum.
    const double f32 = calculate(D{D::Manhattan{}}, v<float>({0, 0}), v<float>({0.1f, 0.2f}));
    EXPECT_EQ(f32, static_cast<double>(0.1f + 0.2f));
}

}  // namespace
}  // namespace engine::idx::vector
