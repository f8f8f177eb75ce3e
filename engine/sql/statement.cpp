#include "engine/sql/statement.hpp"

#include "engine/sql/syntax_tree.hpp"

namespace engine::sql {

QVR_TAGGED_UNION_DEFINE(Statement);

}  // namespace engine::sql
