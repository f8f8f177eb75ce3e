/*
 * Expands the tagged-union definition macro for the top-level Statement.
 */
#include "engine/sql/syntax/statement.hpp"

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(Statement);

}  // namespace engine::sql
