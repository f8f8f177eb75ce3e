// The short statements of the top level, read in place after their keyword: ANALYZE, KILL,
// OPTION, USE and SHOW CHANGES.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

// Reads statements whose own keyword the caller has already consumed. The methods do not call each
// other; each one branches on the next token. Where the form of a value decides, as in KILL and
// after SINCE, the token is peeked so that the value's parser still finds it, while plain keywords
// are consumed at once.
ParseResult<sql::AnalyzeStatement> Parser::parse_analyze_stmt() {
    QVR_CHECK(expect(Keyword::Index));
    std::string index = QVR_TRY(parse_ident());
    QVR_CHECK(expect(Keyword::On));
    std::string table = QVR_TRY(parse_ident());
    // Idx takes the table first, although the source names the index first.
    return sql::AnalyzeStatement{sql::AnalyzeStatement::Idx{std::move(table), std::move(index)}};
}

ParseResult<sql::KillStatement> Parser::parse_kill_stmt() {
    const Token t = peek();
    if (t.is(QouteKind::Uuid) || t.is(QouteKind::UuidDouble) || t.is(GluedKind::Uuid))
        return sql::KillStatement{sql::Value(QVR_TRY(parse_uuid()))};
    if (t.is(TokenTag::Parameter))
        return sql::KillStatement{sql::Value(sql::Param{QVR_TRY(parse_param())})};
    return unexpected(t, "a UUID or a parameter");
}

ParseResult<sql::OptionStatement> Parser::parse_option_stmt() {
    sql::OptionStatement s;
    s.name = QVR_TRY(parse_ident());
    // A bare `OPTION name` means the same as `OPTION name = true`.
    s.what = true;
    if (eat(TokenOperator::Equal)) {
        const Token t = next();
        if (t.is(Keyword::True))
            s.what = true;
        else if (t.is(Keyword::False))
            s.what = false;
        else
            return unexpected(t, "either 'true' or 'false'");
    }
    return s;
}

ParseResult<sql::UseStatement> Parser::parse_use_stmt() {
    sql::UseStatement s;
    if (eat(Keyword::Namespace)) {
        s.ns = QVR_TRY(parse_ident());
        // DATABASE may follow NAMESPACE but not come before it: in the branch below, a NAMESPACE
        // after the database is left unread.
        if (eat(Keyword::Database)) s.db = QVR_TRY(parse_ident());
        return s;
    }
    if (eat(Keyword::Database)) {
        s.db = QVR_TRY(parse_ident());
        return s;
    }
    return unexpected(peek(), "either DATABASE or NAMESPACE");
}

ParseResult<sql::ShowStatement> Parser::parse_show_stmt() {
    QVR_CHECK(expect(Keyword::Changes));
    QVR_CHECK(expect(Keyword::For));
    sql::ShowStatement s;
    // For DATABASE nothing is stored, and the unset table is what tells the two forms apart.
    const Token which = next();
    if (which.is(Keyword::Table))
        s.table = sql::Table{QVR_TRY(parse_ident())};
    else if (!which.is(Keyword::Database))
        return unexpected(which, "`TABLE` or `DATABASE`");
    QVR_CHECK(expect(Keyword::Since));
    const Token since = peek();
    if (since.is(QouteKind::DateTime) || since.is(QouteKind::DateTimeDouble) ||
        since.is(GluedKind::Datetime)) {
        s.since.v = sql::ShowSince::Timestamp{QVR_TRY(next_datetime())};
    } else if (since.is(TokenTag::Digits)) {
        s.since.v = sql::ShowSince::Versionstamp{QVR_TRY(parse_unsigned_token())};
    } else {
        return unexpected(since, "a version stamp or a date-time");
    }
    // The limit is a literal that must fit 32 bits, unlike the LIMIT of a SELECT, which takes an
    // expression.
    if (eat(Keyword::Limit)) s.limit = QVR_TRY(next_unsigned_u32());
    return s;
}

}  // namespace engine::syn
