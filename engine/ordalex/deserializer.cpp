/*
 * Decodes the variable-length and tagged kinds on top of the cursor's fixed-width reads, and
 * builds the errors for input that does not fit. Each function takes what it needs from the shared
 * Deserializer and leaves the cursor for the next, so calls must follow the order in which the
 * data was written. Lengths, tags and variant indexes are checked before a caller gets to use
 * them.
 */
#include "engine/ordalex/deserializer.hpp"

#include <fmt/format.h>

#include "engine/ordalex/error.hpp"

namespace engine::ordalex::decode {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // The narrowed second byte rules out bad code points without decoding them: E0 80 80
            // would be an overlong form, ED A0 80 the surrogate U+D800, and F4 90 80 80 lies just
            // above U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Must come before p[i + 1] is read; i < n holds here, so the subtraction cannot wrap.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

engine::Error fault(Error e) {
    return to_engine(std::move(e));
}

}  // namespace

engine::Error Deserializer::short_read() {
    // One shared error: truncated lists end on it, so it is raised often and cheaply.
    static const engine::Error kShortRead = to_engine(Error::io(Error::Io::ShortRead));
    skip(left_);
    return kShortRead;
}

engine::Error Deserializer::too_deep() const {
    return fault(Error::message(fmt::format("nesting deeper than {} levels", depth_limit_)));
}

Result<std::string_view> read_str(Deserializer& d) {
    std::span<const uint8_t> rest = d.rest();
    // An empty rest may have a null data pointer, which memchr must not be given even for zero
    // bytes.
    const void* nul = rest.empty() ? nullptr : std::memchr(rest.data(), 0, rest.size());
    if (!nul) return fault(Error::unexpected_eof());
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest.data());
    // rest was captured before this, so the check and the returned view still refer to the text.
    // For the bytes "ab", 0x00, "c", len is 2 and three bytes are consumed, leaving "c".
    d.skip(len + 1);
    if (!is_utf8(rest.data(), len)) return fault(Error::invalid_utf8());
    return std::string_view(reinterpret_cast<const char*>(rest.data()), len);
}

Result<std::string> read_string(Deserializer& d) {
    std::string_view s = QVR_TRY(read_str(d));
    return std::string(s);
}

Result<std::vector<uint8_t>> read_bytes(Deserializer& d) {
    uint64_t len = QVR_TRY(read_u64(d));
    // Compared as 64 bits, before the cast to size_t could cut the length down and before anything
    // is allocated for it.
    if (len > d.remaining()) return fault(Error::io(Error::Io::EndOfInput));
    const uint8_t* p = QVR_TRY(d.take(static_cast<size_t>(len)));
    return std::vector<uint8_t>(p, p + len);
}

Result<bool> read_option_tag(Deserializer& d) {
    uint8_t tag = QVR_TRY(read_u8(d));
    if (tag > 1) {
        return fault(
            Error::message(fmt::format("expected `0` or `1` for option tag - found {}", tag)));
    }
    return tag == 1;
}

Result<uint32_t> read_variant(Deserializer& d, uint32_t count, std::string_view expecting) {
    uint32_t index = QVR_TRY(read_u32(d));
    // With a count of 3, indexes 0 to 2 pass; 3 fails with "invalid value: integer `3`, expected
    // variant index 0 <= i < 3".
    if (index < count) return index;
    std::string text = fmt::format("invalid value: integer `{}`, expected ", index);
    if (expecting.empty())
        fmt::format_to(std::back_inserter(text), "variant index 0 <= i < {}", count);
    else
        text += expecting;
    return fault(Error::message(std::move(text)));
}

bool read_end(Deserializer& d) {
    std::span<const uint8_t> rest = d.rest();
    // Exhausted input also gives false, so a caller looping until the end byte goes on to its next
    // element read, which has to report the truncation.
    if (rest.empty() || rest.front() != kEndByte) return false;
    d.skip(1);
    return true;
}

engine::Error Fields::too_short() const {
    std::string text = fmt::format("invalid length {}, expected ", read_);
    auto out = std::back_inserter(text);
    std::string_view kind;
    switch (shape_) {
        case Shape::Struct:
            kind = "struct ";
            break;
        case Shape::TupleStruct:
            kind = "tuple struct ";
            break;
        case Shape::TupleVariant:
            kind = "tuple variant ";
            break;
        case Shape::StructVariant:
            kind = "struct variant ";
            break;
        case Shape::Tuple:
            // No trailing space, unlike the others, as a tuple normally has no name: "invalid
            // length 1, expected tuple with 2 elements".
            kind = "tuple";
            break;
    }
    fmt::format_to(out, "{}{} with {} {}", kind, name_, count_,
                   count_ == 1 ? "element" : "elements");
    return fault(Error::message(std::move(text)));
}

}  // namespace engine::ordalex::decode
