#pragma once
// A place in the source text: byte offset and byte length. Offsets are 32-bit, so a
// source handed to the lexer is at most 4294967295 bytes long.

#include <algorithm>
#include <cstdint>

namespace engine::syn {

struct Span {
    uint32_t offset = 0;
    uint32_t length = 0;

    constexpr uint32_t end() const noexcept { return offset + length; }
    // From the smaller start to the larger end of the two.
    static constexpr Span covering(Span a, Span b) noexcept {
        const uint32_t start = std::min(a.offset, b.offset);
        return {start, std::max(a.end(), b.end()) - start};
    }
    constexpr bool operator==(const Span&) const = default;
};

}  // namespace engine::syn
