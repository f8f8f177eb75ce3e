// Numeric, duration, datetime and unsigned-integer literals: the compound readers that re-read
// a literal from its first token's bytes, and the token readers built on them.

#include <fmt/format.h>

#include "engine/syn/lexer/lexer_detail.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Turns numeric, duration and datetime text into values. The token readers peek, consume the first
// token and pass it to a compound reader, which works between begin_compound_read and
// end_compound_read: the lexer goes back to the end of that token, walks the rest of the literal
// byte by byte or by offset, and the whole literal becomes the last consumed span. A literal that
// look-ahead has already joined arrives as one Glued token instead, with its payload in glued_;
// the reader takes that payload and resets it to monostate.
constexpr bool is_number_digit(int b) {
    return b >= '0' && b <= '9';
}
constexpr bool is_number_alpha(int b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Text readers give begin and end offsets while Span holds an offset and a length, hence the
// subtractions. The plain span and the labelled one are independent, so the error can carry
// either, both or neither.
SyntaxError from_text_read(const sql::TextReadError& e) {
    SyntaxError out(e.message);
    if (e.span)
        out = std::move(out).with_span(Span{static_cast<uint32_t>(e.span->begin),
                                            static_cast<uint32_t>(e.span->end - e.span->begin)},
                                       Severity::Error);
    if (e.label_span)
        out = std::move(out).with_labeled_span(
            Span{static_cast<uint32_t>(e.label_span->begin),
                 static_cast<uint32_t>(e.label_span->end - e.label_span->begin)},
            Severity::Error, e.label);
    return out;
}

// `end` is exclusive and must not be below `start`, because the length is an unsigned subtraction.
SyntaxError at(std::string message, uint32_t start, uint32_t end) {
    return SyntaxError(std::move(message)).with_span({start, end - start}, Severity::Error);
}

// Used when the kind of a Glued token and the alternative held in glued_ disagree, which means the
// two went out of step.
SyntaxError glued_mismatch() {
    return SyntaxError("Glued token was next but glued value was not of the correct value");
}

}  // namespace

// ---- Compound readers ----

ParseResult<NumberKind> Parser::read_number_kind(Token start) {
    // A sign token holds no digits, so digits must still follow it. A Digits token already holds
    // the integer part, and reading continues right behind it.
    const bool sign = start.is(TokenOperator::Add) || start.is(TokenOperator::Subtract);
    if (!sign && !start.is(TokenTag::Digits))
        return at(fmt::format("Unexpected start token for integer: {}", start.kind.as_str()),
                  start.span.offset, start.span.end());
    begin_compound_read(start);
    lexer_.begin_compound(start);
    const uint32_t s = start.span.offset;
    if (sign) QVR_CHECK(lexer_.eat_required_digits(s));
    NumberKind kind = NumberKind::Integer;
    // The point belongs to the number only when a digit follows. In `1..5` the literal ends after
    // `1` as an Integer, and both dots stay for the caller.
    if (lexer_.peek_byte() == '.' && is_number_digit(lexer_.peek_byte(1))) {
        lexer_.advance();
        QVR_CHECK(lexer_.eat_required_digits(s));
        kind = NumberKind::Float;
    }
    // An exponent makes a Float even without a point, so `1e5` is not an Integer. Once the `e` is
    // taken, digits are required.
    if (lexer_.peek_byte() == 'e' || lexer_.peek_byte() == 'E') {
        lexer_.advance();
        if (lexer_.peek_byte() == '+' || lexer_.peek_byte() == '-') lexer_.advance();
        QVR_CHECK(lexer_.eat_required_digits(s));
        kind = NumberKind::Float;
    }
    // The suffix is read last and overrides the kind found so far: `1.5dec` is a Decimal, `2f` a
    // Float. A `d` commits to `dec`, so a duration such as `1d` must be sent elsewhere before this
    // reader runs.
    if (lexer_.peek_byte() == 'd') {
        lexer_.advance();
        QVR_CHECK(lexer_.expect_char(s, U'e'));
        QVR_CHECK(lexer_.expect_char(s, U'c'));
        kind = NumberKind::Decimal;
    } else if (lexer_.peek_byte() == 'f') {
        lexer_.advance();
        kind = NumberKind::Float;
    }
    const int b = lexer_.peek_byte();
    // A number may not run into a word, as in `12abc`. Bytes from 0x80 up belong to a multi-byte
    // character, which is read whole so that the message can show it.
    if (is_number_alpha(b) || b >= 0x80) {
        const char32_t c = QVR_TRY(lexer_.read_char());
        return at(fmt::format("Invalid token, found unexpected character `{}` after number token",
                              lexer_detail::char_text(c)),
                  s, lexer_.position());
    }
    lexer_.set_last_offset(lexer_.position());
    return kind;
}

namespace {

// The number a literal's text stands for, once its kind is known; errors span the literal.
// Underscores between digits are dropped first, on every path that converts a literal.
ParseResult<sql::Number> number_from_text(std::string_view raw, Span span, NumberKind kind) {
    // Declared outside the switch because `text` may view into it and is used until the end of the
    // function.
    std::string storage;
    std::string_view text = strip_underscores(raw, storage);
    std::string_view why;
    switch (kind) {
        case NumberKind::Integer:
            if (auto i = sql::Number::parse_int(text, &why)) return sql::Number(*i);
            return SyntaxError(fmt::format("Failed to parse number: {}", why))
                .with_span(span, Severity::Error);
        case NumberKind::Float:
            // The literal's text still carries its suffix, so `2f` is cut to `2` before
            // conversion.
            if (!text.empty() && text.back() == 'f') text.remove_suffix(1);
            if (auto f = sql::Number::parse_float(text, &why)) return sql::Number(*f);
            return SyntaxError(fmt::format("Failed to parse number: {}", why))
                .with_span(span, Severity::Error);
        case NumberKind::Decimal:
            break;
    }
    // The suffix has to go before the exponent test below: the `e` in `dec` would otherwise make
    // `1.5dec` look scientific. After the cut, `1.5` takes the plain parser and `1.5e3` the
    // scientific one.
    if (text.ends_with("dec")) text.remove_suffix(3);
    const bool sci = text.find_first_of("eE") != std::string_view::npos;
    auto d = sci ? sql::Decimal::parse_scientific(text, &why) : sql::Decimal::parse(text, &why);
    if (d) return sql::Number(*d);
    return SyntaxError(fmt::format("Failed to parser decimal: {}", why))
        .with_span(span, Severity::Error);
}

}  // namespace

// For glued numbers: look-ahead kept only the kind, so the value is converted here from the source
// text under the token's span.
ParseResult<sql::Number> Parser::convert_number(Span span, NumberKind kind) {
    return number_from_text(span_str(span), span, kind);
}

ParseResult<sql::Number> Parser::read_number(Token start) {
    const NumberKind kind = QVR_TRY(read_number_kind(start));
    // The literal is recorded as consumed before it is converted, so a failed conversion still
    // leaves the whole literal as the last span.
    end_compound_read(start);
    const Span span = lexer_.span_from(start.span.offset);
    return number_from_text(span_str(span), span, kind);
}

ParseResult<sql::Duration> Parser::read_duration_at(Token start) {
    if (!start.is(TokenTag::Digits))
        return at(fmt::format("Unexpected token {}, expected duration", start.kind.as_str()),
                  start.span.offset, start.span.end());
    begin_compound_read(start);
    lexer_.begin_compound(start);
    // This reader works on the source by offset and starts again at the first digit, although the
    // lexer already stands behind the digits.
    const auto r = sql::read_duration(lexer_.source(), start.span.offset, start.span.offset);
    // Comes before the error check so that the extent of a failed read is noted too.
    lexer_.note_read(r.end);
    if (!r.ok()) return from_text_read(*r.error);
    // Moves the lexer by what the text reader took beyond the first token. For `1h30m` at offset
    // 10 the lexer stands at 11 and the read ends at 15, so it advances 4.
    lexer_.advance(static_cast<uint32_t>(r.end - lexer_.position()));
    lexer_.set_last_offset(lexer_.position());
    end_compound_read(start);
    return r.value;
}

ParseResult<sql::Datetime> Parser::read_datetime_at(Token opening) {
    begin_compound_read(opening);
    lexer_.begin_compound(opening);
    // The literal ends at the same quote character that opened it, so the other one does not close
    // it.
    const char close = opening.is(QouteKind::DateTimeDouble) ? '"' : '\'';
    // Reading begins behind the opening quote, while the token's own offset is passed as the start
    // of the literal.
    const auto r =
        sql::read_datetime_literal(lexer_.source(), opening.span.end(), opening.span.offset, close);
    lexer_.note_read(r.end);
    if (!r.ok()) return from_text_read(*r.error);
    lexer_.advance(static_cast<uint32_t>(r.end - lexer_.position()));
    lexer_.set_last_offset(lexer_.position());
    end_compound_read(opening);
    return r.value;
}

ParseResult<std::variant<sql::Number, sql::Duration>> Parser::read_numeric(Token start) {
    // A signed literal can only be a number. `-1h` therefore fails at the `h` in the number reader
    // instead of becoming a negative duration.
    if (start.is(TokenOperator::Add) || start.is(TokenOperator::Subtract))
        return std::variant<sql::Number, sql::Duration>(QVR_TRY(read_number(start)));
    if (!start.is(TokenTag::Digits))
        return at(
            fmt::format("Unexpected token `{}`, expected a numeric value, either a duration or "
                        "number",
                        start.kind.as_str()),
            start.span.offset, start.span.end());
    // Decided from the bytes right behind the digits, before either reader consumes anything:
    // `10h` goes to the duration reader, a bare `10` to the number reader.
    if (sql::duration_follows(lexer_.source(), start.span.end()))
        return std::variant<sql::Number, sql::Duration>(QVR_TRY(read_duration_at(start)));
    return std::variant<sql::Number, sql::Duration>(QVR_TRY(read_number(start)));
}

// ---- Token readers ----

ParseResult<sql::Number> Parser::next_number() {
    const Token t = peek();
    if (t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract) || t.is(TokenTag::Digits)) {
        pop_peek();
        return read_number(t);
    }
    if (t.is(GluedKind::Number)) {
        pop_peek();
        const auto* kind = std::get_if<NumberKind>(&glued_);
        if (!kind) return glued_mismatch();
        // Copied out first, because the reset on the next line destroys the alternative that
        // `kind` points to.
        const NumberKind k = *kind;
        glued_ = std::monostate{};
        return convert_number(t.span, k);
    }
    return unexpected(t, "a number");
}

ParseResult<uint64_t> Parser::read_unsigned(uint64_t max) {
    const Token t = peek();
    // Refused while the token is only peeked, so the `-` is not consumed. A leading `+` is
    // accepted below.
    if (t.is(TokenOperator::Subtract))
        return SyntaxError("Unexpected token `-`")
            .with_labeled_span(t.span, Severity::Error, "Only positive integers allowed here");
    if (t.is(TokenOperator::Add) || t.is(TokenTag::Digits)) {
        pop_peek();
        begin_compound_read(t);
        // The bound goes to the lexer, so the range is checked while the integer is read, not
        // after a narrowing cast.
        const uint64_t n = QVR_TRY(lexer_.lex_compound_integer(t, max));
        end_compound_read(t);
        return n;
    }
    return unexpected(t, "an unsigned integer");
}

ParseResult<uint8_t> Parser::next_unsigned_u8() {
    // The cast relies on the bound given to read_unsigned: 256 must be refused there, since
    // casting it would give 0.
    return static_cast<uint8_t>(QVR_TRY(read_unsigned(UINT8_MAX)));
}

ParseResult<uint32_t> Parser::next_unsigned_u32() {
    return static_cast<uint32_t>(QVR_TRY(read_unsigned(UINT32_MAX)));
}

ParseResult<uint64_t> Parser::parse_unsigned_token() {
    return read_unsigned(UINT64_MAX);
}

ParseResult<Span> Parser::read_float_text() {
    const Token t = peek();
    if (!(t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract) || t.is(TokenTag::Digits)))
        return unexpected(t, "a floating point number");
    pop_peek();
    begin_compound_read(t);
    lexer_.begin_compound(t);
    const uint32_t s = t.span.offset;
    if (!t.is(TokenTag::Digits)) QVR_CHECK(lexer_.eat_required_digits(s));
    // Stricter than read_number_kind: a point always commits to a fraction, so `1..5` is an error
    // here, not a number followed by a range.
    if (lexer_.peek_byte() == '.') {
        lexer_.advance();
        QVR_CHECK(lexer_.eat_required_digits(s));
    }
    if (lexer_.peek_byte() == 'e' || lexer_.peek_byte() == 'E') {
        lexer_.advance();
        if (lexer_.peek_byte() == '+' || lexer_.peek_byte() == '-') lexer_.advance();
        QVR_CHECK(lexer_.eat_required_digits(s));
    }
    // Taken before the optional `f`, so `1.5f` yields the span of `1.5` while the lexer moves past
    // the suffix.
    const uint32_t text_end = lexer_.position();
    if (lexer_.peek_byte() == 'f') lexer_.advance();
    const int b = lexer_.peek_byte();
    // `dec` is no suffix in this reader, so `1.5dec` is refused at its `d`.
    if (is_number_alpha(b) || b >= 0x80) {
        const char32_t c = QVR_TRY(lexer_.read_char());
        return at(fmt::format("Invalid token, found invalid character `{}` after number token",
                              lexer_detail::char_text(c)),
                  s, lexer_.position());
    }
    lexer_.set_last_offset(lexer_.position());
    end_compound_read(t);
    // The conversion reports over the whole number, suffix included.
    return Span{s, text_end - s};
}

ParseResult<double> Parser::next_float() {
    const Span text_span = QVR_TRY(read_float_text());
    // Must be read straight after read_float_text, while the lexer still stands at the end of the
    // literal. For `1.5f` at offset 4 the text span ends at 7 and this is 8, so a conversion error
    // covers the suffix.
    const uint32_t end = lexer_.position();
    std::string storage;
    const std::string_view text = strip_underscores(span_str(text_span), storage);
    std::string_view why;
    const auto f = sql::Number::parse_float(text, &why);
    if (!f) return at(fmt::format("Invalid floating point number: {}", why), text_span.offset, end);
    return *f;
}

ParseResult<sql::Datetime> Parser::next_datetime() {
    const Token t = peek();
    if (t.is(QouteKind::DateTime) || t.is(QouteKind::DateTimeDouble)) {
        pop_peek();
        return read_datetime_at(t);
    }
    if (t.is(GluedKind::Datetime)) {
        pop_peek();
        const auto* d = std::get_if<sql::Datetime>(&glued_);
        if (!d) return glued_mismatch();
        // A copy, since `d` points into glued_, which is cleared next.
        const sql::Datetime out = *d;
        glued_ = std::monostate{};
        return out;
    }
    return unexpected(t, "a datetime");
}

ParseResult<sql::Duration> Parser::parse_duration_token() {
    const Token t = peek();
    if (t.is(TokenTag::Digits)) {
        pop_peek();
        return read_duration_at(t);
    }
    if (t.is(GluedKind::Duration)) {
        pop_peek();
        const auto* d = std::get_if<sql::Duration>(&glued_);
        if (!d) return glued_mismatch();
        // Copied before the reset for the same reason as in next_datetime.
        const sql::Duration out = *d;
        glued_ = std::monostate{};
        return out;
    }
    return unexpected(t, "a duration");
}

// Expects the caller to have seen a number-like token. Glued tokens are only peeked here, because
// the readers they go to peek and consume them again; a token of another kind is consumed before
// read_numeric can refuse it.
ParseResult<sql::Value> Parser::parse_number_like_prime() {
    const Token t = peek();
    if (t.is(GluedKind::Number)) return sql::Value(QVR_TRY(next_number()));
    if (t.is(GluedKind::Duration)) return sql::Value(QVR_TRY(parse_duration_token()));
    pop_peek();
    auto v = QVR_TRY(read_numeric(t));
    if (auto* n = std::get_if<sql::Number>(&v)) return sql::Value(*n);
    return sql::Value(std::get<sql::Duration>(v));
}

}  // namespace engine::syn
