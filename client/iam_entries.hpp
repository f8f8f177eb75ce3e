#pragma once
// The identity operations the router's session commands call. They belong to engine/iam; this
// header states the forms the router relies on.

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::ds {
class Datastore;
}

namespace engine::iam {

// What sign-in and record sign-up give: the access token and, for some methods, a refresh
// grant's key.
struct SigninTokens {
    std::string access;
    std::optional<std::string> refresh;
};

namespace signin {
// Signs in with `credentials` and writes the identity it proves into `session`.
Result<SigninTokens> signin(const ds::Datastore& ds, Session& session,
                            const sql::Object& credentials);
}  // namespace signin

namespace signup {
// Signs up through a record access method and writes the new record's identity into `session`.
Result<SigninTokens> signup(const ds::Datastore& ds, Session& session,
                            const sql::Object& credentials);
}  // namespace signup

namespace verify {
// Checks `token` and writes the identity and claims it proves into `session`.
Status token(const ds::Datastore& ds, Session& session, std::string_view token);
}  // namespace verify

}  // namespace engine::iam
