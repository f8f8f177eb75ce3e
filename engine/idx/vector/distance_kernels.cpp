/*
 * Sums squared differences, absolute differences and dot products with both norms over two float
 * or double arrays, once in portable code and once with AVX2 and FMA. Each kernel runs whole
 * blocks into running parts, folds the parts into one number and hands it, with the index reached,
 * to a shared tail loop for the elements left over. Callers get the kernels as a table of function
 * pointers per element type. The AVX2 table comes back null on a processor without the
 * instructions, so it has to be tested before use.
 */
#include "engine/idx/vector/distance_kernels.hpp"

#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QVR_HAVE_AVX2_KERNELS 1
#endif

namespace engine::idx::vector {

namespace {

// ---- eight running parts, for any processor ----

constexpr size_t kParts = 8;

template <typename T>
T fold(const T (&p)[kParts]) {
    // Neighbours are added pairwise, then the pairs, then the halves. Float addition is not
    // associative, so another grouping could change the last bits of a result.
    return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

// The terms from i on, one after another, onto s: the tail after the running parts.
template <typename T>
T squared_from(const T* a, const T* b, size_t i, size_t n, T s) {
    // With n = 19 and blocks of 8, i arrives as 16 and this adds terms 16, 17 and 18. When n is a
    // multiple of the block size, s comes back unchanged.
    for (; i < n; ++i) {
        const T d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

template <typename T>
T absolute_from(const T* a, const T* b, size_t i, size_t n, T s) {
    for (; i < n; ++i) s += std::abs(a[i] - b[i]);
    return s;
}

template <typename T>
DotNorms<T> dot_norms_from(const T* a, const T* b, size_t i, size_t n, DotNorms<T> r) {
    for (; i < n; ++i) {
        r.dot += a[i] * b[i];
        r.aa += a[i] * a[i];
        r.bb += b[i] * b[i];
    }
    return r;
}

template <typename T>
T portable_squared(const T* a, const T* b, size_t n) {
    T p[kParts] = {};
    size_t i = 0;
    // The bound is written as i + kParts <= n because n - kParts would wrap for an unsigned n
    // below 8. Such short arrays skip the loop, fold eight zeros and leave every term to the tail.
    for (; i + kParts <= n; i += kParts)
        for (size_t j = 0; j < kParts; ++j) {
            const T d = a[i + j] - b[i + j];
            p[j] += d * d;
        }
    return squared_from(a, b, i, n, fold(p));
}

template <typename T>
T portable_absolute(const T* a, const T* b, size_t n) {
    T p[kParts] = {};
    size_t i = 0;
    for (; i + kParts <= n; i += kParts)
        for (size_t j = 0; j < kParts; ++j) p[j] += std::abs(a[i + j] - b[i + j]);
    return absolute_from(a, b, i, n, fold(p));
}

template <typename T>
DotNorms<T> portable_dot_norms(const T* a, const T* b, size_t n) {
    // Three sets of parts are filled in one pass, so each element is read once for the dot product
    // and both norms.
    T dot[kParts] = {}, aa[kParts] = {}, bb[kParts] = {};
    size_t i = 0;
    for (; i + kParts <= n; i += kParts)
        for (size_t j = 0; j < kParts; ++j) {
            const T x = a[i + j], y = b[i + j];
            dot[j] += x * y;
            aa[j] += x * x;
            bb[j] += y * y;
        }
    return dot_norms_from(a, b, i, n, DotNorms<T>{fold(dot), fold(aa), fold(bb)});
}

#ifdef QVR_HAVE_AVX2_KERNELS

// ---- AVX2 with FMA: two registers of running parts per sum ----
// Only these functions are built for AVX2, and only called once the processor has it.

#define QVR_AVX2 __attribute__((target("avx2,fma")))

// For lanes v0 to v7 the first step gives v0+v4, v1+v5, v2+v6 and v3+v7. The second adds the upper
// two of these to the lower two, and the third brings lane 1 down to lane 0. This grouping differs
// from that of `fold`, so the two builds may round differently.
QVR_AVX2 float hsum(__m256 v) {
    __m128 x = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    x = _mm_add_ps(x, _mm_movehl_ps(x, x));
    x = _mm_add_ss(x, _mm_shuffle_ps(x, x, 1));
    return _mm_cvtss_f32(x);
}

QVR_AVX2 double hsum(__m256d v) {
    __m128d x = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    x = _mm_add_sd(x, _mm_unpackhi_pd(x, x));
    return _mm_cvtsd_f64(x);
}

// The register type and its operations for one element type.
template <typename T>
struct Lanes;

template <>
struct Lanes<float> {
    using R = __m256;
    // Must equal the number of elements in R: the loops advance by it, and a wrong value would
    // skip elements or count them twice.
    static constexpr size_t kWidth = 8;
    QVR_AVX2 static R zero() { return _mm256_setzero_ps(); }
    // The unaligned load lets callers pass arrays at any element address.
    QVR_AVX2 static R load(const float* p) { return _mm256_loadu_ps(p); }
    QVR_AVX2 static R sub(R a, R b) { return _mm256_sub_ps(a, b); }
    QVR_AVX2 static R add(R a, R b) { return _mm256_add_ps(a, b); }
    QVR_AVX2 static R fma(R a, R b, R c) { return _mm256_fmadd_ps(a, b, c); }
    // -0.0 has only the sign bit set, so and-not clears the sign and leaves the other bits, those
    // of a NaN included.
    QVR_AVX2 static R abs(R a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
};

template <>
struct Lanes<double> {
    using R = __m256d;
    static constexpr size_t kWidth = 4;
    QVR_AVX2 static R zero() { return _mm256_setzero_pd(); }
    QVR_AVX2 static R load(const double* p) { return _mm256_loadu_pd(p); }
    QVR_AVX2 static R sub(R a, R b) { return _mm256_sub_pd(a, b); }
    QVR_AVX2 static R add(R a, R b) { return _mm256_add_pd(a, b); }
    QVR_AVX2 static R fma(R a, R b, R c) { return _mm256_fmadd_pd(a, b, c); }
    QVR_AVX2 static R abs(R a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
};

template <typename T>
QVR_AVX2 T avx2_squared(const T* a, const T* b, size_t n) {
    using L = Lanes<T>;
    constexpr size_t W = L::kWidth;
    typename L::R s0 = L::zero(), s1 = L::zero();
    size_t i = 0;
    // For 45 floats (W = 8) this loop takes elements 0 to 31, the single step below 32 to 39, and
    // the tail 40 to 44.
    for (; i + 2 * W <= n; i += 2 * W) {
        const auto d0 = L::sub(L::load(a + i), L::load(b + i));
        const auto d1 = L::sub(L::load(a + i + W), L::load(b + i + W));
        s0 = L::fma(d0, d0, s0);
        s1 = L::fma(d1, d1, s1);
    }
    // Fewer than 2 * W elements remain, so at most one full register fits and a single test is
    // enough. Advancing i afterwards keeps the tail from adding these terms again.
    if (i + W <= n) {
        const auto d0 = L::sub(L::load(a + i), L::load(b + i));
        s0 = L::fma(d0, d0, s0);
        i += W;
    }
    return squared_from(a, b, i, n, hsum(L::add(s0, s1)));
}

template <typename T>
QVR_AVX2 T avx2_absolute(const T* a, const T* b, size_t n) {
    using L = Lanes<T>;
    constexpr size_t W = L::kWidth;
    typename L::R s0 = L::zero(), s1 = L::zero();
    size_t i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        s0 = L::add(s0, L::abs(L::sub(L::load(a + i), L::load(b + i))));
        s1 = L::add(s1, L::abs(L::sub(L::load(a + i + W), L::load(b + i + W))));
    }
    if (i + W <= n) {
        s0 = L::add(s0, L::abs(L::sub(L::load(a + i), L::load(b + i))));
        i += W;
    }
    return absolute_from(a, b, i, n, hsum(L::add(s0, s1)));
}

template <typename T>
QVR_AVX2 DotNorms<T> avx2_dot_norms(const T* a, const T* b, size_t n) {
    using L = Lanes<T>;
    constexpr size_t W = L::kWidth;
    typename L::R dot = L::zero(), aa = L::zero(), bb = L::zero();
    size_t i = 0;
    // One register per sum here, so the loop steps by W and no single-register step is needed
    // before the tail.
    for (; i + W <= n; i += W) {
        const auto x = L::load(a + i), y = L::load(b + i);
        dot = L::fma(x, y, dot);
        aa = L::fma(x, x, aa);
        bb = L::fma(y, y, bb);
    }
    return dot_norms_from(a, b, i, n, DotNorms<T>{hsum(dot), hsum(aa), hsum(bb)});
}

#undef QVR_AVX2

bool has_avx2() {
    // Both features are required because the kernels are built for both. The answer is worked out
    // on the first call and kept.
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

#endif

}  // namespace

template <typename T>
const FloatKernels<T>& portable_kernels() {
    // The table is static, so the reference stays valid for the whole run.
    static constexpr FloatKernels<T> k{portable_squared<T>, portable_absolute<T>,
                                       portable_dot_norms<T>};
    return k;
}

template <typename T>
const FloatKernels<T>* avx2_kernels() {
#ifdef QVR_HAVE_AVX2_KERNELS
    static constexpr FloatKernels<T> k{avx2_squared<T>, avx2_absolute<T>, avx2_dot_norms<T>};
    return has_avx2() ? &k : nullptr;
#else
    return nullptr;
#endif
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated here: float and double.
template const FloatKernels<float>& portable_kernels<float>();
template const FloatKernels<double>& portable_kernels<double>();
template const FloatKernels<float>* avx2_kernels<float>();
template const FloatKernels<double>* avx2_kernels<double>();

}  // namespace engine::idx::vector
