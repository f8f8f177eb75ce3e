// The key form of blocks, subqueries, statement lists and every statement but the definitions,
// with the clauses they hold.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"

namespace engine::ordalex {

QVR_KEY_FORM_BODY(Block)
QVR_KEY_FORM_BODY(Future)
QVR_KEY_FORM_BODY(Subquery)
QVR_KEY_FORM_BODY(Query)
QVR_KEY_FORM_BODY(Statement)
QVR_KEY_FORM_BODY(RemoveStatement)
QVR_KEY_FORM_BODY(RebuildStatement)
QVR_KEY_FORM_BODY(AlterStatement)

}  // namespace engine::ordalex
