#pragma once
// What keeps a built-in within its statement's bounds: the size of what it builds, and the
// statement's deadline and cancellation while it computes.
//
// A built-in whose output can be far larger than its arguments (a product, a window of every
// position, a range from two integers, texts joined many times) works out that size before it
// builds anything and refuses past `NIMBRAL_FUNCTION_OUTPUT_LIMIT`, naming itself; the size is
// also added to what the statement has built, refused past `NIMBRAL_STATEMENT_OUTPUT_LIMIT`.
// What every call allocates is charged to that bound as well, in one place (sql::CallScope).
// Work that grows faster than its input looks at the context every so many steps, so a TIMEOUT
// or a cancelled query stops it the way the iterators stop.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/held_bytes.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc {

// What one value counts for in a built output (sql/ctx/held_bytes.hpp).
using sql::kValueCharge;

inline uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

using sql::charged_size;

// Refuses an output of `bytes` larger than one call may build ("Output must not exceed ...
// bytes." naming `name`), then adds it to the statement's count, refusing with
// `QueryBeyondMemoryThreshold` once the statement has built more than it may. Within a charged
// call (sql::CallAccount) it is the call's claim, counted once with what the call allocates.
Status limit_output(const sql::Context& ctx, std::string_view name, uint64_t bytes);

// The statement's watch over long work (sql/ctx/watch.hpp).
using sql::Watch;

// `limit_output` for the built-in call running on this thread (sql::CallScope); outside any
// call, only the bound of one call's output.
Status limit_call_output(std::string_view name, uint64_t bytes);

// Long texts are walked and copied in blocks, each a step of the watch for every
// `kBytesPerStep` bytes in it: a look at the context every few megabytes.
inline constexpr size_t kTextBlock = sql::kTextBlock;
inline constexpr uint64_t kBytesPerStep = sql::kTextBytesPerStep;

// Calls `f` on each block of `text` of `Block` bytes in turn (a block may end inside a
// character; only the last is shorter), counting them on `watch`; the statement's end stops the
// walk with its error, and so does an error `f` returns.
template <size_t Block = kTextBlock, typename F>
Status each_block(std::string_view text, Watch& watch, F&& f) {
    for (size_t at = 0; at < text.size(); at += Block) {
        const std::string_view block = text.substr(at, Block);
        QVR_CHECK(watch.step(1 + block.size() / kBytesPerStep));
        if constexpr (std::is_same_v<decltype(f(block)), Status>)
            QVR_CHECK(f(block));
        else
            f(block);
    }
    return {};
}

// Appends `text` to `out` block by block under `watch`; a short one at once.
Status append_long(std::string& out, std::string_view text, Watch& watch);
inline Status append_watched(std::string& out, std::string_view text, Watch& watch) {
    if (text.size() > kTextBlock) [[unlikely]]
        return append_long(out, text, watch);
    QVR_CHECK(watch.step(1 + text.size() / kBytesPerStep));
    out.append(text);
    return {};
}

// What a store of the running statement keeps, counted in its bound while it lives.
using sql::HeldBytes;

}  // namespace engine::fnc
