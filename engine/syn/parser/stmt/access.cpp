// ACCESS: GRANT, SHOW, REVOKE and PURGE of an access method's grants.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// ALL, GRANT id or WHERE condition, shared by SHOW and REVOKE.
template <typename S>
ParseResult<S> parse_grant_selection(Parser& p, std::string ac, std::optional<sql::Base> base) {
    S s{std::move(ac), std::move(base), std::nullopt, std::nullopt};
    // Peeked, not taken: the WHERE branch must leave its keyword in place, because
    // try_parse_condition eats WHERE itself and would return an empty condition if it were already
    // gone.
    const Token t = p.peek();
    // ALL leaves both gr and cond empty, so a selection with neither set stands for every grant.
    if (t.is(Keyword::All)) {
        p.pop_peek();
    } else if (t.is(Keyword::Grant)) {
        p.pop_peek();
        s.gr = QVR_TRY(p.parse_ident());
    } else if (t.is(Keyword::Where)) {
        s.cond = QVR_TRY(p.try_parse_condition());
    } else {
        return p.unexpected(t, "one of ALL, GRANT or WHERE");
    }
    return s;
}

}  // namespace

// Starts at the name of the access method, so ACCESS must already have been consumed. The name and
// base are read once and then moved into whichever statement the next keyword selects; each of
// those branches returns, so the moved-from values are not read again.
ParseResult<sql::AccessStatement> Parser::parse_access_stmt() {
    using A = sql::AccessStatement;
    std::string ac = QVR_TRY(parse_ident());
    std::optional<sql::Base> base;
    // Without ON the base stays empty rather than being given a default here.
    if (eat(Keyword::On)) base = QVR_TRY(parse_base(false));
    const Token t = peek();
    if (t.is(Keyword::Grant)) {
        pop_peek();
        QVR_CHECK(expect(Keyword::For));
        sql::AccessStatementGrant g{std::move(ac), std::move(base), {}};
        const Token who = peek();
        if (who.is(Keyword::User)) {
            pop_peek();
            g.subject.v = sql::Subject::User{QVR_TRY(parse_ident())};
        } else if (who.is(Keyword::Record)) {
            pop_peek();
            g.subject.v = sql::Subject::Record{QVR_TRY(parse_thing())};
        } else {
            return unexpected(who, "either USER or RECORD");
        }
        return A{std::move(g)};
    }
    if (t.is(Keyword::Show)) {
        pop_peek();
        return A{QVR_TRY(parse_grant_selection<sql::AccessStatementShow>(*this, std::move(ac),
                                                                         std::move(base)))};
    }
    if (t.is(Keyword::Revoke)) {
        pop_peek();
        return A{QVR_TRY(parse_grant_selection<sql::AccessStatementRevoke>(*this, std::move(ac),
                                                                           std::move(base)))};
    }
    if (t.is(Keyword::Purge)) {
        pop_peek();
        sql::AccessStatementPurge s{std::move(ac), std::move(base), false, false, {}};
        // Takes EXPIRED and REVOKED in either order, with the comma optional: `EXPIRED, REVOKED`
        // and `REVOKED EXPIRED` both set the two flags. A repeated word just sets its flag again.
        while (true) {
            if (eat(Keyword::Expired))
                s.expired = true;
            else if (eat(Keyword::Revoked))
                s.revoked = true;
            else
                break;
            eat(TokenTag::Comma);
        }
        // The loop also ends when it matched nothing, so the need for at least one word is
        // enforced here.
        if (!s.expired && !s.revoked) return unexpected(peek(), "EXPIRED, REVOKED or both");
        // FOR is optional; without it grace keeps the value-initialised duration from the
        // initialiser above.
        if (eat(Keyword::For)) s.grace = QVR_TRY(parse_duration_token());
        return A{std::move(s)};
    }
    return unexpected(t, "one of GRANT, SHOW, REVOKE or PURGE");
}

}  // namespace engine::syn
