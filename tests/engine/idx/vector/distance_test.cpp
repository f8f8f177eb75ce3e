// Every distance kind on every element type, against values worked out by hand.

#include "engine/idx/vector/distance.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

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

// ---- the paths that add in running parts, against the in-order sums ----

// Random elements of the type: small and large, and for floats now and then a zero of either
// sign, an infinity or a NaN, so that every rule of the kinds is walked.
template <typename T>
std::vector<T> random_elements(std::mt19937_64& rng, size_t n, bool special) {
    std::vector<T> out(n);
    std::uniform_int_distribution<int> pick(0, 39);
    for (T& x : out) {
        if constexpr (std::is_floating_point_v<T>) {
            std::uniform_real_distribution<T> u(-100, 100);
            x = u(rng);
            if (!special) continue;
            switch (pick(rng)) {
                case 0:
                    x = 0.0;
                    break;
                case 1:
                    x = -0.0;
                    break;
                case 2:
                    x = std::numeric_limits<T>::infinity();
                    break;
                case 3:
                    x = std::numeric_limits<T>::quiet_NaN();
                    break;
                default:
                    break;
            }
        } else {
            // Whole range, so that the integer sums wrap; now and then the extremes.
            std::uniform_int_distribution<int64_t> u(std::numeric_limits<T>::min(),
                                                     std::numeric_limits<T>::max());
            x = static_cast<T>(u(rng));
            if (pick(rng) == 0) x = std::numeric_limits<T>::min();
            if (pick(rng) == 1) x = std::numeric_limits<T>::max();
            if (!special) x = static_cast<T>(x % 1000);
        }
    }
    return out;
}

// How far a sum added in another order may stray from the in-order one: each of the n terms
// adds at most one rounding of the running sum, on either side. Measured on the terms'
// magnitudes, so that it also bounds dot products of mixed signs.
template <typename T>
double sum_slack(size_t n, double magnitude) {
    constexpr double eps =
        std::numeric_limits<std::conditional_t<std::is_same_v<T, float>, float, double>>::epsilon();
    return 4.0 * static_cast<double>(n + 2) * eps * magnitude;
}

template <typename T>
double magnitude_of(const sql::Distance& d, const std::vector<T>& a, const std::vector<T>& b) {
    // The largest partial sum the kind builds, bounded by its terms' magnitudes.
    double sq = 0, abs = 0, na = 0, nb = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(a[i]), y = static_cast<double>(b[i]);
        sq += (x - y) * (x - y);
        abs += std::abs(x - y);
    }
    for (T x : a) na += static_cast<double>(x) * static_cast<double>(x);
    for (T y : b) nb += static_cast<double>(y) * static_cast<double>(y);
    if (std::holds_alternative<D::Euclidean>(d.v)) return std::sqrt(sq) + 1;
    if (std::holds_alternative<D::Manhattan>(d.v)) return abs;
    // Cosine and Pearson: quotients of sums by their norms, about one.
    (void)na;
    (void)nb;
    return 8;
}

template <typename T>
void expect_paths_agree(std::mt19937_64& rng, size_t n, bool special) {
    const std::vector<T> xs = random_elements<T>(rng, n, special);
    const std::vector<T> ys = random_elements<T>(rng, n, special);
    const Vector a{Elements(xs)}, b{Elements(ys)};
    const D kinds[] = {D{D::Chebyshev{}}, D{D::Cosine{}},    D{D::Euclidean{}}, D{D::Hamming{}},
                       D{D::Jaccard{}},   D{D::Manhattan{}}, minkowski(3),      D{D::Pearson{}}};
    // Float sums may differ in their last bits; everything else must come out the same.
    const bool exact_type = !std::is_floating_point_v<T>;
    for (DistancePath p : {DistancePath::Parts, DistancePath::Avx2}) {
        if (!path_available(p)) continue;
        for (const D& d : kinds) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(p) << ", kind "
                                            << d.v.index() << ", length " << n);
            const double want = calculate_on(DistancePath::InOrder, d, a, b);
            const double got = calculate_on(p, d, a, b);
            const bool exact_kind = std::holds_alternative<D::Chebyshev>(d.v) ||
                                    std::holds_alternative<D::Hamming>(d.v) ||
                                    std::holds_alternative<D::Jaccard>(d.v) ||
                                    std::holds_alternative<D::Minkowski>(d.v);
            // Integer Cosine and Pearson sum widened squares in floats.
            const bool float_sums =
                !exact_kind && (!exact_type || std::holds_alternative<D::Cosine>(d.v) ||
                                std::holds_alternative<D::Pearson>(d.v));
            if (std::isnan(want) || !float_sums) {
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << got;
                else
                    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
                        << got << " vs " << want;
                continue;
            }
            if (std::isinf(want) || special) {
                // Infinities and NaNs must come out alike; finite sums near them may be far
                // from each other's last bits, so only their class is held.
                EXPECT_EQ(std::isinf(got), std::isinf(want)) << got << " vs " << want;
                EXPECT_EQ(std::isnan(got), std::isnan(want)) << got << " vs " << want;
                if (std::isinf(want)) {
                    EXPECT_EQ(got, want);
                }
                continue;
            }
            EXPECT_NEAR(got, want, sum_slack<T>(n, magnitude_of(d, xs, ys)));
        }
    }
}

TEST(DistancePaths, RunningPartsAgreeWithInOrderSums) {
    EXPECT_TRUE(path_available(DistancePath::InOrder));
    EXPECT_TRUE(path_available(DistancePath::Parts));
    std::mt19937_64 rng(2026);
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 128, 1000}) {
        for (int round = 0; round < 4; ++round) {
            const bool special = round % 2 == 1;
            expect_paths_agree<double>(rng, n, special);
            expect_paths_agree<float>(rng, n, special);
            expect_paths_agree<int64_t>(rng, n, special);
            expect_paths_agree<int32_t>(rng, n, special);
            expect_paths_agree<int16_t>(rng, n, special);
        }
    }
}

// A distance bound to an element type measures bare arrays exactly as `calculate_on` measures
// the vectors holding them, on every path, NaNs and infinities included.
template <typename T>
void expect_points_match(std::mt19937_64& rng, VectorType t, size_t n, bool special) {
    const std::vector<T> xs = random_elements<T>(rng, n, special);
    const std::vector<T> ys = random_elements<T>(rng, n, special);
    const Vector a{Elements(xs)}, b{Elements(ys)};
    const D kinds[] = {D{D::Chebyshev{}}, D{D::Cosine{}},    D{D::Euclidean{}}, D{D::Hamming{}},
                       D{D::Jaccard{}},   D{D::Manhattan{}}, minkowski(3),      D{D::Pearson{}}};
    for (DistancePath p : {DistancePath::InOrder, DistancePath::Parts, DistancePath::Avx2}) {
        if (!path_available(p)) continue;
        for (const D& d : kinds) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(p) << ", kind "
                                            << d.v.index() << ", length " << n);
            const PointDistance measure(d, t, p);
            const double want = calculate_on(p, d, a, b);
            // The ordering measure comes to the same distance once finished.
            for (const double got : {measure(xs.data(), ys.data(), n),
                                     measure.finish(measure.ordered(xs.data(), ys.data(), n))}) {
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << got;
                else
                    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
                        << got << " vs " << want;
            }
        }
    }
}

TEST(DistancePaths, BoundDistancesMeasureAsVectorsDo) {
    std::mt19937_64 rng(11);
    for (size_t n : {0, 1, 9, 16, 33, 128}) {
        for (bool special : {false, true}) {
            expect_points_match<double>(rng, VectorType::F64, n, special);
            expect_points_match<float>(rng, VectorType::F32, n, special);
            expect_points_match<int64_t>(rng, VectorType::I64, n, special);
            expect_points_match<int32_t>(rng, VectorType::I32, n, special);
            expect_points_match<int16_t>(rng, VectorType::I16, n, special);
        }
    }
}

// The ordering measure orders and ties every pair of measurements as their distances do, down
// to sums one unit of the last place apart, whose roots lie closest: [1, 1 + k ε] against
// zero sums to 2 + 2k ε and on.
template <typename T>
void expect_order_kept(VectorType t) {
    const D d{D::Euclidean{}};
    for (DistancePath p : {DistancePath::InOrder, DistancePath::Parts, DistancePath::Avx2}) {
        if (!path_available(p)) continue;
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(p));
        const PointDistance measure(d, t, p);
        const T zero[2] = {0, 0};
        std::vector<double> ordered, distances;
        for (int k = 0; k < 4000; ++k) {
            const T at[2] = {1, T(1) + static_cast<T>(k) * std::numeric_limits<T>::epsilon()};
            ordered.push_back(measure.ordered(zero, at, 2));
            distances.push_back(measure(zero, at, 2));
        }
        for (size_t i = 1; i < ordered.size(); ++i) {
            EXPECT_EQ(ordered[i - 1] < ordered[i], distances[i - 1] < distances[i]) << i;
            EXPECT_EQ(ordered[i - 1] == ordered[i], distances[i - 1] == distances[i]) << i;
        }
    }
}

TEST(DistancePaths, OrderingMeasuresOrderAndTieAsDistancesDo) {
    expect_order_kept<float>(VectorType::F32);
    expect_order_kept<double>(VectorType::F64);
}

TEST(DistancePaths, CalculateTakesTheFastestPath) {
    std::mt19937_64 rng(7);
    const Vector a{Elements(random_elements<float>(rng, 33, false))};
    const Vector b{Elements(random_elements<float>(rng, 33, false))};
    const D d{D::Euclidean{}};
    EXPECT_EQ(calculate(d, a, b), calculate_on(fastest_path(), d, a, b));
}

// Unequal lengths reach the running parts too: guarded kinds give infinity, zipped kinds take
// the shorter length, and nothing reads past either vector.
TEST(DistancePaths, UnequalLengthsFollowEachKindsRule) {
    std::mt19937_64 rng(11);
    for (DistancePath p : {DistancePath::InOrder, DistancePath::Parts, DistancePath::Avx2}) {
        if (!path_available(p)) continue;
        const Vector a16{Elements(random_elements<int16_t>(rng, 9, false))};
        const Vector b16{Elements(random_elements<int16_t>(rng, 17, false))};
        const Vector a64{Elements(random_elements<double>(rng, 9, false))};
        const Vector b64{Elements(random_elements<double>(rng, 17, false))};
        EXPECT_EQ(calculate_on(p, D{D::Euclidean{}}, a64, b64), kInf);
        EXPECT_EQ(calculate_on(p, D{D::Manhattan{}}, a64, b64), kInf);
        EXPECT_EQ(calculate_on(p, D{D::Chebyshev{}}, a64, b64), kInf);
        EXPECT_TRUE(std::isnan(calculate_on(p, D{D::Cosine{}}, a64, b64)));
        for (const D& d : {D{D::Manhattan{}}, D{D::Chebyshev{}}, D{D::Pearson{}}})
            EXPECT_EQ(calculate_on(p, d, a16, b16),
                      calculate_on(DistancePath::InOrder, d, a16, b16));
        EXPECT_NEAR(calculate_on(p, D{D::Pearson{}}, a64, b64),
                    calculate_on(DistancePath::InOrder, D{D::Pearson{}}, a64, b64), 1e-12);
    }
}

}  // namespace
}  // namespace engine::idx::vector
