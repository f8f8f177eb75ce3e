// INFO FOR a level of the catalogue, and LIVE SELECT.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

// Reads FOR, the target, then VERSION and STRUCTURE in that fixed order.
ParseResult<sql::InfoStatement> Parser::parse_info_stmt() {
    using I = sql::InfoStatement;
    QVR_CHECK(expect(Keyword::For));
    const Token t = next();
    // The statement starts out as the root report, so the ROOT case has nothing left to do.
    I s{I::Root{false}};
    if (!t.is(TokenTag::Keyword)) return unexpected(t, "an info target");
    switch (t.kind.keyword()) {
        case Keyword::Root:
            break;
        case Keyword::Namespace:
            s.v = I::Ns{};
            break;
        case Keyword::Database:
            s.v = I::Db{};
            break;
        case Keyword::Table:
            s.v = I::Tb{QVR_TRY(parse_ident()), false, std::nullopt};
            break;
        case Keyword::User: {
            I::User user{QVR_TRY(parse_ident()), std::nullopt, false};
            // ON is optional for a user, and without it the base stays empty. The false argument
            // makes parse_base refuse SCOPE as a level.
            if (eat(Keyword::On)) user.base = QVR_TRY(parse_base(false));
            s.v = std::move(user);
            break;
        }
        case Keyword::Index: {
            I::Index index{QVR_TRY(parse_ident()), {}, false};
            // Unlike for a user, ON and a table are mandatory for an index.
            QVR_CHECK(expect(Keyword::On));
            eat(Keyword::Table);
            index.table = QVR_TRY(parse_ident());
            s.v = std::move(index);
            break;
        }
        default:
            return unexpected(t, "an info target");
    }
    // Every target takes VERSION; only the database and table reports use it.
    std::optional<sql::Version> version = QVR_TRY(try_parse_version());
    // The variant holds one target, so at most one of these two lines moves the version out. For
    // the other targets it is read and dropped.
    if (auto* db = std::get_if<I::Db>(&s.v)) db->version = std::move(version);
    if (auto* tb = std::get_if<I::Tb>(&s.v)) tb->version = std::move(version);
    // The generic lambda is compiled for each alternative, so a new target type needs a
    // `structured` member too.
    if (eat(Keyword::Structure)) std::visit([](auto& x) { x.structured = true; }, s.v);
    return s;
}

ParseResult<sql::LiveStatement> Parser::parse_live_stmt() {
    sql::LiveStatement s;
    QVR_CHECK(expect(Keyword::Select));
    // DIFF takes the place of a projection, leaving `expr` at its default.
    if (!eat(Keyword::Diff)) s.expr = QVR_TRY(parse_projection());
    QVR_CHECK(expect(Keyword::From));
    if (peek().is(TokenTag::Parameter))
        s.what = sql::Value(sql::Param{QVR_TRY(parse_param())});
    else
        s.what = sql::Value(sql::Table{QVR_TRY(parse_ident())});
    s.cond = QVR_TRY(try_parse_condition());
    s.fetch = QVR_TRY(try_parse_fetch());
    // Both ids are freshly generated random UUIDs, so parsing the same text twice gives statements
    // that differ.
    s.id = sql::Uuid::new_v4();
    s.node = sql::Uuid::new_v4();
    return s;
}

}  // namespace engine::syn
