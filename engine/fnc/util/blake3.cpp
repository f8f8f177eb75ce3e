#include "engine/fnc/util/blake3.hpp"

#include <algorithm>
#include <bit>

namespace engine::fnc::util {

namespace blake3_detail {
namespace {

constexpr size_t kBlockLen = 64;
constexpr size_t kChunkLen = 1024;

constexpr uint32_t kChunkStart = 1;
constexpr uint32_t kChunkEnd = 2;
constexpr uint32_t kParent = 4;
constexpr uint32_t kRoot = 8;

constexpr ChainingValue kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                               0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The message word order of each round, the previous round's order permuted once more.
constexpr auto kSchedule = [] {
    constexpr std::array<uint8_t, 16> permutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                     1, 11, 12, 5,  9, 14, 15, 8};
    std::array<std::array<uint8_t, 16>, 7> schedule{};
    for (uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
    for (size_t r = 1; r < 7; ++r)
        for (size_t i = 0; i < 16; ++i) schedule[r][i] = schedule[r - 1][permutation[i]];
    return schedule;
}();

inline void g(std::array<uint32_t, 16>& s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = std::rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = std::rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = std::rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = std::rotr(s[b] ^ s[c], 7);
}

using Block = std::array<uint32_t, 16>;

// The first half of the compression output: all this hasher ever needs, as the digest is 32
// bytes.
ChainingValue compress(const ChainingValue& cv, const Block& m, uint64_t counter,
                       uint32_t block_len, uint32_t flags) {
    std::array<uint32_t, 16> s;
    std::copy(cv.begin(), cv.end(), s.begin());
    std::copy(kIv.begin(), kIv.begin() + 4, s.begin() + 8);
    s[12] = static_cast<uint32_t>(counter);
    s[13] = static_cast<uint32_t>(counter >> 32);
    s[14] = block_len;
    s[15] = flags;
    for (const auto& w : kSchedule) {
        g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
        g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
        g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
        g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
        g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
        g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
        g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
        g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
    }
    ChainingValue out;
    for (size_t i = 0; i < 8; ++i) out[i] = s[i] ^ s[i + 8];
    return out;
}

// A block of up to 64 bytes as little-endian words, zero-padded.
Block load_block(std::span<const uint8_t> bytes) {
    std::array<uint8_t, kBlockLen> padded{};
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    Block m;
    for (size_t i = 0; i < 16; ++i)
        m[i] = uint32_t{padded[4 * i]} | uint32_t{padded[4 * i + 1]} << 8 |
               uint32_t{padded[4 * i + 2]} << 16 | uint32_t{padded[4 * i + 3]} << 24;
    return m;
}

}  // namespace

ChainingValue chunk_chaining_value(std::span<const uint8_t> chunk, uint64_t counter, bool root) {
    ChainingValue cv = kIv;
    // An empty chunk (only for the empty input) is still one zero-length block.
    const size_t blocks = std::max<size_t>(1, (chunk.size() + kBlockLen - 1) / kBlockLen);
    for (size_t b = 0; b < blocks; ++b) {
        const auto bytes =
            chunk.subspan(b * kBlockLen, std::min(kBlockLen, chunk.size() - b * kBlockLen));
        uint32_t flags = 0;
        if (b == 0) flags |= kChunkStart;
        if (b + 1 == blocks) flags |= kChunkEnd | (root ? kRoot : 0);
        cv = compress(cv, load_block(bytes), counter, static_cast<uint32_t>(bytes.size()), flags);
    }
    return cv;
}

ChainingValue parent_chaining_value(const ChainingValue& left, const ChainingValue& right,
                                    bool root) {
    Block m;
    std::copy(left.begin(), left.end(), m.begin());
    std::copy(right.begin(), right.end(), m.begin() + 8);
    return compress(kIv, m, 0, kBlockLen, kParent | (root ? kRoot : 0));
}

Blake3Digest to_digest(const ChainingValue& cv) {
    Blake3Digest out;
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(cv[i] >> (8 * j));
    return out;
}

}  // namespace blake3_detail

namespace {
// Apart, so that a short input's call sets up none of the hasher's state.
[[gnu::noinline]] Blake3Digest blake3_of_chunks(std::span<const uint8_t> input) {
    Blake3Hasher h;
    h.update(input);
    return h.finalize();
}
}  // namespace

Blake3Digest blake3(std::span<const uint8_t> input) {
    // One chunk is its own root.
    if (input.size() <= blake3_detail::kChunkLen)
        return blake3_detail::to_digest(blake3_detail::chunk_chaining_value(input, 0, true));
    return blake3_of_chunks(input);
}

void Blake3Hasher::push_chunk(blake3_detail::ChainingValue cv) {
    for (uint64_t done = ++chunks_; (done & 1) == 0; done >>= 1)
        cv = blake3_detail::parent_chaining_value(stack_[--depth_], cv, false);
    stack_[depth_++] = cv;
}

void Blake3Hasher::update(std::span<const uint8_t> input) {
    using blake3_detail::chunk_chaining_value;
    while (!input.empty()) {
        // A held chunk that more bytes follow is no longer the last.
        if (pending_len_ == kChunkLen) {
            push_chunk(chunk_chaining_value({pending_.data(), kChunkLen}, chunks_, false));
            pending_len_ = 0;
        }
        // Whole chunks with more after them are read where they lie.
        if (pending_len_ == 0) {
            while (input.size() > kChunkLen) {
                push_chunk(chunk_chaining_value(input.first(kChunkLen), chunks_, false));
                input = input.subspan(kChunkLen);
            }
        }
        const size_t n = std::min(kChunkLen - pending_len_, input.size());
        std::copy_n(input.begin(), n, pending_.begin() + static_cast<ptrdiff_t>(pending_len_));
        pending_len_ += n;
        input = input.subspan(n);
    }
}

Blake3Digest Blake3Hasher::finalize() const {
    using namespace blake3_detail;
    // The last chunk folds into the stack from the right; the final parent is the root.
    ChainingValue cv = chunk_chaining_value({pending_.data(), pending_len_}, chunks_, depth_ == 0);
    for (size_t d = depth_; d > 0; --d) cv = parent_chaining_value(stack_[d - 1], cv, d == 1);
    return to_digest(cv);
}

}  // namespace engine::fnc::util
