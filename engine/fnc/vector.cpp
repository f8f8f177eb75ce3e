/*
 * Implements the vector built-ins on argument vectors received by value, which lets several of
 * them write the result into an argument instead of allocating another. Arithmetic, products and
 * angles are computed here; most distances and similarities go to the shared functions in
 * util/vector, and from turns their Number or error into the built-in's result. Two-vector
 * functions check lengths before they call dot_of or index the second vector, since neither checks
 * bounds. NaN and zero divisors are mostly sorted out before num_div is called, because dividing a
 * Decimal by zero is an error there.
 */
#include "engine/fnc/vector.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

#include "engine/err/error.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/util/vector.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::fnc::vector {

namespace {

using sql::Number;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the Float kind can hold a NaN, and float_value is read only once the kind is known.
bool is_float_nan(const Number& n) {
    return n.is_float() && std::isnan(n.float_value());
}

// The result's array, built under the call's watch.
Result<sql::Value> to_value(const Vec& v) {
    std::vector<sql::Value> items;
    items.reserve(v.size());
    sql::Watch watch = sql::call_watch();
    for (const Number& n : v) {
        // A step that fails ends the call with its error, and the partly built array is dropped.
        QVR_CHECK(watch.step());
        items.emplace_back(n);
    }
    return sql::Value(sql::Array(std::move(items)));
}

Result<sql::Value> from(Result<Number> r) {
    if (!r) return std::move(r).error();
    return sql::Value(*r);
}

// Element i of the result is op(a[i], b[i]); `a` is reused for the result.
template <typename Op>
Result<sql::Value> elementwise(std::string_view name, Vec&& a, const Vec& b, Op op) {
    QVR_CHECK(check_same_dimension(name, a, b));
    sql::Watch watch = sql::call_watch();
    for (size_t i = 0; i < a.size(); ++i) {
        QVR_CHECK(watch.step());
        // Overwriting a[i] is sound because op reads nothing but position i. The first failing
        // pair ends the whole call.
        a[i] = QVR_TRY(op(a[i], b[i]));
    }
    return to_value(a);
}

// Callers must have compared the lengths. The sum starts as an Int, so Int vectors give an Int,
// and a partial sum that overflows fails even if later terms would bring the total back into
// range.
Result<Number> dot_of(const Vec& a, const Vec& b) {
    Number sum(int64_t{0});
    sql::Watch watch = sql::call_watch();
    for (size_t i = 0; i < a.size(); ++i) {
        QVR_CHECK(watch.step());
        sum = QVR_TRY(num_add(sum, QVR_TRY(num_mul(a[i], b[i]))));
    }
    return sum;
}

// Works in doubles, so large Ints lose precision instead of failing: 4000000000 squared is 1.6e19,
// beyond the Int range. Starting at -0.0 changes no sum, since adding any value to it gives that
// value.
double sum_of_squares(const Vec& v) {
    double s = -0.0;
    for (const Number& n : v) {
        const double f = n.to_float();
        s += f * f;
    }
    return s;
}

Error not_implemented(std::string_view feature) {
    return Error::make(ErrorKind::FeatureNotYetImplemented, feature);
}

}  // namespace

Result<sql::Value> add(Vec a, Vec b) {
    return elementwise("vector::add", std::move(a), b, num_add);
}

Result<sql::Value> subtract(Vec a, Vec b) {
    return elementwise("vector::subtract", std::move(a), b, num_sub);
}

Result<sql::Value> multiply(Vec a, Vec b) {
    return elementwise("vector::multiply", std::move(a), b, num_mul);
}

Result<sql::Value> divide(Vec a, Vec b) {
    return elementwise("vector::divide", std::move(a), b,
                       [](const Number& x, const Number& y) -> Result<Number> {
                           // Division by zero is never attempted.
                           if (is_float_nan(x) || is_float_nan(y) || y.is_zero())
                               return Number(kNaN);
                           // The one Int quotient that does not fit is an overflow, not a
                           // wrapped value.
                           if (x.is_int() && y.is_int() && y.int_value() == -1 &&
                               x.int_value() == std::numeric_limits<int64_t>::min())
                               return Error::make(ErrorKind::ArithmeticOverflow,
                                                  x.to_string() + " / " + y.to_string());
                           // What is left has a non-zero divisor, no NaN and no overflowing Int
                           // quotient. A zero divisor earlier on costs only its own position, not
                           // the whole result.
                           return num_div(x, y);
                       });
}

Result<sql::Value> dot(Vec a, Vec b) {
    QVR_CHECK(check_same_dimension("vector::dot", a, b));
    return from(dot_of(a, b));
}

Result<sql::Value> magnitude(Vec a) {
    // [3, 4] gives the root of 25, which is 5, as a Float even though the elements are Ints.
    return sql::Value(std::sqrt(sum_of_squares(a)));
}

Result<sql::Value> normalize(Vec a) {
    const double s = sum_of_squares(a);
    const Number m(std::sqrt(s));
    for (Number& n : a) {
        // Written as a negated comparison so that a NaN sum is caught along with zero. One NaN
        // element makes the sum NaN and so turns every element of the result into NaN.
        if (!(s > 0.0) || is_float_nan(n))
            n = Number(kNaN);
        else
            n = QVR_TRY(num_div(n, m));
    }
    return to_value(a);
}

Result<sql::Value> angle(Vec a, Vec b) {
    QVR_CHECK(check_same_dimension("vector::angle", a, b));
    const Number d = QVR_TRY(dot_of(a, b));
    const double p = std::sqrt(sum_of_squares(a)) * std::sqrt(sum_of_squares(b));
    double c = kNaN;
    // Skipping the division leaves c as NaN, and acos passes that on, so a zero vector gives NaN
    // instead of a division error. For [1, 0] and [0, 1], d is 0 and p is 1, and acos(0) is π/2:
    // the angle is in radians.
    if (!is_float_nan(d) && p != 0.0 && !std::isnan(p))
        c = QVR_TRY(num_div(d, Number(p))).to_float();
    return sql::Value(std::acos(c));
}

Result<sql::Value> cross(Vec a, Vec b) {
    QVR_CHECK(check_same_dimension("vector::cross", a, b));
    if (a.size() != 3)
        return Error::make(ErrorKind::InvalidArguments, "vector::cross",
                           "Both vectors must have a dimension of 3.");
    auto term = [&](size_t i, size_t j) -> Result<Number> {
        return num_sub(QVR_TRY(num_mul(a[i], b[j])), QVR_TRY(num_mul(a[j], b[i])));
    };
    // The index order fixes the signs: swapping a pair negates that component. [1, 0, 0] and [0,
    // 1, 0] give term(0, 1) = 1 × 1 - 0 × 0 = 1, hence [0, 0, 1].
    Vec out{QVR_TRY(term(1, 2)), QVR_TRY(term(2, 0)), QVR_TRY(term(0, 1))};
    return to_value(out);
}

Result<sql::Value> project(Vec a, Vec b) {
    QVR_CHECK(check_same_dimension("vector::project", a, b));
    const Number d = QVR_TRY(dot_of(a, b));
    const double s = sum_of_squares(b);
    Number k(kNaN);
    if (!is_float_nan(d) && s != 0.0 && !std::isnan(s)) k = QVR_TRY(num_div(d, Number(s)));
    // b can be overwritten only now that d and s have been taken from it. For a = [2, 3] and b =
    // [4, 0], d is 8 and s is 16, so k is 0.5 and the result is [2, 0].
    for (Number& n : b) n = QVR_TRY(num_mul(k, n));
    return to_value(b);
}

Result<sql::Value> scale(Vec a, Number by) {
    for (Number& n : a) n = QVR_TRY(num_mul(n, by));
    return to_value(a);
}

Result<sql::Value> similarity_cosine(Vec a, Vec b) {
    QVR_CHECK(check_same_dimension("vector::similarity::cosine", a, b));
    const Number d = QVR_TRY(dot_of(a, b));
    const double p = std::sqrt(sum_of_squares(a)) * std::sqrt(sum_of_squares(b));
    // Unlike angle, this hands a zero p straight to num_div: an Int or Float dot product gives
    // NaN, while a Decimal one fails with the division's error.
    return from(num_div(d, Number(p)));
}

Result<sql::Value> distance_hamming(Vec a, Vec b) {
    QVR_CHECK(check_same_dimension("vector::distance::hamming", a, b));
    int64_t differ = 0;
    // Compares with the numbers' own equality, not with the stricter representation key that
    // Jaccard uses.
    for (size_t i = 0; i < a.size(); ++i) differ += a[i] == b[i] ? 0 : 1;
    return sql::Value(Number(differ));
}

// The shared function checks the lengths and already names this built-in in its error, so the
// wrapper adds no check. The same holds for the wrappers below, except Jaccard, which accepts
// different lengths.
Result<sql::Value> distance_chebyshev(Vec a, Vec b) {
    return from(chebyshev_distance(a, b));
}
Result<sql::Value> distance_euclidean(Vec a, Vec b) {
    return from(euclidean_distance(a, b));
}
Result<sql::Value> distance_manhattan(Vec a, Vec b) {
    return from(manhattan_distance(a, b));
}
Result<sql::Value> distance_minkowski(Vec a, Vec b, Number p) {
    return from(minkowski_distance(a, b, p));
}
Result<sql::Value> similarity_jaccard(Vec a, Vec b) {
    return from(jaccard_similarity(a, b));
}
Result<sql::Value> similarity_pearson(Vec a, Vec b) {
    return from(pearson_similarity(a, b));
}

// The arguments are left unread, so even vectors of different lengths get this error and not the
// dimension one.
Result<sql::Value> distance_mahalanobis(Vec, Vec) {
    return not_implemented("vector::distance::mahalanobis() function");
}
Result<sql::Value> similarity_spearman(Vec, Vec) {
    return not_implemented("vector::similarity::spearman() function");
}

Result<sql::Value> distance_knn(detail::Call& c) {
    auto t = args::take_opt_value(c.name, std::move(c.args));
    if (!t) return std::move(t).error();
    const std::optional<sql::Value>& list = std::get<0>(*t);
    // A null pointer tells the service that no list was given. The pointer refers into t, which
    // stays alive until the call returns.
    return c.ctx.services().knn_distance(c.ctx, c.doc, list ? &*list : nullptr);
}

}  // namespace engine::fnc::vector
