/*
 * Pins the text each kind of token shows in messages, and how kinds compare. A TokenKind is a tag
 * with a payload, built implicitly from a tag, a keyword, an operator or another of the lexer's
 * enums, so the tables can list enumerators directly. Operators are checked by position, the other
 * kinds one by one.
 */
#include <gtest/gtest.h>

#include "engine/syn/lexer/token.hpp"

namespace {

using namespace engine::syn;

TEST(TokenKindDescription, EveryTagAndPayloadHasItsMessageText) {
    struct Case {
        TokenKind kind;
        std::string_view text;
    };
    // Different kinds may share a text: single and double quoted forms read alike, and a glued
    // strand reads like a plain one. The text therefore cannot be used to recover the kind.
    const Case cases[] = {
        {TokenTag::WhiteSpace, "whitespace"},
        {Keyword::Select, "SELECT"},
        {Keyword::Ascending, "ASCENDING"},
        {Algorithm::EdDSA, "EDDSA"},
        {Algorithm::Rs512, "RS512"},
        {Language::English, "ENGLISH"},
        {Language::Turkish, "TURKISH"},
        {DistanceKind::Euclidean, "EUCLIDEAN"},
        {DistanceKind::Pearson, "PEARSON"},
        {VectorType::F64, "F64"},
        {VectorType::I16, "I16"},
        {TokenKind::open(Delim::Paren), "("},
        {TokenKind::open(Delim::Bracket), "["},
        {TokenKind::open(Delim::Brace), "{"},
        {TokenKind::close(Delim::Paren), ")"},
        {TokenKind::close(Delim::Bracket), "]"},
        {TokenKind::close(Delim::Brace), "}"},
        {QouteKind::Plain, "a strand"},
        {QouteKind::PlainDouble, "a strand"},
        {QouteKind::RecordId, "a record-id strand"},
        {QouteKind::RecordIdDouble, "a record-id strand"},
        {QouteKind::Uuid, "a uuid"},
        {QouteKind::UuidDouble, "a uuid"},
        {QouteKind::DateTime, "a datetime"},
        {QouteKind::DateTimeDouble, "a datetime"},
        {TokenTag::Parameter, "a parameter"},
        {TokenTag::Identifier, "an identifier"},
        {TokenTag::LeftChefron, "<"},
        {TokenTag::RightChefron, ">"},
        {TokenTag::Star, "*"},
        {TokenTag::Question, "?"},
        {TokenTag::Dollar, "$"},
        {TokenTag::ArrowRight, "->"},
        {TokenTag::ForwardSlash, "/"},
        {TokenTag::Dot, "."},
        {TokenTag::DotDot, ".."},
        {TokenTag::DotDotDot, "..."},
        {TokenTag::SemiColon, ";"},
        {TokenTag::PathSeperator, "::"},
        {TokenTag::Colon, ":"},
        {TokenTag::Comma, ","},
        {TokenTag::Vert, "|"},
        {TokenTag::At, "@"},
        {TokenTag::Eof, "Eof"},
        {TokenTag::Digits, "a number"},
        {TokenTag::NaN, "NaN"},
        {GluedKind::Number, "a number"},
        {GluedKind::Duration, "a duration"},
        {GluedKind::Strand, "a strand"},
        {GluedKind::Datetime, "a datetime"},
        {GluedKind::Uuid, "a uuid"},
        {TokenTag::Invalid, "Invalid"},
    };
    // The tag is printed because a text such as "a strand" does not identify the failing case.
    for (const auto& c : cases) EXPECT_EQ(c.kind.as_str(), c.text) << name(c.kind.tag);
}

TEST(TokenKindDescription, OperatorsShowTheirSymbolsInDeclarationOrder) {
    // The index is cast straight to TokenOperator, so the rows must follow the enum's order; an
    // operator inserted in the middle shifts all the later ones.
    const std::string_view symbols[] = {
        "!",  "+",  "-",  "÷",  "×", "%",  "||", "&&", "<=",  ">=", "*",  "**", "=",
        "==", "!=", "*=", "?=", "~", "!~", "*~", "?~", "∋",   "∌",  "⊇",  "⊃",  "⊅",
        "∈",  "∉",  "⊆",  "⊂",  "⊄", "@@", "+=", "-=", "+?=", "?:", "??", "<|", "|>",
    };
    for (size_t i = 0; i < std::size(symbols); ++i)
        EXPECT_EQ(TokenKind(static_cast<TokenOperator>(i)).as_str(), symbols[i]) << i;
    // Ties the table to the enum's numbering: its 39 symbols have indexes 0 to 38, and "|>" is the
    // last.
    EXPECT_EQ(TokenKind(TokenOperator::KnnClose).payload, 38);
}

TEST(TokenKindEquality, ComparesPayloadAndTag) {
    EXPECT_EQ(TokenKind(TokenOperator::Equal), TokenKind(TokenOperator::Equal));
    // Same tag, different payload: comparing tags alone would make these two equal.
    EXPECT_NE(TokenKind(TokenOperator::Equal), TokenKind(TokenOperator::Exact));
    EXPECT_NE(TokenKind::open(Delim::Paren), TokenKind::close(Delim::Paren));
    EXPECT_NE(TokenKind(Keyword::Access), TokenKind(TokenTag::Identifier));
    // Language names count as keyword-like although they come from an enum other than Keyword.
    EXPECT_TRUE(TokenKind(Language::English).is_keyword_like());
    EXPECT_FALSE(TokenKind(TokenTag::Identifier).is_keyword_like());
    // Here name gives the enumerator as it is spelled in the code, while as_str gives the message
    // text, "::" for this tag.
    EXPECT_EQ(name(TokenTag::PathSeperator), "PathSeperator");
    EXPECT_EQ(name(TokenTag::Qoute), "Qoute");
    EXPECT_EQ(name(TokenTag::Invalid), "Invalid");
}

}  // namespace
