#pragma once
// The BLAKE3 hash (default mode: no key, no derivation context, 32-byte output), portable and
// single-threaded; crypto::blake3 is its only user, so no extendable output. A long input is
// fed in pieces, so that its reader can look at its statement between them.

#include <array>
#include <cstdint>
#include <span>

namespace engine::fnc::util {

using Blake3Digest = std::array<uint8_t, 32>;

// The digest of `input`.
Blake3Digest blake3(std::span<const uint8_t> input);

namespace blake3_detail {
using ChainingValue = std::array<uint32_t, 8>;
}  // namespace blake3_detail

// The digest of the bytes given to `update`, in order, however they were cut.
class Blake3Hasher {
  public:
    void update(std::span<const uint8_t> input);
    Blake3Digest finalize() const;

  private:
    static constexpr size_t kChunkLen = 1024;
    // Merges the finished chunk `cv` into the subtrees on the stack.
    void push_chunk(blake3_detail::ChainingValue cv);

    // The last chunk seen is held back: only the end of the input tells whether it is the root.
    std::array<uint8_t, kChunkLen> pending_{};
    size_t pending_len_ = 0;
    uint64_t chunks_ = 0;  // chunks pushed
    // One chaining value per set bit of the chunks pushed: at most 54 for a 64-bit length.
    std::array<blake3_detail::ChainingValue, 64> stack_{};
    size_t depth_ = 0;
};

namespace blake3_detail {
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
