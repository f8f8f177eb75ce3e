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

#include "engine/sql/auth.hpp"
#include "engine/sql/block.hpp"
#include "engine/sql/clauses.hpp"
#include "engine/sql/distance.hpp"
#include "engine/sql/geometry.hpp"
#include "engine/sql/kind.hpp"
#include "engine/sql/nodes.hpp"
#include "engine/sql/operation.hpp"
#include "engine/sql/operator.hpp"
#include "engine/sql/part.hpp"
#include "engine/sql/statement.hpp"
#include "engine/sql/statements/access.hpp"
#include "engine/sql/statements/alter.hpp"
#include "engine/sql/statements/control.hpp"
#include "engine/sql/statements/create.hpp"
#include "engine/sql/statements/define.hpp"
#include "engine/sql/statements/delete.hpp"
#include "engine/sql/statements/insert.hpp"
#include "engine/sql/statements/rebuild.hpp"
#include "engine/sql/statements/relate.hpp"
#include "engine/sql/statements/remove.hpp"
#include "engine/sql/statements/select.hpp"
#include "engine/sql/statements/update.hpp"
#include "engine/sql/statements/upsert.hpp"
#include "engine/sql/value.hpp"
