/*
 * Measures how far apart or how alike two borrowed vectors are. The distances and Pearson go
 * through check_same_dimension first, because their loops index both vectors by the length of the
 * first; Jaccard compares sets and takes any lengths. Euclidean and Manhattan subtract in number
 * arithmetic, so a pair of elements can make them fail, while Chebyshev, Minkowski and Pearson
 * convert to double first and have no failure after the length check.
 */
#include "engine/fnc/util/vector.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "engine/err/error.hpp"

namespace engine::fnc::vector {

namespace {

// Keeps the kind of its input, which is what lets the Manhattan sum stay Int for Ints. The
// smallest Int has no positive counterpart, so negation goes through the failing variant.
Result<sql::Number> abs_of_kind(const sql::Number& n) {
    switch (n.kind()) {
        case sql::Number::Kind::Int:
            if (n.int_value() < 0) return sql::Number::negate_or_fail(n);
            return n;
        case sql::Number::Kind::Float:
            return sql::Number(std::fabs(n.float_value()));
        case sql::Number::Kind::Decimal:
            break;
    }
    const sql::Decimal& d = n.decimal_value();
    return d.is_sign_negative()
               ? sql::Number(sql::Decimal::from_parts(d.mantissa(), d.scale(), false).value_or(d))
               : n;
}

// One element of the Jaccard set: equal numbers of the same representation key.
struct Element {
    // Borrowed from the input vector, so an Element must not outlive the vectors it was made from.
    const sql::Number* n;
    bool decimal;
    uint64_t bits;  // Int or Float bit pattern, or the normalised decimal's hash
};
Element element_of(const sql::Number& n) {
    switch (n.kind()) {
        case sql::Number::Kind::Int:
            return {&n, false, static_cast<uint64_t>(n.int_value())};
        case sql::Number::Kind::Float:
            return {&n, false, std::bit_cast<uint64_t>(n.float_value())};
        case sql::Number::Kind::Decimal:
            break;
    }
    // Normalising first gives decimals that differ only in trailing zeros, such as 1.5 and 1.50,
    // the same hash.
    const sql::Decimal d = n.decimal_value().normalize();
    const auto m = d.mantissa();
    const uint64_t h = static_cast<uint64_t>(m) ^
                       static_cast<uint64_t>(m >> 64) * 0x9E3779B97F4A7C15u ^
                       (static_cast<uint64_t>(d.flags()) << 1);
    return {&n, true, h};
}
struct ElementHash {
    size_t operator()(const Element& e) const { return std::hash<uint64_t>{}(e.bits) ^ e.decimal; }
};
struct ElementEq {
    bool operator()(const Element& a, const Element& b) const {
        // Int 0 and Float 0.0 share the bit pattern 0 and are equal, so they match. Int 1 has the
        // bits 1 and Float 1.0 has 0x3FF0000000000000, so they do not. For decimals the bits are
        // only a hash and can collide, hence the further comparison below.
        if (a.decimal != b.decimal || a.bits != b.bits || !(*a.n == *b.n)) return false;
        if (!a.decimal) return true;
        // Equal decimals with the same normalised form: only the sign of zero can differ.
        const sql::Decimal x = a.n->decimal_value().normalize(),
                           y = b.n->decimal_value().normalize();
        return x.mantissa() == y.mantissa() && x.flags() == y.flags();
    }
};

}  // namespace

Status check_same_dimension(std::string_view name, Numbers a, Numbers b) {
    if (a.size() == b.size()) return {};
    return Error::make(ErrorKind::InvalidArguments, name,
                       "The two vectors must be of the same dimension.");
}

Result<sql::Number> chebyshev_distance(Numbers a, Numbers b) {
    QVR_CHECK(check_same_dimension("vector::distance::chebyshev", a, b));
    double m = std::numeric_limits<double>::lowest();
    for (size_t i = 0; i < a.size(); ++i) {
        const double g = std::fabs(a[i].to_float() - b[i].to_float());
        // A NaN difference compares false with m and leaves it as it was, while the first real
        // difference is at least 0 and beats the starting value.
        if (std::isnan(m) || g > m) m = g;
    }
    return sql::Number(m);
}

Result<sql::Number> euclidean_distance(Numbers a, Numbers b) {
    QVR_CHECK(check_same_dimension("vector::distance::euclidean", a, b));
    double sum = -0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Subtracting before converting keeps close large Ints apart: 9007199254740993 -
        // 9007199254740992 is 1 here, but both round to the same double, which would give 0.
        const double d = QVR_TRY(num_sub(a[i], b[i])).to_float();
        sum += d * d;
    }
    return sql::Number(std::sqrt(sum));
}

Result<sql::Number> manhattan_distance(Numbers a, Numbers b) {
    QVR_CHECK(check_same_dimension("vector::distance::manhattan", a, b));
    // Starting from an Int zero lets the elements decide the kind of the sum: [1, 5] and [4, 3]
    // give 3 + 2 = Int 5.
    sql::Number sum(int64_t{0});
    for (size_t i = 0; i < a.size(); ++i)
        sum = QVR_TRY(num_add(sum, QVR_TRY(abs_of_kind(QVR_TRY(num_sub(a[i], b[i]))))));
    return sum;
}

Result<sql::Number> minkowski_distance(Numbers a, Numbers b, const sql::Number& p) {
    QVR_CHECK(check_same_dimension("vector::distance::minkowski", a, b));
    const double q = p.to_float();
    double sum = -0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::pow(std::fabs(a[i].to_float() - b[i].to_float()), q);
    // With p = 3 and differences 1 and 2 this is the cube root of 9. With p = 0 each power is 1
    // and the exponent is infinite, so two elements give infinity.
    return sql::Number(std::pow(sum, 1.0 / q));
}

Result<sql::Number> jaccard_similarity(Numbers a, Numbers b) {
    std::unordered_set<Element, ElementHash, ElementEq> seen;
    seen.reserve(a.size() + b.size());
    // Filling the set from a first means a refused insert in the next loop marks an element
    // already seen. For [1, 2] and [2, 3] one insert is refused and the set ends with 3 elements,
    // giving 1/3. Two empty vectors divide 0 by 0 and give NaN.
    for (const sql::Number& n : a) seen.insert(element_of(n));
    size_t shared = 0;
    for (const sql::Number& n : b)
        if (!seen.insert(element_of(n)).second) ++shared;
    return sql::Number(static_cast<double>(shared) / static_cast<double>(seen.size()));
}

Result<sql::Number> pearson_similarity(Numbers a, Numbers b) {
    QVR_CHECK(check_same_dimension("vector::similarity::pearson", a, b));
    const size_t count = a.size();
    const double n = static_cast<double>(count);
    double sx = -0.0, sy = -0.0;
    for (size_t i = 0; i < count; ++i) {
        sx += a[i].to_float();
        sy += b[i].to_float();
    }
    // The means must be complete before the second pass can sum deviations from them. Empty
    // vectors divide by zero here, and the resulting NaN carries through to the result.
    const double mx = sx / n, my = sy / n;
    double cov = -0.0, vx = -0.0, vy = -0.0;
    for (size_t i = 0; i < count; ++i) {
        const double dx = a[i].to_float() - mx, dy = b[i].to_float() - my;
        cov += dx * dy;
        vx += dx * dx;
        vy += dy * dy;
    }
    const double c = cov / n;
    const double spread_x = count == 1 ? 0.0 : std::sqrt(vx / n);
    const double var_y = count == 1 ? 0.0 : vy / n;
    // For [1, 2, 3] and [2, 4, 6] the covariance is 4/3 and the variances are 2/3 and 8/3, whose
    // roots multiply to 4/3, so the result is 1. A constant vector has no spread and gives 0/0.
    return sql::Number(c / (std::sqrt(var_y) * spread_x));
}

}  // namespace engine::fnc::vector
