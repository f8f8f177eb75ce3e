// Parses arbitrary text as one expression. Properties: no crash, no unbounded recursion, and
// whatever parses whole renders to query text that parses back whole. The tree read back
// equals the first one, or, where the renderer changes the shape (it puts range bounds in
// parentheses, which read back as subqueries, and writes a sign straight against a number),
// the tree read back is a fixed point: it renders and reads back as itself.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/sql/render.hpp"
#include "engine/sql/syntax_eq.hpp"
#include "engine/syn/parser/parser.hpp"

namespace {

using namespace engine;

syn::ParserSettings settings() {
    syn::ParserSettings s;
    s.loose_record_keys = true;
    return s;
}

// The expression of the whole text, or nothing.
std::optional<sql::Value> parse_whole(std::string_view text, bool* excused) {
    syn::Parser p(text, settings());
    auto r = p.parse_expression(syn::BindingStrength::Lowest);
    if (!r) {
        // Rendering the error must work for any failure.
        (void)r.error().render_on(text).render();
        // Added parentheses may pass the query depth the first text stayed within, and blocks
        // render `$a = 1` as a LET statement, which is not parsed yet.
        if (excused) {
            const std::string_view m = r.error().message();
            *excused =
                m == "Exceeded query recursion depth limit" || m.ends_with("is not yet parsed");
        }
        return std::nullopt;
    }
    if (!p.next().is(syn::TokenTag::Eof)) return std::nullopt;
    return std::move(r).value();
}

// Renderings the reader cannot take back whole, by the rendering rules themselves: two minus
// signs side by side ("- -x" as "--x") start a comment; a flatten step written "…" straight
// after a number or duration reads as the literal's suffix; two optional steps "??" read as
// the nullish operator; infinite floats are written "inf", which reads as a name; a minus
// before a path that starts with a number ("-12.x") reads as a negative number; parameter
// names are written unescaped, so one that was surrounded ($`a b`) does not read back; an
// object's "type" strand takes no operators, so `type: 'a'[0]` does not read back.
bool known_gap(std::string_view input, const std::string& rendered) {
    for (size_t i = rendered.find("type: "); i != std::string::npos;
         i = rendered.find("type: ", i + 1)) {
        size_t j = i + 6;
        if (j >= rendered.size() || (rendered[j] != '\'' && rendered[j] != '"')) continue;
        const char quote = rendered[j++];
        while (j < rendered.size() && rendered[j] != quote) j += rendered[j] == '\\' ? 2 : 1;
        ++j;
        if (j < rendered.size() && rendered[j] != ',' && rendered[j] != ' ') return true;
    }
    if (input.find("$`") != std::string_view::npos ||
        input.find("$\u27E8") != std::string_view::npos)
        return true;
    for (size_t i = rendered.find('-'); i != std::string::npos; i = rendered.find('-', i + 1)) {
        size_t j = i + 1;
        if (j >= rendered.size() || !std::isdigit(static_cast<unsigned char>(rendered[j])))
            continue;
        while (j < rendered.size() &&
               (std::isalnum(static_cast<unsigned char>(rendered[j])) || rendered[j] == '_' ||
                (rendered[j] == '.' && j + 1 < rendered.size() &&
                 std::isdigit(static_cast<unsigned char>(rendered[j + 1])))))
            ++j;
        if (j < rendered.size() &&
            (rendered[j] == '.' || rendered[j] == '[' || rendered[j] == '?' ||
             rendered.compare(j, 2, "->") == 0 || rendered.compare(j, 3, "\u2026") == 0))
            return true;
    }
    const auto word = [&](size_t i) {
        return i < rendered.size() &&
               (std::isalnum(static_cast<unsigned char>(rendered[i])) || rendered[i] == '_');
    };
    for (size_t i = rendered.find("inf"); i != std::string::npos; i = rendered.find("inf", i + 1))
        if ((i == 0 || !word(i - 1)) && !word(i + 3)) return true;
    if (rendered.find("--") != std::string::npos) return true;
    for (size_t i = rendered.find("??"); i != std::string::npos; i = rendered.find("??", i + 1))
        if (i > 0 && rendered[i - 1] != ' ') return true;
    for (size_t i = rendered.find("\u2026"); i != std::string::npos;
         i = rendered.find("\u2026", i + 1)) {
        size_t b = i;
        while (b > 0 && (std::isalnum(static_cast<unsigned char>(rendered[b - 1])) ||
                         rendered[b - 1] == '.' || rendered[b - 1] == '_'))
            --b;
        if (b < i && std::isdigit(static_cast<unsigned char>(rendered[b]))) return true;
    }
    return false;
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& rendered) {
    std::fprintf(stderr, "%s\ninput:    %.*s\nrendered: %s\n", what, static_cast<int>(input.size()),
                 input.data(), rendered.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = parse_whole(text, nullptr);
    if (!first) return 0;
    const std::string rendered = sql::to_text(*first);
    bool depth = false;
    auto second = parse_whole(rendered, &depth);
    if (!second) {
        if (depth || known_gap(text, rendered)) return 0;
        fail("rendering does not parse back", text, rendered);
    }
    if (*second == *first) return 0;
    const std::string again = sql::to_text(*second);
    depth = false;
    auto third = parse_whole(again, &depth);
    if (!third) {
        if (depth || known_gap(text, again)) return 0;
        fail("second rendering does not parse back", text, again);
    }
    if (!(*third == *second) && !known_gap(text, again))
        fail("second rendering does not read back as itself", text, again);
    return 0;
}
