// Statement parsers whose grammar is not read yet. Each fails cleanly at its keyword, so
// values that hold statements (subqueries, block entries) report which statement stopped
// the parse; the real parsers replace these one by one.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

ParseResult<sql::DefineStatement> Parser::parse_define_stmt() {
    return statement_pending("DEFINE");
}
ParseResult<sql::RemoveStatement> Parser::parse_remove_statement() {
    return statement_pending("REMOVE");
}
ParseResult<sql::RebuildStatement> Parser::parse_rebuild_statement() {
    return statement_pending("REBUILD");
}
ParseResult<sql::AlterStatement> Parser::parse_alter_stmt() {
    return statement_pending("ALTER");
}

}  // namespace engine::syn
