/*
 * Expands the tagged-union definition macro for Entry and Subquery.
 */
#include "engine/sql/syntax/nodes.hpp"

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(Entry);
QVR_TAGGED_UNION_DEFINE(Subquery);

}  // namespace engine::sql
