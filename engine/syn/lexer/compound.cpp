// Compound readers for unsigned integers and regular-expression bodies, and the digit
// helpers the number readers share.

#include <fmt/format.h>

#include "engine/syn/lexer/lexer.hpp"
#include "engine/syn/lexer/lexer_detail.hpp"

namespace engine::syn {

using namespace lexer_detail;

namespace {

constexpr bool is_digit(int b) {
    return b >= '0' && b <= '9';
}
constexpr bool is_alpha(int b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Unsigned decimal text to a value no larger than `max`, with the failure reasons of the
// integer conversions the messages quote.
const char* parse_unsigned(std::string_view text, uint64_t max, uint64_t& out) {
    // Works on digits alone: one leading plus is dropped, while a minus or a second plus fails as
    // an invalid digit. `out` is written only on success.
    if (text.empty()) return "cannot parse integer from empty string";
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return "invalid digit found in string";
    }
    uint64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) return "invalid digit found in string";
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With `max` 255 and `v` 25, digit 5 gives (255 -
        // 5) / 10 = 25 and passes, making 255; digit 6 gives 249 / 10 = 24 and is refused. The
        // unsigned subtraction needs `max` to be no smaller than the digit.
        if (v > (max - d) / 10) return "number too large to fit in target type";
        v = v * 10 + d;
    }
    out = v;
    return nullptr;
}

}  // namespace

// Text without an underscore comes back as the same view, with `storage` untouched. Otherwise the
// result points into `storage`, which must outlive it: "1_000" is stored as "1000".
std::string_view strip_underscores(std::string_view text, std::string& storage) {
    size_t us = text.find('_');
    if (us == std::string_view::npos) return text;
    storage.clear();
    storage.reserve(text.size());
    size_t from = 0;
    while (us != std::string_view::npos) {
        storage.append(text.substr(from, us - from));
        from = us + 1;
        us = text.find('_', from);
    }
    storage.append(text.substr(from));
    return storage;
}

// Reads the digits after a sign; `start` serves only the error spans. The first byte must be a
// digit, so "+_1" fails, while later underscores are taken.
ParseResult<void> Lexer::eat_required_digits(uint32_t start) {
    const int b = peek_byte();
    if (b < 0) {
        return at("Unexpected end of file, expected a number token digit", start,
                  static_cast<uint32_t>(src_.size()));
    }
    if (!is_digit(b)) {
        // Read as a character rather than a byte, so that a multi-byte one appears whole in the
        // message and lies inside the span.
        const char32_t c = QVR_TRY(read_char());
        return at(fmt::format("Invalid number token, expected a digit, found: {}", char_text(c)),
                  start, pos_);
    }
    ++pos_;
    while (pos_ < src_.size() && (is_digit(src_[pos_]) || src_[pos_] == '_')) ++pos_;
    return {};
}

// A digits token has already been consumed in full, so only a sign needs more digits read here.
// The sign stays in the parsed text: "+5" gives 5, while "-5" reaches `parse_unsigned` and fails
// there on the minus.
ParseResult<uint64_t> Lexer::lex_compound_integer(const Token& opening, uint64_t max) {
    const bool sign = opening.is(TokenOperator::Add) || opening.is(TokenOperator::Subtract);
    if (!sign && !opening.is(TokenTag::Digits)) {
        return at(fmt::format("Unexpected token {}, expected integer", opening.kind.as_str()),
                  opening.span.offset, opening.span.end());
    }
    begin_compound(opening);
    const uint32_t start = opening.span.offset;
    if (sign) QVR_CHECK(eat_required_digits(start));

    const int next = peek_byte();
    // Keeps "12ab" from being split into an integer and an identifier. Any non-ASCII character
    // directly after the digits is refused as well.
    if (is_alpha(next) || next >= 0x80) {
        const char32_t c = QVR_TRY(read_char());
        // The backtick left open is part of the message.
        return at(fmt::format("Invalid token, found unexpected character `{} after integer token",
                              char_text(c)),
                  start, pos_);
    }
    // The dot counts as a float only with a digit behind it: "1.5" is refused, but "1..5" yields 1
    // and leaves both dots for the next token.
    if (next == '.' && is_digit(peek_byte(1))) {
        return at("Unexpected character `.` starting float, only integers are allowed here", pos_,
                  pos_ + 1);
    }

    std::string storage;
    const std::string_view text = strip_underscores(src_.substr(start, pos_ - start), storage);
    uint64_t value = 0;
    if (const char* why = parse_unsigned(text, max, value))
        return at(fmt::format("Invalid integer: {}", why), start, pos_);
    // `begin_compound` moved this back to the opening token. Advancing it now makes the next token
    // start behind the integer.
    last_offset_ = pos_;
    return value;
}

// Returns the text between the slashes, so `/a\/b\d/` gives `a/b\d`. Any opening other than a
// forward slash is a caller's mistake and fatal.
ParseResult<std::string> Lexer::lex_regex_body(const Token& opening) {
    if (!opening.is(TokenTag::ForwardSlash)) engine::fatal("Invalid start token of regex compound");
    begin_compound(opening);
    const uint32_t start = opening.span.offset;
    scratch_.clear();
    while (true) {
        const uint32_t run = pos_;
        while (pos_ < src_.size()) {
            const auto b = static_cast<unsigned char>(src_[pos_]);
            // Bytes that need no decision are copied as one run; these four kinds end the run and
            // are handled below.
            if (b == '/' || b == '\\' || b == 0 || b >= 0x80) break;
            ++pos_;
        }
        scratch_.append(src_.substr(run, pos_ - run));

        const int b = peek_byte();
        if (b < 0) {
            pos_ = static_cast<uint32_t>(src_.size());
            return at("Failed to lex regex, unexpected eof", start, pos_);
        }
        if (b == '/') {
            ++pos_;
            break;
        }
        if (b == '\\') {
            // Only "\/" is the lexer's own escape; every other one belongs to the regex
            // language and passes through whole.
            ++pos_;
            if (peek_byte() == '/') {
                ++pos_;
                scratch_.push_back('/');
            } else {
                // Only the backslash is copied here; the byte after it goes through the loop in
                // the next round like any other.
                scratch_.push_back('\\');
            }
            continue;
        }
        if (b == 0) {
            ++pos_;
            return null_byte_error(start, pos_);
        }
        const utf8::Decoded d = utf8::decode(src_, pos_);
        if (!d.ok()) {
            // Steps over the bad bytes before the error is made, so that its span includes them.
            pos_ += d.len;
            return at(d.status == utf8::DecodeStatus::Truncated
                          ? "Invalid token: found eof inside multi byte character"
                          : "Invalid token: string is not valid utf-8",
                      start, pos_);
        }
        // The source bytes are copied as they are; decoding serves only to check them and find
        // their length.
        scratch_.append(src_.substr(pos_, d.len));
        pos_ += d.len;
    }
    last_offset_ = pos_;
    std::string body(scratch_);
    scratch_.clear();
    return body;
}

}  // namespace engine::syn
