#pragma once
// What a running statement keeps for a while (the rows ORDER and GROUP collect, the sources an
// iteration holds, the walks of a recursion), counted in its NIMBRAL_STATEMENT_OUTPUT_LIMIT for
// as long as it is kept, and the size a kept value counts for.

#include <cstdint>
#include <limits>
#include <utility>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::sql {

class Value;

// What one value counts for in a built or kept output, besides the text or bytes it holds; the
// charge `array::repeat` makes per element against the generation allocation limit.
inline constexpr uint64_t kValueCharge = 56;

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// The bytes a copy of `v` is counted as: `kValueCharge` for it and each value nested in it, the
// length of every text and byte string in it, and for a record id its box, its table's name and
// its key (the text of a text key, the values of an array or object key).
uint64_t charged_size(const Value& v);

// Bytes kept by a store of the running statement: they leave the count when the store ends or
// lets them go, so a subquery run once per record never adds up.
class HeldBytes {
  public:
    HeldBytes() = default;
    HeldBytes(HeldBytes&& o) noexcept
        : count_(std::exchange(o.count_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
    HeldBytes& operator=(HeldBytes&& o) noexcept;
    ~HeldBytes() { release(); }

    // Adds `bytes` to the count of the statement `ctx` runs in; `QueryBeyondMemoryThreshold`
    // once that count and what the record at hand built pass NIMBRAL_STATEMENT_OUTPUT_LIMIT.
    Status hold(const Context& ctx, uint64_t bytes);
    // Takes what this holds out of the count.
    void release();

  private:
    StatementBytes* count_ = nullptr;
    uint64_t bytes_ = 0;
};

}  // namespace engine::sql
