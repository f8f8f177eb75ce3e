// CREATE, UPDATE, UPSERT and DELETE: the targets, then each clause tried once in the
// statement's order. A clause out of that order ends the statement; the caller reports it.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// UPDATE and UPSERT share their grammar and their fields.
template <typename S>
ParseResult<S> parse_update_like(Parser& p) {
    S s;
    s.only = p.eat(Keyword::Only);
    s.what.items = QVR_TRY(p.parse_target_list());
    s.with = QVR_TRY(p.try_parse_with());
    s.data = QVR_TRY(p.try_parse_data());
    s.cond = QVR_TRY(p.try_parse_condition());
    s.output = QVR_TRY(p.try_parse_output());
    s.timeout = QVR_TRY(p.try_parse_timeout());
    s.parallel = p.eat(Keyword::Parallel);
    s.explain = p.parse_explain_clause();
    return s;
}

}  // namespace

ParseResult<sql::CreateStatement> Parser::parse_create_stmt() {
    sql::CreateStatement s;
    s.only = eat(Keyword::Only);
    s.what.items = QVR_TRY(parse_target_list());
    s.data = QVR_TRY(try_parse_data());
    s.output = QVR_TRY(try_parse_output());
    s.version = QVR_TRY(try_parse_version());
    s.timeout = QVR_TRY(try_parse_timeout());
    s.parallel = eat(Keyword::Parallel);
    return s;
}

ParseResult<sql::UpdateStatement> Parser::parse_update_stmt() {
    return parse_update_like<sql::UpdateStatement>(*this);
}

ParseResult<sql::UpsertStatement> Parser::parse_upsert_stmt() {
    return parse_update_like<sql::UpsertStatement>(*this);
}

ParseResult<sql::DeleteStatement> Parser::parse_delete_stmt() {
    sql::DeleteStatement s;
    eat(Keyword::From);
    s.only = eat(Keyword::Only);
    s.what.items = QVR_TRY(parse_target_list());
    s.with = QVR_TRY(try_parse_with());
    s.cond = QVR_TRY(try_parse_condition());
    s.output = QVR_TRY(try_parse_output());
    s.timeout = QVR_TRY(try_parse_timeout());
    s.parallel = eat(Keyword::Parallel);
    s.explain = parse_explain_clause();
    return s;
}

}  // namespace engine::syn
