#include <gtest/gtest.h>

#include <string>

#include "engine/fnc/string.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

std::string clean(const std::string& html) {
    Result<Value> r = string::html_sanitize(html);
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

TEST(HtmlSanitize, DeepNestingIsCleanedWithoutFailing) {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<div>";
    deep += "x";
    const std::string out = clean(deep);
    EXPECT_EQ(out.substr(0, 5), "<div>");
    EXPECT_NE(out.find('x'), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 6), "</div>");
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
