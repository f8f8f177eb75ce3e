/*
 * Does exact decimal arithmetic on a sign, a 96-bit mantissa and a scale of up to 28 fractional
 * digits. Addition, multiplication and division work out a wide magnitude, in 128 bits where that
 * is enough and in 32-bit limbs otherwise, and hand it to one routine that drops surplus digits
 * and rounds once. Text parsing ends in the same routine, while conversion from a double has its
 * own digit search. Powers with a fractional exponent are built from the checked operations
 * through a logarithm and an exponential series. Failures such as overflow or a zero divisor come
 * back as an empty optional, which callers must test before going on.
 */
#include "engine/sql/number/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/sql/ctx/watch.hpp"

namespace engine::sql {

// Builds a Decimal straight from its parts, with no range check. The caller must ensure m is below
// 2^96 and the scale at most 28: higher mantissa bits would be cut off by the cast to 32 bits, and
// a larger scale would later index past the power tables.
struct DecimalAccess {
    static constexpr Decimal make(Decimal::u128 m, uint32_t scale, bool neg) {
        Decimal d;
        d.lo_ = static_cast<uint64_t>(m);
        d.hi_ = static_cast<uint32_t>(m >> 64);
        d.scale_ = static_cast<uint8_t>(scale);
        d.neg_ = neg;
        return d;
    }
};

namespace {

using u128 = Decimal::u128;
using i128 = Decimal::i128;

// The first magnitude that no longer fits the 96-bit mantissa, so valid mantissas are strictly
// below it.
constexpr u128 kLimit = static_cast<u128>(1) << 96;
constexpr u128 kU128Max = ~static_cast<u128>(0);

// Holds 10^0 to 10^38. The last is the largest power of ten that fits 128 bits, so a longer table
// would wrap.
constexpr std::array<u128, 39> make_pow10() {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}
constexpr std::array<u128, 39> kPow10 = make_pow10();
// 10^9 is the largest power of ten that fits one 32-bit limb, which is why digits are added or
// dropped at most nine at a time.
constexpr uint32_t kPow10u32[10] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

constexpr Decimal make(u128 m, uint32_t scale, bool neg) {
    return DecimalAccess::make(m, scale, neg);
}

// A fixed-width unsigned integer in 32-bit limbs, wide enough for every intermediate here:
// the widest is a 96-bit dividend scaled by 10^56 (282 bits).
struct Big {
    static constexpr int kLimbs = 12;
    // Least significant limb first. Limbs at or above n are uninitialised, so a read has to check
    // its index against n.
    uint32_t w[kLimbs];
    int n = 0;  // limbs in use; the top one is non-zero

    // Zero becomes n == 0, with no limb at all, which is the form that zero(), bitlen() and cmp()
    // rely on.
    static Big from(u128 v) {
        Big b;
        while (v) {
            b.w[b.n++] = static_cast<uint32_t>(v);
            v >>= 32;
        }
        return b;
    }
    bool zero() const { return n == 0; }
    bool fits_u128() const { return n <= 4; }
    u128 to_u128() const {
        u128 v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 32 | w[i];
        return v;
    }
    // For 2^32 the limbs are {0, 1}: 32 * 1 + 32 - 31 leading zeros gives 33 bits.
    int bitlen() const { return n == 0 ? 0 : 32 * (n - 1) + 32 - std::countl_zero(w[n - 1]); }
    bool odd() const { return n > 0 && (w[0] & 1); }
    void trim() {
        while (n > 0 && w[n - 1] == 0) --n;
    }
    void push(uint32_t limb) {
        // The callers' bounds keep every value inside the limbs; running out is a bug.
        if (n == kLimbs) std::abort();
        w[n++] = limb;
    }
    // The largest limb product plus carry still fits 64 bits. m must not be zero, or zero limbs
    // would stay counted in n.
    void mul_small(uint32_t m) {
        uint64_t carry = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t t = static_cast<uint64_t>(w[i]) * m + carry;
            w[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) push(static_cast<uint32_t>(carry));
    }
    void mul_pow10(int k) {
        for (; k >= 9; k -= 9) mul_small(kPow10u32[9]);
        if (k > 0) mul_small(kPow10u32[k]);
    }
    // Also works on an empty value: the loop is skipped and the carry becomes the first limb,
    // while adding zero to zero leaves n at 0.
    void add_small(uint32_t a) {
        uint64_t carry = a;
        for (int i = 0; i < n && carry; ++i) {
            uint64_t t = static_cast<uint64_t>(w[i]) + carry;
            w[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) push(static_cast<uint32_t>(carry));
    }
    // Divides in place, giving the remainder.
    uint32_t divmod_small(uint32_t d) {
        uint64_t r = 0;
        for (int i = n - 1; i >= 0; --i) {
            // r is below d, so cur is below d * 2^32 and the quotient fits one limb.
            uint64_t cur = r << 32 | w[i];
            w[i] = static_cast<uint32_t>(cur / d);
            r = cur % d;
        }
        trim();
        return static_cast<uint32_t>(r);
    }
    // Divides in place by d < 2^96, giving the remainder; each step fits 128 bits.
    u128 divmod_u96(u128 d) {
        // A one-limb divisor takes the cheaper 64-bit path.
        if (d >> 32 == 0) return divmod_small(static_cast<uint32_t>(d));
        u128 r = 0;
        for (int i = n - 1; i >= 0; --i) {
            u128 cur = r << 32 | w[i];
            w[i] = static_cast<uint32_t>(cur / d);
            r = cur % d;
        }
        trim();
        return r;
    }
    // Shifts right by k bits, dropping them.
    void shr(int k) {
        if (k <= 0) return;
        int limbs = k / 32, bits = k % 32;
        if (limbs >= n) {
            n = 0;
            return;
        }
        // Going upwards is what makes this work in place: each step reads limbs at or above the
        // one it writes. n keeps its old value until the loop ends, as it bounds the reads.
        for (int i = 0; i < n - limbs; ++i) {
            uint64_t v = w[i + limbs];
            if (bits && i + limbs + 1 < n) v |= static_cast<uint64_t>(w[i + limbs + 1]) << 32;
            w[i] = static_cast<uint32_t>(v >> bits);
        }
        n -= limbs;
        trim();
    }
    // Keeps the lowest k bits.
    void keep_low(int k) {
        if (k / 32 >= n) return;
        n = k / 32 + 1;
        // For k = 64 this leaves n = 3 with the third limb cleared, and trim() then takes that
        // limb away.
        w[n - 1] &= k % 32 == 0 ? 0 : (uint32_t{1} << (k % 32)) - 1;
        trim();
    }
    // Shifts right by k bits, rounding half up on the bits shifted out.
    void shr_round_half_up(int k) {
        if (k <= 0) return;
        bool round = false;
        int bit = k - 1;
        if (bit / 32 < n) round = (w[bit / 32] >> (bit % 32)) & 1;
        shr(k);
        if (round) add_small(1);
    }
    static Big mul(const Big& a, const Big& b) {
        Big r;
        r.n = a.n + b.n;
        if (r.n > kLimbs) std::abort();
        // The inner loop adds into r.w, so the limbs in use have to start at zero.
        std::memset(r.w, 0, sizeof(uint32_t) * r.n);
        for (int i = 0; i < a.n; ++i) {
            uint64_t carry = 0;
            for (int j = 0; j < b.n; ++j) {
                // The product of two full limbs plus two more limb-sized terms is at most 2^64 -
                // 1, so t cannot overflow.
                uint64_t t = static_cast<uint64_t>(a.w[i]) * b.w[j] + r.w[i + j] + carry;
                r.w[i + j] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
            r.w[i + b.n] = static_cast<uint32_t>(carry);
        }
        r.trim();
        return r;
    }
    static int cmp(const Big& a, const Big& b) {
        // Comparing limb counts first is valid only because both top limbs are non-zero.
        if (a.n != b.n) return a.n < b.n ? -1 : 1;
        for (int i = a.n - 1; i >= 0; --i)
            if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
        return 0;
    }
    void add(const Big& b) {
        uint64_t carry = 0;
        int m = n > b.n ? n : b.n;
        for (int i = 0; i < m; ++i) {
            // Limbs past either operand's length count as zero, so uninitialised ones are never
            // read.
            uint64_t t = carry + (i < n ? w[i] : 0) + (i < b.n ? b.w[i] : 0);
            w[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        n = m;
        if (carry) push(static_cast<uint32_t>(carry));
    }
    // Requires *this >= b.
    void sub(const Big& b) {
        int64_t borrow = 0;
        for (int i = 0; i < n; ++i) {
            // Limbs that b lacks count as zero. A borrow out of the top limb would be lost, hence
            // the precondition.
            int64_t t = static_cast<int64_t>(w[i]) - (i < b.n ? b.w[i] : 0) - borrow;
            borrow = t < 0;
            w[i] = static_cast<uint32_t>(t + (borrow ? (int64_t{1} << 32) : 0));
        }
        trim();
    }
};

// What lies below the last kept digit: the first dropped digit, and whether anything
// non-zero lies below that one.
struct Tail {
    // Dropping 5001 leaves digit 5 with sticky set, which is above one half; dropping 5000 leaves
    // sticky clear, an exact tie.
    uint32_t digit = 0;
    bool sticky = false;
    bool empty() const { return digit == 0 && !sticky; }
};

// Brings an exact (or tail-annotated) magnitude at some scale into range: drops fractional
// digits until the scale is at most 28 and the mantissa below 2^96, then rounds once to
// nearest, ties to even. Nothing when the integer part needs 2^96 or more.
std::optional<Decimal> fit(Big m, int64_t scale, bool neg, Tail tail) {
    // Drops k digits in groups of up to nine and keeps the tail up to date. The digit recorded
    // before now lies below the new first dropped digit, so it moves into sticky. With m = 12345
    // and k = 3, r is 345, the digit becomes 3, the 45 sets sticky and m is left at 12.
    auto drop = [&](int64_t k) {
        while (k > 0) {
            // Only zeros remain to be dropped, so the scale can be lowered in one go, however far
            // it is from the target.
            if (m.zero()) {
                tail.sticky = tail.sticky || tail.digit != 0;
                tail.digit = 0;
                scale -= k;
                return;
            }
            int c = k < 9 ? static_cast<int>(k) : 9;
            uint32_t r = m.divmod_small(kPow10u32[c]);
            uint32_t top = r / kPow10u32[c - 1];
            tail.sticky = tail.sticky || tail.digit != 0 || r % kPow10u32[c - 1] != 0;
            tail.digit = top;
            scale -= c;
            k -= c;
        }
    };
    if (scale > Decimal::kMaxScale) drop(scale - Decimal::kMaxScale);
    while (m.bitlen() > 96) {
        if (scale == 0) return std::nullopt;
        // A lower bound of the digits still to go: 10^k <= 2^(bits-97) keeps it >= 2^96.
        int64_t k = (static_cast<int64_t>(m.bitlen()) - 97) * 3010299 / 10000000;
        if (k < 1) k = 1;
        // Digits before the decimal point are never dropped; if the value is still too wide at
        // scale 0, the next round gives up.
        if (k > scale) k = scale;
        drop(k);
    }
    u128 v = m.to_u128();
    // A mantissa of 24 with tail 5 stays 24, and 25 with tail 5 becomes 26. With sticky set, 24
    // and tail 5 become 25.
    if (tail.digit > 5 || (tail.digit == 5 && (tail.sticky || (v & 1)))) {
        ++v;
        if (v == kLimit) {
            if (scale == 0) return std::nullopt;
            // 2^96 ends in ...336: one digit less rounds up to ...34.
            v = kLimit / 10 + 1;
            --scale;
        }
    }
    return make(v, static_cast<uint32_t>(scale), neg);
}

// Values already in range skip the limb arithmetic.
std::optional<Decimal> fit(u128 m, int64_t scale, bool neg, Tail tail = {}) {
    if (m < kLimit && scale <= Decimal::kMaxScale && tail.empty())
        return make(m, static_cast<uint32_t>(scale), neg);
    return fit(Big::from(m), scale, neg, tail);
}

// Arithmetic zeros carry no sign.
std::optional<Decimal> unsigned_zero(std::optional<Decimal> d) {
    // This covers products too small to represent as well as exact zeros: a negative result that
    // rounds to zero loses its minus sign.
    if (d && d->is_zero() && d->is_sign_negative()) return -*d;
    return d;
}

// Compares without signs by raising the value of smaller scale: 1.5 against 1.25 becomes 150
// against 125. If the raised mantissa would pass 128 bits, it must be the larger one, as the other
// is below 2^96.
int cmp_magnitude(const Decimal& a, const Decimal& b) {
    u128 x = a.mantissa(), y = b.mantissa();
    uint32_t sx = a.scale(), sy = b.scale();
    if (sx < sy) {
        u128 p = kPow10[sy - sx];
        if (x > kU128Max / p) return 1;
        x *= p;
    } else if (sy < sx) {
        u128 p = kPow10[sx - sy];
        if (y > kU128Max / p) return -1;
        y *= p;
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Sum or difference of magnitudes at the larger scale; `subtract` computes |a| - |b| with
// the sign of the larger one.
std::optional<Decimal> add_magnitudes(const Decimal& a, const Decimal& b, bool neg_a, bool neg_b) {
    uint32_t s = a.scale() > b.scale() ? a.scale() : b.scale();
    // At least one of the two is zero, so only one operand is really scaled up.
    uint32_t da = s - a.scale(), db = s - b.scale();
    bool subtract = neg_a != neg_b;
    if (da <= 9 && db <= 9) {
        // Below 2^126 each, so the sum cannot overflow.
        u128 x = a.mantissa() * kPow10[da], y = b.mantissa() * kPow10[db];
        if (!subtract) return fit(x + y, s, neg_a);
        // Equal magnitudes also come here and may give a zero marked negative, which the callers
        // clear through unsigned_zero.
        if (x >= y) return fit(x - y, s, neg_a);
        return fit(y - x, s, neg_b);
    }
    Big x = Big::from(a.mantissa()), y = Big::from(b.mantissa());
    x.mul_pow10(static_cast<int>(da));
    y.mul_pow10(static_cast<int>(db));
    if (!subtract) {
        x.add(y);
        return fit(x, s, neg_a, {});
    }
    if (Big::cmp(x, y) >= 0) {
        x.sub(y);
        return fit(x, s, neg_a, {});
    }
    y.sub(x);
    return fit(y, s, neg_b, {});
}

// Writes the decimal digits of v, most significant first; gives the count.
size_t u128_digits(u128 v, char* out) {
    // Splitting off 19 digits at a time lets the digit loop divide 64-bit numbers instead of
    // 128-bit ones. The largest 128-bit value has 39 digits, so buffers of 40 are enough.
    constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
    char tmp[40];
    size_t n = 0;
    while (v >= kChunk) {
        uint64_t c = static_cast<uint64_t>(v % kChunk);
        v /= kChunk;
        // Writes exactly 19 digits, zeros included, because higher digits still follow.
        for (int i = 0; i < 19; ++i) {
            tmp[n++] = static_cast<char>('0' + c % 10);
            c /= 10;
        }
    }
    uint64_t c = static_cast<uint64_t>(v);
    // Runs at least once, so zero gives the single digit '0'.
    do {
        tmp[n++] = static_cast<char>('0' + c % 10);
        c /= 10;
    } while (c);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

constexpr Decimal kOne(1);
constexpr Decimal kTwo(2);
// ln 2 and ln 10 to 28 decimal places, each joined from two parts because the full mantissa is too
// long for one integer literal.
constexpr Decimal kLn2 =
    make(static_cast<u128>(6931471805599453094ull) * 1000000000u + 172321215u, 28, false);
constexpr Decimal kLn10 =
    make(static_cast<u128>(2302585092994045684ull) * 10000000000ull + 179914547ull, 28, false);

// ln x for x > 0, by series on a reduced argument.
std::optional<Decimal> ln_positive(Decimal x) {
    // x = r * 10^(j - s) with r in [1, 10) exactly.
    char digits[40];
    // For x = 250 there are three digits, so tens is 2 and r is 2.50. One halving gives 1.25, and
    // the result is ln 1.25 + ln 2 + 2 ln 10. A mantissa has at most 29 digits, so the scale j
    // stays within 28.
    int nd = static_cast<int>(u128_digits(x.mantissa(), digits));
    int j = nd - 1;
    int64_t tens = static_cast<int64_t>(j) - x.scale();
    Decimal r = make(x.mantissa(), static_cast<uint32_t>(j), false);
    // Halving into [0.75, 1.5] keeps the series argument within 0.2.
    const Decimal kThreeHalves = make(15, 1, false);
    int64_t halvings = 0;
    while (r > kThreeHalves) {
        auto h = r.checked_div(kTwo);
        if (!h) return std::nullopt;
        r = *h;
        ++halvings;
    }
    // Uses ln r = 2 (z + z^3/3 + z^5/5 + ...) with z = (r - 1) / (r + 1). For r = 1.25, z is 1/9.
    auto num = r.checked_sub(kOne), den = r.checked_add(kOne);
    if (!num || !den) return std::nullopt;
    auto z = num->checked_div(*den);
    if (!z) return std::nullopt;
    auto z2 = z->checked_mul(*z);
    if (!z2) return std::nullopt;
    Decimal term = *z, sum = *z;
    // term holds z^(2k + 1) without its divisor, so the next round can go on from it. As z^2 is at
    // most about 0.04, the parts round to zero after some twenty rounds, long before the limit.
    for (int k = 1; k < 100; ++k) {
        auto t = term.checked_mul(*z2);
        if (!t) return std::nullopt;
        term = *t;
        auto part = term.checked_div(Decimal(2 * k + 1));
        if (!part) return std::nullopt;
        if (part->is_zero()) break;
        auto s = sum.checked_add(*part);
        if (!s) return std::nullopt;
        sum = *s;
    }
    auto result = sum.checked_mul(kTwo);
    // Adds back what the reduction took out: one ln 2 for each halving and one ln 10 for each
    // power of ten.
    auto a = kLn2.checked_mul(Decimal(halvings));
    auto b = kLn10.checked_mul(Decimal(tens));
    if (!result || !a || !b) return std::nullopt;
    result = result->checked_add(*a);
    if (!result) return std::nullopt;
    return result->checked_add(*b);
}

// e^z: z = n ln 2 + r with |r| <= ln 2 / 2, the series on r, then scaled by 2^n.
std::optional<Decimal> exp_decimal(Decimal z) {
    // The double only decides the range checks and the choice of n; the remainder is then taken in
    // decimal, so its error does not enter the result. For z = 10, n is 14 and r is about 0.296.
    double zf = z.to_f64();
    if (zf > 67.0) return std::nullopt;  // e^67 exceeds 2^96
    if (zf < -70.0) return Decimal();    // below half of 10^-28
    int64_t n = static_cast<int64_t>(std::llround(zf / 0.6931471805599453));
    auto nl = kLn2.checked_mul(Decimal(n));
    if (!nl) return std::nullopt;
    auto r = z.checked_sub(*nl);
    if (!r) return std::nullopt;
    Decimal term = kOne, sum = kOne;
    // Each term is the one before times r / k, and the sum ends once a term rounds to zero.
    for (int k = 1; k < 100; ++k) {
        auto t = term.checked_mul(*r);
        if (!t) return std::nullopt;
        t = t->checked_div(Decimal(k));
        if (!t) return std::nullopt;
        term = *t;
        if (term.is_zero()) break;
        auto s = sum.checked_add(term);
        if (!s) return std::nullopt;
        sum = *s;
    }
    // 2^n in steps that each fit the mantissa.
    uint64_t m = static_cast<uint64_t>(n < 0 ? -n : n);
    while (m > 0) {
        // The range checks above keep n between about -101 and 97, so two steps are enough: 97 is
        // done as 64 and then 33. 2^97 itself would not fit the mantissa.
        uint64_t step = m > 64 ? 64 : m;
        Decimal p = make(static_cast<u128>(1) << step, 0, false);
        auto next = n < 0 ? sum.checked_div(p) : sum.checked_mul(p);
        if (!next) return std::nullopt;
        sum = *next;
        m -= step;
    }
    return sum;
}

constexpr std::string_view kErrEmpty = "Invalid decimal: empty";
constexpr std::string_view kErrChar = "Invalid decimal: unknown character";
constexpr std::string_view kErrTwoPoints = "Invalid decimal: two decimal points";
constexpr std::string_view kErrOverflow = "Invalid decimal: overflow from too many digits";
constexpr std::string_view kErrExponent = "Invalid decimal: invalid exponent";

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads sign, digits, underscores, point and, if scientific is set, an exponent, gathering the
// digits in m and counting the places after the point in scale: "1.50" gives m = 150 and scale 2.
// The looks object is asked before each character and can stop the reading. The reason is written
// only on failure, and only when the pointer is set.
template <typename Looks>
std::optional<Decimal> parse_text(std::string_view s, bool scientific, std::string_view* reason,
                                  Looks& looks) {
    auto fail = [&](std::string_view why) -> std::optional<Decimal> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    // Digits past this many significant ones only decide rounding.
    constexpr int kKeep = 60;
    size_t i = 0, n = s.size();
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    Big m;
    int significant = 0;
    int64_t scale = 0;
    bool point = false, any_digit = false, sticky = false;
    int64_t exponent = 0;
    for (; i < n; ++i) {
        if (!looks.keep_going(i)) return fail(kTextLooksStopped);
        char c = s[i];
        if (is_decimal_digit(c)) {
            any_digit = true;
            uint32_t d = static_cast<uint32_t>(c - '0');
            if (significant < kKeep) {
                // Leading zeros are not significant digits, but after the point they still raise
                // the scale: "0.05" gives m = 5 and scale 2.
                if (!m.zero() || d != 0) {
                    m.mul_small(10);
                    m.add_small(d);
                    ++significant;
                }
                if (point) ++scale;
            } else if (point) {
                sticky = sticky || d != 0;
            } else if (scientific) {
                // An exponent may still bring it into range: keep the magnitude.
                sticky = sticky || d != 0;
                // The digit is left out of m but still counts as a place before the point, so the
                // scale goes down instead.
                --scale;
            } else {
                return fail(kErrOverflow);
            }
        } else if (c == '_') {
            // Only between digits, runs of underscores included.
            size_t j = i;
            for (; j < n && s[j] == '_'; ++j)
                if (!looks.keep_going(j)) return fail(kTextLooksStopped);
            if (i == 0 || !is_decimal_digit(s[i - 1]) || j == n || !is_decimal_digit(s[j]))
                return fail(kErrChar);
            // Steps back by one because the loop's own increment then lands on the digit after the
            // run. "1__000" is read as 1000, while "_1", "1_" and "1_.5" fail above.
            i = j - 1;
        } else if (c == '.') {
            if (point) return fail(kErrTwoPoints);
            point = true;
        } else if (scientific && (c == 'e' || c == 'E')) {
            if (!any_digit) return fail(kErrEmpty);
            size_t j = i + 1;
            bool eneg = false;
            if (j < n && (s[j] == '+' || s[j] == '-')) eneg = s[j++] == '-';
            if (j == n) return fail(kErrExponent);
            for (; j < n; ++j) {
                if (!looks.keep_going(j)) return fail(kTextLooksStopped);
                if (!is_decimal_digit(s[j])) return fail(kErrExponent);
                // Far past any representable scale: saturate, the outcome is the same.
                if (exponent < 1000000000) exponent = exponent * 10 + (s[j] - '0');
            }
            if (eneg) exponent = -exponent;
            i = n;
            break;
        } else {
            return fail(kErrChar);
        }
    }
    if (!any_digit) return fail(kErrEmpty);
    // "1.5e3" has m = 15 and scale 1, which becomes -2 and is multiplied out to 1500. "2.5e-3"
    // goes to scale 4, which is 0.0025.
    scale -= exponent;
    if (scale < 0) {
        // A zero stays zero under any exponent, so this comes before the overflow checks. Unlike
        // arithmetic, parsing keeps the minus sign of "-0".
        if (m.zero()) return make(0, 0, neg);
        // Any non-zero digit times 10^29 already passes 2^96. The bound also keeps the
        // multiplication below inside the limbs.
        if (scale < -29) return fail(kErrOverflow);
        m.mul_pow10(static_cast<int>(-scale));
        if (m.bitlen() > 96) return fail(kErrOverflow);
        scale = 0;
    }
    // Sticky alone describes the ignored digits well enough: it is set only after 60 kept digits,
    // far more than a mantissa holds, so the digit that decides rounding still comes out of m.
    auto d = fit(m, scale, neg, Tail{0, sticky});
    if (!d) return fail(kErrOverflow);
    return d;
}

}  // namespace

// The checked way in from raw parts; a mantissa of 2^96 or more, or a scale above 28, gives none.
std::optional<Decimal> Decimal::from_parts(u128 mantissa, uint32_t scale, bool negative) {
    if (mantissa >= kLimit || scale > kMaxScale) return std::nullopt;
    return make(mantissa, scale, negative);
}

Decimal Decimal::max() {
    return make(kLimit - 1, 0, false);
}
Decimal Decimal::min() {
    return make(kLimit - 1, 0, true);
}

std::optional<Decimal> Decimal::from_f64(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    // Splits the double so that v = m * 2^e. Normal numbers get their implicit top bit back, while
    // subnormal ones have none and share the exponent -1074. For 1.5, m is 3 * 2^51 and e is -52.
    uint64_t bits = std::bit_cast<uint64_t>(v);
    bool neg = bits >> 63;
    uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    int exp_field = static_cast<int>((bits >> 52) & 0x7ff);
    if (exp_field == 0 && frac == 0) return make(0, 0, neg);
    uint64_t m = exp_field == 0 ? frac : frac | (uint64_t{1} << 52);
    int e = exp_field == 0 ? -1074 : exp_field - 1075;
    int mbits = 64 - std::countl_zero(m);
    if (e >= 0) {
        // With e >= 0 the value is a whole number of mbits + e bits, so this is the exact range
        // test.
        if (mbits + e > 96) return std::nullopt;
        return make(static_cast<u128>(m) << e, 0, neg);
    }
    int k = -e;
    // Integral values below 2^53 need no digit work.
    if (k < mbits && (m & ((uint64_t{1} << k) - 1)) == 0) return make(m >> k, 0, neg);

    // The value m / 2^k has exactly k fractional digits (fewer when m is even). They are
    // dropped one at a time from the right, each drop rounding half up, until at most 28 are
    // left and then while the mantissa is 2^52 or more (no more digits than the float
    // carries). A drop that carries from the one before rounds up on a last digit of 4, so
    // the digits kept at scale s are rounded up exactly when the dropped ones, past any
    // leading 4s, go on with a digit of 5 or more: when their fraction f exceeds 0.444... =
    // 4/9. With X = m * 10^s, the kept digits are X >> k and f = (X mod 2^k) / 2^k.
    constexpr uint64_t kFloatDigits = uint64_t{1} << 52;
    const int high = mbits - k;  // v < 2^high
    // No scale whose digits reach 10^s * 2^(high - 1) >= 2^52 stops the drops.
    int s = std::min(k, 28);
    // A starting point that may be one digit too high but spares the loop most of its rounds.
    // Below the guard the estimate would be past 28 anyway, and the product could leave the range
    // of int. For 0.1, k is 56 and high is -3, so the search starts at s = 17.
    if (high > -50) s = std::min(s, std::max(0, (53 - high) * 3010299 / 10000000 + 1));
    uint64_t q = 0;
    for (;; --s) {
        Big x = Big::from(m);
        x.mul_pow10(s);
        Big below = x;
        x.shr(k);
        below.keep_low(k);
        // Tests f > 4/9 in whole numbers: nine times the dropped bits reaches 4 * 2^k exactly when
        // it has at least k + 3 bits. Equality cannot occur, as 9 does not divide a power of two.
        below.mul_small(9);
        // Below 2^53 * 10^28 / 2^k, and below 2^52 + 1 where it is kept.
        const u128 kept = x.to_u128() + (below.bitlen() >= k + 3 ? 1 : 0);
        // For 0.1, s = 17 keeps 10^16, which is not below 2^52. s = 16 keeps 10^15 and is taken,
        // and the zeros stripped below leave 1 at scale 1.
        if (s == 0 || kept < kFloatDigits) {
            q = static_cast<uint64_t>(kept);
            break;
        }
    }
    while (s > 0 && q % 10 == 0) {
        q /= 10;
        --s;
    }
    if (q == 0) return Decimal();
    return make(q, static_cast<uint32_t>(s), neg);
}

// Exponents are not accepted here: an 'e' fails as an unknown character.
std::optional<Decimal> Decimal::parse(std::string_view text, std::string_view* reason,
                                      Watch* watch) {
    return with_text_looks(text.size(), watch,
                           [&](auto& looks) { return parse_text(text, false, reason, looks); });
}

// The same reader with exponents allowed. More than 60 digits before the point are accepted too,
// since a negative exponent may bring the value back into range.
std::optional<Decimal> Decimal::parse_scientific(std::string_view text, std::string_view* reason) {
    NoTextLooks none;
    return parse_text(text, true, reason, none);
}

bool Decimal::is_integer() const {
    // Trailing zeros do not matter: 2.00 counts as an integer, since 200 % 100 is 0.
    return scale_ == 0 || mantissa() % kPow10[scale_] == 0;
}

Decimal Decimal::normalize() const {
    u128 m = mantissa();
    if (m == 0) return Decimal();
    uint32_t s = scale_;
    // Stops at scale 0, so 1.500 becomes 1.5 but 1500 keeps its zeros.
    while (s > 0 && m % 10 == 0) {
        m /= 10;
        --s;
    }
    return make(m, s, neg_);
}

// Cuts toward zero: -2.7 gives -2. The sign is kept even when nothing is left of the magnitude.
Decimal Decimal::trunc() const {
    return make(mantissa() / kPow10[scale_], 0, neg_);
}

// Keeps sign and scale, so -2.75 gives -0.75 and adding trunc() gives the value back.
Decimal Decimal::fract() const {
    return make(mantissa() % kPow10[scale_], scale_, neg_);
}

Decimal::i128 Decimal::trunc_i128() const {
    i128 v = static_cast<i128>(mantissa() / kPow10[scale_]);
    return neg_ ? -v : v;
}

double Decimal::to_f64() const {
    u128 m = mantissa();
    double v;
    if (scale_ == 0) {
        v = static_cast<double>(m);
    } else {
        // Powers of ten as the nearest doubles.
        static constexpr double kP10[29] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23,
                                            1e24, 1e25, 1e26, 1e27, 1e28};
        double p = kP10[scale_];
        // The whole and fractional parts are converted apart, so a fraction is not lost in the
        // conversion of one long mantissa.
        double i = static_cast<double>(m / kPow10[scale_]);
        double f = static_cast<double>(m % kPow10[scale_]) / p;
        // Rounding to whole units of 10^-scale removes the small error of adding f and i: for 1.1
        // the product becomes exactly 11 before the single division.
        v = f == 0 ? i : std::round((f + i) * p) / p;
    }
    return neg_ ? -v : v;
}

double Decimal::to_f64_nearest() const {
    // The text is exact, and reading it rounds once, correctly.
    char text[kMaxTextLen];
    const size_t n = to_chars(text);
    double v = 0;
    std::from_chars(text, text + n, v);
    return v;
}

std::optional<int64_t> Decimal::to_i64() const {
    if (!is_integer()) return std::nullopt;
    u128 v = mantissa() / kPow10[scale_];
    constexpr u128 kMaxPos = static_cast<u128>(INT64_MAX);
    if (neg_) {
        // The negative side reaches one further: 2^63 is allowed and gives INT64_MIN.
        if (v > kMaxPos + 1) return std::nullopt;
        // Negating in unsigned arithmetic avoids signed overflow for 2^63.
        return static_cast<int64_t>(0 - static_cast<uint64_t>(v));
    }
    if (v > kMaxPos) return std::nullopt;
    return static_cast<int64_t>(v);
}

// Writes no terminating zero; the returned length marks the end, and out needs room for
// kMaxTextLen characters. The scale decides the digits after the point, so trailing zeros are
// kept.
size_t Decimal::to_chars(char* out) const {
    char digits[40];
    size_t nd = u128_digits(mantissa(), digits);
    size_t pos = 0;
    if (neg_) out[pos++] = '-';
    if (scale_ == 0) {
        std::memcpy(out + pos, digits, nd);
        return pos + nd;
    }
    // No digit falls before the point: mantissa 5 at scale 3 gives "0.005", and zero at scale 2
    // gives "0.00".
    if (nd <= scale_) {
        out[pos++] = '0';
        out[pos++] = '.';
        for (size_t i = nd; i < scale_; ++i) out[pos++] = '0';
        std::memcpy(out + pos, digits, nd);
        return pos + nd;
    }
    // Mantissa 12345 at scale 2 is split into "123" and "45".
    size_t int_digits = nd - scale_;
    std::memcpy(out + pos, digits, int_digits);
    pos += int_digits;
    out[pos++] = '.';
    std::memcpy(out + pos, digits + int_digits, scale_);
    return pos + scale_;
}

std::string Decimal::to_string() const {
    std::string s;
    write(s);
    return s;
}

void Decimal::write(std::string& out) const {
    char buf[kMaxTextLen];
    out.append(buf, to_chars(buf));
}

std::optional<Decimal> Decimal::checked_add(Decimal rhs) const {
    return unsigned_zero(add_magnitudes(*this, rhs, neg_, rhs.neg_));
}

std::optional<Decimal> Decimal::checked_sub(Decimal rhs) const {
    // Subtracting is adding with the right side's sign turned round.
    return unsigned_zero(add_magnitudes(*this, rhs, neg_, !rhs.neg_));
}

std::optional<Decimal> Decimal::checked_mul(Decimal rhs) const {
    bool neg = neg_ != rhs.neg_;
    // Scales add up, to 56 at most, and fit brings the exact product back to 28 with one rounding.
    // 1.5 * 0.25 is 375 at scale 3.
    int64_t s = static_cast<int64_t>(scale_) + rhs.scale_;
    u128 a = mantissa(), b = rhs.mantissa();
    // Two mantissas below 2^64 have a product that fits 128 bits.
    if (a >> 64 == 0 && b >> 64 == 0) return unsigned_zero(fit(a * b, s, neg));
    return unsigned_zero(fit(Big::mul(Big::from(a), Big::from(b)), s, neg, {}));
}

std::optional<Decimal> Decimal::checked_div(Decimal rhs) const {
    if (rhs.is_zero()) return std::nullopt;
    bool neg = neg_ != rhs.neg_;
    // The scale the result keeps even if its last digits are zero: 6.00 / 2 gives 3.00, while 1 /
    // 8 has ideal scale 0 and gives 0.125.
    uint32_t ideal = scale_ > rhs.scale_ ? scale_ - rhs.scale_ : 0;
    if (is_zero()) return make(0, ideal, false);
    // value * 10^28 = a * 10^e / b
    int e = static_cast<int>(kMaxScale) - scale_ + rhs.scale_;
    u128 a = mantissa(), b = rhs.mantissa();
    std::optional<Decimal> q;
    auto tail_of = [&](u128 r) {
        // The next quotient digit is r * 10 / b, and what then remains tells whether more follows.
        // 2 / 3 leaves remainder 2, so digit 6 with sticky set, and the last kept digit rounds up.
        u128 r10 = r * 10;  // r < b < 2^96
        return Tail{static_cast<uint32_t>(r10 / b), r10 % b != 0};
    };
    // e can be as large as 56, so it is checked against the table size before the table is read.
    if (e < static_cast<int>(kPow10.size()) && a <= kU128Max / kPow10[e]) {
        u128 num = a * kPow10[e];
        q = fit(num / b, kMaxScale, neg, tail_of(num % b));
    } else {
        Big num = Big::from(a);
        num.mul_pow10(e);
        u128 r = num.divmod_u96(b);
        q = fit(num, kMaxScale, neg, tail_of(r));
    }
    if (!q) return std::nullopt;
    // Trailing zeros go, down to the scale the operands ask for.
    u128 m = q->mantissa();
    uint32_t s = q->scale();
    while (s > ideal && m % 10 == 0) {
        m /= 10;
        --s;
    }
    return make(m, s, m == 0 ? false : neg);
}

std::optional<Decimal> Decimal::checked_rem(Decimal rhs) const {
    if (rhs.is_zero()) return std::nullopt;
    u128 a = mantissa(), b = rhs.mantissa(), r;
    uint32_t s;
    if (scale_ >= rhs.scale_) {
        s = scale_;
        u128 p = kPow10[scale_ - rhs.scale_];
        // When the scaled divisor is larger than the dividend, or too large for 128 bits, the
        // dividend is its own remainder. Otherwise -7.5 % 2 becomes 75 % 20 = 15 at scale 1,
        // giving -1.5.
        if (b > kU128Max / p || b * p > a) {
            r = a;
        } else {
            r = a % (b * p);
        }
    } else {
        s = rhs.scale_;
        uint32_t d = rhs.scale_ - scale_;
        // Here the dividend is scaled up instead: 7 % 0.4 is 70 % 4 = 2 at scale 1, or 0.2.
        if (a <= kU128Max / kPow10[d]) {
            r = (a * kPow10[d]) % b;
        } else {
            Big x = Big::from(a);
            x.mul_pow10(static_cast<int>(d));
            r = x.divmod_u96(b);
        }
    }
    // r is never above a valid operand mantissa, so the unchecked make is given a value in range.
    // The sign follows the dividend.
    return make(r, s, r == 0 ? false : neg_);
}

std::optional<Decimal> Decimal::checked_powi(int64_t exp) const {
    // Negates as unsigned so that INT64_MIN has a magnitude too.
    uint64_t n = exp < 0 ? 0 - static_cast<uint64_t>(exp) : static_cast<uint64_t>(exp);
    Decimal result = kOne, base = *this;
    // Squares and multiplies along the bits of n: for 5, binary 101, the result takes base and
    // then base^4.
    while (n) {
        if (n & 1) {
            auto r = result.checked_mul(base);
            if (!r) return std::nullopt;
            result = *r;
        }
        n >>= 1;
        // Squaring only while bits remain: a square that is not needed must not fail.
        if (n) {
            auto b = base.checked_mul(base);
            if (!b) return std::nullopt;
            base = *b;
        }
    }
    // A result of zero makes this division, and so the whole power, give none.
    if (exp < 0) return kOne.checked_div(result);
    return result;
}

std::optional<Decimal> Decimal::checked_pow(Decimal exp) const {
    // The order of these cases matters: zero to the power zero is one because the exponent is
    // tested first.
    if (exp.is_zero()) return kOne;
    if (is_zero()) return Decimal();
    if (*this == kOne) return kOne;
    if (exp == kOne) return *this;
    if (exp.is_integer()) {
        i128 t = exp.trunc_i128();
        constexpr i128 kBound = static_cast<i128>(1) << 32;
        // Tested before the cast, so the exponent surely fits 64 bits.
        if (t >= kBound || t <= -kBound) return std::nullopt;
        return checked_powi(static_cast<int64_t>(t));
    }
    // For a fractional exponent y the power is e^(y ln |x|): 4^0.5 takes ln 4, about 1.386, halves
    // it and raises e to 0.693, which is about 2.
    auto ln = ln_positive(abs());
    if (!ln) return std::nullopt;
    auto z = exp.checked_mul(*ln);
    if (!z) {
        // Too large a product either way: a huge negative power vanishes.
        bool negative_product = exp.is_negative() != ln->is_negative();
        if (negative_product) return Decimal();
        return std::nullopt;
    }
    auto r = exp_decimal(*z);
    if (!r) return std::nullopt;
    if (neg_ && !r->is_zero()) return -*r;
    return r;
}

Decimal Decimal::saturating_add(Decimal rhs) const {
    if (auto r = checked_add(rhs)) return *r;
    // A sum can only overflow when both signs agree, so the left sign tells which end was passed.
    return neg_ ? min() : max();
}

Decimal Decimal::saturating_sub(Decimal rhs) const {
    if (auto r = checked_sub(rhs)) return *r;
    // A difference can only overflow when the signs differ, so the left sign decides here too.
    return neg_ ? min() : max();
}

Decimal Decimal::saturating_mul(Decimal rhs) const {
    if (auto r = checked_mul(rhs)) return *r;
    return neg_ != rhs.neg_ ? min() : max();
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    bool az = a.is_zero(), bz = b.is_zero();
    // Zeros are equal whatever their sign or scale, so they are settled before any sign is
    // compared.
    if (az && bz) return std::strong_ordering::equal;
    bool an = a.is_negative(), bn = b.is_negative();
    if (az) return bn ? std::strong_ordering::greater : std::strong_ordering::less;
    if (bz) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    int c = cmp_magnitude(a, b);
    // Among negative numbers the larger magnitude is the smaller value.
    if (an) c = -c;
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace engine::sql
