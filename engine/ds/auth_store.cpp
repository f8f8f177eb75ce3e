/*
 * Lets sign-in, sign-up and token verification run against a datastore by wrapping it in an
 * adapter that forwards each request. The entry points at the end build a temporary adapter and
 * run the whole operation on a big stack.
 */
#include "engine/ds/auth_store.hpp"

#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/signin.hpp"
#include "engine/iam/signup.hpp"
#include "engine/iam/verify.hpp"

namespace engine::ds {

Result<std::shared_ptr<kvs::Transaction>> AuthStore::transaction(bool write) const {
    // The lock kind is optimistic for reads and writes alike.
    return ds_.transaction(write, LockKind::Optimistic);
}

Result<sql::Value> AuthStore::evaluate(const sql::Value& clause, const iam::Session& session,
                                       std::optional<sql::Object> vars) const {
    return ds_.evaluate(clause, session, std::move(vars));
}

const sql::Capabilities& AuthStore::capabilities() const {
    return ds_.capabilities();
}

}  // namespace engine::ds

namespace engine::iam::signin {
Result<SigninTokens> signin(const ds::Datastore& ds, Session& session, const sql::Object& creds) {
    // Passing an `AuthStore` selects the overload that takes a store. Passing `ds` itself would
    // call this function again without end.
    return exe::run_on_big_stack([&] { return signin(ds::AuthStore(ds), session, creds); });
}
}  // namespace engine::iam::signin

namespace engine::iam::signup {
Result<SigninTokens> signup(const ds::Datastore& ds, Session& session, const sql::Object& creds) {
    return exe::run_on_big_stack([&] { return signup(ds::AuthStore(ds), session, creds); });
}
}  // namespace engine::iam::signup

namespace engine::iam::verify {
Status token(const ds::Datastore& ds, Session& session, std::string_view text) {
    return exe::run_on_big_stack([&] { return token(ds::AuthStore(ds), session, text); });
}
}  // namespace engine::iam::verify
