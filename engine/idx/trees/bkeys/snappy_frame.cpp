/*
 * Turns a byte buffer into framed chunks and back. The compressor cuts its input into blocks and
 * appends, for each, an eight-byte head (type, 24-bit length, checksum) and a body; the
 * decompressor walks that layout and checks each length against what is left before it slices. The
 * checksum covers the uncompressed bytes, so a compressed chunk has to be expanded before it can
 * be checked. A decoding failure comes back as an Io error, and the output gathered so far is
 * dropped with it.
 */
#include "engine/idx/trees/bkeys/snappy_frame.hpp"

#include <snappy.h>

#include <array>
#include <string>

namespace engine::idx::trees {
namespace {

// The first four bytes are themselves a chunk head, type 0xff and length 6, so the decompressor
// compares just the six bytes from index 4.
constexpr std::array<uint8_t, 10> kStreamId = {0xff, 0x06, 0x00, 0x00, 's',
                                               'N',  'a',  'P',  'p',  'Y'};
constexpr size_t kMaxBlock = 65536;

Error io(std::string text) {
    return Error::make(ErrorKind::Io, std::move(text));
}

// Reads the low byte first: 06 00 00 gives 6. The caller has checked that the bytes are there, and
// four is the most that fit the result.
uint32_t get_le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

Status snappy_frame_compress(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    out.insert(out.end(), kStreamId.begin(), kStreamId.end());
    // Compressed into the thread's buffer, which is only ever grown, and appended from there:
    // room made in `out` for the worst case would be cleared first, at the cost of a copy.
    thread_local std::vector<char> buffer;
    for (size_t at = 0; at < in.size(); at += kMaxBlock) {
        auto block = in.subspan(at, std::min(kMaxBlock, in.size() - at));
        // RawCompress checks no bound of its own, so the buffer must hold the worst case, which is
        // larger than the block.
        const size_t most = snappy::MaxCompressedLength(block.size());
        if (buffer.size() < most) buffer.resize(most);
        size_t n = 0;
        snappy::RawCompress(reinterpret_cast<const char*>(block.data()), block.size(),
                            buffer.data(), &n);
        // A block that does not shrink by an eighth is stored as it is.
        const bool stored = n >= block.size() - block.size() / 8;
        // For a full block the limit is 65536 - 8192 = 57344: a result of 57343 bytes is kept, one
        // of 57344 is dropped for the block itself.
        const uint8_t* body =
            stored ? block.data() : reinterpret_cast<const uint8_t*>(buffer.data());
        if (stored) n = block.size();
        // The length counts the four checksum bytes too; its maximum of 65540 fits the three bytes
        // of the head.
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
        // `at` does not pass the end, so subtracting cannot wrap, where adding `len` to `at`
        // might.
        if (in.size() - at < 4) return io("snappy: truncated chunk header");
        uint8_t type = in[at];
        size_t len = get_le(&in[at + 1], 3);
        at += 4;
        if (in.size() - at < len) return io("snappy: truncated chunk");
        auto body = in.subspan(at, len);
        at += len;
        if (type == 0xff) {
            // The identifier may come again later, so streams laid end to end decode as one.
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
                // The claimed length is read first, so a small chunk cannot make `block` grow past
                // one block's size.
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
            // Types 0x02 to 0x7f end here; 0x80 to 0xfe match no branch, and their bodies are
            // skipped unchecked.
            return io("snappy: unskippable chunk");
        }
    }
    return out;
}

}  // namespace engine::idx::trees
