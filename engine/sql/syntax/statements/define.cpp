/*
 * Expands the macro counterpart of the union members that define.hpp declares.
 */
#include "engine/sql/syntax/statements/define.hpp"

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(DefineStatement);

}  // namespace engine::sql
