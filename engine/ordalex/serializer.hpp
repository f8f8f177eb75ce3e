#pragma once
// The writer of the order-preserving key form. It appends to one buffer that the caller owns
// and never rewrites what it appended; the byte order of what it writes is the logical order
// of the data wherever the form allows it. Nothing about a type is written (no tags but
// variant indexes, no names, no counts), so only a reader that knows the type reads it back.
//
// Primitive forms are here; records, unions, options, lists and maps compose them through
// the descriptions of form.hpp. A failure leaves the bytes written so far in the buffer:
// callers drop the whole buffer.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::ordalex {

using Buffer = std::vector<uint8_t>;

// Nesting levels (union payloads, present options, lists, maps) that the writer and the
// reader accept: a corrupt or hostile key cannot exhaust the stack, and the writer refuses
// the nesting that the reader would refuse.
inline constexpr uint32_t kDepthLimit = 512;

// The byte that ends a list or a map.
inline constexpr uint8_t kEndByte = 0x01;

namespace encode {

class Serializer {
  public:
    explicit Serializer(Buffer& out, uint32_t depth_limit = kDepthLimit)
        : out_(out), depth_limit_(depth_limit) {}

    Buffer& buffer() noexcept { return out_; }
    const Buffer& buffer() const noexcept { return out_; }
    size_t size() const noexcept { return out_.size(); }

    void put(uint8_t b) { out_.push_back(b); }
    void put(std::span<const uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    // Whether one more nesting level is within the limit.
    bool can_nest() const noexcept { return depth_ < depth_limit_; }

    // Runs `write` one nesting level deeper, or fails when that passes the limit.
    template <typename F>
    Status nest(F&& write) {
        if (depth_ >= depth_limit_) return too_deep();
        ++depth_;
        Status st = write();
        --depth_;
        return st;
    }

  private:
    Status too_deep() const;

    Buffer& out_;
    uint32_t depth_ = 0;
    uint32_t depth_limit_;
};

// The big-endian bytes of `v` into `at`, which holds sizeof(U) bytes.
template <std::unsigned_integral U>
void store_be(uint8_t* at, U v) {
    if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1) v = std::byteswap(v);
    std::memcpy(at, &v, sizeof(U));
}

// Unsigned integers: big-endian.
template <std::unsigned_integral U>
void write_be(Serializer& s, U v) {
    if constexpr (sizeof(U) == 1) {
        s.put(static_cast<uint8_t>(v));
        return;
    }
    if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1) v = std::byteswap(v);
    // Appended, not resized: a resize zero-fills first, out of line.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
    s.put(std::span<const uint8_t>(bytes, sizeof(U)));
}

// Signed integers: big-endian with the sign bit inverted, so negatives sort first.
template <std::signed_integral I>
std::make_unsigned_t<I> signed_bits(I v) {
    using U = std::make_unsigned_t<I>;
    return static_cast<U>(static_cast<U>(v) ^ (U(1) << (sizeof(U) * 8 - 1)));
}
template <std::signed_integral I>
void write_signed(Serializer& s, I v) {
    write_be(s, signed_bits(v));
}

// Floats: a negative pattern has every bit inverted, any other only its sign bit, which gives
// the total order -NaN, -inf, negatives, -0, +0, positives, +inf, +NaN.
template <std::floating_point F>
requires(sizeof(F) == 4 || sizeof(F) == 8) auto float_bits(F v) {
    using U = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
    using S = std::make_signed_t<U>;
    U b = std::bit_cast<U>(v);
    U m = static_cast<U>(static_cast<S>(b) >> (sizeof(U) * 8 - 1)) | (U(1) << (sizeof(U) * 8 - 1));
    return static_cast<U>(b ^ m);
}
template <std::floating_point F>
requires(sizeof(F) == 4 || sizeof(F) == 8) void write_float(Serializer& s, F v) {
    write_be(s, float_bits(v));
}

// The bits a number is written as, big-endian: a signed integer's and a float's as above, an
// unsigned integer's as they are.
template <typename T>
requires std::integral<T> || std::floating_point<T>
auto ordered_bits(T x) {
    if constexpr (std::floating_point<T>)
        return float_bits(x);
    else if constexpr (std::signed_integral<T>)
        return signed_bits(x);
    else
        return x;
}

// Numbers one after another, each as its own writer writes it, the buffer grown once: a
// vector's elements in a key.
template <typename T>
requires std::floating_point<T> || std::signed_integral<T>
void write_numbers(Serializer& s, std::span<const T> xs) {
    Buffer& out = s.buffer();
    const size_t size = out.size();
    out.resize(size + xs.size() * sizeof(T));
    uint8_t* at = out.data() + size;
    for (const T x : xs) {
        store_be(at, ordered_bits(x));
        at += sizeof(T);
    }
}

inline void write_bool(Serializer& s, bool v) {
    s.put(v ? 1 : 0);
}
inline void write_u8(Serializer& s, uint8_t v) {
    s.put(v);
}
inline void write_u16(Serializer& s, uint16_t v) {
    write_be(s, v);
}
inline void write_u32(Serializer& s, uint32_t v) {
    write_be(s, v);
}
inline void write_u64(Serializer& s, uint64_t v) {
    write_be(s, v);
}
inline void write_i16(Serializer& s, int16_t v) {
    write_signed(s, v);
}
inline void write_i32(Serializer& s, int32_t v) {
    write_signed(s, v);
}
inline void write_i64(Serializer& s, int64_t v) {
    write_signed(s, v);
}
inline void write_f32(Serializer& s, float v) {
    write_float(s, v);
}
inline void write_f64(Serializer& s, double v) {
    write_float(s, v);
}

// A text: its bytes, then 0x00. A text holding 0x00 is refused: it would not read back, and a
// name could end early and forge a key of another range.
Status write_str(Serializer& s, std::string_view text);

// A byte string: its length as u64, then the bytes; shorter byte strings sort first.
void write_bytes(Serializer& s, std::span<const uint8_t> bytes);

// Options: 0x00 when absent; 0x01, then the value, when present.
inline void write_none(Serializer& s) {
    s.put(0x00);
}
inline void write_some(Serializer& s) {
    s.put(0x01);
}
void write_option_u64(Serializer& s, std::optional<uint64_t> v);

// The variant index of a union, before its payload.
inline void write_variant(Serializer& s, uint32_t index) {
    write_u32(s, index);
}

// Closes a list or a map; opening one writes nothing.
inline void write_end(Serializer& s) {
    s.put(kEndByte);
}

// Whether the list element or map key written from `at` on can be told from the end byte:
// refused when it begins with that byte (or, for an element, when it wrote nothing).
Status check_element(const Serializer& s, size_t at);
Status check_map_key(const Serializer& s, size_t at);

}  // namespace encode
}  // namespace engine::ordalex
