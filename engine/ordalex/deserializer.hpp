#pragma once
// The reader of the order-preserving key form: a cursor over borrowed bytes. It reads exactly
// the kinds a decoder asks for, in that order; bytes after the last one asked for are left
// unread. Every read checks the bytes that remain before it looks at them, so a short or
// corrupt key is an error and never a read out of range. Texts read with `read_str` borrow
// from the input; everything else is copied.
//
// Failures are the engine error Decode carrying the reader's error (error.hpp). Where the
// cursor stands after one: at the end of the input after a failed fixed-width read, unchanged
// after a text without its 0x00, just past the length after a byte string that is too long,
// past the 0x00 after a text that is not UTF-8.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/ordalex/serializer.hpp"

namespace engine::ordalex {

// What kind of record a counted access reads; it names the record in the error of a decoder
// that runs out of fields.
enum class Shape : uint8_t { Struct, TupleStruct, TupleVariant, StructVariant, Tuple };

namespace decode {

class Deserializer {
  public:
    explicit Deserializer(std::span<const uint8_t> input, uint32_t depth_limit = kDepthLimit)
        : cur_(input.data()), left_(input.size()), depth_limit_(depth_limit) {}

    size_t remaining() const noexcept { return left_; }
    std::span<const uint8_t> rest() const noexcept { return {cur_, left_}; }

    // The next `n` bytes, consumed. With fewer left they are all consumed and the read fails
    // with the short-read error, so reads that follow fail too.
    Result<const uint8_t*> take(size_t n) {
        if (n > left_) return short_read();
        const uint8_t* p = cur_;
        cur_ += n;
        left_ -= n;
        return p;
    }
    // Consumes `n` bytes, or all that are left.
    void skip(size_t n) noexcept {
        if (n > left_) n = left_;
        cur_ += n;
        left_ -= n;
    }

    // Whether one more nesting level is within the limit.
    bool can_nest() const noexcept { return depth_ < depth_limit_; }

    // Runs `read` one nesting level deeper, or fails when that passes the limit.
    template <typename F>
    auto nest(F&& read) -> decltype(read()) {
        if (depth_ >= depth_limit_) return too_deep();
        ++depth_;
        auto r = read();
        --depth_;
        return r;
    }

  private:
    engine::Error short_read();
    engine::Error too_deep() const;

    const uint8_t* cur_;
    size_t left_;
    uint32_t depth_ = 0;
    uint32_t depth_limit_;
};

template <std::unsigned_integral U>
Result<U> read_be(Deserializer& d) {
    const uint8_t* p = QVR_TRY(d.take(sizeof(U)));
    U v;
    std::memcpy(&v, p, sizeof(U));
    if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1) v = std::byteswap(v);
    return v;
}

template <std::signed_integral I>
Result<I> read_signed(Deserializer& d) {
    using U = std::make_unsigned_t<I>;
    U v = QVR_TRY(read_be<U>(d));
    return static_cast<I>(static_cast<U>(v ^ (U(1) << (sizeof(U) * 8 - 1))));
}

// Undoes the writer's transform: a set top bit was a non-negative number.
template <std::floating_point F>
requires(sizeof(F) == 4 || sizeof(F) == 8) Result<F> read_float(Deserializer& d) {
    using U = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
    constexpr U top = U(1) << (sizeof(U) * 8 - 1);
    U b = QVR_TRY(read_be<U>(d));
    return std::bit_cast<F>(static_cast<U>((b & top) ? b ^ top : ~b));
}

// Any byte but 0 reads as true.
inline Result<bool> read_bool(Deserializer& d) {
    const uint8_t* p = QVR_TRY(d.take(1));
    return *p != 0;
}
inline Result<uint8_t> read_u8(Deserializer& d) {
    return read_be<uint8_t>(d);
}
inline Result<uint16_t> read_u16(Deserializer& d) {
    return read_be<uint16_t>(d);
}
inline Result<uint32_t> read_u32(Deserializer& d) {
    return read_be<uint32_t>(d);
}
inline Result<uint64_t> read_u64(Deserializer& d) {
    return read_be<uint64_t>(d);
}
inline Result<int16_t> read_i16(Deserializer& d) {
    return read_signed<int16_t>(d);
}
inline Result<int32_t> read_i32(Deserializer& d) {
    return read_signed<int32_t>(d);
}
inline Result<int64_t> read_i64(Deserializer& d) {
    return read_signed<int64_t>(d);
}
inline Result<float> read_f32(Deserializer& d) {
    return read_float<float>(d);
}
inline Result<double> read_f64(Deserializer& d) {
    return read_float<double>(d);
}

// A text up to its 0x00, borrowed from the input.
Result<std::string_view> read_str(Deserializer& d);
// The same text, copied.
Result<std::string> read_string(Deserializer& d);
// A byte string (u64 length, then the bytes), copied.
Result<std::vector<uint8_t>> read_bytes(Deserializer& d);
// The tag of an option: false for absent, true when the value follows.
Result<bool> read_option_tag(Deserializer& d);
// The variant index of a union of `count` variants. An index out of range fails with a message
// that names what was expected: `expecting`, or "variant index 0 <= i < count" when empty.
Result<uint32_t> read_variant(Deserializer& d, uint32_t count, std::string_view expecting = {});
// Consumes the end byte of a list or map when it is next.
bool read_end(Deserializer& d);

// Counted access: a record's or tuple's fields, read one after another with nothing between
// them. A decoder declares its field count and draws each field from it; asking for more
// than it declared fails with a message naming the record.
class Fields {
  public:
    Fields(Deserializer& d, uint32_t count, Shape shape, std::string_view name = {})
        : d_(d), count_(count), shape_(shape), name_(name) {}

    Deserializer& reader() noexcept { return d_; }
    // Uses up one field; false when none is left.
    bool take() noexcept {
        if (read_ == count_) return false;
        ++read_;
        return true;
    }
    uint32_t read() const noexcept { return read_; }
    // The error of a decoder that finds no field left.
    engine::Error too_short() const;

  private:
    Deserializer& d_;
    uint32_t count_;
    uint32_t read_ = 0;
    Shape shape_;
    std::string_view name_;
};

}  // namespace decode
}  // namespace engine::ordalex
