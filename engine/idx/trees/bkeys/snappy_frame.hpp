#pragma once
// Snappy's framing format: a stream identifier, then chunks of at most 64 KiB of input, each
// compressed or stored as it is, with the masked CRC-32C of its input.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx::trees {

uint32_t crc32c(std::span<const uint8_t> data, uint32_t crc = 0);
// The same sum by table, one byte at a time: what crc32c falls back on without the
// processor's instruction.
uint32_t crc32c_bytewise(std::span<const uint8_t> data, uint32_t crc = 0);
// CRC-32C rotated right by 15 bits plus 0xA282EAD8, as the framing format and the
// transducer map store it.
uint32_t masked_crc32c(std::span<const uint8_t> data);

Status snappy_frame_compress(std::span<const uint8_t> in, std::vector<uint8_t>& out);
Result<std::vector<uint8_t>> snappy_frame_decompress(std::span<const uint8_t> in);

}  // namespace engine::idx::trees
