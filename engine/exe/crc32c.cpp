#include "engine/exe/crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace engine::exe {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kTable = make_table();

#if defined(__x86_64__)
inline uint64_t word_at(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The processor's CRC-32C instruction, eight bytes at a time: every tree node written is
// checksummed, and the table walk above costs as much as compressing the node.
__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(std::span<const uint8_t> data,
                                                        uint32_t crc) {
    uint64_t c = ~crc;
    const uint8_t* p = data.data();
    size_t n = data.size();
    // Eight words a round, each read on its own so that the instruction takes it straight
    // from memory: the loop's own steps and a copy to the stack cost as much as the checksum.
    for (; n >= 64; p += 64, n -= 64) {
        c = _mm_crc32_u64(c, word_at(p));
        c = _mm_crc32_u64(c, word_at(p + 8));
        c = _mm_crc32_u64(c, word_at(p + 16));
        c = _mm_crc32_u64(c, word_at(p + 24));
        c = _mm_crc32_u64(c, word_at(p + 32));
        c = _mm_crc32_u64(c, word_at(p + 40));
        c = _mm_crc32_u64(c, word_at(p + 48));
        c = _mm_crc32_u64(c, word_at(p + 56));
    }
    for (; n >= 8; p += 8, n -= 8) c = _mm_crc32_u64(c, word_at(p));
    uint32_t c32 = static_cast<uint32_t>(c);
    for (; n > 0; ++p, --n) c32 = _mm_crc32_u8(c32, *p);
    return ~c32;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32c_bytewise(std::span<const uint8_t> data, uint32_t crc) {
    crc = ~crc;
    for (uint8_t b : data) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t crc32c(std::span<const uint8_t> data, uint32_t crc) {
#if defined(__x86_64__)
    if (kHaveSse42) return crc32c_sse42(data, crc);
#endif
    return crc32c_bytewise(data, crc);
}

uint32_t masked_crc32c(std::span<const uint8_t> data) {
    return mask_crc32c(crc32c(data));
}

}  // namespace engine::exe
