#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "engine/cnf/env.hpp"
#include "engine/fnc/string.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

std::string clean(const std::string& html) {
    const sql::Context ctx;
    Result<Value> r = string::html_sanitize(ctx, html);
    if (!r) return "error: " + r.error().message();
    return r->strand() ? *r->strand() : r->to_string();
}

struct SanitizeCase {
    const char* in;
    const char* out;
};

TEST(HtmlSanitize, KeepsTheAllowedMarkupAndDropsTheRest) {
    const SanitizeCase cases[] = {
        {"", ""},
        {"plain & simple", "plain &amp; simple"},
        {"<b>bold</b> and <i>italic</i>", "<b>bold</b> and <i>italic</i>"},
        {"<p title=\"t\" lang=\"en\" class=\"c\" id=\"x\">p</p>",
         "<p title=\"t\" lang=\"en\">p</p>"},
        // Elements off the list go, their content stays.
        {"<custom><u>u</u></custom>", "<u>u</u>"},
        {"<form><input value=\"v\">text</form>", "text"},
        // Unbalanced markup is closed as a browser closes it.
        {"<b>open", "<b>open</b>"},
        {"<p>one<p>two", "<p>one</p><p>two</p>"},
        {"<b><i>mis</b>nested</i>", "<b><i>mis</i></b><i>nested</i>"},
        {"</div>stray end", "stray end"},
        {"<table><tr><td colspan=\"2\" onclick=\"x\">c</td></tr></table>",
         "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
        {"a<br>b<hr size=\"2\">", "a<br>b<hr size=\"2\">"},
        {"<img src=\"https://e.x/p.png\" alt=\"p\" onerror=\"alert(1)\">",
         "<img src=\"https://e.x/p.png\" alt=\"p\">"},
        {"<ol start=\"3\" type=\"a\"><li>x</li></ol>", "<ol start=\"3\"><li>x</li></ol>"},
        // Every link gets the rel that keeps the opened page from reaching back.
        {"<a href=\"https://e.x/\" rel=\"opener\" target=\"_blank\">l</a>",
         "<a href=\"https://e.x/\" rel=\"noopener noreferrer\">l</a>"},
        {"<a href=\"/relative?q=a:b\">r</a>",
         "<a href=\"/relative?q=a:b\" rel=\"noopener noreferrer\">r</a>"},
        {"<a href=\"mailto:a@e.x\">m</a>",
         "<a href=\"mailto:a@e.x\" rel=\"noopener noreferrer\">m</a>"},
        {"<!-- hidden --><span>s</span>", "<span>s</span>"},
        {"&lt;b&gt; stays text", "&lt;b&gt; stays text"},
        {"<q cite=\"x\" dir=\"rtl\">\"quoted\"</q>", "<q cite=\"x\">\"quoted\"</q>"},
    };
    for (const SanitizeCase& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(HtmlSanitize, HostileMarkupLeavesNothingThatRuns) {
    const SanitizeCase cases[] = {
        {"<script>alert(1)</script>ok", "ok"},
        {"<SCRIPT SRC=//e.x/x.js></SCRIPT>ok", "ok"},
        {"<style>body{}</style><div>d</div>", "<div>d</div>"},
        {"<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},
        {"<div onmouseover=\"alert(1)\" style=\"x\">d</div>", "<div>d</div>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"  JaVaScRiPt:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"java\tscript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", "<img>"},
        {"<a href=\"vbscript:x\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<svg><script>alert(1)</script><a href=\"https://e.x\">s</a></svg>", "s"},
        {"<math><mi>x</mi></math>", "x"},
        {"<iframe src=\"https://e.x\">in</iframe>after", "inafter"},
        {"<textarea><script>alert(1)</script></textarea>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
         "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
        {"<div title=\"a&quot;b\">q</div>", "<div title=\"a&quot;b\">q</div>"},
        {"<b title=\"x\" title=\"y\">dup</b>", "<b title=\"x\">dup</b>"},
        {"<<b>>b", "&lt;<b>&gt;b</b>"},
        {"<div><div><span>deep", "<div><div><span>deep</span></div></div>"},
    };
    for (const SanitizeCase& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Markup nests at most 512 deep: deeper start tags are left out, their content kept, so the
// parse costs what the text's length does. Tags that close their own kind, ends that close
// what they name, and what raw text holds do not count against the bound.
TEST(HtmlSanitize, NestingIsBoundedAndEverythingElseKept) {
    const std::string deep = clean(repeat("<div>", 20000) + "x");
    EXPECT_EQ(deep, repeat("<div>", 512) + "x" + repeat("</div>", 512));
    const std::string mixed = clean(repeat("<div><span title=\"a>b\">", 300) + "y");
    EXPECT_EQ(count(mixed, "<div>"), 256u);
    EXPECT_EQ(count(mixed, "<span"), 256u);
    EXPECT_NE(mixed.find('y'), std::string::npos);
    const struct {
        std::string in;
        const char* tag;
        size_t kept;
    } flat[] = {
        {"<ul>" + repeat("<li>i", 2000) + "</ul>", "<li>", 2000},
        {repeat("<p>p", 2000), "<p>", 2000},
        {repeat("<div>d</div>", 2000), "<div>", 2000},
        {repeat("<b>b</b><br><img>", 2000), "<b>", 2000},
        {repeat("<div><!-- <div> -->", 600), "<div>", 512},
        {"<textarea>" + repeat("<div>", 2000) + "</textarea><i>after</i>", "<i>", 1},
    };
    for (const auto& c : flat) EXPECT_EQ(count(clean(c.in), c.tag), c.kept) << c.in.substr(0, 40);
}

// The parse stops once its statement is done: a passed deadline or a cancel ends the call with
// the statement's error, and what the parse held is freed (the sanitizer builds run it under
// the leak checker).
TEST(HtmlSanitize, TheParseStopsWhenItsStatementIsDone) {
    const std::string big = repeat("<b>bold</b> and <i>italic</i> ", 20000);
    sql::Context late;
    late.add_timeout(std::chrono::nanoseconds(0));
    Result<Value> timed = string::html_sanitize(late, big);
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().message(),
              "The query was not executed because it exceeded the timeout");
    sql::Context cancelled;
    cancelled.cancel();
    Result<Value> stopped = string::html_sanitize(cancelled, big);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(),
              "The query was not executed due to a cancelled transaction");
    EXPECT_EQ(count(clean(big), "<b>"), 20000u);
}

// A long text before any markup is parsed in pieces, cut where nothing the parser reads as one
// spans the cut: what it writes is what the whole text parsed at once writes, over generated
// texts of character references by name, with and without their semicolon, bare ampersands,
// and by number of any length (past 32 bits too), CRs, CR LF pairs, NULs, characters of every
// length and ill-formed sequences, with markup after them or none, cut every few bytes.
TEST(HtmlSanitize, TextParsedInPiecesWritesWhatTheWholeParseWrites) {
    const std::string pieces[] = {"a",
                                  "Z9",
                                  " ",
                                  "\n",
                                  "\r\n",
                                  "\r",
                                  std::string(1, '\0'),
                                  "&amp;",
                                  "&amp",
                                  "&ampx",
                                  "&notin;",
                                  "&notit;",
                                  "&#65;",
                                  "&#x41",
                                  "&#",
                                  "&#x",
                                  "&",
                                  "&&",
                                  ";",
                                  "é",
                                  "😀",
                                  "\xff",
                                  "\xe2\x82",
                                  "&#" + std::string(300, '1'),
                                  "&#x" + std::string(300, 'a'),
                                  "&CounterClockwiseContourIntegral;",
                                  "\xc2\xa0",
                                  "\u03b1\u03a3",
                                  "\xf0\x9f\x98",
                                  "\x80",
                                  "\xed\xa0\x80",
                                  "\r",
                                  "AT&T ",
                                  "&T",
                                  "&no",
                                  "&" + std::string(60, 'a'),
                                  "&#" + std::string(300, '0') + ";",
                                  "&#" + std::string(40, '0') + "65",
                                  "&#X" + std::string(30, '0') + "41;",
                                  "&#99999999999999999999999999;",
                                  "&#x" + std::string(20, 'f') + ";",
                                  "&#12345678901234567890",
                                  "&#x10FFFF",
                                  "&#xffffffff;",
                                  "&#4294967295",
                                  "&#x" + std::string(20, '0') + "ffffffff",
                                  "&#x80000000;",
                                  "&#x" + std::string(20, '0') + "c7000000;",
                                  "&#xfffffffe;"};
    // What follows may read the state the text left: nothing open, and no frameset taken.
    const std::string tails[] = {"",
                                 "<b>x</b> &amp; y",
                                 "< y",
                                 "<!-- c -->z",
                                 "<p>p",
                                 "<frameset><frame></frameset>x",
                                 "<table> t <td>c</table>",
                                 "<select><option>o</select>",
                                 "<pre>\n\nx</pre>",
                                 "<textarea>\nt</textarea>",
                                 "<body><b>b",
                                 "<html><head><title>t</title></head>",
                                 "<plaintext><b>"};
    const sql::Context ctx;
    for (uint32_t seed = 0; seed < 300; ++seed) {
        std::mt19937 gen(seed);
        std::string text;
        const size_t size = std::uniform_int_distribution<size_t>(1, 6000)(gen);
        while (text.size() < size) {
            const std::string& p = pieces[gen() % std::size(pieces)];
            const size_t run = gen() % 6 == 0 ? gen() % 200 + 1 : 1;
            for (size_t i = 0; i < run; ++i) text += p;
        }
        text += tails[gen() % std::size(tails)];
        const size_t piece = std::uniform_int_distribution<size_t>(1, 400)(gen);
        Result<Value> whole = string::detail::html_sanitize(ctx, text, SIZE_MAX);
        Result<Value> cut = string::detail::html_sanitize(ctx, text, piece);
        ASSERT_TRUE(whole && cut) << "seed " << seed;
        EXPECT_EQ(cut->to_string(), whole->to_string())
            << "seed " << seed << ", pieces of " << piece;
    }
}

// Whatever the text before the first markup holds, its pieces are cut within a few bytes of
// the size asked for, so that each parse of one is bounded and the statement is looked at
// between them: bare ampersands however close, CRs, ill-formed bytes, a numeric reference of
// any number of digits, ampersands a reference drops.
TEST(HtmlSanitize, TextBeforeMarkupIsCutNearTheSizeAskedWhateverItHolds) {
    const auto repeated = [](std::string_view piece, size_t n) {
        std::string s;
        while (s.size() < n) s += piece;
        return s;
    };
    const size_t n = size_t{1} << 19, piece = size_t{1} << 12;
    const std::string texts[] = {
        repeated("AT&T ", n),
        repeated("&", n),
        repeated("\r", n),
        repeated("\x80", n),
        repeated("\xe2\x82", n),
        repeated("&amp", n),
        repeated("&#xffffffff;", n),
        "&#" + std::string(n, '0') + ";",
        "a&#x" + std::string(n, 'f') + "<b>x</b>",
        repeated("&#x80000000;a", n) + "<b>x</b>",
    };
    for (const std::string& text : texts) {
        const std::vector<size_t> sizes = string::detail::html_pieces(text, piece);
        EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), piece + 64) << text.substr(0, 16);
        const sql::Context ctx;
        Result<Value> whole = string::detail::html_sanitize(ctx, text, SIZE_MAX);
        Result<Value> cut = string::detail::html_sanitize(ctx, text, piece);
        ASSERT_TRUE(whole && cut);
        EXPECT_EQ(cut->to_string(), whole->to_string()) << text.substr(0, 16);
    }
}

// A numeric reference read as a character gives U+FFFD when its value is past the last
// character (however its digits would wrap at 32 bits), is 0 or a surrogate; where the
// tokenizer does not read references it stays as it was written.
TEST(HtmlSanitize, NumericReferencesPastTheLastCharacterAreTheReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    const std::string huge = "&#99999999999999999999999999;";
    const SanitizeCase kept[] = {
        {"a&#x10FFFF;b", "a\xF4\x8F\xBF\xBF" "b"},
        {"a&#x80;b", "a\xE2\x82\xAC" "b"},
        {"a&#0000000065;b", "aAb"},
        {"<i>&#X000000000000000000000000041;</i>", "<i>A</i>"},
        {"<p title=\"&#0000000065\">x</p>", "<p title=\"A\">x</p>"},
    };
    for (const SanitizeCase& c : kept) EXPECT_EQ(clean(c.in), c.out) << c.in;
    const std::string replaced[] = {
        huge, "&#x80000000;", "&#xffffffff;", "&#xc7000000;", "&#x110000;", "&#2147483647;",
        "&#2147483648;", "&#4294967295;", "&#4294967296;", "&#4294967361;", "&#x100000041",
        "&#0;", "&#xD800;", "&#x" + std::string(40, '0') + "ffffffff;"};
    for (const std::string& ref : replaced) {
        const std::pair<std::string, std::string> where[] = {
            {"a" + ref + "z<b>c</b>", "a" + r + "z<b>c</b>"},
            {ref + "<b>c</b>", r + "<b>c</b>"},
            {"<b>a" + ref + "z</b>", "<b>a" + r + "z</b>"},
            {"<p title=\"a" + ref + "z\">x</p>", "<p title=\"a" + r + "z\">x</p>"},
            {"<p title='" + ref + "'>x</p>", "<p title=\"" + r + "\">x</p>"},
            {"<p title=" + ref + ">x</p>", "<p title=\"" + r + "\">x</p>"},
            {"<textarea>" + ref + "<b></textarea>", r + "&lt;b&gt;"},
            {"<title>" + ref + "</title>x", r + "x"},
            {"<select><xmp>" + ref + "</xmp></select>", r},
            {"<svg><xmp>" + ref + "</xmp></svg>", r},
            // Where "&" is only a character.
            {"<script>" + ref + "</script>x", "x"},
            {"<style>" + ref + "</style>x", "x"},
            {"<!--" + ref + "-->x", "x"},
            {"<xmp>" + ref + "<b></xmp>", "&amp;" + ref.substr(1) + "&lt;b&gt;"},
            {"<iframe>" + ref + "</iframe>", "&amp;" + ref.substr(1)},
            {"<noembed>" + ref + "</noembed>", "&amp;" + ref.substr(1)},
            {"<plaintext>" + ref + "<b>", "&amp;" + ref.substr(1) + "&lt;b&gt;"},
            {"<svg><![CDATA[" + ref + "]]></svg>", "&amp;" + ref.substr(1)},
            {"<svg/><xmp>" + ref + "</xmp>", "&amp;" + ref.substr(1)},
            {"<svg></svg><xmp>" + ref + "</xmp>", "&amp;" + ref.substr(1)},
            {"<select><svg></select><xmp>" + ref + "</xmp>", "&amp;" + ref.substr(1)},
            {"<select><select><xmp>" + ref + "</xmp>", "&amp;" + ref.substr(1)},
            {"<p x='" + ref + "' " + ref + " y=" + ref + "><iframe>" + ref + "</iframe>",
             "<p>&amp;" + ref.substr(1) + "</p>"},
            {"<b " + ref + "=\"1\">x</b>", "<b>x</b>"},
        };
        for (const auto& [in, out] : where) EXPECT_EQ(clean(in), out) << in;
    }
}

// Over generated texts of references read and not read, in every place, the answer is what
// the same text gives with each read reference past the last character written "&#xFFFD;",
// whether parsed whole or in pieces, and is valid UTF-8.
TEST(HtmlSanitize, EveryAnswerHoldsTheReplacementForAReferencePastTheLastCharacter) {
    const std::string refs[] = {"&#x80000000;", "&#xffffffff;", "&#xc7000000;", "&#4294967361",
                                "&#99999999999999999999999999;", "&#x110000;", "&#65;", "&#0;",
                                "&#x" + std::string(20, '0') + "41;", "&#", "&amp;", "x", "\r\n",
                                "<", ">", " ", "\xff", "\xe2\x82"};
    // Holders of a text that reads references, and of one that does not.
    const std::pair<std::string_view, std::string_view> reading[] = {
        {"", ""}, {"<b>", "</b>"}, {"<p title=\"", "\">p</p>"}, {"<textarea>", "</textarea>"},
        {"<td>", ""}, {"<table>", "</table>"}, {"<svg><desc>", "</desc></svg>"},
        {"<select>", "</select>"}, {"<math><xmp>", "</xmp></math>"}};
    const std::pair<std::string_view, std::string_view> literal[] = {
        {"<xmp>", "</xmp>"},       {"<script>", "</script>"},
        {"<!--", "-->"},           {"<style>", "</style>"},
        {"<iframe>", "</iframe>"}, {"<svg><![CDATA[", "]]></svg>"},
        {"<svg/><noembed>", "</noembed>"}, {"<plaintext>", ""}};
    const sql::Context ctx;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        std::mt19937 gen(seed);
        std::string text, mended;
        const size_t holders = gen() % 8 + 1;
        bool plain = false;  // all that follows a plaintext is literal
        for (size_t h = 0; h < holders; ++h) {
            const bool reads = gen() % 3 != 0 && !plain;
            const auto& [open, close] =
                reads ? reading[gen() % std::size(reading)] : literal[gen() % std::size(literal)];
            plain = plain || open == "<plaintext>";
            text += open;
            mended += open;
            const size_t n = gen() % 300 + 1;
            for (size_t i = 0; i < n; ++i) {
                const std::string& ref = refs[gen() % std::size(refs)];
                // The holder's own markup is kept out of what it holds.
                if (!reads && (ref == "<" || ref == ">")) continue;
                const bool past = ref.starts_with("&#") && ref != "&#" && ref != "&#65;" &&
                                  ref != "&#0;" && !ref.starts_with("&#x000");
                text += ref;
                mended += reads && past ? "&#xFFFD;" : ref;
            }
            text += close;
            mended += close;
        }
        const size_t piece = std::uniform_int_distribution<size_t>(1, 400)(gen);
        Result<Value> got = string::detail::html_sanitize(ctx, text, piece);
        Result<Value> whole = string::detail::html_sanitize(ctx, text, SIZE_MAX);
        Result<Value> want = string::detail::html_sanitize(ctx, mended, SIZE_MAX);
        ASSERT_TRUE(got && whole && want) << "seed " << seed;
        EXPECT_EQ(got->to_string(), want->to_string()) << "seed " << seed;
        EXPECT_EQ(whole->to_string(), want->to_string()) << "seed " << seed;
        EXPECT_TRUE(cnf::valid_utf8(*got->strand())) << "seed " << seed;
        EXPECT_EQ(got->strand()->find('\0'), std::string::npos) << "seed " << seed;
    }
}

// Over generated soups of markup pieces and references past the last character, whatever
// state the tokenizer reads each in, the answer is valid UTF-8 with no NUL.
TEST(HtmlSanitize, EveryAnswerIsValidUtf8WhateverHoldsTheReferences) {
    const std::string soup[] = {
        "&#x80000000;", "&#xffffffff;", "&#xc7000000;", "&#99999999999999999999", "&#xff000000",
        "<b>", "</b>", "<svg>", "</svg>", "<svg/>", "<math>", "<desc>", "<mi>", "<select>",
        "</select>", "<xmp>", "</xmp>", "<textarea>", "</textarea>", "<title>", "<script>",
        "</script>", "<style>", "<!--", "-->", "--!>", "<![CDATA[", "]]>", "<!", "<?", "</",
        "<", ">", "\"", "'", "=", " ", "/", "x", "<p ", "<td>", "<table>", "</p>", "<iframe>",
        "</iframe>", "<div>", "</div>", "&", "#", "\r\n"};
    const sql::Context ctx;
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        std::mt19937 gen(seed);
        std::string text;
        const size_t n = gen() % 40 + 1;
        for (size_t i = 0; i < n; ++i) text += soup[gen() % std::size(soup)];
        Result<Value> got = string::html_sanitize(ctx, text);
        ASSERT_TRUE(got) << "seed " << seed;
        EXPECT_TRUE(cnf::valid_utf8(*got->strand())) << "seed " << seed << ": " << text;
        EXPECT_EQ(got->strand()->find('\0'), std::string::npos) << "seed " << seed << ": " << text;
    }
}

TEST(HtmlSanitize, TheBuiltInAndItsMethod) {
    Env env;
    expect_cases(env, {
                          {"string::html::sanitize('<b onclick=\"x\">hi</b><script>x</script>')",
                           "'<b>hi</b>'"},
                          {"'<i>m</i>'.html_sanitize()", "'<i>m</i>'"},
                          {"string::html::sanitize(1)",
                           "Incorrect arguments for function string::html::sanitize(). Argument 1 "
                           "was the wrong type. Expected a string but found 1"},
                      });
}

}  // namespace
}  // namespace engine::fnc::test
