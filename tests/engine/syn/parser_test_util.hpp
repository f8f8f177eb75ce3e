#pragma once
// Helpers of the parser tests: parse with a fresh parser, render back, re-parse, and show
// the grouping of expressions.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/parser.hpp"

namespace parser_test {

using namespace engine;
using namespace engine::syn;

inline ParserSettings loose() {
    ParserSettings s;
    s.loose_record_keys = true;
    return s;
}

// One whole expression, nothing after it.
inline ParseResult<sql::Value> parse_value(std::string_view text, ParserSettings s = loose()) {
    Parser p(text, s);
    auto r = p.parse_expression(BindingStrength::Lowest);
    if (!r) return r;
    const Token t = p.next();
    if (!t.is(TokenTag::Eof))
        return SyntaxError("trailing tokens").with_span(t.span, Severity::Error);
    return r;
}

// The rendered parse error: messages, then snippets.
inline std::string rendered_error(std::string_view text, ParserSettings s = loose()) {
    auto r = parse_value(text, s);
    if (r) return "parsed: " + sql::to_text(*r);
    return r.error().render_on(text).render();
}

// The message of a failed read, or "ok".
template <typename T>
std::string shape_of(const ParseResult<T>& r) {
    return r.has_value() ? std::string("ok") : std::string(r.error().message());
}

// Expressions with every binary node in brackets and unary ones prefixed: "[1 - [2 * 3]]".
inline std::string grouping(const sql::Value& v) {
    if (const auto* e = v.get_if<sql::Box<sql::Expression>>()) {
        if (const auto* b = std::get_if<sql::Expression::Binary>(&(*e)->v))
            return "[" + grouping(b->l) + " " + sql::to_text(b->o) + " " + grouping(b->r) + "]";
        const auto& u = std::get<sql::Expression::Unary>((*e)->v);
        return "(" + sql::to_text(u.o) + grouping(u.v) + ")";
    }
    if (const auto* c = v.get_if<sql::Box<sql::Cast>>())
        return "<" + sql::to_text((*c)->kind) + ">(" + grouping((*c)->value) + ")";
    if (const auto* r = v.get_if<sql::Box<sql::Range>>()) {
        std::string out = "{";
        if (!(*r)->beg.is_unbounded())
            out += grouping(*(*r)->beg.value) +
                   ((*r)->beg.kind == sql::Bound<sql::Value>::Kind::Excluded ? ">" : "");
        out += "..";
        if (!(*r)->end.is_unbounded())
            out += ((*r)->end.kind == sql::Bound<sql::Value>::Kind::Included ? "=" : "") +
                   grouping(*(*r)->end.value);
        return out + "}";
    }
    return sql::to_text(v);
}

}  // namespace parser_test
