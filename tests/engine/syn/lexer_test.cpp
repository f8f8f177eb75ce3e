/*
 * Source text is run through the lexer and the tokens are compared by kind and by byte span.
 * Whitespace and comments are tokens too, so the spans cover the source without gaps. Bad input
 * yields an Invalid token while its error is held in the lexer until take_error fetches it, and
 * lexing can go on in between. Readers such as lex_strand continue from a start token and must be
 * called right after that token was read. The last tests try misuse, very long inputs and
 * generated byte sequences.
 */
#include <gtest/gtest.h>

#include "engine/syn/lexer/lexer.hpp"
#include "syn_test_util.hpp"

namespace {

using namespace syn_test;
using K = TokenKind;
using Op = TokenOperator;

const K WS = TokenTag::WhiteSpace;
const K ID = TokenTag::Identifier;

TEST(LexerTokens, EveryOperatorAndPunctuation) {
    struct Case {
        std::string_view src;
        K kind;
    };
    const Case cases[] = {
        {"!~", Op::NotLike},
        {"!=", Op::NotEqual},
        {"!", Op::Not},
        {"%", Op::Modulo},
        {"&&", Op::And},
        {"(", K::open(Delim::Paren)},
        {"[", K::open(Delim::Bracket)},
        {"{", K::open(Delim::Brace)},
        {")", K::close(Delim::Paren)},
        {"]", K::close(Delim::Bracket)},
        {"}", K::close(Delim::Brace)},
        {"*~", Op::AllLike},
        {"*=", Op::AllEqual},
        {"**", Op::Power},
        {"*", TokenTag::Star},
        {"+?=", Op::Ext},
        {"+=", Op::Inc},
        {"+", Op::Add},
        {"-=", Op::Dec},
        {"->", TokenTag::ArrowRight},
        {"-", Op::Subtract},
        {"...", TokenTag::DotDotDot},
        {"..", TokenTag::DotDot},
        {".", TokenTag::Dot},
        {"::", TokenTag::PathSeperator},
        {":", TokenTag::Colon},
        {";", TokenTag::SemiColon},
        {",", TokenTag::Comma},
        {"@", TokenTag::At},
        {"<=", Op::LessEqual},
        {"<|", Op::KnnOpen},
        {"<", TokenTag::LeftChefron},
        {">=", Op::GreaterEqual},
        {">", TokenTag::RightChefron},
        {"==", Op::Exact},
        {"=", Op::Equal},
        {"?:", Op::Tco},
        {"?=", Op::AnyEqual},
        {"??", Op::Nco},
        {"?~", Op::AnyLike},
        {"?", TokenTag::Question},
        {"|>", Op::KnnClose},
        {"||", Op::Or},
        {"|", TokenTag::Vert},
        {"~", Op::Like},
        {"/", TokenTag::ForwardSlash},
        {"$", TokenTag::Dollar},
        {"\u2026", TokenTag::DotDotDot},
        {"×", Op::Mult},
        {"÷", Op::Divide},
        {"∈", Op::Inside},
        {"∉", Op::NotInside},
        {"∋", Op::Contains},
        {"∌", Op::NotContains},
        {"⊂", Op::AnyInside},
        {"⊃", Op::ContainsAny},
        {"⊄", Op::NoneInside},
        {"⊅", Op::ContainsNone},
        {"⊆", Op::AllInside},
        {"⊇", Op::ContainsAll},
        {"'", QouteKind::Plain},
        {"\"", QouteKind::PlainDouble},
        {"s'", QouteKind::Plain},
        {"s\"", QouteKind::PlainDouble},
        {"r'", QouteKind::RecordId},
        {"r\"", QouteKind::RecordIdDouble},
        {"u'", QouteKind::Uuid},
        {"u\"", QouteKind::UuidDouble},
        {"d'", QouteKind::DateTime},
        {"d\"", QouteKind::DateTimeDouble},
    };
    for (const auto& c : cases) {
        const auto toks = lex_all(c.src);
        // A shorter match would leave a second token, e.g. `!` and then something for `~`, so the
        // count checks that the longest operator wins.
        ASSERT_EQ(toks.size(), 1u) << c.src;
        EXPECT_EQ(toks[0].kind, c.kind) << c.src;
        // Spans count bytes, not characters: `∈` is one character but has the span {0, 3}.
        EXPECT_EQ(toks[0].span, (Span{0, static_cast<uint32_t>(c.src.size())})) << c.src;
    }
}

TEST(LexerTokens, LongestMatchAndSplits) {
    struct Case {
        std::string_view src;
        std::vector<K> kinds;
    };
    // There is no token for `<-` or `<->`; they come apart into pieces that a parser has to join.
    // In `a--b` the `--` starts a comment that takes the rest. A letter such as `s` opens a string
    // only at the start of a token, so `dogs'` is a word and a plain quote. Number suffixes are
    // separate identifiers, as in `10d`.
    const Case cases[] = {
        {"<-", {TokenTag::LeftChefron, Op::Subtract}},
        {"<->", {TokenTag::LeftChefron, TokenTag::ArrowRight}},
        {"a--b", {ID, WS}},
        {"a - -b", {ID, WS, Op::Subtract, WS, Op::Subtract, ID}},
        {"....", {TokenTag::DotDotDot, TokenTag::Dot}},
        {"|||", {Op::Or, TokenTag::Vert}},
        {"***", {Op::Power, TokenTag::Star}},
        {"===", {Op::Exact, Op::Equal}},
        {"+?=1", {Op::Ext, TokenTag::Digits}},
        {"a:b::c", {ID, TokenTag::Colon, ID, TokenTag::PathSeperator, ID}},
        {"123abc", {TokenTag::Digits, ID}},
        {"1.5dec", {TokenTag::Digits, TokenTag::Dot, TokenTag::Digits, ID}},
        {"-42", {Op::Subtract, TokenTag::Digits}},
        {"10d", {TokenTag::Digits, ID}},
        {"dogs'", {ID, QouteKind::Plain}},
        {"s", {ID}},
        {"NaN", {TokenTag::NaN}},
        {"nan NAN", {ID, WS, ID}},
        {"select selects", {Keyword::Select, WS, ID}},
        {"`select`", {ID}},
        {"$a_1", {TokenTag::Parameter}},
        {"$1", {TokenTag::Dollar, TokenTag::Digits}},
        {"$ x", {TokenTag::Dollar, WS, ID}},
        {"$`a b`", {TokenTag::Parameter}},
        {"$⟨x⟩", {TokenTag::Parameter}},
        {"$é", {TokenTag::Dollar, TokenTag::Invalid}},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(c.src), c.kinds) << c.src;
}

TEST(LexerTokens, WhitespaceAndCommentsAreWhiteSpaceTokens) {
    struct Case {
        std::string_view src;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"a  b", {{{0, 1}, ID}, {{1, 2}, WS}, {{3, 1}, ID}}},
        {"# c\r\nx", {{{0, 5}, WS}, {{5, 1}, ID}}},
        {"// c\nx", {{{0, 5}, WS}, {{5, 1}, ID}}},
        {"-- c\rx", {{{0, 5}, WS}, {{5, 1}, ID}}},
        {"# c\u2028x", {{{0, 6}, WS}, {{6, 1}, ID}}},
        {"# c\u0085x", {{{0, 5}, WS}, {{5, 1}, ID}}},
        {"#", {{{0, 1}, WS}}},
        {"/* a /* b */c", {{{0, 12}, WS}, {{12, 1}, ID}}},
        {"/**/", {{{0, 4}, WS}}},
        {"a\u00A0\u3000\t\nb", {{{0, 1}, ID}, {{1, 7}, WS}, {{8, 1}, ID}}},
        {"\v\f\r ", {{{0, 4}, WS}}},
    };
    for (const auto& c : cases) EXPECT_EQ(lex_all(c.src), c.tokens) << c.src;
}

TEST(LexerTokens, SpansTileTheSourceAndEofRepeats) {
    const std::string_view src =
        "SELECT * FROM test:⟨x⟩ WHERE a ∈ $b && c <|2,3|> /* c */ 'x' -- end\n;";
    Lexer lx(src);
    // End of the previous token. Each token has to start exactly there, which rules out gaps and
    // overlaps.
    uint32_t at = 0;
    for (Token t = lx.next_token(); !t.is(TokenTag::Eof); t = lx.next_token()) {
        EXPECT_EQ(t.span.offset, at);
        EXPECT_GT(t.span.length, 0u);
        EXPECT_NE(t.kind.tag, TokenTag::Invalid);
        at = t.span.end();
    }
    // Together with the check in the loop this shows that the tokens cover the source to its last
    // byte.
    EXPECT_EQ(at, src.size());
    // Eof has length zero at the end of the source and can be read again, so a caller may ask past
    // the end.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lx.next_token(), (Token{{static_cast<uint32_t>(src.size()), 0}, TokenTag::Eof}));

    Lexer empty("");
    EXPECT_EQ(empty.next_token(), (Token{{0, 0}, TokenTag::Eof}));
    EXPECT_EQ(empty.next_token(), (Token{{0, 0}, TokenTag::Eof}));
}

TEST(LexerNames, IdentifiersAndParametersGiveTheirNames) {
    struct Case {
        std::string_view src;
        std::string name;
    };
    // The name drops the `$` and the quotes and has its escapes resolved. The closing sign of the
    // other quote style needs no escape, as in `a⟩b` between backticks, and a raw line break may
    // stand in a quoted name.
    const Case cases[] = {
        {"abc_1", "abc_1"},
        {"_", "_"},
        {"$a_1", "a_1"},
        {"`héllo wörld`", "héllo wörld"},
        {"⟨日本⟩", "日本"},
        {"``", ""},
        {"`select`", "select"},
        {"`a\\`b`", "a`b"},
        {"`\\\\\\/\\b\\f\\n\\r\\t`", "\\/\b\f\n\r\t"},
        {"`a⟩b`", "a⟩b"},
        {"⟨a`b⟩", "a`b"},
        {"⟨a\\⟩b⟩", "a⟩b"},
        {"⟨a\\`b⟩", "a`b"},
        {"`line\nbreak`", "line\nbreak"},
        {"$`a b`", "a b"},
        {"$⟨x\\ty⟩", "x\ty"},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        const Token t = lx.next_token();
        ASSERT_TRUE(t.is(TokenTag::Identifier) || t.is(TokenTag::Parameter)) << c.src;
        // The token has to take the whole text, otherwise the name could come from a part of it.
        EXPECT_EQ(t.span.end(), c.src.size()) << c.src;
        EXPECT_EQ(lx.ident_name(t), c.name) << c.src;
    }

    // A name stays readable after the lexer has moved past later identifiers.
    Lexer lx("first second `third`");
    const Token a = lx.next_token();
    lx.next_token();
    const Token b = lx.next_token();
    lx.next_token();
    const Token c = lx.next_token();
    // Asked out of reading order, so the name has to follow from the token passed in and not from
    // the last one read.
    EXPECT_EQ(lx.ident_name(c), "third");
    EXPECT_EQ(lx.ident_name(a), "first");
    EXPECT_EQ(lx.ident_name(b), "second");
}

// Names hold NUL only as an import reads them: the "\0" escape the renderer writes, in both
// quotes and in parameter names; an ordinary query keeps refusing it.
TEST(Lexer, TheNulEscapeInNamesReadsOnlyWhereAskedFor) {
    using namespace std::string_literals;
    // The sources hold a backslash and a zero digit, not a NUL byte; the expected names use the
    // `s` suffix so that the NUL does not end them. In the last row the backslash itself is
    // escaped, so the name is a backslash followed by `0`.
    const struct {
        std::string src;
        std::string name;
    } cases[] = {
        {"`a\\0b`", "a\0b"s},
        {"⟨\\0\\0⟩", "\0\0"s},
        {"$`x\\0`", "x\0"s},
        {"`\\\\0`", "\\0"},
    };
    for (const auto& c : cases) {
        Lexer lx(c.src);
        // Has to be set before the token is read, since the escape is accepted or refused while
        // lexing.
        lx.set_nul_escapes(true);
        const Token t = lx.next_token();
        ASSERT_TRUE(t.is(TokenTag::Identifier) || t.is(TokenTag::Parameter)) << c.src;
        EXPECT_EQ(t.span.end(), c.src.size()) << c.src;
        EXPECT_EQ(lx.ident_name(t), c.name) << c.src;
        // A name without a NUL used no NUL escape, so there is no refusal to check.
        if (c.name.find('\0') == std::string::npos) continue;
        // A fresh lexer with the default setting turns the same text into an Invalid token.
        Lexer plain(c.src);
        EXPECT_TRUE(plain.next_token().is(TokenTag::Invalid)) << c.src;
        EXPECT_TRUE(plain.take_error().message().starts_with("Invalid escape character `0`"))
            << c.src;
    }
}

// The first Invalid token of `src` and the error stored for it.
struct Failure {
    Token token;
    ErrorShape error;
};
// Stops at the first Invalid token and takes its error at once, so the token and the error belong
// together. Source without one is recorded as a test failure and gives an empty result.
Failure first_failure(std::string_view src) {
    Lexer lx(src);
    for (Token t = lx.next_token(); !t.is(TokenTag::Eof); t = lx.next_token()) {
        if (t.is(TokenTag::Invalid)) {
            EXPECT_TRUE(lx.has_error());
            return {t, shape(lx.take_error())};
        }
    }
    ADD_FAILURE() << "no Invalid token in " << src;
    return {};
}

TEST(LexerErrors, InvalidTokensCarryTheirError) {
    // The rows with this message expect no spans, so such an error does not point into the source.
    const std::string utf8 = "Invalid, non valid UTF-8 bytes, in source";
    const std::string nul =
        "Invalid null byte in source, null bytes are not valid NimbralQL characters";
    struct Case {
        std::string src;
        ErrorShape error;
    };
    // A bad escape is marked from the opening quote through the offending character: in `⟨a\q⟩`
    // that is 3 + 1 + 1 + 1 = 6 bytes. An open comment is marked only at its two opening bytes.
    // The third field is set where the text ends inside a name or a multi-byte character. Sources
    // with a NUL give their length, since the constructor would otherwise stop at it.
    const Case cases[] = {
        {"a & b",
         {"Invalid token `&`, single `&` are not a valid token, did you mean `&&`?", {{2, 1}}}},
        {"+? x", {"Invalid token `+?` did you maybe mean `+?=` ?", {{0, 2}}}},
        {"+?", {"Invalid token `+?` did you maybe mean `+?=` ?", {{0, 2}}}},
        {"^", {"Invalid token `^`", {{0, 1}}}},
        {"\\", {"Invalid token `\\`", {{0, 1}}}},
        {"é", {"Invalid token `é`", {{0, 2}}}},
        {"abcé", {"Invalid token `é`", {{3, 2}}}},
        {"\u2028", {"Invalid token `\u2028`", {{0, 3}}}},
        {"x /* open", {"Unexpected end of file, expected multi-line comment to end.", {{2, 2}}}},
        {"`abc", {"Unexpected end of file, expected identifier to end with ```", {{0, 4}}, true}},
        {"`a\\", {"Unexpected end of file, expected identifier to end with ```", {{0, 3}}, true}},
        {"⟨abc", {"Unexpected end of file, expected identifier to end with `⟩`", {{0, 6}}, true}},
        {"$`ab", {"Unexpected end of file, expected identifier to end with ```", {{0, 4}}, true}},
        {"`a\\q`",
         {"Invalid escape character `q` for identifier, valid characters are `\\`, "
          "```, `/`, `b`, `f`, `n`, `r`, or `t`",
          {{0, 4}}}},
        {"⟨a\\q⟩",
         {"Invalid escape character `q` for identifier, valid characters are `\\`, "
          "`⟩`, `/`, `b`, `f`, `n`, `r`, or `t`",
          {{0, 6}}}},
        {"`a\\é`",
         {"Invalid escape character `é` for identifier, valid characters are `\\`, "
          "```, `/`, `b`, `f`, `n`, `r`, or `t`",
          {{0, 5}}}},
        {std::string("`a\0b`", 5), {nul, {{0, 3}}}},
        // Outside strings and names a NUL is an invalid token like any other stray byte.
        {std::string("x\0", 2), {std::string("Invalid token `\0`", 17), {{1, 1}}}},
        {"\x80", {utf8, {}}},
        {"\xff", {utf8, {}}},
        {"\xc0\x80", {utf8, {}}},          // overlong NUL
        {"\xe0\x80\xaf", {utf8, {}}},      // overlong "/"
        {"\xed\xa0\x80", {utf8, {}}},      // surrogate
        {"\xf4\x90\x80\x80", {utf8, {}}},  // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", {utf8, {}}},
        {"\xe2\x88x", {utf8, {}}},
        {"\xe2\x88", {utf8, {}, true}},  // cut short by the end
        {"\xf0\x9f\x98", {utf8, {}, true}},
        {"  \xff", {utf8, {}}},
        {"# a\xff b", {utf8, {}}},
        {"/* \xff */", {utf8, {}}},
        {"$\xff", {utf8, {}}},
        {"`a\xff`", {utf8, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(first_failure(c.src).error, c.error) << c.src;
}

TEST(LexerErrors, BufferedInvalidTokensKeepTheirOwnErrors) {
    // A parser looking ahead reads both tokens before it reports the first.
    Lexer lx("& \xff");
    // The three tokens are `&`, the space and the bad byte, so two errors are held by the time the
    // first is asked for.
    const Token amp = lx.next_token();
    lx.next_token();
    const Token bad = lx.next_token();
    ASSERT_TRUE(amp.is(TokenTag::Invalid));
    ASSERT_TRUE(bad.is(TokenTag::Invalid));
    // Taken in reverse order on purpose: the token passed in selects the error, not the order of
    // arrival.
    const SyntaxError second = lx.take_error(bad);
    const SyntaxError first = lx.take_error(amp);
    EXPECT_EQ(shape(first).message,
              "Invalid token `&`, single `&` are not a valid token, did you mean `&&`?");
    EXPECT_EQ(spans(first), (std::vector<Span>{{0, 1}}));
    EXPECT_EQ(shape(second).message, "Invalid, non valid UTF-8 bytes, in source");
    // Taking an error removes it, so none is left after both were fetched.
    EXPECT_FALSE(lx.has_error());
}

TEST(LexerErrors, CommentsConsumeNulBytes) {
    // The explicit lengths keep the bytes after the NUL in the source. The NUL stays inside the
    // comment's token, and the `a` after it is still read.
    EXPECT_EQ(kinds(std::string("# c\0d\na", 7)), (std::vector<K>{WS, ID}));
    EXPECT_EQ(kinds(std::string("/* \0 */a", 8)), (std::vector<K>{WS, ID}));
}

TEST(LexerErrors, LexingGoesOnAfterAnInvalidToken) {
    // The literal is split because `\xffa` would be read as one hex escape.
    EXPECT_EQ(kinds("\xff"
                    "a"),
              (std::vector<K>{TokenTag::Invalid, ID}));
    EXPECT_EQ(kinds("  \xff"), (std::vector<K>{WS, TokenTag::Invalid}));
    // The comment ends before the bad byte, which gets a token of its own.
    EXPECT_EQ(kinds("# a\xff"), (std::vector<K>{WS, TokenTag::Invalid}));
    // "$" and the bad sequence after it are one token.
    const auto toks = lex_all("$\xe2\x88 x");
    // The Invalid token, the space and `x`: `$` and the two bytes of the cut sequence make up the
    // first three bytes.
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_EQ(toks[0], (Token{{0, 3}, TokenTag::Invalid}));
    // A later error does not replace one still held: each is taken in its turn.
    Lexer lx("^ ~ \\");
    // Five tokens, counting the two spaces, bring the lexer past both bad characters.
    for (int i = 0; i < 5; ++i) lx.next_token();
    // Called without a token, take_error gives the oldest error still held.
    EXPECT_EQ(lx.take_error().message(), "Invalid token `^`");
    EXPECT_EQ(lx.take_error().message(), "Invalid token `\\`");
    EXPECT_FALSE(lx.has_error());
}

TEST(LexerErrors, OpenBlockCommentIsLabelled) {
    Lexer lx("SELECT /* never closed");
    // Skips `SELECT` and the space. The comment then starts at offset 7, which the rendering shows
    // as column 8.
    lx.next_token();
    lx.next_token();
    ASSERT_TRUE(lx.next_token().is(TokenTag::Invalid));
    EXPECT_EQ(lx.take_error().render_on(lx.source()).render(),
              "Unexpected end of file, expected multi-line comment to end.\n"
              " --> [1:8]\n"
              "  |\n"
              "1 | SELECT /* never closed\n"
              "  |        ^^ Comment starts here.\n");
}

TEST(LexerPosition, RewindingRepeatsTokens) {
    Lexer lx("abc + 12");
    const Token a = lx.next_token();
    lx.next_token();
    const Token plus = lx.next_token();
    lx.next_token();
    const Token digits = lx.next_token();
    EXPECT_TRUE(digits.is(TokenTag::Digits));

    // The number readers re-read the bytes of a Digits token.
    lx.reset_to(digits.span.offset);
    EXPECT_EQ(lx.peek_byte(), '1');
    EXPECT_EQ(lx.peek_byte(1), '2');
    EXPECT_EQ(lx.peek_byte(2), -1);

    lx.reset_to(plus.span.offset);
    EXPECT_EQ(lx.position(), plus.span.offset);
    // reset_to moves both offsets. The next token is measured from the last one, so `+` comes back
    // with the same span.
    EXPECT_EQ(lx.last_offset(), plus.span.offset);
    EXPECT_EQ(lx.next_token(), plus);
    lx.reset_to(a.span.offset);
    EXPECT_EQ(lx.next_token(), a);
    // Advancing past the end stops at the end.
    lx.advance(100);
    EXPECT_TRUE(lx.at_end());
}

TEST(LexerPosition, InternalFaultsEndTheProcess) {
    // In this style the child process runs the test binary anew instead of only forking, which
    // also works when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // reset_to only goes backwards: after `a` the lexer stands at offset 1, so 3 is refused
    // although it is within the source.
    EXPECT_DEATH(
        {
            Lexer lx("a b");
            lx.next_token();
            lx.reset_to(3);
        },
        "assertion failed: offset <= self.offset\\(\\)");
    // Nothing was lexed, so no error is held; callers check has_error or an Invalid token first.
    EXPECT_DEATH(
        {
            Lexer lx("a");
            (void)lx.take_error();
        },
        "fatal");
    // Reading another token after the quote moves the lexer on, and lex_strand can no longer
    // continue from `q`.
    EXPECT_DEATH(
        {
            Lexer lx("'a' b");
            const Token q = lx.next_token();
            lx.next_token();
            (void)lx.lex_strand(q);
        },
        "The start token given to compound was not the last token consumed.");
    // The token was the last one read, but an identifier does not open a string.
    EXPECT_DEATH(
        {
            Lexer lx("a");
            (void)lx.lex_strand(lx.next_token());
        },
        "Invalid start of strand compound token");
}

TEST(LexerLimits, VeryLongInputs) {
    // 1,048,576 repetitions, enough to show recursion per character or a small length limit.
    const size_t n = 1 << 20;
    {
        const std::string word(n, 'a');
        const auto toks = lex_all(word);
        ASSERT_EQ(toks.size(), 1u);
        EXPECT_EQ(toks[0], (Token{{0, static_cast<uint32_t>(n)}, ID}));
    }
    {
        // Nesting is only a parser matter: delimiters are flat tokens.
        const std::string opens(n, '(');
        EXPECT_EQ(lex_all(opens).size(), n);
    }
    {
        // Repeats comments of each style with whitespace between them. The `z` at the end must
        // still be its own token at the right offset, so no comment may run on into it.
        std::string comments;
        while (comments.size() < n) comments += "/* /* */ -- x\n# y\r\n  ";
        const auto toks = lex_all(comments + "z");
        EXPECT_EQ(toks.back(), (Token{{static_cast<uint32_t>(comments.size()), 1}, ID}));
    }
    {
        const std::string open = "/*" + std::string(n, '*');
        const auto f = first_failure(open);
        EXPECT_EQ(f.token.span, (Span{0, static_cast<uint32_t>(open.size())}));
    }
    {
        // A long line renders cut, whatever its length.
        const std::string line = std::string(n, 'x') + " ^";
        // `^` is the first invalid character, after n letters and a space, so it stands in column
        // n + 2.
        const auto f = first_failure(line);
        Lexer lx(line);
        // first_failure already took the error, so an equal message is placed on the token's span
        // again for rendering.
        SyntaxError e = SyntaxError(f.error.message).with_span(f.token.span, Severity::Error);
        const RenderedError r = e.render_on(line);
        ASSERT_EQ(r.snippets.size(), 1u);
        EXPECT_EQ(r.snippets[0].location, (Location{1, n + 2}));
        // The text before the marked character is dropped, leaving nine letters, the space and
        // `^`.
        EXPECT_EQ(r.snippets[0].truncation, LineCut::Start);
        EXPECT_EQ(r.snippets[0].source, "xxxxxxxxx ^");
    }
}

TEST(LexerLimits, ArbitraryBytesNeverBreakTheLexer) {
    // Bytes that matter to some rule, plus fragments of multi-byte characters.
    const std::string_view alphabet[] = {
        "'",
        "\"",
        "`",
        "\\",
        "/",
        "*",
        "-",
        "+",
        "?",
        "=",
        "<",
        "|",
        ">",
        ".",
        "$",
        "u",
        "s",
        "d",
        "r",
        "{",
        "}",
        "0",
        "9",
        "_",
        "a",
        "F",
        "#",
        "\n",
        "\r",
        " ",
        std::string_view("\0", 1),
        "\xe2",
        "\x9f",
        "\xa9",
        "\xe2\x9f\xa8",
        "\xe2\x9f\xa9",
        "\xc3",
        "\xa9",
        "\xff",
        "\xf0\x9f",
        "\xed\xa0\x80",
        "é",
        "∈",
        "…",
    };
    // A fixed start value makes each run produce the same inputs, so a failing round can be
    // repeated. It must not be zero, because shifts and xors would then give only zeros.
    uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string src;
        // 0 to 39 pieces, so the empty source occurs as well.
        const size_t parts = next() % 40;
        for (size_t i = 0; i < parts; ++i) src += alphabet[next() % std::size(alphabet)];
        Lexer lx(src);
        // No piece is longer than 3 bytes, so a source has at most 117. The limit is far above
        // that and bounds the loop should tokens stop advancing.
        for (int steps = 0; steps < 1000; ++steps) {
            const Token t = lx.next_token();
            ASSERT_LE(t.span.end(), src.size()) << round;
            if (t.is(TokenTag::Eof)) break;
            // Starts as success and takes on whichever error this step produces, so that all of
            // them go through the same rendering check.
            ParseResult<void> status;
            if (t.is(TokenTag::Invalid)) {
                // Taken at once, so errors do not pile up in the lexer from step to step.
                status = lx.take_error();
            } else if (t.is(QouteKind::Plain) || t.is(QouteKind::PlainDouble)) {
                // The readers are called directly after their start token, as they require. Each
                // picks up where the token ended and may move the lexer on or fail.
                if (auto r = lx.lex_strand(t); !r) status = std::move(r).error();
            } else if (t.is(QouteKind::Uuid) || t.is(QouteKind::UuidDouble)) {
                if (auto r = lx.lex_uuid(t); !r) status = std::move(r).error();
            } else if (t.is(TokenTag::ForwardSlash)) {
                if (auto r = lx.lex_regex_body(t); !r) status = std::move(r).error();
            } else if (t.is(TokenTag::Digits) || t.is(TokenOperator::Add)) {
                if (auto r = lx.lex_compound_integer(t); !r) status = std::move(r).error();
            } else if (t.is(TokenTag::Identifier) || t.is(TokenTag::Parameter)) {
                (void)lx.ident_name(t);
            }
            if (!status) {
                // Rendering looks up the error's spans in the source, so it also tests that they
                // fit the text.
                const RenderedError r = status.error().render_on(src);
                ASSERT_FALSE(r.errors.empty());
                (void)r.render();
                // A failed reader may stop partway. This brings the last offset level with the
                // position, as reset_to does, before the next token is read.
                lx.set_last_offset(lx.position());
            }
            // Checked after the readers as well, since they move the position without going
            // through next_token here.
            ASSERT_LE(lx.position(), src.size());
        }
    }
}

}  // namespace
