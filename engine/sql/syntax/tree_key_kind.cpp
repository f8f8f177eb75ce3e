// The key form of kinds and literals.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"

namespace engine::ordalex {

QVR_KEY_FORM_BODY(Kind)

}  // namespace engine::ordalex
