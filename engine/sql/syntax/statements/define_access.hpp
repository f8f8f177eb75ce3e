#pragma once
// DEFINE USER and DEFINE ACCESS with the access types (record, JWT, bearer), their token
// settings and lifetimes. These hold credentials (a password hash, key texts) as stored text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/secret.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct UserDuration {
    std::optional<Duration> token{Duration::from_secs(3600)};
    std::optional<Duration> session;
};

// The parser fills `code` with 128 random letters and digits for every user it reads. A
// PASSWORD clause is kept as `password` and hashed into `hash` only when the statement runs or
// is stored, never as it is parsed: a text that fails to parse, or that its session may not
// run, costs no hash.
struct DefineUserStatement {
    Ident name;
    Base base;
    std::string hash;  // a PASSWORD clause's hash once made, or a PASSHASH clause's text
    std::string code;
    std::vector<Ident> roles{"Viewer"};
    UserDuration duration;
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
    Secret password;  // a PASSWORD clause's text, not hashed yet

    // The object INFO ... STRUCTURE shows (definition_structure.hpp).
    Value structure() &&;
};

// JSON Web Token signing algorithms; Hs256, Hs384 and Hs512 are the symmetric ones.
enum class Algorithm : uint8_t {
    EdDSA,
    Es256,
    Es384,
    Es512,
    Hs256,
    Hs384,
    Hs512,
    Ps256,
    Ps384,
    Ps512,
    Rs256,
    Rs384,
    Rs512,
};

struct JwtAccessVerifyKey {
    Algorithm alg = Algorithm::Hs512;
    std::string key;
};

// Verification through a JSON Web Key Set.
struct JwtAccessVerifyJwks {
    std::string url;
};

struct JwtAccessVerify {
    using Variant = std::variant<JwtAccessVerifyKey, JwtAccessVerifyJwks>;
    Variant v;
};

struct JwtAccessIssue {
    Algorithm alg = Algorithm::Hs512;
    std::string key;
};

struct JwtAccess {
    JwtAccessVerify verify;
    std::optional<JwtAccessIssue> issue;  // absent: the method issues no tokens itself
};

enum class BearerAccessType : uint8_t { Bearer, Refresh };
enum class BearerAccessSubject : uint8_t { Record, User };

struct BearerAccess {
    BearerAccessType kind = BearerAccessType::Bearer;
    BearerAccessSubject subject = BearerAccessSubject::User;
    JwtAccess jwt;
};

struct RecordAccess {
    std::optional<Value> signup;
    std::optional<Value> signin;
    JwtAccess jwt;
    std::optional<BearerAccess> bearer;  // WITH REFRESH
};

struct AccessType {
    using Variant = std::variant<RecordAccess, JwtAccess, BearerAccess>;
    Variant v;
};

struct AccessDuration {
    std::optional<Duration> grant;
    std::optional<Duration> token;
    std::optional<Duration> session;
};

// A fresh access method is a record access on the root whose tokens are verified and issued
// with HS512 under one key, with grants of 30 days and tokens of one hour. The key is left
// empty here: the parser draws a random one for every definition it starts.
struct DefineAccessStatement {
    Ident name;
    Base base;
    AccessType kind{
        RecordAccess{std::nullopt, std::nullopt,
                     JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Hs512, {}}},
                               JwtAccessIssue{Algorithm::Hs512, {}}},
                     std::nullopt}};
    std::optional<Value> authenticate;
    AccessDuration duration{Duration::from_secs(2592000), Duration::from_secs(3600), std::nullopt};
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
};

}  // namespace engine::sql
