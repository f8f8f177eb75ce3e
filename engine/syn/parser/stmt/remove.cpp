// REMOVE of every kind of definition but models, and REBUILD INDEX.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// `first` then the keyword `second`; true when `first` was there. A lone `first` fails
// naming `second`.
ParseResult<bool> eat_pair(Parser& p, Keyword first, Keyword second) {
    // Nothing is consumed when `first` is absent, so the caller can try its next optional clause
    // at the same token.
    if (!p.eat(first)) return false;
    QVR_CHECK(p.expect(second));
    return true;
}

// An `IF` in this place is taken as the start of the clause, so `REMOVE TABLE if` fails asking for
// EXISTS and does not name a table.
ParseResult<bool> eat_if_exists(Parser& p) {
    return eat_pair(p, Keyword::If, Keyword::Exists);
}

// ON [TABLE] table, after the definition's name.
ParseResult<std::string> parse_remove_on_table(Parser& p) {
    QVR_CHECK(p.expect(Keyword::On));
    // The result is dropped because the word adds nothing: `ON person` and `ON TABLE person` give
    // the same table.
    p.eat(Keyword::Table);
    return p.parse_ident();
}

// [AND EXPUNGE] [IF EXISTS] name: namespaces, databases and tables.
template <typename S>
ParseResult<S> parse_expungeable(Parser& p) {
    S s;
    // Tried once and before IF EXISTS, so `AND EXPUNGE` written after `IF EXISTS` is not read as
    // this flag.
    s.expunge = QVR_TRY(eat_pair(p, Keyword::And, Keyword::Expunge));
    s.if_exists = QVR_TRY(eat_if_exists(p));
    s.name = QVR_TRY(p.parse_ident());
    return s;
}

// [IF EXISTS] name.
template <typename S>
ParseResult<S> parse_named(Parser& p) {
    S s;
    s.if_exists = QVR_TRY(eat_if_exists(p));
    s.name = QVR_TRY(p.parse_ident());
    return s;
}

// [IF EXISTS] name ON [TABLE] table.
template <typename S>
ParseResult<S> parse_on_table_named(Parser& p) {
    // parse_named stops after the name, which leaves the parser at ON. S needs the fields
    // if_exists, name and what.
    S s = QVR_TRY(parse_named<S>(p));
    s.what = QVR_TRY(parse_remove_on_table(p));
    return s;
}

// [IF EXISTS] name ON level; no scope level.
template <typename S>
ParseResult<S> parse_leveled(Parser& p) {
    S s = QVR_TRY(parse_named<S>(p));
    QVR_CHECK(p.expect(Keyword::On));
    // The false argument is what rules out the scope level.
    s.base = QVR_TRY(p.parse_base(false));
    return s;
}

}  // namespace

// The token after REMOVE picks the kind and is consumed even when it is then refused. Each case
// fills its own statement struct and wraps it in the common one. Kinds that differ only in type
// share the templates above; those whose name has its own syntax are spelled out in their case.
ParseResult<sql::RemoveStatement> Parser::parse_remove_statement() {
    const Token t = next();
    using R = sql::RemoveStatement;
    if (t.is(TokenTag::Keyword)) {
        switch (t.kind.keyword()) {
            case Keyword::Namespace:
                return R{QVR_TRY(parse_expungeable<sql::RemoveNamespaceStatement>(*this))};
            case Keyword::Database:
                return R{QVR_TRY(parse_expungeable<sql::RemoveDatabaseStatement>(*this))};
            case Keyword::Table:
                return R{QVR_TRY(parse_expungeable<sql::RemoveTableStatement>(*this))};
            case Keyword::Function: {
                sql::RemoveFunctionStatement s;
                s.if_exists = QVR_TRY(eat_if_exists(*this));
                s.name = QVR_TRY(parse_function_name());
                const Token open = peek();
                // The parentheses are optional but must be empty: a name with `()` gives the same
                // statement as the bare name, and an argument between them fails.
                if (open.is(TokenKind::open(Delim::Paren))) {
                    pop_peek();
                    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
                }
                return R{std::move(s)};
            }
            case Keyword::Analyzer:
                return R{QVR_TRY(parse_named<sql::RemoveAnalyzerStatement>(*this))};
            case Keyword::Access:
                return R{QVR_TRY(parse_leveled<sql::RemoveAccessStatement>(*this))};
            case Keyword::Param: {
                sql::RemoveParamStatement s;
                s.if_exists = QVR_TRY(eat_if_exists(*this));
                // Read by the parameter parser, not as a plain identifier, which is why
                // parse_named does not serve here.
                s.name = QVR_TRY(parse_param());
                return R{std::move(s)};
            }
            case Keyword::Event:
                return R{QVR_TRY(parse_on_table_named<sql::RemoveEventStatement>(*this))};
            case Keyword::Field: {
                sql::RemoveFieldStatement s;
                s.if_exists = QVR_TRY(eat_if_exists(*this));
                // A field is named by a path, not by a single identifier, so this repeats the
                // steps of parse_on_table_named with another name parser.
                s.name = QVR_TRY(parse_local_idiom());
                s.what = QVR_TRY(parse_remove_on_table(*this));
                return R{std::move(s)};
            }
            case Keyword::Index:
                return R{QVR_TRY(parse_on_table_named<sql::RemoveIndexStatement>(*this))};
            case Keyword::User:
                return R{QVR_TRY(parse_leveled<sql::RemoveUserStatement>(*this))};
            // A keyword that names no removable kind leaves the switch and gets the same error as
            // a token that is no keyword.
            default:
                break;
        }
    }
    return unexpected(t, "a remove statement keyword");
}

ParseResult<sql::RebuildStatement> Parser::parse_rebuild_statement() {
    const Token t = next();
    if (!t.is(Keyword::Index)) return unexpected(t, "a rebuild statement keyword");
    // Uses the same helper as REMOVE INDEX, so IF EXISTS and the optional TABLE after ON work here
    // too.
    sql::RebuildIndexStatement s = QVR_TRY(parse_on_table_named<sql::RebuildIndexStatement>(*this));
    return sql::RebuildStatement{std::move(s)};
}

}  // namespace engine::syn
