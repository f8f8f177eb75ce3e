// ALTER TABLE: every clause is optional, and the comment and change feed can be removed.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

ParseResult<sql::AlterStatement> Parser::parse_alter_stmt() {
    // Clauses such as PERMISSIONS can hold expressions, and these must not count as standing
    // inside a FOR that surrounds the ALTER. The scope is a named object so that it lasts until
    // the function returns.
    const LoopScope own(*this, false);
    const Token t = next();
    if (!t.is(Keyword::Table)) return unexpected(t, "a alter statement keyword");
    sql::AlterTableStatement s;
    // IF commits the parser: anything but EXISTS after it is an error.
    if (eat(Keyword::If)) {
        QVR_CHECK(expect(Keyword::Exists));
        s.if_exists = true;
    }
    s.name = QVR_TRY(parse_ident());
    // Clauses come in any order. Inside the switch, `continue` goes on to the next clause, while
    // the `break` of the default case leaves only the switch and reaches the second `break`, which
    // ends the loop. The token that ended it was only peeked, so it stays for the caller.
    while (true) {
        const Token k = peek();
        if (!k.is(TokenTag::Keyword)) break;
        switch (k.kind.keyword()) {
            case Keyword::Drop:
                pop_peek();
                // A bare DROP gives true and DROP FALSE gives false.
                s.drop = !eat(Keyword::False);
                continue;
            case Keyword::Schemafull:
                pop_peek();
                s.full = true;
                continue;
            case Keyword::Schemaless:
                pop_peek();
                s.full = false;
                continue;
            case Keyword::Type:
                pop_peek();
                s.kind = QVR_TRY(parse_table_type());
                continue;
            case Keyword::ChangeFeed:
                pop_peek();
                // The optional is nested: NONE engages the outer one around an empty inner one,
                // meaning remove, while an absent clause leaves the outer one empty, meaning no
                // change. Assigning std::nullopt instead of using emplace would turn the first
                // into the second.
                if (eat(Keyword::None))
                    s.changefeed.emplace(std::nullopt);
                else
                    s.changefeed.emplace(QVR_TRY(parse_changefeed()));
                continue;
            case Keyword::Comment:
                pop_peek();
                if (eat(Keyword::None))
                    s.comment.emplace(std::nullopt);
                else
                    s.comment.emplace(QVR_TRY(parse_string()));
                continue;
            case Keyword::Permissions:
                pop_peek();
                s.permissions = QVR_TRY(parse_permissions_clause(false));
                continue;
            default:
                break;
        }
        break;
    }
    return sql::AlterStatement{std::move(s)};
}

}  // namespace engine::syn
