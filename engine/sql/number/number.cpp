/*
 * Implements arithmetic, comparison, hashing, parsing and printing for a number that holds a
 * 64-bit integer, a double or a Decimal, plus a running sum over such numbers. Most binary
 * operations choose by both kinds: two Ints stay integers, other pairs without a Decimal use
 * double, and a pair with a Decimal uses Decimal; powers follow the base instead. The plain forms
 * wrap, saturate or give NaN, while the try_ forms return an error that names the operands.
 * Comparison and hashing share the same fraction passes, so the two must change together or equal
 * numbers would hash apart. The running sum holds integers in 128 bits and moves to a wider kind
 * when a term or the caller asks for one.
 */
#include "engine/sql/number/number.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/number/number_sum.hpp"

namespace engine::sql {

namespace {

using i128 = Decimal::i128;
using u128 = Decimal::u128;

// Range bounds are powers of two because a double holds those exactly. 2^63 - 1 has no double of
// its own, so the checks below use >= against the first value that is out of range.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo96 = 79228162514264337593543950336.0;
constexpr double kTwo127 = 170141183460469231731687303715884105728.0;
constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);
// Built from the maximum because positive 2^127 has no i128 to negate.
constexpr i128 kI128Min = -kI128Max - 1;

// Truncates toward zero into 128 bits, saturating; `t` is finite.
i128 trunc_i128(double v) {
    // The bounds are tested before the cast, since converting an out-of-range double to an integer
    // is undefined. The lower test is strict because -2^127 itself is representable.
    double t = std::trunc(v);
    if (t >= kTwo127) return kI128Max;
    if (t < -kTwo127) return kI128Min;
    return static_cast<i128>(t);
}

// Unlike the 128-bit form this accepts NaN, as 0. Out-of-range values and infinities clamp, so
// 1e300 gives the largest int64_t.
int64_t trunc_i64(double v) {
    if (std::isnan(v)) return 0;
    double t = std::trunc(v);
    if (t >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (t < -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

template <typename T>
std::strong_ordering order(T a, T b) {
    return a < b ? std::strong_ordering::less
                 : (a > b ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Comparing 0 with an ordering flips it: less becomes greater and equal stays equal. It lets
// cmp_mixed write each mixed comparison for one operand order only.
std::strong_ordering reverse(std::strong_ordering o) {
    return 0 <=> o;
}

// IEEE 754 total order, except that the two zeros are equal.
std::strong_ordering cmp_float(double a, double b) {
    // The zeros differ in their sign bit, so the bit comparison below would put -0.0 under 0.0.
    if (a == 0.0 && b == 0.0) return std::strong_ordering::equal;
    int64_t x = std::bit_cast<int64_t>(a), y = std::bit_cast<int64_t>(b);
    // Negative doubles grow as integers when their magnitude grows, the reverse of their numeric
    // order. Flipping the 63 low bits corrects this: -1.0 (0xBFF0...) and -2.0 (0xC000...) become
    // 0xC00F... and 0xBFFF..., so -2.0 sorts lower. A NaN lands beyond the infinity of its own
    // sign.
    if (x < 0) x ^= std::numeric_limits<int64_t>::max();
    if (y < 0) y ^= std::numeric_limits<int64_t>::max();
    return x <=> y;
}

std::strong_ordering cmp_int_float(int64_t i, double f) {
    // NaN and the infinities must leave here, because trunc_i128 needs a finite value. A set sign
    // bit puts the float below every integer, a clear one above.
    if (!std::isfinite(f))
        return std::signbit(f) ? std::strong_ordering::greater : std::strong_ordering::less;
    i128 t = trunc_i128(f);
    // Integer parts are compared in 128 bits, not as doubles, because an int64_t above 2^53 may
    // round when converted and then seem equal to a neighbour.
    if (auto c = static_cast<i128>(i) <=> t; c != 0) return c;
    double frac = f - std::trunc(f);
    if (frac == 0.0) return std::strong_ordering::equal;
    // With equal integer parts the float's fraction decides, and it carries the float's sign. For
    // 3 and 3.5 the fraction is 0.5, so the integer is less; for -3 and -3.5 it is -0.5, so the
    // integer is greater.
    return frac > 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

// The fractions are compared in passes of this many parts, on each side in its own
// arithmetic; the float side uses the same constant as a double.
constexpr double kPassFloat = 9007199254740000.0;
// Must stay equal to kPassFloat. The value lies below 2^53, so both constants are exact and the
// integer part of a pass fits an int64_t.
constexpr Decimal kPassDecimal(9007199254740000);
// Bounds the loop in cmp_float_decimal; two fractions that still agree after this many passes
// count as equal.
constexpr int kPasses = 12;

// Takes the next part of the fraction out of `f` and leaves the remainder there, so successive
// calls go deeper. From 0.5 the first call gives 4503599627370000 and leaves 0. The part and the
// remainder keep the sign of `f`.
int64_t float_pass(double& f) {
    f *= kPassFloat;
    int64_t i = trunc_i64(f);
    f -= std::trunc(f);
    return i;
}

// The decimal twin of float_pass, with the same contract: it returns the next part and leaves the
// signed remainder in `d`. The argument must be a pure fraction, or the integer part could outgrow
// the cast below.
int64_t decimal_pass(Decimal& d) {
    // |d| < 1, so the product stays below the multiplier and always fits.
    if (auto p = d.checked_mul(kPassDecimal)) d = *p;
    int64_t i = static_cast<int64_t>(d.trunc_i128());
    d = d.fract();
    return i;
}

std::strong_ordering cmp_float_decimal(double f, const Decimal& d) {
    if (!std::isfinite(f))
        return std::signbit(f) ? std::strong_ordering::less : std::strong_ordering::greater;
    // Both integer parts go to i128. The float may saturate there, which still orders it
    // correctly, as a decimal's magnitude stays below 2^96.
    if (auto c = trunc_i128(f) <=> d.trunc_i128(); c != 0) return c;
    double ff = f - std::trunc(f);
    Decimal df = d.fract();
    for (int pass = 0; pass < kPasses; ++pass) {
        int64_t fi = float_pass(ff);
        int64_t di = decimal_pass(df);
        // The parts are signed, so the smaller one belongs to the smaller number for negative
        // values too. For 0.5 against 0.25 the first parts are 4503599627370000 and
        // 2251799813685000, which makes the float greater.
        if (fi != di) return fi < di ? std::strong_ordering::less : std::strong_ordering::greater;
        if (ff != 0.0) {
            // Equal parts with a remainder on both sides settle nothing, so another pass follows.
            // If only the float has a remainder, its sign tells on which side of the decimal it
            // lies.
            if (!df.is_zero()) continue;
            return ff < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // The float is used up here. With no decimal remainder the two are equal; otherwise a
        // positive remainder means the decimal is larger and a negative one that it is smaller.
        if (df.is_zero()) return std::strong_ordering::equal;
        return df.is_positive() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
}

// ---- texts of operands ----

std::string int_text(int64_t v) {
    std::string s;
    write_int(s, v);
    return s;
}
std::string float_text(double v) {
    std::string s;
    write_float(s, v);
    return s;
}
std::string decimal_text(const Decimal& d) {
    return d.to_string();
}
std::string number_text(const Number& n) {
    return n.to_string();
}

Error operands_error(ErrorKind kind, std::string a, std::string b) {
    return Error::make(kind, std::move(a), std::move(b));
}

// The texts a failed decimal operation names: decimal texts when both were decimals,
// number texts (with suffixes) when one was converted.
Error decimal_error(ErrorKind kind, const Number& a, const Number& b) {
    if (a.is_decimal() && b.is_decimal())
        return operands_error(kind, decimal_text(a.decimal_value()),
                              decimal_text(b.decimal_value()));
    return operands_error(kind, number_text(a), number_text(b));
}

enum class ArithOp { Add, Sub, Mul };

int64_t wrapping(ArithOp op, int64_t a, int64_t b) {
    // Signed overflow is undefined, while unsigned arithmetic wraps modulo 2^64. The largest
    // int64_t plus 1 therefore comes back as the smallest.
    uint64_t x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
    switch (op) {
        case ArithOp::Add:
            return static_cast<int64_t>(x + y);
        case ArithOp::Sub:
            return static_cast<int64_t>(x - y);
        case ArithOp::Mul:
            return static_cast<int64_t>(x * y);
    }
    return 0;
}

// The builtins store a wrapped value in `r` even on overflow, so the flag has to be tested before
// `r` is used.
std::optional<int64_t> checked(ArithOp op, int64_t a, int64_t b) {
    int64_t r;
    bool overflow = false;
    switch (op) {
        case ArithOp::Add:
            overflow = __builtin_add_overflow(a, b, &r);
            break;
        case ArithOp::Sub:
            overflow = __builtin_sub_overflow(a, b, &r);
            break;
        case ArithOp::Mul:
            overflow = __builtin_mul_overflow(a, b, &r);
            break;
    }
    if (overflow) return std::nullopt;
    return r;
}

double float_op(ArithOp op, double a, double b) {
    switch (op) {
        case ArithOp::Add:
            return a + b;
        case ArithOp::Sub:
            return a - b;
        case ArithOp::Mul:
            return a * b;
    }
    return 0;
}

std::optional<Decimal> decimal_op(ArithOp op, const Decimal& a, const Decimal& b) {
    switch (op) {
        case ArithOp::Add:
            return a.checked_add(b);
        case ArithOp::Sub:
            return a.checked_sub(b);
        case ArithOp::Mul:
            return a.checked_mul(b);
    }
    return std::nullopt;
}

Decimal saturating(ArithOp op, const Decimal& a, const Decimal& b) {
    switch (op) {
        case ArithOp::Add:
            return a.saturating_add(b);
        case ArithOp::Sub:
            return a.saturating_sub(b);
        case ArithOp::Mul:
            return a.saturating_mul(b);
    }
    return Decimal();
}

// The order of the tests sets the result kind: Int only for two Ints, Decimal as soon as one
// operand is a Decimal, Float otherwise. No path fails: integers wrap, floats follow IEEE rules
// and decimals saturate.
Number plain(ArithOp op, Number a, Number b) {
    if (a.is_int() && b.is_int()) return wrapping(op, a.int_value(), b.int_value());
    if (!a.is_decimal() && !b.is_decimal()) return float_op(op, a.to_float(), b.to_float());
    return saturating(op, a.to_decimal(), b.to_decimal());
}

// Chooses the kind as plain does but reports what does not fit. Float operations have no error
// path here, so an overflow there gives an infinity as a value.
Result<Number> try_op(ArithOp op, ErrorKind kind, Number a, Number b) {
    if (a.is_int() && b.is_int()) {
        if (auto r = checked(op, a.int_value(), b.int_value())) return Number(*r);
        return operands_error(kind, int_text(a.int_value()), int_text(b.int_value()));
    }
    if (!a.is_decimal() && !b.is_decimal()) return Number(float_op(op, a.to_float(), b.to_float()));
    if (auto r = decimal_op(op, a.to_decimal(), b.to_decimal())) return Number(*r);
    return decimal_error(kind, a, b);
}

Result<Number> int_pow(int64_t x, int64_t y) {
    auto refuse = [&] { return operands_error(ErrorKind::TryPow, int_text(x), int_text(y)); };
    // The bases -1, 0 and 1 are settled first because their powers fit for huge exponents as well.
    // For -1 the lowest bit of `y` gives the parity, which also holds for negative exponents in
    // two's complement.
    if (x == -1) return Number(int64_t{(y & 1) ? -1 : 1});
    if (x == 0) {
        // A negative power of zero would be a division by zero. Zero to the power zero is 1.
        if (y < 0) return refuse();
        return Number(int64_t{y == 0 ? 1 : 0});
    }
    if (x == 1) return Number(int64_t{1});
    // The base now has a magnitude of at least 2, so a negative exponent would give a fraction.
    // Exponents of 64 or more overflow in any case, so the upper bound turns away no result that
    // would fit.
    if (y < 0 || y >= (int64_t{1} << 32)) return refuse();
    int64_t result = 1, base = x;
    uint64_t n = static_cast<uint64_t>(y);
    // Square and multiply: each set bit of `n` multiplies in the current square. For 3^5 the
    // result goes 3, then 243, while the base goes 3, 9, 81. (-2)^63 succeeds because the square
    // past 2^32, which would overflow, is not formed once `n` is 0.
    while (n) {
        if ((n & 1) && __builtin_mul_overflow(result, base, &result)) return refuse();
        n >>= 1;
        // Only squares that are still needed may fail.
        if (n && __builtin_mul_overflow(base, base, &base)) return refuse();
    }
    return Number(result);
}

// ---- hashing ----

size_t put_u64(uint8_t* out, uint64_t v) {
    // Lowest byte first whatever the machine's byte order, so the key bytes are the same
    // everywhere.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return 8;
}

size_t put_i128(uint8_t* out, i128 v) {
    u128 u = static_cast<u128>(v);
    put_u64(out, static_cast<uint64_t>(u));
    put_u64(out + 8, static_cast<uint64_t>(u >> 64));
    return 16;
}

// An integral value: 8 bytes when it fits 64 bits, else a tag and 16 bytes.
size_t integral_key(uint8_t* out, i128 v) {
    // Whole Floats and Decimals pass through here while an Int writes the same 8 bytes directly,
    // so 5, 5f and 5.00dec share one key. The 8-byte form needs no tag, as the tagged forms all
    // have other lengths: 9, 17, 26 or 34 bytes.
    if (v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max())
        return put_u64(out, static_cast<uint64_t>(static_cast<int64_t>(v)));
    out[0] = 0x01;
    return 1 + put_i128(out + 1, v);
}

// A value with a fraction: its integer part and the first two passes of the fraction
// comparison. Numbers equal by cmp agree on all of these, so they hash alike.
template <typename Pass>
size_t fraction_key(uint8_t* out, i128 int_part, Pass pass) {
    // `pass` must advance its own remainder on each call and set `more` to whether any is left.
    // The key is 26 bytes, or 34 with a second part, the longest form of all, which the caller's
    // buffer must hold. Fractions that differ only after two passes get the same key, which a hash
    // allows.
    size_t n = 0;
    out[n++] = 0x03;
    n += put_i128(out + n, int_part);
    bool more = false;
    n += put_u64(out + n, static_cast<uint64_t>(pass(more)));
    out[n++] = more ? 1 : 0;
    if (more) n += put_u64(out + n, static_cast<uint64_t>(pass(more)));
    return n;
}

// Each step can be undone, so two different inputs never give the same output; collisions come
// only from how hash folds several words together.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// Only `a` is lowered, and only its ASCII letters, so `b` must be given in lower case.
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_number_digit(char c) {
    return c >= '0' && c <= '9';
}

// Beyond this an exponent's digits cannot bring any text's value into a double's range.
constexpr int64_t kWrittenExponentMax = int64_t{1} << 50;

// The significant digits a double's nearest value can depend on: every value halfway between
// two doubles has fewer, so the digits past them only tell whether the value lies above them.
constexpr size_t kSignificantKept = 800;

// Appends to `out` a short text of the same nearest double as the mantissa `body[first..end)`
// (digits and at most one point, `first` its first nonzero digit, `last` its last) times ten to
// `place`, the first digit's: the kept digits, then a 1 where nonzero digits were left out.
void significant_form(std::string& out, std::string_view body, size_t first, size_t last,
                      size_t end, int64_t place) {
    // `kept` counts the digits written, and the point goes in before the second one. The text
    // "00123.45" with first digit at index 2 and place 2 becomes "1.2345e2".
    size_t kept = 0, at = first;
    const auto put = [&](char d) {
        if (kept++ == 1) out += '.';
        out += d;
    };
    for (; at < end && kept < kSignificantKept; ++at)
        if (body[at] != '.') put(body[at]);
    // `at` is the first character not copied. If the last nonzero digit lies there or later, the
    // final 1 keeps the short text above a halfway value that the kept digits alone might equal.
    if (at <= last) put('1');
    out += 'e';
    out += std::to_string(place);
}

// Read into `v`; a mantissa of zeros alone (`first` npos) is zero.
[[gnu::noinline]] std::from_chars_result from_significant_form(std::string_view body, size_t first,
                                                               size_t last, size_t end,
                                                               int64_t place, double& v) {
    std::string out = "0";
    if (first != std::string_view::npos) {
        out.clear();
        significant_form(out, body, first, last, end, place);
    }
    const std::from_chars_result r = std::from_chars(out.data(), out.data() + out.size(), v);
    // The parser's own end pointer points into the local string `out`, which is about to be
    // destroyed, so the end of `body` is returned with the error code instead.
    return {body.data() + body.size(), r.ec};
}

}  // namespace

std::string_view Number::kind_name() const {
    switch (kind_) {
        case Kind::Int:
            return "int";
        case Kind::Float:
            return "float";
        case Kind::Decimal:
            return "decimal";
    }
    return "int";
}

bool Number::is_nan() const {
    return kind_ == Kind::Float && std::isnan(f_);
}

bool Number::is_integer() const {
    switch (kind_) {
        case Kind::Int:
            return true;
        case Kind::Float:
            // The finite test is needed because an infinity equals its own truncation.
            return std::isfinite(f_) && std::trunc(f_) == f_;
        case Kind::Decimal:
            return d_.is_integer();
    }
    return false;
}

bool Number::is_zero() const {
    switch (kind_) {
        case Kind::Int:
            return i_ == 0;
        case Kind::Float:
            return f_ == 0.0;
        case Kind::Decimal:
            return d_.is_zero();
    }
    return false;
}

double Number::to_float() const {
    switch (kind_) {
        case Kind::Int:
            return static_cast<double>(i_);
        case Kind::Float:
            return f_;
        case Kind::Decimal:
            return d_.to_f64();
    }
    return 0;
}

// Lossless for Int and Decimal. A float that Decimal::from_f64 refuses (NaN, an infinity, or an
// integer part beyond 96 bits) becomes zero, so a mixed operation goes on with 0 in its place.
Decimal Number::to_decimal() const {
    switch (kind_) {
        case Kind::Int:
            return Decimal(i_);
        case Kind::Float:
            return Decimal::from_f64(f_).value_or(Decimal());
        case Kind::Decimal:
            return d_;
    }
    return Decimal();
}

std::optional<int64_t> Number::to_int() const {
    switch (kind_) {
        case Kind::Int:
            return i_;
        case Kind::Float:
            // NaN and the infinities fail this too: their difference is NaN.
            if (f_ - std::trunc(f_) != 0.0) return std::nullopt;
            // Whole floats outside the 64-bit range clamp to its ends, whereas a Decimal outside
            // it gives nothing.
            return trunc_i64(f_);
        case Kind::Decimal:
            return d_.to_i64();
    }
    return std::nullopt;
}

// Each kind has its own rule outside the range. An Int keeps its bits, so -1 becomes 2^64 - 1. A
// Float clamps to 0 or the maximum, with NaN as 0. A Decimal gives 0 both below zero and from 2^64
// up.
uint64_t Number::as_usize() const {
    switch (kind_) {
        case Kind::Int:
            return static_cast<uint64_t>(i_);
        case Kind::Float:
            if (std::isnan(f_) || f_ <= 0.0) return 0;
            if (f_ >= kTwo64) return std::numeric_limits<uint64_t>::max();
            return static_cast<uint64_t>(f_);
        case Kind::Decimal: {
            if (d_.is_negative()) return 0;
            u128 t = static_cast<u128>(d_.trunc_i128());
            return t >> 64 ? 0 : static_cast<uint64_t>(t);
        }
    }
    return 0;
}

Number Number::add(Number a, Number b) {
    return plain(ArithOp::Add, a, b);
}
Number Number::sub(Number a, Number b) {
    return plain(ArithOp::Sub, a, b);
}
Number Number::mul(Number a, Number b) {
    return plain(ArithOp::Mul, a, b);
}

Number Number::div(Number a, Number b) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    if (a.is_int() && b.is_int()) {
        // Int and Decimal division by zero give a Float NaN, so the result's kind can differ from
        // the operands'. Two floats follow IEEE rules instead and may give an infinity.
        if (b.i_ == 0) return kNaN;
        // The smallest int64_t divided by -1 overflows, which is undefined for the built-in
        // operator. Subtracting from 0 with wrapping gives the same quotient for other values and
        // returns the minimum unchanged for that one.
        if (b.i_ == -1) return wrapping(ArithOp::Sub, 0, a.i_);
        return a.i_ / b.i_;
    }
    if (!a.is_decimal() && !b.is_decimal()) return a.to_float() / b.to_float();
    Decimal x = a.to_decimal(), y = b.to_decimal();
    if (y.is_zero()) return kNaN;
    if (auto q = x.checked_div(y)) return *q;
    // The divisor is not zero here, so a missing quotient was too large. Operands of unlike sign
    // saturate to the smallest decimal, of like sign to the largest.
    return x.is_sign_negative() != y.is_sign_negative() ? Decimal::min() : Decimal::max();
}

Result<Number> Number::try_add(Number a, Number b) {
    return try_op(ArithOp::Add, ErrorKind::TryAdd, a, b);
}
Result<Number> Number::try_sub(Number a, Number b) {
    return try_op(ArithOp::Sub, ErrorKind::TrySub, a, b);
}
Result<Number> Number::try_mul(Number a, Number b) {
    return try_op(ArithOp::Mul, ErrorKind::TryMul, a, b);
}

Result<Number> Number::try_div(Number a, Number b) {
    if (a.is_int() && b.is_int()) {
        // Both cases are undefined for the built-in division: a zero divisor, and the minimum over
        // -1, whose quotient 2^63 does not fit.
        if (b.i_ == 0 || (b.i_ == -1 && a.i_ == std::numeric_limits<int64_t>::min()))
            return operands_error(ErrorKind::TryDiv, int_text(a.i_), int_text(b.i_));
        return Number(a.i_ / b.i_);
    }
    if (!a.is_decimal() && !b.is_decimal()) return Number(a.to_float() / b.to_float());
    // checked_div gives nothing both for a zero divisor and for a quotient that is too large; both
    // end in the same error.
    if (auto q = a.to_decimal().checked_div(b.to_decimal())) return Number(*q);
    return decimal_error(ErrorKind::TryDiv, a, b);
}

Result<Number> Number::try_rem(Number a, Number b) {
    if (a.is_int() && b.is_int()) {
        // The minimum modulo -1 is refused along with a zero divisor, because C++ leaves the
        // remainder undefined when the quotient overflows.
        if (b.i_ == 0 || (b.i_ == -1 && a.i_ == std::numeric_limits<int64_t>::min()))
            return operands_error(ErrorKind::TryRem, int_text(a.i_), int_text(b.i_));
        // Truncated division: the remainder takes the dividend's sign, so -7 % 3 is -1. fmod and
        // checked_rem follow the same rule.
        return Number(a.i_ % b.i_);
    }
    if (!a.is_decimal() && !b.is_decimal()) return Number(std::fmod(a.to_float(), b.to_float()));
    if (auto r = a.to_decimal().checked_rem(b.to_decimal())) return Number(*r);
    return decimal_error(ErrorKind::TryRem, a, b);
}

// The result kind follows the base: Int for two Ints, Float for any other Int or Float base, and
// Decimal for a Decimal base whatever the exponent's kind.
Result<Number> Number::try_pow(Number x, Number y) {
    if (x.is_int() && y.is_int()) return int_pow(x.i_, y.i_);
    if (!x.is_decimal()) {
        // An Int or Float base always gives the Float power.
        double e = y.is_decimal() ? y.d_.to_f64() : y.to_float();
        return Number(std::pow(x.to_float(), e));
    }
    const Decimal& base = x.d_;
    switch (y.kind_) {
        case Kind::Int:
            if (auto r = base.checked_powi(y.i_)) return Number(*r);
            return operands_error(ErrorKind::TryPow, decimal_text(base), int_text(y.i_));
        case Kind::Float: {
            auto refuse = [&] {
                return operands_error(ErrorKind::TryPow, decimal_text(base), float_text(y.f_));
            };
            if (!std::isfinite(y.f_)) return refuse();
            // Any Decimal base, zero included, gives 1 here, and a negative zero exponent takes
            // this path too.
            if (y.f_ == 0.0) return Number(Decimal(1));
            auto e = Decimal::from_f64(y.f_);
            if (!e) return refuse();
            if (auto r = base.checked_pow(*e)) return Number(*r);
            return refuse();
        }
        case Kind::Decimal:
            if (auto r = base.checked_pow(y.d_)) return Number(*r);
            return operands_error(ErrorKind::TryPow, decimal_text(base), decimal_text(y.d_));
    }
    return Number();
}

Result<Number> Number::negate_or_fail(Number n) {
    switch (n.kind_) {
        case Kind::Int:
            // Only the smallest int64_t has no positive counterpart; floats and decimals just
            // change their sign.
            if (n.i_ == std::numeric_limits<int64_t>::min())
                return Error::make(ErrorKind::TryNeg, int_text(n.i_));
            return Number(-n.i_);
        case Kind::Float:
            return Number(-n.f_);
        case Kind::Decimal:
            return Number(-n.d_);
    }
    return n;
}

// Same kinds compare naturally (floats in the IEEE total order with the zeros equal). An Int
// meets a Decimal as a decimal of scale 0. Against a Float, a NaN or infinity is decided by its
// sign bit alone; otherwise the integer parts decide, compared as 128-bit integers (the float
// truncated and saturated), and then the fractions: for a Decimal, in up to 12 passes of
// 9,007,199,254,740,000ths, each side multiplied in its own arithmetic.
std::strong_ordering Number::cmp_mixed(const Number& a, const Number& b) {
    switch (a.kind_) {
        case Kind::Int:
            switch (b.kind_) {
                case Kind::Int:
                    return a.i_ <=> b.i_;
                case Kind::Float:
                    return cmp_int_float(a.i_, b.f_);
                case Kind::Decimal:
                    // Lossless, because every int64_t fits the 96-bit mantissa at scale 0.
                    return Decimal(a.i_) <=> b.d_;
            }
            break;
        case Kind::Float:
            switch (b.kind_) {
                case Kind::Int:
                    return reverse(cmp_int_float(b.i_, a.f_));
                case Kind::Float:
                    return cmp_float(a.f_, b.f_);
                case Kind::Decimal:
                    return cmp_float_decimal(a.f_, b.d_);
            }
            break;
        case Kind::Decimal:
            switch (b.kind_) {
                case Kind::Int:
                    return a.d_ <=> Decimal(b.i_);
                case Kind::Float:
                    return reverse(cmp_float_decimal(b.f_, a.d_));
                case Kind::Decimal:
                    return a.d_ <=> b.d_;
            }
            break;
    }
    return std::strong_ordering::equal;
}

size_t Number::hash_bytes(uint8_t* out) const {
    switch (kind_) {
        case Kind::Int:
            return put_u64(out, static_cast<uint64_t>(i_));
        case Kind::Float: {
            double f = f_;
            double t = std::trunc(f);
            if (std::isfinite(f) && t == f) {
                // From 2^96 up no Int or Decimal can equal the float, so it needs no shared key.
                // Below that a whole float must use the integral form, and -0.0 then gets the same
                // key as 0.
                if (std::fabs(f) < kTwo96) return integral_key(out, static_cast<i128>(f));
            } else if (std::isfinite(f)) {
                double frac = f - t;
                // A double with a fraction is below 2^52 in magnitude, so the integer part above
                // always fits the cast. The lambda holds `frac` by reference so that its second
                // call continues from the first one's remainder.
                return fraction_key(out, static_cast<i128>(t), [&frac](bool& more) {
                    int64_t i = float_pass(frac);
                    more = frac != 0.0;
                    return i;
                });
            }
            // Infinities, NaNs and whole floats beyond any decimal equal only floats of the
            // same bits.
            out[0] = 0x02;
            return 1 + put_u64(out + 1, std::bit_cast<uint64_t>(f));
        }
        case Kind::Decimal: {
            if (d_.is_integer()) return integral_key(out, d_.trunc_i128());
            Decimal frac = d_.fract();
            return fraction_key(out, d_.trunc_i128(), [&frac](bool& more) {
                int64_t i = decimal_pass(frac);
                more = !frac.is_zero();
                return i;
            });
        }
    }
    return 0;
}

uint64_t Number::hash() const {
    uint8_t bytes[kHashBytesMax];
    size_t n = hash_bytes(bytes);
    // The length goes into the seed, so a short key and a longer one that differs only by trailing
    // zero bytes start from different states.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w = 0;
        // The last chunk may be short, and `w` starts at 0 so its missing bytes count as zeros. A
        // 17-byte key is read as 8, 8 and 1 bytes.
        size_t len = n - i < 8 ? n - i : 8;
        std::memcpy(&w, bytes + i, len);
        h = mix(h ^ w) + 0x9e3779b97f4a7c15ull;
    }
    return mix(h);
}

void Number::display(std::string& out) const {
    switch (kind_) {
        case Kind::Int:
            write_int(out, i_);
            return;
        case Kind::Float:
            // The NaN of either sign is its own value, so its text keeps the sign; the plain
            // text of write_float does not, as texts made into record keys rely on.
            if (std::isnan(f_) && std::signbit(f_)) out.push_back('-');
            write_float(out, f_);
            // The suffix tells a Float from an Int of the same digits: the float 2 prints as "2f".
            // Infinities and NaN get none.
            if (std::isfinite(f_)) out.push_back('f');
            return;
        case Kind::Decimal:
            d_.write(out);
            out.append("dec");
            return;
    }
}

std::string Number::to_string() const {
    std::string s;
    display(s);
    return s;
}

namespace {

template <typename Looks>
std::optional<int64_t> parse_int_text(std::string_view s, std::string_view* reason, Looks& looks) {
    auto fail = [&](std::string_view why) -> std::optional<int64_t> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    if (s.empty()) return fail("cannot parse integer from empty string");
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
        if (s.size() == 1) return fail("invalid digit found in string");
    }
    // Digits build up an unsigned magnitude, and the negative side reaches one further, to 2^63.
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    // Past a few digits only leading zeros go on without an overflow.
    for (; i < s.size(); ++i) {
        if (!looks.keep_going(i)) return fail(kTextLooksStopped);
        if (!is_number_digit(s[i])) return fail("invalid digit found in string");
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tests v * 10 + d <= limit without computing a product that could overflow. With v at
        // 922337203685477580 and a positive limit, a 7 still passes, while for an 8 the quotient
        // is 922337203685477579 and the text is refused.
        if (v > (limit - d) / 10)
            return fail(neg ? "number too small to fit in target type"
                            : "number too large to fit in target type");
        v = v * 10 + d;
    }
    // Negating while still unsigned turns 2^63 into the smallest int64_t without signed overflow.
    return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

template <typename Looks>
std::optional<double> parse_float_text(std::string_view s, std::string_view* reason, Looks& looks) {
    auto fail = [&](std::string_view why) -> std::optional<double> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    if (s.empty()) return fail("cannot parse float from empty string");
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    std::string_view body = s.substr(i);
    double sign = neg ? -1.0 : 1.0;
    if (ieq(body, "inf") || ieq(body, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    // copysign sets the sign bit itself, which matters because comparison and display tell the two
    // NaNs apart.
    if (ieq(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    // digits [. digits] [e [sign] digits], at least one mantissa digit
    size_t j = 0, n = body.size(), point = std::string_view::npos,
           first_nonzero = std::string_view::npos, last_nonzero = 0;
    bool any = false;
    for (; j < n; ++j) {
        if (!looks.keep_going(j)) return fail(kTextLooksStopped);
        char c = body[j];
        if (is_number_digit(c)) {
            any = true;
            if (c != '0') {
                // Both positions are indexes into `body`, point included; place() and the short
                // form rely on that.
                if (first_nonzero == std::string_view::npos) first_nonzero = j;
                last_nonzero = j;
            }
        } else if (c == '.' && point == std::string_view::npos) {
            point = j;
        } else {
            break;
        }
    }
    if (!any) return fail("invalid float literal");
    size_t mantissa_end = j;
    int64_t exponent = 0;
    // The exponent as written, far past any double's: what a long text's short form carries.
    int64_t written = 0;
    if (j < n) {
        if (body[j] != 'e' && body[j] != 'E') return fail("invalid float literal");
        ++j;
        bool eneg = false;
        if (j < n && (body[j] == '+' || body[j] == '-')) eneg = body[j++] == '-';
        if (j == n) return fail("invalid float literal");
        for (; j < n; ++j) {
            if (!looks.keep_going(j)) return fail(kTextLooksStopped);
            if (!is_number_digit(body[j])) return fail("invalid float literal");
            // Digits beyond the cap are still checked but no longer added, so an exponent of any
            // length cannot overflow. `written` has a higher cap because a long mantissa may
            // offset a large exponent.
            if (exponent < 100000000) exponent = exponent * 10 + (body[j] - '0');
            if (written < kWrittenExponentMax) written = written * 10 + (body[j] - '0');
        }
        if (eneg) {
            exponent = -exponent;
            written = -written;
        }
    }
    const size_t point_at = point == std::string_view::npos ? mantissa_end : point;
    // The place of the first significant digit.
    const auto place = [&] {
        // The power of ten of the first nonzero digit: "123.45" gives 3 - 0 - 1 = 2 and "0.005"
        // gives -(4 - 1) = -3. It has no meaning for a mantissa of zeros, so the long path tests
        // for that before calling it.
        return first_nonzero < point_at ? static_cast<int64_t>(point_at - first_nonzero) - 1
                                        : -static_cast<int64_t>(first_nonzero - point_at);
    };
    double v = 0;
    std::from_chars_result r{};
    if (n <= kTextBlock) [[likely]] {
        r = std::from_chars(body.data(), body.data() + n, v);
        if (r.ec == std::errc() && r.ptr != body.data() + n) return fail("invalid float literal");
    } else {
        // A long text, read whole above, is rounded from a short form of the same rounding.
        r = from_significant_form(body, first_nonzero, last_nonzero, mantissa_end,
                                  first_nonzero == std::string_view::npos ? 0 : place() + written,
                                  v);
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the place of the first significant digit
        // says which.
        v = place() + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc()) {
        return fail("invalid float literal");
    }
    return sign * v;
}

}  // namespace

[[gnu::flatten]] std::optional<int64_t> Number::parse_int(std::string_view s,
                                                          std::string_view* reason, Watch* watch) {
    return with_text_looks(s.size(), watch,
                           [&](auto& looks) { return parse_int_text(s, reason, looks); });
}

std::optional<double> Number::parse_float(std::string_view s, std::string_view* reason,
                                          Watch* watch) {
    return with_text_looks(s.size(), watch,
                           [&](auto& looks) { return parse_float_text(s, reason, looks); });
}

std::optional<Number> Number::parse(std::string_view text, Watch* watch) {
    // The integer reading goes first, so "5" is an Int and "5.0" a Float. A whole number too large
    // for 64 bits fails here and is then read as a Float.
    if (auto i = parse_int(text, nullptr, watch)) return Number(*i);
    // A stopped watch also makes parse_int fail; without this test the text would be read again as
    // a float.
    if (watch != nullptr && watch->stopped()) return std::nullopt;
    if (auto f = parse_float(text, nullptr, watch)) return Number(*f);
    return std::nullopt;
}

void write_int(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_float(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(v)) {
        out.append(v > 0 ? "inf" : "-inf");
        return;
    }
    // The shortest round-trip digits come in scientific form; lay them out plainly.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int nd = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    int exp = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is skipped first.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
    // How many digits stand before the point. 1.5e-03 gives -2 and prints "0." with two zeros and
    // "15"; 1.2345e+02 gives 3 and prints "123.45"; 1e+21 gives 22, so 21 zeros are appended.
    int int_digits = exp + 1;
    if (int_digits <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-int_digits), '0');
        out.append(digits, static_cast<size_t>(nd));
    } else if (int_digits >= nd) {
        out.append(digits, static_cast<size_t>(nd));
        out.append(static_cast<size_t>(int_digits - nd), '0');
    } else {
        out.append(digits, static_cast<size_t>(int_digits));
        out.push_back('.');
        out.append(digits + int_digits, static_cast<size_t>(nd - int_digits));
    }
}

// ---- running sums ----

namespace {

constexpr __int128 kSumLo = std::numeric_limits<int64_t>::min();
constexpr __int128 kSumHi = std::numeric_limits<int64_t>::max();

bool fits_int64(__int128 v) {
    return v >= kSumLo && v <= kSumHi;
}

// The float an integer becomes, and whether it is that integer exactly.
double int_to_float(__int128 v, bool& exact) {
    // `exact` is only ever cleared here, never set, so one flag can gather the inexactness of many
    // steps.
    const auto d = static_cast<double>(v);
    // 2^127 has no __int128: only a float within range converts back.
    if (!(std::fabs(d) < 0x1p127) || static_cast<__int128>(d) != v) exact = false;
    return d;
}

Error sum_operands(bool negate, const std::string& a, const std::string& b) {
    return Error::make(negate ? ErrorKind::TrySub : ErrorKind::TryAdd, a, b);
}

}  // namespace

// An Int total lives in `whole_` and any other in `acc_`; `kind_` says which one counts. `exact`
// lets a caller continue from a start that was already inexact.
NumberSum::NumberSum(const Number& start, bool exact) : kind_(start.kind()), exact_(exact) {
    if (start.is_int())
        whole_ = start.int_value();
    else
        acc_ = start;
}

double NumberSum::add_floats(double a, double b, bool& exact) {
    const double r = a + b;
    // An infinity or NaN would turn the error term below into NaN, so these cases are marked
    // inexact directly.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(r)) {
        exact = false;
        return r;
    }
    // The rounding error of the sum, exactly (two-sum).
    const double bb = r - a;
    // The order of these operations matters, since algebraic simplification would cancel them to
    // zero. For 1e16 + 1 the sum rounds to 1e16, `bb` is 0 and `err` is 1, the part that was lost.
    const double err = (a - (r - bb)) + (b - bb);
    if (err != 0) exact = false;
    return r;
}

std::optional<Decimal> NumberSum::add_decimals(const Decimal& a, const Decimal& b, bool& exact) {
    auto r = a.checked_add(b);
    // An exact sum keeps the larger scale; a rounded one drops fractional digits.
    if (r && r->scale() != std::max(a.scale(), b.scale())) exact = false;
    return r;
}

// Converts the Int total without storing it; the callers set `acc_` and `kind_`. Float always
// succeeds and may clear `exact_`. Decimal fails once the magnitude reaches 2^96, naming the
// operands of the last step that left the 64-bit range.
Result<Number> NumberSum::widen(Number::Kind to) {
    if (to == Number::Kind::Float) return Number(int_to_float(whole_, exact_));
    const bool neg = whole_ < 0;
    const auto mag = static_cast<unsigned __int128>(neg ? -whole_ : whole_);
    if (auto d = Decimal::from_parts(mag, 0, neg)) return Number(*d);
    return sum_operands(out_negate_, std::to_string(out_a_), std::to_string(out_b_));
}

Status NumberSum::add(const Number& n, bool negate) {
    if (kind_ == Number::Kind::Int && n.is_int()) {
        // The total may leave the 64-bit range and return without an error: the largest value plus
        // 1 minus 1 ends well. Only the step that crosses out is remembered, and a later crossing
        // replaces it, so an error can name 64-bit operands.
        const bool was = fits_int64(whole_);
        const __int128 before = whole_;
        // The term is widened before negation because the smallest int64_t has no 64-bit negative.
        whole_ +=
            negate ? -static_cast<__int128>(n.int_value()) : static_cast<__int128>(n.int_value());
        if (was && !fits_int64(whole_)) {
            out_negate_ = negate;
            out_a_ = static_cast<int64_t>(before);
            out_b_ = n.int_value();
        }
        return {};
    }
    if (kind_ == Number::Kind::Int) {
        acc_ = QVR_TRY(widen(n.kind()));
        kind_ = n.kind();
    }
    // Relies on the order of the Kind values, with Decimal above Float. A total only moves to a
    // wider kind, never back.
    if (n.kind() > kind_) {
        // A float total meets a decimal: the total becomes a decimal, as addition makes it.
        acc_ = Number(acc_.to_decimal());
        kind_ = Number::Kind::Decimal;
    }
    if (kind_ == Number::Kind::Float) {
        double v = 0;
        if (n.is_int())
            v = int_to_float(n.int_value(), exact_);
        else
            v = n.float_value();
        acc_ = Number(add_floats(acc_.float_value(), negate ? -v : v, exact_));
        return {};
    }
    const Decimal d = n.to_decimal();
    if (auto r = add_decimals(acc_.decimal_value(), negate ? -d : d, exact_)) {
        acc_ = Number(*r);
        return {};
    }
    // Beyond the decimals: the operation itself names its operands.
    auto r = negate ? Number::try_sub(acc_, n) : Number::try_add(acc_, n);
    if (!r) return std::move(r).error();
    acc_ = *r;
    return {};
}

// Widens the stored total itself, so later additions continue in the new kind. A `kind` at or
// below the current one changes nothing, and the result may then be wider than asked.
Result<Number> NumberSum::total_in(Number::Kind kind) {
    if (kind_ == Number::Kind::Int && kind > kind_) {
        acc_ = QVR_TRY(widen(kind));
        kind_ = kind;
    }
    if (kind > kind_) {
        // Conversion keeps only the digits the float carries, so the decimal may differ from the
        // double's precise value and the total no longer counts as exact.
        if (acc_.is_float()) exact_ = false;
        acc_ = Number(acc_.to_decimal());
        kind_ = kind;
    }
    return total();
}

Result<Number> NumberSum::total() const {
    if (kind_ != Number::Kind::Int) return acc_;
    // The 64-bit limit on an Int total is enforced here and not in add, so only the final sum has
    // to fit.
    if (fits_int64(whole_)) return Number(static_cast<int64_t>(whole_));
    return sum_operands(out_negate_, std::to_string(out_a_), std::to_string(out_b_));
}

}  // namespace engine::sql
