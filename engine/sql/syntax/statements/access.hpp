#pragma once
// ACCESS: grants of an access method (GRANT, SHOW, REVOKE, PURGE), and Subject, the grantee,
// which the stored grant records share.

#include <optional>
#include <variant>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Subject {
    struct Record {
        Thing id;
    };
    // A system user.
    struct User {
        Ident name;
    };

    using Variant = std::variant<Record, User>;
    Variant v;
};

struct AccessStatementGrant {
    Ident ac;  // the access method
    std::optional<Base> base;
    Subject subject;
};

// At most one of `gr` (one grant's id) and `cond` is given; neither for ALL.
struct AccessStatementShow {
    Ident ac;
    std::optional<Base> base;
    std::optional<Ident> gr;
    std::optional<Cond> cond;
};

struct AccessStatementRevoke {
    Ident ac;
    std::optional<Base> base;
    std::optional<Ident> gr;
    std::optional<Cond> cond;
};

struct AccessStatementPurge {
    Ident ac;
    std::optional<Base> base;
    bool expired = false;
    bool revoked = false;
    Duration grace;
};

struct AccessStatement {
    using Variant = std::variant<AccessStatementGrant, AccessStatementShow, AccessStatementRevoke,
                                 AccessStatementPurge>;
    Variant v;
};

}  // namespace engine::sql
