#pragma once
// The writer of the versioned record form: appends to one buffer that the caller owns and
// never touches what was there before. The primitives are here; types compose them through
// their descriptions (form.hpp). A failed write leaves what it appended in the buffer: the
// caller drops the buffer.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::sql {
class Watch;
}

namespace engine::revision {

using Buffer = std::vector<uint8_t>;

// Nesting levels of revisioned types that the writer and the reader accept, so that a corrupt
// or hostile record cannot exhaust the stack, and nothing is written that could not be read.
inline constexpr uint32_t kDepthLimit = 1024;

// With a statement's watch, each nested value and each block of a long text or byte string
// written counts on it; once it says stop, no more is written and the next value fails with the
// statement's error (the caller also asks the watch at the end: the stop may come last).
class Writer {
  public:
    explicit Writer(Buffer& out, uint32_t depth_limit = kDepthLimit, sql::Watch* watch = nullptr)
        : out_(out), depth_limit_(depth_limit), watch_(watch) {}

    Buffer& buffer() noexcept { return out_; }

    void put(uint8_t b) { out_.push_back(b); }
    void put(std::span<const uint8_t> bytes) {
        if (watch_ != nullptr && bytes.size() > kWatchedBlock) [[unlikely]]
            return put_watched(bytes);
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    // Runs `write` one nesting level deeper, or fails when that passes the limit.
    template <typename F>
    Status nest(F&& write) {
        if (depth_ >= depth_limit_) return too_deep();
        if (watch_ != nullptr) QVR_CHECK(step());
        ++depth_;
        Status st = write();
        --depth_;
        return st;
    }

  private:
    static constexpr size_t kWatchedBlock = size_t{1} << 16;

    engine::Error too_deep() const;
    void put_watched(std::span<const uint8_t> bytes);
    Status step();

    Buffer& out_;
    uint32_t depth_ = 0;
    uint32_t depth_limit_;
    sql::Watch* watch_;
};

// Little-endian bytes of an unsigned integer.
template <typename U>
void put_le(Writer& w, U v) {
    if constexpr (std::endian::native == std::endian::big && sizeof(U) > 1) v = std::byteswap(v);
    uint8_t b[sizeof(U)];
    std::memcpy(b, &v, sizeof(U));
    w.put(std::span<const uint8_t>(b, sizeof(U)));
}

// 3, 5 or 9 bytes: write_varint of a value of 251 and up.
void write_long_varint(Writer& w, uint64_t v);
// 1, 3, 5 or 9 bytes, always the shortest form. Most are lengths and tags of one byte, written
// here without a call.
inline void write_varint(Writer& w, uint64_t v) {
    if (v < 251)
        w.put(static_cast<uint8_t>(v));
    else
        write_long_varint(w, v);
}
// The same into a plain vector.
void write_varint(uint64_t v, Buffer& out);
inline void write_zigzag(Writer& w, int64_t v) {
    write_varint(w, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}
inline void write_u8(Writer& w, uint8_t v) {
    w.put(v);
}
inline void write_bool(Writer& w, bool v) {
    w.put(v ? 1 : 0);
}
// The bit pattern as held: negative zero, infinities and NaN payloads unchanged.
inline void write_f64(Writer& w, double v) {
    put_le(w, std::bit_cast<uint64_t>(v));
}
inline void write_f32(Writer& w, float v) {
    put_le(w, std::bit_cast<uint32_t>(v));
}
// Length, then the bytes.
void write_bytes(Writer& w, std::span<const uint8_t> bytes);
void write_string(Writer& w, std::string_view text);

}  // namespace engine::revision
