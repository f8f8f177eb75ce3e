#pragma once
// DEFINE NAMESPACE and DEFINE DATABASE.

#include <cstdint>
#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct DefineNamespaceStatement {
    std::optional<uint32_t> id;  // given by the definition's execution
    Ident name;
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
};

struct DefineDatabaseStatement {
    std::optional<uint32_t> id;
    Ident name;
    std::optional<Strand> comment;
    std::optional<ChangeFeed> changefeed;  // retention of the whole database's change feed
    bool if_not_exists = false;
    bool overwrite = false;
};

}  // namespace engine::sql
