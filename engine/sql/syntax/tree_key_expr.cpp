// The key form of operator expressions, operators, function calls, casts, graph edges, model
// calls, closures and reference lists.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"

namespace engine::ordalex {

QVR_KEY_FORM_BODY(Operator)
QVR_KEY_FORM_BODY(Distance)
QVR_KEY_FORM_BODY(Expression)
QVR_KEY_FORM_BODY(Function)
QVR_KEY_FORM_BODY(Edges)
QVR_KEY_FORM_BODY(Cast)
QVR_KEY_FORM_BODY(Model)
QVR_KEY_FORM_BODY(Closure)
QVR_KEY_FORM_BODY(Refs)

}  // namespace engine::ordalex
