/*
 * Holds a REBUILD as a variant with a single alternative, an index named together with its table.
 */
#pragma once
// REBUILD INDEX.

#include <variant>

#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct RebuildIndexStatement {
    Ident name;
    Ident what;  // the table
    bool if_exists = false;
};

struct RebuildStatement {
    using Variant = std::variant<RebuildIndexStatement>;
    Variant v;
};

}  // namespace engine::sql
