/*
 * Pins down the exact text in which names, object keys, record keys and strings are written as
 * SQL: when they stay bare, which quote surrounds them and which characters get a backslash.
 * Tables of input and expected output go through one helper that gives the writer under test a
 * fresh compact formatter, so writers with the same signature can be compared on the same input.
 * One check uses pretty mode instead, whose state belongs to the thread and lasts only while its
 * guards live.
 */
#include "engine/sql/render/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace escape_test {

namespace fmt = engine::sql::fmt;
using fmt::Formatter;

using Writer = void (*)(std::string_view, Formatter&);

// A formatter built without the second argument is compact, so no layout breaks or tabs mix into
// the result. Each call starts from an empty string, which keeps one case from affecting the next.
std::string run(Writer w, std::string_view in) {
    std::string out;
    Formatter f(out);
    w(in, f);
    return out;
}

// Both fields are views and own nothing. The tables fill them from string literals, which live as
// long as the program; a Case kept in a variable must not be built from a temporary std::string.
struct Case {
    std::string_view in;
    std::string_view out;
};

void expect_all(Writer w, const std::vector<Case>& cases) {
    // A failed EXPECT_EQ does not end the test, so one run reports every wrong row, and the added
    // input tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(run(w, c.in), c.out) << "input: " << c.in;
}

// Text made of one character, for the control characters that string literals cannot hold.
std::string one(char c) {
    // The parentheses matter: with braces, std::string would take 1 and c as two characters.
    // Giving the count also keeps a zero character, which a char pointer would treat as the end.
    return std::string(1, c);
}

// A bare name starts with an ASCII letter or underscore and goes on with letters, digits and
// underscores. So "a1" stays as it is while "1a" is quoted, and empty text becomes a pair of
// backticks rather than vanishing from the query.
TEST(EscapeIdent, PlainNamesStayBareOthersGoInBackticks) {
    expect_all(fmt::escape_ident,
               {
                   {"", "``"},
                   {"a", "a"},
                   {"_", "_"},
                   {"_1", "_1"},
                   {"a1", "a1"},
                   {"Az_09", "Az_09"},
                   {"1a", "`1a`"},
                   {"0", "`0`"},
                   {"9_", "`9_`"},
                   // Neighbours of the allowed ranges: '/' ':' '@' '[' '`' '{' and a space.
                   {"a/", "`a/`"},
                   {"a:", "`a:`"},
                   {"@a", "`@a`"},
                   {"a[0]", "`a[0]`"},
                   {"a{", "`a{`"},
                   {"a b", "`a b`"},
                   {"a-b", "`a-b`"},
                   {"a.b", "`a.b`"},
                   {"⟨a⟩", "`⟨a⟩`"},
                   // Non-ASCII letters are never plain.
                   {"café", "`café`"},
                   {"ß", "`ß`"},
                   // Float words are quoted only in their exact spelling.
                   {"NaN", "`NaN`"},
                   {"Infinity", "`Infinity`"},
                   {"nan", "nan"},
                   {"NAN", "NAN"},
                   {"infinity", "infinity"},
                   {"INFINITY", "INFINITY"},
                   // Escapes inside backticks.
                   {"a`b", "`a\\`b`"},
                   {"a\\b", "`a\\\\b`"},
                   {"a\nb", "`a\\nb`"},
                   {"it's \"x\"", "`it's \"x\"`"},
               });
}

TEST(EscapeIdent, ReservedWordsAreQuotedInAnyLetterCase) {
    // Entries must be upper-case ASCII letters only, because the loop below derives the other
    // spellings by plain arithmetic on each character. A digit or underscore here would turn into
    // some other character.
    const std::string_view words[] = {
        "AFTER",  "ALL",      "ALTER",  "ANALYZE", "BEFORE", "BEGIN", "BREAK",  "BY",    "CANCEL",
        "COMMIT", "CONTINUE", "CREATE", "DEFINE",  "DIFF",   "FALSE", "FOR",    "IF",    "INFO",
        "INSERT", "KILL",     "LET",    "LIVE",    "NONE",   "NULL",  "OPTION", "RAND",  "REBUILD",
        "RELATE", "REMOVE",   "RETURN", "SELECT",  "SHOW",   "SLEEP", "TABLE",  "THROW", "TRUE",
        "UPDATE", "UPSERT",   "USE",    "VALUE",   "WHERE",
    };
    for (std::string_view w : words) {
        std::string lower(w), mixed(w);
        for (auto& c : lower) c = static_cast<char>(c - 'A' + 'a');
        // Lowers just the first letter, so "AFTER" is tried as "AFTER", "after" and "aFTER". The
        // last one catches a check that knows only the two uniform spellings.
        mixed[0] = lower[0];
        for (const std::string& name : {std::string(w), lower, mixed}) {
            EXPECT_TRUE(fmt::is_reserved_word(name)) << name;
            EXPECT_EQ(fmt::escaped_ident(name), "`" + name + "`");
            // The plain variant and object keys make no reserved-word check.
            EXPECT_EQ(run(fmt::escape_plain_ident, name), name);
            EXPECT_EQ(run(fmt::escape_object_key, name), name);
        }
    }
    // Words that only contain, extend or resemble a reserved word stay bare.
    expect_all(fmt::escape_ident, {
                                      {"selection", "selection"},
                                      {"SELECT_", "SELECT_"},
                                      {"xselect", "xselect"},
                                      {"B", "B"},
                                      {"FROM", "FROM"},
                                      {"CONTINUES", "CONTINUES"},
                                      {"nul", "nul"},
                                  });
    // Only ASCII letters fold: the long s is not an s (and is quoted as non-ASCII anyway).
    EXPECT_FALSE(fmt::is_reserved_word("ſelect"));
    // The trailing space shows that the whole text is compared, with no trimming first.
    EXPECT_FALSE(fmt::is_reserved_word("SELECT "));
}

// Keys follow the same shape rule as names but fall back to double quotes, so a backtick or single
// quote inside needs no backslash. In the last row the trailing backslash is doubled; left single,
// it would escape the closing quote.
TEST(EscapeObjectKey, PlainKeysBareOthersInDoubleQuotes) {
    expect_all(fmt::escape_object_key, {
                                           {"", "\"\""},
                                           {"a", "a"},
                                           {"_id", "_id"},
                                           {"1a", "\"1a\""},
                                           {"123", "\"123\""},
                                           {"NaN", "\"NaN\""},
                                           {"Infinity", "\"Infinity\""},
                                           {"nan", "nan"},
                                           {"a b", "\"a b\""},
                                           {"a\"b", "\"a\\\"b\""},
                                           {"a'b", "\"a'b\""},
                                           {"a`b", "\"a`b\""},
                                           {"é", "\"é\""},
                                           {"a\\", "\"a\\\\\""},
                                       });
}

// Unlike a name, a record key may start with a digit, provided a letter occurs somewhere: "123abc"
// is bare, "123" is not. Reserved words need no quotes here, as "select" shows.
TEST(EscapeRecordKey, BareUnlessItCouldReadBackAsSomethingElse) {
    expect_all(fmt::escape_record_key,
               {
                   {"", "``"},
                   {"a", "a"},
                   {"abc", "abc"},
                   {"_a", "_a"},
                   {"123abc", "123abc"},
                   {"1_a", "1_a"},
                   // Only digits and underscores would read back as a number.
                   {"123", "`123`"},
                   {"0", "`0`"},
                   {"1_000", "`1_000`"},
                   {"_", "`_`"},
                   {"__1", "`__1`"},
                   {"NaN", "`NaN`"},
                   {"Infinity", "`Infinity`"},
                   {"nan", "nan"},
                   {"select", "select"},
                   {"a-b", "`a-b`"},
                   {"-5", "`-5`"},
                   {"é1", "`é1`"},
                   {"a`b", "`a\\`b`"},
               });
}

// Single quotes are the default, and one apostrophe in the text switches to double quotes. Only
// when both kinds occur is a backslash needed, and it goes before the inner double quotes.
TEST(QuoteText, QuoteCharacterChosenByTheText) {
    expect_all(fmt::quote_text, {
                                    {"", "''"},
                                    {"abc", "'abc'"},
                                    {"say \"hi\"", "'say \"hi\"'"},
                                    {"it's", "\"it's\""},
                                    {"'", "\"'\""},
                                    {"it's \"x\"", "\"it's \\\"x\\\"\""},
                                    {"`", "'`'"},
                                    {"µs ⟩", "'µs ⟩'"},
                                });
}

TEST(EscapeWriter, ControlCharactersAndBackslash) {
    struct Ctl {
        // Owned text rather than a view, since one() returns a temporary that would be gone when
        // the loop runs.
        std::string in;
        std::string in_string;    // as quote_text writes it
        std::string in_backtick;  // as escape_ident writes it
    };
    // Plain literals suffice for the expected texts even in the first row: the output holds a
    // backslash and the digit 0, not a zero byte that would cut the literal short.
    const Ctl cases[] = {
        {one('\0'), "'\\0'", "`\\0`"},
        // Identifiers read no \u escapes, so backspace uses its letter there.
        {one('\b'), "'\\u{8}'", "`\\b`"},
        {one('\t'), "'\\t'", "`\\t`"},
        {one('\n'), "'\\n'", "`\\n`"},
        {one('\f'), "'\\f'", "`\\f`"},
        {one('\r'), "'\\r'", "`\\r`"},
        {one('\\'), "'\\\\'", "`\\\\`"},
        // Other control characters pass unchanged.
        {one('\v'), "'\v'", "`\v`"},
        {one('\x01'), "'\x01'", "`\x01`"},
        {one('\x1b'), "'\x1b'", "`\x1b`"},
        {one('\x7f'), "'\x7f'", "`\x7f`"},
        // Runs around escapes, consecutive escapes, escapes at both ends.
        {"\n\na", "'\\n\\na'", "`\\n\\na`"},
        {"a\r\n", "'a\\r\\n'", "`a\\r\\n`"},
        {"\ta\tb\t", "'\\ta\\tb\\t'", "`\\ta\\tb\\t`"},
    };
    for (const auto& c : cases) {
        // The message gives the code of the first character, since the character itself may not be
        // printable. This relies on no row having empty input.
        EXPECT_EQ(run(fmt::quote_text, c.in), c.in_string) << int(c.in[0]);
        EXPECT_EQ(run(fmt::escape_ident, c.in), c.in_backtick) << int(c.in[0]);
    }
    // The length 4 is needed, as the text would otherwise end at the zero character after "a". The
    // apostrophe comes after that character, so the double quotes also prove that the search for
    // it does not stop there.
    EXPECT_EQ(run(fmt::quote_text, std::string("a\0b'", 4)), "\"a\\0b'\"");
}

TEST(EscapeWriter, OnlyItsOwnQuoteIsEscaped) {
    const std::string text = "`'\"";
    for (char q : {'`', '\'', '"'}) {
        std::string out;
        Formatter f(out);
        // Used directly, the writer adds no surrounding quotes; it only escapes what passes
        // through. With the single quote as q, the three characters become four, with a backslash
        // before the middle one.
        fmt::EscapeWriter(f, q).write_str(text);
        std::string expected;
        for (char c : text) {
            if (c == q) expected += '\\';
            expected += c;
        }
        EXPECT_EQ(out, expected) << q;
    }
}

TEST(EscapeWriter, QuotedTextStaysOnOneLineInPrettyOutput) {
    std::string out;
    {
        Formatter f(out, true);
        fmt::Pretty p(f);
        f.write_char('[');
        // The guard needs a name: an unnamed temporary would close at once and the items would
        // lose their tab. It closes before p, and as nothing is written afterwards, no break
        // follows the last item.
        auto indent = fmt::pretty_indent();
        // The callback sends each item through quote_text, so the layout breaks come from the list
        // and the escaped one from the text.
        fmt::pretty_comma_separated(
            std::vector<std::string>{"a\nb", "c"}, f,
            [](const std::string& s, Formatter& f) { fmt::quote_text(s, f); });
    }
    // The due break lands before the opening quote; the line feed inside stays escaped.
    EXPECT_EQ(out, "[\n\t'a\\nb',\n\t'c'");
}

TEST(EscapedIdent, GivesTheTextOfEscapeIdent) {
    EXPECT_EQ(fmt::escaped_ident("person"), "person");
    // The lower-case word is quoted too, so the reserved-word check applies here as it does in
    // escape_ident.
    EXPECT_EQ(fmt::escaped_ident("table"), "`table`");
    EXPECT_EQ(fmt::escaped_ident("my table"), "`my table`");
}

}  // namespace escape_test
