#include "engine/sql/statements/remove.hpp"

#include "engine/sql/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(RemoveStatement);

}  // namespace engine::sql
