/*
 * Splits source text into tokens on demand. `next_token` has a scanner chosen by the first byte;
 * the scanner moves `pos_`, and the token spans from `last_offset_` to `pos_`. A malformed token
 * is returned as invalid, while its error waits in `errors_` under the token's offset until
 * `take_error` fetches it. Reading is paced: past the horizon the watch is asked whether to go on,
 * and a refusal moves `pos_` to the end, which stops the scanning loops.
 */
#include "engine/syn/lexer/lexer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/syn/lexer/keyword_table.hpp"
#include "engine/syn/lexer/lexer_detail.hpp"

namespace engine::syn {

using namespace lexer_detail;

namespace {

// The byte tests take an int so that the negative value `peek_byte` gives at the end of the source
// falls in no class.
constexpr bool is_ident_byte(int b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}
// Digits are left out: a word that begins with one is lexed as a digits token first.
constexpr bool is_ident_start(int b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}
constexpr bool is_ascii_space(int b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

// The non-ASCII characters that count as whitespace between tokens.
constexpr bool is_unicode_space(char32_t c) {
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

constexpr char32_t kAngleOpen = 0x27E8;

}  // namespace

// Offsets are held in 32 bits, hence the length limit. The first stretch is granted here without
// asking the watch.
Lexer::Lexer(std::string_view source) : src_(source) {
    if (source.size() > kMaxSourceLength) engine::fatal("source text too long for the lexer");
    horizon_ = stretch_from(0);
}

// The horizon is cut off at the end of the source, so a loop bounded by it cannot read too far.
// `at` must not lie past the end, or the unsigned subtraction would wrap.
uint32_t Lexer::stretch_from(uint32_t at) const noexcept {
    return at + static_cast<uint32_t>(std::min<size_t>(kStretch, src_.size() - at));
}

// Moves backwards only; a target ahead of `pos_` is fatal. `reach_` keeps the farthest position
// left by such a move.
void Lexer::reset_to(uint32_t offset) {
    if (offset > pos_) engine::fatal("assertion failed: offset <= self.offset()");
    reach_ = std::max(reach_, pos_);
    pos_ = offset;
    last_offset_ = offset;
    // Read again, it counts again.
    if (paced_ > offset) {
        // If the target lies in text already charged to the watch, counting restarts there.
        // Otherwise the current stretch is still open and keeps its horizon.
        paced_ = offset;
        horizon_ = stretch_from(offset);
    }
}

// Charges the bytes read since the last call as one step plus one for each full `kBytesPerStep`,
// so even a short stretch costs a step. `read` has to be computed before `paced_` moves.
bool Lexer::pace() {
    const uint32_t read = pos_ - paced_;
    paced_ = pos_;
    horizon_ = stretch_from(pos_);
    if (watch_.keep_going(1 + read / kBytesPerStep)) return true;
    // Jumping to the end makes the loops that test `pos_` against the source size finish, and the
    // next `next_token` gives Eof.
    pos_ = static_cast<uint32_t>(src_.size());
    return false;
}

template <typename Keep>
void Lexer::eat_bytes(Keep keep) {
    // The inner loop checks a single bound, since the horizon is never past the end of the source.
    // It stops either at a byte `keep` rejects, which stays unread, or at the horizon, where
    // `paced()` decides whether another stretch follows. If `pos_` is already past the horizon,
    // the inner loop does nothing and the pacing comes first.
    const char* data = src_.data();
    while (pos_ < src_.size()) {
        const uint32_t end = horizon_;
        uint32_t at = pos_;
        while (at < end && keep(static_cast<unsigned char>(data[at]))) ++at;
        pos_ = at;
        if (at < end || !paced()) return;
    }
}

// Takes the error stored first. Calling it with nothing stored is fatal.
SyntaxError Lexer::take_error() {
    if (errors_.empty()) engine::fatal("lexer error taken while none was stored");
    SyntaxError e = std::move(errors_.front().second);
    errors_.erase(errors_.begin());
    return e;
}

// Errors are matched by start offset alone, the key under which `invalid` stores them.
bool Lexer::has_error(const Token& t) const noexcept {
    for (const auto& [at, e] : errors_)
        if (at == t.span.offset) return true;
    return false;
}

// If no error is stored for this token, the one stored first is taken instead, and it is fatal if
// there is none at all.
SyntaxError Lexer::take_error(const Token& t) {
    for (auto it = errors_.begin(); it != errors_.end(); ++it) {
        if (it->first != t.span.offset) continue;
        SyntaxError e = std::move(it->second);
        errors_.erase(it);
        return e;
    }
    return take_error();
}

// Compares with the bytes left instead of adding first, so a large `n` stops at the end and cannot
// overflow the offset.
void Lexer::advance(uint32_t n) noexcept {
    const size_t left = src_.size() - pos_;
    pos_ += static_cast<uint32_t>(n < left ? n : left);
}

ParseResult<char32_t> Lexer::read_char() {
    // Callers check for the end first; this only keeps a slip from reading past the source.
    if (at_end()) return utf8_error(utf8::DecodeStatus::Truncated);
    const utf8::Decoded d = utf8::decode(src_, pos_);
    // On failure `pos_` stays put; a caller that wants to go on has to step over the bad bytes
    // itself.
    if (!d.ok()) return utf8_error(d.status);
    pos_ += d.len;
    return d.ch;
}

// A compound reader continues a token just read, so nothing may have been consumed since. Going
// back to that token's start makes the compound one unit, and the reader sets `last_offset_` to
// `pos_` when it succeeds.
void Lexer::begin_compound(const Token& opening) {
    if (opening.span.end() != last_offset_)
        engine::fatal("The start token given to compound was not the last token consumed.");
    last_offset_ = opening.span.offset;
}

Token Lexer::next_token() {
    // The end of the source is a horizon too: one comparison for both.
    if (pos_ >= horizon_) [[unlikely]] {
        // Eof is an empty token at `last_offset_`, and asking again at the end gives it again. A
        // refusal by the watch looks the same here as the real end.
        if (pos_ >= src_.size() || !pace()) return Token{Span{last_offset_, 0}, TokenTag::Eof};
    }
    const TokenKind kind = scan();
    const Token t{Span{last_offset_, pos_ - last_offset_}, kind};
    last_offset_ = pos_;
    return t;
}

// Keeps at most one error per token offset, so reading the same bad token repeatedly does not make
// the list grow.
TokenKind Lexer::invalid(SyntaxError e) {
    // A token read again after the parser moved back replaces its earlier error.
    for (auto& [at, old] : errors_) {
        if (at == last_offset_) {
            old = std::move(e);
            return TokenTag::Invalid;
        }
    }
    errors_.emplace_back(last_offset_, std::move(e));
    return TokenTag::Invalid;
}

// Needs at least one unread byte, which `next_token` has checked. The lookahead bytes are fetched
// before `pos_` moves; near the end they are negative and match no case.
TokenKind Lexer::scan() {
    const uint32_t start = pos_;
    const int b = peek_byte();
    // Leaves before `pos_` moves, because the decoder has to start at the lead byte.
    if (b >= 0x80) return scan_non_ascii();
    const int b1 = peek_byte(1);
    const int b2 = peek_byte(2);
    ++pos_;
    // Takes the byte after the first one as well, or the two after it.
    const auto two = [this](TokenKind k) {
        pos_ += 1;
        return k;
    };
    const auto three = [this](TokenKind k) {
        pos_ += 2;
        return k;
    };
    switch (b) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
            eat_whitespace();
            return TokenTag::WhiteSpace;
        case '#':
            eat_line_comment();
            return TokenTag::WhiteSpace;
        case '/':
            if (b1 == '/') {
                // Takes the second slash, so that the comment reader starts behind the marker.
                ++pos_;
                eat_line_comment();
                return TokenTag::WhiteSpace;
            }
            if (b1 == '*') {
                ++pos_;
                return eat_block_comment();
            }
            return TokenTag::ForwardSlash;
        case '-':
            if (b1 == '-') {
                ++pos_;
                eat_line_comment();
                return TokenTag::WhiteSpace;
            }
            if (b1 == '=') return two(TokenOperator::Dec);
            if (b1 == '>') return two(TokenTag::ArrowRight);
            return TokenOperator::Subtract;
        case '!':
            if (b1 == '~') return two(TokenOperator::NotLike);
            if (b1 == '=') return two(TokenOperator::NotEqual);
            return TokenOperator::Not;
        case '$':
            return lex_param();
        case '%':
            return TokenOperator::Modulo;
        case '&':
            if (b1 == '&') return two(TokenOperator::And);
            return invalid(
                at("Invalid token `&`, single `&` are not a valid token, did you mean `&&`?", start,
                   pos_));
        // Only the opening quote is consumed; the text behind it is left unread for whoever
        // handles the token.
        case '\'':
            return QouteKind::Plain;
        case '"':
            return QouteKind::PlainDouble;
        case '(':
            return TokenKind::open(Delim::Paren);
        case '[':
            return TokenKind::open(Delim::Bracket);
        case '{':
            return TokenKind::open(Delim::Brace);
        case ')':
            return TokenKind::close(Delim::Paren);
        case ']':
            return TokenKind::close(Delim::Bracket);
        case '}':
            return TokenKind::close(Delim::Brace);
        case '*':
            if (b1 == '~') return two(TokenOperator::AllLike);
            if (b1 == '=') return two(TokenOperator::AllEqual);
            if (b1 == '*') return two(TokenOperator::Power);
            return TokenTag::Star;
        case '+':
            if (b1 == '?') {
                if (b2 == '=') return three(TokenOperator::Ext);
                // Takes the question mark into the invalid token, so lexing resumes behind both
                // bytes.
                ++pos_;
                return invalid(at("Invalid token `+?` did you maybe mean `+?=` ?", start, pos_));
            }
            if (b1 == '=') return two(TokenOperator::Inc);
            return TokenOperator::Add;
        case '.':
            if (b1 == '.') {
                // The longest form wins: four dots give a triple dot and then a single one.
                if (b2 == '.') return three(TokenTag::DotDotDot);
                return two(TokenTag::DotDot);
            }
            return TokenTag::Dot;
        case ':':
            if (b1 == ':') return two(TokenTag::PathSeperator);
            return TokenTag::Colon;
        case ';':
            return TokenTag::SemiColon;
        case ',':
            return TokenTag::Comma;
        case '@':
            return TokenTag::At;
        case '<':
            if (b1 == '=') return two(TokenOperator::LessEqual);
            if (b1 == '|') return two(TokenOperator::KnnOpen);
            return TokenTag::LeftChefron;
        case '>':
            if (b1 == '=') return two(TokenOperator::GreaterEqual);
            return TokenTag::RightChefron;
        case '=':
            if (b1 == '=') return two(TokenOperator::Exact);
            return TokenOperator::Equal;
        case '?':
            if (b1 == ':') return two(TokenOperator::Tco);
            if (b1 == '=') return two(TokenOperator::AnyEqual);
            if (b1 == '?') return two(TokenOperator::Nco);
            if (b1 == '~') return two(TokenOperator::AnyLike);
            return TokenTag::Question;
        case '|':
            if (b1 == '>') return two(TokenOperator::KnnClose);
            if (b1 == '|') return two(TokenOperator::Or);
            return TokenTag::Vert;
        case '~':
            return TokenOperator::Like;
        case '`':
            return lex_surrounded_ident(false, TokenTag::Identifier);
        case 's':
        case 'r':
        case 'u':
        case 'd': {
            // These letters are a prefix only when a quote follows directly; otherwise they begin
            // an ordinary word. The token covers letter and quote, and an `s` prefix gives the
            // same kind as a bare quote.
            if (b1 == '\'' || b1 == '"') {
                ++pos_;
                const bool dbl = b1 == '"';
                switch (b) {
                    case 's':
                        return dbl ? QouteKind::PlainDouble : QouteKind::Plain;
                    case 'r':
                        return dbl ? QouteKind::RecordIdDouble : QouteKind::RecordId;
                    case 'u':
                        return dbl ? QouteKind::UuidDouble : QouteKind::Uuid;
                    default:
                        return dbl ? QouteKind::DateTimeDouble : QouteKind::DateTime;
                }
            }
            return lex_ident();
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            // Takes digits and underscores only, so "1_000" is one token, while "1.5" comes out as
            // digits, dot, digits unless a compound reader joins them.
            eat_bytes([](unsigned char c) { return (c >= '0' && c <= '9') || c == '_'; });
            return TokenTag::Digits;
        default:
            if (is_ident_start(b)) return lex_ident();
            return invalid(
                at(fmt::format("Invalid token `{}`", static_cast<char>(b)), start, pos_));
    }
}

TokenKind Lexer::scan_non_ascii() {
    const uint32_t start = pos_;
    const utf8::Decoded d = utf8::decode(src_, pos_);
    if (!d.ok()) {
        // The bad bytes are consumed into the invalid token, so the next one starts behind them.
        pos_ += d.len;
        return invalid(utf8_error(d.status));
    }
    pos_ += d.len;
    const char32_t c = d.ch;
    if (is_unicode_space(c)) {
        // Takes in the rest of the run, so mixed ASCII and non-ASCII spaces form a single token.
        eat_whitespace();
        return TokenTag::WhiteSpace;
    }
    switch (c) {
        case 0x2026:
            return TokenTag::DotDotDot;
        case 0x00D7:
            return TokenOperator::Mult;
        case 0x00F7:
            return TokenOperator::Divide;
        case 0x2208:
            return TokenOperator::Inside;
        case 0x2209:
            return TokenOperator::NotInside;
        case 0x220B:
            return TokenOperator::Contains;
        case 0x220C:
            return TokenOperator::NotContains;
        case 0x2282:
            return TokenOperator::AnyInside;
        case 0x2283:
            return TokenOperator::ContainsAny;
        case 0x2284:
            return TokenOperator::NoneInside;
        case 0x2285:
            return TokenOperator::ContainsNone;
        case 0x2286:
            return TokenOperator::AllInside;
        case 0x2287:
            return TokenOperator::ContainsAll;
        case kAngleOpen:
            return lex_surrounded_ident(true, TokenTag::Identifier);
        default:
            return invalid(at(fmt::format("Invalid token `{}`", char_text(c)), start, pos_));
    }
}

// Stops in front of the first character that is not a space. An ill-formed sequence is left unread
// too, so that the next token reports it.
void Lexer::eat_whitespace() {
    while (pos_ < src_.size() && paced()) {
        const auto b = static_cast<unsigned char>(src_[pos_]);
        if (is_ascii_space(b)) {
            ++pos_;
            continue;
        }
        if (b < 0x80) return;
        const utf8::Decoded d = utf8::decode(src_, pos_);
        if (!d.ok() || !is_unicode_space(d.ch)) return;
        pos_ += d.len;
    }
}

void Lexer::eat_line_comment() {
    while (pos_ < src_.size() && paced()) {
        const auto b = static_cast<unsigned char>(src_[pos_]);
        if (b == '\n') {
            ++pos_;
            return;
        }
        if (b == '\r') {
            ++pos_;
            // Takes a carriage return and line feed as one line end.
            if (peek_byte() == '\n') ++pos_;
            return;
        }
        // An ill-formed sequence ends the comment unconsumed: the next token reports it.
        if (b < 0x80) {
            ++pos_;
            continue;
        }
        const utf8::Decoded d = utf8::decode(src_, pos_);
        if (!d.ok()) return;
        pos_ += d.len;
        // The two Unicode separators and the next-line character end a comment as well, and are
        // consumed with it.
        if (d.ch == 0x2028 || d.ch == 0x2029 || d.ch == 0x85) return;
    }
}

TokenKind Lexer::eat_block_comment() {
    // `pos_` is already behind the two opening bytes, so this is where the comment began, as the
    // unterminated error needs.
    const uint32_t start = pos_ - 2;
    while (pos_ < src_.size() && paced()) {
        const auto b = static_cast<unsigned char>(src_[pos_]);
        if (b == '*' && peek_byte(1) == '/') {
            pos_ += 2;
            return TokenTag::WhiteSpace;
        }
        if (b < 0x80) {
            ++pos_;
            continue;
        }
        const utf8::Decoded d = utf8::decode(src_, pos_);
        // Moves on even when decoding fails, so the invalid token covers the comment up to and
        // including the bad bytes.
        pos_ += d.len;
        if (!d.ok()) return invalid(utf8_error(d.status));
    }
    // Reached at the end of the source, and also when the pacing refuses to go on. The label marks
    // just the opening pair, not the whole comment.
    return invalid(SyntaxError("Unexpected end of file, expected multi-line comment to end.")
                       .with_labeled_span({start, 2}, Severity::Error, "Comment starts here."));
}

TokenKind Lexer::lex_ident() {
    // The first letter has already been consumed, so the word begins one byte back.
    const uint32_t start = pos_ - 1;
    eat_bytes([](unsigned char c) { return is_ident_byte(c); });
    const std::string_view word = src_.substr(start, pos_ - start);
    if (const auto kw = lookup_keyword(word)) return *kw;
    // Tried after the table and in this exact case only, unlike the table's case-insensitive
    // lookup.
    if (word == "NaN") return TokenTag::NaN;
    return TokenTag::Identifier;
}

TokenKind Lexer::lex_param() {
    const int b = peek_byte();
    if (is_ident_start(b)) {
        eat_bytes([](unsigned char c) { return is_ident_byte(c); });
        return TokenTag::Parameter;
    }
    if (b == '`') {
        ++pos_;
        return lex_surrounded_ident(false, TokenTag::Parameter);
    }
    if (b >= 0x80) {
        const utf8::Decoded d = utf8::decode(src_, pos_);
        if (!d.ok()) {
            // Takes the bad bytes along with the dollar sign, so both belong to one invalid token.
            pos_ += d.len;
            return invalid(utf8_error(d.status));
        }
        if (d.ch == kAngleOpen) {
            pos_ += d.len;
            return lex_surrounded_ident(true, TokenTag::Parameter);
        }
    }
    // A dollar sign with no name behind it is a token of its own, and what follows stays unread:
    // "$1" gives a dollar and then digits.
    return TokenTag::Dollar;
}

TokenKind Lexer::lex_surrounded_ident(bool angle, TokenTag tag) {
    // With no output string this pass only finds the end and checks the text; `ident_name` scans
    // again to build the name.
    if (auto err = scan_surrounded(src_, pos_, last_offset_, angle, nul_escapes_, nullptr))
        return invalid(std::move(*err));
    return tag;
}

// Rebuilds the name from the source, since the token carries only its span. A parameter's dollar
// sign is skipped, then the first byte tells a backtick, an angle bracket and a plain name apart.
// An empty result can mean a bad span, a scan that failed or a refusal by the watch.
std::string Lexer::ident_name(const Token& token) const {
    uint32_t p = token.span.offset;
    const uint32_t end = token.span.end();
    if (token.is(TokenTag::Parameter)) ++p;
    if (p >= end || end > src_.size()) return {};
    const unsigned char first = static_cast<unsigned char>(src_[p]);
    bool angle = false;
    if (first == '`') {
        p += 1;
    } else if (first == 0xE2 && src_.substr(p, 3) == "\u27E8") {
        // The opening angle bracket takes three bytes in UTF-8, the first being 0xE2. Other
        // characters share that byte, so all three are compared.
        p += 3;
        angle = true;
    } else if (end - p <= kStretch) {
        return std::string(src_.substr(p, end - p));
    } else {
        std::string out;
        out.reserve(end - p);
        // A long plain name is copied in pieces, each charged to the watch first; the last may be
        // shorter. On a refusal the part already copied is dropped.
        for (uint32_t at = p; at < end; at += kStretch) {
            const uint32_t n = std::min(kStretch, end - at);
            if (!watch_.keep_going(1 + n / sql::kTextBytesPerStep)) return {};
            out.append(src_.substr(at, n));
        }
        return out;
    }
    std::string out;
    if (scan_surrounded(src_, p, token.span.offset, angle, nul_escapes_, &out)) return {};
    return out;
}

}  // namespace engine::syn
