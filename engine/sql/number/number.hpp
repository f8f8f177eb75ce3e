#pragma once
// Number: the numeric member of Value, one of Int (64-bit two's complement), Float (IEEE 754
// binary64) or Decimal, in that order. A number keeps its kind until an operation converts it;
// equality, ordering and hashing go by numeric value across the kinds, so Int 1, Float 1.0 and
// Decimal 1 are one value.
//
// Arithmetic comes in two families sharing one rule for the kind of the result (the left
// operand picks the row: Int with Int stays Int, a Float makes Float, any Decimal makes
// Decimal). The plain operations always give a number; the checked ones give the engine error
// of the operation, naming both operands.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/number/decimal.hpp"

namespace engine::sql {

class Watch;

class Number {
  public:
    enum class Kind : uint8_t { Int = 0, Float = 1, Decimal = 2 };

    constexpr Number() : i_(0), kind_(Kind::Int) {}
    template <std::signed_integral I>
    constexpr Number(I v) : i_(static_cast<int64_t>(v)), kind_(Kind::Int) {}
    // Unsigned integers and booleans would silently become Floats: convert them explicitly.
    template <std::unsigned_integral U>
    Number(U) = delete;
    constexpr Number(double v) : f_(v), kind_(Kind::Float) {}
    constexpr Number(Decimal v) : d_(v), kind_(Kind::Decimal) {}

    Kind kind() const { return kind_; }
    bool is_int() const { return kind_ == Kind::Int; }
    bool is_float() const { return kind_ == Kind::Float; }
    bool is_decimal() const { return kind_ == Kind::Decimal; }
    // The payload of the number's own kind; only valid for that kind.
    int64_t int_value() const { return i_; }
    double float_value() const { return f_; }
    const Decimal& decimal_value() const { return d_; }

    // "int", "float" or "decimal".
    std::string_view kind_name() const;
    bool is_nan() const;
    // An Int, a finite Float without fraction, or a Decimal whose fractional digits are zero.
    bool is_integer() const;
    bool is_zero() const;

    // Int to the nearest float, Float unchanged, Decimal by the decimal's float conversion.
    double to_float() const;
    // Int exactly, Decimal unchanged, a Float by the decimal's float conversion; a NaN, an
    // infinity or a float too large for the mantissa becomes zero (±0 keeps its sign).
    Decimal to_decimal() const;
    // The integer conversion of casts: an Int unchanged; a Float only without fraction,
    // saturating at the 64-bit bounds; a Decimal only without fraction and within range.
    std::optional<int64_t> to_int() const;
    // The array position the number names: an Int's bits read unsigned; a Float truncated
    // and saturated (NaN and negatives 0); a Decimal truncated, 0 when negative or beyond
    // 64 bits.
    uint64_t as_usize() const;

    // Plain arithmetic: Int with Int wraps around (the quotient truncates); binary64 results
    // are returned as they come. A decimal result too large saturates at the largest decimal of
    // its sign; an Int or Decimal divided by zero gives the Float NaN, and the smallest Int
    // divided by -1 wraps to itself.
    static Number add(Number a, Number b);
    static Number sub(Number a, Number b);
    static Number mul(Number a, Number b);
    static Number div(Number a, Number b);

    // Checked arithmetic: TryAdd, TrySub, TryMul, TryDiv, TryRem or TryPow on failure.
    static Result<Number> try_add(Number a, Number b);
    static Result<Number> try_sub(Number a, Number b);
    static Result<Number> try_mul(Number a, Number b);
    static Result<Number> try_div(Number a, Number b);
    static Result<Number> try_rem(Number a, Number b);
    static Result<Number> try_pow(Number base, Number exp);
    // Int negated (TryNeg for the smallest one); Float and Decimal have their sign flipped.
    static Result<Number> negate_or_fail(Number n);

    // One exact total order across the kinds; see number.cpp for the mixed cases.
    static std::strong_ordering cmp(const Number& a, const Number& b) {
        if (a.kind_ == Kind::Int && b.kind_ == Kind::Int) return a.i_ <=> b.i_;
        return cmp_mixed(a, b);
    }
    friend std::strong_ordering operator<=>(const Number& a, const Number& b) { return cmp(a, b); }
    friend bool operator==(const Number& a, const Number& b) { return cmp(a, b) == 0; }

    // Bytes that stand for the value when hashing: numbers equal by cmp give identical
    // bytes, whatever their kinds. An integral value in the 64-bit range gives its 8
    // little-endian bytes, as an Int does. The guards of unique indexes store them in their
    // keys (doc::guard_class): they are a stored form, kept as they are.
    static constexpr size_t kHashBytesMax = 34;
    size_t hash_bytes(uint8_t* out) const;
    // A 64-bit hash of those bytes, for in-memory containers.
    uint64_t hash() const;

    // Query text: Int digits; Float shortest round-trip digits without exponent followed by
    // "f", or "NaN", "-NaN" (the sign bit set), "inf", "-inf"; Decimal digits with its scale
    // kept followed by "dec".
    void display(std::string& out) const;
    std::string to_string() const;

    // Texts of integers and floats as the parsers and casts read them. On failure `reason`,
    // when given, receives the standard conversion message. With a `watch`, a long text is read
    // under it: once it has stopped the parse fails, and `watch->stopped()` tells why.
    // An optional sign and ASCII digits only, within the 64-bit range.
    static std::optional<int64_t> parse_int(std::string_view text,
                                            std::string_view* reason = nullptr,
                                            Watch* watch = nullptr);
    // An optional sign, digits with an optional fraction and exponent, or "inf", "infinity",
    // "nan" in any letter case; rounded to the nearest float.
    static std::optional<double> parse_float(std::string_view text,
                                             std::string_view* reason = nullptr,
                                             Watch* watch = nullptr);
    // The integer text first, else the float text.
    static std::optional<Number> parse(std::string_view text, Watch* watch = nullptr);

  private:
    static std::strong_ordering cmp_mixed(const Number& a, const Number& b);

    union {
        int64_t i_;
        double f_;
        Decimal d_;
    };
    Kind kind_;
};

// Float text: the shortest digits that read back as the same double, in plain notation
// without exponent or suffix (1.0 gives "1", -0.0 gives "-0"), or "NaN", "inf", "-inf".
void write_float(std::string& out, double v);
// Integer text.
void write_int(std::string& out, int64_t v);

}  // namespace engine::sql
