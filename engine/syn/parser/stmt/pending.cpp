// Statement parsers whose grammar is not read yet. Each fails cleanly at its keyword, so
// values that hold statements (subqueries, block entries) report which statement stopped
// the parse; the real parsers replace these one by one.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

ParseResult<sql::InsertStatement> Parser::parse_insert_stmt() {
    return statement_pending("INSERT");
}
ParseResult<sql::RelateStatement> Parser::parse_relate_stmt() {
    return statement_pending("RELATE");
}

}  // namespace engine::syn
