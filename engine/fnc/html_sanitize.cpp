// `string::html::sanitize`: the text is parsed as an HTML5 fragment by gumbo (so unbalanced
// markup is closed as a browser would close it), and the tree is written out again keeping only
// the allowed elements, attributes and URL schemes.

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "engine/exe/stack.hpp"
#include "engine/fnc/string.hpp"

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

struct OutputDeleter {
    GumboOptions options;
    void operator()(GumboOutput* o) const { gumbo_destroy_output(&options, o); }
};

}  // namespace

Result<Value> html_sanitize(std::string text) {
    // The parse and the release of its tree recurse with the nesting of the markup: they run on
    // an engine thread's big stack.
    return exe::run_on_big_stack([&]() -> Result<Value> {
        GumboOptions options = kGumboDefaultOptions;
        options.fragment_context = GUMBO_TAG_BODY;
        options.max_errors = 0;
        std::unique_ptr<GumboOutput, OutputDeleter> parsed(
            gumbo_parse_with_options(&options, text.data(), text.size()), OutputDeleter{options});
        std::string out;
        out.reserve(text.size());
        // A fragment's nodes are the children of the root the parser made for them.
        const GumboNode* root = parsed->root;
        if (root->type == GUMBO_NODE_ELEMENT)
            write_children(out, root->v.element.children);
        else
            write_node(out, root);
        return Value(sql::Strand(std::move(out)));
    });
}

}  // namespace engine::fnc::string
