/*
 * Checks how a syntax error, built from a message and byte spans, becomes the text a user reads.
 * The spans are resolved to lines and columns, each line is cut to an excerpt, and the result is
 * laid out with carets or dumped for diagnosis. Sources go in as raw bytes, while columns, excerpt
 * offsets and caret counts are in characters. The last tests render long sources under a watch,
 * expecting the same text as the unwatched call gives, or nothing once the statement must stop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "engine/err/dump.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/syn/error/rendered_error.hpp"
#include "engine/syn/error/syntax_error.hpp"
#include "engine/syn/parser/entry.hpp"
#include "syn_test_util.hpp"

namespace {

using namespace engine::syn;

// Offset and length are bytes of the source passed to render_on later; nothing ties the error to a
// source until then.
SyntaxError at(std::string_view msg, uint32_t offset, uint32_t length) {
    return SyntaxError(std::string(msg)).with_span({offset, length}, Severity::Error);
}

std::string render(std::string_view src, const SyntaxError& e) {
    return e.render_on(src).render();
}

TEST(SyntaxErrorChain, MessageFirstThenSpansInAttachOrder) {
    const SyntaxError e = SyntaxError("boom")
                              .with_span({1, 2}, Severity::Error)
                              .with_labeled_span({4, 1}, Severity::Suggestion, "here");
    EXPECT_EQ(e.message(), "boom");
    EXPECT_FALSE(e.input_exhausted());
    // Byte offsets count from 0 and columns from 1, so the spans at 1 and 4 come out at columns 2
    // and 5.
    const RenderedError r = e.render_on("abcdefg");
    ASSERT_EQ(r.errors, std::vector<std::string>{"boom"});
    ASSERT_EQ(r.snippets.size(), 2u);
    EXPECT_EQ(r.snippets[0].location, (Location{1, 2}));
    EXPECT_EQ(r.snippets[0].length, 2u);
    EXPECT_EQ(r.snippets[0].label, std::nullopt);
    EXPECT_EQ(r.snippets[1].location, (Location{1, 5}));
    EXPECT_EQ(r.snippets[1].label, std::optional<std::string>("here"));
    EXPECT_EQ(r.snippets[1].kind, Severity::Suggestion);

    // Copies are deep and keep the flag.
    SyntaxError copy = SyntaxError(e).with_input_exhausted();
    EXPECT_TRUE(copy.input_exhausted());
    // The flag is not part of what is rendered: flagged copy and unflagged original give equal
    // results.
    EXPECT_EQ(copy.render_on("abcdefg"), r);
}

TEST(SyntaxErrorChain, LongChainsAreReleasedWithoutRecursion) {
    SyntaxError e("deep");
    // Moving e into the call avoids a deep copy per step, which would make the loop quadratic. The
    // release itself is checked by the test ending: one nested destructor call per link would need
    // 200,000 stack frames.
    for (int i = 0; i < 200'000; ++i) e = std::move(e).with_span({0, 0}, Severity::Error);
    SyntaxError copy = e;
    EXPECT_EQ(copy.message(), "deep");
}

TEST(LocationRange, LinesAndCharacterColumns) {
    struct Case {
        std::string_view src;
        Span span;
        // Lines and columns count from 1 and the end is exclusive: {0, 3} over "abc" runs from
        // column 1 to column 4.
        Location start, end;
    };
    // A start at or past the source end is moved back onto the last character, so that there is
    // something to point at: {6, 0} and {60, 3} over "SELECT" both give columns 6 to 7. An empty
    // span inside the source stays empty, as {1, 0} over "abc" shows.
    const Case cases[] = {
        {"", {0, 0}, {1, 1}, {1, 2}},
        {"SELECT", {6, 0}, {1, 6}, {1, 7}},
        {"SELECT", {60, 3}, {1, 6}, {1, 7}},
        {"abc", {0, 3}, {1, 1}, {1, 4}},
        {"abc", {1, 0}, {1, 2}, {1, 2}},
        {"ab\ncd", {2, 1}, {1, 3}, {2, 1}},  // on the line break
        {"ab\ncd", {3, 2}, {2, 1}, {2, 3}},  // end past the last line: source end
        {"ab\ncd\n", {4, 1}, {2, 2}, {2, 3}},
        {"a\r\nbc", {4, 1}, {2, 2}, {2, 3}},  // "\r\n" counts like "\n"
        {"a\nbc", {3, 1}, {2, 2}, {2, 3}},
        {"a\r\nbc", {1, 1}, {1, 2}, {1, 2}},     // the "\r" belongs to the break
        {"\xc3\xa9 x", {3, 1}, {1, 3}, {1, 4}},  // é is two bytes, one column
        {"\xc3\xa9 x", {1, 1}, {1, 2}, {1, 2}},  // inside a character: the next one
        {"a\n\nb", {2, 1}, {2, 1}, {3, 1}},
        {"a\n", {2, 0}, {1, 1}, {1, 2}},
        {"\n", {1, 0}, {1, 1}, {1, 2}},
        {"x\xff y", {3, 1}, {1, 4}, {1, 5}},  // an ill-formed byte is one character
    };
    for (const auto& c : cases) {
        const auto [s, e] = Location::span_range(c.src, c.span);
        // Several cases share a source, so the offset is printed to tell them apart.
        EXPECT_EQ(s, c.start) << c.src << " @" << c.span.offset;
        EXPECT_EQ(e, c.end) << c.src << " @" << c.span.offset;
    }
}

TEST(SnippetCutting, TrimsAndCutsLongLines) {
    struct Case {
        std::string src;
        Span span;
        std::string source;
        // Counted from the start of the excerpt, not of the line: in "    ab!cd" the error is at
        // 6, four blanks are stripped, and 2 remains.
        size_t offset;
        size_t length;
        LineCut cut;
    };
    const std::string long_line = std::string(60, 'a') + "X" + std::string(139, 'b');
    // This line has just 71 characters and is still cut at its start, since the error lies 60
    // characters in; ten characters are kept before it. The full width is 80 including the dots: 3
    // + 74 + 3 when both ends are cut, 77 + 3 when the end alone is.
    const std::string long_start = std::string(60, 'a') + "X" + std::string(10, 'b');
    const std::string long_end = "X" + std::string(199, 'b');
    const Case cases[] = {
        {"    ab!cd", {6, 1}, "ab!cd", 2, 1, LineCut::None},
        {"\t\tab  ", {2, 2}, "ab", 0, 2, LineCut::None},
        {"SELECT\n     \nx", {9, 1}, "", 0, 1, LineCut::None},
        {"  x", {0, 1}, "  x", 0, 1, LineCut::None},  // the error column is never stripped
        {long_line,
         {60, 1},
         std::string(10, 'a') + "X" + std::string(63, 'b'),
         10,
         1,
         LineCut::Both},
        {long_start,
         {60, 1},
         std::string(10, 'a') + "X" + std::string(10, 'b'),
         10,
         1,
         LineCut::Start},
        {long_end, {0, 1}, "X" + std::string(76, 'b'), 0, 1, LineCut::End},
        {"ab\ncd", {1, 3}, "ab", 1, 1, LineCut::None},  // ends on another line: one caret
    };
    for (const auto& c : cases) {
        const RenderedError r = at("m", c.span.offset, c.span.length).render_on(c.src);
        // Asserted rather than expected, because the indexing below needs the snippet to exist.
        ASSERT_EQ(r.snippets.size(), 1u);
        const Snippet& s = r.snippets[0];
        EXPECT_EQ(s.source, c.source) << c.src;
        EXPECT_EQ(s.offset, c.offset) << c.src;
        EXPECT_EQ(s.length, c.length) << c.src;
        EXPECT_EQ(s.truncation, c.cut) << c.src;
    }
}

TEST(SnippetCutting, CountsCharactersNotBytes) {
    // 60 two-byte characters before the error: cut by characters, never inside one.
    std::string line;
    for (int i = 0; i < 60; ++i) line += "\xc3\xa9";
    line += "X";
    // Byte 120 is the X, after 60 characters of two bytes. The ten characters kept before it take
    // 20 bytes; a cut counting bytes would keep five.
    const RenderedError r = at("m", 120, 1).render_on(line);
    EXPECT_EQ(r.snippets[0].offset, 10u);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "\xc3\xa9";
    EXPECT_EQ(r.snippets[0].source, expected + "X");
}

TEST(SnippetCutting, MissingLineGivesAnEmptyExcerpt) {
    const Snippet s =
        Snippet::from_source_location("one line", {5, 1}, {5, 2}, std::nullopt, Severity::Error);
    EXPECT_EQ(s.source, "");
    EXPECT_EQ(s.length, 1u);
}

TEST(RenderedText, ExactLayout) {
    struct Case {
        std::string src;
        SyntaxError err;
        std::string text;
    };
    const std::string long_line = std::string(60, 'a') + "X" + std::string(139, 'b');
    std::string twelve_lines;
    for (int i = 0; i < 11; ++i) twelve_lines += "\n";
    twelve_lines += "SELEC * FROM t";
    // A caret row is the margin, blanks up to the error, the carets, a space and the label if
    // there is one, so unlabeled rows end in a space. With the start cut, the blanks also cover
    // the dots: 3 + 10 before the caret of the long line. A tab inside the excerpt counts as one
    // character. An empty span inside the text draws no caret, one at the source end draws one,
    // and an error without spans is its message alone.
    const Case cases[] = {
        {"", at("Unexpected end of file, expected an identifier", 0, 0),
         "Unexpected end of file, expected an identifier\n"
         " --> [1:1]\n"
         "  |\n"
         "1 | \n"
         "  | ^ \n"},
        {"SELECT", at("Unexpected end of file, expected an identifier", 6, 0),
         "Unexpected end of file, expected an identifier\n"
         " --> [1:6]\n"
         "  |\n"
         "1 | SELECT\n"
         "  |      ^ \n"},
        {"abc", at("zero", 1, 0),
         "zero\n"
         " --> [1:2]\n"
         "  |\n"
         "1 | abc\n"
         "  |   \n"},
        {"SELECT *\n\tFROM\tfoo WHERE", at("Unexpected token `an identifier`", 15, 3),
         "Unexpected token `an identifier`\n"
         " --> [2:7]\n"
         "  |\n"
         "2 | FROM\tfoo WHERE\n"
         "  |      ^^^ \n"},
        {long_line, at("m", 60, 1),
         "m\n"
         " --> [1:61]\n"
         "  |\n"
         "1 | ..." +
             std::string(10, 'a') + "X" + std::string(63, 'b') +
             "...\n"
             "  |              ^ \n"},
        {twelve_lines, at("m", 11, 5),
         "m\n"
         "  --> [12:1]\n"
         "   |\n"
         "12 | SELEC * FROM t\n"
         "   | ^^^^^ \n"},
        {"(a]",
         SyntaxError("Unexpected token `]` expected delimiter `)`")
             .with_span({2, 1}, Severity::Error)
             .with_labeled_span({0, 1}, Severity::Error, "expected this delimiter to close"),
         "Unexpected token `]` expected delimiter `)`\n"
         " --> [1:3]\n"
         "  |\n"
         "1 | (a]\n"
         "  |   ^ \n"
         " --> [1:1]\n"
         "  |\n"
         "1 | (a]\n"
         "  | ^ expected this delimiter to close\n"},
        {"x", SyntaxError("Invalid, non valid UTF-8 bytes, in source"),
         "Invalid, non valid UTF-8 bytes, in source\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.src, c.err), c.text) << c.src;
}

TEST(RenderedText, SeveralMessagesAndTheEngineError) {
    RenderedError r({"first", "second", "third"}, {});
    EXPECT_EQ(r.render(), "- first\ncaused by:\n    - second\n    - third\n");
    EXPECT_EQ(RenderedError().render(), "");

    Snippet s;
    s.source = "SELEC * FROM t";
    // The carets are placed by offset, left at its default here, and not by this column: they
    // start under the first character although the location says 5.
    s.location = {12, 5};
    s.length = 5;
    RenderedError one({"Parse failed"}, {s});
    EXPECT_EQ(one.render(), "Parse failed\n  --> [12:5]\n   |\n12 | SELEC * FROM t\n   | ^^^^^ \n");

    const engine::Error err = invalid_query(one);
    EXPECT_TRUE(err.is(engine::ErrorKind::InvalidQuery));
    // The engine error carries the rendering twice, as text behind a prefix and as a structured
    // detail.
    EXPECT_EQ(err.message(), "Parse error: " + one.render());
    ASSERT_NE(err.detail(0), nullptr);
    EXPECT_EQ(err.detail(0)->dump(), one.dump());
}

TEST(RenderedText, DiagnosticDump) {
    Snippet s;
    s.source = "a\"b";
    s.truncation = LineCut::Both;
    s.location = {2, 3};
    s.offset = 1;
    s.length = 4;
    s.label = "here";
    s.kind = Severity::Suggestion;
    EXPECT_EQ(RenderedError({"m"}, {s}).dump(),
              "RenderedError { errors: [\"m\"], snippets: [Snippet { source: \"a\\\"b\", "
              "truncation: Both, location: Location { line: 2, column: 3 }, offset: 1, length: 4, "
              "label: Some(\"here\"), kind: Suggestion }] }");
    // Inside the engine error, each snippet takes its own indented block in the multi-line form.
    EXPECT_EQ(engine::dump::to_dump(invalid_query(RenderedError({"m"}, {s})), true),
              "InvalidQuery(\n    RenderedError {\n        errors: [\n            \"m\",\n        "
              "],\n        snippets: [\n            Snippet {\n                source: "
              "\"a\\\"b\",\n                truncation: Both,\n                location: Location "
              "{\n                    line: 2,\n                    column: 3,\n                "
              "},\n                offset: 1,\n                length: 4,\n                label: "
              "Some(\n                    \"here\",\n                ),\n                kind: "
              "Suggestion,\n            },\n        ],\n    },\n)");
}

TEST(RenderedText, IllFormedSourceStaysValidText) {
    const std::string r = render("ab\xff\xfe cd", at("m", 0, 1));
    // Each ill-formed byte becomes a U+FFFD of its own, the bytes ef bf bd in UTF-8.
    EXPECT_NE(r.find("ab\xef\xbf\xbd\xef\xbf\xbd cd"), std::string::npos) << r;
}

// A long source is rendered a block at a time, the line read where it lies: the excerpt, its
// place and its carets are those the whole source rendered at once gives, over generated
// sources of long lines, white space of both kinds, characters of every length, ill-formed
// sequences, CRs and line breaks, with spans anywhere in them, at their ends and past them.
TEST(RenderedText, ALongSourceRendersAsTheWholeOfItDoes) {
    // Pieces also combine across their borders: a "\r" followed by a "\n" makes one line break.
    const std::string pieces[] = {"a", "Z", "0",    " ",        "\t",     "\n",     "\r\n",    "\r",
                                  "é", "😀", "\xff", "\xe2\x82", "\u2003", "\u3000", "\xc2\x85"};
    const uint32_t seeds = 300;
    for (uint32_t seed = 0; seed < seeds; ++seed) {
        // Source and spans all derive from the seed, so the seed printed on failure is enough to
        // repeat a case.
        std::mt19937 gen(seed);
        std::string src;
        // Past the length rendered at once; long runs of one piece and short mixes.
        const size_t size = kShortSource + std::uniform_int_distribution<size_t>(1, 200000)(gen);
        while (src.size() < size) {
            const std::string& p = pieces[gen() % std::size(pieces)];
            // About one run in four may reach 20,000 repeats, giving lines far wider than an
            // excerpt; the others have 1 to 8.
            const size_t run = gen() % 4 == 0 ? std::uniform_int_distribution<size_t>(1, 20000)(gen)
                                              : gen() % 8 + 1;
            for (size_t i = 0; i < run && src.size() < size; ++i) src += p;
        }
        // A third of the spans start at the source end or up to three bytes before it; the rest
        // start anywhere up to two bytes past it.
        const auto offset = static_cast<uint32_t>(
            gen() % 3 == 0 ? src.size() - std::min<size_t>(src.size(), gen() % 4)
                           : std::uniform_int_distribution<size_t>(0, src.size() + 2)(gen));
        const auto length = static_cast<uint32_t>(gen() % 3 == 0 ? 0 : gen() % 300);
        SyntaxError e = at("m", offset, length);
        if (gen() % 2) e = std::move(e).with_labeled_span({offset / 2, 5}, Severity::Error, "l");
        engine::sql::Watch watch;
        const std::optional<RenderedError> got = e.render_on(src, watch);
        ASSERT_TRUE(got) << "seed " << seed;
        EXPECT_EQ(got->render(), e.render_on(src).render())
            << "seed " << seed << ", span at " << offset << " of " << src.size();
    }
}

// A span over a long token marks no more than the excerpt shows, so that its error stays the size
// of the excerpt, while the snippet keeps the span's whole length.
TEST(RenderedText, ASpanOverALongTokenMarksNoMoreThanItsExcerpt) {
    std::string src;
    while (src.size() < (size_t{4} << 20)) src += "0123456789";
    const SyntaxError e = at("m", 0, static_cast<uint32_t>(src.size()));
    engine::sql::Watch watch;
    const std::optional<RenderedError> watched = e.render_on(src, watch);
    ASSERT_TRUE(watched);
    const std::string text = watched->render();
    EXPECT_EQ(text, e.render_on(src).render());
    // No start is cut, so 77 characters and three dots fill the 80 columns, and the carets run
    // under the dots as well.
    EXPECT_EQ(text, "m\n --> [1:1]\n  |\n1 | " + src.substr(0, 77) + "...\n  | " +
                        std::string(80, '^') + " \n");
    ASSERT_EQ(watched->snippets.size(), 1u);
    EXPECT_EQ(watched->snippets[0].length, src.size());

    // The same through a parse entry: a long number where an idiom must start.
    const engine::Result<engine::sql::Idiom> idiom = engine::syn::idiom(src);
    ASSERT_FALSE(idiom);
    // One caret per digit would make this message more than four million characters long.
    EXPECT_LT(idiom.error().message().size(), 400u) << idiom.error().message().substr(0, 400);
    EXPECT_NE(idiom.error().message().find("Unexpected token `a number`"), std::string::npos);
}

// Told at a look that its statement must stop, the rendering of a long source stops there.
TEST(RenderedText, ALongSourceStopsAtTheLookItsStatementStopsAt) {
    // The error is on the last character, so finding its line and column means passing over all 16
    // MiB.
    const std::string src = std::string(size_t{16} << 20, 'a') + "+";
    const SyntaxError e = at("m", static_cast<uint32_t>(src.size() - 1), 1);
    engine::sql::Context ctx;
    ctx.add_timeout(std::chrono::seconds(120));
    uint64_t looks = 0;
    {
        // With no look to stop at, this one just counts. The block ends it before the stopping one
        // below is made.
        const engine::sql::StopAtLook count({});
        engine::sql::Watch watch(ctx);
        ASSERT_TRUE(e.render_on(src, watch));
        looks = count.looks(0);
    }
    // A look every few megabytes of each pass.
    ASSERT_GE(looks, 4u);
    // Half the counted looks falls inside the rendering: with 4 looks, the stop is set at 2. The
    // minimum asserted above keeps it off the very start.
    const engine::sql::StopAtLook stop({looks / 2});
    engine::sql::Watch watch(ctx);
    EXPECT_FALSE(e.render_on(src, watch));
    EXPECT_TRUE(stop.stopped(0));
    // The stop is reported through the watch as a timeout, the kind of limit ctx was given; the
    // empty result alone does not say why.
    EXPECT_EQ(watch.check_done().error().kind(), engine::ErrorKind::QueryTimedout);
}

}  // namespace
