#pragma once
// Structural equality of the syntax tree: two nodes are equal when they are the same variant
// with equal fields, compared in declaration order. Nothing is evaluated or normalised; only
// leaves depart from identity (numbers by value across kinds, geometry coordinates by IEEE
// equality, regexes by pattern, objects and kind maps by key order). Values nested in a node
// compare with `Value::eq`. Never fails, never allocates; stops at the first difference.

#include "engine/sql/syntax/syntax_types.hpp"

namespace engine::sql {

class Regex;

#define QVR_DECLARE_EQ(T) bool operator==(const T& a, const T& b);
QVR_SYNTAX_TYPES(QVR_DECLARE_EQ)
#undef QVR_DECLARE_EQ

// By pattern text; the compiled form plays no part.
bool operator==(const Regex& a, const Regex& b);

}  // namespace engine::sql
