// INSERT: optional RELATION and IGNORE flags, an optional INTO target, the content (one
// expression, or a selector with rows of VALUES), ON DUPLICATE KEY UPDATE, then RETURN,
// VERSION, TIMEOUT and PARALLEL, each tried once in that order.

#include <fmt/format.h>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

using sql::Data;

// The first selector entry is read as a subquery, so that `(SELECT ...)` and `($x)` can stand
// as the whole content; with VALUES it must turn out to be a plain idiom.
ParseResult<sql::Idiom> selector_idiom(sql::Subquery sub, Span value_span) {
    // Two layers have to match: the subquery must hold a plain value, and that value must be an
    // idiom. A nested statement fails at the first layer and a parameter at the second.
    if (auto* v = std::get_if<sql::Value>(&sub.v)) {
        if (auto* idiom = v->get_if<sql::Idiom>()) return std::move(*idiom);
    }
    return SyntaxError("Invalid value, expected an idiom in INSERT VALUES statement.")
        .with_span(value_span, Severity::Error)
        .with_labeled_span(value_span, Severity::Error, "Here only idioms are allowed");
}

// Starts after VALUES and reads at least one parenthesised row, with commas between rows. The
// selector is shared by all rows, and each row is stored as pairs of field and value.
ParseResult<Data> parse_insert_rows(Parser& p, std::vector<sql::Idiom> selector,
                                    Span selector_span) {
    Data::ValuesExpression out;
    do {
        const Token open = p.next();
        if (!open.is(TokenKind::open(Delim::Paren))) return p.unexpected(open, "(");
        std::vector<sql::Value> values;
        do {
            values.push_back(QVR_TRY(p.parse_expression_fields()));
        } while (p.eat(TokenTag::Comma));
        QVR_CHECK(p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
        // The counts must agree before the pairing below, which indexes both vectors with one
        // counter. For a selector (a, b), the row (1, 2, 3) is refused with 3 found and 2
        // required.
        if (values.size() != selector.size()) {
            const Span row_span = Span::covering(open.span, p.last_span());
            return SyntaxError(fmt::format("Invalid numbers of values to insert, found {} "
                                           "value(s) but selector requires {} value(s).",
                                           values.size(), selector.size()))
                .with_span(row_span, Severity::Error)
                .with_labeled_span(selector_span, Severity::Error,
                                   fmt::format("This selector has {} field(s)", selector.size()));
        }
        std::vector<std::pair<sql::Idiom, sql::Value>> row;
        row.reserve(values.size());
        // The idiom is copied because later rows need the selector again, while the values belong
        // to this row and can be moved.
        for (size_t i = 0; i < values.size(); ++i)
            row.emplace_back(selector[i], std::move(values[i]));
        out.rows.push_back(std::move(row));
    } while (p.eat(TokenTag::Comma));
    return Data{std::move(out)};
}

// What follows the first parenthesised entry decides the reading. In `(a, b) VALUES (1, 2)` the
// comma makes it a selector, in `(a) VALUES (1)` the keyword does, and `($x)` with neither is the
// content itself. Without an opening parenthesis the content is a single expression.
ParseResult<Data> parse_insert_content(Parser& p) {
    const Token open = p.peek();
    if (!open.is(TokenKind::open(Delim::Paren)))
        return Data{Data::SingleExpression{QVR_TRY(p.parse_expression_fields())}};
    p.pop_peek();
    const Span first_start = p.peek().span;
    const bool saved_mode = p.table_as_field();
    p.set_table_as_field(true);
    // The result is held, not unwrapped at once: QVR_TRY returns early on an error, and the field
    // mode must be put back before that can happen.
    auto read = p.parse_inner_subquery(std::nullopt);
    p.set_table_as_field(saved_mode);
    sql::Subquery sub = QVR_TRY(std::move(read));
    const Span value_span = Span::covering(first_start, p.last_span());

    if (p.eat(TokenTag::Comma)) {
        std::vector<sql::Idiom> selector;
        // After a comma the entry can no longer be a whole subquery, so it must convert to an
        // idiom, and VALUES becomes mandatory after the closing parenthesis.
        selector.push_back(QVR_TRY(selector_idiom(std::move(sub), value_span)));
        do {
            selector.push_back(QVR_TRY(p.parse_idiom()));
        } while (p.eat(TokenTag::Comma));
        QVR_CHECK(p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
        const Token values = p.next();
        if (!values.is(Keyword::Values)) return p.unexpected(values, "VALUES");
        return parse_insert_rows(p, std::move(selector), Span::covering(open.span, values.span));
    }
    QVR_CHECK(p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
    // Taken before VALUES is tried, while the last token read is still the closing parenthesis, so
    // the span covers just the selector.
    const Span selector_span = Span::covering(open.span, p.last_span());
    if (!p.eat(Keyword::Values))
        return Data{Data::SingleExpression{sql::Value(sql::Box<sql::Subquery>(std::move(sub)))}};
    std::vector<sql::Idiom> selector;
    selector.push_back(QVR_TRY(selector_idiom(std::move(sub), value_span)));
    return parse_insert_rows(p, std::move(selector), selector_span);
}

// After ON.
ParseResult<Data> parse_insert_on_duplicate(Parser& p) {
    // The three words must follow in this order, and the error names the first one missing: ON KEY
    // reports that DUPLICATE was expected.
    for (const auto& [keyword, name] :
         {std::pair{Keyword::Duplicate, "DUPLICATE"}, std::pair{Keyword::Key, "KEY"},
          std::pair{Keyword::Update, "UPDATE"}}) {
        const Token t = p.next();
        if (!t.is(keyword)) return p.unexpected(t, name);
    }
    Data::UpdateExpression update;
    // At least one assignment of field, operator and value is required, and each comma demands
    // another.
    do {
        sql::Idiom field = QVR_TRY(p.parse_idiom());
        sql::Operator op = QVR_TRY(p.parse_assignment_operator());
        sql::Value value = QVR_TRY(p.parse_expression_fields());
        update.assignments.emplace_back(std::move(field), std::move(op), std::move(value));
    } while (p.eat(TokenTag::Comma));
    return Data{std::move(update)};
}

}  // namespace

ParseResult<sql::InsertStatement> Parser::parse_insert_stmt() {
    sql::InsertStatement s;
    // RELATION is only a flag in front of IGNORE.
    s.relation = eat(Keyword::Relation);
    s.ignore = eat(Keyword::Ignore);
    if (eat(Keyword::Into)) {
        if (peek().is(TokenTag::Parameter))
            s.into = sql::Value(sql::Param{QVR_TRY(parse_param())});
        else
            s.into = sql::Value(sql::Table{QVR_TRY(parse_ident())});
    }
    s.data = QVR_TRY(parse_insert_content(*this));
    if (eat(Keyword::On)) s.update = QVR_TRY(parse_insert_on_duplicate(*this));
    // Each clause is tried once, so one that comes too late stays unread. At the top level, a
    // RETURN after TIMEOUT is then met by parse_query as a token that should have been a semicolon
    // or the end.
    s.output = QVR_TRY(try_parse_output());
    s.version = QVR_TRY(try_parse_version());
    s.timeout = QVR_TRY(try_parse_timeout());
    s.parallel = eat(Keyword::Parallel);
    return s;
}

}  // namespace engine::syn
