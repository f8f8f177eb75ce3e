/*
 * Decodes and encodes UTF-8 and builds counting and repair of untrusted text on top of that. The
 * decoder reports how many bytes to step over even for bad input, at least one, so the loops that
 * walk a text always advance. Runs of ASCII bypass the decoder, since each such byte is a whole
 * character.
 */
#include "engine/syn/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace engine::syn::utf8 {

namespace {

// Where the run of ASCII bytes of `text` from `i` ends, at `end` at the latest: eight bytes a
// step while they last.
size_t ascii_run(std::string_view text, size_t i, size_t end) noexcept {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    for (uint64_t w; end - i >= sizeof w; i += sizeof w) {
        std::memcpy(&w, text.data() + i, sizeof w);
        // A set top bit means one of the eight bytes is not ASCII; the byte loop below then finds
        // which. It also handles the last bytes, fewer than eight.
        if (w & kHighBits) break;
    }
    while (i < end && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace

Decoded decode(std::string_view text, size_t pos) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const size_t avail = text.size() - pos;
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1, DecodeStatus::Ok};

    // Lead byte: sequence length, initial bits and the allowed range of the second byte.
    // The narrowed second-byte ranges reject overlong forms, surrogates and values past
    // U+10FFFF without decoding first.
    uint32_t need;
    char32_t ch;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        ch = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        ch = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        ch = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot begin a sequence, so each is skipped alone.
        return {0, 1, DecodeStatus::Invalid};
    }
    for (uint32_t i = 1; i < need; ++i) {
        if (i >= avail) return {0, i, DecodeStatus::Truncated};
        const unsigned char b = p[i];
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        // The offending byte is not counted, as it may begin the next character: E2 82 41 gives
        // length 2, and the 41 is then read as `A`.
        if (b < l || b > h) return {0, i, DecodeStatus::Invalid};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        ch = (ch << 6) | (b & 0x3F);
    }
    return {ch, need, DecodeStatus::Ok};
}

// Does no validation: the caller must pass a scalar value, as surrogates would be encoded like any
// other number.
void append(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

bool is_white_space(char32_t ch) noexcept {
    switch (ch) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return ch >= 0x2000 && ch <= 0x200A;
    }
}

size_t count_chars(std::string_view text) noexcept {
    size_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : decode(text, i).len;
        ++n;
    }
    return n;
}

void append_valid(std::string& out, std::string_view text, size_t max_bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    size_t i = 0;
    while (i < text.size()) {
        // Taking the smaller length first keeps the sum from overflowing when `max_bytes` is
        // `npos`.
        const size_t run = ascii_run(text, i, i + std::min(text.size() - i, max_bytes));
        out.append(text.substr(i, run - i));
        max_bytes -= run - i;
        i = run;
        if (i >= text.size()) break;
        const Decoded d = decode(text, i);
        const std::string_view shown = d.ok() ? text.substr(i, d.len) : kReplacement;
        // Stops at the first character that does not fit, so the output never skips one to fit a
        // shorter one after it. A replacement costs three bytes, even for a single bad byte.
        if (shown.size() > max_bytes) break;
        out.append(shown);
        max_bytes -= shown.size();
        i += d.len;
    }
}

std::string to_valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_valid(out, text, std::string::npos);
    return out;
}

}  // namespace engine::syn::utf8
