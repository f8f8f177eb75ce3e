// Statement parsers whose grammar is not read yet. Each fails cleanly at its keyword, so
// values that hold statements (subqueries, block entries) report which statement stopped
// the parse; the real parsers replace these one by one.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

ParseResult<sql::CreateStatement> Parser::parse_create_stmt() {
    return statement_pending("CREATE");
}
ParseResult<sql::DefineStatement> Parser::parse_define_stmt() {
    return statement_pending("DEFINE");
}
ParseResult<sql::DeleteStatement> Parser::parse_delete_stmt() {
    return statement_pending("DELETE");
}
ParseResult<sql::InsertStatement> Parser::parse_insert_stmt() {
    return statement_pending("INSERT");
}
ParseResult<sql::IfelseStatement> Parser::parse_if_stmt() {
    return statement_pending("IF");
}
ParseResult<sql::RelateStatement> Parser::parse_relate_stmt() {
    return statement_pending("RELATE");
}
ParseResult<sql::OutputStatement> Parser::parse_return_stmt() {
    return statement_pending("RETURN");
}
ParseResult<sql::SelectStatement> Parser::parse_select_stmt() {
    return statement_pending("SELECT");
}
ParseResult<sql::UpdateStatement> Parser::parse_update_stmt() {
    return statement_pending("UPDATE");
}
ParseResult<sql::UpsertStatement> Parser::parse_upsert_stmt() {
    return statement_pending("UPSERT");
}
ParseResult<sql::RemoveStatement> Parser::parse_remove_statement() {
    return statement_pending("REMOVE");
}
ParseResult<sql::RebuildStatement> Parser::parse_rebuild_statement() {
    return statement_pending("REBUILD");
}
ParseResult<sql::SetStatement> Parser::parse_let_stmt() {
    return statement_pending("LET");
}
ParseResult<sql::ThrowStatement> Parser::parse_throw_stmt() {
    return statement_pending("THROW");
}
ParseResult<sql::ForeachStatement> Parser::parse_for_stmt() {
    return statement_pending("FOR");
}
ParseResult<sql::AlterStatement> Parser::parse_alter_stmt() {
    return statement_pending("ALTER");
}

}  // namespace engine::syn
