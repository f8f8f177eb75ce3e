// Token look-ahead, consumption, the one-token readers and the expectation rule.

#include <fmt/format.h>

#include "engine/exe/stack.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Stack kept free below the parser's deepest frame: room for the lexer, the readers and the
// renderers a failing parse still calls, with sanitizer-sized frames.
constexpr size_t kStackReserve = size_t{1} << 20;

}  // namespace

Parser::Parser(std::string_view source, ParserSettings settings)
    : lexer_(source),
      object_depth_(settings.object_recursion_limit),
      query_depth_(settings.query_recursion_limit),
      settings_(settings) {
    lexer_.set_nul_escapes(settings.nul_escapes);
}

// True once less than kStackReserve, 1 << 20 = 1048576 bytes, is left on the current stack, so a
// deep parse can turn back while there is still room to report the error.
bool Parser::stack_exhausted() const noexcept {
    return !exe::stack_has_room(kStackReserve);
}

// The front token comes first even when it is whitespace; with nothing buffered, the span of the
// last consumed token is used. Range and chaining errors call this before and after an operand to
// get the two ends of their label.
Span Parser::recent_span() const noexcept {
    return buffer_.empty() ? last_span_ : buffer_.first().span;
}

std::string_view Parser::span_str(Span span) const {
    const std::string_view src = lexer_.source();
    if (span.end() > src.size()) engine::fatal("invalid span segment for source");
    return src.substr(span.offset, span.length);
}

// ---- Look-ahead ----

Token Parser::peek() {
    while (!buffer_.empty()) {
        const Token t = buffer_.first();
        if (!t.is(TokenTag::WhiteSpace)) return t;
        // Leading whitespace is dropped for good here, so code that cares about touching tokens
        // has to call peek_whitespace before peek. With whitespace and `a` buffered, the first is
        // popped and `a` stays at the front.
        buffer_.pop();
    }
    Token t = lexer_.next_token();
    while (t.is(TokenTag::WhiteSpace)) t = lexer_.next_token();
    buffer_.push(t);
    return t;
}

Token Parser::peek_whitespace() {
    if (buffer_.empty()) buffer_.push(lexer_.next_token());
    return buffer_.first();
}

Token Parser::peek1() {
    peek();
    // Whitespace between the two tokens stays buffered, merged into one token, so that a
    // later look keeping whitespace still sees that the tokens do not touch.
    if (buffer_.len() >= 2 && !buffer_.at(1).is(TokenTag::WhiteSpace)) return buffer_.at(1);
    if (buffer_.len() >= 3) return buffer_.at(2);
    std::optional<Span> gap;
    // Exactly the first token and a gap are buffered. The gap has to come out again so that it can
    // grow over whitespace still to be lexed, and since pop takes from the front, the first token
    // goes out and back in.
    if (buffer_.len() == 2) {
        const Token first = buffer_.pop();
        gap = buffer_.pop().span;
        buffer_.push(first);
    }
    Token t = lexer_.next_token();
    while (t.is(TokenTag::WhiteSpace)) {
        gap = gap ? Span::covering(*gap, t.span) : t.span;
        t = lexer_.next_token();
    }
    // The gap goes in before the token, in source order, so that peek_whitespace1 yields the gap
    // at index 1 and the next peek1 finds its answer at index 2.
    if (gap) buffer_.push(Token{*gap, TokenTag::WhiteSpace});
    buffer_.push(t);
    return t;
}

Token Parser::peek_whitespace1() {
    if (buffer_.empty()) buffer_.push(lexer_.next_token());
    if (buffer_.len() < 2) buffer_.push(lexer_.next_token());
    return buffer_.at(1);
}

// ---- Consumption ----

Token Parser::next() {
    Token t;
    while (true) {
        if (buffer_.empty()) {
            t = lexer_.next_token();
            while (t.is(TokenTag::WhiteSpace)) t = lexer_.next_token();
            break;
        }
        t = buffer_.pop();
        if (!t.is(TokenTag::WhiteSpace)) break;
    }
    last_span_ = t.span;
    return t;
}

Token Parser::next_whitespace() {
    const Token t = buffer_.empty() ? lexer_.next_token() : buffer_.pop();
    last_span_ = t.span;
    return t;
}

Token Parser::pop_peek() {
    // Takes the front token as it is, without skipping whitespace, so a peek must have filled the
    // buffer first. After peek the front is never whitespace; after peek_whitespace it may be.
    const Token t = buffer_.pop();
    last_span_ = t.span;
    return t;
}

bool Parser::eat(TokenKind kind) {
    if (!peek().is(kind)) return false;
    pop_peek();
    return true;
}

bool Parser::eat_whitespace(TokenKind kind) {
    // Whitespace before the token counts as a mismatch: after `..`, a touching `=` is eaten, while
    // `.. =` gives false and consumes nothing.
    if (!peek_whitespace().is(kind)) return false;
    pop_peek();
    return true;
}

ParseResult<void> Parser::expect_closing_delimiter(TokenKind close, Span open) {
    // Only looks until the token matches, so a wrong token is still unread when the error returns,
    // unlike in expect, which consumes it either way. The second label points back at the
    // delimiter left open.
    const Token t = peek();
    if (t.is(close)) {
        pop_peek();
        return {};
    }
    return SyntaxError(fmt::format("Unexpected token `{}` expected delimiter `{}`", t.kind.as_str(),
                                   close.as_str()))
        .with_span(t.span, Severity::Error)
        .with_labeled_span(open, Severity::Error, "expected this delimiter to close");
}

ParseResult<void> Parser::expect(TokenKind kind) {
    const Token t = next();
    if (t.is(kind)) return {};
    return unexpected(t, kind.as_str());
}

bool Parser::peek_continues_idiom() {
    const Token t = peek();
    switch (t.kind.tag) {
        case TokenTag::Question:
        case TokenTag::ArrowRight:
        case TokenTag::Dot:
        case TokenTag::DotDotDot:
            return true;
        case TokenTag::OpenDelim:
            return t.kind.delim() == Delim::Bracket;
        case TokenTag::LeftChefron: {
            const Token n = peek1();
            return n.is(TokenTag::ArrowRight) || n.is(TokenOperator::Subtract);
        }
        default:
            return false;
    }
}

// ---- Errors ----

SyntaxError Parser::unexpected(Token found, std::string_view what) {
    switch (found.kind.tag) {
        case TokenTag::WhiteSpace:
            return SyntaxError(
                       fmt::format("Unexpected whitespace, expected token {} to continue", what))
                .with_span(found.span, Severity::Error);
        case TokenTag::Eof:
            return SyntaxError(fmt::format("Unexpected end of file, expected {}", what))
                .with_span(found.span, Severity::Error)
                .with_input_exhausted();
        case TokenTag::Invalid:
            // An Invalid token may have a lexer error stored for it, which says more than the
            // generic text. Without one the case falls through to the default message.
            if (lexer_.has_error(found)) return lexer_.take_error(found);
            [[fallthrough]];
        default:
            return SyntaxError(
                       fmt::format("Unexpected token `{}`, expected {}", found.kind.as_str(), what))
                .with_span(found.span, Severity::Error);
    }
}

SyntaxError Parser::depth_error() const {
    return SyntaxError("Exceeded query recursion depth limit")
        .with_span(last_span_, Severity::Error);
}

// ---- Compound protocol ----

void Parser::begin_compound_read(Token opening) {
    // Tokens lexed beyond the opening are re-read after the literal.
    if (!buffer_.empty() || lexer_.last_offset() != opening.span.end()) {
        // The buffer and the lexer have to go back together: tokens left buffered would be handed
        // out ahead of the literal's content. For a quote at offset 4 with length 1, lexing
        // resumes at 5 even if look-ahead had run to 9.
        buffer_.clear();
        lexer_.reset_to(opening.span.end());
    }
    last_span_ = opening.span;
}

void Parser::end_compound_read(Token opening) noexcept {
    // Runs after the literal has been lexed, so the span reaches from the opening token to the
    // lexer's position. Where lexing fails the readers return before this, and last_span_ stays on
    // the opening.
    last_span_ = lexer_.span_from(opening.span.offset);
}

// ---- One-token readers ----

ParseResult<std::string> Parser::parse_ident() {
    const Token t = peek();
    if (t.is(TokenTag::Identifier)) {
        pop_peek();
        return lexer_.ident_name(t);
    }
    if (t.kind.is_keyword_like()) {
        pop_peek();
        return std::string(span_str(t.span));
    }
    return unexpected(t, "an identifier");
}

ParseResult<std::string> Parser::parse_param() {
    const Token t = peek();
    if (!t.is(TokenTag::Parameter)) return unexpected(t, "a parameter");
    pop_peek();
    return lexer_.ident_name(t);
}

ParseResult<std::string> Parser::parse_string() {
    const Token t = peek();
    if (t.is(QouteKind::Plain) || t.is(QouteKind::PlainDouble)) {
        pop_peek();
        begin_compound_read(t);
        std::string out = QVR_TRY(lexer_.lex_strand(t));
        end_compound_read(t);
        return out;
    }
    if (t.is(GluedKind::Strand)) {
        pop_peek();
        auto* s = std::get_if<std::string>(&glued_);
        if (!s)
            engine::fatal(
                "Glued value was already taken, while the glue token still in the token buffer.");
        std::string out = std::move(*s);
        // A moved-from string would still satisfy get_if, so the slot is emptied by hand; a second
        // take then ends in the fatal error above instead of yielding leftover text.
        glued_ = std::monostate{};
        return out;
    }
    return unexpected(t, "a strand");
}

ParseResult<sql::Uuid> Parser::parse_uuid() {
    const Token t = peek();
    if (t.is(QouteKind::Uuid) || t.is(QouteKind::UuidDouble)) {
        pop_peek();
        begin_compound_read(t);
        const UuidBytes b = QVR_TRY(lexer_.lex_uuid(t));
        end_compound_read(t);
        sql::Uuid u;
        u.bytes = b;
        return u;
    }
    if (t.is(GluedKind::Uuid)) {
        pop_peek();
        auto* u = std::get_if<sql::Uuid>(&glued_);
        if (!u)
            engine::fatal(
                "Glued value was already taken, while the glue token still in the token buffer.");
        const sql::Uuid out = *u;
        glued_ = std::monostate{};
        return out;
    }
    return unexpected(t, "a uuid");
}

ParseResult<sql::Regex> Parser::parse_regex() {
    const Token t = peek();
    if (!t.is(TokenTag::ForwardSlash)) return unexpected(t, "a regex");
    pop_peek();
    begin_compound_read(t);
    std::string body = QVR_TRY(lexer_.lex_regex_body(t));
    auto re = sql::make_regex(body);
    if (!re) {
        std::string why(re.error().text(0));
        if (why.empty()) why = re.error().message();
        // end_compound_read has not run on this path, so the span is taken straight from the lexer
        // and covers the regex from its opening slash.
        return SyntaxError(fmt::format("Invalid regex: {}", why))
            .with_span(lexer_.span_from(t.span.offset), Severity::Error);
    }
    end_compound_read(t);
    return std::move(re).value();
}

ParseResult<std::string> Parser::parse_key_ident() {
    const Token t = next();
    switch (t.kind.tag) {
        case TokenTag::Identifier:
            return lexer_.ident_name(t);
        case TokenTag::Digits: {
            // A key may start with digits, which arrive as a token of their own. `12ab` gives
            // Digits `12` and an identifier that touches it, joined to `12ab`; in `12 ab` the
            // whitespace ends the key at `12`.
            const Token n = peek_whitespace();
            if (n.is(TokenTag::Identifier) || n.kind.is_keyword_like()) {
                pop_peek();
                return std::string(span_str(Span::covering(t.span, n.span)));
            }
            return std::string(span_str(t.span));
        }
        case TokenTag::Eof:
            return SyntaxError("Unexpected end of file, expected an identifier")
                .with_span(t.span, Severity::Error)
                .with_input_exhausted();
        default:
            if (t.kind.is_keyword_like()) return std::string(span_str(t.span));
            return unexpected(t, "an identifier");
    }
}

// Judges by one token without look-ahead, so a `+` or `-` passes before it is known whether digits
// follow. The glued cases mirror the quoted ones, so the answer for a string or uuid is the same
// before and after glue.
bool Parser::is_record_key_start(TokenKind k) {
    switch (k.tag) {
        case TokenTag::Keyword:
        case TokenTag::Algorithm:
        case TokenTag::Language:
        case TokenTag::Distance:
        case TokenTag::VectorType:
        case TokenTag::Identifier:
        case TokenTag::Digits:
            return true;
        case TokenTag::Operator:
            return k.op() == TokenOperator::Add || k.op() == TokenOperator::Subtract;
        case TokenTag::OpenDelim:
            return k.delim() == Delim::Bracket || k.delim() == Delim::Brace;
        case TokenTag::Qoute:
            return k.qoute() == QouteKind::Plain || k.qoute() == QouteKind::PlainDouble ||
                   k.qoute() == QouteKind::Uuid || k.qoute() == QouteKind::UuidDouble;
        case TokenTag::Glued:
            return k.glued() == GluedKind::Strand || k.glued() == GluedKind::Uuid;
        default:
            return false;
    }
}

// ---- Gluing ----

ParseResult<Token> Parser::glue() {
    // Reads the literal that starts here, puts one Glued token back in its place and keeps the
    // value in glued_, so that the caller can look past it with peek1. glued_ holds a single
    // value, to be taken by the matching reader before the next literal is glued; a token that is
    // already Glued matches no branch and is left alone.
    const Token t = peek();
    const auto glue_numeric = [&](Token start) -> ParseResult<void> {
        pop_peek();
        begin_compound_read(start);
        // Only unsigned digits can open a duration: for `1h30m` the check looks at the source
        // right after `1`. A start with a sign goes on to the number reader.
        if (start.is(TokenTag::Digits) &&
            sql::duration_follows(lexer_.source(), start.span.end())) {
            const sql::Duration d = QVR_TRY(read_duration_at(start));
            glued_ = d;
            // push_front puts the glued token ahead of whatever the reader left buffered. Its span
            // runs over the whole literal, not just the opening.
            buffer_.push_front(Token{lexer_.span_from(start.span.offset), GluedKind::Duration});
            return {};
        }
        const NumberKind kind = QVR_TRY(read_number_kind(start));
        // For a number just its kind is stored; the digits stay reachable through the token's
        // span.
        glued_ = kind;
        buffer_.push_front(Token{lexer_.span_from(start.span.offset), GluedKind::Number});
        return {};
    };
    if (t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract)) {
        // The digits must touch the sign: `-1` is glued, `- 1` stays two tokens.
        if (!peek_whitespace1().is(TokenTag::Digits)) return t;
        QVR_CHECK(glue_numeric(t));
        return peek1();
    }
    if (t.is(TokenTag::Digits)) {
        QVR_CHECK(glue_numeric(t));
        return peek1();
    }
    if (t.is(TokenTag::Qoute)) {
        switch (t.kind.qoute()) {
            case QouteKind::Plain:
            case QouteKind::PlainDouble: {
                pop_peek();
                begin_compound_read(t);
                std::string s = QVR_TRY(lexer_.lex_strand(t));
                glued_ = std::move(s);
                buffer_.push_front(Token{lexer_.span_from(t.span.offset), GluedKind::Strand});
                break;
            }
            case QouteKind::Uuid:
            case QouteKind::UuidDouble: {
                pop_peek();
                begin_compound_read(t);
                const UuidBytes b = QVR_TRY(lexer_.lex_uuid(t));
                sql::Uuid u;
                u.bytes = b;
                glued_ = u;
                buffer_.push_front(Token{lexer_.span_from(t.span.offset), GluedKind::Uuid});
                break;
            }
            case QouteKind::DateTime:
            case QouteKind::DateTimeDouble: {
                pop_peek();
                const sql::Datetime d = QVR_TRY(read_datetime_at(t));
                glued_ = d;
                buffer_.push_front(Token{lexer_.span_from(t.span.offset), GluedKind::Datetime});
                break;
            }
            default:
                break;
        }
    }
    return peek1();
}

}  // namespace engine::syn
