// Kinds: the type descriptors of casts, closure parameters and definitions, with literal
// kinds and the discriminated union of literal object shapes.

#include <algorithm>

#include <fmt/format.h>

#include "engine/sql/syntax/nested_kind.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Kind;
using sql::Literal;

namespace {

const TokenKind kLt = TokenTag::LeftChefron;
const TokenKind kGt = TokenTag::RightChefron;

// Returns null if the shape lacks the key. Otherwise the pointer refers into `fields` and is valid
// only as long as they are.
const Kind* kind_for(const sql::KindFields& fields, std::string_view key) {
    for (const auto& [k, v] : fields)
        if (k == key) return &v;
    return nullptr;
}

// A union of literal object shapes told apart by one key becomes a discriminated object.
std::optional<Kind> discriminate(const std::vector<Kind>& kinds) {
    // Points into `kinds`; no shape is copied until a key has been found. A single member that
    // isn't a literal object rules out the whole union.
    std::vector<const sql::KindFields*> shapes;
    for (const Kind& k : kinds) {
        const auto* lit = std::get_if<Literal>(&k.v);
        if (!lit) return std::nullopt;
        const auto* obj = std::get_if<Literal::Object>(&lit->v);
        if (!obj) return std::nullopt;
        shapes.push_back(&obj->fields);
    }
    if (shapes.empty()) return std::nullopt;
    // Trying the keys of the first shape is enough, because a usable key must occur in all shapes.
    // They are tried in stored order and the first that fits wins. For `{ type: 'a', x: int } | {
    // type: 'b', x: int }` that is `type`; `x` would fail, as its kind is the same in both.
    for (const auto& [key, first] : *shapes.front()) {
        std::vector<const Kind*> seen{&first};
        bool ok = true;
        for (size_t i = 1; i < shapes.size() && ok; ++i) {
            const Kind* v = kind_for(*shapes[i], key);
            if (!v) {
                ok = false;
                break;
            }
            // A literal clashes with an equal literal, and also with the general kind it belongs
            // to: `'a'` and `string` can't tell two shapes apart, since the value 'a' fits both.
            if (const auto* lit = std::get_if<Literal>(&v->v)) {
                const Kind base = sql::literal_to_kind(*lit);
                for (const Kind* s : seen)
                    if (*s == base || *s == *v) ok = false;
            } else {
                // The same test from the other side. Here `v` is a general kind, so earlier
                // literals are widened before comparing: `string` after `'a'` fails, `int` after
                // `'a'` passes.
                for (const Kind* s : seen) {
                    if (const auto* sl = std::get_if<Literal>(&s->v)) {
                        if (sql::literal_to_kind(*sl) == *v) ok = false;
                    } else if (*s == *v) {
                        ok = false;
                    }
                }
            }
            seen.push_back(v);
        }
        if (!ok) continue;
        Literal::DiscriminatedObject d{key, {}};
        // Shapes are copied whole, the discriminating key included, and keep the order of the
        // alternatives.
        for (const auto* s : shapes) d.shapes.push_back(*s);
        return Kind{Literal{std::move(d)}};
    }
    return std::nullopt;
}

// Callers pass at least two kinds. A lone object shape would count as discriminated by its first
// key, as there is no second shape to compare it with. discriminate only reads `kinds`, so the
// vector is still intact when it moves into Either.
Kind either_or_discriminated(std::vector<Kind> kinds) {
    if (auto d = discriminate(kinds)) return std::move(*d);
    return Kind{Kind::Either{std::move(kinds)}};
}

// Has to agree with parse_kind_literal: a token accepted here without a branch there ends in an
// error, even if it also names a kind. `null` is left out because parse_kind_base treats it as a
// kind of its own.
bool starts_literal(Token t) {
    switch (t.kind.tag) {
        case TokenTag::Operator:
            return t.kind.op() == TokenOperator::Add || t.kind.op() == TokenOperator::Subtract;
        case TokenTag::OpenDelim:
            return t.kind.delim() == Delim::Bracket || t.kind.delim() == Delim::Brace;
        case TokenTag::Qoute:
            return t.kind.qoute() == QouteKind::Plain || t.kind.qoute() == QouteKind::PlainDouble;
        case TokenTag::Glued:
            return t.kind.glued() == GluedKind::Number || t.kind.glued() == GluedKind::Duration ||
                   t.kind.glued() == GluedKind::Strand;
        case TokenTag::Digits:
            return true;
        case TokenTag::Keyword:
            return t.kind.keyword() == Keyword::True || t.kind.keyword() == Keyword::False;
        default:
            return false;
    }
}

}  // namespace

// The caller has consumed the `<`, whose span is `open`. A union needs no parentheses, as in
// `<int|string>`.
ParseResult<Kind> Parser::parse_cast_kind(Span open) {
    Kind k = QVR_TRY(parse_kind_alternatives());
    QVR_CHECK(expect_closing_delimiter(kGt, open));
    return k;
}

// `any` and `option<...>` stand alone: they return before the test for `|`, so a bar after them is
// left to the caller. Later members are read by parse_kind_base, which rejects both keywords, so
// neither can be a member of a union.
ParseResult<Kind> Parser::parse_kind_alternatives() {
    Kind first = QVR_TRY(parse_kind_atom());
    if (std::holds_alternative<Kind::Any>(first.v) || std::holds_alternative<Kind::Option>(first.v))
        return first;
    if (!peek().is(TokenTag::Vert)) return first;
    std::vector<Kind> kinds;
    kinds.push_back(std::move(first));
    while (eat(TokenTag::Vert)) kinds.push_back(QVR_TRY(parse_kind_base()));
    return either_or_discriminated(std::move(kinds));
}

ParseResult<Kind> Parser::parse_kind_atom() {
    const Token t = peek();
    if (t.is(Keyword::Any)) {
        pop_peek();
        return Kind{Kind::Any{}};
    }
    if (t.is(Keyword::Option)) {
        pop_peek();
        const Token lt = next();
        if (!lt.is(kLt)) return unexpected(lt, "<");
        std::vector<Kind> kinds;
        kinds.push_back(QVR_TRY(parse_kind_base()));
        while (eat(TokenTag::Vert)) kinds.push_back(QVR_TRY(parse_kind_base()));
        // `option<int>` keeps its one kind as it is, and a union is built only from two or more.
        // The members come from parse_kind_base, so `option<any>` and `option<option<int>>` are
        // errors.
        Kind inner = kinds.size() == 1 ? std::move(kinds.front())
                                       : either_or_discriminated(std::move(kinds));
        QVR_CHECK(expect_closing_delimiter(kGt, lt.span));
        return Kind{Kind::Option{sql::Box<Kind>(std::move(inner))}};
    }
    return parse_kind_base();
}

// Nested kinds all come through here, whether array elements, the content of an option or the
// fields of a literal object, so this one guard bounds their recursion. The first token is only
// peeked for the literal test, because parse_kind_literal reads it itself.
ParseResult<Kind> Parser::parse_kind_base() {
    const NestingGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token peeked = peek();
    if (starts_literal(peeked)) return Kind{QVR_TRY(parse_kind_literal())};
    const Token t = next();
    if (!t.is(TokenTag::Keyword)) return unexpected(t, "a kind name");
    switch (t.kind.keyword()) {
        case Keyword::Bool:
            return Kind{Kind::Bool{}};
        case Keyword::Bytes:
            return Kind{Kind::Bytes{}};
        case Keyword::Datetime:
            return Kind{Kind::Datetime{}};
        case Keyword::Decimal:
            return Kind{Kind::Decimal{}};
        case Keyword::Duration:
            return Kind{Kind::Duration{}};
        case Keyword::Float:
            return Kind{Kind::Float{}};
        case Keyword::Int:
            return Kind{Kind::Int{}};
        case Keyword::Number:
            return Kind{Kind::Number{}};
        case Keyword::Object:
            return Kind{Kind::Object{}};
        case Keyword::Point:
            return Kind{Kind::Point{}};
        case Keyword::String:
            return Kind{Kind::String{}};
        case Keyword::Uuid:
            return Kind{Kind::Uuid{}};
        case Keyword::Regex:
            return Kind{Kind::Regex{}};
        case Keyword::Null:
            return Kind{Kind::Null{}};
        case Keyword::Range:
            return Kind{Kind::Range{}};
        case Keyword::Function:
            return Kind{Kind::Function{}};
        case Keyword::Record: {
            // A bare `record` leaves the table list empty. Once `<` is there at least one name is
            // required; `record<person|animal>` gives two tables.
            Kind::Record r;
            if (peek().is(kLt)) {
                const Token lt = pop_peek();
                r.tables.push_back(sql::Table{QVR_TRY(parse_ident())});
                while (eat(TokenTag::Vert)) r.tables.push_back(sql::Table{QVR_TRY(parse_ident())});
                QVR_CHECK(expect_closing_delimiter(kGt, lt.span));
            }
            return Kind{std::move(r)};
        }
        case Keyword::Geometry: {
            Kind::Geometry g;
            if (peek().is(kLt)) {
                const Token lt = pop_peek();
                g.kinds.push_back(QVR_TRY(parse_geometry_name()));
                while (eat(TokenTag::Vert)) g.kinds.push_back(QVR_TRY(parse_geometry_name()));
                QVR_CHECK(expect_closing_delimiter(kGt, lt.span));
            }
            return Kind{std::move(g)};
        }
        case Keyword::Array:
        case Keyword::Set: {
            // These defaults stand for a bare `array` or `set`: any element, no size. `array<int,
            // 5>` gives an Int element and size 5. The element can be a union or an option, since
            // parse_kind_alternatives reads it.
            Kind element{Kind::Any{}};
            std::optional<uint64_t> size;
            if (peek().is(kLt)) {
                const Token lt = pop_peek();
                element = QVR_TRY(parse_kind_alternatives());
                if (eat(TokenTag::Comma)) size = QVR_TRY(parse_unsigned_token());
                QVR_CHECK(expect_closing_delimiter(kGt, lt.span));
            }
            if (t.is(Keyword::Array))
                return Kind{Kind::Array{sql::Box<Kind>(std::move(element)), size}};
            return Kind{Kind::Set{sql::Box<Kind>(std::move(element)), size}};
        }
        case Keyword::References: {
            // Checked before `<` is looked at, so the bare keyword fails too while the setting is
            // off.
            if (!settings_.record_references_enabled)
                return SyntaxError("Experimental capability `record_references` is not enabled")
                    .with_labeled_span(t.span, Severity::Error,
                                       "Use of `REFERENCES` keyword is still experimental");
            Kind::References r;
            if (peek().is(kLt)) {
                const Token lt = pop_peek();
                r.table = sql::Table{QVR_TRY(parse_ident())};
                // The path is a local idiom, so it can't use `$` as an index but may end in `...`.
                if (eat(TokenTag::Comma)) r.path = QVR_TRY(parse_local_idiom());
                QVR_CHECK(expect_closing_delimiter(kGt, lt.span));
            }
            return Kind{std::move(r)};
        }
        default:
            return unexpected(t, "a kind name");
    }
}

// The name is built from the keyword and not from the source text, then lowered, so the spelling
// in the query doesn't affect the result.
ParseResult<std::string> Parser::parse_geometry_name() {
    const Token t = next();
    if (t.is(TokenTag::Keyword)) {
        switch (t.kind.keyword()) {
            case Keyword::Feature:
            case Keyword::Line:
            case Keyword::Point:
            case Keyword::Polygon:
            case Keyword::MultiPoint:
            case Keyword::MultiLine:
            case Keyword::MultiPolygon:
            case Keyword::Collection: {
                std::string name(syn::as_str(t.kind.keyword()));
                for (char& c : name)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                return name;
            }
            default:
                break;
        }
    }
    return unexpected(t, "a geometry kind name");
}

// A `break` leads to the shared error at the end, which reports `t`, the first token of the
// literal.
ParseResult<Literal> Parser::parse_kind_literal() {
    const Token t = peek();
    switch (t.kind.tag) {
        case TokenTag::Operator:
            if (t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract))
                return Literal{Literal::Number{QVR_TRY(next_number())}};
            break;
        case TokenTag::Glued:
            if (t.is(GluedKind::Number)) return Literal{Literal::Number{QVR_TRY(next_number())}};
            if (t.is(GluedKind::Duration))
                return Literal{Literal::Duration{QVR_TRY(parse_duration_token())}};
            if (t.is(GluedKind::Strand)) return Literal{Literal::String{QVR_TRY(parse_string())}};
            break;
        case TokenTag::Digits: {
            // Digits alone don't settle the kind, since `10` is a number and `10s` a duration.
            // read_numeric takes the consumed token, reads on from there and returns one or the
            // other.
            pop_peek();
            auto v = QVR_TRY(read_numeric(t));
            if (auto* n = std::get_if<sql::Number>(&v)) return Literal{Literal::Number{*n}};
            return Literal{Literal::Duration{std::get<sql::Duration>(v)}};
        }
        case TokenTag::Qoute:
            if (t.is(QouteKind::Plain) || t.is(QouteKind::PlainDouble))
                return Literal{Literal::String{QVR_TRY(parse_string())}};
            break;
        case TokenTag::Keyword:
            if (t.is(Keyword::True) || t.is(Keyword::False)) {
                pop_peek();
                return Literal{Literal::Bool{t.is(Keyword::True)}};
            }
            break;
        case TokenTag::OpenDelim:
            if (t.kind.delim() == Delim::Bracket) {
                pop_peek();
                Literal::Array a;
                // Elements are full kinds, not just literals: `['a' | 'b', int]` has two, the
                // first of them a union. Testing for `]` before each element admits `[]` and a
                // trailing comma.
                while (!eat(TokenKind::close(Delim::Bracket))) {
                    a.kinds.push_back(QVR_TRY(parse_kind_alternatives()));
                    eat(TokenTag::Comma);
                }
                return Literal{std::move(a)};
            }
            if (t.kind.delim() == Delim::Brace) {
                pop_peek();
                Literal::Object o;
                while (!eat(TokenKind::close(Delim::Brace))) {
                    std::string key = QVR_TRY(parse_object_key());
                    const Token colon = next();
                    if (!colon.is(TokenTag::Colon)) return unexpected(colon, ":");
                    Kind k = QVR_TRY(parse_kind_alternatives());
                    // Keeps the fields sorted by key and unique. With `a` and `c` stored, `b`
                    // stops at `c` and is inserted before it; a second `a` replaces the kind of
                    // the first. Equal shapes thus have the same field order however they were
                    // written, and discriminate tries keys in that order.
                    auto it = std::find_if(o.fields.begin(), o.fields.end(),
                                           [&](const auto& f) { return f.first >= key; });
                    if (it != o.fields.end() && it->first == key)
                        it->second = std::move(k);
                    else
                        o.fields.insert(it, {std::move(key), std::move(k)});
                    eat(TokenTag::Comma);
                }
                return Literal{std::move(o)};
            }
            break;
        default:
            break;
    }
    return unexpected(t, "a literal kind");
}

}  // namespace engine::syn
