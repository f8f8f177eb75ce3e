#pragma once
// ALTER TABLE. Every setting is optional: absent leaves the table's setting as it is. For the
// change feed and the comment the inner option is the new setting, absent meaning removal.

#include <optional>
#include <variant>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct AlterTableStatement {
    Ident name;
    bool if_exists = false;
    std::optional<bool> drop;
    std::optional<bool> full;  // SCHEMAFULL (true) or SCHEMALESS (false)
    std::optional<Permissions> permissions;
    std::optional<std::optional<ChangeFeed>> changefeed;
    std::optional<std::optional<Strand>> comment;
    std::optional<TableType> kind;
};

struct AlterStatement {
    using Variant = std::variant<AlterTableStatement>;
    Variant v;
};

}  // namespace engine::sql
