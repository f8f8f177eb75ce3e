// Idiom paths: fields, brackets, methods, graph steps, recursion and destructuring parts,
// and the projection list that graph selections (and SELECT) share.

#include <fmt/format.h>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Part;
using sql::Value;

namespace {

// Graph goes into a Box because it can itself hold idioms made of Parts, its alias for one, so
// neither type could contain the other directly.
Part graph_part(sql::Graph g) {
    return Part{sql::Box<sql::Graph>(std::move(g))};
}

// Keywords count as words too, so a table or record id whose name is also a keyword can still open
// a graph subject or a `+shortest=` target.
bool is_word(TokenKind k) {
    return k.tag == TokenTag::Identifier || k.is_keyword_like();
}

// Folds A to Z only: bytes outside ASCII must match exactly and the locale plays no part.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// The head has to be a field name or a graph step; the other kinds of part are read only once the
// head is in `parts`. In `a.b[0]` the head is Field a, and parse_idiom_rest adds Field b and Index
// 0.
ParseResult<sql::Idiom> Parser::parse_idiom() {
    const Token t = peek();
    std::vector<Part> parts;
    if (t.is(TokenTag::ArrowRight)) {
        pop_peek();
        parts.push_back(graph_part(QVR_TRY(parse_graph(sql::Dir::Out))));
    } else if (t.is(TokenTag::LeftChefron)) {
        pop_peek();
        // `<` is already consumed here, so anything but `-` or `->` after it is an error.
        // parse_part_loop differs: there a lone `<` may be a comparison, so it is left in the
        // input.
        const Token n = peek_whitespace();
        if (!n.is(TokenOperator::Subtract) && !n.is(TokenTag::ArrowRight))
            return unexpected(t, "either `<-` `<->` or `->`");
        pop_peek();
        // `<->` arrives as `<` followed by the single token `->`, which is why ArrowRight means
        // Both here but Out when it opens the step.
        const sql::Dir dir = n.is(TokenTag::ArrowRight) ? sql::Dir::Both : sql::Dir::In;
        parts.push_back(graph_part(QVR_TRY(parse_graph(dir))));
    } else {
        parts.push_back(Part{Part::Field{QVR_TRY(parse_ident())}});
    }
    return parse_idiom_rest(std::move(parts));
}

// Continues a path whose first parts the caller has read. Passing false keeps each graph step a
// Graph part, so the null `edges` pointer is never written through. `parts` may be empty, as it is
// for the parenthesised path of a recursion.
ParseResult<sql::Idiom> Parser::parse_idiom_rest(std::vector<Part> parts) {
    return sql::Idiom(QVR_TRY(parse_part_loop(std::move(parts), false, nullptr)));
}

// The loop can answer in two ways: a filled `edges` is the whole value and the returned parts are
// dropped, otherwise the parts become the idiom. `person:1->likes` on its own gives an Edges
// value, while `person:1->(likes WHERE x)` gives an idiom.
ParseResult<Value> Parser::parse_remaining_value_idiom(std::vector<Part> parts) {
    std::optional<Value> edges;
    std::vector<Part> out = QVR_TRY(parse_part_loop(std::move(parts), true, &edges));
    if (edges) return std::move(*edges);
    return Value(sql::Idiom(std::move(out)));
}

// Reads parts until a token that can't continue a path, and leaves that token for the caller.
// `edges` must be non-null when value_idiom is true. Cases that finish a part use `continue`; only
// the arrow cases `break` out of the switch, with `dir` set, so the code below it can dereference
// `dir`.
ParseResult<std::vector<Part>> Parser::parse_part_loop(std::vector<Part> parts, bool value_idiom,
                                                       std::optional<Value>* edges) {
    while (true) {
        const Token t = peek();
        std::optional<sql::Dir> dir;
        switch (t.kind.tag) {
            case TokenTag::OpenDelim:
                // A `(` or `{` ends the path here. Method arguments and `.{` parts are taken by
                // parse_dot_part, after a dot.
                if (t.kind.delim() != Delim::Bracket) return parts;
                pop_peek();
                parts.push_back(QVR_TRY(parse_bracket_part(t.span)));
                continue;
            case TokenTag::LeftChefron: {
                // Looks past `<` before consuming it, because in `a < b` the `<` has to stay for
                // the caller. Both tokens are popped only once an arrow is certain, so `a<-b` is a
                // graph step and not a comparison with minus b.
                const Token n = peek_whitespace1();
                if (n.is(TokenTag::ArrowRight))
                    dir = sql::Dir::Both;
                else if (n.is(TokenOperator::Subtract))
                    dir = sql::Dir::In;
                else
                    return parts;
                pop_peek();
                pop_peek();
                break;
            }
            case TokenTag::ArrowRight:
                pop_peek();
                dir = sql::Dir::Out;
                break;
            case TokenTag::Question:
                pop_peek();
                parts.push_back(Part{Part::Optional{}});
                continue;
            case TokenTag::Dot:
                pop_peek();
                parts.push_back(QVR_TRY(parse_dot_part()));
                continue;
            case TokenTag::DotDot:
                return SyntaxError("Unexpected token `..` expected and idiom")
                    .with_labeled_span(last_span_, Severity::Error,
                                       "Did you maybe intent to use the flatten operator `...`");
            case TokenTag::DotDotDot:
                pop_peek();
                parts.push_back(Part{Part::Flatten{}});
                continue;
            default:
                return parts;
        }
        if (value_idiom) {
            // A value in `folded` means that nothing follows the step, so the path ends. An empty
            // optional means the helper has already updated `parts`, and the loop goes on.
            auto folded = QVR_TRY(parse_graph_or_edges(parts, *dir));
            if (folded) {
                *edges = std::move(*folded);
                return parts;
            }
        } else {
            parts.push_back(graph_part(QVR_TRY(parse_graph(*dir))));
        }
    }
}

// Expects the `.` to be consumed. A name turns into a method only if `(` follows it: `.len()`
// gives a Method without arguments, `.len` a Field. For `{` the span is passed on, so that an
// error about the closing brace can refer to the opening one.
ParseResult<Part> Parser::parse_dot_part() {
    const Token t = peek();
    if (t.is(TokenKind::open(Delim::Brace))) {
        pop_peek();
        return parse_part_in_braces(t.span);
    }
    if (t.is(TokenTag::Star)) {
        pop_peek();
        return Part{Part::All{}};
    }
    if (t.is(TokenTag::At)) {
        pop_peek();
        return Part{Part::RepeatRecurse{}};
    }
    std::string name = QVR_TRY(parse_ident());
    if (eat(TokenKind::open(Delim::Paren))) {
        auto args = QVR_TRY(parse_call_arguments());
        return Part{Part::Method{std::move(name), std::move(args)}};
    }
    return Part{Part::Field{std::move(name)}};
}

// Consumes the content and the closing `]`. The guard is needed because the content may be any
// expression, with further brackets inside it, as in `a[b[c[0]]]`.
ParseResult<Part> Parser::parse_bracket_part(Span open) {
    const NestingGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token t = peek();
    // All is the starting value, so the `*` branch only has to consume its token.
    Part part{Part::All{}};
    if (t.is(TokenTag::Star)) {
        pop_peek();
    } else if (t.is(TokenTag::Dollar)) {
        pop_peek();
        part.v = Part::Last{};
    } else if (t.is(Keyword::Where) || t.is(TokenTag::Question)) {
        pop_peek();
        part.v = Part::Where{QVR_TRY(parse_expression_fields())};
    } else {
        Value v = QVR_TRY(parse_expression(BindingStrength::Lowest));
        // A literal number becomes an Index, as in `[0]`; any other expression, such as `[$i]`, is
        // kept as a Value part.
        if (const sql::Number* n = v.number())
            part.v = Part::Index{*n};
        else
            part.v = Part::Value{std::move(v)};
    }
    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Bracket), open));
    return part;
}

// Bracket content for parse_plain_idiom: no general expressions or conditions, and `$` only when
// `simple` is set. Unlike parse_bracket_part, it leaves the `]` to its caller.
ParseResult<Part> Parser::parse_index_part(bool simple) {
    const Token t = peek();
    if (t.is(TokenTag::Star)) {
        pop_peek();
        return Part{Part::All{}};
    }
    if (t.is(TokenTag::Dollar) && simple) {
        pop_peek();
        return Part{Part::Last{}};
    }
    if (t.is(TokenTag::Digits) || t.is(GluedKind::Number) || t.is(TokenOperator::Add))
        return Part{Part::Index{QVR_TRY(next_number())}};
    // Gives `[-1]` its own message, labelled over the sign and the digits. A `-` before anything
    // else falls through to the general error.
    if (t.is(TokenOperator::Subtract) && peek_whitespace1().is(TokenTag::Digits)) {
        const Span digits = peek_whitespace1().span;
        return SyntaxError("Unexpected token `-` expected $, *, or a number")
            .with_labeled_span(Span::covering(recent_span(), digits), Severity::Error,
                               "an index can't be negative");
    }
    return unexpected(t, "$, * or a number");
}

// Shared by simple and local idioms. Arrows, `?` and `...` end the loop and stay in the input,
// which is what lets parse_local_idiom look for `...` afterwards.
static ParseResult<sql::Idiom> parse_plain_idiom(Parser& p, bool simple) {
    std::vector<Part> parts;
    parts.push_back(Part{Part::Field{QVR_TRY(p.parse_ident())}});
    while (true) {
        const Token t = p.peek();
        if (t.is(TokenTag::Dot)) {
            p.pop_peek();
            parts.push_back(QVR_TRY(p.parse_dot_part()));
        } else if (t.is(TokenKind::open(Delim::Bracket))) {
            p.pop_peek();
            auto part = QVR_TRY(p.parse_index_part(simple));
            QVR_CHECK(p.expect_closing_delimiter(TokenKind::close(Delim::Bracket), t.span));
            parts.push_back(std::move(part));
        } else {
            break;
        }
    }
    return sql::Idiom(std::move(parts));
}

ParseResult<sql::Idiom> Parser::parse_simple_idiom() {
    return parse_plain_idiom(*this, true);
}

// One `...` may close the path: `a.b[*]...` gives Field, Field, All, Flatten. `a...[0]` is
// rejected here, so that the message can explain the rule instead of the bracket surprising the
// caller.
ParseResult<sql::Idiom> Parser::parse_local_idiom() {
    sql::Idiom idiom = QVR_TRY(parse_plain_idiom(*this, false));
    if (eat(TokenTag::DotDotDot)) {
        const Token t = peek();
        if (t.is(TokenTag::Dot) || t.is(TokenKind::open(Delim::Bracket)))
            return SyntaxError("Unexpected token `...` expected a local idiom to end.")
                .with_labeled_span(t.span, Severity::Error,
                                   "Flattening can only be done at the end of a local idiom");
        idiom.parts.push_back(Part{Part::Flatten{}});
    }
    return idiom;
}

// Needs at least one idiom, and another after each comma, so a trailing comma is an error.
ParseResult<std::vector<sql::Idiom>> Parser::parse_idioms() {
    std::vector<sql::Idiom> out;
    out.push_back(QVR_TRY(parse_idiom()));
    while (eat(TokenTag::Comma)) out.push_back(QVR_TRY(parse_idiom()));
    return out;
}

// ---- Graph steps ----

ParseResult<sql::Graph> Parser::parse_graph(sql::Dir dir) {
    // The caller has consumed the arrow. `?` leaves `what` empty, a bare name gives one subject
    // and returns at once, and only `(` admits clauses. In `->likes WHERE x` the WHERE is
    // therefore not part of the step.
    sql::Graph g;
    g.dir = dir;
    const Token t = peek();
    if (t.is(TokenTag::Question)) {
        pop_peek();
        return g;
    }
    if (is_word(t.kind)) {
        g.what.items.push_back(QVR_TRY(parse_graph_subject()));
        return g;
    }
    if (!t.is(TokenKind::open(Delim::Paren))) return unexpected(t, "`?`, `(` or an identifier");
    pop_peek();
    Span fields_span{};
    if (eat(Keyword::Select)) {
        const Span first = peek().span;
        g.expr = QVR_TRY(parse_projection());
        // Has to be computed before FROM is consumed, since last_span() would then no longer be
        // the end of the projection.
        fields_span = Span::covering(first, last_span());
        QVR_CHECK(expect(Keyword::From));
    }
    const Token s = peek();
    if (s.is(TokenTag::Question)) {
        pop_peek();
    } else if (is_word(s.kind)) {
        g.what.items.push_back(QVR_TRY(parse_graph_subject()));
        while (eat(TokenTag::Comma)) g.what.items.push_back(QVR_TRY(parse_graph_subject()));
    } else {
        return unexpected(s, "`?`, an identifier or a range");
    }
    g.cond = QVR_TRY(try_parse_condition());
    // SPLIT, GROUP and ORDER name fields of the projection, so only follow one.
    if (g.expr) {
        g.split = QVR_TRY(try_parse_split(*g.expr, fields_span));
        g.group = QVR_TRY(try_parse_group(*g.expr, fields_span));
        g.order = QVR_TRY(try_parse_orders(*g.expr, fields_span));
    }
    // Both orders are accepted: `LIMIT 5 START 10` and `START 10 LIMIT 5` fill the same two
    // fields. The peek only decides which clause is tried first.
    if (peek().is(Keyword::Start)) {
        g.start = QVR_TRY(try_parse_start());
        g.limit = QVR_TRY(try_parse_limit());
    } else {
        g.limit = QVR_TRY(try_parse_limit());
        g.start = QVR_TRY(try_parse_start());
    }
    if (eat(Keyword::As)) g.alias = QVR_TRY(parse_idiom());
    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), t.span));
    return g;
}

// Returns a value only if the whole path is a plain step from a record id with nothing after it.
// Otherwise it returns an empty optional and has changed `parts`, by replacing the head or by
// appending the step.
ParseResult<std::optional<Value>> Parser::parse_graph_or_edges(std::vector<Part>& parts,
                                                               sql::Dir dir) {
    sql::Graph g = QVR_TRY(parse_graph(dir));
    // Edges holds just a direction, a record id and subjects, so a step with a projection, clause
    // or alias has to stay a Graph part.
    const bool plain =
        !g.expr && !g.cond && !g.split && !g.group && !g.order && !g.limit && !g.start && !g.alias;
    if (plain && parts.size() == 1) {
        const Value* head = nullptr;
        if (const auto* s = std::get_if<Part::Start>(&parts[0].v)) head = &s->value;
        if (const auto* v = std::get_if<Part::Value>(&parts[0].v)) head = &v->value;
        if (head && head->thing()) {
            // `head` points into parts[0], so the Edges must be built before that part is
            // overwritten below.
            sql::Edges e{dir, *head->thing(), std::move(g.what)};
            Value edges(sql::Box<sql::Edges>(std::move(e)));
            // In `person:1->likes->person` the first step becomes an Edges value that replaces the
            // head as a Start part. The second arrow then finds no record id at the head and is
            // appended as a Graph part.
            if (peek_continues_idiom()) {
                parts[0] = Part{Part::Start{std::move(edges)}};
                return std::optional<Value>();
            }
            return std::optional<Value>(std::move(edges));
        }
    }
    // `g.what` is moved from only in the branch that returns above, so `g` is still complete here.
    parts.push_back(graph_part(std::move(g)));
    return std::optional<Value>();
}

// VALUE takes exactly one expression: after `VALUE name` a comma is left unread, and parse_graph
// then fails on it when it expects FROM. The ordinary list needs a field or `*` after each comma.
ParseResult<sql::Fields> Parser::parse_projection() {
    sql::Fields out;
    if (eat(Keyword::Value)) {
        sql::Field::Single single{QVR_TRY(parse_expression_fields()), std::nullopt};
        if (eat(Keyword::As)) single.alias = QVR_TRY(parse_idiom());
        out.items.push_back(sql::Field{std::move(single)});
        out.value = true;
        return out;
    }
    while (true) {
        if (eat(TokenTag::Star)) {
            out.items.push_back(sql::Field{sql::Field::All{}});
        } else {
            sql::Field::Single single{QVR_TRY(parse_expression_fields()), std::nullopt};
            if (eat(Keyword::As)) single.alias = QVR_TRY(parse_idiom());
            out.items.push_back(sql::Field{std::move(single)});
        }
        if (!eat(TokenTag::Comma)) break;
    }
    return out;
}

// ---- Parts in braces: recursion and destructuring ----

ParseResult<Part> Parser::parse_part_in_braces(Span open) {
    // Braces can nest through their own `.{` parts, hence the guard. The first token is enough to
    // choose, since a destructuring entry starts with a name and a recursion with its bounds.
    const NestingGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token t = peek();
    if (t.is(TokenTag::Star) || t.is(TokenTag::DotDot) || t.is(TokenTag::Digits))
        return parse_recursion_part(open);
    return Part{Part::Destructure{QVR_TRY(parse_destructuring(open))}};
}

// `{3}` gives Fixed 3 and `{2..5}` a Range from 2 to 5. `{2..}` and `{..5}` leave one end unset,
// `{..}` both. The initial Fixed 0 is replaced on every path that doesn't return an error.
ParseResult<Part> Parser::parse_recursion_part(Span open) {
    sql::Recurse bounds{sql::Recurse::Fixed{0}};
    std::optional<uint32_t> min;
    bool range = false;
    if (peek().is(TokenTag::Digits)) {
        min = QVR_TRY(next_unsigned_u32());
        if (eat_whitespace(TokenTag::DotDot))
            range = true;
        else
            bounds.v = sql::Recurse::Fixed{*min};
    } else if (eat(TokenTag::DotDot)) {
        range = true;
    } else {
        const Token bad = next();
        return SyntaxError(fmt::format("Unexpected token `{}` expected an integer or ..",
                                       bad.kind.as_str()))
            .with_span(bad.span, Severity::Error);
    }
    if (range) {
        std::optional<uint32_t> max;
        if (peek_whitespace().is(TokenTag::Digits)) max = QVR_TRY(next_unsigned_u32());
        bounds.v = sql::Recurse::Range{min, max};
    }
    auto instruction = QVR_TRY(parse_recursion_instruction());
    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Brace), open));
    Part::Recurse out{std::move(bounds), std::nullopt, std::move(instruction)};
    const Token paren = peek();
    if (paren.is(TokenKind::open(Delim::Paren))) {
        pop_peek();
        // The path starts with no head, so both `(->knows)` and `(.knows)` are valid.
        out.path = QVR_TRY(parse_idiom_rest({}));
        QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), paren.span));
    }
    return Part{std::move(out)};
}

// Without a `+` nothing is consumed and there is no instruction.
ParseResult<std::optional<sql::RecurseInstruction>> Parser::parse_recursion_instruction() {
    if (!eat(TokenOperator::Add)) return std::optional<sql::RecurseInstruction>();
    const std::string word = QVR_TRY(parse_ident());
    // Reads from the current position, so it must run after whatever precedes the options: in
    // `+shortest=person:1+inclusive` the target comes first. Repeating `+inclusive` changes
    // nothing.
    const auto options = [&]() -> ParseResult<bool> {
        bool inclusive = false;
        while (eat(TokenOperator::Add)) {
            const std::string opt = QVR_TRY(parse_ident());
            if (!ascii_iequals(opt, "inclusive"))
                return SyntaxError(fmt::format("Unexpected option `{}` expected `inclusive`", opt))
                    .with_span(last_span_, Severity::Error);
            inclusive = true;
        }
        return inclusive;
    };
    if (ascii_iequals(word, "path"))
        return std::optional(
            sql::RecurseInstruction{sql::RecurseInstruction::Path{QVR_TRY(options())}});
    if (ascii_iequals(word, "collect"))
        return std::optional(
            sql::RecurseInstruction{sql::RecurseInstruction::Collect{QVR_TRY(options())}});
    if (ascii_iequals(word, "shortest")) {
        QVR_CHECK(expect(TokenOperator::Equal));
        const Token t = peek();
        Value expects;
        if (t.is(TokenTag::Parameter))
            expects = Value(sql::Param{QVR_TRY(parse_param())});
        else if (is_word(t.kind))
            expects = Value(QVR_TRY(parse_thing()));
        else
            return unexpected(t, "a param or thing");
        const bool inclusive = QVR_TRY(options());
        return std::optional(sql::RecurseInstruction{
            sql::RecurseInstruction::Shortest{std::move(expects), inclusive}});
    }
    return SyntaxError(
               fmt::format("Unexpected instruction `{}` expected `path`, `collect` or `shortest`",
                           word))
        .with_span(last_span_, Severity::Error);
}

// An entry takes one of four forms: `a` gives Field, `a.*` All, `a.{b}` Destructure and `a: b.c`
// Aliased. The opening brace is already consumed.
ParseResult<std::vector<sql::DestructurePart>> Parser::parse_destructuring(Span open) {
    std::vector<sql::DestructurePart> out;
    while (true) {
        if (eat(TokenKind::close(Delim::Brace))) break;
        std::string name = QVR_TRY(parse_ident());
        const Token t = peek();
        if (t.is(TokenTag::Dot)) {
            pop_peek();
            // Saved before parse_dot_part consumes it, so the error can name the token after the
            // dot. That method accepts every dot part, and fields, methods and recursions are then
            // refused here.
            const TokenKind after = peek().kind;
            Part p = QVR_TRY(parse_dot_part());
            if (std::holds_alternative<Part::All>(p.v)) {
                out.push_back(sql::DestructurePart{sql::DestructurePart::All{std::move(name)}});
            } else if (auto* d = std::get_if<Part::Destructure>(&p.v)) {
                out.push_back(sql::DestructurePart{
                    sql::DestructurePart::Destructure{std::move(name), std::move(d->parts)}});
            } else {
                return SyntaxError(
                           fmt::format("Unexpected token `{}` expected a `*` or a destructuring",
                                       after.as_str()))
                    .with_span(last_span_, Severity::Error);
            }
        } else if (t.is(TokenTag::Colon)) {
            pop_peek();
            Value v = QVR_TRY(parse_expression(BindingStrength::Lowest));
            sql::Idiom path;
            // Aliased carries an Idiom, so an expression that isn't one, such as `1 + 2`, is
            // wrapped as the single Start part of a new path.
            if (auto* i = v.get_if<sql::Idiom>())
                path = std::move(*i);
            else
                path.parts.push_back(Part{Part::Start{std::move(v)}});
            out.push_back(sql::DestructurePart{
                sql::DestructurePart::Aliased{std::move(name), std::move(path)}});
        } else {
            out.push_back(sql::DestructurePart{sql::DestructurePart::Field{std::move(name)}});
        }
        // Goes back to the test for `}`, which is how `{a, b,}` gets past its trailing comma.
        if (eat(TokenTag::Comma)) continue;
        QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Brace), open));
        break;
    }
    return out;
}

}  // namespace engine::syn
