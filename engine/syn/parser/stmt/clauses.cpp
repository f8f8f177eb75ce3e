// The optional clauses the data statements share: WITH, the data clauses, WHERE, RETURN,
// TIMEOUT, VERSION and EXPLAIN, and the assignment operator of SET.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

// An absent WITH is a success holding an empty optional, with nothing consumed. Once WITH has been
// eaten the clause is committed, and any other word after it is an error.
ParseResult<std::optional<sql::With>> Parser::try_parse_with() {
    if (!eat(Keyword::With)) return std::optional<sql::With>();
    const Token t = next();
    if (t.is(Keyword::NoIndex)) return std::optional<sql::With>(sql::With{sql::With::NoIndex{}});
    // `NO INDEX` as two words gives the same result as the single word NOINDEX.
    if (t.is(Keyword::No)) {
        QVR_CHECK(expect(Keyword::Index));
        return std::optional<sql::With>(sql::With{sql::With::NoIndex{}});
    }
    if (t.is(Keyword::Index)) {
        sql::With::Index index;
        // The first name is read unconditionally, so the list is never empty, and a comma must be
        // followed by another name.
        index.names.push_back(QVR_TRY(parse_ident()));
        while (eat(TokenTag::Comma)) index.names.push_back(QVR_TRY(parse_ident()));
        return std::optional<sql::With>(sql::With{std::move(index)});
    }
    return unexpected(t, "`NO`, `NOINDEX` or `INDEX`");
}

// The token is consumed before it is checked, so this belongs where an operator is required, as
// between the field and value in SET, and not as a probe for an optional one.
ParseResult<sql::Operator> Parser::parse_assignment_operator() {
    const Token t = next();
    if (t.is(TokenOperator::Equal)) return sql::Operator{sql::Operator::Equal{}};
    if (t.is(TokenOperator::Inc)) return sql::Operator{sql::Operator::Inc{}};
    if (t.is(TokenOperator::Dec)) return sql::Operator{sql::Operator::Dec{}};
    if (t.is(TokenOperator::Ext)) return sql::Operator{sql::Operator::Ext{}};
    return unexpected(t, "an assign operator");
}

// Reads at most one data clause. The keyword is peeked and popped only in a matching case, so a
// statement without a data clause goes on from the same token.
ParseResult<std::optional<sql::Data>> Parser::try_parse_data() {
    const Token t = peek();
    if (!t.is(TokenTag::Keyword)) return std::optional<sql::Data>();
    using D = sql::Data;
    switch (t.kind.keyword()) {
        case Keyword::Set: {
            pop_peek();
            D::SetExpression set;
            // Runs at least once, so an empty SET is an error. `SET a = 1, b = 2` gives two
            // entries, in source order. The three parts are read in separate statements because
            // C++ does not fix the order in which function arguments are evaluated.
            do {
                sql::Idiom field = QVR_TRY(parse_idiom());
                sql::Operator op = QVR_TRY(parse_assignment_operator());
                sql::Value value = QVR_TRY(parse_expression_fields());
                set.assignments.emplace_back(std::move(field), std::move(op), std::move(value));
            } while (eat(TokenTag::Comma));
            return std::optional<D>(D{std::move(set)});
        }
        case Keyword::Unset: {
            pop_peek();
            return std::optional<D>(D{D::UnsetExpression{QVR_TRY(parse_idioms())}});
        }
        case Keyword::Patch:
            pop_peek();
            return std::optional<D>(D{D::PatchExpression{QVR_TRY(parse_expression_fields())}});
        case Keyword::Merge:
            pop_peek();
            return std::optional<D>(D{D::MergeExpression{QVR_TRY(parse_expression_fields())}});
        case Keyword::Replace:
            pop_peek();
            return std::optional<D>(D{D::ReplaceExpression{QVR_TRY(parse_expression_fields())}});
        case Keyword::Content:
            pop_peek();
            return std::optional<D>(D{D::ContentExpression{QVR_TRY(parse_expression_fields())}});
        // Some other keyword, such as WHERE or RETURN, is left unread for the clause parser that
        // follows.
        default:
            return std::optional<D>();
    }
}

// Eats WHERE itself, so callers must not pop it first. The ACCESS selection peeks WHERE and then
// relies on this.
ParseResult<std::optional<sql::Cond>> Parser::try_parse_condition() {
    if (!eat(Keyword::Where)) return std::optional<sql::Cond>();
    return std::optional<sql::Cond>(sql::Cond{QVR_TRY(parse_expression_fields())});
}

ParseResult<std::optional<sql::Output>> Parser::try_parse_output() {
    if (!eat(Keyword::Return)) return std::optional<sql::Output>();
    using O = sql::Output;
    // Peeked because the token may already be the start of a projection, which has to be read from
    // its first token.
    const Token t = peek();
    if (t.is(TokenTag::Keyword)) {
        switch (t.kind.keyword()) {
            // The five words are tested before the projection, so `RETURN NONE` gives the None
            // output and is not read as an expression.
            case Keyword::None:
                pop_peek();
                return std::optional<O>(O{O::None{}});
            case Keyword::Null:
                pop_peek();
                return std::optional<O>(O{O::Null{}});
            case Keyword::Diff:
                pop_peek();
                return std::optional<O>(O{O::Diff{}});
            case Keyword::After:
                pop_peek();
                return std::optional<O>(O{O::After{}});
            case Keyword::Before:
                pop_peek();
                return std::optional<O>(O{O::Before{}});
            // Not an error: a keyword outside the five goes to parse_projection, still unread.
            default:
                break;
        }
    }
    return std::optional<O>(O{QVR_TRY(parse_projection())});
}

ParseResult<std::optional<sql::Timeout>> Parser::try_parse_timeout() {
    if (!eat(Keyword::Timeout)) return std::optional<sql::Timeout>();
    // Reads a duration token rather than an expression, unlike VERSION below.
    return std::optional<sql::Timeout>(sql::Timeout{QVR_TRY(parse_duration_token())});
}

ParseResult<std::optional<sql::Version>> Parser::try_parse_version() {
    if (!eat(Keyword::Version)) return std::optional<sql::Version>();
    // Keeps the identifier mode of the surrounding statement, where WHERE and the data clauses
    // call parse_expression_fields.
    return std::optional<sql::Version>(sql::Version{QVR_TRY(parse_expression_inherited())});
}

// Returns a plain optional instead of a ParseResult because nothing here can fail: EXPLAIN is
// there or not, and the flag records whether FULL followed it.
std::optional<sql::Explain> Parser::parse_explain_clause() {
    if (!eat(Keyword::Explain)) return std::nullopt;
    return sql::Explain{eat(Keyword::Full)};
}

}  // namespace engine::syn
