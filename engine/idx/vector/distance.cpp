/*
 * Computes distances and similarities between two vectors of one element type, on a selectable
 * path. One set of formulas adds in element order; the other adds in eight running parts or
 * through float kernels, and keeps the same rules for empty and unequal inputs. `calculate_on`
 * checks the types, unpacks the vectors and lets `measure` pick the formula by kind and path.
 * `PointDistance` instead resolves element type and path once, in its constructor, and keeps
 * function pointers that work on raw element arrays. Hamming, Jaccard and Minkowski use the
 * in-order formula on every path.
 */
#include "engine/idx/vector/distance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_set>

#include "engine/idx/vector/distance_kernels.hpp"

namespace engine::idx::vector {

namespace {

// Infinity and NaN are the answers for inputs that cannot be measured. Which of the two applies
// depends on the formula and the element type, and both sets of formulas must agree on it.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
constexpr bool kFloat = std::is_floating_point_v<T>;

// Two's-complement arithmetic that wraps around in the element's width.
template <typename T>
T wadd(T a, T b) {
    using U = std::make_unsigned_t<T>;
    // The addition is done unsigned because signed overflow is undefined. In 16 bits 32767 + 1
    // gives -32768.
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <typename T>
T wsub(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <typename T>
T wmul(T a, T b) {
    // At least unsigned int: two 16-bit operands would otherwise multiply as signed ints, and
    // overflow there.
    using U = std::common_type_t<std::make_unsigned_t<T>, unsigned>;
    // For 16 bits 300 * 300 is 90000, and the cast cuts it to 90000 - 65536 = 24464.
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}

// |a - b| in the element type: b - a, or a - b when that is negative, both wrapping.
template <typename T>
T abs_diff(T a, T b) {
    if constexpr (kFloat<T>) {
        return std::abs(a - b);
    } else {
        const T d = wsub(b, a);
        // With 16-bit a = -20000 and b = 20000, b - a is 40000 and wraps to -25536, so a - b is
        // taken, which wraps to 25536.
        return d < 0 ? wsub(a, b) : d;
    }
}

template <typename T>
double widen(T x) {
    return static_cast<double>(x);
}

// True when there is nothing to compare or the lengths differ; the callers then return infinity.
// The 16-bit branches do not use it and have rules of their own.
template <typename T>
bool guarded(std::span<const T> a, std::span<const T> b) {
    return a.empty() || a.size() != b.size();
}

// ---- every sum added in element order ----

namespace in_order {

// 16-bit integers are widened before the subtraction and compared over the shorter length, so
// empty input gives 0. The other types demand equal, non-empty vectors.
template <typename T>
double chebyshev(std::span<const T> a, std::span<const T> b) {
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
            // A NaN difference fails this comparison and is skipped, so it does not reach the
            // result.
            if (d > m) m = d;
        }
        return widen(m);
    }
}

template <typename T>
double cosine(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) return kNaN;
    if constexpr (kFloat<T>) {
        // Sums and roots stay in the element type and are widened only for the final division. For
        // [3, 4] and [4, 3] the dot product is 24 and both norms are 5, which gives 1 - 24/25 =
        // 0.04. An all-zero or empty vector leads to 0/0, so NaN.
        T dot = 0, na = 0, nb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            dot += a[i] * b[i];
            na += a[i] * a[i];
            nb += b[i] * b[i];
        }
        const T norms_a = std::sqrt(na), norms_b = std::sqrt(nb);
        return 1.0 - widen(dot) / (widen(norms_a) * widen(norms_b));
    } else {
        // The dot product wraps in the element's width, while the norms are summed as doubles and
        // do not wrap.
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

// 16-bit integers are summed as doubles: unequal lengths give NaN and two empty vectors give 0.
// The other types sum in the element type, integers wrapping, and answer infinity in both cases.
template <typename T>
double euclidean(std::span<const T> a, std::span<const T> b) {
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

// Counts the positions whose elements differ. The test is ==, so a NaN differs from itself while
// 0.0 and -0.0 are equal, unlike in `jaccard`, which compares bits.
template <typename T>
double hamming(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) return kNaN;
    uint64_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] == b[i] ? 0 : 1;
    return static_cast<double>(n);
}

// Gives the set in `jaccard` a key that equals itself for every value; compared as a float, a NaN
// would not be found again.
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

// One set serves for both steps: it first holds a, then grows into the union while each failed
// insert from b counts as common. For [1, 2] and [2, 3] that is 1 common of 3 values. A value
// repeated within b also counts at its repeat. f64 returns one minus the ratio, the other types
// the ratio itself, and two empty vectors give NaN.
template <typename T>
double jaccard(std::span<const T> a, std::span<const T> b) {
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
double manhattan(std::span<const T> a, std::span<const T> b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        // -0.0 is the neutral start of a float sum, so with no terms the result is -0.0.
        // `parts::manhattan` returns the same value for that case.
        double s = -0.0;
        const size_t n = std::min(a.size(), b.size());
        // The difference wraps in 16 bits before it is widened, unlike in `chebyshev`: -20000 and
        // 20000 contribute 25536, not 40000.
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

// Compares over the shorter length without a check. With order 2, [0, 0] and [3, 4] sum to 9 + 16
// = 25, and the power 1/2 gives 5.
template <typename T>
double minkowski(std::span<const T> a, std::span<const T> b, double p) {
    double s = -0.0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) s += std::pow(std::abs(widen(a[i]) - widen(b[i])), p);
    return std::pow(s, 1.0 / p);
}

template <typename T>
double mean(std::span<const T> v) {
    if constexpr (std::is_same_v<T, double>) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    } else if constexpr (std::is_same_v<T, float>) {
        float s = 0;
        for (float x : v) s += x;
        return widen(s / static_cast<float>(v.size()));
    } else {
        // Integers give an integer mean: the sum wraps in the element type and the division drops
        // the fraction, so [3, 4] has the mean 3.
        T s = 0;
        for (T x : v) s = wadd(s, x);
        // A length the element type cannot count divides in 64 bits.
        if (v.size() <= static_cast<size_t>(std::numeric_limits<T>::max()))
            return widen(static_cast<T>(s / static_cast<T>(v.size())));
        // 40000 elements of 16 bits show the need: cast to the element type, that length would
        // become -25536.
        return widen(static_cast<int64_t>(s) / static_cast<int64_t>(v.size()));
    }
}

template <typename T>
double pearson(std::span<const T> a, std::span<const T> b) {
    // Must come before `mean`, whose integer branch divides by the length.
    if (a.empty() || b.empty()) return kNaN;
    // Each mean covers its whole vector, while the sums below stop at the shorter length.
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
    // A vector whose elements all equal its mean has no variance; the answer is then 0 instead of
    // 0/0. A NaN product is not equal to 0 and passes on to the result.
    if (v == 0) return 0;
    return cov / std::sqrt(v);
}

}  // namespace in_order

// ---- sums in running parts ----
// The same formulas; float sums go through the path's kernels, the other sums in eight parts.
// Integer sums wrap in the unsigned type of the element's width, which is the same
// two's-complement sum in any order.

namespace parts {

// `fold` spells out eight parts, so the two must change together. The number also fixes how float
// terms are grouped, and with that the rounding of the results.
constexpr size_t kParts = 8;

// Adds in neighbouring pairs, in a fixed grouping. Float addition depends on grouping, so another
// bracketing could change the last bits of a result.
template <typename T>
T fold(const T (&p)[kParts]) {
    return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

// Σ term(i) for i below n, in kParts running sums of type A.
template <typename A, typename Term>
A sum(size_t n, Term&& term) {
    // With n = 19, two rounds put terms 0 to 15 into the parts, and terms 16 to 18 are added one
    // by one after the fold. Below eight terms the loop is skipped and the sum runs in element
    // order.
    A p[kParts] = {};
    size_t i = 0;
    for (; i + kParts <= n; i += kParts)
        for (size_t j = 0; j < kParts; ++j) p[j] += term(i + j);
    A s = fold(p);
    for (; i < n; ++i) s += term(i);
    return s;
}

// At least unsigned int, so that no product is taken in signed int; the sum is cut to the
// element's width at the end, which is the same as cutting every step.
template <typename T>
using Wrap = std::common_type_t<std::make_unsigned_t<T>, unsigned>;

// Keeps the low bits of the sum. For 16-bit elements the sum runs in a wider unsigned type, and
// 70000 is cut to 4464, just as wrapping at each step would give.
template <typename T>
T unwrap(Wrap<T> s) {
    return static_cast<T>(s);
}

template <typename T>
const FloatKernels<T>& kernels_of(DistancePath p) {
    // A null AVX2 table falls through to the portable kernels, so asking for that path on a
    // machine without it still gives a result.
    if (p == DistancePath::Avx2)
        if (const FloatKernels<T>* k = avx2_kernels<T>()) return *k;
    return portable_kernels<T>();
}

template <typename T>
double chebyshev(std::span<const T> a, std::span<const T> b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        // Differences of widened 16-bit integers are exact in 32 bits.
        int32_t m[kParts] = {};
        const size_t n = std::min(a.size(), b.size());
        size_t i = 0;
        for (; i + kParts <= n; i += kParts)
            for (size_t j = 0; j < kParts; ++j)
                m[j] = std::max(m[j], std::abs(int32_t{a[i + j]} - int32_t{b[i + j]}));
        // A maximum over integers does not depend on the order, so joining the parts first and
        // then taking the tail gives the in-order result.
        int32_t r = *std::max_element(m, m + kParts);
        for (; i < n; ++i) r = std::max(r, std::abs(int32_t{a[i]} - int32_t{b[i]}));
        return widen(r);
    } else {
        if (guarded(a, b)) return kInf;
        // Replaced only by a strictly greater difference, in each part and across them: a NaN
        // never enters, and the maximum is the one the in-order walk finds.
        T m[kParts] = {};
        const size_t n = a.size();
        size_t i = 0;
        for (; i + kParts <= n; i += kParts)
            for (size_t j = 0; j < kParts; ++j) {
                const T d = abs_diff(a[i + j], b[i + j]);
                m[j] = d > m[j] ? d : m[j];
            }
        T r = 0;
        for (T x : m) r = x > r ? x : r;
        for (; i < n; ++i) {
            const T d = abs_diff(a[i], b[i]);
            r = d > r ? d : r;
        }
        return widen(r);
    }
}

template <typename T>
double cosine(DistancePath p, std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) return kNaN;
    const size_t n = a.size();
    if constexpr (kFloat<T>) {
        // A single kernel call delivers the dot product and both squared norms. The roots are
        // taken in the element type, as in the in-order formula.
        const DotNorms<T> r = kernels_of<T>(p).dot_norms(a.data(), b.data(), n);
        const T norms_a = std::sqrt(r.aa), norms_b = std::sqrt(r.bb);
        return 1.0 - widen(r.dot) / (widen(norms_a) * widen(norms_b));
    } else {
        const T dot = unwrap<T>(sum<Wrap<T>>(n, [&](size_t i) {
            return static_cast<Wrap<T>>(static_cast<Wrap<T>>(a[i]) * static_cast<Wrap<T>>(b[i]));
        }));
        // These are double sums, so for large integers the grouping can change their last bits.
        // The wrapped dot product above is the same in any order.
        const double na = sum<double>(n, [&](size_t i) { return widen(a[i]) * widen(a[i]); });
        const double nb = sum<double>(n, [&](size_t i) { return widen(b[i]) * widen(b[i]); });
        return 1.0 - widen(dot) / (std::sqrt(na) * std::sqrt(nb));
    }
}

template <typename T>
double euclidean(DistancePath p, std::span<const T> a, std::span<const T> b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        if (a.size() != b.size()) return kNaN;
        // Each square is below 2^32 and a sum of 65535 of them below 2^48: exact in 64 bits,
        // as the in-order float sum is.
        const int64_t s = sum<int64_t>(a.size(), [&](size_t i) {
            const int64_t d = int64_t{a[i]} - int64_t{b[i]};
            return d * d;
        });
        return std::sqrt(static_cast<double>(s));
    } else {
        if (guarded(a, b)) return kInf;
        if constexpr (kFloat<T>) {
            return std::sqrt(
                widen(kernels_of<T>(p).squared_differences(a.data(), b.data(), a.size())));
        } else {
            const T s = unwrap<T>(sum<Wrap<T>>(a.size(), [&](size_t i) {
                const auto d =
                    static_cast<Wrap<T>>(static_cast<Wrap<T>>(a[i]) - static_cast<Wrap<T>>(b[i]));
                // The unsigned square has the same low bits as the signed one: 3 - 5 is 2^32 - 2
                // in 32 bits, and its square wraps to 4.
                return static_cast<Wrap<T>>(d * d);
            }));
            return std::sqrt(widen(s));
        }
    }
}

template <typename T>
double manhattan(DistancePath p, std::span<const T> a, std::span<const T> b) {
    if constexpr (std::is_same_v<T, int16_t>) {
        const size_t n = std::min(a.size(), b.size());
        // The in-order float sum starts at -0.0 and adds whole terms of at most 32768: exact,
        // and -0.0 only when there is no term.
        if (n == 0) return -0.0;
        // The wrapped difference is widened to 32 bits before abs, because -32768 has no positive
        // counterpart in 16 bits.
        const int64_t s =
            sum<int64_t>(n, [&](size_t i) { return int64_t{std::abs(int32_t{wsub(a[i], b[i])})}; });
        return static_cast<double>(s);
    } else {
        if (guarded(a, b)) return kInf;
        if constexpr (kFloat<T>) {
            return widen(kernels_of<T>(p).absolute_differences(a.data(), b.data(), a.size()));
        } else {
            return widen(unwrap<T>(sum<Wrap<T>>(
                a.size(), [&](size_t i) { return static_cast<Wrap<T>>(abs_diff(a[i], b[i])); })));
        }
    }
}

template <typename T>
double mean(std::span<const T> v) {
    const size_t n = v.size();
    if constexpr (std::is_same_v<T, double>) {
        return sum<double>(n, [&](size_t i) { return v[i]; }) / static_cast<double>(n);
    } else if constexpr (std::is_same_v<T, float>) {
        const float s = sum<float>(n, [&](size_t i) { return v[i]; });
        return widen(s / static_cast<float>(n));
    } else {
        const T s =
            unwrap<T>(sum<Wrap<T>>(n, [&](size_t i) { return static_cast<Wrap<T>>(v[i]); }));
        // Same split as in `in_order::mean`: the length is cast to the element type only if it
        // fits. Callers rule out n = 0 beforehand.
        if (n <= static_cast<size_t>(std::numeric_limits<T>::max()))
            return widen(static_cast<T>(s / static_cast<T>(n)));
        return widen(static_cast<int64_t>(s) / static_cast<int64_t>(n));
    }
}

template <typename T>
double pearson(std::span<const T> a, std::span<const T> b) {
    if (a.empty() || b.empty()) return kNaN;
    // These calls resolve to the `mean` of this namespace, so the means of floats are grouped in
    // parts too and may round differently from the in-order ones.
    const double ma = mean(a), mb = mean(b);
    const size_t n = std::min(a.size(), b.size());
    const auto da = [&](size_t i) { return widen(a[i]) - ma; };
    const auto db = [&](size_t i) { return widen(b[i]) - mb; };
    const double cov = sum<double>(n, [&](size_t i) { return da(i) * db(i); });
    const double va = sum<double>(n, [&](size_t i) { return da(i) * da(i); });
    const double vb = sum<double>(n, [&](size_t i) { return db(i) * db(i); });
    const double v = va * vb;
    if (v == 0) return 0;
    return cov / std::sqrt(v);
}

}  // namespace parts

// One formula of the kind for the element type, on the path.
template <typename T>
double measure(DistancePath p, const sql::Distance& d, std::span<const T> xs,
               std::span<const T> ys) {
    // The visitor picks the formula at compile time for each kind and the path at run time. The
    // last branch takes every kind not named before it, so a kind added to the variant would be
    // measured as Pearson until it gets a branch of its own.
    return std::visit(
        [&]<typename K>(const K& k) -> double {
            using D = sql::Distance;
            const bool in_order = p == DistancePath::InOrder;
            if constexpr (std::is_same_v<K, D::Chebyshev>)
                return in_order ? in_order::chebyshev(xs, ys) : parts::chebyshev(xs, ys);
            else if constexpr (std::is_same_v<K, D::Cosine>)
                return in_order ? in_order::cosine(xs, ys) : parts::cosine(p, xs, ys);
            else if constexpr (std::is_same_v<K, D::Euclidean>)
                return in_order ? in_order::euclidean(xs, ys) : parts::euclidean(p, xs, ys);
            else if constexpr (std::is_same_v<K, D::Hamming>)
                return in_order::hamming(xs, ys);
            else if constexpr (std::is_same_v<K, D::Jaccard>)
                return in_order::jaccard(xs, ys);
            else if constexpr (std::is_same_v<K, D::Manhattan>)
                return in_order ? in_order::manhattan(xs, ys) : parts::manhattan(p, xs, ys);
            // The order of Minkowski's sum is fixed: element by element.
            else if constexpr (std::is_same_v<K, D::Minkowski>)
                return in_order::minkowski(xs, ys, number_to_f64(k.order));
            else
                return in_order ? in_order::pearson(xs, ys) : parts::pearson(xs, ys);
        },
        d.v);
}
}  // namespace

// The other paths need no special instructions. The float table alone is asked here, while
// `kernels_of` checks the table of its own element type again.
bool path_available(DistancePath p) {
    return p != DistancePath::Avx2 || avx2_kernels<float>() != nullptr;
}

// Decided on the first call and kept for the life of the process; initialising a local static is
// thread-safe. The in-order path is not among the choices.
DistancePath fastest_path() {
    static const DistancePath best =
        path_available(DistancePath::Avx2) ? DistancePath::Avx2 : DistancePath::Parts;
    return best;
}

double calculate_on(DistancePath p, const sql::Distance& d, const Vector& a, const Vector& b) {
    // Must come before the visit below, where std::get would throw if b held another element type.
    // Cosine, Euclidean and Hamming answer infinity here, the other kinds NaN.
    if (a.type() != b.type()) {
        const bool inf = std::holds_alternative<sql::Distance::Cosine>(d.v) ||
                         std::holds_alternative<sql::Distance::Euclidean>(d.v) ||
                         std::holds_alternative<sql::Distance::Hamming>(d.v);
        return inf ? kInf : kNaN;
    }
    return std::visit(
        [&](const auto& xs) -> double {
            using V = std::decay_t<decltype(xs)>;
            using T = typename V::value_type;
            return measure<T>(p, d, xs, std::get<V>(b.elements()));
        },
        a.elements());
}

namespace {

// Rebuilds typed spans from raw pointers. Both arrays must hold n elements of the type given to
// the constructor, since nothing here can check it. With one shared n the rules for unequal
// lengths do not come into play.
template <typename T>
double measure_points(const PointDistance& m, const void* a, const void* b, size_t n) {
    return measure<T>(m.path(), m.distance(), {static_cast<const T*>(a), n},
                      {static_cast<const T*>(b), n});
}

// Euclidean over floats, the most common index measure, straight to the path's kernel: the
// same steps as `parts::euclidean`.
template <typename T>
double squared_points(const PointDistance& m, const void* a, const void* b, size_t n) {
    // Gives the same infinity for empty input as `guarded` does on the general route.
    if (n == 0) return kInf;
    // The pointer is cast back to the signature it had before `points_fn` stored it; calling it
    // under another type would be undefined. T must therefore be the type the constructor chose.
    const auto squared = reinterpret_cast<T (*)(const T*, const T*, size_t)>(m.kernel());
    return widen(squared(static_cast<const T*>(a), static_cast<const T*>(b), n));
}

// The root of infinity is infinity, so the answer for n = 0 survives this step.
template <typename T>
double euclidean_points(const PointDistance& m, const void* a, const void* b, size_t n) {
    return std::sqrt(squared_points<T>(m, a, b, n));
}

// The measure, and the ordering measure with whether its root is still to take.
template <typename T>
PointDistance::Fn points_fn(const sql::Distance& d, DistancePath p, void (*&kernel)(),
                            PointDistance::Fn& ordered, bool& root) {
    if constexpr (kFloat<T>) {
        // Only float Euclidean off the in-order path gets the direct kernel. The in-order path
        // must keep its own summation and goes through `measure_points`.
        if (p != DistancePath::InOrder && std::holds_alternative<sql::Distance::Euclidean>(d.v)) {
            kernel = reinterpret_cast<void (*)()>(parts::kernels_of<T>(p).squared_differences);
            // A 32-bit float sum widened has 24 significant bits: the root of one is far more
            // than a double's rounding from the root of the next, so the sums order and tie as
            // their roots do. Two 64-bit sums may share a root: those keep it.
            root = std::is_same_v<T, float>;
            // For f32 vectors [0, 0] and [3, 4] the ordering value is 25 and `root` tells the user
            // to take the root, 5, as the distance. For f64 both functions are the same.
            ordered = root ? squared_points<T> : euclidean_points<T>;
            return euclidean_points<T>;
        }
    }
    // The ordering value is the full measure here, so no root is left to take, and `kernel` stays
    // as it was.
    ordered = measure_points<T>;
    root = false;
    return measure_points<T>;
}

}  // namespace

PointDistance::PointDistance(sql::Distance d, VectorType t, DistancePath p)
    : d_(std::move(d)), path_(p) {
    // The calls read d_, because d has already been moved from. Each case sets the measure, the
    // ordering function and the root flag for one element type, so a new vector type needs a case
    // here before it can be measured.
    switch (t) {
        case VectorType::F64:
            fn_ = points_fn<double>(d_, p, kernel_, ordered_fn_, root_);
            break;
        case VectorType::F32:
            fn_ = points_fn<float>(d_, p, kernel_, ordered_fn_, root_);
            break;
        case VectorType::I64:
            fn_ = points_fn<int64_t>(d_, p, kernel_, ordered_fn_, root_);
            break;
        case VectorType::I32:
            fn_ = points_fn<int32_t>(d_, p, kernel_, ordered_fn_, root_);
            break;
        case VectorType::I16:
            fn_ = points_fn<int16_t>(d_, p, kernel_, ordered_fn_, root_);
            break;
    }
}

// Float sums on the fastest path are grouped differently from the in-order ones, so the last bits
// may differ. Callers that need the in-order result must name that path through `calculate_on`.
double calculate(const sql::Distance& d, const Vector& a, const Vector& b) {
    return calculate_on(fastest_path(), d, a, b);
}

}  // namespace engine::idx::vector
