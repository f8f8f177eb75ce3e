// Parses arbitrary text as one expression, once with names read as fields and once with names
// read as tables, and as a whole query through the parse entry. Properties: no crash, no
// unbounded recursion, and whatever parses whole renders to query text that parses back whole
// to an equal tree, whose own rendering is the same text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/parser.hpp"

namespace {

using namespace engine;

struct Parsed {
    std::optional<sql::Value> value;
};

// The expression of the whole text, or why there is none.
Parsed parse_whole(std::string_view text, bool tables) {
    syn::ParserSettings s;
    s.loose_record_keys = true;
    syn::Parser p(text, s);
    auto r = tables ? p.parse_expression_tables() : p.parse_expression_fields();
    if (!r) {
        // Rendering the error must work for any failure.
        (void)r.error().render_on(text).render();
        return {};
    }
    if (!p.next().is(syn::TokenTag::Eof)) return {};
    return {std::move(r).value()};
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& rendered) {
    std::fprintf(stderr, "%s\ninput:    %.*s\nrendered: %s\n", what, static_cast<int>(input.size()),
                 input.data(), rendered.c_str());
    std::abort();
}

void check(std::string_view text, bool tables) {
    const Parsed first = parse_whole(text, tables);
    if (!first.value) return;
    const std::string rendered = sql::to_text(*first.value);
    const Parsed second = parse_whole(rendered, tables);
    if (!second.value) fail("rendering does not parse back", text, rendered);
    // A NaN geometry coordinate is unequal to itself; its text must still be a fixed point.
    const bool reflexive = *first.value == *first.value;
    if (reflexive && !(*second.value == *first.value))
        fail("rendering parses back as another tree", text, rendered);
    const std::string again = sql::to_text(*second.value);
    if (again != rendered) fail("rendering the tree read back gives another text", text, again);
    // The pretty form reads back as well.
    const std::string pretty = sql::to_pretty_text(*first.value);
    const Parsed third = parse_whole(pretty, tables);
    if (!third.value) fail("pretty rendering does not parse back", text, pretty);
    if (reflexive && !(*third.value == *first.value))
        fail("pretty rendering parses back as another tree", text, pretty);
}

// LIVE draws fresh ids and DEFINE USER a fresh code on every parse; those of `from` stand in
// for those of `to`.
void align_live_ids(const sql::Query& from, sql::Query& to) {
    const size_t n = std::min(from.statements.size(), to.statements.size());
    for (size_t i = 0; i < n; ++i) {
        const auto* a = std::get_if<sql::LiveStatement>(&from.statements[i].v);
        auto* b = std::get_if<sql::LiveStatement>(&to.statements[i].v);
        if (a && b) {
            b->id = a->id;
            b->node = a->node;
        }
        const auto* da = std::get_if<sql::DefineStatement>(&from.statements[i].v);
        auto* db = std::get_if<sql::DefineStatement>(&to.statements[i].v);
        if (da && db) {
            const auto* ua = std::get_if<sql::DefineUserStatement>(&da->v);
            auto* ub = std::get_if<sql::DefineUserStatement>(&db->v);
            if (ua && ub) ub->code = ua->code;
        }
    }
}

void check_query(std::string_view text) {
    auto first = syn::parse(text);
    if (!first) return;
    const std::string rendered = sql::to_text(*first);
    auto second = syn::parse(rendered);
    if (!second) {
        fail("the query's rendering does not parse back", text,
             rendered + "\n" + std::string(second.error().message()));
    }
    align_live_ids(*first, *second);
    if (*first == *first && !(*second == *first))
        fail("the query's rendering parses back as other statements", text, rendered);
    const std::string again = sql::to_text(*second);
    if (again != rendered) fail("rendering the query read back gives another text", text, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, false);
    check(text, true);
    check_query(text);
    return 0;
}
