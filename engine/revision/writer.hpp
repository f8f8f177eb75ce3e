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
// statement's error (the caller also asks the watch at the end: the stop may come last). The
// nested values are counted here and handed to the watch `kNestsPerLook` at a time, so that a
// small record, most of what is written, costs a decrement per value and no call.
//
// A staged writer writes through a cursor into room it makes at the end of the buffer, a few
// hundred bytes at a time, and cuts the buffer back to what it wrote when it ends or when its
// buffer is asked for: a byte costs a store instead of a growth check of the vector, which
// rereads its ends after every byte. Only for a writer whose buffer no one reads while it
// writes (the entry points that serialize a whole value).
class Writer {
  public:
    explicit Writer(Buffer& out, uint32_t depth_limit = kDepthLimit, sql::Watch* watch = nullptr)
        : out_(out), depth_limit_(depth_limit), watch_(watch) {}
    struct Staged {};
    Writer(Staged, Buffer& out, uint32_t depth_limit = kDepthLimit, sql::Watch* watch = nullptr)
        : out_(out), depth_limit_(depth_limit), watch_(watch), start_(out.size()), staged_(true) {}
    ~Writer() {
        if (cur_ != nullptr) settle();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The buffer holding exactly what was written (and what was there before).
    Buffer& buffer() {
        if (cur_ != nullptr) settle();
        return out_;
    }

    // Inline at every call: most of what is written is bytes one at a time.
    [[gnu::always_inline]] void put(uint8_t b) {
        if (cur_ != end_) [[likely]] {
            *cur_++ = b;
            return;
        }
        if (!staged_) return out_.push_back(b);
        put_in_room(b);
    }
    void put(std::span<const uint8_t> bytes) {
        if (bytes.size() > kWatchedBlock) [[unlikely]]
            return put_large(bytes);
        if (uint8_t* p = take(bytes.size())) {
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            return;
        }
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    // Room for the next `n` bytes, which the caller writes, when the writer is staged and `n` is
    // no more than a block; null for a writer that appends to its buffer as it goes.
    uint8_t* take(size_t n) {
        if (uint8_t* p = take_in_room(n)) [[likely]]
            return p;
        if (!staged_ || n > kWatchedBlock) return nullptr;
        return room(n);
    }
    // The same without making room: null where the room made already is too small.
    uint8_t* take_in_room(size_t n) {
        if (static_cast<size_t>(end_ - cur_) < n || cur_ == nullptr) return nullptr;
        uint8_t* p = cur_;
        cur_ += n;
        return p;
    }

    // Runs `write` one nesting level deeper, or fails when that passes the limit.
    template <typename F>
    Status nest(F&& write) {
        if (depth_ >= depth_limit_) return too_deep();
        if (watch_ != nullptr && --until_look_ == 0) [[unlikely]]
            QVR_CHECK(look());
        ++depth_;
        Status st = write();
        --depth_;
        return st;
    }

  private:
    static constexpr size_t kWatchedBlock = size_t{1} << 16;
    static constexpr uint32_t kNestsPerLook = 64;
    // What a staged writer adds at the end of its buffer when it runs out of room, at least.
    static constexpr size_t kStagedRoom = 256;

    engine::Error too_deep() const;
    // A text or byte string of more than a block: appended to the buffer itself (a staged
    // writer settles first), under the watch when there is one.
    void put_large(std::span<const uint8_t> bytes);
    void put_watched(std::span<const uint8_t> bytes);
    // The nested values counted since the last look handed to the watch; its error once the
    // statement must stop.
    Status look();
    // More room at the end of the buffer, `n` bytes of which are taken.
    uint8_t* room(size_t n);
    [[gnu::noinline]] void put_in_room(uint8_t b);
    // The buffer cut back to what was written; the room is made again on the next write.
    void settle();

    Buffer& out_;
    uint32_t depth_ = 0;
    uint32_t depth_limit_;
    // Nested values left before the next look; 1 after a stop (a long write cut short, a look
    // that failed), so that the next value looks again and fails.
    uint32_t until_look_ = kNestsPerLook;
    sql::Watch* watch_;
    // A staged writer's cursor and the end of its room in the buffer; both null while it has
    // none, and always for a writer that is not staged.
    uint8_t* cur_ = nullptr;
    uint8_t* end_ = nullptr;
    // Where a staged writer began in the buffer.
    size_t start_ = 0;
    bool staged_ = false;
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
