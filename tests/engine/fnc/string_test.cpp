#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <random>
#include <string>
#include <vector>

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdlib>

#include "engine/cnf/settings.hpp"
#include "engine/err/excerpt.hpp"
#include "engine/fnc/function.hpp"
#include "engine/fnc/string.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/sql/value/regex.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"
#include "tests/processor_time.hpp"

namespace engine::fnc::test {
namespace {

const std::string kTooBig = "Output must not exceed 1048576 bytes.";

TEST(StringFunctions, ResultsOnAsciiAndNonAsciiText) {
    Env env;
    expect_cases(env, {
                          {"string::len('héllo')", "5"},
                          {"string::len('')", "0"},
                          {"string::len('🦄x')", "2"},
                          {"string::reverse('ab€')", "'€ba'"},
                          {"string::reverse('')", "''"},
                          {"string::uppercase('straße')", "'STRASSE'"},
                          {"string::uppercase('été')", "'ÉTÉ'"},
                          {"string::lowercase('ΟΔΟΣ')", "'οδος'"},
                          {"string::lowercase('ΣΑ')", "'σα'"},
                          {"string::slug('北京 ß')", "'bei-jing-ss'"},
                          {"string::lowercase('ABC Déf')", "'abc déf'"},
                          {"string::trim('\u00a0\u3000 a b \t\n')", "'a b'"},
                          {"string::trim('   ')", "''"},
                          {"string::words(' a  b ')", "['a', 'b']"},
                          {"string::words('x\u2003y')", "['x', 'y']"},
                          {"string::words('')", "[]"},
                          {"string::words(' \t ')", "[]"},
                          {"string::contains('abc', '')", "true"},
                          {"string::contains('héllo', 'él')", "true"},
                          {"string::contains('abc', 'd')", "false"},
                          {"string::starts_with('abc', '')", "true"},
                          {"string::starts_with('abc', 'ab')", "true"},
                          {"string::ends_with('', '')", "true"},
                          {"string::ends_with('a', 'ba')", "false"},
                          {"string::matches('hello', 'l+')", "true"},
                          {"string::matches('hello', '^l')", "false"},
                          {"string::html::encode('<b>')", "'&lt;b&gt;'"},
                          {"string::html::encode('a b\\'c\"&/=`é')",
                           "'a&#32;b&apos;c&quot;&amp;&#47;&#61;&grave;é'"},
                      });
}

// Texts drawn from a small alphabet of one- to four-byte characters, whitespace and separators.
std::vector<std::string> generated_texts() {
    static const char* const kPieces[] = {"a", "B",    ",",      " ",  "é",
                                          "€", "🦄", "\u00a0", ",,", "ß"};
    std::mt19937 gen(20261216);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(0, 12);
    std::vector<std::string> out;
    for (int n = 0; n < 200; ++n) {
        std::string t;
        for (size_t k = length(gen); k > 0; --k) t += kPieces[piece(gen)];
        out.push_back(std::move(t));
    }
    return out;
}

std::string text_of(const Result<Value>& r) {
    const auto* s = r ? r->get_if<sql::Strand>() : nullptr;
    return s ? *s : "<not a string>";
}

TEST(StringFunctions, GeneratedTextsSurviveSplitJoinReverseAndSlice) {
    const sql::Context ctx;
    for (const std::string& t : generated_texts()) {
        SCOPED_TRACE(t);
        // Split at a separator, joined again with it, gives the text back.
        const Result<Value> parts = string::split(ctx, t, ",");
        ASSERT_TRUE(parts && parts->get_if<sql::Array>());
        std::vector<Value> join_args{Value(sql::Strand(","))};
        for (const Value& v : parts->get_if<sql::Array>()->items) join_args.push_back(v);
        EXPECT_EQ(text_of(string::join(std::move(join_args))), t);
        // Reversing twice, and a slice at every position joined with its rest.
        EXPECT_EQ(text_of(string::reverse(text_of(string::reverse(t)))), t);
        const Result<Value> n = string::len(t);
        ASSERT_TRUE(n && n->number());
        const int64_t chars = n->number()->to_int().value_or(-1);
        for (int64_t at = 0; at <= chars; ++at)
            EXPECT_EQ(text_of(string::slice(t, 0, at)) + text_of(string::slice(t, at, {})), t);
        // Words hold no whitespace and lose nothing else.
        const Result<Value> w = string::words(ctx, t);
        ASSERT_TRUE(w && w->get_if<sql::Array>());
        std::string glued;
        for (const Value& v : w->get_if<sql::Array>()->items) glued += *v.get_if<sql::Strand>();
        std::string expected;
        for (char c : text_of(string::replace(sql::Context(), t, Value(sql::Strand("\u00a0")), "")))
            if (c != ' ') expected += c;
        EXPECT_EQ(glued, expected);
    }
}

TEST(StringFunctions, SliceCountsCharactersFromEitherEnd) {
    Env env;
    expect_cases(
        env,
        {
            {"string::slice('abcdef', 1, 3)", "'bcd'"},
            {"string::slice('abcdef', -2)", "'ef'"},
            {"string::slice('abcdef', 1, -1)", "'bcde'"},
            {"string::slice('abcdef', 10)", "''"},
            {"string::slice('abcdef', -10, 2)", "'ab'"},
            {"string::slice('abcdef', 2, -10)", "''"},
            {"string::slice('abcdef', 2, 0)", "''"},
            {"string::slice('abcdef')", "'abcdef'"},
            {"string::slice('héllo', 1, 2)", "'él'"},
            {"string::slice('héllo', -4, -1)", "'éll'"},
            {"string::slice('abc', -9223372036854775808, "
             "-9223372036854775808)",
             "''"},
            {"string::slice('abc', 1, 9223372036854775807)", "'bc'"},
            {"string::slice('abc', NONE)",
             invalid_arguments("string::slice",
                               "Argument 2 was the wrong type. Expected a i64 but found NONE")},
        });
}

TEST(StringFunctions, SplitKeepsEveryPiece) {
    Env env;
    expect_cases(env, {
                          {"string::split('a,b,,c,', ',')", "['a', 'b', '', 'c', '']"},
                          {"string::split('', ',')", "['']"},
                          {"string::split('abc', '')", "['', 'a', 'b', 'c', '']"},
                          {"string::split('', '')", "['', '']"},
                          {"string::split('é€', '')", "['', 'é', '€', '']"},
                          {"string::split('a--b--', '--')", "['a', 'b', '']"},
                          {"string::split('aaa', 'aa')", "['', 'a']"},
                      });
}

TEST(StringFunctions, ReplaceByTextAndByRegex) {
    Env env;
    expect_cases(
        env,
        {
            {"string::replace('aaa', 'a', 'bb')", "'bbbbbb'"},
            {"string::replace('abc', '', '-')", "'-a-b-c-'"},
            {"string::replace('é€', '', '-')", "'-é-€-'"},
            {"string::replace('abab', 'ab', '')", "''"},
            {"string::replace('aaa', 'aa', 'b')", "'ba'"},
            {"string::replace('hello', /l+/, '$1')", "'he$1o'"},
            {"string::replace('abc', /x*/, '-')", "'-a-b-c-'"},
            {"string::replace('héé', /é*/, '-')", "'-h-'"},
            {"string::replace('a1b22', /[0-9]/, '#')", "'a#b##'"},
            {"string::replace('aaa', /^a/, 'b')", "'baa'"},
            {"string::replace('ab', /\\b/, '|')", "'|ab|'"},
            {"string::replace('abc', 1, 'x')",
             invalid_arguments("string::replace",
                               "Argument 2 was the wrong type. Expected a string but found 1")},
        });
}

// The matches of a regex replaced in order, each search from the end of the last match, as RE2's
// own global replace does it (an empty match right where the last match ended is skipped by a
// character); the replacement is taken as it stands, so the oracle's rewrite escapes it.
// Generated texts and patterns, empty matches and anchors included; QVR_REPLACE_ROUNDS runs more.
// Patterns that can match inside a character (\B, \C) are left to the next test: RE2 cuts the
// character there.
TEST(StringFunctions, RegexReplaceAgreesWithRe2GlobalReplaceOnGeneratedInput) {
    static const char* const kPieces[] = {"a", "b", "ab", " ", "é", "🦄", "\n", "aa"};
    static const char* const kPatterns[] = {
        "a",   "a*",    "x*",    "",        "^",       "$",    "\\b", "\\bé*",
        "a|b", "a*b|a", "b*",    "(?m)^",   "(?m)$",   "é*",   ".",   "(?s).*",
        "a??", "b+|",   "[^a]*", "(a)(b)?", "🦄|a*", "\\s*", "^a*", "a*$",
    };
    static const char* const kWith[] = {"", "-", "\\0$1", "xyz"};
    const char* rounds_env = std::getenv("QVR_REPLACE_ROUNDS");
    const int rounds = rounds_env ? std::atoi(rounds_env) : 400;
    const unsigned seed = 20261229;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(0, 10),
        pattern(0, std::size(kPatterns) - 1), with(0, std::size(kWith) - 1);
    const sql::Context ctx;
    for (int n = 0; n < rounds; ++n) {
        std::string text;
        for (size_t k = length(gen); k > 0; --k) text += kPieces[piece(gen)];
        const std::string source = kPatterns[pattern(gen)];
        const std::string replacement = kWith[with(gen)];
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(n) + ": /" +
                     source + "/ in '" + text + "' with '" + replacement + "'");
        const Result<sql::Regex> re = sql::make_regex(source);
        ASSERT_TRUE(re);
        std::string expected = text, rewrite;
        for (char c : replacement) {
            if (c == '\\') rewrite += '\\';
            rewrite += c;
        }
        RE2::GlobalReplace(&expected, RE2(source), rewrite);
        EXPECT_EQ(text_of(string::replace(ctx, text, Value(*re), replacement)), expected);
    }
}

// Searches for a text find what a plain find finds: contains, the pieces a split makes and the
// places a replace takes, on generated texts and searches.
TEST(StringFunctions, TextSearchesAgreeWithAPlainFind) {
    static const char* const kPieces[] = {"a", "b", "ab", "é", "🦄", "aa"};
    const unsigned seed = 20261230;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(0, 12),
        search_length(1, 4);
    const sql::Context ctx;
    for (int n = 0; n < 400; ++n) {
        std::string text, search;
        for (size_t k = length(gen); k > 0; --k) text += kPieces[piece(gen)];
        for (size_t k = search_length(gen); k > 0; --k) search += kPieces[piece(gen)];
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(n) + ": '" +
                     search + "' in '" + text + "'");
        std::vector<std::string> pieces;
        std::string replaced;
        size_t prev = 0;
        for (size_t at = text.find(search); at != std::string::npos; at = text.find(search, prev)) {
            pieces.push_back(text.substr(prev, at - prev));
            replaced += text.substr(prev, at - prev) + "<>";
            prev = at + search.size();
        }
        pieces.push_back(text.substr(prev));
        replaced += text.substr(prev);
        const Result<Value> found = string::contains(text, search);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->to_string(), pieces.size() > 1 ? "true" : "false");
        EXPECT_EQ(text_of(string::replace(ctx, text, Value(sql::Strand(search)), "<>")), replaced);
        std::vector<Value> split;
        for (const std::string& p : pieces) split.emplace_back(sql::Strand(p));
        const Result<Value> got = string::split(ctx, text, search);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, Value(sql::Array(std::move(split))));
    }
}

// A match that would cut a character is not taken, so the text stays valid UTF-8: \B holds
// between the bytes of a character, and \C takes one byte.
TEST(StringFunctions, RegexReplaceNeverCutsACharacter) {
    Env env;
    expect_cases(env, {
                          {"string::replace('🦄', /\\B/, '-')", "'-🦄-'"},
                          {"string::replace('b🦄 a', /\\B/, '-')", "'b🦄- a'"},
                          {"string::replace('aé', /\\B/, '-')", "'aé-'"},
                          {"string::replace('é', /\\C/, '-')", "'é'"},
                          {"string::replace('aé', /\\C/, '-')", "'-é'"},
                          {"string::replace('aé', /\\C+/, '-')", "'-'"},
                      });
}

// Long texts of characters of one to four bytes, their lengths and the places searched for about
// the edges of the 64 KiB blocks they are read in, against the same texts cut into characters
// by the test: reversed, sliced, searched for and replaced.
TEST(StringFunctions, LongTextsReverseSliceContainAndReplaceAsTheirCharactersDo) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_STRING_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_STRING_SEED", seed));
    std::mt19937_64 rng(seed);
    const char* const pieces[] = {"a", "b", "\u00e9", "\u4e2d", "\U0001F600"};
    Env env;
    const auto call = [&](std::string_view fn, std::vector<Value> args) {
        return outcome(synchronous(env.ctx, nullptr, fn, std::move(args)));
    };
    const auto quoted = [](const std::string& t) { return Value(t).to_string(); };
    const size_t b = 65536;
    for (size_t target : {size_t{0}, size_t{1}, b - 1, b, b + 1, 2 * b + 3, 3 * b + 2}) {
        std::vector<std::string> chars;
        std::string text;
        while (text.size() < target) {
            chars.emplace_back(pieces[rng() % std::size(pieces)]);
            text += chars.back();
        }
        const std::string where =
            std::to_string(text.size()) + " bytes, seed " + std::to_string(seed);
        std::string reversed;
        for (auto it = chars.rbegin(); it != chars.rend(); ++it) reversed += *it;
        EXPECT_EQ(call("string::reverse", {Value(text)}), quoted(reversed)) << where;
        const auto n = static_cast<int64_t>(chars.size());
        for (const auto& [from, take] :
             {std::pair<int64_t, int64_t>{1, n}, {n / 2, 7}, {n - 1, 1}}) {
            if (from < 0 || from >= n) continue;
            std::string part;
            for (int64_t i = from; i < std::min(n, from + take); ++i)
                part += chars[static_cast<size_t>(i)];
            EXPECT_EQ(call("string::slice", {Value(text), Value(from), Value(take)}), quoted(part))
                << where << ", from " << from;
            EXPECT_EQ(call("string::slice", {Value(text), Value(from - n), Value(take)}),
                      quoted(part))
                << where << ", from " << from - n;
        }
        // Searches that start before a block's end and run past it, and one found nowhere.
        for (size_t at : {b - 3, 2 * b - 1, size_t{0}}) {
            if (text.size() < at + 5) continue;
            const std::string search = text.substr(at, 5);
            std::string replaced;
            size_t prev = 0;
            for (size_t f = text.find(search); f != std::string::npos;
                 f = text.find(search, prev)) {
                replaced += text.substr(prev, f - prev) + "#";
                prev = f + search.size();
            }
            replaced += text.substr(prev);
            EXPECT_EQ(call("string::replace", {Value(text), Value(search), Value("#")}),
                      quoted(replaced))
                << where << ", at " << at;
            EXPECT_EQ(call("string::contains", {Value(text), Value(search)}), "true") << where;
        }
        EXPECT_EQ(call("string::contains", {Value(text), Value("ab\u00e9ba\u4e2d!")}), "false")
            << where;
    }
}

// A search may scan to the end of the text at every match: the deadline is looked at between
// searches, however few matches there are per scan.
TEST(StringFunctions, RegexReplaceStopsAtTheDeadline) {
    const std::string call = "string::replace(string::repeat('a', 1000000), /a*b|a/, 'x')";
    const std::string timed_out = Error(ErrorKind::QueryTimedout).message();
    uint64_t looks = 0;
    {
        // Under a real deadline: where it falls is counted.
        const sql::StopAtLook count({});
        Env env;
        env.ctx.add_timeout(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        const auto worked = qvr_test::processor_time();
        const std::string got = env.run(call);
        EXPECT_TRUE(got == timed_out || got == "'" + std::string(1000000, 'x') + "'");
        // What the search used is at most the deadline's worth and one stride of work past it,
        // however loaded the machine; unbounded it runs for minutes.
        EXPECT_LT(qvr_test::processor_time() - worked, std::chrono::seconds(1));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        looks = count.looks(0);
    }
    // Told its deadline has come halfway there, with the real one far off: it stops there.
    const sql::StopAtLook stop({std::max<uint64_t>(1, looks / 2)});
    Env env;
    env.ctx.add_timeout(std::chrono::seconds(120));
    EXPECT_EQ(env.run(call), timed_out);
    EXPECT_TRUE(stop.stopped(0));
}

TEST(StringFunctions, ConcatAndJoinRenderEveryValue) {
    Env env;
    expect_cases(
        env,
        {
            {"string::concat()", "''"},
            {"string::concat('a', 'b', 'c')", "'abc'"},
            {"string::concat('n', 1, true, [2])", "'n1true[2]'"},
            {"string::concat(d'2024-01-01T00:00:00.500Z')", "'2024-01-01T00:00:00.500Z'"},
            {"string::join()", invalid_arguments("string::join", "Expected at least one argument")},
            {"string::join(',')", "''"},
            {"string::join(', ', 'a', 'b')", "'a, b'"},
            {"string::join(1, 2, 3)", "'213'"},
            {"'-'.join('a', 'b')", "'a-b'"},
        });
}

TEST(StringFunctions, GeneratedOutputIsBoundedBeforeItIsBuilt) {
    Env env;
    EXPECT_EQ(env.run("string::len(string::repeat('ab', 524288))"), "1048576");
    EXPECT_EQ(env.run("string::repeat('ab', 524289)"),
              invalid_arguments("string::repeat", kTooBig));
    // A product past 64 bits saturates instead of wrapping to a small size (2 here).
    EXPECT_EQ(env.run("string::repeat('ab', 9223372036854775809dec)"),
              invalid_arguments("string::repeat", kTooBig));
    EXPECT_EQ(env.run("string::repeat('', 9223372036854775809dec)"), "''");
    // A negative count is refused, not read as 2^64 less its size.
    EXPECT_EQ(env.run("string::repeat('ab', -1)"),
              "Incorrect arguments for function string::repeat(). Argument 2 was the wrong type. "
              "Expected a u64 but found -1");
    EXPECT_EQ(env.run("string::repeat('ab', 0)"), "''");
    EXPECT_EQ(env.run("string::repeat('é', 3)"), "'ééé'");
    // Items of 1048575 bytes and a separator per item: one byte over.
    EXPECT_EQ(env.run("string::join(',', string::repeat('a', 524287), string::repeat('a', "
                      "524288))"),
              invalid_arguments("string::join", kTooBig));
    EXPECT_EQ(env.run("string::len(string::join(',', string::repeat('a', 524287), "
                      "string::repeat('a', 524287)))"),
              "1048575");
    EXPECT_EQ(env.run("string::concat(string::repeat('a', 1048576), 'b')"),
              invalid_arguments("string::concat", kTooBig));
    EXPECT_EQ(env.run("string::replace(string::repeat('a', 1000), 'a', string::repeat('b', 1049))"),
              invalid_arguments("string::replace", kTooBig));
    EXPECT_EQ(env.run("string::replace(string::repeat('a', 1000), /a/, string::repeat('b', 1049))"),
              invalid_arguments("string::replace", kTooBig));
    EXPECT_EQ(env.run("string::len(string::replace(string::repeat('a', 1000), 'a', "
                      "string::repeat('b', 1048)))"),
              "1048000");
}

// Trimming walks in from either end: on generated texts of white space (one to three bytes a
// character) and other characters it keeps what a walk over the whole text keeps.
TEST(StringFunctions, TrimKeepsTheTextBetweenTheFirstAndLastNonWhiteCharacters) {
    static const std::vector<std::string> kWhite = {" ",      "\t",     "\n",     "\r",
                                                    "\u00a0", "\u2003", "\u3000", "\u2028"};
    static const std::vector<std::string> kOther = {"a", "\u00e9", "\u200b", "\U0001f600", "-"};
    const uint64_t seed = qvr_test::drawn_seed("QVR_STRING_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_STRING_SEED", seed));
    std::mt19937 rng(seed);
    Env env;
    for (int i = 0; i < 300; ++i) {
        std::vector<std::string> chars;
        const auto add = [&](const std::vector<std::string>& from, size_t n) {
            for (size_t k = 0; k < n; ++k) chars.push_back(from[rng() % from.size()]);
        };
        add(kWhite, rng() % 4);
        for (size_t k = rng() % 6; k > 0; --k) add(rng() % 2 ? kWhite : kOther, 1 + rng() % 3);
        add(kWhite, rng() % 4);
        std::string text, expected;
        size_t first = chars.size(), last = 0;
        for (size_t k = 0; k < chars.size(); ++k) {
            text += chars[k];
            if (std::find(kWhite.begin(), kWhite.end(), chars[k]) == kWhite.end()) {
                first = std::min(first, k);
                last = k;
            }
        }
        for (size_t k = first; k <= last && first < chars.size(); ++k) expected += chars[k];
        Result<Value> got = string::trim(text);
        ASSERT_TRUE(got && got->strand());
        EXPECT_EQ(*got->strand(), expected) << "seed " << seed << ", text " << i;
    }
}

// What ICU's root-locale mapping gives for the whole text at once.
std::string mapped_whole(const std::string& text, bool upper) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (upper)
        u.toUpper(icu::Locale::getRoot());
    else
        u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Long texts are case-mapped piece by piece: texts far longer than a piece, drawn from capital
// sigmas (whose lower case depends on the letters around them), the case-ignorable characters
// that rule looks across, letters whose mappings grow, and long runs of each, come out as the
// whole text mapped at once.
TEST(StringFunctions, CaseMappingOfLongTextsIsThatOfTheWholeText) {
    static const std::vector<std::string> kPieces = {
        "\u03a3", "\u03c3",     "a",      "A", "'",      ".",      ":",
        "\u0301", "\u0307",     "\u00ad", " ", "\u00df", "\u0130", "\u0390",
        "\u01c5", "\U0001f600", "\u4e2d", "1", "\n"};
    const uint64_t seed = qvr_test::drawn_seed("QVR_STRING_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_STRING_SEED", seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 12; ++i) {
        std::string text;
        const size_t size = 150000 + rng() % 150000;
        while (text.size() < size) {
            const std::string& p = kPieces[rng() % kPieces.size()];
            // Now and then a run long enough to hold a piece's end.
            const size_t times = rng() % 50 == 0 ? 20000 + rng() % 50000 : 1 + rng() % 3;
            for (size_t t = 0; t < times && text.size() < size + 200000; ++t) text += p;
        }
        for (const bool upper : {false, true}) {
            Result<Value> got = upper ? string::uppercase(text) : string::lowercase(text);
            ASSERT_TRUE(got) << got.error().message();
            ASSERT_TRUE(got->strand());
            EXPECT_TRUE(*got->strand() == mapped_whole(text, upper))
                << (upper ? "upper" : "lower") << " case of text " << i << ", seed " << seed;
        }
    }
}

// A long text is lower-cased block by block, and a capital sigma's case is settled across the
// blocks' borders: a few characters drawn from sigmas, the case-ignorable characters the
// final-sigma rule looks across and letters, put at each place about a border (within a run of
// letters, of case-ignorable or of other characters), and texts of nothing but sigmas beside
// letters or punctuation, shifted across the borders byte by byte, come out as the whole text
// mapped at once.
TEST(StringFunctions, LowerCaseOfSigmasAtTheBordersOfBlocksIsThatOfTheWholeText) {
    const size_t block = 65536;
    static const std::vector<std::string> kNear = {"\u03a3", "\u03a3", "\u0391", "a",      ".",
                                                   "'",      "\u0301", " ",      "\u03c3", "1"};
    static const std::vector<std::string> kFill = {"a", ".", " ", "\u0391", "'"};
    const uint64_t seed = qvr_test::drawn_seed("QVR_STRING_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_STRING_SEED", seed));
    std::mt19937 rng(seed);
    const auto check = [&](const std::string& text, const std::string& what) {
        Result<Value> got = string::lowercase(text);
        ASSERT_TRUE(got && got->strand()) << what;
        EXPECT_TRUE(*got->strand() == mapped_whole(text, false)) << what << ", seed " << seed;
    };
    for (int round = 0; round < 400; ++round) {
        const std::string& before = kFill[rng() % kFill.size()];
        const std::string& after = kFill[rng() % kFill.size()];
        const size_t border = block * (1 + rng() % 2);
        const size_t at = border - std::min<size_t>(border, 8 + rng() % 16);
        std::string text;
        while (text.size() < at) text += before;
        const size_t near = 1 + rng() % 12;
        for (size_t i = 0; i < near; ++i) text += kNear[rng() % kNear.size()];
        while (text.size() < 2 * block + 4096) text += after;
        check(text, "round " + std::to_string(round) + ", the characters near byte " +
                        std::to_string(at));
    }
    for (const std::string piece : {"\u03a3.", "\u0391\u03a3", "\u0391\u03a3'", "\u03a3",
                                    "\u03a3\u0301", "a\u03a3.'", "\u03a3 "}) {
        for (size_t shift = 0; shift < 4; ++shift) {
            std::string text(shift, '.');
            while (text.size() < 3 * block + 7) text += piece;
            check(text, "'" + piece + "' repeated after " + std::to_string(shift) + " periods");
            check(text.substr(0, block + 1),
                  "'" + piece + "' repeated after " + std::to_string(shift) + ", a block and one");
        }
    }
}

TEST(StringFunctions, SlugKeepsLowerCaseWordsAndHyphens) {
    Env env;
    expect_cases(env, {
                          {"string::slug('Hello, World!')", "'hello-world'"},
                          {"string::slug('--a__b--')", "'a__b'"},
                          {"string::slug('!!!')", "''"},
                          {"string::slug('')", "''"},
                          {"string::slug('Été à Zürich')", "'ete-a-zurich'"},
                          {"string::slug('Crème brûlée 2')", "'creme-brulee-2'"},
                      });
}

// A symbol or emoji without an ASCII transliteration goes by its Unicode name between colons,
// which the later steps turn into hyphens around it.
TEST(StringFunctions, SlugNamesEmojiAndSymbols) {
    Env env;
    expect_cases(
        env,
        {
            {"string::slug('Été 🦄')", "'ete-unicorn_face'"},
            {"string::slug('❎ ok')", "'negative_squared_cross_mark-ok'"},
            {"string::slug('😀')", "'grinning_face'"},
            {"string::slug('∑ x €')", "'n-ary_summation-x-euro_sign'"},
            // Several in a row, and one joined to others into one picture.
            {"string::slug('🦄🦄😀')", "'unicorn_face-unicorn_face-grinning_face'"},
            {"string::slug('a\\u{1F469}\\u{200D}\\u{1F4BB}b')", "'a-woman-personal_computer-b'"},
            // A variation selector names nothing.
            {"string::slug('\\u{2764}\\u{FE0F} ok \\u{263A}\\u{FE0F}')",
             "'heavy_black_heart-ok-white_smiling_face'"},
            {"string::slug('\\u{FE0F}')", "''"},
            // A symbol with an ASCII transliteration keeps it: '(C)' and '->'.
            {"string::slug('© 2024 ™')", "'c-2024-trade_mark_sign'"},
            {"string::slug('a→b')", "'a-b'"},
            // Private use: no name and no transliteration.
            {"string::slug('a\\u{E000}b')", "'ab'"},
            // ASCII symbols are ASCII: the later steps treat them as before.
            {"string::slug('a:b_c+d ~ e')", "'a-b_c-d-e'"},
            // Named as read, where the transliteration decomposes one into another symbol...
            {"string::slug('\\u{2adc}')", "'forking'"},
            {"string::slug('\\u{1d15e}')", "'musical_symbol_half_note'"},
            {"string::slug('\\u{1fc1}')", "'greek_dialytika_and_perispomeni'"},
            // ... or drops it.
            {"string::slug('\\u{9f2}')", "'bengali_rupee_mark'"},
            {"string::slug('x\\u{3267}y')", "'x-circled_hangul_ieung-y'"},
            // Letters on either side of a named symbol become what they would beside any other.
            {"string::slug('Été\\u{2adc}北京')", "'ete-forking-bei-jing'"},
        });
}

namespace slug_model {

// The later steps of a slug over ASCII: lower case, anything outside [a-z0-9_] a hyphen, runs of
// hyphens one, none at either end.
std::string of_ascii(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    if (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string utf8(UChar32 c) {
    std::string out;
    icu::UnicodeString(c).toUTF8String(out);
    return out;
}

}  // namespace slug_model

// Every symbol and emoji code point that this ICU knows, alone and inside a word, is named by its
// own Unicode name, unless the transliteration of it alone is ASCII, which it then becomes.
TEST(StringFunctions, SlugOfEverySymbolAndEmojiIsItsNameOrItsAsciiForm) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> tr(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    ASSERT_TRUE(U_SUCCESS(status) && tr);
    Env env;
    const auto slug = [&](const std::string& text) {
        std::vector<Value> args;
        args.emplace_back(sql::Strand(text));
        return outcome(run_builtin(env.ctx, env.opt, nullptr, "string::slug", std::move(args)));
    };
    int symbols = 0, named = 0, wrong = 0;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if ((U_GET_GC_MASK(c) & U_GC_S_MASK) == 0 && !u_hasBinaryProperty(c, UCHAR_EMOJI)) continue;
        ++symbols;
        icu::UnicodeString alone(c);
        tr->transliterate(alone);
        std::string ascii;
        alone.toUTF8String(ascii);
        const bool has_ascii =
            !ascii.empty() && std::all_of(ascii.begin(), ascii.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x80;
            });
        std::string form = ascii;
        if (!has_ascii) {
            ++named;
            char name[128];
            UErrorCode err = U_ZERO_ERROR;
            const int32_t n = u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &err);
            ASSERT_TRUE(U_SUCCESS(err) && n > 0) << std::hex << c;
            form = ":" + std::string(name, static_cast<size_t>(n)) + ":";
            std::replace(form.begin(), form.end(), ' ', '_');
        }
        const std::string core = slug_model::of_ascii(form);
        const std::string got_alone = slug(slug_model::utf8(c));
        const std::string got_in_word = slug("x" + slug_model::utf8(c) + "y");
        // A name stands between hyphens; an ASCII form joins the word as the romanisation
        // sets it, on its own or not (the Kangxi radicals of U+2F00 romanise as syllables do).
        bool in_word = got_in_word == "'x-" + core + "-y'";
        if (has_ascii && !in_word && got_in_word.size() >= 4 && got_in_word.starts_with("'x") &&
            got_in_word.ends_with("y'")) {
            std::string_view middle(got_in_word);
            middle = middle.substr(2, middle.size() - 4);
            if (middle.starts_with('-')) middle.remove_prefix(1);
            if (middle.ends_with('-')) middle.remove_suffix(1);
            in_word = middle == core;
        }
        if (got_alone != "'" + core + "'" || !in_word) {
            if (++wrong <= 20)
                ADD_FAILURE() << "U+" << std::hex << c << ": " << got_alone << ", " << got_in_word
                              << " where " << form;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The data holds thousands of symbols, most of them without an ASCII form.
    EXPECT_GT(symbols, 7000);
    EXPECT_GT(named, symbols / 2);
}

TEST(StringFunctions, SlugOfLongTextTransliteratesPieceByPiece) {
    Env env;
    // Texts far longer than one transliterated piece come out as if read whole.
    const auto repeated = [](const std::string& one, int n, const std::string& sep) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? sep : "") + one;
        return "'" + out + "'";
    };
    EXPECT_EQ(env.run("string::slug(string::repeat('北京 ', 300))"),
              repeated("bei-jing", 300, "-"));
    EXPECT_EQ(env.run("string::slug(string::repeat('Жук ', 500))"), repeated("zuk", 500, "-"));
    // Named symbols in every piece, and past a block.
    EXPECT_EQ(env.run("string::slug(string::repeat('ж\\u{2adc}', 30000))"),
              repeated("z-forking", 30000, "-"));
    const std::string one = env.run("string::slug('ﷺ')");
    ASSERT_GT(one.size(), 2u);
    const std::string many = env.run("string::slug(string::repeat('ﷺ', 2000))");
    // The ligature romanises to words that run on into the next one's.
    EXPECT_EQ(many, repeated(one.substr(1, one.size() - 2), 2000, ""));
}

// A long text crosses into ICU's form a block at a time, its pieces ending where they would in
// the whole text; the block is in memory the call's account counts. So a text of private-use
// characters (four bytes each, with no name and no transliteration) four times the call's room of
// 1 MiB, made outside the call, is slugged within that room, and a room
// too small for one block is refused, where a whole copy in ICU's form was as large again as the
// text and counted nowhere.
TEST(StringFunctions, SlugReadsALongTextABlockAtATimeInCountedMemory) {
    Env env;
    const std::string one = env.run("string::slug('ﷺ')");
    ASSERT_GT(one.size(), 2u);
    struct Case {
        std::string call, answer;
    };
    std::string ligatures;
    for (int i = 0; i < 30000; ++i) ligatures += one.substr(1, one.size() - 2);
    std::string cities;
    for (int i = 0; i < 30000; ++i) cities += i ? "-bei-jing" : "bei-jing";
    // Each past the 64 KiB of a block.
    const Case cases[] = {
        {"string::slug(string::repeat('北京 ', 30000))", "'" + cities + "'"},
        {"string::slug(string::repeat('ﷺ', 30000))", "'" + ligatures + "'"},
    };
    for (const Case& c : cases) EXPECT_EQ(env.run(c.call), c.answer) << c.call.substr(0, 40);

    std::string unnamed;
    unnamed.reserve(4'000'000);
    while (unnamed.size() < 4'000'000) unnamed += "\xF3\xB0\x80\x80";  // U+F0000
    const struct {
        uint64_t room;
        std::string answer;
    } rooms[] = {{uint64_t{1} << 20, "''"},
                 {uint64_t{64} << 10,
                  "The query was not executed due to the memory threshold being reached"}};
    for (const auto& r : rooms) {
        SCOPED_TRACE(r.room);
        Env in_statement;
        in_statement.ctx.count_statement();
        in_statement.ctx.statement_bytes()->built.store(cnf::STATEMENT_OUTPUT_LIMIT() - r.room);
        std::vector<Value> args;
        args.emplace_back(sql::Strand(unnamed));
        EXPECT_EQ(outcome(run_builtin(in_statement.ctx, in_statement.opt, nullptr, "string::slug",
                                      std::move(args))),
                  r.answer);
    }
}

TEST(StringFunctions, SlugStopsWhenTheQueryIsCancelled) {
    Env env;
    env.ctx.cancel();
    EXPECT_EQ(env.run("string::slug(string::repeat('ﷺ', 1000))"),
              "The query was not executed due to a cancelled transaction");
    // Plain ASCII needs no transliteration and so never waits.
    EXPECT_EQ(env.run("string::slug('a b')"), "'a-b'");
}

TEST(StringFunctions, SlugFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            Env env;
            for (int i = 0; i < 20; ++i)
                if (env.run("string::slug('Été à Zürich 北京')") != "'ete-a-zurich-bei-jing'")
                    ++wrong;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(StringFunctions, ArgumentErrorsAndMethodForms) {
    Env env;
    expect_cases(
        env,
        {
            {"string::len()", invalid_arguments("string::len", "Expected 1 argument.")},
            {"string::len('a', 'b')", invalid_arguments("string::len", "Expected 1 argument.")},
            {"string::len(5)",
             invalid_arguments("string::len",
                               "Argument 1 was the wrong type. Expected a string but found 5")},
            {"string::len(d'2024-01-01T00:00:00Z')", "20"},
            {"string::contains('a')",
             invalid_arguments("string::contains", "Expected 2 arguments.")},
            {"string::repeat('a', 1.5)",
             invalid_arguments("string::repeat",
                               "Argument 2 was the wrong type. Expected a u64 but found 1.5f")},
            {"string::replace('a', 'b')",
             invalid_arguments("string::replace", "Expected 3 arguments.")},
            {"string::slice('a', 1, 2, 3)",
             invalid_arguments("string::slice", "Expected 1, 2, or 3 arguments.")},
            {"'abc'.uppercase()", "'ABC'"},
            {"'a'.concat('b', 1)", "'ab1'"},
            {"','.join()", "''"},
            {"'abc'.contains()", invalid_arguments("contains", "Expected 2 arguments.")},
            {"'hello world'.similarity_fuzzy('hw') = "
             "'hello world'.similarity_smithwaterman('hw')",
             "true"},
            {"'not a record'.is_record()", "false"},
            {"'2024-01-02 03:04'.is_datetime('%Y-%m-%d %H:%M')", "true"},
            {"'ab€'.reverse()", "'€ba'"},
            {"'a,b'.split(',')", "['a', 'b']"},
            {"'abcdef'.slice(1, 3)", "'bcd'"},
            {"'Hello World'.slug()", "'hello-world'"},
            {"'abc'.starts_with(1)",
             invalid_arguments("starts_with",
                               "Argument 2 was the wrong type. Expected a string but found 1")},
        });
}

TEST(StringPredicates, CharacterClasses) {
    Env env;
    expect_cases(env, {
                          {"string::is::alpha('')", "true"},
                          {"string::is::alpha('abcÉλ')", "true"},
                          {"string::is::alpha('ab1')", "false"},
                          {"string::is::alpha('a b')", "false"},
                          {"string::is::alphanum('ab12λ٣')", "true"},
                          {"string::is::alphanum('ab-1')", "false"},
                          {"string::is::ascii('')", "true"},
                          {"string::is::ascii('a~\\n')", "true"},
                          {"string::is::ascii('é')", "false"},
                          {"string::is::hexadecimal('')", "true"},
                          {"string::is::hexadecimal('09afAF')", "true"},
                          {"string::is::hexadecimal('0x1F')", "false"},
                          {"string::is::numeric('')", "true"},
                          {"string::is::numeric('٣')", "true"},
                          {"string::is::numeric('²⅕')", "true"},
                          {"string::is::numeric('1.5')", "false"},
                      });
}

TEST(StringPredicates, LatitudeAndLongitude) {
    Env env;
    expect_cases(env, {
                          {"string::is::latitude('90')", "true"},
                          {"string::is::latitude('-90.000')", "true"},
                          {"string::is::latitude('89.9999')", "true"},
                          {"string::is::latitude('0')", "true"},
                          // Any decimal digit counts where the pattern takes one.
                          {"string::is::latitude('٤')", "true"},
                          {"string::is::latitude('4.٥٥')", "true"},
                          {"string::is::latitude('90.1')", "false"},
                          {"string::is::latitude('091')", "false"},
                          {"string::is::latitude('05')", "false"},
                          {"string::is::latitude('1e1')", "false"},
                          {"string::is::latitude(' 1')", "false"},
                          {"string::is::longitude('180.0')", "true"},
                          {"string::is::longitude('-179.5')", "true"},
                          {"string::is::longitude('180.5')", "false"},
                          {"string::is::longitude('.5')", "false"},
                      });
}

TEST(StringPredicates, Addresses) {
    Env env;
    expect_cases(env, {
                          {"string::is::ipv4('192.168.0.1')", "true"},
                          {"string::is::ipv4('0.0.0.0')", "true"},
                          {"string::is::ipv4('192.168.0.01')", "false"},
                          {"string::is::ipv4('256.0.0.1')", "false"},
                          {"string::is::ipv4(' 1.2.3.4')", "false"},
                          {"string::is::ipv4('1.2.3')", "false"},
                          {"string::is::ipv4('1.2.3.4.5')", "false"},
                          {"string::is::ipv4('1.2.3.')", "false"},
                          {"string::is::ipv6('::1')", "true"},
                          {"string::is::ipv6('::')", "true"},
                          {"string::is::ipv6('::ffff:1.2.3.4')", "true"},
                          {"string::is::ipv6('2001:db8:0:0:1:0:0:1')", "true"},
                          {"string::is::ipv6('fe80::')", "true"},
                          {"string::is::ipv6('1:2:3:4:5:6:1.2.3.4')", "true"},
                          {"string::is::ipv6('[::1]')", "false"},
                          {"string::is::ipv6('fe80::1%eth0')", "false"},
                          {"string::is::ipv6('1::2::3')", "false"},
                          {"string::is::ipv6('1:2:3:4:5:6:7')", "false"},
                          {"string::is::ipv6('1:2:3:4:5:6:7:8:9')", "false"},
                          {"string::is::ipv6(':1')", "false"},
                          {"string::is::ipv6('1:')", "false"},
                          {"string::is::ipv6('12345::')", "false"},
                          {"string::is::ip('10.0.0.1')", "true"},
                          {"string::is::ip('::1')", "true"},
                          {"string::is::ip('example.com')", "false"},
                          {"string::is::domain('example.com.')", "true"},
                          {"string::is::domain('localhost')", "true"},
                          {"string::is::domain('xn--bcher-kva.ch')", "true"},
                          {"string::is::domain('bücher.ch')", "true"},
                          {"string::is::domain('example..com')", "false"},
                          {"string::is::domain('-a.com')", "false"},
                          {"string::is::domain('a-.com')", "false"},
                          {"string::is::domain('example.123')", "false"},
                          {"string::is::domain('example.1e5')", "false"},
                          {"string::is::domain('example.inf')", "false"},
                          {"string::is::domain('example.NaN')", "false"},
                          {"string::is::domain('.')", "false"},
                          {"string::is::domain('a_b.com')", "false"},
                          {"string::is::email('a.b@example.com')", "true"},
                          {"string::is::email('\" a\"@example.com')", "true"},
                          {"string::is::email('user@[127.0.0.1]')", "true"},
                          {"string::is::email('user@[::1]')", "true"},
                          {"string::is::email('a..b@example.com')", "false"},
                          {"string::is::email('.a@example.com')", "false"},
                          {"string::is::email('a.@example.com')", "false"},
                          {"string::is::email('@example.com')", "false"},
                          {"string::is::email('user@[IPv6:::1]')", "false"},
                          {"string::is::email('a@b@example.com')", "false"},
                          {"string::is::email('plain')", "false"},
                          {"string::is::email('a@-x.com')", "false"},
                      });
}

TEST(StringPredicates, LongDomainsAndAddresses) {
    Env env;
    const std::string label63(63, 'a');
    const std::string four = label63 + "." + label63 + "." + label63 + ".";
    // 63 * 4 + 3 dots = 255 characters, past the 253 a name may hold.
    EXPECT_EQ(env.run("string::is::domain('" + four + label63 + "')"), "false");
    EXPECT_EQ(env.run("string::is::domain('" + four + std::string(61, 'a') + "')"), "true");
    EXPECT_EQ(env.run("string::is::domain('" + std::string(64, 'a') + ".com')"), "false");
    EXPECT_EQ(env.run("string::is::email('" + std::string(65, 'a') + "@x.com')"), "true");
    EXPECT_EQ(env.run("string::is::email('" + std::string(66, 'a') + "@x.com')"), "false");
}

// Long texts are told apart by what they must hold near their start or anywhere (a version's
// numbers, a record id's colon) without their answers changing: a long record key or version
// suffix still reads as one.
TEST(StringPredicates, LongRecordIdsVersionsAndAddresses) {
    Env env;
    const std::string letters(200000, 'a');
    const std::string digits(200000, '1');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"string::is::semver('" + letters + "')", "false"},
        {"string::is::semver('" + digits + "')", "false"},
        {"string::is::semver('1.0.0-" + letters + "')", "true"},
        {"string::is::semver('1.0.0+" + digits + "')", "true"},
        {"string::is::semver('18446744073709551615.0.0')", "true"},
        {"string::is::semver('18446744073709551616.0.0')", "false"},
        {"string::is::semver('118446744073709551615.0.0')", "false"},
        {"string::is::semver('01.0.0')", "false"},
        {"string::is::ipv6('" + std::string(60, 'f') + "')", "false"},
        {"string::is::ipv6('1:2:3:4:5:6:7:8')", "true"},
        {"string::is::ipv6('1:2:3:4:5:6:7:8:9')", "false"},
        {"string::is::ipv6('1:2:3:4:5:6:7:8:9:" + letters + "')", "false"},
        {"string::is::ipv6('::ffff:192.168.0.1')", "true"},
        {"string::is::ipv6('1:2:3:4:5:6:192.168.0.1')", "true"},
        {"string::is::ipv6('1::192.168.000.0001')", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(env.run(c.text), c.expected) << c.text.substr(0, 80);
    // Given as texts: a record id's text in a query reads as the record id.
    const auto record = [](std::string text, std::optional<Value> table = std::nullopt) {
        return outcome(string::is::record(std::move(text), std::move(table)));
    };
    EXPECT_EQ(record(letters), "false");
    EXPECT_EQ(record(digits), "false");
    EXPECT_EQ(record("t:" + letters), "true");
    EXPECT_EQ(record(letters + ":1", Value(letters)), "true");
    EXPECT_EQ(record(letters + ":1", Value("t")), "false");
    EXPECT_EQ(record(digits + ":"), "false");
}

TEST(StringPredicates, IdentifiersDatetimesAndRecords) {
    Env env;
    // Bound, as a literal text that reads as a record id becomes one.
    env.ctx.add_value("rid", Value(sql::Strand("user:42")));
    expect_cases(env,
                 {
                     {"string::is::uuid('0190a0c000007000800000000000000a')", "true"},
                     {"string::is::uuid('0190a0c0-0000-7000-8000-00000000000A')", "true"},
                     {"string::is::uuid('{0190a0c0-0000-7000-8000-00000000000a}')", "true"},
                     {"string::is::uuid('urn:uuid:0190a0c0-0000-7000-8000-00000000000a')", "true"},
                     {"string::is::uuid('0190a0c0-0000-7000-8000-00000000000g')", "false"},
                     {"string::is::uuid('0190a0c00000-7000-8000-00000000000a0')", "false"},
                     {"string::is::ulid('01ARZ3NDEKTSV4RRFFQ69G5FAV')", "true"},
                     {"string::is::ulid('01arz3ndektsv4rrffq69g5fav')", "true"},
                     {"string::is::ulid('01ARZ3NDEKTSV4RRFFQ69G5FA')", "false"},
                     {"string::is::ulid('01ARZ3NDEKTSV4RRFFQ69G5FAI')", "false"},
                     {"string::is::datetime('2024-01-02 03:04', '%Y-%m-%d %H:%M')", "true"},
                     {"string::is::datetime('2024-01-02', '%Y-%m-%d')", "false"},
                     {"string::is::datetime('2024-02-30 00:00', '%Y-%m-%d %H:%M')", "false"},
                     {"string::is::datetime('2024-01-02 03:04x', '%Y-%m-%d %H:%M')", "false"},
                     {"string::is::datetime('2024-01-02', '%Y-%m-%d %H:%M')", "false"},
                     {"string::is::datetime('2024-01-02T03:04:05Z')", "true"},
                     {"string::is::datetime('not a date')", "false"},
                     {"string::is::datetime('2024-01-02', 1)", "Expected a string but found 1"},
                     {"string::is::record($rid)", "true"},
                     {"string::is::record($rid, 'user')", "true"},
                     {"string::is::record($rid, 'person')", "false"},
                     {"string::is::record('not a record', 1)", "false"},
                     {"string::is::record($rid, 1)",
                      invalid_arguments(
                          "string::is::record",
                          "Expected an optional string or table type for the second argument")},
                     {"'a@example.com'.is_email()", "true"},
                     {"'abc'.is_alpha()", "true"},
                 });
}

TEST(StringDistance, EditDistancesCountCharacters) {
    Env env;
    expect_cases(
        env,
        {
            {"string::distance::levenshtein('flaw', 'lawn')", "2"},
            {"string::distance::levenshtein('', 'abc')", "3"},
            {"string::distance::levenshtein('é', 'e')", "1"},
            {"string::distance::levenshtein('kitten', 'sitting')", "3"},
            {"string::distance::damerau_levenshtein('ab', 'ba')", "1"},
            {"string::distance::damerau_levenshtein('ca', 'abc')", "2"},
            {"string::distance::damerau_levenshtein('', '')", "0"},
            {"string::distance::damerau_levenshtein('abcdef', 'badcfe')", "3"},
            {"string::distance::osa_distance('ab', 'ba')", "1"},
            {"string::distance::osa_distance('ca', 'abc')", "3"},
            {"string::distance::hamming('karolin', 'kathrin')", "3"},
            {"string::distance::hamming('', '')", "0"},
            {"string::distance::hamming('é', 'e')", "1"},
            {"string::distance::hamming('ab', 'abc')",
             invalid_arguments("string::distance::hamming", "Strings must be of equal length.")},
            {"string::distance::normalized_levenshtein('', '')", "1f"},
            {"string::distance::normalized_levenshtein('abc', '')", "0f"},
            {"string::distance::normalized_levenshtein('flaw', 'lawn')", "0.5f"},
            {"string::distance::normalized_damerau_levenshtein('ab', 'ba')", "0.5f"},
            {"'flaw'.distance_levenshtein('lawn')", "2"},
            {"string::distance::osa_distance('abcdef', 'badcfe')", "3"},
            {"string::distance::osa_distance('', 'ab')", "2"},
            {"string::distance::levenshtein(string::repeat('ab', 3000), string::repeat('ba', "
             "3000))",
             "2"},
            {"string::distance::osa_distance(string::repeat('ab', 3000), string::repeat('ba', "
             "3000))",
             "2"},
            // The whole matrix of the unrestricted distance would not fit: refused, not run.
            {"string::distance::damerau_levenshtein(string::repeat('a', 5000), "
             "string::repeat('b', 5000))",
             invalid_arguments("string::distance::damerau_levenshtein",
                               "The strings are too long to compare.")},
            {"string::distance::damerau_levenshtein(string::repeat('ab', 1000), "
             "string::repeat('ba', 1000))",
             "2"},
        });
}

TEST(StringDistance, Similarities) {
    Env env;
    const auto num = [&](std::string_view call) {
        const Result<Value> r = env.eval(call);
        EXPECT_TRUE(r && r->number()) << call;
        return r && r->number() ? r->number()->to_float() : -1.0;
    };
    EXPECT_EQ(num("string::similarity::jaro('', '')"), 1.0);
    EXPECT_EQ(num("string::similarity::jaro('a', '')"), 0.0);
    EXPECT_EQ(num("string::similarity::jaro('abc', 'xyz')"), 0.0);
    EXPECT_NEAR(num("string::similarity::jaro('martha', 'marhta')"), 0.9444, 1e-4);
    EXPECT_NEAR(num("string::similarity::jaro_winkler('martha', 'marhta')"), 0.9611, 1e-4);
    EXPECT_NEAR(num("string::similarity::jaro('dixon', 'dicksonx')"), 0.7667, 1e-4);
    EXPECT_NEAR(num("string::similarity::jaro_winkler('dixon', 'dicksonx')"), 0.8133, 1e-4);
    // At or below 0.7 there is no prefix boost.
    EXPECT_EQ(num("string::similarity::jaro_winkler('abcd', 'abxy')"),
              num("string::similarity::jaro('abcd', 'abxy')"));
    EXPECT_EQ(num("string::similarity::sorensen_dice('night', 'nacht')"), 0.25);
    EXPECT_EQ(num("string::similarity::sorensen_dice('a b', 'ab')"), 1.0);
    EXPECT_EQ(num("string::similarity::sorensen_dice('', ' ')"), 1.0);
    EXPECT_EQ(num("string::similarity::sorensen_dice('a', 'b')"), 0.0);
    EXPECT_EQ(num("string::similarity::sorensen_dice('aéb', 'aéc')"), 0.5);
    EXPECT_EQ(num("string::similarity::sorensen_dice('aaaa', 'aa')"), 0.5);
}

TEST(StringDistance, FuzzyScoreNeedsEveryPatternCharacterInOrder) {
    Env env;
    const auto score = [&](std::string_view a, std::string_view b) {
        const std::string call =
            "string::similarity::fuzzy('" + std::string(a) + "', '" + std::string(b) + "')";
        const Result<Value> r = env.eval(call);
        EXPECT_TRUE(r && r->number() && r->number()->is_int()) << call;
        return r && r->number() ? r->number()->to_float() : -1.0;
    };
    EXPECT_EQ(score("hello world", ""), 0);
    EXPECT_EQ(score("hello world", "xyz"), 0);
    EXPECT_EQ(score("hello world", "wh"), 0);
    EXPECT_EQ(score("ab", "abc"), 0);
    EXPECT_GT(score("hello world", "HW"), 0);
    // Case ignored, but an exact case scores higher; a tight match beats a scattered one.
    EXPECT_GT(score("hello world", "hw"), score("hello world", "HW"));
    EXPECT_GT(score("abc xyz", "abc"), score("axbxc xyz", "abc"));
    EXPECT_EQ(env.run("string::similarity::smithwaterman('hello world', 'hw')"),
              env.run("string::similarity::fuzzy('hello world', 'hw')"));
}

TEST(TimeFormat, Directives) {
    Env env;
    const std::string d = "d'2001-07-08T00:34:59.026490Z'";
    const auto f = [&](std::string_view pattern) {
        return env.run("time::format(" + d + ", '" + std::string(pattern) + "')");
    };
    const Case cases[] = {
        {"%Y-%m-%d", "'2001-07-08'"},
        {"%c", "'Sun Jul  8 00:34:59 2001'"},
        {"%.f", "'.026490'"},
        {"%.3f", "'.026'"},
        {"%.6f|%.9f|%3f|%6f|%9f", "'.026490|.026490000|026|026490|026490000'"},
        {"%f", "'026490000'"},
        {"%+", "'2001-07-08T00:34:59.026490+00:00'"},
        {"%Z %z %:z %::z %:::z", "'UTC +0000 +00:00 +00:00:00 +00'"},
        {"%s", "'994552499'"},
        {"%I %p", "'12 AM'"},
        {"%P", "'am'"},
        {"%j", "'189'"},
        {"%e", "' 8'"},
        {"%-e", "'8'"},
        {"%q", "'3'"},
        {"%C %y %G %g", "'20 01 2001 01'"},
        {"%b %h %B %a %A", "'Jul Jul July Sun Sunday'"},
        {"%w %u %U %W %V", "'0 7 27 27 27'"},
        {"%D|%x|%F|%v", "'07/08/01|07/08/01|2001-07-08| 8-Jul-2001'"},
        {"%H %k %l %M %S", "'00  0 12 34 59'"},
        {"%R|%T|%X|%r", "'00:34|00:34:59|00:34:59|12:34:59 AM'"},
        {"%_m %0e %-d %-j", "' 7 08 8 189'"},
        {"a%tb%nc%%", "'a\\tb\\nc%'"},
        {"", "''"},
        {"plain text", "'plain text'"},
    };
    for (const Case& c : cases) EXPECT_EQ(f(c.text), c.expected) << c.text;
}

TEST(TimeFormat, YearsWeeksAndWholeSeconds) {
    Env env;
    expect_cases(
        env,
        {
            {"time::format(d'2001-07-08T00:00:00Z', '%.f|%+')", "'|2001-07-08T00:00:00+00:00'"},
            {"time::format(d'+12345-01-01T00:00:00Z', '%Y')", "'+12345'"},
            {"time::format(d'-0001-01-01T00:00:00Z', '%Y %y')", "'-0001 99'"},
            {"time::format(d'0999-01-01T00:00:00Z', '%Y %-Y')", "'0999 999'"},
            {"time::format(d'2021-01-01T00:00:00Z', '%G %V %U %W')", "'2020 53 00 00'"},
            {"time::format(d'2024-12-30T00:00:00Z', '%G %V')", "'2025 01'"},
            {"time::format(d'2024-02-01T13:05:00Z', '%-j %I %l %p %P')", "'32 01  1 PM pm'"},
            {"time::format(d'1969-12-31T23:59:59Z', '%s')", "'-1'"},
            {"time::format(d'1970-01-01T00:00:05Z', '%0s|%_s')", "'000000005|        5'"},
            {"time::format(d'2024-01-01T00:00:00.5Z', '%.f')", "'.500'"},
            {"d'2024-01-01T00:00:00Z'.format('%F')", "'2024-01-01'"},
        });
}

// A long pattern is read a window at a time: a directive or a lone "%" at a window's edge
// reads as anywhere else, and the error quotes the pattern as far as a message quotes its input.
TEST(TimeFormat, LongPatternsReadAsShortOnesAcrossTheirWindows) {
    Env env;
    const auto pattern = [](size_t before, std::string_view middle) {
        return "string::concat(string::repeat('a', " + std::to_string(before) + "), '" +
               std::string(middle) + "', 'bb')";
    };
    for (size_t before : {65533u, 65534u, 65535u, 65536u, 65537u, 131071u}) {
        EXPECT_EQ(env.run("time::format(d'2024-01-01T00:00:00Z', " + pattern(before, "%Y%%") + ")"),
                  "'" + std::string(before, 'a') + "2024%bb'")
            << before;
        const std::string whole = invalid_arguments(
            "time::format", "Invalid format string: '" + std::string(before, 'a') + "%Qbb'");
        const std::string got =
            env.run("time::format(d'2024-01-01T00:00:00Z', " + pattern(before, "%Q") + ")");
        // Each pattern here is past the bound: the error keeps its wording and the pattern's
        // start, cut with "...".
        ASSERT_TRUE(got.ends_with("...")) << before;
        EXPECT_LE(got.size(), engine::kMessageQuoteBytes + 100) << before;
        EXPECT_EQ(got.substr(0, got.size() - 3), whole.substr(0, got.size() - 3)) << before;
        EXPECT_GT(got.size(), engine::kMessageQuoteBytes - 100) << before;
    }
}

TEST(TimeFormat, UnrenderablePatternsFailWithoutText) {
    Env env;
    for (std::string_view p : {"%", "abc%", "%Q", "%-B", "%#z", "%_Z", "%-"}) {
        const std::string r =
            env.run("time::format(d'2024-01-01T00:00:00Z', '" + std::string(p) + "')");
        EXPECT_EQ(
            r, invalid_arguments("time::format", "Invalid format string: '" + std::string(p) + "'"))
            << p;
    }
    EXPECT_EQ(env.run("time::format(d'2024-01-01T00:00:00Z')"),
              invalid_arguments("time::format", "Expected 2 arguments."));
    EXPECT_EQ(
        env.run("time::format('x', '%Y')"),
        invalid_arguments("time::format",
                          "Argument 1 was the wrong type. Expected a datetime but found 'x'"));
}

}  // namespace
}  // namespace engine::fnc::test
