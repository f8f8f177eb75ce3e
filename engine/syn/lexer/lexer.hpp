#pragma once
// The lexer: source bytes to tokens, one at a time, on demand. Whitespace and comments
// come out as WhiteSpace tokens, so the spans of all tokens tile the source. Quoted
// literals and regular expressions yield only their opening token; when the parser knows
// what it expects it calls a compound reader, which reads the rest straight from the
// bytes. Bad input never stops the lexer: next_token yields Invalid and keeps the error.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/ctx/watch.hpp"
#include "engine/syn/error/parse_result.hpp"
#include "engine/syn/error/syntax_error.hpp"
#include "engine/syn/lexer/token.hpp"

namespace engine::syn {

using UuidBytes = std::array<uint8_t, 16>;

// Longest source a lexer accepts: every offset fits in 32 bits.
inline constexpr size_t kMaxSourceLength = 4294967295u;

class Lexer {
  public:
    // `source` must outlive the lexer and be at most kMaxSourceLength bytes; the parse
    // entries refuse longer text before they get here.
    explicit Lexer(std::string_view source);

    // The next token, WhiteSpace included. After the end it keeps returning Eof with the
    // span (last_offset, 0).
    Token next_token();

    std::string_view source() const noexcept { return src_; }
    // The read position: where the next token or compound read begins.
    uint32_t position() const noexcept { return pos_; }
    // Where the token being scanned begins (the end of the previous one).
    uint32_t last_offset() const noexcept { return last_offset_; }
    bool at_end() const noexcept { return pos_ >= src_.size(); }
    // One past the last byte any read so far may have looked at: the furthest read position,
    // and the character a read looks at there. A parse whose reach stays within the source
    // gives the same result whatever text follows the source.
    uint64_t reach() const noexcept {
        return uint64_t{std::max(reach_, pos_)} + kLookBeyond;
    }
    // Notes that a reader outside the lexer (a datetime or duration) looked from `at`.
    void note_read(size_t at) noexcept {
        reach_ = std::max(reach_, static_cast<uint32_t>(std::min(at, src_.size())));
    }

    // Moves the read position back to `offset` (taken from a token, never beyond the
    // current position) and sets last_offset there too.
    void reset_to(uint32_t offset);
    void set_last_offset(uint32_t offset) noexcept { last_offset_ = offset; }
    // Reads "\0" in strands and in surrounded identifiers (names, record-id keys) as the NUL
    // character, the form the renderer writes it in: only an import, which reads back what the
    // store held, asks for it.
    void set_nul_escapes(bool on) noexcept { nul_escapes_ = on; }

    // Whether the statement of the built-in call that parses (sql::call_watch) had to stop: the
    // read then jumped to the end of the source, so whatever the parse made of it stands for
    // nothing, and `stop_error` is the answer.
    bool stopped() const noexcept { return watch_.stopped(); }
    Status stop_error() const { return watch_.check_done(); }

    // The errors behind Invalid tokens, each kept with its token's start so that tokens the
    // parser has looked ahead at keep their own. `take_error()` takes the oldest; taking an
    // absent error is an internal fault.
    bool has_error() const noexcept { return !errors_.empty(); }
    bool has_error(const Token& t) const noexcept;
    SyntaxError take_error();
    SyntaxError take_error(const Token& t);

    // The name an Identifier or Parameter token stands for: the word itself, or the body of
    // a surrounded identifier with its escapes resolved. Read again from the source, so a
    // name stays available however far the parser has looked ahead. A long word is copied a
    // stretch at a time under the watch: none once the parse must stop.
    std::string ident_name(const Token& token) const;

    // --- Compound readers. `opening` must be the last token produced (its end equals
    // last_offset). On success the literal's span runs from the opening's start and the
    // next token starts after it.

    // The value of a strand opened by Qoute Plain or PlainDouble, escapes resolved.
    ParseResult<std::string> lex_strand(const Token& opening);
    // The sixteen bytes of a uuid opened by Qoute Uuid or UuidDouble.
    ParseResult<UuidBytes> lex_uuid(const Token& opening);
    // The body of a regular expression opened by ForwardSlash, up to the closing "/",
    // with "\/" turned into "/". The caller compiles it; a compile failure is reported as
    // "Invalid regex: " and the reason, spanning from the "/" to position().
    ParseResult<std::string> lex_regex_body(const Token& opening);
    // An unsigned integer opened by Digits or Operator Add/Subtract, at most `max`.
    ParseResult<uint64_t> lex_compound_integer(const Token& opening, uint64_t max = UINT64_MAX);

    // --- Small readers, shared with the number and datetime readers. `start` is where
    // the literal being read began; errors span from it.

    // A digit, then digits and underscores.
    ParseResult<void> eat_required_digits(uint32_t start);
    ParseResult<uint16_t> read_hex4(uint32_t start);
    ParseResult<uint8_t> read_hex_digit(uint32_t start);
    // `out.size()` bytes, two hex digits each.
    ParseResult<void> read_hex_bytes(uint32_t start, std::span<uint8_t> out);
    ParseResult<void> expect_char(uint32_t start, char32_t expected);

    // --- Byte reader.

    // The byte `ahead` places after the read position, or -1 past the end.
    int peek_byte(size_t ahead = 0) const noexcept {
        const size_t i = static_cast<size_t>(pos_) + ahead;
        return i < src_.size() ? static_cast<unsigned char>(src_[i]) : -1;
    }
    void advance(uint32_t n = 1) noexcept;
    // Decodes and consumes the character at the read position; fails on ill-formed UTF-8
    // (and at the end, which callers check first).
    ParseResult<char32_t> read_char();
    Span span_from(uint32_t start) const noexcept { return {start, pos_ - start}; }

    // Checks the compound protocol for `opening` and moves last_offset to its start.
    void begin_compound(const Token& opening);

  private:
    // What is read is counted on the watch a stretch at a time, by its bytes: a long run in
    // stretches, short tokens as they add up to one. A step for every few bytes, as the parser
    // builds something for most tokens, which are a few bytes each.
    static constexpr uint32_t kStretch = uint32_t{1} << 16;
    static constexpr uint32_t kBytesPerStep = 8;
    // How far past its position a read looks: one UTF-8 character, or a two-byte operator's
    // second byte from its first.
    static constexpr uint32_t kLookBeyond = 4;
    // Counts what was read since the last count; once the statement must stop, moves the read
    // to the end of the source and answers false.
    bool pace();
    bool paced() { return pos_ < horizon_ || pace(); }
    // Where a stretch from `at` ends: at most the end of the source.
    uint32_t stretch_from(uint32_t at) const noexcept;
    // Reads bytes while `keep` holds of them, stretch by stretch.
    template <typename Keep>
    void eat_bytes(Keep keep);
    TokenKind scan();
    TokenKind invalid(SyntaxError e);
    TokenKind scan_non_ascii();
    void eat_whitespace();
    void eat_line_comment();
    TokenKind eat_block_comment();
    TokenKind lex_ident();
    TokenKind lex_param();
    TokenKind lex_surrounded_ident(bool angle, TokenTag tag);

    std::string_view src_;
    uint32_t pos_ = 0;
    // The furthest read position the parser moved back from.
    uint32_t reach_ = 0;
    uint32_t last_offset_ = 0;
    std::vector<std::pair<uint32_t, SyntaxError>> errors_;
    // Reused to build strand and regex bodies.
    std::string scratch_;
    bool nul_escapes_ = false;
    // Mutable: a long name is copied out under it too (ident_name).
    mutable sql::Watch watch_ = sql::call_watch();
    // Where the bytes read were last counted, and where they are next.
    uint32_t paced_ = 0;
    uint32_t horizon_ = 0;
};

// `text` without its underscores; `text` itself when it holds none (`storage` untouched).
std::string_view strip_underscores(std::string_view text, std::string& storage);

}  // namespace engine::syn
