#pragma once
// The idiom that names an expression's output field: where an unaliased projection item puts
// its result, and what SPLIT, GROUP and ORDER items are compared with.

#include "engine/sql/value/value.hpp"

namespace engine::syn {

// A string, parameter, datetime, future or call names one field after itself; an idiom keeps
// its field, graph and start steps; anything else is named by its query text.
sql::Idiom render_key(const sql::Value& v);

}  // namespace engine::syn
