/*
 * Turns token kinds and their payload enums into fixed text for messages. TokenKind::as_str
 * switches on the tag; tags with a payload convert it to its enum and look it up in a table, while
 * the others return a literal. The tables are indexed by enumerator value, so their order must
 * follow the enums in token.hpp, and a change to one needs the same change in the other. The views
 * returned here point at string literals, so they stay valid for the whole run. name() is
 * separate: it gives the tag's own spelling and ignores the payload.
 */
#include "engine/syn/lexer/token.hpp"

#include <iterator>

namespace engine::syn {
namespace {

// N is deduced from the table, so the bound follows its length. Payloads are plain bytes converted
// to enums unchecked, and a value beyond the table gives "?" in place of a read out of bounds.
template <typename E, size_t N>
std::string_view pick(const std::string_view (&table)[N], E e) {
    const auto i = static_cast<size_t>(e);
    return i < N ? table[i] : std::string_view("?");
}

// Indexed by TokenOperator: Divide is 3 and gives "÷", AllEqual is 15 and gives "*=".
constexpr std::string_view kOperators[] = {
    "!",  "+",  "-",  "÷",  "×", "%",  "||", "&&", "<=",  ">=", "*",  "**", "=",
    "==", "!=", "*=", "?=", "~", "!~", "*~", "?~", "∋",   "∌",  "⊇",  "⊃",  "⊅",
    "∈",  "∉",  "⊆",  "⊂",  "⊄", "@@", "+=", "-=", "+?=", "?:", "??", "<|", "|>",
};
// Catches an entry added or dropped here, but not two entries swapped, nor an enumerator added
// only to TokenOperator.
static_assert(std::size(kOperators) == 39);

constexpr std::string_view kAlgorithms[] = {
    "EDDSA", "ES256", "ES384", "ES512", "HS256", "HS384", "HS512",
    "PS256", "PS384", "PS512", "RS256", "RS384", "RS512",
};
constexpr std::string_view kLanguages[] = {
    "ARABIC",   "DANISH",  "DUTCH",     "ENGLISH", "FINNISH",   "FRENCH",
    "GERMAN",   "GREEK",   "HUNGARIAN", "ITALIAN", "NORWEGIAN", "PORTUGUESE",
    "ROMANIAN", "RUSSIAN", "SPANISH",   "SWEDISH", "TAMIL",     "TURKISH",
};
constexpr std::string_view kDistances[] = {
    "CHEBYSHEV", "COSINE", "EUCLIDEAN", "HAMMING", "JACCARD", "MANHATTAN", "MINKOWSKI", "PEARSON",
};
constexpr std::string_view kVectorTypes[] = {"F64", "F32", "I64", "I32", "I16"};

constexpr std::string_view kOpenDelims[] = {"(", "[", "{"};
constexpr std::string_view kCloseDelims[] = {")", "]", "}"};
// Single- and double-quoted openings are separate enumerators, so each description appears twice
// in a row.
constexpr std::string_view kQoutes[] = {
    "a strand", "a strand", "a record-id strand", "a record-id strand",
    "a uuid",   "a uuid",   "a datetime",         "a datetime",
};
constexpr std::string_view kGlued[] = {"a number", "a duration", "a strand", "a datetime",
                                       "a uuid"};

// Holds the enumerators' exact spelling, in TokenTag order, unlike the descriptions as_str gives:
// Digits is "Digits" here and "a number" there.
constexpr std::string_view kTagNames[] = {
    "WhiteSpace",   "Keyword",      "Algorithm",  "Language",  "Distance",  "VectorType",
    "Operator",     "OpenDelim",    "CloseDelim", "Qoute",     "Parameter", "Identifier",
    "LeftChefron",  "RightChefron", "Star",       "Question",  "Dollar",    "ArrowRight",
    "ForwardSlash", "Dot",          "DotDot",     "DotDotDot", "SemiColon", "PathSeperator",
    "Colon",        "Comma",        "Vert",       "At",        "Eof",       "Digits",
    "NaN",          "Glued",        "Invalid",
};
static_assert(std::size(kTagNames) == 33);

}  // namespace

std::string_view as_str(TokenOperator op) noexcept {
    return pick(kOperators, op);
}
std::string_view as_str(Algorithm a) noexcept {
    return pick(kAlgorithms, a);
}
std::string_view as_str(Language l) noexcept {
    return pick(kLanguages, l);
}
std::string_view as_str(DistanceKind d) noexcept {
    return pick(kDistances, d);
}
std::string_view as_str(VectorType v) noexcept {
    return pick(kVectorTypes, v);
}
std::string_view name(TokenTag t) noexcept {
    return pick(kTagNames, t);
}

// The payload accessors only reinterpret the byte, so each may be called only under its matching
// tag, as the cases here do.
std::string_view TokenKind::as_str() const noexcept {
    switch (tag) {
        case TokenTag::WhiteSpace:
            return "whitespace";
        case TokenTag::Keyword:
            // The qualifier is required: inside this member, a plain as_str would find the member
            // itself, which takes no argument, and hide the namespace functions.
            return syn::as_str(keyword());
        case TokenTag::Algorithm:
            return syn::as_str(algorithm());
        case TokenTag::Language:
            return syn::as_str(language());
        case TokenTag::Distance:
            return syn::as_str(distance());
        case TokenTag::VectorType:
            return syn::as_str(vector_type());
        case TokenTag::Operator:
            return syn::as_str(op());
        case TokenTag::OpenDelim:
            // OpenDelim and CloseDelim share the Delim payload, so the tag chooses the table:
            // Bracket gives "[" here and "]" below.
            return pick(kOpenDelims, delim());
        case TokenTag::CloseDelim:
            return pick(kCloseDelims, delim());
        case TokenTag::Qoute:
            return pick(kQoutes, qoute());
        case TokenTag::Parameter:
            return "a parameter";
        case TokenTag::Identifier:
            return "an identifier";
        case TokenTag::LeftChefron:
            return "<";
        case TokenTag::RightChefron:
            return ">";
        case TokenTag::Star:
            return "*";
        case TokenTag::Question:
            return "?";
        case TokenTag::Dollar:
            return "$";
        case TokenTag::ArrowRight:
            return "->";
        case TokenTag::ForwardSlash:
            return "/";
        case TokenTag::Dot:
            return ".";
        case TokenTag::DotDot:
            return "..";
        case TokenTag::DotDotDot:
            return "...";
        case TokenTag::SemiColon:
            return ";";
        case TokenTag::PathSeperator:
            return "::";
        case TokenTag::Colon:
            return ":";
        case TokenTag::Comma:
            return ",";
        case TokenTag::Vert:
            return "|";
        case TokenTag::At:
            return "@";
        case TokenTag::Eof:
            return "Eof";
        case TokenTag::Digits:
            return "a number";
        case TokenTag::NaN:
            return "NaN";
        case TokenTag::Glued:
            return pick(kGlued, glued());
        case TokenTag::Invalid:
            return "Invalid";
    }
    // Reached only when the tag holds a value outside the enum. With no default case, a compiler
    // can warn when a new tag is not handled above.
    return "?";
}

}  // namespace engine::syn
