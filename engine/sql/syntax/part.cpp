/*
 * Expands the tagged-union definition macro for the idiom step, Part.
 */
#include "engine/sql/syntax/part.hpp"

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(Part);

}  // namespace engine::sql
