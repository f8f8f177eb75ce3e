/*
 * Expands the tagged-union macro for Kind, with syntax_tree.hpp included first.
 */
#include "engine/sql/syntax/kind.hpp"

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(Kind);

}  // namespace engine::sql
