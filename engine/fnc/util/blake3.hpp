#pragma once
// The BLAKE3 hash (default mode: no key, no derivation context, 32-byte output), portable and
// single-threaded; crypto::blake3 is its only user, so no incremental or extendable interface.

#include <array>
#include <cstdint>
#include <span>

namespace engine::fnc::util {

using Blake3Digest = std::array<uint8_t, 32>;

// The digest of `input`.
Blake3Digest blake3(std::span<const uint8_t> input);

namespace blake3_detail {
using ChainingValue = std::array<uint32_t, 8>;
// The chaining value of one chunk (at most 1024 bytes) at position `counter`; with `root` it is
// the digest of an input of that one chunk, as its first eight little-endian words.
ChainingValue chunk_chaining_value(std::span<const uint8_t> chunk, uint64_t counter, bool root);
// The chaining value of the parent of two subtrees; with `root` the digest's words.
ChainingValue parent_chaining_value(const ChainingValue& left, const ChainingValue& right,
                                    bool root);
// The digest bytes of a root chaining value.
Blake3Digest to_digest(const ChainingValue& cv);
}  // namespace blake3_detail

}  // namespace engine::fnc::util
