// The key form of idioms and their steps: graph steps, recursion and destructuring, with the
// projection, ordering and graph subjects that statements and edges share.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"

namespace engine::ordalex {

QVR_KEY_FORM_BODY(Idiom)
QVR_KEY_FORM_BODY(Fields)
QVR_KEY_FORM_BODY(Ordering)
QVR_KEY_FORM_BODY(GraphSubjects)

}  // namespace engine::ordalex
