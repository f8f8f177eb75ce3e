#pragma once
// The stored forms of user and access-method definitions, with the access types, their token
// settings and lifetimes, and of access grants, as descriptions (form.hpp). Key texts, password
// hashes and grant secrets are plain text here, written and read back unchanged.
//
// Each struct described here is marked in described_apart.hpp, so that a file storing it
// without this header fails to compile.
//
// Heavy: include from source files only.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/revision/catalogue_forms.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"

namespace engine::revision {

#define QVR_ACCESS_NAME(T) static constexpr std::string_view name = #T

// ---- Users ----------------------------------------------------------------------------------

// Users stored before they carried lifetimes get tokens of one hour and no session limit.
inline void default_user_lifetimes(sql::UserDuration& d) {
    d = sql::UserDuration{sql::Duration::from_secs(3600), std::nullopt};
}

template <>
struct Stored<sql::UserDuration> {
    QVR_ACCESS_NAME(UserDuration);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::DefineUserStatement> {
    QVR_ACCESS_NAME(DefineUserStatement);
    static constexpr uint16_t revision = 4;
    using fields = Fields<Field<AsIdent>,                           // name
                          Field<>,                                  // base
                          Field<>,                                  // hash
                          Field<>,                                  // code
                          Field<ListOf<AsIdent>>,                   // roles
                          Field<Auto, 3, &default_user_lifetimes>,  // duration
                          Field<Comment>,                           // comment
                          Field<Auto, 2>,                           // if_not_exists
                          Field<Auto, 4>>;                          // overwrite
    template <typename S>
    static auto refs(S& u) {
        return std::tie(u.name, u.base, u.hash, u.code, u.roles, u.duration, u.comment,
                        u.if_not_exists, u.overwrite);
    }
};

// ---- Token settings -------------------------------------------------------------------------

template <>
struct Stored<sql::Algorithm> {
    QVR_ACCESS_NAME(Algorithm);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 13;
};

template <>
struct Stored<sql::JwtAccessVerifyKey> {
    QVR_ACCESS_NAME(JwtAccessVerifyKey);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::JwtAccessVerifyJwks> {
    QVR_ACCESS_NAME(JwtAccessVerifyJwks);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::JwtAccessVerify> {
    QVR_ACCESS_NAME(JwtAccessVerify);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
};

template <>
struct Stored<sql::JwtAccessIssue> {
    QVR_ACCESS_NAME(JwtAccessIssue);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::JwtAccess> {
    QVR_ACCESS_NAME(JwtAccess);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

// ---- Access types ---------------------------------------------------------------------------

template <>
struct Stored<sql::BearerAccessType> {
    QVR_ACCESS_NAME(BearerAccessType);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 2;
};

template <>
struct Stored<sql::BearerAccessSubject> {
    QVR_ACCESS_NAME(BearerAccessSubject);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 2;
};

template <>
struct Stored<sql::BearerAccess> {
    QVR_ACCESS_NAME(BearerAccess);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
};

// The AUTHENTICATE clause of a revision-2 record access now belongs to the access method; such a
// record cannot be carried over and is refused.
Error refuse_authenticate();

// Revision 2 stored the AUTHENTICATE clause after `jwt`: it is read in full, so that damage
// inside it is reported as such, and the record is then refused. Revision 4 added `bearer`.
template <>
struct Stored<sql::RecordAccess> {
    QVR_ACCESS_NAME(RecordAccess);
    static constexpr uint16_t revision = 4;
    using fields = Fields<Field<>,                                   // signup
                          Field<>,                                   // signin
                          Field<>,                                   // jwt
                          Dropped<std::optional<sql::Value>, 2, 3>,  // authenticate
                          Field<Auto, 4>>;                           // bearer
    static Status finish(sql::RecordAccess&, uint16_t revision) {
        if (revision == 2) return to_engine(refuse_authenticate());
        return {};
    }
};

// Revision 2 added Bearer.
template <>
struct Stored<sql::AccessType> {
    QVR_ACCESS_NAME(AccessType);
    static constexpr uint16_t revision = 2;
    using alternatives = Alternatives<Auto, Auto, Auto>;
    static constexpr uint32_t known(uint16_t revision) { return revision == 1 ? 2 : 3; }
};

template <>
struct Stored<sql::AccessDuration> {
    QVR_ACCESS_NAME(AccessDuration);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
};

template <>
struct Stored<sql::DefineAccessStatement> {
    QVR_ACCESS_NAME(DefineAccessStatement);
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<AsIdent>,   // name
                          Field<>,          // base
                          Field<>,          // kind
                          Field<Auto, 2>,   // authenticate
                          Field<>,          // duration
                          Field<Comment>,   // comment
                          Field<>,          // if_not_exists
                          Field<Auto, 3>>;  // overwrite
};

// ---- Grants ---------------------------------------------------------------------------------

using OptionalStrand = OptionOf<AsStrand>;

template <>
struct Stored<sql::GrantJwt> {
    QVR_ACCESS_NAME(GrantJwt);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& g) {
        return std::tie(g.jti, g.token);
    }
    using fields = Fields<Field<>, Field<OptionalStrand>>;
};

template <>
struct Stored<sql::GrantRecord> {
    QVR_ACCESS_NAME(GrantRecord);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& g) {
        return std::tie(g.rid, g.jti, g.token);
    }
    using fields = Fields<Field<>, Field<>, Field<OptionalStrand>>;
};

template <>
struct Stored<sql::GrantBearer> {
    QVR_ACCESS_NAME(GrantBearer);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& g) {
        return std::tie(g.id, g.key);
    }
    using fields = Fields<Field<AsIdent>, Field<AsStrand>>;
};

template <>
struct Stored<sql::Grant> {
    QVR_ACCESS_NAME(Grant);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto>;
};

template <>
struct Stored<sql::AccessGrant> {
    QVR_ACCESS_NAME(AccessGrant);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& g) {
        return std::tie(g.id, g.ac, g.creation, g.expiration, g.revocation, g.subject, g.grant);
    }
    using fields =
        Fields<Field<AsIdent>, Field<AsIdent>, Field<>, Field<>, Field<>, Field<>, Field<>>;
};

#undef QVR_ACCESS_NAME

}  // namespace engine::revision
