#pragma once
// DEFINE FUNCTION, DEFINE PARAM and DEFINE MODEL.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/block.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// Callable by everybody unless PERMISSIONS says otherwise.
struct DefineFunctionStatement {
    Ident name;  // without the "fn::" prefix
    std::vector<std::pair<Ident, Kind>> args;
    Block block;
    std::optional<Strand> comment;
    Permission permissions{Permission::Full{}};
    bool if_not_exists = false;
    bool overwrite = false;
    std::optional<Kind> returns;
    AuthLimit auth_limit;
};

// Readable by everybody unless PERMISSIONS says otherwise; NONE without a VALUE clause.
struct DefineParamStatement {
    Ident name;  // without the "$"
    Value value;
    std::optional<Strand> comment;
    Permission permissions{Permission::Full{}};
    bool if_not_exists = false;
    bool overwrite = false;
};

struct DefineModelStatement {
    std::string hash;
    Ident name;
    std::string version;
    std::optional<Strand> comment;
    Permission permissions;
    bool if_not_exists = false;
    bool overwrite = false;
};

}  // namespace engine::sql
