// FOR, LET, RETURN, THROW and IF. Their expressions keep the identifier mode in force.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Consumes `{` or fails naming `what`; gives the brace's span.
ParseResult<Span> expect_brace(Parser& p, std::string_view what) {
    const Token t = p.next();
    if (!t.is(TokenKind::open(Delim::Brace))) return p.unexpected(t, what);
    return t.span;
}

ParseResult<sql::Value> block_value(Parser& p, Span open) {
    return sql::Value(sql::Box<sql::Block>(QVR_TRY(p.parse_block(open))));
}

}  // namespace

ParseResult<sql::ForeachStatement> Parser::parse_for_stmt() {
    // What the FOR holds, its range too, stands in a loop of its own code.
    const LoopScope loop(*this, true);
    sql::ForeachStatement s;
    s.param = sql::Param{QVR_TRY(parse_param())};
    const Token in = next();
    if (!in.is(Keyword::In)) return unexpected(in, "IN");
    s.range = QVR_TRY(parse_expression_inherited());
    const Span open = QVR_TRY(expect_brace(*this, "{"));
    s.block = QVR_TRY(parse_block(open));
    return s;
}

ParseResult<sql::SetStatement> Parser::parse_let_stmt() {
    sql::SetStatement s;
    s.name = QVR_TRY(parse_param());
    if (eat(TokenTag::Colon)) s.kind = QVR_TRY(parse_kind_alternatives());
    const Token eq = next();
    if (!eq.is(TokenOperator::Equal)) return unexpected(eq, "=");
    s.what = QVR_TRY(parse_expression_inherited());
    return s;
}

ParseResult<sql::OutputStatement> Parser::parse_return_stmt() {
    sql::OutputStatement s;
    s.what = QVR_TRY(parse_expression_inherited());
    s.fetch = QVR_TRY(try_parse_fetch());
    return s;
}

ParseResult<sql::ThrowStatement> Parser::parse_throw_stmt() {
    return sql::ThrowStatement{QVR_TRY(parse_expression_inherited())};
}

ParseResult<sql::IfelseStatement> Parser::parse_if_stmt() {
    sql::IfelseStatement s;
    sql::Value cond = QVR_TRY(parse_expression_inherited());
    const Token t = next();
    if (t.is(Keyword::Then)) {
        sql::Value then = QVR_TRY(parse_expression_inherited());
        eat(TokenTag::SemiColon);
        s.exprs.emplace_back(std::move(cond), std::move(then));
        // The worded form: ELSE IF ... THEN branches, an optional ELSE, then END.
        while (true) {
            const Token n = next();
            if (n.is(Keyword::End)) return s;
            if (!n.is(Keyword::Else)) return unexpected(n, "if to end");
            if (eat(Keyword::If)) {
                sql::Value c = QVR_TRY(parse_expression_inherited());
                QVR_CHECK(expect(Keyword::Then));
                sql::Value r = QVR_TRY(parse_expression_inherited());
                eat(TokenTag::SemiColon);
                s.exprs.emplace_back(std::move(c), std::move(r));
                continue;
            }
            s.close = QVR_TRY(parse_expression_inherited());
            eat(TokenTag::SemiColon);
            QVR_CHECK(expect(Keyword::End));
            return s;
        }
    }
    if (!t.is(TokenKind::open(Delim::Brace))) return unexpected(t, "THEN or '{'");
    s.exprs.emplace_back(std::move(cond), QVR_TRY(block_value(*this, t.span)));
    // The bracketed form: no END; a token other than ELSE ends the statement.
    while (eat(Keyword::Else)) {
        if (eat(Keyword::If)) {
            sql::Value c = QVR_TRY(parse_expression_inherited());
            const Span open = QVR_TRY(expect_brace(*this, "{"));
            s.exprs.emplace_back(std::move(c), QVR_TRY(block_value(*this, open)));
            continue;
        }
        const Span open = QVR_TRY(expect_brace(*this, "{"));
        s.close = QVR_TRY(block_value(*this, open));
        break;
    }
    return s;
}

}  // namespace engine::syn
