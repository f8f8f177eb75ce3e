#pragma once
// Tokens: a kind (a tag plus a one-byte payload) and a span into the source. A token
// owns no text; names and literal values are read from the source or the lexer when the
// parser consumes the token.

#include <cstdint>
#include <string_view>

#include "engine/syn/lexer/keyword.hpp"
#include "engine/syn/lexer/span.hpp"

namespace engine::syn {

// Payload of Operator tokens. `Star` and `Matches` are never lexed ("*" is the Star
// token, "@" is At); they serve the parsers' expectations.
enum class TokenOperator : uint8_t {
    Not,
    Add,
    Subtract,
    Divide,
    Mult,
    Modulo,
    Or,
    And,
    LessEqual,
    GreaterEqual,
    Star,
    Power,
    Equal,
    Exact,
    NotEqual,
    AllEqual,
    AnyEqual,
    Like,
    NotLike,
    AllLike,
    AnyLike,
    Contains,
    NotContains,
    ContainsAll,
    ContainsAny,
    ContainsNone,
    Inside,
    NotInside,
    AllInside,
    AnyInside,
    NoneInside,
    Matches,
    Inc,
    Dec,
    Ext,
    Tco,
    Nco,
    KnnOpen,
    KnnClose,
};

enum class Delim : uint8_t { Paren, Bracket, Brace };

// The opening of a quoted literal; its body is read later by a compound reader.
enum class QouteKind : uint8_t {
    Plain,
    PlainDouble,
    RecordId,
    RecordIdDouble,
    Uuid,
    UuidDouble,
    DateTime,
    DateTimeDouble,
};

// A literal read ahead whole by the parser; its value sits in the parser's glued slot.
enum class GluedKind : uint8_t { Number, Duration, Strand, Datetime, Uuid };

enum class Algorithm : uint8_t {
    EdDSA,
    Es256,
    Es384,
    Es512,
    Hs256,
    Hs384,
    Hs512,
    Ps256,
    Ps384,
    Ps512,
    Rs256,
    Rs384,
    Rs512,
};

// Same variant order as the analyzers' stemming languages and the index distances and
// vector types, so the parsers convert by index.
enum class Language : uint8_t {
    Arabic,
    Danish,
    Dutch,
    English,
    Finnish,
    French,
    German,
    Greek,
    Hungarian,
    Italian,
    Norwegian,
    Portuguese,
    Romanian,
    Russian,
    Spanish,
    Swedish,
    Tamil,
    Turkish,
};
enum class DistanceKind : uint8_t {
    Chebyshev,
    Cosine,
    Euclidean,
    Hamming,
    Jaccard,
    Manhattan,
    Minkowski,
    Pearson,
};
enum class VectorType : uint8_t { F64, F32, I64, I32, I16 };

enum class TokenTag : uint8_t {
    WhiteSpace,
    Keyword,
    Algorithm,
    Language,
    Distance,
    VectorType,
    Operator,
    OpenDelim,
    CloseDelim,
    Qoute,
    Parameter,
    Identifier,
    LeftChefron,
    RightChefron,
    Star,
    Question,
    Dollar,
    ArrowRight,
    ForwardSlash,
    Dot,
    DotDot,
    DotDotDot,
    SemiColon,
    PathSeperator,
    Colon,
    Comma,
    Vert,
    At,
    Eof,
    Digits,
    NaN,
    Glued,
    Invalid,
};

namespace detail {
template <typename E>
constexpr uint8_t u8(E e) {
    return static_cast<uint8_t>(e);
}
}  // namespace detail

struct TokenKind {
    TokenTag tag = TokenTag::Eof;
    // Zero for the tags without payload, so == compares kinds with their payload.
    uint8_t payload = 0;

    constexpr TokenKind() = default;
    constexpr TokenKind(TokenTag t) : tag(t) {}
    constexpr TokenKind(Keyword k) : tag(TokenTag::Keyword), payload(detail::u8(k)) {}
    constexpr TokenKind(Algorithm a) : tag(TokenTag::Algorithm), payload(detail::u8(a)) {}
    constexpr TokenKind(Language l) : tag(TokenTag::Language), payload(detail::u8(l)) {}
    constexpr TokenKind(DistanceKind d) : tag(TokenTag::Distance), payload(detail::u8(d)) {}
    constexpr TokenKind(VectorType v) : tag(TokenTag::VectorType), payload(detail::u8(v)) {}
    constexpr TokenKind(TokenOperator o) : tag(TokenTag::Operator), payload(detail::u8(o)) {}
    constexpr TokenKind(QouteKind q) : tag(TokenTag::Qoute), payload(detail::u8(q)) {}
    constexpr TokenKind(GluedKind g) : tag(TokenTag::Glued), payload(detail::u8(g)) {}
    static constexpr TokenKind open(Delim d) { return {TokenTag::OpenDelim, detail::u8(d)}; }
    static constexpr TokenKind close(Delim d) { return {TokenTag::CloseDelim, detail::u8(d)}; }

    constexpr Keyword keyword() const { return Keyword(payload); }
    constexpr Algorithm algorithm() const { return Algorithm(payload); }
    constexpr Language language() const { return Language(payload); }
    constexpr DistanceKind distance() const { return DistanceKind(payload); }
    constexpr VectorType vector_type() const { return VectorType(payload); }
    constexpr TokenOperator op() const { return TokenOperator(payload); }
    constexpr Delim delim() const { return Delim(payload); }
    constexpr QouteKind qoute() const { return QouteKind(payload); }
    constexpr GluedKind glued() const { return GluedKind(payload); }

    // Keywords, algorithms, languages, distances and vector types: words from the
    // keyword table, which also serve as identifiers where one is expected.
    constexpr bool is_keyword_like() const {
        return tag >= TokenTag::Keyword && tag <= TokenTag::VectorType;
    }

    // The description used in "Unexpected token" messages: "SELECT", "(", "a strand".
    std::string_view as_str() const noexcept;

    constexpr bool operator==(const TokenKind&) const = default;

  private:
    constexpr TokenKind(TokenTag t, uint8_t p) : tag(t), payload(p) {}
};

struct Token {
    Span span;
    TokenKind kind;

    constexpr bool is(TokenKind k) const { return kind == k; }
    constexpr bool is(TokenTag t) const { return kind.tag == t; }
    constexpr bool operator==(const Token&) const = default;
};

std::string_view as_str(TokenOperator op) noexcept;
std::string_view as_str(Algorithm a) noexcept;
std::string_view as_str(Language l) noexcept;
std::string_view as_str(DistanceKind d) noexcept;
std::string_view as_str(VectorType v) noexcept;

// The tag's variant name ("Qoute", "PathSeperator"), for diagnostics.
std::string_view name(TokenTag t) noexcept;

}  // namespace engine::syn
