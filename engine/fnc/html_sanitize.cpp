// `string::html::sanitize`: the text is parsed as an HTML5 fragment by gumbo (so unbalanced
// markup is closed as a browser would close it), and the tree is written out again keeping only
// the allowed elements, attributes and URL schemes.

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exe/stack.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/string.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::fnc::string {

namespace {

using sql::Value;

constexpr std::array<std::string_view, 75> kElements{
    "a",        "abbr",       "acronym",    "area",    "article", "aside",   "b",    "bdi",
    "bdo",      "blockquote", "br",         "caption", "center",  "cite",    "code", "col",
    "colgroup", "data",       "dd",         "del",     "details", "dfn",     "div",  "dl",
    "dt",       "em",         "figcaption", "figure",  "footer",  "h1",      "h2",   "h3",
    "h4",       "h5",         "h6",         "header",  "hgroup",  "hr",      "i",    "img",
    "ins",      "kbd",        "li",         "map",     "mark",    "nav",     "ol",   "p",
    "pre",      "q",          "rp",         "rt",      "rtc",     "ruby",    "s",    "samp",
    "small",    "span",       "strike",     "strong",  "sub",     "summary", "sup",  "table",
    "tbody",    "td",         "th",         "thead",   "time",    "tr",      "tt",   "u",
    "ul",       "var",        "wbr"};

struct ElementAttributes {
    std::string_view element;
    std::string_view attributes;  // space-separated
};
constexpr ElementAttributes kAttributes[] = {
    {"a", "href hreflang"},
    {"bdo", "dir"},
    {"blockquote", "cite"},
    {"col", "align char charoff span"},
    {"colgroup", "align char charoff span"},
    {"del", "cite datetime"},
    {"ins", "cite datetime"},
    {"hr", "align size width"},
    {"img", "align alt height src width"},
    {"ol", "start"},
    {"q", "cite"},
    {"table", "align char charoff summary"},
    {"tbody", "align char charoff"},
    {"tfoot", "align char charoff"},
    {"thead", "align char charoff"},
    {"tr", "align char charoff"},
    {"td", "align char charoff colspan headers rowspan"},
    {"th", "align char charoff colspan headers rowspan scope"},
};

constexpr std::array<std::string_view, 25> kSchemes{
    "bitcoin", "ftp",    "ftps", "geo", "http",   "https", "im",          "irc", "ircs",
    "magnet",  "mailto", "mms",  "mx",  "news",   "nntp",  "openpgp4fpr", "sip", "sms",
    "smsto",   "ssh",    "tel",  "url", "webcal", "wtai",  "xmpp"};

// Attributes that hold a URL, whose scheme is checked.
constexpr std::array<std::string_view, 3> kUrlAttributes{"href", "src", "cite"};
// Elements that have no end tag.
constexpr std::array<std::string_view, 6> kVoid{"area", "br", "col", "hr", "img", "wbr"};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool in_words(std::string_view words, std::string_view w) {
    while (!words.empty()) {
        const size_t sp = words.find(' ');
        if (words.substr(0, sp) == w) return true;
        if (sp == std::string_view::npos) break;
        words.remove_prefix(sp + 1);
    }
    return false;
}

bool attribute_allowed(std::string_view element, std::string_view attr) {
    if (attr == "lang" || attr == "title") return true;
    for (const ElementAttributes& e : kAttributes)
        if (e.element == element) return in_words(e.attributes, attr);
    return false;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A URL as a browser reads it: surrounding controls and spaces ignored, tabs and newlines
// inside dropped. A URL without a scheme is relative and stays; one with a scheme stays only
// when the scheme is allowed.
bool url_allowed(std::string_view url) {
    std::string clean;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') clean += c;
    const auto control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t lo = 0;
    while (lo < clean.size() && control_or_space(clean[lo])) ++lo;
    std::string_view u = std::string_view(clean).substr(lo);
    const size_t colon = u.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view scheme = u.substr(0, colon);
    if (scheme.empty() || !ascii_alpha(scheme[0])) return true;
    std::string lower;
    for (char c : scheme) {
        const bool part =
            ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Not a scheme (a colon later in a path or query): a relative URL.
        if (!part) return true;
        lower += ascii_lower(c);
    }
    return among(kSchemes, lower);
}

void escape(std::string& out, std::string_view text, bool attribute) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else if (attribute && c == '"')
            out += "&quot;";
        // Escaped in attribute values too, so no later parse can read markup there.
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

std::string_view tag_name(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    return {};
}

void write_node(std::string& out, const GumboNode* node);

void write_children(std::string& out, const GumboVector& children) {
    for (unsigned i = 0; i < children.length; ++i)
        write_node(out, static_cast<const GumboNode*>(children.data[i]));
}

void write_element(std::string& out, const GumboElement& e) {
    const std::string_view name = e.tag_namespace == GUMBO_NAMESPACE_HTML ? tag_name(e) : "";
    // Scripts and styles go with what they hold; so do the raw-text holders of other
    // namespaces' versions of them.
    if (e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE) return;
    if (name.empty() || !among(kElements, name)) {
        write_children(out, e.children);
        return;
    }
    out += '<';
    out += name;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        const std::string_view attr = a->name;
        if (!attribute_allowed(name, attr)) continue;
        if (among(kUrlAttributes, attr) && !url_allowed(a->value)) continue;
        out += ' ';
        out += attr;
        out += "=\"";
        escape(out, a->value, true);
        out += '"';
    }
    if (name == "a") out += " rel=\"noopener noreferrer\"";
    out += '>';
    if (among(kVoid, name)) return;
    write_children(out, e.children);
    out += "</";
    out += name;
    out += '>';
}

void write_node(std::string& out, const GumboNode* node) {
    exe::grow([&] {
        switch (node->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                write_element(out, node->v.element);
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                escape(out, node->v.text.text, false);
                break;
            // Comments and the document itself write nothing of their own.
            case GUMBO_NODE_DOCUMENT:
                write_children(out, node->v.document.children);
                break;
            case GUMBO_NODE_COMMENT:
                break;
        }
    });
}

// ---- Bounding the nesting ----
//
// The HTML5 tree builder looks through its stack of open elements at most tags, so its cost
// grows with the input times the nesting: a megabyte of nested <div> would take minutes. Before
// the parse, start tags that would nest deeper than kMaxNesting are dropped from the text, as
// browsers stop nesting at about that depth. The nesting is followed roughly, as a tokenizer
// sees tags (no tree building); the parse and the writer after it apply the whole policy to
// whatever the text then holds, so a wrong guess here changes what is kept, never what is safe.

constexpr size_t kMaxNesting = 512;

constexpr std::array<std::string_view, 16> kVoidTags{
    "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "hr",
    "img",  "input", "keygen",   "link",    "meta", "param", "source", "track"};
// Elements whose content is text up to their end tag.
constexpr std::array<std::string_view, 8> kRawTextTags{"iframe", "noembed",  "noframes", "script",
                                                       "style",  "textarea", "title",    "xmp"};
// An end tag does not close an element beyond one of these.
constexpr std::array<std::string_view, 9> kScopeTags{
    "applet", "caption", "html", "marquee", "object", "table", "td", "th", "template"};
// A start tag of these closes an open one of its own kind, as the tree builder does.
constexpr std::array<std::string_view, 14> kClosingTheirKind{
    "caption", "dd", "dt", "li",  "optgroup", "option", "p",
    "rb",      "rp", "rt", "rtc", "tbody",    "td",     "tr"};

bool tag_char(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '/' && c != '>';
}

// Past the rest of a tag from `at`, quoted attribute values skipped whole.
size_t tag_end(std::string_view s, size_t at) {
    while (at < s.size() && s[at] != '>') {
        if (s[at] == '"' || s[at] == '\'') {
            const size_t close = s.find(s[at], at + 1);
            if (close == std::string_view::npos) return s.size();
            at = close;
        }
        ++at;
    }
    return std::min(at + 1, s.size());
}

size_t find_ascii_nocase(std::string_view s, std::string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < what.size() && ascii_lower(s[i + k]) == what[k]) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

// Pops the nearest open `name` and everything above it, unless a scope boundary comes first.
bool close_open(std::vector<std::string>& open, std::string_view name) {
    for (size_t i = open.size(); i-- > 0;) {
        if (open[i] == name) {
            open.resize(i);
            return true;
        }
        if (among(kScopeTags, open[i])) return false;
    }
    return false;
}

// The text with the start tags that would nest deeper than the bound left out; nothing is
// copied while no tag is. Each tag is a step of `watch`, and so are the bytes to the next.
Result<std::string> bound_nesting(std::string text, Watch& watch) {
    const std::string_view s = text;
    std::vector<std::string> open;
    std::string out;
    size_t copied = 0;  // text before this is in `out`, once something was dropped
    bool dropping = false;
    size_t at = 0;
    size_t counted = 0;
    while ((at = s.find('<', at)) != std::string_view::npos) {
        QVR_CHECK(watch.step(1 + (at - counted) / kBytesPerStep));
        counted = at;
        const size_t start = at;
        if (s.substr(at, 4) == "<!--") {
            const size_t close = s.find("-->", at + 4);
            at = close == std::string_view::npos ? s.size() : close + 3;
            continue;
        }
        if (at + 1 < s.size() && (s[at + 1] == '!' || s[at + 1] == '?')) {
            at = tag_end(s, at + 1);
            continue;
        }
        const bool end = at + 1 < s.size() && s[at + 1] == '/';
        const size_t name_at = at + (end ? 2 : 1);
        if (name_at >= s.size() || !ascii_alpha(s[name_at])) {
            at = name_at;
            continue;
        }
        std::string name;
        size_t i = name_at;
        for (; i < s.size() && tag_char(s[i]); ++i) name += ascii_lower(s[i]);
        at = tag_end(s, i);
        if (end) {
            close_open(open, name);
            continue;
        }
        if (name == "plaintext") break;
        if (among(kRawTextTags, name)) {
            const size_t close = find_ascii_nocase(s, "</" + name, at);
            at = close == std::string_view::npos ? s.size() : close;
            continue;
        }
        if (among(kVoidTags, name)) continue;
        if (among(kClosingTheirKind, name)) close_open(open, name);
        if (open.size() < kMaxNesting) {
            open.push_back(std::move(name));
            continue;
        }
        if (!dropping) out.reserve(s.size());
        dropping = true;
        out.append(s.substr(copied, start - copied));
        copied = at;
    }
    if (!dropping) return text;
    QVR_CHECK(append_watched(out, s.substr(copied), watch));
    return out;
}

// ---- Numeric references past the last character ----
//
// The parser reads a numeric character reference's value wrapping at 32 bits: a value past
// the last character may come out as a stray byte (not UTF-8), a NUL that ends its text, no
// reference at all with the character after it dropped (a "<" too), or any character. Such a
// value is U+FFFD (the parser gets 0, surrogates and the C1 table right), so before the parse
// each such reference the tokenizer reads (in text, RCDATA and attribute values) is written
// "&#xFFFD;", which the parser reads right; one it does not read (in a tag's or an
// attribute's name, a comment, raw text, plain text, a CDATA section) stays as written.
//
// Why nothing else changes: "&#xFFFD;" holds none of the characters that move the tokenizer
// ("<", ">", "-", "!", "]", quotes, spaces, "/", "="), and neither did what it replaces, so
// every other byte is read in the state it was read in; the reference it replaces is read as
// what the standard reads it as, so the tree builder sees the tokens the standard gives.
// Where a reference is read is followed as the tokenizer goes: its tag, comment and
// attribute states are exact; which start tags switch it to raw text is what the tree
// builder decides for this parser in a fragment: never inside svg or math (which it does not
// leave for an HTML tag), nor inside a select (which ignores them) but for a script. Where
// that is a guess (an integration point of svg or math, an end tag that closes them, a script
// that holds "<!--<script>"), the guess leans to rewriting: a raw text may then hold U+FFFD
// where it held a reference literally, which is valid text, rather than a read reference
// left to wrap.

// A step of `watch` for the bytes from `counted` to `at`, once they make a block.
Status count_to(size_t at, size_t& counted, Watch& watch) {
    if (at - counted < kTextBlock) return {};
    QVR_CHECK(watch.step(1 + (at - counted) / kBytesPerStep));
    counted = at;
    return {};
}

// The first `what` in `s` from `from`, looked for a block at a time.
Result<size_t> find_watched(std::string_view s, std::string_view what, size_t from,
                            size_t& counted, Watch& watch) {
    for (;;) {
        const size_t to = std::min(s.size(), from + kTextBlock + what.size());
        const size_t f = s.substr(0, to).find(what, from);
        if (f != std::string_view::npos || to == s.size()) return f;
        from = to - what.size() + 1;
        QVR_CHECK(count_to(from, counted, watch));
    }
}

// The end of a numeric reference's digits at `at` (past its "&#"), or `at` when there are
// none, and whether their value is past the last character.
struct Digits {
    size_t end;
    bool past_last;
};
Result<Digits> numeric_digits(std::string_view s, size_t at, size_t& counted, Watch& watch) {
    const bool hex = at < s.size() && ascii_lower(s[at]) == 'x';
    const size_t first = at + (hex ? 1 : 0);
    uint32_t value = 0;
    size_t end = first;
    for (; end < s.size(); ++end) {
        const char c = s[end], l = ascii_lower(c);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && l >= 'a' && l <= 'f')
            d = l - 'a' + 10;
        else
            break;
        // Saturates past the last character.
        value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
        if (((end - first) & (kTextBlock - 1)) == kTextBlock - 1)
            QVR_CHECK(count_to(end, counted, watch));
    }
    if (end == first) return Digits{at, false};
    return Digits{end, value > 0x10FFFF};
}

bool html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether `s` holds a numeric reference past the last character anywhere, read in blocks under
// `watch`: the short text with none is given back as it is.
Result<bool> any_reference_past_last(std::string_view s, Watch& watch) {
    size_t counted = 0;
    for (size_t at = 0;;) {
        at = QVR_TRY(find_watched(s, "&#", at, counted, watch));
        if (at == std::string_view::npos) break;
        const Digits d = QVR_TRY(numeric_digits(s, at + 2, counted, watch));
        if (d.past_last) return true;
        at = std::max(d.end, at + 2);
    }
    QVR_CHECK(watch.step(1 + (s.size() - counted) / kBytesPerStep));
    return false;
}

class ReferenceMender {
  public:
    ReferenceMender(std::string_view s, Watch& watch) : s_(s), watch_(watch) {}

    Result<std::string> run() {
        out_.reserve(s_.size() + 16);
        size_t at = 0;
        while (at < s_.size()) {
            QVR_CHECK(tick(at));
            const char c = s_[at];
            if (c == '&') {
                at = QVR_TRY(reference(at));
            } else if (c != '<' || at < cdata_end_) {
                ++at;
            } else if (!rcdata_.empty()) {
                const size_t e = end_tag_of(rcdata_, at);
                if (e == at) {
                    ++at;
                    continue;
                }
                rcdata_.clear();
                at = QVR_TRY(tag(at + 2, false));
            } else {
                at = QVR_TRY(markup(at));
            }
        }
        out_.append(s_.substr(copied_));
        return std::move(out_);
    }

  private:
    Status tick(size_t at) { return count_to(at, counted_, watch_); }
    // A reference at `at` that the tokenizer reads; past it.
    Result<size_t> reference(size_t at) {
        if (at + 1 >= s_.size() || s_[at + 1] != '#') return at + 1;
        const Digits d = QVR_TRY(numeric_digits(s_, at + 2, counted_, watch_));
        if (d.end == at + 2) return at + 2;
        if (!d.past_last) return d.end;
        const size_t end = d.end + (d.end < s_.size() && s_[d.end] == ';' ? 1 : 0);
        out_.append(s_.substr(copied_, at - copied_));
        out_ += "&#xFFFD;";
        copied_ = end;
        return end;
    }
    // Where "</name" followed by a space, "/" or ">" begins at `at`, or `at`.
    size_t end_tag_of(std::string_view name, size_t at) const {
        if (s_.substr(at, 2) != "</" || at + 2 + name.size() > s_.size()) return at;
        for (size_t k = 0; k < name.size(); ++k)
            if (ascii_lower(s_[at + 2 + k]) != name[k]) return at;
        const size_t after = at + 2 + name.size();
        if (after < s_.size() && !html_space(s_[after]) && s_[after] != '/' && s_[after] != '>')
            return at;
        return after;
    }
    // Past the first `what` from `from`, or the end.
    Result<size_t> past(std::string_view what, size_t from) {
        const size_t f = QVR_TRY(find_watched(s_, what, from, counted_, watch_));
        return f == std::string_view::npos ? s_.size() : f + what.size();
    }
    // What a "<" at `at` begins, read as the tokenizer reads it from its data state.
    Result<size_t> markup(size_t at) {
        if (s_.substr(at, 4) == "<!--") {
            const size_t c = at + 4;
            if (c < s_.size() && s_[c] == '>') return c + 1;
            if (s_.substr(c, 2) == "->") return c + 2;
            const size_t dashes = QVR_TRY(past("-->", c));
            // "--!>" ends one too, never after the first "-->".
            const std::string_view before = s_.substr(0, dashes);
            const size_t bang = before.find("--!>", c);
            return bang == std::string_view::npos ? dashes : bang + 4;
        }
        if (s_.substr(at, 9) == "<![CDATA[" && foreign_ > 0) {
            // Up to its first ">" it is literal whether it is a section or, where the guess
            // of foreign content is wrong, a comment; after it, it may be text.
            const size_t gt = QVR_TRY(past(">", at + 9));
            const size_t end = QVR_TRY(past("]]>", at + 9));
            if (gt >= end) return end;
            cdata_end_ = end;
            return gt;
        }
        if (at + 1 < s_.size() && (s_[at + 1] == '!' || s_[at + 1] == '?'))
            return past(">", at + 1);
        if (s_.substr(at, 2) == "</") {
            if (at + 2 < s_.size() && ascii_alpha(s_[at + 2])) return tag(at + 2, false);
            return past(">", at + 2);
        }
        if (at + 1 < s_.size() && ascii_alpha(s_[at + 1])) return tag(at + 1, true);
        return at + 1;
    }
    // A tag whose name begins at `at`; past it, and past what it opens that reads nothing.
    Result<size_t> tag(size_t at, bool start) {
        std::string name;
        for (; at < s_.size() && !html_space(s_[at]) && s_[at] != '/' && s_[at] != '>'; ++at)
            name += ascii_lower(s_[at]);
        bool self_closing = false;
        for (;;) {
            QVR_CHECK(tick(at));
            while (at < s_.size() && html_space(s_[at])) ++at;
            if (at >= s_.size()) return at;
            if (s_[at] == '>') {
                ++at;
                break;
            }
            if (s_[at] == '/') {
                self_closing = at + 1 < s_.size() && s_[at + 1] == '>';
                ++at;
                continue;
            }
            // A name: its first character whatever it is, then up to a space, "/", ">" or "=".
            ++at;
            while (at < s_.size() && !html_space(s_[at]) && s_[at] != '/' && s_[at] != '>' &&
                   s_[at] != '=')
                ++at;
            while (at < s_.size() && html_space(s_[at])) ++at;
            if (at >= s_.size() || s_[at] != '=') continue;
            ++at;
            while (at < s_.size() && html_space(s_[at])) ++at;
            if (at >= s_.size() || s_[at] == '>') continue;
            const char quote = s_[at] == '"' || s_[at] == '\'' ? s_[at] : '\0';
            if (quote != '\0') ++at;
            while (at < s_.size()) {
                QVR_CHECK(tick(at));
                const char c = s_[at];
                if (quote != '\0' ? c == quote : html_space(c) || c == '>') break;
                at = c == '&' ? QVR_TRY(reference(at)) : at + 1;
            }
            if (quote != '\0' && at < s_.size()) ++at;
        }
        const bool svg_or_math = name == "svg" || name == "math";
        if (!start) {
            if (svg_or_math && foreign_ > 0) --foreign_;
            if (name == "select") select_ = false;
            return at;
        }
        if (foreign_ == 0 && select_) {
            // A select ignores every other start tag; another select ends it.
            const bool ends = name == "select" || name == "input" || name == "keygen" ||
                              name == "textarea";
            if (ends) select_ = false;
            if (name != "script" && (!ends || name == "select")) return at;
        }
        if (svg_or_math && !self_closing) ++foreign_;
        if (foreign_ > 0) return at;
        if (name == "select") select_ = true;
        if (name == "textarea" || name == "title") {
            rcdata_ = std::move(name);
            return at;
        }
        if (name == "plaintext") return s_.size();
        constexpr std::array<std::string_view, 6> kLiteral{"script", "style",   "xmp",
                                                           "iframe", "noembed", "noframes"};
        if (!among(kLiteral, name)) return at;
        for (; at < s_.size(); ++at) {
            QVR_CHECK(tick(at));
            if (s_[at] == '<' && end_tag_of(name, at) != at) break;
        }
        return at;
    }

    std::string_view s_;
    Watch& watch_;
    std::string out_;
    size_t copied_ = 0;
    size_t counted_ = 0;
    int foreign_ = 0;
    bool select_ = false;
    // The element whose text is read up to its end tag, references too.
    std::string rcdata_;
    // The end of a CDATA section read as text past its first ">".
    size_t cdata_end_ = 0;
};

// The text with each numeric reference past the last character that the parser would read
// written "&#xFFFD;"; nothing is copied when there is none.
Result<std::string> mend_references(std::string text, Watch& watch) {
    if (!QVR_TRY(any_reference_past_last(text, watch))) return text;
    return ReferenceMender(text, watch).run();
}

// ---- Parsing under the deadline ----
//
// The parse cannot be asked to stop, so it is stopped from its allocator, which it calls for
// every token it reads: once the statement is done, the allocator jumps back out of the parse,
// and every block the parse still held is freed. Between the jump and its landing lie only the
// parser's C frames and the allocator's, none of which owns anything but arena memory.

struct Arena {
    // Every block the parse holds, linked, ahead of what the parser sees (16 bytes, so the
    // parser's memory keeps malloc's alignment).
    struct Block {
        Block* prev;
        Block* next;
        size_t size = 0;
        size_t unused = 0;
    };
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);

    const sql::Context* ctx;
    std::jmp_buf* stop_to;
    Block head{&head, &head};
    uint32_t calls = 0;
    // The most the parse held at once counts in its statement's bound, a slice at a time: the
    // tree of a long text of tags is many times its size. `refused` is why the parse was left.
    HeldBytes held{};
    uint64_t live = 0;
    uint64_t charged = 0;
    std::optional<Error> refused{};

    ~Arena() {
        while (head.next != &head) release(head.next);
    }
    void release(Block* b) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
        live -= b->size;
        std::free(b);
    }
    // Counts another slice past what the parse holds now; false once that passes the bound.
    bool charge() {
        constexpr uint64_t kSlice = uint64_t{1} << 20;
        Status r = held.hold(*ctx, live + kSlice - charged);
        if (!r) {
            refused = std::move(r).error();
            return false;
        }
        charged = live + kSlice;
        return true;
    }
};

void* arena_allocate(void* userdata, size_t size) {
    auto& a = *static_cast<Arena*>(userdata);
    // Looking at the clock on every 64th block is often enough: the parser allocates for every
    // tag and every stretch of text.
    if ((++a.calls & 63) == 0 && !a.ctx->is_ok()) std::longjmp(*a.stop_to, 1);
    a.live += sizeof(Arena::Block) + size;
    if (a.live > a.charged && !a.charge()) std::longjmp(*a.stop_to, 1);
    auto* b = static_cast<Arena::Block*>(std::malloc(sizeof(Arena::Block) + size));
    if (b == nullptr) std::abort();
    b->size = sizeof(Arena::Block) + size;
    b->prev = &a.head;
    b->next = a.head.next;
    a.head.next->prev = b;
    a.head.next = b;
    return b + 1;
}

void arena_free(void* userdata, void* p) {
    if (p != nullptr) static_cast<Arena*>(userdata)->release(static_cast<Arena::Block*>(p) - 1);
}

// Kept apart, with nothing to destroy between the jump and its landing.
GumboOutput* parse_or_stop(const GumboOptions& options, std::string_view text,
                           std::jmp_buf& stop_to) {
    if (setjmp(stop_to) != 0) return nullptr;
    return gumbo_parse_with_options(&options, text.data(), text.size());
}

// Parses `text` as a fragment and writes what the policy keeps of it to `out`.
Status sanitize_into(const sql::Context& ctx, std::string_view text, std::string& out) {
    std::jmp_buf stop_to;
    Arena arena{&ctx, &stop_to};
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &arena_allocate;
    options.deallocator = &arena_free;
    options.userdata = &arena;
    options.fragment_context = GUMBO_TAG_BODY;
    options.max_errors = 0;
    GumboOutput* parsed = parse_or_stop(options, text, stop_to);
    // Stopped: the arena frees what the parse held.
    if (parsed == nullptr) {
        if (arena.refused) return std::move(*arena.refused);
        return ctx.check_done();
    }
    // A fragment's nodes are the children of the root the parser made for them.
    const GumboNode* root = parsed->root;
    if (root->type == GUMBO_NODE_ELEMENT)
        write_children(out, root->v.element.children);
    else
        write_node(out, root);
    // The arena frees the tree; the release is not interrupted, as the deadline is only
    // looked at when allocating.
    gumbo_destroy_output(&options, parsed);
    return {};
}

// ---- Long text before any markup ----
//
// The parser reads a stretch of text without allocating, so the deadline, looked at from its
// allocator, is not looked at while it reads one: a long text is read whole, at tens of
// nanoseconds a byte. The text before the first "<" is only text: the parse is in its data
// state there with nothing open, and each character comes out as it went in, a character
// reference decoded, a CR LF pair or a CR made a LF, a NUL dropped, an ill-formed sequence
// made U+FFFD. So that text is parsed in pieces, each a fragment of its own, cut where the
// parser reads nothing across the cut, and what each piece writes follows the last: the
// writer writes adjacent text as one text would be written. What follows the last cut is
// parsed whole.
//
// Whatever the text, a cut comes within a few bytes of where one is wanted: the parser's
// look-ahead is a character, a CR's LF, or a reference's name or digits. A name is letters and
// digits and no known one is longer than `kLongestNamedReference`; the digits of a number can
// run on without end, and a reference with more than `kLongDigits` of them is parsed in its
// short form instead, a piece of its own: the parser reads its value wrapping at 32 bits.
// Two wrapped values reach past the reference. All bits set reads as no reference at all:
// the parser writes the "&" and drops the reference and the character after it, a "<" too.
// A value with its top bit set and a low byte of zero writes a NUL, which ends what the
// writer keeps of that text up to its next markup: each piece after it is parsed behind that
// reference, so that it keeps nothing either. (The text the function parses has had every
// reference past the last character mended first, so those two no longer reach the parser
// from it; the cuts still follow them for any text.)

constexpr size_t kPiece = size_t{1} << 18;
// No character reference by name is longer.
constexpr size_t kLongestNamedReference = 48;
constexpr size_t kLongDigits = 16;

// A cut: the text before `at` is parsed on its own. A long numeric reference over [at, end) is
// then parsed as `written`.
struct Cut {
    size_t at;
    size_t end;
    std::string written;
};

// Finds the cuts in the text before its first markup, in order, reading it once.
class Cuts {
  public:
    explicit Cuts(std::string_view s) : s_(s) {}

    // The first cut at or after `from` past the last one given, or the next long reference
    // sooner; none before the first markup or the end.
    Result<std::optional<Cut>> next(size_t from, Watch& watch) {
        for (; at_ < s_.size(); ++at_) {
            const auto b = static_cast<unsigned char>(s_[at_]);
            if (b == '<' && at_ >= guard_) break;
            const bool cut = at_ > 0 && at_ >= guard_ && between_characters(b);
            // An "&" within the guard is the character a reference drops.
            if (b == '&' && at_ >= guard_) {
                const Reference r = QVR_TRY(reference(at_, watch));
                if (r.writes_nul && nul_form_.empty()) {
                    nul_form_ = short_form(r, true);
                    nul_end_ = r.end;
                }
                if (r.long_form && (cut || at_ == 0)) {
                    // With the character it drops, when it drops one.
                    Cut c{at_, r.end, short_form(r, r.semicolon)};
                    c.written.append(s_.substr(r.own_end, r.end - r.own_end));
                    at_ = guard_ = r.end;
                    need_ = 0;
                    lower_ = 0x80;
                    upper_ = 0xBF;
                    return std::optional<Cut>(std::move(c));
                }
                guard_ = std::max(guard_, r.end);
            }
            decode(b);
            if (cut && at_ >= from) return std::optional<Cut>(Cut{at_, at_, {}});
        }
        return std::optional<Cut>();
    }

    // What a piece beginning at `at` is parsed behind: the first reference before it that
    // writes a NUL, or nothing.
    std::string_view behind(size_t at) const {
        return !nul_form_.empty() && nul_end_ <= at ? std::string_view(nul_form_) : "";
    }

  private:
    struct Reference {
        size_t own_end;  // past its name or digits and semicolon
        size_t end;      // past what the parser may read with it
        bool long_form = false;
        bool hex = false;
        bool semicolon = false;
        bool writes_nul = false;
        uint32_t value = 0;
        char x = 'x';
    };

    // Whether a cut before the byte `b` at `at_` (> 0) parts no character: the bytes before
    // are whole characters or ill-formed ones that `b` cannot continue, and no CR LF pair.
    bool between_characters(unsigned char b) const {
        if (s_[at_ - 1] == '\r' && b == '\n') return false;
        return need_ == 0 || b < lower_ || b > upper_;
    }
    // The decoder the parser runs: a byte outside what a sequence begun may take ends it as
    // ill-formed and starts anew.
    void decode(unsigned char b) { step(b, need_, lower_, upper_); }
    static void step(unsigned char b, int& need, unsigned char& lower, unsigned char& upper) {
        if (need != 0) {
            const bool takes = b >= lower && b <= upper;
            need = takes ? need - 1 : 0;
            lower = 0x80;
            upper = 0xBF;
            if (takes) return;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        }
    }
    // The bytes of the character the parser reads at `at`: a CR LF pair, a whole character, or
    // an ill-formed sequence up to the byte that cannot continue it.
    size_t character_at(size_t at) const {
        if (at >= s_.size()) return 0;
        if (s_[at] == '\r' && at + 1 < s_.size() && s_[at + 1] == '\n') return 2;
        int need = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        step(static_cast<unsigned char>(s_[at]), need, lower, upper);
        size_t n = 1;
        while (need != 0 && at + n < s_.size()) {
            const auto b = static_cast<unsigned char>(s_[at + n]);
            if (b < lower || b > upper) break;
            step(b, need, lower, upper);
            ++n;
        }
        return n;
    }
    static bool alnum(char c) {
        const char l = ascii_lower(c);
        return (c >= '0' && c <= '9') || (l >= 'a' && l <= 'z');
    }
    static int digit(char c, bool hex) {
        if (c >= '0' && c <= '9') return c - '0';
        const char l = ascii_lower(c);
        return hex && l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    }
    // What a reference at `amp` may read: a name of letters and digits, or all the digits of a
    // number, and a semicolon after either; a long run of digits read under the watch.
    Result<Reference> reference(size_t amp, Watch& watch) const {
        Reference r;
        size_t end = amp + 1;
        bool number = false;
        if (end < s_.size() && s_[end] == '#') {
            ++end;
            r.hex = end < s_.size() && ascii_lower(s_[end]) == 'x';
            if (r.hex) r.x = s_[end++];
            const size_t first = end;
            for (int d = 0; end < s_.size() && (d = digit(s_[end], r.hex)) >= 0; ++end) {
                r.value = r.value * (r.hex ? 16u : 10u) + static_cast<uint32_t>(d);
                if (((end - first) & (kTextBlock - 1)) == kTextBlock - 1)
                    QVR_CHECK(watch.step(1 + kTextBlock / kBytesPerStep));
            }
            number = end > first;
            r.long_form = end - first > kLongDigits;
        } else {
            const size_t most = std::min(s_.size(), end + kLongestNamedReference);
            while (end < most && alnum(s_[end])) ++end;
        }
        r.semicolon = end < s_.size() && s_[end] == ';';
        r.own_end = end + (r.semicolon ? 1 : 0);
        r.end = r.own_end;
        if (number && r.value == UINT32_MAX) r.end += character_at(r.end);
        r.writes_nul = number && r.value >= 0x80000000u && (r.value & 0xFF) == 0;
        return r;
    }
    static std::string short_form(const Reference& r, bool semicolon) {
        char digits[16];
        const auto [p, ec] =
            std::to_chars(digits, digits + sizeof digits, r.value, r.hex ? 16 : 10);
        std::string out = "&#";
        if (r.hex) out += r.x;
        out.append(digits, p);
        if (semicolon) out += ';';
        return out;
    }

    std::string_view s_;
    size_t at_ = 0;
    size_t guard_ = 0;
    // The decoder's state: continuation bytes still wanted, and the range the next may take.
    int need_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
    // The first reference that writes a NUL, and where it ends.
    std::string nul_form_;
    size_t nul_end_ = 0;
};

// Calls `parse(behind, piece)` for each piece of `text` in turn, cut about every `piece` bytes
// before its first markup; the last piece is the rest of the text, with its markup.
template <typename Parse>
Status each_piece(std::string_view text, size_t piece, Watch& watch, const Parse& parse) {
    if (text.size() <= piece) return parse(std::string_view(), text);
    Cuts cuts(text);
    size_t at = 0;
    for (;;) {
        std::optional<Cut> cut = QVR_TRY(cuts.next(at + piece, watch));
        if (!cut) break;
        QVR_CHECK(watch.step(1 + (cut->at - at) / kBytesPerStep));
        if (cut->at > at) QVR_CHECK(parse(cuts.behind(at), text.substr(at, cut->at - at)));
        if (!cut->written.empty()) QVR_CHECK(parse(cuts.behind(cut->at), cut->written));
        at = cut->end;
    }
    return parse(cuts.behind(at), text.substr(at));
}

}  // namespace

Result<Value> html_sanitize(const sql::Context& ctx, std::string input) {
    return detail::html_sanitize(ctx, std::move(input), kPiece);
}

namespace detail {

Result<Value> html_sanitize(const sql::Context& ctx, std::string input, size_t piece) {
    Watch watch(ctx);
    const std::string text =
        QVR_TRY(mend_references(QVR_TRY(bound_nesting(std::move(input), watch)), watch));
    // The parse and the writing of its tree recurse with the nesting of the markup: they run
    // on an engine thread's big stack.
    return exe::run_on_big_stack([&]() -> Result<Value> {
        std::string out;
        out.reserve(text.size());
        // A piece behind a reference is parsed after it.
        QVR_CHECK(each_piece(text, piece, watch,
                             [&](std::string_view behind, std::string_view text) -> Status {
                                 if (behind.empty()) return sanitize_into(ctx, text, out);
                                 std::string joined(behind);
                                 joined.append(text);
                                 return sanitize_into(ctx, joined, out);
                             }));
        return Value(sql::Strand(std::move(out)));
    });
}

std::vector<size_t> html_pieces(std::string_view text, size_t piece) {
    std::vector<size_t> sizes;
    Watch unwatched;
    (void)each_piece(text, piece, unwatched, [&](std::string_view, std::string_view p) -> Status {
        sizes.push_back(p.size());
        return {};
    });
    return sizes;
}

}  // namespace detail

}  // namespace engine::fnc::string
