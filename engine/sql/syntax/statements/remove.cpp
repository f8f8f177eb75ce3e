/*
 * Expands the macro counterpart of the union members that remove.hpp declares.
 */
#include "engine/sql/syntax/statements/remove.hpp"

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(RemoveStatement);

}  // namespace engine::sql
