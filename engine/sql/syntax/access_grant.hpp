#pragma once
// AccessGrant: the stored record of one credential issued under an access method by ACCESS ...
// GRANT, a bearer key or the identity of an issued token. Grants live under the method's grant
// keys at root, namespace or database level. They hold secrets as text (a bearer key, a token),
// exactly as the grant creation put them there.

#include <optional>
#include <variant>

#include "engine/sql/value/datetime.hpp"
#include "engine/sql/syntax/statements/access.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct GrantJwt {
    Uuid jti;                     // the issued token's identifier
    std::optional<Strand> token;  // the issued token text, when kept
    bool operator==(const GrantJwt&) const = default;
};

struct GrantRecord {
    Uuid rid;  // the record grant's identifier
    Uuid jti;
    std::optional<Strand> token;
    bool operator==(const GrantRecord&) const = default;
};

struct GrantBearer {
    Ident id;    // the key's identifier
    Strand key;  // the key's secret text
    bool operator==(const GrantBearer&) const = default;
};

struct Grant {
    using Variant = std::variant<GrantJwt, GrantRecord, GrantBearer>;
    Variant v;
    bool operator==(const Grant&) const = default;
};

struct AccessGrant {
    Ident id;
    Ident ac;  // the access method that issued it
    Datetime creation;
    std::optional<Datetime> expiration;
    std::optional<Datetime> revocation;
    Subject subject;
    Grant grant;
    bool operator==(const AccessGrant&) const = default;
};

}  // namespace engine::sql
