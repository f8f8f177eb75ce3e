#pragma once
// The datastore as sign-in, sign-up and token verification use it: catalogue transactions,
// access-method clauses evaluated through its query entry, and its capabilities.

#include <string_view>

#include "engine/iam/access.hpp"
#include "engine/iam/access_store.hpp"

namespace engine::ds {

class Datastore;

// Borrows the datastore, which must outlive it.
class AuthStore final : public iam::AccessStore {
  public:
    explicit AuthStore(const Datastore& ds) : ds_(ds) {}

    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const override;
    Result<sql::Value> evaluate(const sql::Value& clause, const iam::Session& session,
                                std::optional<sql::Object> vars) const override;
    const sql::Capabilities& capabilities() const override;

  private:
    const Datastore& ds_;
};

}  // namespace engine::ds

// The identity entries over a datastore, for callers that hold one (the client's router). Each
// runs whole on one engine thread: password hashing, catalogue reads and clauses included.
namespace engine::iam::signin {
Result<SigninTokens> signin(const ds::Datastore& ds, Session& session, const sql::Object& creds);
}
namespace engine::iam::signup {
Result<SigninTokens> signup(const ds::Datastore& ds, Session& session, const sql::Object& creds);
}
namespace engine::iam::verify {
Status token(const ds::Datastore& ds, Session& session, std::string_view token);
}
