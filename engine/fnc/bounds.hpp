#pragma once
// What keeps a built-in within its statement's bounds: the size of what it builds, and the
// statement's deadline and cancellation while it computes.
//
// A built-in whose output can be far larger than its arguments (a product, a window of every
// position, a range from two integers, texts joined many times) works out that size before it
// builds anything and refuses past `NIMBRAL_FUNCTION_OUTPUT_LIMIT`, naming itself; the size is
// also added to what the statement has built, refused past `NIMBRAL_STATEMENT_OUTPUT_LIMIT`.
// Work that grows faster than its input looks at the context every so many steps, so a TIMEOUT
// or a cancelled query stops it the way the iterators stop.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc {

// What one value counts for in a built output, besides the text or bytes it holds; the charge
// `array::repeat` makes per element against the generation allocation limit.
inline constexpr uint64_t kValueCharge = 56;

inline uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// The bytes a copy of `v` is counted as: `kValueCharge` for it and each value nested in it, and
// the length of every text and byte string in it.
uint64_t charged_size(const sql::Value& v);

// Refuses an output of `bytes` larger than one call may build ("Output must not exceed ...
// bytes." naming `name`), then adds it to the statement's count, refusing with
// `QueryBeyondMemoryThreshold` once the statement has built more than it may.
Status limit_output(const sql::Context& ctx, std::string_view name, uint64_t bytes);

// The statement's deadline and cancel flag, looked at every so many steps (sql/ctx/watch.hpp).
using sql::Watch;

}  // namespace engine::fnc
