#pragma once
// The math family. Float mathematics returns a Float; rounding, `abs` and `sign` keep the
// argument's kind, and a Decimal computation stays in decimal arithmetic. The statistics take
// the numbers of an array (their own copy, so sorting never touches the caller's array).

#include <cstdint>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc::math {

// ---- one number ----
// `ArithmeticOverflow` for the smallest Int.
Result<sql::Value> abs(sql::Number n);
Result<sql::Value> sign(sql::Number n);
// Floats halves away from zero, decimals halves to even; an Int unchanged.
Result<sql::Value> ceil(sql::Number n);
Result<sql::Value> floor(sql::Number n);
Result<sql::Value> round(sql::Number n);
// NONE below zero; a Decimal root for a Decimal.
Result<sql::Value> sqrt(sql::Number n);
Result<sql::Value> acos(sql::Number n);
Result<sql::Value> acot(sql::Number n);
Result<sql::Value> asin(sql::Number n);
Result<sql::Value> atan(sql::Number n);
Result<sql::Value> cos(sql::Number n);
Result<sql::Value> cot(sql::Number n);
Result<sql::Value> sin(sql::Number n);
Result<sql::Value> tan(sql::Number n);
Result<sql::Value> deg2rad(sql::Number n);
Result<sql::Value> rad2deg(sql::Number n);
Result<sql::Value> ln(sql::Number n);
Result<sql::Value> log10(sql::Number n);
Result<sql::Value> log2(sql::Number n);

// ---- several numbers ----
// `InvalidArguments` "math::fixed" for places below 1.
Result<sql::Value> fixed(sql::Number n, int64_t places);
Result<sql::Value> log(sql::Number n, sql::Number base);
// `TryPow` where the power is refused.
Result<sql::Value> pow(sql::Number base, sql::Number exp);
// `InvalidArguments` "math::clamp" when the bounds are out of order.
Result<sql::Value> clamp(sql::Number v, sql::Number lo, sql::Number hi);
// A Decimal when the factor is one, else a Float.
Result<sql::Value> lerp(sql::Number from, sql::Number to, sql::Number factor);
Result<sql::Value> lerpangle(sql::Number from, sql::Number to, sql::Number factor);

// ---- statistics ----
// Each walk over the numbers (a sort, a count, a sum) keeps to the statement's deadline.
// Kinds kept: NONE for none (min, max), Int 0 and 1 for none (sum, product), NaN (spread).
// Int overflow fails with the operation's error rather than wrapping.
Result<sql::Value> sum(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> product(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> min(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> max(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> spread(const sql::Context& ctx, std::vector<sql::Number> v);
// The most frequent number, the larger on a tie; NaN for none.
Result<sql::Value> mode(const sql::Context& ctx, std::vector<sql::Number> v);
// Floats; NaN for none, except the median, which is NONE.
Result<sql::Value> mean(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> median(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> interquartile(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> midhinge(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> trimean(const sql::Context& ctx, std::vector<sql::Number> v);
// Sample variance (n − 1), 0.0 for one number; stddev its square root.
Result<sql::Value> variance(const sql::Context& ctx, std::vector<sql::Number> v);
Result<sql::Value> stddev(const sql::Context& ctx, std::vector<sql::Number> v);
// NaN outside 0..100.
Result<sql::Value> percentile(const sql::Context& ctx, std::vector<sql::Number> v, sql::Number p);
Result<sql::Value> nearestrank(const sql::Context& ctx, std::vector<sql::Number> v, sql::Number p);
// The count largest (smallest) numbers in heap order; `InvalidArguments` naming the function
// for a count below 1.
Result<sql::Value> top(const sql::Context& ctx, std::vector<sql::Number> v, int64_t count);
Result<sql::Value> bottom(const sql::Context& ctx, std::vector<sql::Number> v, int64_t count);

}  // namespace engine::fnc::math
