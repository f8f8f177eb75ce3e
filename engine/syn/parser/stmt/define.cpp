// DEFINE: the kind dispatch, the definition prefix, and the namespace, database, table,
// function and parameter definitions. Every kind reads its clauses in any order; a repeated
// clause replaces the earlier one, and the first word that is none of its clauses ends it.

#include <fmt/format.h>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

const TokenKind kOpenParen = TokenKind::open(Delim::Paren);
const TokenKind kCloseParen = TokenKind::close(Delim::Paren);
const TokenKind kOpenBrace = TokenKind::open(Delim::Brace);

// The keyword of the next token, if it is one; clause loops stop at anything else.
std::optional<Keyword> peek_keyword(Parser& p) {
    // Nothing is consumed, so a caller that accepts the keyword must pop it, and one that does not
    // leaves it for whatever follows the definition.
    const Token t = p.peek();
    // The tag is checked first because keyword() has a meaning only for a keyword token.
    if (!t.is(TokenTag::Keyword)) return std::nullopt;
    return t.kind.keyword();
}

}  // namespace

// Called after the kind word and before the name. The two forms exclude each other: once one is
// read the function returns, so IF NOT EXISTS and OVERWRITE are not both set. With neither word
// nothing is consumed and the default prefix is returned.
ParseResult<Parser::DefinePrefix> Parser::parse_define_prefix() {
    if (eat(Keyword::If)) {
        QVR_CHECK(expect(Keyword::Not));
        QVR_CHECK(expect(Keyword::Exists));
        return DefinePrefix{true, false};
    }
    if (eat(Keyword::Overwrite)) return DefinePrefix{false, true};
    return DefinePrefix{};
}

ParseResult<sql::DefineStatement> Parser::parse_define_stmt() {
    // What a definition holds is code of its own: no loop of the statement around it is its.
    const LoopScope own(*this, false);
    // Consumes the kind word, so the parse_define_ functions begin at the prefix. Their results
    // are wrapped in the common DefineStatement.
    const Token t = next();
    using D = sql::DefineStatement;
    if (t.is(TokenTag::Keyword)) {
        switch (t.kind.keyword()) {
            case Keyword::Namespace:
                return D{QVR_TRY(parse_define_namespace())};
            case Keyword::Database:
                return D{QVR_TRY(parse_define_database())};
            case Keyword::Function:
                return D{QVR_TRY(parse_define_function())};
            case Keyword::Param:
                return D{QVR_TRY(parse_define_param())};
            case Keyword::Table:
                return D{QVR_TRY(parse_define_table())};
            case Keyword::User:
                return D{QVR_TRY(parse_define_user())};
            case Keyword::Access:
                return D{QVR_TRY(parse_define_access())};
            case Keyword::Token:
                return D{QVR_TRY(parse_define_token())};
            case Keyword::Scope:
                return D{QVR_TRY(parse_define_scope())};
            case Keyword::Analyzer:
                return D{QVR_TRY(parse_define_analyzer())};
            case Keyword::Event:
                return D{QVR_TRY(parse_define_event())};
            case Keyword::Field:
                return D{QVR_TRY(parse_define_field())};
            case Keyword::Index:
                return D{QVR_TRY(parse_define_index())};
            case Keyword::Config:
                return D{QVR_TRY(parse_define_config())};
            case Keyword::Api:
                return D{QVR_TRY(parse_define_api())};
            default:
                break;
        }
    }
    // Reached both by a token that is no keyword and by a keyword that names no kind, so the two
    // report the same error.
    return unexpected(t, "a define statement keyword");
}

ParseResult<sql::DefineNamespaceStatement> Parser::parse_define_namespace() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineNamespaceStatement s;
    s.name = QVR_TRY(parse_ident());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    // An empty optional never equals a keyword, so the end of input or a non-keyword token ends
    // the loop without a separate test.
    while (peek_keyword(*this) == Keyword::Comment) {
        pop_peek();
        s.comment = QVR_TRY(parse_string());
    }
    return s;
}

ParseResult<sql::DefineDatabaseStatement> Parser::parse_define_database() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineDatabaseStatement s;
    s.name = QVR_TRY(parse_ident());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    while (true) {
        // One peek serves the whole chain of tests. The final else returns without popping, so the
        // word that ends the definition stays for the caller.
        const auto k = peek_keyword(*this);
        if (k == Keyword::Comment) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else if (k == Keyword::ChangeFeed) {
            pop_peek();
            s.changefeed = QVR_TRY(parse_changefeed());
        } else {
            return s;
        }
    }
}

ParseResult<sql::DefineTableStatement> Parser::parse_define_table() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineTableStatement s;
    s.name = QVR_TRY(parse_ident());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    // SCHEMAFULL implies a normal table unless a TYPE clause, before or after it, says
    // otherwise.
    std::optional<sql::TableType> kind;
    // `continue` moves on to the next clause; the default case breaks out of the switch and then
    // meets the `break` below it, which ends the loop with the unknown keyword unread.
    while (true) {
        const auto k = peek_keyword(*this);
        if (!k) break;
        switch (*k) {
            case Keyword::Drop:
                pop_peek();
                s.drop = true;
                continue;
            case Keyword::Schemafull:
                pop_peek();
                s.full = true;
                // Set only when no kind is known yet. With TYPE first, its kind is kept here; with
                // SCHEMAFULL first, Normal is stored and the later TYPE case overwrites it. Either
                // order ends with the kind TYPE gave.
                if (!kind) kind = sql::TableType{sql::TableType::Normal{}};
                continue;
            case Keyword::Schemaless:
                pop_peek();
                s.full = false;
                continue;
            case Keyword::Type:
                pop_peek();
                kind = QVR_TRY(parse_table_type());
                continue;
            case Keyword::As: {
                pop_peek();
                // Peeked because parse_view is entered with SELECT still unread. In the
                // parenthesised form the parenthesis is popped first, which brings the parser to
                // the same position, and the token is kept for its span.
                const Token t = peek();
                if (t.is(Keyword::Select)) {
                    s.view = QVR_TRY(parse_view());
                } else if (t.is(kOpenParen)) {
                    pop_peek();
                    s.view = QVR_TRY(parse_view());
                    // Passing the span of the opening parenthesis ties the closing one to it, so a
                    // mismatch can be reported against the place it was opened.
                    QVR_CHECK(expect_closing_delimiter(kCloseParen, t.span));
                } else {
                    // The offending token is consumed before the error, except at the end of
                    // input, where there is nothing to step over.
                    if (!t.is(TokenTag::Eof)) pop_peek();
                    return unexpected(t, "`SELECT`");
                }
                continue;
            }
            case Keyword::ChangeFeed:
                pop_peek();
                s.changefeed = QVR_TRY(parse_changefeed());
                continue;
            case Keyword::Permissions:
                pop_peek();
                s.permissions = QVR_TRY(parse_permissions_clause(false));
                continue;
            case Keyword::Comment:
                pop_peek();
                s.comment = QVR_TRY(parse_string());
                continue;
            default:
                break;
        }
        break;
    }
    // With neither TYPE nor SCHEMAFULL the statement keeps the kind it was constructed with.
    if (kind) s.kind = std::move(*kind);
    return s;
}

ParseResult<sql::DefineFunctionStatement> Parser::parse_define_function() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineFunctionStatement s;
    // Functions have their own name reader instead of parse_ident, which the namespace, database
    // and table definitions use.
    s.name = QVR_TRY(parse_function_name());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    const Token open = next();
    if (!open.is(kOpenParen)) return unexpected(open, "(");
    // Testing for the closing parenthesis first allows an empty list. After a comma the test runs
    // again, so a trailing comma is accepted: in `($a: int,)` the comma leads back here and the
    // parenthesis ends the loop. Without a comma the closing parenthesis is required at once.
    while (!eat(kCloseParen)) {
        std::string name = QVR_TRY(parse_param());
        QVR_CHECK(expect(TokenTag::Colon));
        sql::Kind kind = QVR_TRY(parse_kind_alternatives());
        s.args.emplace_back(std::move(name), std::move(kind));
        if (eat(TokenTag::Comma)) continue;
        QVR_CHECK(expect_closing_delimiter(kCloseParen, open.span));
        break;
    }
    // The return kind is optional; without the arrow, returns is left as constructed.
    if (eat(TokenTag::ArrowRight)) s.returns = QVR_TRY(parse_kind_alternatives());
    // parse_block expects the opening brace to be consumed already and takes its span, so the
    // brace is checked here.
    const Token brace = next();
    if (!brace.is(kOpenBrace)) return unexpected(brace, "{");
    s.block = QVR_TRY(parse_block(brace.span));
    // COMMENT and PERMISSIONS are read after the body; before it they would fail the brace check.
    while (true) {
        const auto k = peek_keyword(*this);
        if (k == Keyword::Comment) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else if (k == Keyword::Permissions) {
            pop_peek();
            // A function takes a single permission, as a parameter does, where a table reads a
            // full permissions clause.
            s.permissions = QVR_TRY(parse_single_permission());
        } else {
            return s;
        }
    }
}

ParseResult<sql::DefineParamStatement> Parser::parse_define_param() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineParamStatement s;
    s.name = QVR_TRY(parse_param());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    while (true) {
        // VALUE is read in the same loop as the other clauses, so it may stand before or after
        // PERMISSIONS and COMMENT, and this loop does not insist on it.
        const auto k = peek_keyword(*this);
        if (k == Keyword::Value) {
            pop_peek();
            // The expression reader stops at a token it cannot use, and the next turn of the loop
            // then peeks that token as a possible clause.
            s.value = QVR_TRY(parse_expression_fields());
        } else if (k == Keyword::Permissions) {
            pop_peek();
            s.permissions = QVR_TRY(parse_single_permission());
        } else if (k == Keyword::Comment) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else {
            return s;
        }
    }
}

}  // namespace engine::syn
