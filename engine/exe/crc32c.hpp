#pragma once
// CRC-32C (Castagnoli), as the storage formats of the tree store and of RocksDB's logs sum
// their records.

#include <cstdint>
#include <span>

namespace engine::exe {

uint32_t crc32c(std::span<const uint8_t> data, uint32_t crc = 0);
// The same sum by table, one byte at a time: what crc32c falls back on without the
// processor's instruction.
uint32_t crc32c_bytewise(std::span<const uint8_t> data, uint32_t crc = 0);
// A sum rotated right by 15 bits plus 0xA282EAD8, as the formats that store a sum beside the
// bytes it covers keep it (a sum of bytes holding sums is then no likelier to match).
inline uint32_t mask_crc32c(uint32_t c) {
    return ((c >> 15) | (c << 17)) + 0xA282EAD8u;
}
uint32_t masked_crc32c(std::span<const uint8_t> data);

}  // namespace engine::exe
