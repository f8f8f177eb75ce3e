/*
 * Builds patches between pairs of texts, applies them, and compares both the patch text and the
 * text that comes out. Hand-written tables pin the hunk format, fuzzy placement and error reasons,
 * while seeded random pairs check that applying a patch to its source gives its target. The later
 * tests run the same calls on texts of hundreds of kilobytes under a Watch, which carries a
 * statement's deadline or cancel, and under a step budget that the call counts down. A stop comes
 * back as an error, while a used-up budget comes back as a successful result holding no patch.
 */
#include "engine/sql/value/text_patch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::sql {
namespace {

// One row runs both ways: `before` and `after` must give exactly `patch`, and `patch` applied to
// `before` must give `after`.
struct MakeCase {
    const char* name;
    std::string before;
    std::string after;
    std::string patch;
};

// In the headers a length of 1 is left out, and an empty side is written with position 0, as in
// "-0,0". Positions otherwise start at 1. In the two-hunk row "jump" is character 21 of the
// source, but the first hunk grew the text from 11 to 12 characters, so the second header says 22.
// In the reverse row the first hunk shrinks 8 to 7, and 22 becomes 21.
TEST(TextPatch, MakesHunksWithContextInTheTextForm) {
    // In the multi-byte row the context "lo w" begins at character 4, though at byte 5, because
    // the accented letter before it takes two bytes. Changed and context text are percent-escaped
    // byte by byte, so one such letter shows as two escapes while counting once in the lengths.
    const std::vector<MakeCase> cases = {
        {"equal texts", "same", "same", ""},
        {"into empty", "", "abc", "@@ -0,0 +1,3 @@\n+abc\n"},
        {"to empty", "abc", "", "@@ -1,3 +0,0 @@\n-abc\n"},
        {"one character, no length", "a", "b", "@@ -1 +1 @@\n-a\n+b\n"},
        {"two hunks with word-aligned edits", "The quick brown fox jumps over the lazy dog.",
         "That quick brown fox jumped over a lazy dog.",
         "@@ -1,11 +1,12 @@\n Th\n-e\n+at\n  quick b\n"
         "@@ -22,18 +22,17 @@\n jump\n-s\n+ed\n  over \n-the\n+a\n  laz\n"},
        // The second hunk starts where the first one left the text, not in the source.
        {"positions after an earlier hunk count in its result",
         "That quick brown fox jumped over a lazy dog.",
         "The quick brown fox jumps over the lazy dog.",
         "@@ -1,8 +1,7 @@\n Th\n-at\n+e\n  qui\n"
         "@@ -21,17 +21,18 @@\n jump\n-ed\n+s\n  over \n-a\n+the\n  laz\n"},
        {"positions count characters, not bytes", "h\xc3\xa9llo w\xc3\xb6rld", "h\xc3\xa9llo world",
         "@@ -4,8 +4,8 @@\n lo w\n-%C3%B6\n+o\n rld\n"},
        {"characters outside the kept set are escaped", "",
         "`1234567890-=[]\\;',./~!@#$%^&*()_+{}|:\"<>? \t\n\xda\x80",
         "@@ -0,0 +1,46 @@\n+%601234567890-=%5B%5D%5C;',./~!@#$%25%5E&*()_+%7B%7D%7C:%22%3C%3E? "
         "%09%0A%DA%80\n"},
        {"a character beyond the basic plane counts once", "x\xf0\x9f\x98\x80y",
         "x\xf0\x9f\x98\x80z", "@@ -1,3 +1,3 @@\n x%F0%9F%98%80\n-y\n+z\n"},
    };
    for (const MakeCase& c : cases) {
        EXPECT_EQ(make_text_patch(c.before, c.after), c.patch) << c.name;
        auto applied = apply_text_patch(c.patch, c.before);
        // The assertion leaves the test on an error, so the dereference below is reached only with
        // a value.
        ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error().message();
        EXPECT_EQ(*applied, c.after) << c.name;
    }
}

// Holds no patch of its own: the rows share the one built at the top of the test and differ in the
// text it is applied to.
struct ApplyCase {
    const char* name;
    std::string text;
    std::string expected;
};

// A hunk that finds no place is not an error: the call still succeeds and that part of the text
// stays as it was. With the unrelated sentence both hunks are skipped, so the output equals the
// input.
TEST(TextPatch, PlacesHunksByFuzzyMatchAndSkipsThoseWithNoPlace) {
    // Two hunks, one near the start and one near the end, so that a row can show them placed
    // independently of the exact positions in their headers.
    const std::string patch = make_text_patch("The quick brown fox jumps over the lazy dog.",
                                              "That quick brown fox jumped over a lazy dog.");
    const std::vector<ApplyCase> cases = {
        {"exact", "The quick brown fox jumps over the lazy dog.",
         "That quick brown fox jumped over a lazy dog."},
        {"partial match near the place", "The quick red rabbit jumps over the tired tiger.",
         "That quick red rabbit jumped over a tired tiger."},
        {"no place for either hunk", "I am the very model of a modern major general.",
         "I am the very model of a modern major general."},
        {"shifted by a prefix", "PREFIX: The quick brown fox jumps over the lazy dog.",
         "PREFIX: That quick brown fox jumped over a lazy dog."},
    };
    for (const ApplyCase& c : cases) {
        auto applied = apply_text_patch(patch, c.text);
        ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error().message();
        EXPECT_EQ(*applied, c.expected) << c.name;
    }
}

// Replaces 100 characters in the middle of 200 with 120 others, giving 220. Only the outcome of
// the round trip is checked, so the way the edit is divided into hunks may change without breaking
// this test.
TEST(TextPatch, LongEditsAreSplitAndStillApply) {
    const std::string before(200, 'a');
    std::string after = before;
    after.replace(40, 100, std::string(120, 'b'));
    const std::string patch = make_text_patch(before, after);
    auto applied = apply_text_patch(patch, before);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    EXPECT_EQ(*applied, after);
}

// `message` is just the reason word; the loop puts the fixed sentence in front of it.
struct BadCase {
    const char* name;
    std::string patch;
    const char* message;
};

// Two reasons are told apart: an unknown mark at the start of a body line is MalformedPatch, while
// bad headers and bad escapes are InvalidInput. Position 0 is allowed only with length 0, so
// "-0,2" is refused although "-0,0" is what an empty side is written as. The %C3 row decodes to a
// lead byte with no continuation byte after it, which is not valid UTF-8.
TEST(TextPatch, UnreadablePatchesFailWithTheReason) {
    const std::vector<BadCase> cases = {
        {"no header", "hello\n", "InvalidInput"},
        {"header without ranges", "@@ -a +b @@\n", "InvalidInput"},
        {"header missing its closing", "@@ -1 +1\n-a\n", "InvalidInput"},
        {"position 0 with a length", "@@ -0,2 +1 @@\n-ab\n", "InvalidInput"},
        {"unknown line mark", "@@ -1 +1 @@\n*a\n", "MalformedPatch"},
        {"bad escape", "@@ -1 +1 @@\n-%zz\n", "InvalidInput"},
        {"cut escape", "@@ -1 +1 @@\n-%4\n", "InvalidInput"},
        {"escape of broken UTF-8", "@@ -1 +1 @@\n-%C3\n", "InvalidInput"},
    };
    for (const BadCase& c : cases) {
        auto applied = apply_text_patch(c.patch, "abc");
        ASSERT_FALSE(applied.has_value()) << c.name;
        // Each reason shares the one error kind, so only the message tells the rows apart.
        EXPECT_EQ(applied.error().kind(), ErrorKind::InvalidPatch) << c.name;
        EXPECT_EQ(applied.error().message(),
                  std::string("The JSON Patch contains invalid operations. ") + c.message)
            << c.name;
    }
}

TEST(TextPatch, AnEmptyPatchLeavesTheTextAsItIs) {
    auto applied = apply_text_patch("", "abc");
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(*applied, "abc");
}

// Texts from a small alphabet (so that edits share much), with multi-byte characters and
// line feeds (so that the line-level pass runs on the longer ones).
std::string random_text(std::mt19937& rng, size_t max_len) {
    // Whole characters or words per entry, so any joining of them is valid UTF-8. "%" and "+" are
    // in the set because both have a meaning in the patch text and must survive the round trip.
    static const std::vector<std::string> kPieces = {
        "a", "b", "c", " ", "\n", "the ", "line\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "%", "+"};
    // Counts pieces, not bytes: 30 pieces can reach 150 bytes, since the longest piece has 5. Both
    // ends are included, so an empty text can be drawn too.
    std::uniform_int_distribution<size_t> len(0, max_len);
    std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
    std::string out;
    for (size_t n = len(rng); n > 0; --n) out += kPieces[pick(rng)];
    return out;
}

// Makes one to four random insertions or deletions in its own copy of the text. The result stays
// valid UTF-8 if the input was, and may equal the input when an insertion draws nothing or a
// deletion has length 0.
std::string edited(std::mt19937& rng, std::string text) {
    std::uniform_int_distribution<int> edits(1, 4);
    for (int e = edits(rng); e > 0; --e) {
        // Built anew on each turn because the size changes with each edit. The upper end is the
        // size itself, which allows an insertion after the last byte and also works for an empty
        // text.
        std::uniform_int_distribution<size_t> at(0, text.size());
        size_t pos = at(rng);
        // Keep edits on character boundaries.
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
        if (rng() % 2 == 0) {
            text.insert(pos, random_text(rng, 6));
        } else {
            // Up to 7 bytes are erased, then the end moves forward past continuation bytes.
            // Starting at a three-byte character with a drawn length of 1, the end goes from 1 to
            // 3 and the whole character is removed.
            size_t end = std::min(text.size(), pos + rng() % 8);
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            text.erase(pos, end - pos);
        }
    }
    return text;
}

TEST(TextPatch, APatchTurnsItsSourceIntoItsTarget) {
    // A fixed seed repeats the same pairs on every run with the same standard library, so a
    // failing pair can be reproduced. Adding or reordering draws changes all the pairs after it.
    std::mt19937 rng(20261216);
    for (int i = 0; i < 400; ++i) {
        // Every fourth source is long, and since those indexes are even, it is paired with an
        // edited copy of itself. Odd indexes pair two unrelated short texts.
        const std::string a = random_text(rng, i % 4 == 0 ? 150 : 30);
        const std::string b = i % 2 == 0 ? edited(rng, a) : random_text(rng, 30);
        const std::string patch = make_text_patch(a, b);
        auto applied = apply_text_patch(patch, a);
        ASSERT_TRUE(applied.has_value()) << applied.error().message();
        ASSERT_EQ(*applied, b) << "from [" << a << "] to [" << b << "] by\n" << patch;
    }
}

// Patches between long texts (a text and a short word either way, two texts of many lines a
// few edits apart) stop with the statement's error
// once it is done, and otherwise turn their source into their target.
TEST(TextPatch, LongPatchesStopOnceTheStatementIsDoneAndApplyOtherwise) {
    std::mt19937 rng(20261230);
    std::string lines;
    while (lines.size() < 300000) lines += random_text(rng, 60) + "\n";
    const std::string edited_lines = edited(rng, lines);
    const std::pair<std::string, std::string> cases[] = {
        {lines, "an"}, {"an", lines}, {lines, edited_lines}};
    Context timed;
    // Already a second in the past, so the deadline has passed before the first step and the
    // outcome does not depend on the machine's speed.
    timed.add_deadline(Context::Clock::now() - std::chrono::seconds(1));
    Context cancelled;
    cancelled.cancel();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [a, b] = cases[i];
        // Tied to no context, so nothing stops this run; it gives the patch that the round trip
        // below needs.
        Watch unbounded;
        const Result<std::string> patch = make_text_patch(a, b, unbounded);
        ASSERT_TRUE(patch) << i;
        const Result<std::string> applied = apply_text_patch(*patch, a);
        ASSERT_TRUE(applied) << i << ": " << applied.error().message();
        // Compared as a bool so that a failure does not print texts of some 300,000 bytes.
        EXPECT_TRUE(*applied == b) << i;
        for (const auto& [ctx, kind] :
             {std::pair<const Context*, ErrorKind>{&timed, ErrorKind::QueryTimedout},
              {&cancelled, ErrorKind::QueryCancelled}}) {
            Watch watch(*ctx);
            const Result<std::string> stopped = make_text_patch(a, b, watch);
            ASSERT_FALSE(stopped) << i;
            EXPECT_TRUE(stopped.error().is(kind)) << i << ": " << stopped.error().message();
        }
    }
}

// A bound on the work leaves every patch it covers as the unbounded one makes it, and leaves the
// steps it did not take; past it there is no patch, and no more steps were taken than it gave.
// Drawn pairs of short texts and of long texts a few edits apart, then long unrelated texts.
TEST(TextPatch, ABoundedPatchIsTheUnboundedOneWithinItsBoundAndNoneBeyondIt) {
    // Checks the bounded form, whose result has three outcomes: a patch, no patch because the
    // budget ran out, or the statement's error.
    std::mt19937 rng(20270114);
    std::string lines;
    while (lines.size() < 200000) lines += random_text(rng, 60) + "\n";
    for (int i = 0; i < 200; ++i) {
        // One pair in twenty, ten in all, uses the long text with an edited copy; the rest stay
        // short to keep the comparison with the unbounded form quick.
        const bool long_pair = i % 20 == 0;
        const std::string a = long_pair ? lines : random_text(rng, 150);
        const std::string b = long_pair || i % 2 == 0 ? edited(rng, a) : random_text(rng, 150);
        Watch watch;
        // Passed by reference and lowered by the call, so it must be set again for each patch.
        uint64_t budget = uint64_t{1} << 26;
        const Result<std::optional<std::string>> bounded = make_text_patch(a, b, watch, budget);
        ASSERT_TRUE(bounded && *bounded) << i;
        EXPECT_EQ(**bounded, make_text_patch(a, b)) << i;
        EXPECT_LT(budget, uint64_t{1} << 26) << i;
    }
    std::string unrelated;
    while (unrelated.size() < 200000) unrelated += random_text(rng, 60);
    // Even the largest bound, 67,108,864 steps, is too small for two unrelated texts of this size.
    // The call itself succeeds, the optional inside is empty, and the budget ends at exactly 0.
    for (const uint64_t bound : {uint64_t{1000}, uint64_t{1} << 20, uint64_t{1} << 26}) {
        Watch watch;
        uint64_t budget = bound;
        const Result<std::optional<std::string>> cut =
            make_text_patch(lines, unrelated, watch, budget);
        ASSERT_TRUE(cut) << bound;
        EXPECT_FALSE(*cut) << bound;
        EXPECT_EQ(budget, 0u) << bound;
    }
    // The statement's own stop still answers with its error, bound or not.
    Context cancelled;
    cancelled.cancel();
    Watch watch(cancelled);
    uint64_t budget = uint64_t{1} << 26;
    const Result<std::optional<std::string>> stopped =
        make_text_patch(lines, unrelated, watch, budget);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(ErrorKind::QueryCancelled)) << stopped.error().message();
}

}  // namespace
}  // namespace engine::sql
