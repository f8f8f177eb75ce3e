#include <gtest/gtest.h>

#include <optional>

#include "engine/syn/lexer/lexer.hpp"
#include "syn_test_util.hpp"

namespace {

using namespace syn_test;

const std::string kNul =
    "Invalid null byte in source, null bytes are not valid NimbralQL characters";
const std::string kUtf8 = "Invalid, non valid UTF-8 bytes, in source";

// Lexes the opening token of `src` and runs `read` on it; also reports where the next
// token starts.
template <typename F>
auto open_and_read(Lexer& lx, F read) {
    const Token opening = lx.next_token();
    return read(lx, opening);
}

ParseResult<std::string> strand(Lexer& lx) {
    return open_and_read(lx, [](Lexer& l, const Token& t) { return l.lex_strand(t); });
}

TEST(StrandBody, ValuesWithEveryEscape) {
    struct Case {
        std::string_view src;
        std::string value;
    };
    const Case cases[] = {
        {"'abc'", "abc"},
        {"\"abc\"", "abc"},
        {"s'abc'", "abc"},
        {"s\"abc\"", "abc"},
        {"''", ""},
        {"'a\"b'", "a\"b"},
        {"\"a'b\"", "a'b"},
        {"'\\\\\\/\\b\\f\\n\\r\\t\\''", "\\/\b\f\n\r\t'"},
        {"\"\\\"\"", "\""},
        {"'\\u{1F600}'", "\U0001F600"},
        {"'\\u{e9}'", "é"},
        {"'\\u{00000A}'", "\n"},
        {"'\\u00e9\\u00C9'", "éÉ"},
        {"'\\uD83D\\uDE00'", "\U0001F600"},
        {"'\\uFFFF'", "\uFFFF"},
        {"'line\nbreak\r\n'", "line\nbreak\r\n"},
        {"'héllo ⟨x⟩ \U0001F600'", "héllo ⟨x⟩ \U0001F600"},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        const auto r = strand(lx);
        ASSERT_TRUE(r.has_value()) << c.src << ": " << r.error().message();
        EXPECT_EQ(*r, c.value) << c.src;
        EXPECT_EQ(lx.last_offset(), c.src.size()) << c.src;
        EXPECT_TRUE(lx.next_token().is(TokenTag::Eof)) << c.src;
    }
}

// The renderer writes NUL as "\0"; a lexer set to read it back (an import) takes exactly that
// form, and every other way of writing NUL stays refused.
TEST(StrandBody, TheNulEscapeReadsOnlyWhereAskedFor) {
    using namespace std::string_literals;
    struct Case {
        std::string src;
        bool nul_escapes;
        std::optional<std::string> value;  // else the error
        std::string error;
    };
    const Case cases[] = {
        {"'a\\0b'", true, "a\0b"s, ""},
        {"\"k\\0\\0\"", true, "k\0\0"s, ""},
        {"'\\\\0'", true, "\\0", ""},
        {"'\\0'", false, std::nullopt,
         "Invalid escape character `0`, valid characters are `\\`, `'`, `/`, `b`, `f`, `n`, `r`, "
         "`t`, or `u` "},
        {"'\\u{0}'", true, std::nullopt, "Null bytes are not allowed in strings"},
        {"'a\0b'"s, true, std::nullopt, kNul},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        lx.set_nul_escapes(c.nul_escapes);
        const auto r = strand(lx);
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << c.src << ": " << r.error().message();
            EXPECT_EQ(*r, *c.value) << c.src;
        } else {
            ASSERT_FALSE(r.has_value()) << c.src;
            EXPECT_EQ(r.error().message(), c.error) << c.src;
        }
    }
}

TEST(StrandBody, TheNextTokenFollowsTheLiteral) {
    Lexer lx("'a b' : x");
    ASSERT_TRUE(strand(lx).has_value());
    EXPECT_EQ(lx.next_token(), (Token{{5, 1}, TokenTag::WhiteSpace}));
    EXPECT_EQ(lx.next_token(), (Token{{6, 1}, TokenTag::Colon}));
}

TEST(StrandBody, Errors) {
    struct Case {
        std::string src;
        ErrorShape error;
    };
    const std::string eof = "Unexpected end of file, expected strand to end";
    const std::string lead =
        "Unicode escape sequence encoding a leading surrogate needs to be followed by a "
        "trailing surrogate";
    const std::string bad_cp = "Unicode escape sequences encode invalid character codepoint";
    const std::string null = "Null bytes are not allowed in strings";
    const std::string brace = "Missing end brace `}` of unicode escape sequence";
    const Case cases[] = {
        {"'abc", {eof, {{0, 4}}, true}},
        {"'abc\\", {eof, {{0, 5}}, true}},
        {"\"abc'", {eof, {{0, 5}}, true}},
        {"'\\q'",
         {"Invalid escape character `q`, valid characters are `\\`, `'`, `/`, `b`, "
          "`f`, `n`, `r`, `t`, or `u` ",
          {{0, 3}}}},
        {"'\\\"'",
         {"Invalid escape character `\"`, valid characters are `\\`, `'`, `/`, `b`, "
          "`f`, `n`, `r`, `t`, or `u` ",
          {{0, 3}}}},
        {"\"\\''",
         {"Invalid escape character `'`, valid characters are `\\`, `\"`, `/`, `b`, "
          "`f`, `n`, `r`, `t`, or `u` ",
          {{0, 3}}}},
        {"'x\\é'",
         {"Invalid escape character `é`, valid characters are `\\`, `'`, `/`, `b`, "
          "`f`, `n`, `r`, `t`, or `u` ",
          {{0, 5}}}},
        {"'\\u{110000}'", {bad_cp, {{0, 11}}}},
        {"'\\u{D800}'", {bad_cp, {{0, 9}}}},
        {"'\\uDC00'", {bad_cp, {{0, 7}}}},
        {"'\\u0000'", {null, {{0, 7}}}},
        {"'\\u{0}'", {null, {{0, 6}}}},
        {"'\\u{}'", {null, {{0, 5}}}},
        {"'\\uD83D\\u0041'", {lead, {{0, 13}}}},
        {"'\\uD83Dx'", {lead, {{0, 8}}}},
        {"'\\uD83D\\x'", {lead, {{0, 9}}}},
        {"'\\uD83D", {lead, {{0, 7}}}},
        {"'\\uD83D\\uZ'",
         {"Invalid character `Z` in unicode escape sequence, must be a hex digit.", {{0, 10}}}},
        {"'\\u{1234567}'", {brace, {{0, 11}}}},
        {"'\\u{12x}'", {brace, {{0, 7}}}},
        {"'\\u{12", {eof, {{0, 6}}}},
        {"'\\u{", {eof, {{0, 4}}}},
        {"'\\u12", {"Missing characters after unicode escape sequence", {{0, 5}}}},
        {"'\\u12g4'",
         {"Invalid character `g` in unicode escape sequence, must be a hex digit.", {{0, 6}}}},
        {std::string("'a\0b'", 5), {kNul, {{0, 3}}}},
        {std::string("'\\\0'", 4), {kNul, {{0, 3}}}},
        {"'a\xff'", {kUtf8, {}}},
        {"'a\xed\xa0\x80'", {kUtf8, {}}},
        {"'a\xe2\x82", {kUtf8, {}, true}},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        const auto r = strand(lx);
        ASSERT_FALSE(r.has_value()) << c.src;
        EXPECT_EQ(shape(r.error()), c.error) << c.src;
    }
}

TEST(UuidBody, SixteenBytesInOrder) {
    const UuidBytes expected = {0x01, 0x92, 0xd8, 0xa4, 0x5e, 0x3b, 0x7c, 0x1a,
                                0x9f, 0x00, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45};
    for (std::string_view src :
         {"u'0192d8a4-5e3b-7c1a-9f00-AbCdEf012345'", "u\"0192D8A4-5E3B-7C1A-9F00-abcdef012345\""}) {
        Lexer lx(src);
        const auto r = open_and_read(lx, [](Lexer& l, const Token& t) { return l.lex_uuid(t); });
        ASSERT_TRUE(r.has_value()) << src << ": " << r.error().message();
        EXPECT_EQ(*r, expected);
        EXPECT_EQ(lx.last_offset(), src.size());
    }
}

TEST(UuidBody, Errors) {
    struct Case {
        std::string_view src;
        ErrorShape error;
    };
    const Case cases[] = {
        {"u'0192d8a4x5e3b-7c1a-9f00-abcdef012345'",
         {"Unexpected character `x` expected `-`", {{10, 1}}}},
        {"u'0192d8", {"Unexpected end of file, expected UUID token to finish", {{0, 8}}}},
        {"u'0192g8a4-5e3b-7c1a-9f00-abcdef012345'",
         {"Unexpected character `g` expected hexidecimal digit", {{6, 1}}}},
        {"u'0192d8a4-5e3b-7c1a-9f00-abcdef01234é'",
         {"Unexpected character `é` expected hexidecimal digit", {{37, 2}}}},
        {"u'0192d8a4-5e3b-7c1a-9f00-abcdef012345",
         {"Unexpected end of file, expected character `'`", {{0, 38}}}},
        {"u'0192d8a4-5e3b-7c1a-9f00-abcdef012345\"",
         {"Unexpected character `\"` expected `'`", {{38, 1}}}},
        {"u' 0192d8a4-5e3b-7c1a-9f00-abcdef012345'",
         {"Unexpected character ` ` expected hexidecimal digit", {{2, 1}}}},
        {"u'0192d8a4-5e3b-7c1a-9f00-abcdef0123\xff", {kUtf8, {}}},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        const auto r = open_and_read(lx, [](Lexer& l, const Token& t) { return l.lex_uuid(t); });
        ASSERT_FALSE(r.has_value()) << c.src;
        EXPECT_EQ(shape(r.error()), c.error) << c.src;
    }
}

TEST(RegexBody, BodiesAndErrors) {
    struct Case {
        std::string src;
        std::optional<std::string> body;
        ErrorShape error;
    };
    const Case cases[] = {
        {"/a\\/b/", "a/b", {}},
        {"/\\d+/", "\\d+", {}},
        {"/é[a-z]*/i", "é[a-z]*", {}},
        {"/abc", std::nullopt, {"Failed to lex regex, unexpected eof", {{0, 4}}}},
        {"/abc\\/", std::nullopt, {"Failed to lex regex, unexpected eof", {{0, 6}}}},
        {"/a\xff/", std::nullopt, {"Invalid token: string is not valid utf-8", {{0, 3}}}},
        {"/a\xe2\x82",
         std::nullopt,
         {"Invalid token: found eof inside multi byte character", {{0, 4}}}},
        {std::string("/a\0/", 4), std::nullopt, {kNul, {{0, 3}}}},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        const auto r =
            open_and_read(lx, [](Lexer& l, const Token& t) { return l.lex_regex_body(t); });
        if (c.body) {
            ASSERT_TRUE(r.has_value()) << c.src << ": " << r.error().message();
            EXPECT_EQ(*r, *c.body);
        } else {
            ASSERT_FALSE(r.has_value()) << c.src;
            EXPECT_EQ(shape(r.error()), c.error) << c.src;
        }
    }

    // A parser that looked past the "/" rewinds to just after it before reading.
    Lexer lx("/a b/ x");
    const Token slash = lx.next_token();
    lx.next_token();
    lx.next_token();
    lx.reset_to(slash.span.end());
    const auto r = lx.lex_regex_body(slash);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "a b");
    EXPECT_EQ(lx.next_token(), (Token{{5, 1}, TokenTag::WhiteSpace}));
}

TEST(UnsignedInteger, ValuesAndErrors) {
    struct Case {
        std::string_view src;
        uint64_t max;
        std::optional<uint64_t> value;
        ErrorShape error;
    };
    const uint64_t u64 = UINT64_MAX;
    const Case cases[] = {
        {"5", u64, 5, {}},
        {"+5", u64, 5, {}},
        {"1_0", u64, 10, {}},
        {"1__", u64, 1, {}},
        {"007", u64, 7, {}},
        {"18446744073709551615", u64, u64, {}},
        {"255", 255, 255, {}},
        {"4294967295", 4294967295u, 4294967295u, {}},
        {"5.x", u64, 5, {}},
        {"5 x", u64, 5, {}},
        {"-5", u64, std::nullopt, {"Invalid integer: invalid digit found in string", {{0, 2}}}},
        {"18446744073709551616",
         u64,
         std::nullopt,
         {"Invalid integer: number too large to fit in target type", {{0, 20}}}},
        {"256",
         255,
         std::nullopt,
         {"Invalid integer: number too large to fit in target type", {{0, 3}}}},
        {"4294967296",
         4294967295u,
         std::nullopt,
         {"Invalid integer: number too large to fit in target type", {{0, 10}}}},
        {"5e3",
         u64,
         std::nullopt,
         {"Invalid token, found unexpected character `e after integer token", {{0, 2}}}},
        {"5x",
         u64,
         std::nullopt,
         {"Invalid token, found unexpected character `x after integer token", {{0, 2}}}},
        {"5é",
         u64,
         std::nullopt,
         {"Invalid token, found unexpected character `é after integer token", {{0, 3}}}},
        {"5\xff", u64, std::nullopt, {kUtf8, {}}},
        {"5.5",
         u64,
         std::nullopt,
         {"Unexpected character `.` starting float, only integers are allowed here", {{1, 1}}}},
        {"+",
         u64,
         std::nullopt,
         {"Unexpected end of file, expected a number token digit", {{0, 1}}}},
        {"+x", u64, std::nullopt, {"Invalid number token, expected a digit, found: x", {{0, 2}}}},
        {"+_1", u64, std::nullopt, {"Invalid number token, expected a digit, found: _", {{0, 2}}}},
        {"'a'", u64, std::nullopt, {"Unexpected token a strand, expected integer", {{0, 1}}}},
        {"x", u64, std::nullopt, {"Unexpected token an identifier, expected integer", {{0, 1}}}},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        const auto r = open_and_read(
            lx, [&](Lexer& l, const Token& t) { return l.lex_compound_integer(t, c.max); });
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << c.src << ": " << r.error().message();
            EXPECT_EQ(*r, *c.value) << c.src;
        } else {
            ASSERT_FALSE(r.has_value()) << c.src;
            EXPECT_EQ(shape(r.error()), c.error) << c.src;
        }
    }

    // The integer ends before a "." that does not start a fraction.
    Lexer lx("5.x");
    ASSERT_TRUE(lx.lex_compound_integer(lx.next_token()).has_value());
    EXPECT_EQ(lx.next_token(), (Token{{1, 1}, TokenTag::Dot}));
}

TEST(UnsignedInteger, UnderscoresAreStrippedWithoutCopyingWhenAbsent) {
    std::string storage = "untouched";
    const std::string_view plain = "12345";
    EXPECT_EQ(strip_underscores(plain, storage).data(), plain.data());
    EXPECT_EQ(storage, "untouched");
    EXPECT_EQ(strip_underscores("_1_000__0_", storage), "10000");
    EXPECT_EQ(strip_underscores("___", storage), "");
}

}  // namespace
