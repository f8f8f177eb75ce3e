// Scalar math: float mathematics gives Floats, rounding keeps the kind, decimals stay decimal.

#include "engine/fnc/math.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "engine/fnc/args.hpp"

namespace engine::fnc::math {

using sql::Decimal;
using sql::Number;
using sql::Value;

namespace {

// Computes scalar functions by branching on the kind of Number they are given. Rounding goes
// through round_with, which leaves an Int alone, hands a Float to a C library function and sends a
// Decimal to round_decimal, which works on the integer mantissa. Trigonometric and logarithmic
// functions convert to double first, so input outside their domain yields NaN or infinity rather
// than an error. Number arithmetic that can fail passes its error up through QVR_TRY. No mutable
// state is shared, so calls are independent of each other.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

enum class Rounding { Floor, Ceil, HalfEven };

// The decimal rounded to `places` fractional digits; one with no more digits is unchanged.
Decimal round_decimal(const Decimal& d, uint32_t places, Rounding mode) {
    // This return also guards the loop below: past it at least one digit is dropped, so div is at
    // least 10.
    if (d.scale() <= places) return d;
    Decimal::u128 div = 1;
    for (uint32_t i = places; i < d.scale(); ++i) div *= 10;
    const Decimal::u128 m = d.mantissa();
    // The quotient is truncated toward zero because the mantissa carries no sign. Each mode
    // therefore only has to decide whether to add one to the magnitude. For -2.5 at 0 places the
    // mantissa is 25 and div is 10, so q is 2 and r is 5: Floor steps up to -3, Ceil stays at -2.
    Decimal::u128 q = m / div;
    const Decimal::u128 r = m % div;
    const bool neg = d.is_sign_negative();
    bool up = false;  // away from zero
    switch (mode) {
        case Rounding::Floor:
            up = neg && r != 0;
            break;
        case Rounding::Ceil:
            up = !neg && r != 0;
            break;
        case Rounding::HalfEven:
            // Above half steps up; exactly half steps up only when q is odd. So 2.5 stays at 2 and
            // 3.5 becomes 4.
            up = r * 2 > div || (r * 2 == div && (q & 1) != 0);
            break;
    }
    if (up) ++q;
    // Dropping at least one digit leaves room for the carry below 2^96.
    return Decimal::from_parts(q, places, neg).value_or(d);
}

// The mode matters only for a Decimal and f only for a Float, so a caller must pass a matching
// pair. The two may still differ on halves: round sends 2.5 to 3 as a Float and to 2 as a Decimal.
Value round_with(Number n, double (*f)(double), Rounding mode) {
    switch (n.kind()) {
        case Number::Kind::Int:
            return Value(n);
        case Number::Kind::Float:
            return Value(f(n.float_value()));
        case Number::Kind::Decimal:
            break;
    }
    return Value(Number(round_decimal(n.decimal_value(), 0, mode)));
}

// Newton's iteration in decimal arithmetic from the float root; stops once a step changes
// nothing (or settles into the last digit's oscillation).
Decimal decimal_sqrt(const Decimal& n) {
    if (n.is_zero()) return Decimal();
    Decimal x = Decimal::from_f64(std::sqrt(n.to_f64())).value_or(n);
    // A tiny root can become zero when converted to Decimal; starting from n instead keeps the
    // division below away from a zero divisor.
    if (x.is_zero()) x = n;
    const Decimal two(2);
    // Each step averages x with n / x. The cap of 64 ends an oscillation between two neighbouring
    // values, which the equality test would not catch. If a checked operation fails, the last good
    // x is the answer.
    for (int i = 0; i < 64; ++i) {
        auto q = n.checked_div(x);
        if (!q) break;
        auto s = x.checked_add(*q);
        if (!s) break;
        auto next = s->checked_div(two);
        if (!next || *next == x) break;
        x = *next;
    }
    return x;
}

Value float_value(double v) {
    return Value(v);
}

Error clamp_order() {
    return args::invalid("math::clamp", "Lowerbound for clamp must be smaller the the upperbound");
}

// Computes (to - from) * factor + from, so 10 to 20 at 0.25 gives 2.5 + 10 = 12.5. The first step
// that fails ends the computation with its error.
Result<Number> decimal_lerp(const Decimal& from, const Decimal& to, const Number& factor) {
    Number d = QVR_TRY(Number::try_sub(Number(to), Number(from)));
    Number scaled = QVR_TRY(Number::try_mul(d, factor));
    return Number::try_add(scaled, Number(from));
}

}  // namespace

Result<Value> abs(Number n) {
    switch (n.kind()) {
        case Number::Kind::Int:
            // The smallest int64_t has no positive counterpart, so negating it would be signed
            // overflow. It must be refused before the negation below.
            if (n.int_value() == std::numeric_limits<int64_t>::min())
                return Error::make(ErrorKind::ArithmeticOverflow,
                                   "math::abs(" + n.to_string() + ")");
            return Value(n.int_value() < 0 ? -n.int_value() : n.int_value());
        case Number::Kind::Float:
            return Value(std::fabs(n.float_value()));
        case Number::Kind::Decimal:
            break;
    }
    return Value(Number(n.decimal_value().abs()));
}

Result<Value> sign(Number n) {
    switch (n.kind()) {
        case Number::Kind::Int:
            return Value(int64_t{(n.int_value() > 0) - (n.int_value() < 0)});
        case Number::Kind::Float: {
            const double f = n.float_value();
            if (std::isnan(f)) return Value(kNan);
            // The sign bit decides, so a Float zero gives 1.0 or -1.0, whereas an Int or Decimal
            // zero gives 0.
            return Value(std::signbit(f) ? -1.0 : 1.0);
        }
        case Number::Kind::Decimal:
            break;
    }
    const Decimal& d = n.decimal_value();
    if (d.is_zero()) return Value(Number(Decimal()));
    return Value(Number(Decimal(d.is_sign_negative() ? -1 : 1)));
}

Result<Value> ceil(Number n) {
    return round_with(n, &std::ceil, Rounding::Ceil);
}
Result<Value> floor(Number n) {
    return round_with(n, &std::floor, Rounding::Floor);
}
Result<Value> round(Number n) {
    return round_with(n, &std::round, Rounding::HalfEven);
}

Result<Value> sqrt(Number n) {
    // Negative input leaves here, so decimal_sqrt does not receive a Decimal below zero.
    if (Number::cmp(n, Number(int64_t{0})) < 0) return Value();
    if (n.is_decimal()) return Value(Number(decimal_sqrt(n.decimal_value())));
    return float_value(std::sqrt(n.to_float()));
}

Result<Value> acos(Number n) {
    return float_value(std::acos(n.to_float()));
}
Result<Value> acot(Number n) {
    // Subtracting the arctangent, rather than taking the arctangent of 1 / n, keeps the result
    // continuous through zero: -1 gives about 2.356, and 0 needs no division.
    return float_value(1.5707963267948966 - std::atan(n.to_float()));
}
Result<Value> asin(Number n) {
    return float_value(std::asin(n.to_float()));
}
Result<Value> atan(Number n) {
    return float_value(std::atan(n.to_float()));
}
Result<Value> cos(Number n) {
    return float_value(std::cos(n.to_float()));
}
Result<Value> cot(Number n) {
    return float_value(1.0 / std::tan(n.to_float()));
}
Result<Value> sin(Number n) {
    return float_value(std::sin(n.to_float()));
}
Result<Value> tan(Number n) {
    return float_value(std::tan(n.to_float()));
}
Result<Value> deg2rad(Number n) {
    return float_value(n.to_float() * 0.017453292519943295);
}
Result<Value> rad2deg(Number n) {
    return float_value(n.to_float() * 57.29577951308232);
}
Result<Value> ln(Number n) {
    // Zero gives negative infinity and a negative number gives NaN; neither is reported as an
    // error. The other logarithms behave alike.
    return float_value(std::log(n.to_float()));
}
Result<Value> log10(Number n) {
    return float_value(std::log10(n.to_float()));
}
Result<Value> log2(Number n) {
    return float_value(std::log2(n.to_float()));
}

Result<Value> fixed(Number n, int64_t places) {
    if (places <= 0)
        return args::invalid("math::fixed",
                             "The second argument must be an integer greater than 0.");
    switch (n.kind()) {
        case Number::Kind::Int:
            return Value(n);
        case Number::Kind::Decimal:
            return Value(Number(round_decimal(n.decimal_value(), static_cast<uint32_t>(places),
                                              Rounding::HalfEven)));
        case Number::Kind::Float:
            break;
    }
    const double f = n.float_value();
    // A double's exact expansion has at most 1074 fractional digits: more places change nothing
    // (and would only make the text longer).
    if (!std::isfinite(f) || places >= 1074) return Value(n);
    // Rounding goes through text, so it follows the double's exact binary value: 2.675 is stored
    // slightly below that and becomes 2.67 at two places. The cast to int cannot overflow because
    // places is below 1074 here.
    const std::string text = fmt::format("{:.{}f}", f, static_cast<int>(places));
    return Value(Number::parse_float(text).value_or(f));
}

Result<Value> log(Number n, Number base) {
    // A base of 1 makes the divisor zero, which gives an infinity, or NaN when n is 1 too.
    return float_value(std::log(n.to_float()) / std::log(base.to_float()));
}

Result<Value> pow(Number base, Number exp) {
    Number r = QVR_TRY(Number::try_pow(base, exp));
    return Value(r);
}

// The kind of v steers the result: a Decimal stays Decimal, three Ints give an Int, and anything
// else gives a Float. Clamping Int 5 to 1.5 and 3 gives 3.0.
Result<Value> clamp(Number v, Number lo, Number hi) {
    if (Number::cmp(lo, hi) > 0) return clamp_order();
    if (v.is_decimal()) {
        const Decimal l = lo.to_decimal();
        const Decimal h = hi.to_decimal();
        // The order is tested again because conversion to Decimal can change how the bounds
        // compare, and std::clamp is undefined when the lower bound exceeds the upper.
        if (l > h) return clamp_order();
        return Value(Number(std::clamp(v.decimal_value(), l, h)));
    }
    if (v.is_int() && lo.is_int() && hi.is_int())
        return Value(std::clamp(v.int_value(), lo.int_value(), hi.int_value()));
    // Bounds that are NaN or fall out of order as floats have no clamp between them.
    const double l = lo.to_float();
    const double h = hi.to_float();
    // Written as a negated comparison so that a NaN bound, for which every ordered comparison is
    // false, is refused as well.
    if (!(l <= h)) return clamp_order();
    const double x = v.to_float();
    if (std::isnan(x)) return Value(x);
    return Value(std::clamp(x, l, h));
}

// Only the factor's kind selects decimal arithmetic; the kinds of the endpoints do not matter. The
// factor is not limited to 0..1, so values beyond that extrapolate.
Result<Value> lerp(Number from, Number to, Number factor) {
    if (factor.is_decimal()) {
        Number r = QVR_TRY(decimal_lerp(from.to_decimal(), to.to_decimal(), factor));
        return Value(r);
    }
    const double a = from.to_float();
    return Value((to.to_float() - a) * factor.to_float() + a);
}

Result<Value> lerpangle(Number from, Number to, Number factor) {
    if (factor.is_decimal()) {
        const Decimal a = from.to_decimal();
        const Decimal full(360);
        Number d = QVR_TRY(Number::try_sub(Number(to.to_decimal()), Number(a)));
        Number turns = QVR_TRY(Number::try_div(d, Number(full)));
        // Floor, not truncation, keeps the remainder m from going negative. From 350 to 10, d is
        // -340 and d / 360 is about -0.94, which floors to -1, so m is -340 + 360 = 20.
        const Number whole(round_decimal(turns.to_decimal(), 0, Rounding::Floor));
        Number span = QVR_TRY(Number::try_mul(whole, Number(full)));
        Number m = QVR_TRY(Number::try_sub(d, span));
        // The division is rounded, so m can land slightly outside 0..360; the clamp pulls it back.
        Decimal delta = std::clamp(m.to_decimal(), Decimal(), full);
        if (delta > Decimal(180)) delta = full.checked_sub(delta).value_or(Decimal());
        Number end = QVR_TRY(Number::try_add(Number(a), Number(delta)));
        Number r = QVR_TRY(decimal_lerp(a, end.to_decimal(), factor));
        return Value(r);
    }
    const double a = from.to_float();
    const double d = to.to_float() - a;
    double m = std::clamp(d - std::floor(d / 360.0) * 360.0, 0.0, 360.0);
    if (m > 180.0) m = 360.0 - m;
    // The same formula as lerp with a + m as the end angle. Reducing (a + m) - a to m could change
    // the last bits. The result is not wrapped: 350 to 10 at factor 1 gives 370.
    return Value(((a + m) - a) * factor.to_float() + a);
}

}  // namespace engine::fnc::math
