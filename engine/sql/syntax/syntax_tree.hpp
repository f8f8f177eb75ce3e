#pragma once
// The whole syntax tree: every type that Value holds, down to statements and definitions.
// Include this wherever values are copied or destroyed, so that every boxed member of Value
// is complete.
//
// Conventions of the tree: plain data, owned outright, copied deeply. A tagged union is a
// struct whose `v` is a std::variant with the alternatives in their stored order (the variant
// index is the stored variant number); record fields are declared in stored order. Optional
// members are std::optional, recursion goes through Box or std::vector. The first alternative
// of a union carries no member initialisers (within the enclosing struct they would make it
// look not default-constructible); the union value-initialises it, so build alternatives with
// braces.

#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/block.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/distance.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/operation.hpp"
#include "engine/sql/syntax/operator.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/access.hpp"
#include "engine/sql/syntax/statements/alter.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/create.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/delete.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/sql/syntax/statements/rebuild.hpp"
#include "engine/sql/syntax/statements/relate.hpp"
#include "engine/sql/syntax/statements/remove.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/statements/update.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"
#include "engine/sql/value/value.hpp"
