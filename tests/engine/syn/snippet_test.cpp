// A parse error's snippets: their rendered text on sources with several lines, tabs and
// characters of more than one byte, and their form as an object value.

#include <gtest/gtest.h>

#include "engine/sql/value/value.hpp"
#include "engine/syn/error/snippet.hpp"
#include "engine/syn/error/syntax_error.hpp"

namespace {

using namespace engine::syn;
using engine::sql::Object;
using engine::sql::Value;

std::string render_at(std::string_view src, uint32_t offset, uint32_t length) {
    return SyntaxError("m").with_span({offset, length}, Severity::Error).render_on(src).render();
}

TEST(SnippetText, PlacesInTheSource) {
    struct Case {
        std::string src;
        uint32_t offset;
        uint32_t length;
        std::string text;
    };
    const Case cases[] = {
        // Columns count characters: three 3-byte characters before the marked word.
        {"\xe8\xa1\xa8\xe8\xa1\xa8\xe8\xa1\xa8 FROM", 10, 4,
         "m\n --> [1:5]\n  |\n1 | \xe8\xa1\xa8\xe8\xa1\xa8\xe8\xa1\xa8 FROM\n  |     ^^^^ \n"},
        // A marked character of four bytes gets one caret.
        {"x = '\xf0\x9f\x98\x80';", 5, 4,
         "m\n --> [1:6]\n  |\n1 | x = '\xf0\x9f\x98\x80';\n  |      ^ \n"},
        // Tabs stay in the excerpt; the carets count them as one character each.
        {"SELECT\n\ta,\tb\tFROM", 11, 1, "m\n --> [2:5]\n  |\n2 | a,\tb\tFROM\n  |    ^ \n"},
        // The place after the last character of a source of several lines.
        {"SELECT *\nFROM", 13, 0, "m\n --> [2:4]\n  |\n2 | FROM\n  |    ^ \n"},
        // A span running on past the end of its line marks one character.
        {"SELECT 'ab\ncd'", 7, 7, "m\n --> [1:8]\n  |\n1 | SELECT 'ab\n  |        ^ \n"},
        // A span past the cut end of its line: the carets stop under the "...".
        {std::string(200, '7'), 0, 200,
         "m\n --> [1:1]\n  |\n1 | " + std::string(77, '7') + "...\n  | " + std::string(80, '^') +
             " \n"},
        {std::string(60, 'a') + " " + std::string(200, '7'), 61, 200,
         "m\n --> [1:62]\n  |\n1 | ..." + std::string(9, 'a') + " " + std::string(64, '7') +
             "...\n  | " + std::string(13, ' ') + std::string(67, '^') + " \n"},
        // A span that ends inside the excerpt keeps its carets.
        {std::string(200, '7'), 0, 20,
         "m\n --> [1:1]\n  |\n1 | " + std::string(77, '7') + "...\n  | " + std::string(20, '^') +
             " \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_at(c.src, c.offset, c.length), c.text) << c.src;
}

TEST(SnippetText, CutAtTheStartMovesTheCaretsPastTheDots) {
    Snippet s;
    s.source = "abc";
    s.truncation = LineCut::Start;
    s.location = {3, 70};
    s.offset = 1;
    s.length = 2;
    s.label = "here";
    EXPECT_EQ(s.render(), " --> [3:70]\n  |\n3 | ...abc\n  |     ^^ here");
    s.truncation = LineCut::End;
    EXPECT_EQ(s.render(), " --> [3:70]\n  |\n3 | abc...\n  |  ^^ here");
}

TEST(SnippetObject, EntriesOfTheSnippet) {
    Snippet s;
    s.source = "SELEC * FROM t";
    s.location = {12, 5};
    s.offset = 3;
    s.length = 5;

    Object plain = s.into_object();
    EXPECT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain.get("label"), nullptr);
    EXPECT_EQ(plain.get("offset"), nullptr);
    ASSERT_NE(plain.get("source"), nullptr);
    EXPECT_EQ(*plain.get("source"), Value("SELEC * FROM t"));
    EXPECT_EQ(*plain.get("truncation"), Value("none"));
    EXPECT_EQ(*plain.get("line"), Value(int64_t{12}));
    EXPECT_EQ(*plain.get("column"), Value(int64_t{5}));
    EXPECT_EQ(*plain.get("length"), Value(int64_t{5}));
    EXPECT_EQ(*plain.get("kind"), Value("error"));

    s.truncation = LineCut::Both;
    s.kind = Severity::Suggestion;
    s.label = "did you mean SELECT?";
    Object labelled = s.into_object();
    EXPECT_EQ(labelled.size(), 7u);
    EXPECT_EQ(*labelled.get("label"), Value("did you mean SELECT?"));
    EXPECT_EQ(*labelled.get("truncation"), Value("both"));
    EXPECT_EQ(*labelled.get("kind"), Value("suggestion"));
}

TEST(SnippetObject, TruncationNames) {
    const std::pair<LineCut, const char*> cases[] = {{LineCut::None, "none"},
                                                     {LineCut::Start, "start"},
                                                     {LineCut::End, "end"},
                                                     {LineCut::Both, "both"}};
    for (const auto& [cut, name] : cases) {
        Snippet s;
        s.truncation = cut;
        EXPECT_EQ(*s.into_object().get("truncation"), Value(name)) << name;
    }
}

}  // namespace
