#include "engine/idx/trees/bkeys/snappy_frame.hpp"

#include <snappy.h>

#include <array>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace engine::idx::trees {
namespace {

constexpr std::array<uint8_t, 10> kStreamId = {0xff, 0x06, 0x00, 0x00, 's',
                                               'N',  'a',  'P',  'p',  'Y'};
constexpr size_t kMaxBlock = 65536;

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

Error io(std::string text) {
    return Error::make(ErrorKind::Io, std::move(text));
}

uint32_t get_le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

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
    uint32_t c = crc32c(data);
    return ((c >> 15) | (c << 17)) + 0xA282EAD8u;
}

Status snappy_frame_compress(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    out.insert(out.end(), kStreamId.begin(), kStreamId.end());
    // Compressed into the thread's buffer, which is only ever grown, and appended from there:
    // room made in `out` for the worst case would be cleared first, at the cost of a copy.
    thread_local std::vector<char> buffer;
    for (size_t at = 0; at < in.size(); at += kMaxBlock) {
        auto block = in.subspan(at, std::min(kMaxBlock, in.size() - at));
        const size_t most = snappy::MaxCompressedLength(block.size());
        if (buffer.size() < most) buffer.resize(most);
        size_t n = 0;
        snappy::RawCompress(reinterpret_cast<const char*>(block.data()), block.size(),
                            buffer.data(), &n);
        // A block that does not shrink by an eighth is stored as it is.
        const bool stored = n >= block.size() - block.size() / 8;
        const uint8_t* body =
            stored ? block.data() : reinterpret_cast<const uint8_t*>(buffer.data());
        if (stored) n = block.size();
        const uint32_t len = static_cast<uint32_t>(4 + n);
        const uint32_t crc = masked_crc32c(block);
        uint8_t h[8];
        h[0] = stored ? 0x01 : 0x00;
        for (int i = 0; i < 3; ++i) h[1 + i] = static_cast<uint8_t>(len >> (8 * i));
        for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
        out.insert(out.end(), h, h + 8);
        out.insert(out.end(), body, body + n);
    }
    return {};
}

Result<std::vector<uint8_t>> snappy_frame_decompress(std::span<const uint8_t> in) {
    std::vector<uint8_t> out;
    bool seen_id = false;
    size_t at = 0;
    std::string block;
    while (at < in.size()) {
        if (in.size() - at < 4) return io("snappy: truncated chunk header");
        uint8_t type = in[at];
        size_t len = get_le(&in[at + 1], 3);
        at += 4;
        if (in.size() - at < len) return io("snappy: truncated chunk");
        auto body = in.subspan(at, len);
        at += len;
        if (type == 0xff) {
            if (len != 6 || !std::equal(body.begin(), body.end(), kStreamId.begin() + 4))
                return io("snappy: invalid stream identifier");
            seen_id = true;
            continue;
        }
        if (!seen_id) return io("snappy: missing stream identifier");
        if (type == 0x00 || type == 0x01) {
            if (len < 4) return io("snappy: chunk too short");
            uint32_t crc = get_le(body.data(), 4);
            auto data = body.subspan(4);
            std::span<const uint8_t> raw = data;
            if (type == 0x00) {
                size_t n = 0;
                const char* p = reinterpret_cast<const char*>(data.data());
                if (!snappy::GetUncompressedLength(p, data.size(), &n) || n > kMaxBlock ||
                    !snappy::Uncompress(p, data.size(), &block))
                    return io("snappy: corrupt compressed chunk");
                raw = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block.data()),
                                               block.size());
            } else if (data.size() > kMaxBlock) {
                return io("snappy: chunk too large");
            }
            if (masked_crc32c(raw) != crc) return io("snappy: checksum mismatch");
            out.insert(out.end(), raw.begin(), raw.end());
        } else if (type < 0x80) {
            return io("snappy: unskippable chunk");
        }
    }
    return out;
}

}  // namespace engine::idx::trees
