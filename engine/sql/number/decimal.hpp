#pragma once
// Decimal: a 128-bit decimal number made of a 96-bit unsigned mantissa, a power-of-ten
// scale from 0 to 28 and a sign flag; its value is the mantissa divided by ten to the scale.
//
// Arithmetic is exact whenever the exact result fits. Otherwise fractional digits are dropped
// and the result is rounded to the nearest value, ties to even, until the scale is at most 28
// and the mantissa below 2^96. A result whose integer part alone needs 2^96 or more is not
// representable: the checked operations then give nothing. No operation allocates.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::sql {

class Watch;

class Decimal {
  public:
    using u128 = unsigned __int128;
    using i128 = __int128;

    static constexpr uint32_t kMaxScale = 28;
    // Room for the longest text: sign, "0.", 29 digits.
    static constexpr size_t kMaxTextLen = 32;

    // Zero: mantissa 0, scale 0, positive.
    constexpr Decimal() = default;
    constexpr explicit Decimal(int64_t v)
        : lo_(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)), neg_(v < 0) {}

    static constexpr Decimal from_u64(uint64_t v) {
        Decimal d;
        d.lo_ = v;
        return d;
    }
    // Nothing when the mantissa is 2^96 or more or the scale above 28.
    static std::optional<Decimal> from_parts(u128 mantissa, uint32_t scale, bool negative);
    // 2^96 - 1 and its negation.
    static Decimal max();
    static Decimal min();

    // The float conversion of casts: NaN and infinities are refused, zero keeps its sign, a
    // value whose integer part needs more than 96 bits is refused. Digits are kept only as far
    // as the float carries them, so 0.1 becomes exactly 0.1; trailing zeros are removed.
    static std::optional<Decimal> from_f64(double v);

    // Plain decimal text: an optional sign, digits with at most one decimal point, "_" allowed
    // between digits; no exponent. Digits beyond what the mantissa holds are rounded away; an
    // integer part too large is refused. On failure `reason` (when given) receives the message.
    // With a `watch`, a long text is read under it, as `Number::parse_int` reads one.
    static std::optional<Decimal> parse(std::string_view text, std::string_view* reason = nullptr,
                                        Watch* watch = nullptr);
    // The same, followed by an exponent: "e" or "E", an optional sign and digits.
    static std::optional<Decimal> parse_scientific(std::string_view text,
                                                   std::string_view* reason = nullptr);

    u128 mantissa() const { return static_cast<u128>(hi_) << 64 | lo_; }
    uint32_t scale() const { return scale_; }
    // The sign flag, which a zero may carry.
    bool is_sign_negative() const { return neg_; }
    bool is_zero() const { return lo_ == 0 && hi_ == 0; }
    bool is_negative() const { return neg_ && !is_zero(); }
    bool is_positive() const { return !neg_ && !is_zero(); }
    // True when no fractional digit is non-zero.
    bool is_integer() const;

    // The words of the stored and hashed forms: low, middle and high 32 bits of the mantissa,
    // and the flags word (scale in bits 16 to 23, sign in bit 31).
    uint32_t lo() const { return static_cast<uint32_t>(lo_); }
    uint32_t mid() const { return static_cast<uint32_t>(lo_ >> 32); }
    uint32_t hi() const { return hi_; }
    uint32_t flags() const { return scale_ << 16 | (neg_ ? 0x80000000u : 0u); }

    // Trailing fractional zeros removed; a zero becomes mantissa 0, scale 0, positive.
    Decimal normalize() const;
    // Toward zero, keeping the sign; the scale becomes 0.
    Decimal trunc() const;
    // The value minus its truncation, exact, with the same scale and sign.
    Decimal fract() const;
    // The truncated value as a signed integer (always fits: below 2^96 in magnitude).
    i128 trunc_i128() const;
    Decimal abs() const {
        Decimal d = *this;
        d.neg_ = false;
        return d;
    }
    // Flips the sign flag, zeros included.
    Decimal operator-() const {
        Decimal d = *this;
        d.neg_ = !neg_;
        return d;
    }

    // The float conversion of casts: the integer part and the fraction are formed apart and
    // joined in float arithmetic; never fails.
    double to_f64() const;
    // The nearest float, ties to even: the float argument of built-in functions.
    double to_f64_nearest() const;
    // Only when no fractional digit is non-zero and the value lies in the signed 64-bit range.
    std::optional<int64_t> to_i64() const;

    // Plain notation: "-" when the sign flag is set, exactly `scale` digits after the point,
    // no exponent, no suffix. `out` needs kMaxTextLen bytes; gives the length written.
    size_t to_chars(char* out) const;
    std::string to_string() const;
    void write(std::string& out) const;

    // Exact when the result fits, rounded half to even otherwise; nothing when the integer
    // part does not fit. A sum keeps the larger scale and a product has the sum of the scales
    // before rounding. A quotient keeps as many fractional digits as its expansion needs, at
    // most 28, and at least the dividend's scale less the divisor's. A remainder is that of
    // truncated division, with the dividend's sign. Dividing by zero gives nothing.
    std::optional<Decimal> checked_add(Decimal rhs) const;
    std::optional<Decimal> checked_sub(Decimal rhs) const;
    std::optional<Decimal> checked_mul(Decimal rhs) const;
    std::optional<Decimal> checked_div(Decimal rhs) const;
    std::optional<Decimal> checked_rem(Decimal rhs) const;
    // x^y by repeated multiplication; 1 / x^|y| for negative y.
    std::optional<Decimal> checked_powi(int64_t exp) const;
    // The decimal power: whole exponents (below 2^32 in magnitude) as checked_powi, any other
    // as e^(y ln|x|) by series, taking the sign of x. 0^y is 0 for every y but 0.
    std::optional<Decimal> checked_pow(Decimal exp) const;

    // As the checked forms, giving the largest or smallest decimal when the result is too large.
    Decimal saturating_add(Decimal rhs) const;
    Decimal saturating_sub(Decimal rhs) const;
    Decimal saturating_mul(Decimal rhs) const;

    // Numeric order: the scale plays no part and zeros of either sign are equal.
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }
    // Same mantissa, scale and sign.
    bool identical(const Decimal& o) const {
        return lo_ == o.lo_ && hi_ == o.hi_ && scale_ == o.scale_ && neg_ == o.neg_;
    }

  private:
    friend struct DecimalAccess;

    uint64_t lo_ = 0;
    uint32_t hi_ = 0;
    uint8_t scale_ = 0;
    bool neg_ = false;
};

}  // namespace engine::sql
