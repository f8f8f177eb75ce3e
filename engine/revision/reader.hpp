#pragma once
// The reader of the versioned record form: a cursor over borrowed bytes that only moves
// forwards. Every read checks what is left before it looks: input that ends early is the
// short-input error, and the cursor is then at the end. Bytes after a complete value are
// left to the caller.
//
// The primitives are here; types compose them through their descriptions (form.hpp).
// Failures are the engine error Revision carrying a revision::Error (error.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/writer.hpp"

namespace engine::revision {

class Reader {
  public:
    explicit Reader(std::span<const uint8_t> input, uint32_t depth_limit = kDepthLimit)
        : cur_(input.data()), left_(input.size()), depth_limit_(depth_limit) {}

    size_t remaining() const noexcept { return left_; }
    bool empty() const noexcept { return left_ == 0; }
    std::span<const uint8_t> rest() const noexcept { return {cur_, left_}; }

    // The next `n` bytes, consumed; with fewer left, all are consumed and the read fails.
    Result<const uint8_t*> take(size_t n) {
        if (n > left_) return short_input();
        const uint8_t* p = cur_;
        cur_ += n;
        left_ -= n;
        return p;
    }
    // Consumes `n` bytes that the caller has seen are there.
    void skip(size_t n) noexcept {
        cur_ += n;
        left_ -= n;
    }
    // The next byte when it is below `limit`, consumed; none, and nothing consumed, otherwise.
    std::optional<uint8_t> byte_below(uint8_t limit) noexcept {
        if (left_ == 0 || *cur_ >= limit) return std::nullopt;
        --left_;
        return *cur_++;
    }
    // The next byte when it lies in [lo, hi], consumed; none, and nothing consumed, otherwise.
    std::optional<uint8_t> byte_in(uint8_t lo, uint8_t hi) noexcept {
        if (left_ == 0 || *cur_ < lo || *cur_ > hi) return std::nullopt;
        --left_;
        return *cur_++;
    }
    Result<uint8_t> byte() {
        if (left_ == 0) return short_input();
        --left_;
        return *cur_++;
    }

    // Empties the cursor and gives the short-input error.
    engine::Error short_input();

    // Runs `read` one nesting level deeper, or fails when that passes the limit.
    template <typename F>
    auto nest(F&& read) -> decltype(read()) {
        if (depth_ >= depth_limit_) return too_deep();
        ++depth_;
        auto r = read();
        --depth_;
        return r;
    }
    // How many more levels `nest` allows.
    uint32_t depth_left() const noexcept { return depth_limit_ - depth_; }

    // Values are read through the direct reads of the kinds records mostly hold, which answer
    // as the descriptions do (value.cpp). A reader set to described-only takes the descriptions'
    // paths alone: the reference the direct reads are tested against.
    bool described_only() const noexcept { return described_only_; }
    Reader& set_described_only() noexcept {
        described_only_ = true;
        return *this;
    }

  private:
    engine::Error too_deep() const;

    const uint8_t* cur_;
    size_t left_;
    uint32_t depth_ = 0;
    uint32_t depth_limit_;
    bool described_only_ = false;
};

// The 3-, 5- and 9-byte forms and the invalid first bytes (read_varint's rare cases).
Result<uint64_t> read_long_varint(Reader& r);
// Any of the 1-, 3-, 5- and 9-byte forms, the longer ones also for small numbers. Inline: every
// stored value starts with a few of these, almost always in one byte.
inline Result<uint64_t> read_varint(Reader& r) {
    if (std::optional<uint8_t> b = r.byte_below(251)) return uint64_t{*b};
    return read_long_varint(r);
}
// A varint of a narrower width: IntegerOverflow when it does not fit, after its bytes.
Result<uint16_t> read_u16(Reader& r);
Result<uint32_t> read_u32(Reader& r);
Result<int64_t> read_zigzag(Reader& r);
// One raw byte.
Result<uint8_t> read_u8(Reader& r);
Result<bool> read_bool(Reader& r);
Result<double> read_f64(Reader& r);
Result<float> read_f32(Reader& r);

// A byte vector: the length, then the bytes; reserves only what the input can hold.
Result<std::vector<uint8_t>> decode_vec(Reader& r);
// A byte vector that must be UTF-8 (Utf8Error otherwise).
Result<std::string> read_string(Reader& r);
// The same, read into `out` in place (its buffer is reused); `out` is unspecified on failure.
Status read_string_into(Reader& r, std::string& out);
// Whether the `n` bytes at `p`, at most kShortText of them, are all ASCII: two loads that
// overlap cover them, rather than a loop over each byte.
inline constexpr size_t kShortText = 16;
// Forced inline: it runs for each key and text of a record, where a call would cost as much.
[[gnu::always_inline]] inline bool short_ascii(const uint8_t* p, size_t n) noexcept {
    uint64_t any;
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
        any = a | b;
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        any = a | b;
    } else {
        any = n == 0 ? 0 : p[0] | p[n / 2] | p[n - 1];
    }
    return (any & 0x8080808080808080ull) == 0;
}

// The same, as a view of the input's bytes: checked, not copied. Inline for short ASCII text,
// which is most of what records hold; the general form takes the rest.
Result<std::string_view> read_long_string_view(Reader& r);
inline Result<std::string_view> read_string_view(Reader& r) {
    const std::span<const uint8_t> rest = r.rest();
    if (!rest.empty() && rest[0] <= kShortText && size_t{rest[0]} < rest.size()) {
        const size_t n = rest[0];
        const uint8_t* p = rest.data() + 1;
        if (short_ascii(p, n)) {
            r.skip(n + 1);
            return std::string_view(reinterpret_cast<const char*>(p), n);
        }
    }
    return read_long_string_view(r);
}

// The option tag: false for absent, true when the value follows.
Result<bool> read_option_tag(Reader& r);
// Options of plain numbers and flags.
Result<std::optional<uint32_t>> decode_option(Reader& r);
Result<std::optional<uint64_t>> read_option_u64(Reader& r);
Result<std::optional<bool>> decode_option_bool(Reader& r);

// The general forms of the two reads below, for what their one-byte case does not take.
Result<uint16_t> read_long_revision(Reader& r, std::string_view type, uint16_t newest);
Result<uint32_t> read_long_discriminant(Reader& r, std::string_view type, uint16_t revision,
                                        uint32_t known);
// A revision number (16 bits) that `type` accepts: 1 to `newest`. Inline for the one-byte
// form that every value written today begins with.
inline Result<uint16_t> read_revision(Reader& r, std::string_view type, uint16_t newest) {
    if (newest < 251)
        if (std::optional<uint8_t> b = r.byte_in(1, static_cast<uint8_t>(newest)))
            return uint16_t{*b};
    return read_long_revision(r, type, newest);
}
// A variant index (32 bits) below `known`, the variants that `revision` of `type` has.
inline Result<uint32_t> read_discriminant(Reader& r, std::string_view type, uint16_t revision,
                                          uint32_t known) {
    if (known > 0)
        if (std::optional<uint8_t> b =
                r.byte_in(0, static_cast<uint8_t>(std::min<uint32_t>(known - 1, 250))))
            return uint32_t{*b};
    return read_long_discriminant(r, type, revision, known);
}

// Where `bytes` stop being UTF-8, or none when they are UTF-8 throughout. Strict: overlong
// forms, surrogates and code points above U+10FFFF are refused.
std::optional<Error::Utf8> check_utf8(std::span<const uint8_t> bytes);

}  // namespace engine::revision
