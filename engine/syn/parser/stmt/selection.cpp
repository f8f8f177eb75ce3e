// The clauses that shape a selection: SPLIT, GROUP, ORDER, LIMIT, START and FETCH. SPLIT,
// GROUP and ORDER may only name what the projection produces, unless it holds `*`.

#include <fmt/format.h>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/field_key.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Reads the optional clauses that follow a projection. A try_parse method returns an empty
// optional, with nothing consumed, when its keyword is absent; once the keyword is there, a bad
// rest is an error. The SPLIT, GROUP and ORDER loops read an item and pass it with its span to
// check_idiom, which searches the projection the caller parsed earlier, and has_all turns that
// check off. LIMIT, START and FETCH are not checked against the projection.
bool has_all(const sql::Fields& fields) {
    for (const sql::Field& f : fields.items)
        if (std::holds_alternative<sql::Field::All>(f.v)) return true;
    return false;
}

// From the start of `first` to the end of the last consumed token.
Span item_span(Span first, Span last) {
    return Span::covering(first, last);
}

}  // namespace

// Succeeds at the first field that matches by alias or by its own expression. An alias does not
// hide the expression: with `a AS b` in the projection, both `GROUP BY a` and `GROUP BY b` pass.
ParseResult<void> Parser::check_idiom(ClauseKind kind, const sql::Fields& fields,
                                      const sql::Idiom& idiom, Span fields_span, Span idiom_span) {
    for (const sql::Field& f : fields.items) {
        const auto* single = std::get_if<sql::Field::Single>(&f.v);
        if (!single) continue;
        if (single->alias && *single->alias == idiom) return {};
        if (const auto* expr = single->expr.get_if<sql::Idiom>()) {
            // An idiom is compared directly; any other expression is compared through the key that
            // render_key makes of it.
            if (*expr == idiom) return {};
        } else if (render_key(single->expr) == idiom) {
            return {};
        }
    }
    // Group is the fallback, so a new ClauseKind would be reported as "group" until it gets a case
    // here.
    const char* what = kind == ClauseKind::Split   ? "split"
                       : kind == ClauseKind::Order ? "order"
                                                   : "group";
    return SyntaxError(fmt::format("Missing {} idiom `{}` in statement selection", what,
                                   sql::to_text(idiom)))
        .with_span(idiom_span, Severity::Error)
        .with_labeled_span(fields_span, Severity::Error, "Idiom missing here");
}

ParseResult<std::optional<sql::Splits>> Parser::try_parse_split(const sql::Fields& fields,
                                                                Span fields_span) {
    if (!eat(Keyword::Split)) return std::optional<sql::Splits>();
    eat(Keyword::On);
    // Worked out once before the loop, as the projection does not change while the items are read.
    const bool unchecked = has_all(fields);
    sql::Splits out;
    do {
        // Peeked before the item is parsed; last_span then gives its end, so an error marks this
        // item and not the whole list.
        const Span first = peek().span;
        sql::Idiom idiom = QVR_TRY(parse_simple_idiom());
        if (!unchecked)
            QVR_CHECK(check_idiom(ClauseKind::Split, fields, idiom, fields_span,
                                  item_span(first, last_span())));
        out.items.push_back(sql::Split{std::move(idiom)});
    } while (eat(TokenTag::Comma));
    return std::optional<sql::Splits>(std::move(out));
}

ParseResult<std::optional<sql::Groups>> Parser::try_parse_group(const sql::Fields& fields,
                                                                Span fields_span) {
    if (!eat(Keyword::Group)) return std::optional<sql::Groups>();
    // GROUP ALL gives a list that is present but empty, which differs from the empty optional for
    // no GROUP. It is tried before BY, so in `GROUP BY ALL` the last word goes to the idiom
    // parser.
    if (eat(Keyword::All)) return std::optional<sql::Groups>(sql::Groups{});
    eat(Keyword::By);
    const bool unchecked = has_all(fields);
    sql::Groups out;
    do {
        const Span first = peek().span;
        sql::Idiom idiom = QVR_TRY(parse_simple_idiom());
        if (!unchecked)
            QVR_CHECK(check_idiom(ClauseKind::Group, fields, idiom, fields_span,
                                  item_span(first, last_span())));
        out.items.push_back(sql::Group{std::move(idiom)});
    } while (eat(TokenTag::Comma));
    return std::optional<sql::Groups>(std::move(out));
}

ParseResult<sql::Order> Parser::parse_order() {
    sql::Order o;
    o.value = QVR_TRY(parse_simple_idiom());
    // COLLATE, NUMERIC and the direction are each tried once in this order, so in `name NUMERIC
    // COLLATE` the last word is left unread.
    o.collate = eat(Keyword::Collate);
    o.numeric = eat(Keyword::Numeric);
    // Only DESC changes the direction. ASC is consumed and leaves the default, the same as writing
    // neither.
    if (eat(Keyword::Descending))
        o.direction = false;
    else
        eat(Keyword::Ascending);
    return o;
}

ParseResult<std::optional<sql::Ordering>> Parser::try_parse_orders(const sql::Fields& fields,
                                                                   Span fields_span) {
    if (!eat(Keyword::Order)) return std::optional<sql::Ordering>();
    eat(Keyword::By);
    // RAND directly after the optional BY must be a call with empty parentheses, so a field of
    // that name cannot come first unquoted. It returns at once: in `ORDER BY rand(), name` the
    // comma is left unread.
    if (eat(Keyword::Rand)) {
        const Token open = next();
        if (!open.is(TokenKind::open(Delim::Paren))) return unexpected(open, "(");
        QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
        return std::optional<sql::Ordering>(sql::Ordering{sql::Ordering::Random{}});
    }
    const bool unchecked = has_all(fields);
    sql::OrderList list;
    do {
        const Span first = peek().span;
        // The whole item is consumed before last_span is read, so for a missing `name DESC` the
        // error marks both words.
        sql::Order o = QVR_TRY(parse_order());
        if (!unchecked)
            QVR_CHECK(check_idiom(ClauseKind::Order, fields, o.value, fields_span,
                                  item_span(first, last_span())));
        list.items.push_back(std::move(o));
    } while (eat(TokenTag::Comma));
    return std::optional<sql::Ordering>(sql::Ordering{std::move(list)});
}

ParseResult<std::optional<sql::Limit>> Parser::try_parse_limit() {
    if (!eat(Keyword::Limit)) return std::optional<sql::Limit>();
    eat(Keyword::By);
    // The limit is kept as an expression and not evaluated here, so its value is not checked while
    // parsing.
    return std::optional<sql::Limit>(sql::Limit{QVR_TRY(parse_expression_fields())});
}

ParseResult<std::optional<sql::Start>> Parser::try_parse_start() {
    if (!eat(Keyword::Start)) return std::optional<sql::Start>();
    eat(Keyword::At);
    return std::optional<sql::Start>(sql::Start{QVR_TRY(parse_expression_fields())});
}

// Appends to `out` instead of returning one item, because the projection form can give several
// fetches at once.
ParseResult<void> Parser::parse_fetch(std::vector<sql::Fetch>& out) {
    const Token t = peek();
    if (t.is(TokenTag::Parameter)) {
        out.push_back(sql::Fetch{sql::Value(sql::Param{QVR_TRY(parse_param())})});
        return {};
    }
    // The keyword is only peeked, so parse_projection still sees the whole call.
    if (t.is(Keyword::Type)) {
        // `type::field(...)` and the like: read as a projection, whose items are the fetches.
        sql::Fields fields = QVR_TRY(parse_projection());
        for (sql::Field& f : fields.items)
            if (auto* single = std::get_if<sql::Field::Single>(&f.v))
                out.push_back(sql::Fetch{std::move(single->expr)});
        return {};
    }
    out.push_back(sql::Fetch{sql::Value(QVR_TRY(parse_idiom()))});
    return {};
}

ParseResult<std::optional<sql::Fetchs>> Parser::try_parse_fetch() {
    if (!eat(Keyword::Fetch)) return std::optional<sql::Fetchs>();
    sql::Fetchs out;
    do {
        // An error drops the items gathered so far, as `out` is local and is returned only after
        // the last comma.
        QVR_CHECK(parse_fetch(out.items));
    } while (eat(TokenTag::Comma));
    return std::optional<sql::Fetchs>(std::move(out));
}

}  // namespace engine::syn
