// Bodies of quoted things: surrounded identifiers, strands and uuids.

#include <fmt/format.h>

#include <algorithm>

#include "engine/syn/lexer/lexer.hpp"
#include "engine/syn/lexer/lexer_detail.hpp"

namespace engine::syn {

using namespace lexer_detail;

namespace {

// U+27E9 takes three bytes in UTF-8, so the scanners compare the decoded code point and use this
// text only for output and messages.
constexpr std::string_view kAngleClose = "\u27E9";

// Takes an int so that the -1 a byte reader gives at the end of the source maps to -1 here too,
// like a non-hex byte. 'c' and 'C' both give 12.
constexpr int hex_value(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// The cast to unsigned char keeps bytes from 0x80 up positive, so -1 can only mean past the end.
int byte_at(std::string_view s, uint32_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
}

// A plain byte's escape meaning shared by identifiers and strands, or -1.
constexpr int simple_escape(int b) {
    switch (b) {
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return 0x08;
        case 'f':
            return 0x0C;
        case 'n':
            return 0x0A;
        case 'r':
            return 0x0D;
        case 't':
            return 0x09;
        default:
            return -1;
    }
}

}  // namespace

namespace lexer_detail {

// Loops over runs of plain bytes, then handles the one byte that ended the run: a closer, a NUL,
// an escape or a non-ASCII character. `pos` is the caller's own position and is advanced in place.
// On failure it ends past the offending bytes, so a span from `start` to `pos` includes them.
// `out` may hold a partial name when an error is returned.
std::optional<SyntaxError> scan_surrounded(std::string_view src, uint32_t& pos, uint32_t start,
                                           bool angle, bool nul_escapes, std::string* out) {
    // Moves `pos` to the end first, because the span built below runs up to it.
    const auto eof = [&] {
        pos = static_cast<uint32_t>(src.size());
        return at(fmt::format("Unexpected end of file, expected identifier to end with `{}`",
                              angle ? kAngleClose : "`"),
                  start, pos)
            .with_input_exhausted();
    };
    while (true) {
        // Plain bytes in one go.
        const uint32_t run = pos;
        while (pos < src.size()) {
            const auto b = static_cast<unsigned char>(src[pos]);
            // A backtick ends the run in the angle form as well, where it is then appended as an
            // ordinary character. Bytes from 0x80 up stop it because they must be decoded and
            // checked as whole characters.
            if (b == '`' || b == '\\' || b == 0 || b >= 0x80) break;
            ++pos;
        }
        if (out) out->append(src.substr(run, pos - run));

        const int b = byte_at(src, pos);
        if (b < 0) return eof();
        // Must come before the next test, which takes any remaining backtick as part of an
        // angle-bracketed name.
        if (b == '`' && !angle) {
            ++pos;
            return std::nullopt;
        }
        if (b == '`') {
            ++pos;
            if (out) out->push_back('`');
            continue;
        }
        if (b == 0) {
            ++pos;
            return null_byte_error(start, pos);
        }
        if (b == '\\') {
            ++pos;
            const int e = byte_at(src, pos);
            if (e < 0) return eof();
            if (e == 0) {
                ++pos;
                return null_byte_error(start, pos);
            }
            // -1 means no simple escape. The two lines below add the backtick, accepted in both
            // forms, and the digit 0, accepted only with `nul_escapes`. The resulting value 0 is a
            // valid character, hence the test for c >= 0. A raw NUL byte after the backslash was
            // already refused above.
            int c = simple_escape(e);
            if (e == '`') c = '`';
            if (e == '0' && nul_escapes) c = 0;
            if (c >= 0) {
                ++pos;
                if (out) out->push_back(static_cast<char>(c));
                continue;
            }
            // Decoded as a whole character, since the escaped one may be the closing bracket or
            // may have to be quoted in the error message.
            const utf8::Decoded d = utf8::decode(src, pos);
            if (!d.ok()) {
                pos += d.len;
                return utf8_error(d.status);
            }
            pos += d.len;
            // An escaped closing bracket is part of the name only in the angle form; between
            // backticks it falls through to the invalid escape error.
            if (angle && d.ch == 0x27E9) {
                if (out) out->append(kAngleClose);
                continue;
            }
            return at(fmt::format("Invalid escape character `{}` for identifier, valid characters "
                                  "are `\\`, `{}`, `/`, `b`, `f`, `n`, `r`, or `t`",
                                  char_text(d.ch), angle ? kAngleClose : "`"),
                      start, pos);
        }
        // Non-ASCII.
        const utf8::Decoded d = utf8::decode(src, pos);
        if (!d.ok()) {
            pos += d.len;
            return utf8_error(d.status);
        }
        if (angle && d.ch == 0x27E9) {
            pos += d.len;
            return std::nullopt;
        }
        // Copies the source bytes as they are; decoding served only to validate them and to spot
        // the closer.
        if (out) out->append(src.substr(pos, d.len));
        pos += d.len;
    }
}

}  // namespace lexer_detail

// Builds the value in scratch_, alternating between runs of plain bytes and single special
// characters, until the matching quote. Errors span from the opening token to pos_, so pos_ is
// moved past the offending character before an error is made. The exceptions are UTF-8 errors,
// which carry no span, and the end of input inside a four-digit escape.
ParseResult<std::string> Lexer::lex_strand(const Token& opening) {
    if (!opening.is(QouteKind::Plain) && !opening.is(QouteKind::PlainDouble))
        engine::fatal("Invalid start of strand compound token");
    begin_compound(opening);
    const uint32_t start = opening.span.offset;
    const char quote = opening.is(QouteKind::PlainDouble) ? '"' : '\'';
    // `exhausted` tells whether more input could complete the strand. It is false when the watch
    // stopped the read and when the source ends inside a braced escape.
    const auto eof = [&](bool exhausted) {
        pos_ = static_cast<uint32_t>(src_.size());
        SyntaxError e = at("Unexpected end of file, expected strand to end", start, pos_);
        return exhausted ? std::move(e).with_input_exhausted() : std::move(e);
    };

    scratch_.clear();
    while (true) {
        // Also runs after each special character, but costs one comparison while pos_ is below
        // horizon_. A stop has already moved the read to the end of the source, so the loop must
        // not go on.
        if (!paced()) return eof(false);
        const uint32_t run = pos_;
        // Bounds the run by the counted stretch and not by the source, so a long strand returns to
        // paced() between stretches.
        const size_t end = horizon_;
        while (pos_ < end) {
            const auto b = static_cast<unsigned char>(src_[pos_]);
            if (b == static_cast<unsigned char>(quote) || b == '\\' || b == 0 || b >= 0x80) break;
            ++pos_;
        }
        scratch_.append(src_.substr(run, pos_ - run));
        // A stretch read whole: the next one, counted.
        if (pos_ == end && end < src_.size()) continue;

        // Here the run ended at a special byte or at the end of the source, where peek_byte gives
        // -1.
        const int b = peek_byte();
        if (b < 0) return eof(true);
        if (b == quote) {
            ++pos_;
            break;
        }
        if (b == 0) {
            ++pos_;
            return null_byte_error(start, pos_);
        }
        if (b >= 0x80) {
            const utf8::Decoded d = utf8::decode(src_, pos_);
            if (!d.ok()) {
                pos_ += d.len;
                return utf8_error(d.status);
            }
            scratch_.append(src_.substr(pos_, d.len));
            pos_ += d.len;
            continue;
        }

        // A backslash.
        ++pos_;
        const int e = peek_byte();
        if (e < 0) return eof(true);
        if (e == 0) {
            ++pos_;
            return null_byte_error(start, pos_);
        }
        // Only the strand's own quote may be escaped: \" is valid in a double-quoted strand and an
        // invalid escape in a single-quoted one.
        if (const int c = e == quote ? quote : simple_escape(e); c >= 0) {
            ++pos_;
            scratch_.push_back(static_cast<char>(c));
            continue;
        }
        if (e == '0' && nul_escapes_) {
            ++pos_;
            scratch_.push_back('\0');
            continue;
        }
        if (e != 'u') {
            const utf8::Decoded d = utf8::decode(src_, pos_);
            pos_ += d.len;
            if (!d.ok()) return utf8_error(d.status);
            return at(fmt::format("Invalid escape character `{}`, valid characters are `\\`, `{}`, "
                                  "`/`, `b`, `f`, `n`, `r`, `t`, or `u` ",
                                  char_text(d.ch), quote),
                      start, pos_);
        }
        ++pos_;

        char32_t ch;
        if (peek_byte() == '{') {
            ++pos_;
            uint32_t value = 0;
            int digits = 0;
            while (true) {
                const int h = peek_byte();
                if (h < 0) return eof(false);
                if (h == '}') {
                    ++pos_;
                    break;
                }
                const int v = hex_value(h);
                // At most six digits are taken, so `value` stays within 0xFFFFFF and cannot
                // overflow. A seventh digit is reported as a missing brace, as a non-hex character
                // is.
                if (v < 0 || digits == 6) {
                    // Steps over a whole character, so that the error span does not end in the
                    // middle of a UTF-8 sequence.
                    if (h >= 0x80) {
                        const utf8::Decoded d = utf8::decode(src_, pos_);
                        pos_ += d.len;
                        if (!d.ok()) return utf8_error(d.status);
                    } else {
                        ++pos_;
                    }
                    return at("Missing end brace `}` of unicode escape sequence", start, pos_);
                }
                ++pos_;
                value = value * 16 + static_cast<uint32_t>(v);
                ++digits;
            }
            // Catches empty braces as well as explicit zeros, since `value` starts at 0.
            if (value == 0) return at("Null bytes are not allowed in strings", start, pos_);
            if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
                return at("Unicode escape sequences encode invalid character codepoint", start,
                          pos_);
            ch = value;
        } else {
            const uint16_t lead = QVR_TRY(read_hex4(start));
            if (lead >= 0xD800 && lead <= 0xDBFF) {
                const auto missing_trail = [&] {
                    return at(
                        "Unicode escape sequence encoding a leading surrogate needs to be "
                        "followed by a trailing surrogate",
                        start, pos_);
                };
                for (const char expected : {'\\', 'u'}) {
                    const int n = peek_byte();
                    if (n != expected) {
                        if (n >= 0) advance(n >= 0x80 ? utf8::decode(src_, pos_).len : 1);
                        return missing_trail();
                    }
                    ++pos_;
                }
                const uint16_t trail = QVR_TRY(read_hex4(start));
                if (trail < 0xDC00 || trail > 0xDFFF) return missing_trail();
                // Each surrogate carries ten bits. For D83D and DE00: 0x10000 + 0x3D * 0x400 +
                // 0x200 = 0x1F600.
                ch = 0x10000 + (char32_t(lead) - 0xD800) * 0x400 + (char32_t(trail) - 0xDC00);
            } else if (lead >= 0xDC00 && lead <= 0xDFFF) {
                return at("Unicode escape sequences encode invalid character codepoint", start,
                          pos_);
            } else if (lead == 0) {
                return at("Null bytes are not allowed in strings", start, pos_);
            } else {
                ch = lead;
            }
        }
        utf8::append(scratch_, ch);
    }
    // begin_compound moved last_offset_ back to the opening token; the next token has to start
    // after the closing quote.
    last_offset_ = pos_;
    // A long body is handed over whole; a short one leaves the buffer's room for the next.
    std::string value = scratch_.size() > kStretch ? std::move(scratch_) : std::string(scratch_);
    // Needed after the move too, which leaves the string in an unspecified state.
    scratch_.clear();
    return value;
}

// Consumes exactly four digits, so the value fits 16 bits: "00e9" gives 0x00E9. Surrogates and
// zero are returned as read, for the caller to judge.
ParseResult<uint16_t> Lexer::read_hex4(uint32_t start) {
    uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int b = peek_byte();
        if (b < 0) {
            return at("Missing characters after unicode escape sequence", start,
                      static_cast<uint32_t>(src_.size()));
        }
        const int v = hex_value(b);
        if (v < 0) {
            // Reads the whole character for the message; if it is ill-formed, the UTF-8 error is
            // returned instead.
            const char32_t c = QVR_TRY(read_char());
            return at(fmt::format("Invalid character `{}` in unicode escape sequence, must be a "
                                  "hex digit.",
                                  char_text(c)),
                      start, pos_);
        }
        ++pos_;
        value = static_cast<uint16_t>(value * 16 + v);
    }
    return value;
}

// `start` is used only when the source ends. A wrong character gets a span of its own, and
// last_offset_ is moved to it.
ParseResult<uint8_t> Lexer::read_hex_digit(uint32_t start) {
    const int b = peek_byte();
    if (b < 0) {
        return at("Unexpected end of file, expected UUID token to finish", start,
                  static_cast<uint32_t>(src_.size()));
    }
    const int v = hex_value(b);
    if (v >= 0) {
        ++pos_;
        return static_cast<uint8_t>(v);
    }
    const uint32_t char_start = pos_;
    const char32_t c = QVR_TRY(read_char());
    last_offset_ = char_start;
    return at(fmt::format("Unexpected character `{}` expected hexidecimal digit", char_text(c)),
              char_start, pos_);
}

// The first digit is the high half: "a7" gives 10 << 4 | 7 = 0xA7. `out` may be partly written on
// failure.
ParseResult<void> Lexer::read_hex_bytes(uint32_t start, std::span<uint8_t> out) {
    for (uint8_t& byte : out) {
        const uint8_t hi = QVR_TRY(read_hex_digit(start));
        const uint8_t lo = QVR_TRY(read_hex_digit(start));
        byte = static_cast<uint8_t>(hi << 4 | lo);
    }
    return {};
}

// Consumes the character even when it does not match; the mismatch error then spans just that
// character.
ParseResult<void> Lexer::expect_char(uint32_t start, char32_t expected) {
    if (at_end()) {
        return at(
            fmt::format("Unexpected end of file, expected character `{}`", char_text(expected)),
            start, static_cast<uint32_t>(src_.size()));
    }
    const uint32_t char_start = pos_;
    const char32_t c = QVR_TRY(read_char());
    if (c == expected) return {};
    return at(
        fmt::format("Unexpected character `{}` expected `{}`", char_text(c), char_text(expected)),
        char_start, pos_);
}

// Reads groups of 4, 2, 2, 2 and 6 bytes, that is 8-4-4-4-12 hex digits, with a hyphen between
// groups. The order of calls is the format, and the first failure ends the read.
ParseResult<UuidBytes> Lexer::lex_uuid(const Token& opening) {
    if (!opening.is(QouteKind::Uuid) && !opening.is(QouteKind::UuidDouble)) {
        engine::fatal(fmt::format("Invalid start token of uuid compound: {} at {}",
                                  name(opening.kind.tag), opening.span.offset));
    }
    begin_compound(opening);
    const uint32_t start = opening.span.offset;
    UuidBytes bytes{};
    const std::span<uint8_t> all(bytes);
    QVR_CHECK(read_hex_bytes(start, all.subspan(0, 4)));
    QVR_CHECK(expect_char(start, '-'));
    QVR_CHECK(read_hex_bytes(start, all.subspan(4, 2)));
    QVR_CHECK(expect_char(start, '-'));
    QVR_CHECK(read_hex_bytes(start, all.subspan(6, 2)));
    QVR_CHECK(expect_char(start, '-'));
    QVR_CHECK(read_hex_bytes(start, all.subspan(8, 2)));
    QVR_CHECK(expect_char(start, '-'));
    QVR_CHECK(read_hex_bytes(start, all.subspan(10, 6)));
    // The closing quote must be of the same kind as the opening one.
    QVR_CHECK(expect_char(start, opening.is(QouteKind::UuidDouble) ? '"' : '\''));
    last_offset_ = pos_;
    return bytes;
}

}  // namespace engine::syn
