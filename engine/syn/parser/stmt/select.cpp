// SELECT: the projection, OMIT, FROM and its targets, then the clauses in their one order.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

// Reads a SELECT from its projection on and fills one statement in source order. The projection is
// kept together with its span, because SPLIT, GROUP and ORDER check their names against it and
// point at it in errors.
ParseResult<sql::SelectStatement> Parser::parse_select_stmt() {
    sql::SelectStatement s;
    const Span first = peek().span;
    s.expr = QVR_TRY(parse_projection());
    // Must be taken before OMIT is read, since last_span moves with each consumed token.
    const Span fields_span = Span::covering(first, last_span());
    if (eat(Keyword::Omit)) s.omit = sql::Idioms{QVR_TRY(parse_idioms())};
    QVR_CHECK(expect(Keyword::From));
    s.only = eat(Keyword::Only);
    // Bare names after FROM are tables.
    do {
        s.what.items.push_back(QVR_TRY(parse_expression_tables()));
    } while (eat(TokenTag::Comma));
    s.with = QVR_TRY(try_parse_with());
    s.cond = QVR_TRY(try_parse_condition());
    s.split = QVR_TRY(try_parse_split(s.expr, fields_span));
    s.group = QVR_TRY(try_parse_group(s.expr, fields_span));
    s.order = QVR_TRY(try_parse_orders(s.expr, fields_span));
    // START and LIMIT may come in either order and either may be missing, so the one tried first
    // depends on the next token.
    if (peek().is(Keyword::Start)) {
        s.start = QVR_TRY(try_parse_start());
        s.limit = QVR_TRY(try_parse_limit());
    } else {
        s.limit = QVR_TRY(try_parse_limit());
        s.start = QVR_TRY(try_parse_start());
    }
    s.fetch = QVR_TRY(try_parse_fetch());
    s.version = QVR_TRY(try_parse_version());
    s.timeout = QVR_TRY(try_parse_timeout());
    s.parallel = eat(Keyword::Parallel);
    s.tempfiles = eat(Keyword::TempFiles);
    s.explain = parse_explain_clause();
    return s;
}

}  // namespace engine::syn
