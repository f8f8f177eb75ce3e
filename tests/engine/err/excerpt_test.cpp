// What a message quotes of its input: one excerpt, cut where a character starts and ended with
// "...", and one bound that all the fields of an error message share.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/err/error.hpp"
#include "engine/err/excerpt.hpp"

namespace engine {
namespace excerpt_test {

struct ExcerptCase {
    std::string text;
    size_t bytes;
    std::string shown;
};

TEST(Excerpt, CutsWhereACharacterStartsAndMarksTheCut) {
    const std::string e = "\xC3\xA9";            // two bytes
    const std::string snowman = "\xE2\x98\x83";  // three bytes
    const ExcerptCase cases[] = {
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc..."},
        {"abcd", 0, "..."},
        // A character across the bound is left out whole.
        {"a" + e + e, 2, "a..."},
        {"a" + e + e, 3, "a" + e + "..."},
        {snowman + snowman, 5, snowman + "..."},
        {snowman + snowman, 2, "..."},
        // A text cut already to the bound is not cut again.
        {"abc...", 3, "abc..."},
        {"ab...", 3, "ab..."},
        // Dots that are not only the mark past the cut are input like any other.
        {"abcd...", 3, "abc..."},
        {"a.b.c.d", 3, "a.b..."},
    };
    for (const ExcerptCase& c : cases) {
        EXPECT_EQ(excerpt(c.text, c.bytes), c.shown) << c.text << " to " << c.bytes;
        // Cutting twice to the same bound changes nothing.
        EXPECT_EQ(excerpt(excerpt(c.text, c.bytes), c.bytes), c.shown) << c.text;
    }
}

struct SharesCase {
    std::vector<size_t> sizes;
    size_t bytes;
    std::vector<size_t> shares;
};

TEST(Excerpt, TextsOfOneMessageShareItsBound) {
    const SharesCase cases[] = {
        {{}, 10, {}},
        {{3, 4}, 10, {3, 4}},
        {{5, 5}, 10, {5, 5}},
        {{100}, 10, {10}},
        {{100, 100}, 10, {5, 5}},
        // A short text is shown whole; the long ones share what it leaves.
        {{2, 100, 100}, 10, {2, 4, 4}},
        {{100, 1, 100, 3}, 12, {4, 1, 4, 3}},
        // A text longer than an even share, but shorter than the others, gets that share too.
        {{4, 100}, 6, {3, 3}},
    };
    for (const SharesCase& c : cases) {
        std::vector<size_t> shares(c.sizes.size(), 99);
        excerpt_shares(c.sizes, c.bytes, shares);
        EXPECT_EQ(shares, c.shares);
        size_t total = 0;
        for (size_t s : shares) total += s;
        EXPECT_LE(total, c.bytes);
    }
}

// A field of a higher layer whose text is as long as its input.
struct Long final : ErrorDetail {
    explicit Long(std::string t) : text(std::move(t)) {}
    std::string render() const override { return text; }
    std::string text;
};

constexpr ErrorKind kEveryKind[] = {
#define QVR_ERROR(name, fields, message) ErrorKind::name,
#include "engine/err/error_catalogue.inc"
#undef QVR_ERROR
};

// Four fields of `bytes` each (more than any message inserts), each of its own characters, one
// of two-byte characters and one a detail.
std::vector<ErrorField> fields_of(size_t bytes) {
    std::string accents;
    accents.reserve(bytes);
    while (accents.size() + 2 <= bytes) accents += "\xC3\xA9";
    return {std::string(bytes, 'a'), std::move(accents),
            std::make_shared<const Long>(std::string(bytes, 'c')), std::string(bytes, 'd')};
}

size_t common_start(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

TEST(Excerpt, EveryMessageStaysFlatPastTheBoundAndKeepsItsStart) {
    const std::vector<ErrorField> small_fields = fields_of(1000);
    // Past the bound for one field alone, and far past it.
    const std::vector<ErrorField> large[] = {fields_of(size_t{100} << 10),
                                             fields_of(size_t{1} << 20)};
    for (const ErrorKind kind : kEveryKind) {
        SCOPED_TRACE(std::string(Error::kind_name(kind)));
        const std::string empty = Error(kind, {"", "", "", ""}).message();
        const std::string small = Error(kind, small_fields).message();
        if (small == empty) continue;  // inserts no text
        // The fields' texts come in whole under the bound.
        EXPECT_GE(small.size(), empty.size() + 1000);
        std::string first;
        for (const std::vector<ErrorField>& fields : large) {
            const std::string m = Error(kind, fields).message();
            // The fixed wording, what all the fields show together, and a mark and two
            // quotes for each.
            EXPECT_LE(m.size(), empty.size() + kMessageQuoteBytes + 4 * 5);
            EXPECT_NE(m.find("..."), std::string::npos);
            EXPECT_GE(common_start(m, small), common_start(empty, small) + 1000);
            // A larger input changes nothing.
            if (first.empty()) first = m;
            EXPECT_EQ(m, first);
        }
    }
}

TEST(Excerpt, AShortFieldBesideALongOneIsShownWhole) {
    const std::string big(8 << 20, 'e');
    const std::string m = Error::make(ErrorKind::PatchTest, big, "got-it").message();
    EXPECT_NE(m.find("but got `got-it` instead."), std::string::npos);
    EXPECT_LE(m.size(), kMessageQuoteBytes + 100);
    EXPECT_GT(m.size(), kMessageQuoteBytes);
    // Two long operands share the bound.
    const std::string both = Error::make(ErrorKind::PatchTest, big, big).message();
    EXPECT_LE(both.size(), kMessageQuoteBytes + 100);
    const size_t first = both.find("..."), second = both.find("...", first + 3);
    ASSERT_NE(second, std::string::npos) << both.substr(0, 100);
    EXPECT_GT(first, kMessageQuoteBytes / 2 - 100);
    EXPECT_GT(second - first, kMessageQuoteBytes / 2 - 100);
}

TEST(Excerpt, ARegexErrorIsQuotedAndCut) {
    const std::string m = Error::make(ErrorKind::InvalidRegex, std::string(8 << 20, '(')).message();
    EXPECT_TRUE(m.starts_with("Invalid regular expression: \"(((")) << m.substr(0, 40);
    EXPECT_TRUE(m.ends_with("(((...")) << m.substr(m.size() - 40);
    EXPECT_LE(m.size(), kMessageQuoteBytes + 100);
    EXPECT_EQ(Error::make(ErrorKind::InvalidRegex, "a\"b").message(),
              "Invalid regular expression: \"a\\\"b\"");
}

}  // namespace excerpt_test
}  // namespace engine
