#pragma once
// Claims: the payload of the engine's JSON Web Tokens. The registered claims, the engine's own
// NS, DB, AC, ID and RL, and every other member as a custom claim. Read with the strict rules
// token verification relies on (a claim given twice, under any of its names, is refused), and
// written compactly in a fixed member order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/err/result.hpp"

namespace engine::sql {
class Value;
}

namespace engine::iam {

// The "aud" claim: one text or a list of texts.
struct Audience {
    using Single = std::string;
    using Multiple = std::vector<std::string>;
    std::variant<Single, Multiple> v;
    bool operator==(const Audience&) const = default;
};

// The prefix of the URL forms under which the engine's own claims are also accepted
// ("ns" and "namespace" after it name the namespace, and so on).
inline constexpr std::string_view kClaimUrlPrefix = "https://nimbraldb.com/token/";

struct Claims {
    std::optional<int64_t> iat;
    std::optional<int64_t> nbf;
    std::optional<int64_t> exp;
    std::optional<std::string> iss;
    std::optional<std::string> sub;
    std::optional<Audience> aud;
    std::optional<std::string> jti;
    std::optional<std::string> ns;
    std::optional<std::string> db;
    std::optional<std::string> ac;
    std::optional<std::string> id;
    std::optional<std::vector<std::string>> roles;
    // Members the engine does not interpret, with their JSON values.
    std::map<std::string, nlohmann::json> custom_claims;

    Claims();
    ~Claims();
    Claims(const Claims&);
    Claims(Claims&&) noexcept;
    Claims& operator=(const Claims&);
    Claims& operator=(Claims&&) noexcept;
    bool operator==(const Claims&) const;

    // The payload must be one JSON object (whitespace around it allowed), nested at most 127
    // levels. Failure: `Serialization` with the reader's message; nothing partial is returned.
    static Result<Claims> from_json(std::string_view payload);
    // Compact JSON: the present fields in declaration order under "iat" ... "RL", then the
    // custom claims.
    std::string to_json() const;
    // The object a session keeps as its token value. Custom claims that do not convert are
    // left out.
    sql::Value to_value() const;
};

}  // namespace engine::iam
