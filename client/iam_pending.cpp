// Stand-ins for the identity operations until engine/iam provides them; each refuses.
#include "client/iam_entries.hpp"

namespace engine::iam {
namespace {

Error pending(std::string_view what) {
    return Error::make(ErrorKind::Unimplemented, std::string(what));
}

}  // namespace

Result<SigninTokens> signin::signin(const ds::Datastore&, Session&, const sql::Object&) {
    return pending("sign-in");
}

Result<SigninTokens> signup::signup(const ds::Datastore&, Session&, const sql::Object&) {
    return pending("sign-up");
}

Status verify::token(const ds::Datastore&, Session&, std::string_view) {
    return pending("token verification");
}

}  // namespace engine::iam
