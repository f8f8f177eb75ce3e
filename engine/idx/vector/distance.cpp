#include "engine/idx/vector/distance.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace engine::idx::vector {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
constexpr bool kFloat = std::is_floating_point_v<T>;

// Two's-complement arithmetic that wraps around in the element's width.
template <typename T>
T wadd(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <typename T>
T wsub(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <typename T>
T wmul(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}

// |a - b| in the element type: b - a, or a - b when that is negative, both wrapping.
template <typename T>
T abs_diff(T a, T b) {
    if constexpr (kFloat<T>) {
        return std::abs(a - b);
    } else {
        const T d = wsub(b, a);
        return d < 0 ? wsub(a, b) : d;
    }
}

template <typename T>
double widen(T x) {
    return static_cast<double>(x);
}

template <typename T>
bool guarded(const std::vector<T>& a, const std::vector<T>& b) {
    return a.empty() || a.size() != b.size();
}

template <typename T>
double chebyshev(const std::vector<T>& a, const std::vector<T>& b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        double m = 0.0;
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(widen(a[i]) - widen(b[i])));
        return m;
    } else {
        if (guarded(a, b)) return kInf;
        T m = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const T d = abs_diff(a[i], b[i]);
            if (d > m) m = d;
        }
        return widen(m);
    }
}

template <typename T>
double cosine(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return kNaN;
    if constexpr (kFloat<T>) {
        T dot = 0, na = 0, nb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            dot += a[i] * b[i];
            na += a[i] * a[i];
            nb += b[i] * b[i];
        }
        const T norms_a = std::sqrt(na), norms_b = std::sqrt(nb);
        return 1.0 - widen(dot) / (widen(norms_a) * widen(norms_b));
    } else {
        T dot = 0;
        double na = 0, nb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            dot = wadd(dot, wmul(a[i], b[i]));
            na += widen(a[i]) * widen(a[i]);
            nb += widen(b[i]) * widen(b[i]);
        }
        return 1.0 - widen(dot) / (std::sqrt(na) * std::sqrt(nb));
    }
}

template <typename T>
double euclidean(const std::vector<T>& a, const std::vector<T>& b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        if (a.size() != b.size()) return kNaN;
        double s = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const double d = widen(a[i]) - widen(b[i]);
            s += d * d;
        }
        return std::sqrt(s);
    } else {
        if (guarded(a, b)) return kInf;
        T s = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            if constexpr (kFloat<T>) {
                const T d = a[i] - b[i];
                s += d * d;
            } else {
                const T d = wsub(a[i], b[i]);
                s = wadd(s, wmul(d, d));
            }
        }
        return std::sqrt(widen(s));
    }
}

template <typename T>
double hamming(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return kNaN;
    uint64_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] == b[i] ? 0 : 1;
    return static_cast<double>(n);
}

template <typename T>
auto value_key(T x) {
    // Floats are told apart by their bits: 0.0 and -0.0 are two values, equal NaNs one.
    if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<uint64_t>(x);
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(x);
    else
        return x;
}

template <typename T>
double jaccard(const std::vector<T>& a, const std::vector<T>& b) {
    std::unordered_set<decltype(value_key(T{}))> s;
    s.reserve(a.size() + b.size());
    for (T x : a) s.insert(value_key(x));
    uint64_t common = 0;
    for (T x : b)
        if (!s.insert(value_key(x)).second) ++common;
    const double q = static_cast<double>(common) / static_cast<double>(s.size());
    if constexpr (std::is_same_v<T, double>)
        return 1.0 - q;
    else
        return q;
}

template <typename T>
double manhattan(const std::vector<T>& a, const std::vector<T>& b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        double s = -0.0;
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) s += std::abs(widen(wsub(a[i], b[i])));
        return s;
    } else {
        if (guarded(a, b)) return kInf;
        T s = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            if constexpr (kFloat<T>)
                s += abs_diff(a[i], b[i]);
            else
                s = wadd(s, abs_diff(a[i], b[i]));
        }
        return widen(s);
    }
}

template <typename T>
double minkowski(const std::vector<T>& a, const std::vector<T>& b, double p) {
    double s = -0.0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) s += std::pow(std::abs(widen(a[i]) - widen(b[i])), p);
    return std::pow(s, 1.0 / p);
}

template <typename T>
double mean(const std::vector<T>& v) {
    if constexpr (std::is_same_v<T, double>) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    } else if constexpr (std::is_same_v<T, float>) {
        float s = 0;
        for (float x : v) s += x;
        return widen(s / static_cast<float>(v.size()));
    } else {
        T s = 0;
        for (T x : v) s = wadd(s, x);
        // A length the element type cannot count divides in 64 bits.
        if (v.size() <= static_cast<size_t>(std::numeric_limits<T>::max()))
            return widen(static_cast<T>(s / static_cast<T>(v.size())));
        return widen(static_cast<int64_t>(s) / static_cast<int64_t>(v.size()));
    }
}

template <typename T>
double pearson(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty() || b.empty()) return kNaN;
    const double ma = mean(a), mb = mean(b);
    double cov = 0, va = 0, vb = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double da = widen(a[i]) - ma, db = widen(b[i]) - mb;
        cov += da * db;
        va += da * da;
        vb += db * db;
    }
    const double v = va * vb;
    if (v == 0) return 0;
    return cov / std::sqrt(v);
}

}  // namespace

double calculate(const sql::Distance& d, const Vector& a, const Vector& b) {
    if (a.type() != b.type()) {
        const bool inf = std::holds_alternative<sql::Distance::Cosine>(d.v) ||
                         std::holds_alternative<sql::Distance::Euclidean>(d.v) ||
                         std::holds_alternative<sql::Distance::Hamming>(d.v);
        return inf ? kInf : kNaN;
    }
    return std::visit(
        [&](const auto& xs) -> double {
            using V = std::decay_t<decltype(xs)>;
            const V& ys = std::get<V>(b.elements());
            return std::visit(
                [&]<typename K>(const K& k) -> double {
                    using D = sql::Distance;
                    if constexpr (std::is_same_v<K, D::Chebyshev>)
                        return chebyshev(xs, ys);
                    else if constexpr (std::is_same_v<K, D::Cosine>)
                        return cosine(xs, ys);
                    else if constexpr (std::is_same_v<K, D::Euclidean>)
                        return euclidean(xs, ys);
                    else if constexpr (std::is_same_v<K, D::Hamming>)
                        return hamming(xs, ys);
                    else if constexpr (std::is_same_v<K, D::Jaccard>)
                        return jaccard(xs, ys);
                    else if constexpr (std::is_same_v<K, D::Manhattan>)
                        return manhattan(xs, ys);
                    else if constexpr (std::is_same_v<K, D::Minkowski>)
                        return minkowski(xs, ys, number_to_f64(k.order));
                    else
                        return pearson(xs, ys);
                },
                d.v);
        },
        a.elements());
}

}  // namespace engine::idx::vector
