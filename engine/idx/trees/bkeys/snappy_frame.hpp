#pragma once
// Snappy's framing format: a stream identifier, then chunks of at most 64 KiB of input, each
// compressed or stored as it is, with the masked CRC-32C of its input.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/exe/crc32c.hpp"

namespace engine::idx::trees {

// The framing format and the transducer map store their sums masked.
using exe::crc32c;
using exe::crc32c_bytewise;
using exe::masked_crc32c;

Status snappy_frame_compress(std::span<const uint8_t> in, std::vector<uint8_t>& out);
Result<std::vector<uint8_t>> snappy_frame_decompress(std::span<const uint8_t> in);

}  // namespace engine::idx::trees
