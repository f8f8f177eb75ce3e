/*
 * Expands the tagged-union definition macro for Kind, inside the engine's namespace.
 */
#include "engine/sql/kind.hpp"

#include "engine/sql/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(Kind);

}  // namespace engine::sql
