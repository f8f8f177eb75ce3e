// Parses arbitrary text as one expression, once with names read as fields and once with names
// read as tables, and as a whole query through the parse entry; then the same with a text drawn
// from the grammar (tests/query_texts.hpp) by the input's bytes, an expression or a query, so
// that the fuzzer reaches deep forms that random bytes seldom spell. Properties: no crash, no
// unbounded recursion, and whatever parses whole renders to query text that parses back whole
// to an equal tree, whose own rendering is the same text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/exe/stack.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/fields.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/tree_traits.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/parser.hpp"
#include "tests/query_texts.hpp"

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

// LIVE draws fresh ids and DEFINE USER a fresh code on every parse, at whatever depth they are
// nested (a block, a subquery, a function body, another statement), and DEFINE ACCESS leaves out
// the lifetimes its kind never uses; those of `from` stand in for those of `to` wherever the two
// trees have the same shape. Where the shapes part the walk stops
// there: the comparison that follows reports the difference.
template <typename T>
void align(const T& from, T& to);

bool same_roles(const std::vector<sql::Ident>& a, const std::vector<sql::Ident>& b) {
    auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    };
    return std::ranges::equal(a, b, [&](const sql::Ident& x, const sql::Ident& y) {
        return std::ranges::equal(x, y, [&](char p, char q) { return lower(p) == lower(q); });
    });
}

// Grants are made by a bearer access and by a record access with refresh; tokens by every
// access but a JWT one without an issuer.
bool uses_grant_lifetime(const sql::AccessType& kind) {
    if (std::holds_alternative<sql::BearerAccess>(kind.v)) return true;
    const auto* r = std::get_if<sql::RecordAccess>(&kind.v);
    return r && r->bearer.has_value();
}

bool uses_token_lifetime(const sql::AccessType& kind) {
    const auto* j = std::get_if<sql::JwtAccess>(&kind.v);
    return !j || j->issue.has_value();
}

template <typename... A>
void align_variant(const std::variant<A...>& from, std::variant<A...>& to) {
    if (from.index() != to.index()) return;
    std::visit(
        [&to](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            align(x, *std::get_if<X>(&to));
        },
        from);
}

template <typename From, typename To, size_t... I>
void align_each(const From& from, To&& to, std::index_sequence<I...>) {
    (align(std::get<I>(from), std::get<I>(to)), ...);
}

template <typename T>
void align(const T& from, T& to) {
    using namespace sql::tree;
    if constexpr (std::is_same_v<T, sql::Value>) {
        // At any depth, as the equality that follows compares them.
        exe::grow([&] { align_variant(from.variant(), to.variant()); });
    } else if constexpr (std::is_same_v<T, sql::Number> || std::is_same_v<T, sql::Geometry> ||
                         std::is_same_v<T, sql::Regex> || std::is_same_v<T, sql::Secret> ||
                         kPlainLeaf<T>) {
        return;
    } else if constexpr (IsBound<T>::value) {
        if (from.kind == to.kind && !from.is_unbounded()) align(*from.value, *to.value);
    } else if constexpr (IsOptional<T>::value) {
        if (from.has_value() && to.has_value()) align(*from, *to);
    } else if constexpr (IsVector<T>::value) {
        if constexpr (!std::is_integral_v<typename T::value_type>) {
            const size_t n = std::min(from.size(), to.size());
            for (size_t i = 0; i < n; ++i) align(from[i], to[i]);
        }
    } else if constexpr (IsPair<T>::value) {
        align(from.first, to.first);
        align(from.second, to.second);
    } else if constexpr (IsTuple<T>::value) {
        align_each(from, to, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (IsBox<T>::value) {
        align(*from, *to);
    } else if constexpr (IsVariant<T>::value) {
        align_variant(from, to);
    } else if constexpr (TaggedUnion<T>) {
        align_variant(from.v, to.v);
    } else if constexpr (sql::kWalkedAsEmpty<T>) {
        return;
    } else if constexpr (sql::kHasFields<T>) {
        if constexpr (std::is_same_v<T, sql::LiveStatement>) {
            to.id = from.id;
            to.node = from.node;
        } else if constexpr (std::is_same_v<T, sql::DefineAccessStatement>) {
            // A lifetime that the method's kind has no use for is not written, so it reads back
            // as the default. Which kinds those are is said here on its own, not asked of the
            // renderer, so that a renderer dropping a lifetime its kind uses is still found.
            if (!uses_grant_lifetime(from.kind)) to.duration.grant = from.duration.grant;
            if (!uses_token_lifetime(from.kind)) to.duration.token = from.duration.token;
        } else if constexpr (std::is_same_v<T, sql::DefineUserStatement>) {
            to.code = from.code;
            // A role is kept as written and rendered in capitals (so `Viewer`, the default,
            // reads back as `VIEWER`); it names the same role in any case.
            if (same_roles(from.roles, to.roles)) to.roles = from.roles;
        }
        auto f = sql::fields_of(from);
        align_each(f, sql::fields_of(to),
                   std::make_index_sequence<std::tuple_size_v<decltype(f)>>{});
    } else {
        static_assert(kNoWalk<T>, "no alignment for this type");
    }
}

void check(std::string_view text, bool tables) {
    const Parsed first = parse_whole(text, tables);
    if (!first.value) return;
    const std::string rendered = sql::to_text(*first.value);
    Parsed second = parse_whole(rendered, tables);
    if (!second.value) fail("rendering does not parse back", text, rendered);
    align(*first.value, *second.value);
    // A NaN geometry coordinate is unequal to itself; its text must still be a fixed point.
    const bool reflexive = *first.value == *first.value;
    if (reflexive && !(*second.value == *first.value))
        fail("rendering parses back as another tree", text, rendered);
    const std::string again = sql::to_text(*second.value);
    if (again != rendered) fail("rendering the tree read back gives another text", text, again);
    // The pretty form reads back as well.
    const std::string pretty = sql::to_pretty_text(*first.value);
    Parsed third = parse_whole(pretty, tables);
    if (!third.value) fail("pretty rendering does not parse back", text, pretty);
    align(*first.value, *third.value);
    if (reflexive && !(*third.value == *first.value))
        fail("pretty rendering parses back as another tree", text, pretty);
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
    align(*first, *second);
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
    qvr_test::ByteChoices choices(std::span(data, size));
    qvr_test::QueryTexts texts(choices);
    if (choices(2) == 0) {
        const std::string drawn = texts.expression(5);
        check(drawn, false);
        check(drawn, true);
    } else {
        check_query(texts.query(4));
    }
    return 0;
}
