// A whole query: statements separated by `;`, each under the query depth guard, dispatched by
// their leading keyword. Anything else is a value statement, `$name = value` a LET.

#include <fmt/format.h>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Used only to choose an error message in parse_query; the dispatch itself is the switch in
// parse_statement. The two lists name the same keywords, and one missing here would still parse
// but lose the hint about a forgotten semicolon.
bool starts_statement(Token t) {
    if (!t.is(TokenTag::Keyword)) return false;
    switch (t.kind.keyword()) {
        case Keyword::Access:
        case Keyword::Alter:
        case Keyword::Analyze:
        case Keyword::Begin:
        case Keyword::Break:
        case Keyword::Cancel:
        case Keyword::Commit:
        case Keyword::Continue:
        case Keyword::Create:
        case Keyword::Define:
        case Keyword::Delete:
        case Keyword::For:
        case Keyword::If:
        case Keyword::Info:
        case Keyword::Insert:
        case Keyword::Kill:
        case Keyword::Let:
        case Keyword::Live:
        case Keyword::Option:
        case Keyword::Rebuild:
        case Keyword::Relate:
        case Keyword::Remove:
        case Keyword::Return:
        case Keyword::Select:
        case Keyword::Show:
        case Keyword::Sleep:
        case Keyword::Throw:
        case Keyword::Update:
        case Keyword::Upsert:
        case Keyword::Use:
            return true;
        default:
            return false;
    }
}

// `$name = value` is a LET without a kind; any other value stands as it is.
sql::Statement refine_value_statement(sql::Value v) {
    // Only the outermost operator counts, and the parameter must be on its left. `$a = 1` becomes
    // a LET, while `1 = $a` and `$a + 1` stay values.
    if (auto* e = v.get_if<sql::Box<sql::Expression>>()) {
        if (auto* b = std::get_if<sql::Expression::Binary>(&(*e)->v)) {
            if (std::holds_alternative<sql::Operator::Equal>(b->o.v)) {
                // The value is owned by this function, so the name and the right side can be moved
                // out of it. That happens only when all tests have passed, which leaves the value
                // intact for the return below.
                if (auto* p = b->l.get_if<sql::Param>())
                    return sql::Statement{
                        sql::SetStatement{std::move(p->name), std::move(b->r), std::nullopt}};
            }
        }
    }
    return sql::Statement{std::move(v)};
}

}  // namespace

// Collects statements until the end of input. Empty input, or input of semicolons alone, gives an
// empty list. The first statement that fails ends the parse with its error, and the statements
// read before it are not returned.
ParseResult<std::vector<sql::Statement>> Parser::parse_query() {
    std::vector<sql::Statement> out;
    while (true) {
        Token t = peek();
        // Skips runs of semicolons, so `a;;b` holds two statements and a trailing semicolon adds
        // none.
        while (t.is(TokenTag::SemiColon)) {
            pop_peek();
            t = peek();
        }
        if (t.is(TokenTag::Eof)) return out;
        out.push_back(QVR_TRY(parse_statement()));
        // A statement parser stops at the first token it cannot use without judging it. This is
        // where such a leftover is noticed: only a semicolon or the end of input may follow.
        const Token after = peek();
        if (after.is(TokenTag::SemiColon)) {
            pop_peek();
            continue;
        }
        if (after.is(TokenTag::Eof)) {
            pop_peek();
            return out;
        }
        pop_peek();
        // A leftover that could begin a statement suggests a missing semicolon, as in `LET $a = 1
        // CREATE b`, and gets that hint. Any other token gets the plain message.
        if (starts_statement(after))
            return SyntaxError(fmt::format("Unexpected token `{}`, expected the query to end",
                                           after.kind.as_str()))
                .with_labeled_span(after.span, Severity::Error,
                                   "maybe forgot a semicolon after the previous statement?");
        return unexpected(after, TokenKind(TokenTag::Eof).as_str());
    }
}

ParseResult<sql::Statement> Parser::parse_statement() {
    // The guard must be a named local: it has to live until the statement, with everything nested
    // in it, has been read. Its constructor cannot return a parse error, so the limit is tested
    // separately, before any token is looked at.
    const QueryDepthGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token t = peek();
    // A token that is not a keyword cannot select a statement, so it begins a value, which may
    // still turn out to be a LET.
    if (!t.is(TokenTag::Keyword)) return refine_value_statement(QVR_TRY(parse_expression_fields()));
    using S = sql::Statement;
    // Every case pops its keyword before going on, so the individual statement parsers start at
    // the token after it. The default case leaves the keyword in place.
    switch (t.kind.keyword()) {
        case Keyword::Access:
            // The setting is tested while the keyword is still only peeked, and the error points
            // at that keyword.
            if (!settings_.bearer_access_enabled)
                return SyntaxError(
                           fmt::format("Unexpected token `{}`, expected the experimental bearer "
                                       "access feature to be enabled",
                                       t.kind.as_str()))
                    .with_span(t.span, Severity::Error);
            pop_peek();
            return S{QVR_TRY(parse_access_stmt())};
        case Keyword::Alter:
            pop_peek();
            return S{QVR_TRY(parse_alter_stmt())};
        case Keyword::Begin:
            pop_peek();
            // TRANSACTION is optional and leaves no trace: BEGIN and BEGIN TRANSACTION give the
            // same statement. CANCEL and COMMIT treat it alike.
            eat(Keyword::Transaction);
            return S{sql::BeginStatement{}};
        case Keyword::Cancel:
            pop_peek();
            eat(Keyword::Transaction);
            return S{sql::CancelStatement{}};
        case Keyword::Commit:
            pop_peek();
            eat(Keyword::Transaction);
            return S{sql::CommitStatement{}};
        case Keyword::Break:
            pop_peek();
            // The statement records whether the parser was inside a loop when it read the keyword.
            // BREAK outside a loop is therefore not refused here but carries false, and CONTINUE
            // does the same.
            return S{sql::BreakStatement{in_loop_}};
        case Keyword::Continue:
            pop_peek();
            return S{sql::ContinueStatement{in_loop_}};
        case Keyword::Create:
            pop_peek();
            return S{QVR_TRY(parse_create_stmt())};
        case Keyword::Define:
            pop_peek();
            return S{QVR_TRY(parse_define_stmt())};
        case Keyword::Delete:
            pop_peek();
            return S{QVR_TRY(parse_delete_stmt())};
        case Keyword::For:
            pop_peek();
            return S{QVR_TRY(parse_for_stmt())};
        case Keyword::If:
            pop_peek();
            return S{QVR_TRY(parse_if_stmt())};
        case Keyword::Insert:
            pop_peek();
            return S{QVR_TRY(parse_insert_stmt())};
        case Keyword::Let:
            pop_peek();
            return S{QVR_TRY(parse_let_stmt())};
        case Keyword::Rebuild:
            pop_peek();
            return S{QVR_TRY(parse_rebuild_statement())};
        case Keyword::Relate:
            pop_peek();
            return S{QVR_TRY(parse_relate_stmt())};
        case Keyword::Remove:
            pop_peek();
            return S{QVR_TRY(parse_remove_statement())};
        case Keyword::Return:
            pop_peek();
            return S{QVR_TRY(parse_return_stmt())};
        case Keyword::Select:
            pop_peek();
            return S{QVR_TRY(parse_select_stmt())};
        case Keyword::Sleep:
            pop_peek();
            return S{sql::SleepStatement{QVR_TRY(parse_duration_token())}};
        case Keyword::Throw:
            pop_peek();
            return S{QVR_TRY(parse_throw_stmt())};
        case Keyword::Update:
            pop_peek();
            return S{QVR_TRY(parse_update_stmt())};
        case Keyword::Upsert:
            pop_peek();
            return S{QVR_TRY(parse_upsert_stmt())};
        case Keyword::Analyze:
            pop_peek();
            return S{QVR_TRY(parse_analyze_stmt())};
        case Keyword::Kill:
            pop_peek();
            return S{QVR_TRY(parse_kill_stmt())};
        case Keyword::Option:
            pop_peek();
            return S{QVR_TRY(parse_option_stmt())};
        case Keyword::Show:
            pop_peek();
            return S{QVR_TRY(parse_show_stmt())};
        case Keyword::Use:
            pop_peek();
            return S{QVR_TRY(parse_use_stmt())};
        case Keyword::Info:
            pop_peek();
            return S{QVR_TRY(parse_info_stmt())};
        case Keyword::Live:
            pop_peek();
            return S{QVR_TRY(parse_live_stmt())};
        default:
            // A keyword that starts no statement may still start an expression. It has not been
            // popped, so the expression parser sees it as its first token, and the result gets the
            // same LET test as any other value.
            return refine_value_statement(QVR_TRY(parse_expression_fields()));
    }
}

}  // namespace engine::syn
