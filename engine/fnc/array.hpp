#pragma once
// The array family: reading, building, cutting and reshaping arrays, their ordering and their
// element-wise logic. Bodies take their converted arguments by value and change them in place.
// Positions may be negative, counting from the end; out-of-range positions give NONE or leave
// the array unchanged rather than failing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
}

namespace engine::fnc::array {

// ---- reading ----
// NONE when the index (negative from the end) lies outside the array.
Result<sql::Value> at(sql::Array a, int64_t i);
Result<sql::Value> len(sql::Array a);
Result<sql::Value> is_empty(sql::Array a);
// NONE for an empty array.
Result<sql::Value> first(sql::Array a);
Result<sql::Value> last(sql::Array a);
Result<sql::Value> pop(sql::Array a);
// The elements as plain text (a string as it is, anything else its query text).
Result<sql::Value> join(const sql::Context& ctx, sql::Array a, std::string sep);

// ---- building ----
// The value becomes the last element, an array as one element.
Result<sql::Value> append(sql::Array a, sql::Value v);
Result<sql::Value> push(sql::Array a, sql::Value v);
Result<sql::Value> prepend(sql::Array a, sql::Value v);
// Adds what is not present yet; an array adds each of its elements.
Result<sql::Value> add(const sql::Context& ctx, sql::Array a, sql::Value v);
// Before the position, or appended without one; a position out of range drops the value.
Result<sql::Value> insert(sql::Array a, sql::Value v, std::optional<int64_t> at);
Result<sql::Value> remove(sql::Array a, int64_t at);
// `InvalidArguments` "array::swap" when either position is out of range.
Result<sql::Value> swap(sql::Array a, int64_t i, int64_t j);
// `count` consecutive Ints from `start`; fails on a negative count, an overflowing end or a
// result larger than a built-in may build.
Result<sql::Value> range(const sql::Context& ctx, int64_t start, int64_t count);
// `count` copies; fails above the generation allocation limit, or when the copies together are
// larger than a built-in may build.
Result<sql::Value> repeat(const sql::Context& ctx, sql::Value v, uint64_t count);
// `InvalidArguments` "array::concat" without arrays.
Result<sql::Value> concat(std::vector<sql::Array> arrays);
// The places from `start` to `end` hold copies of `v`; refused, before any is made, when the
// copies together are larger than a built-in may build.
Result<sql::Value> fill(const sql::Context& ctx, sql::Array a, sql::Value v,
                        std::optional<int64_t> start, std::optional<int64_t> end);
Result<sql::Value> slice(sql::Array a, std::optional<int64_t> start, std::optional<int64_t> len);

// ---- reshaping and sets ----
// Chunks or sliding windows of n; `InvalidArguments` naming the function when n is not positive.
Result<sql::Value> clump(sql::Array a, int64_t n);
Result<sql::Value> windows(const sql::Context& ctx, sql::Array a, int64_t n);
// The bodies that take the context watch its deadline while they work, and refuse an output
// larger than a built-in may build (see bounds.hpp).
Result<sql::Value> combine(const sql::Context& ctx, sql::Array a, sql::Array b);
Result<sql::Value> complement(const sql::Context& ctx, sql::Array a, sql::Array b);
Result<sql::Value> difference(const sql::Context& ctx, sql::Array a, sql::Array b);
Result<sql::Value> intersect(const sql::Context& ctx, sql::Array a, sql::Array b);
Result<sql::Value> matches(sql::Array a, sql::Value v);
Result<sql::Value> flatten(const sql::Context& ctx, sql::Array a);
Result<sql::Value> transpose(const sql::Context& ctx, sql::Array a);
Result<sql::Value> distinct(const sql::Context& ctx, sql::Array a);
// One level flattened, then without duplicates (the first of each kept).
Result<sql::Value> group(const sql::Context& ctx, sql::Array a);
Result<sql::Value> union_(const sql::Context& ctx, sql::Array a, sql::Array b);
Result<sql::Value> reverse(sql::Array a);
// Uniform order from the calling thread's generator.
Result<sql::Value> shuffle(const sql::Context& ctx, sql::Array a);

// ---- ordering (value order; strings by the named text order where asked) ----
// Each stops with the statement's error once its deadline passes or it is cancelled.
// Descending only for the order false or the string "desc".
Result<sql::Value> sort(const sql::Context& ctx, sql::Array a, std::optional<sql::Value> order);
Result<sql::Value> sort_asc(const sql::Context& ctx, sql::Array a);
Result<sql::Value> sort_desc(const sql::Context& ctx, sql::Array a);
Result<sql::Value> sort_lexical(const sql::Context& ctx, sql::Array a,
                                std::optional<sql::Value> order);
Result<sql::Value> sort_natural(const sql::Context& ctx, sql::Array a,
                                std::optional<sql::Value> order);
Result<sql::Value> sort_natural_lexical(const sql::Context& ctx, sql::Array a,
                                        std::optional<sql::Value> order);
// The first least, the last greatest element; NONE for an empty array.
Result<sql::Value> min(sql::Array a);
Result<sql::Value> max(sql::Array a);

// ---- element-wise truth, over the longer length ----
// The chosen operand itself (a missing one NULL), or the Bool when neither has its truth.
Result<sql::Value> logical_and(sql::Array a, sql::Array b);
Result<sql::Value> logical_or(sql::Array a, sql::Array b);
Result<sql::Value> logical_xor(sql::Array a, sql::Array b);
// Bools; a missing element is false.
Result<sql::Value> boolean_and(sql::Array a, sql::Array b);
Result<sql::Value> boolean_or(sql::Array a, sql::Array b);
Result<sql::Value> boolean_xor(sql::Array a, sql::Array b);
Result<sql::Value> boolean_not(sql::Array a);

}  // namespace engine::fnc::array
