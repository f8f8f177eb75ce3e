/*
 * Turns a client error into its message text, passing an engine error's own message through and
 * wording the client's errors here.
 */
#include "client/client_error.hpp"

namespace client {

std::string api::Error::message() const {
    if (const Query* q = std::get_if<Query>(&v)) return q->text;
    return "The protocol or storage engine does not support backups on this architecture";
}

std::string ClientError::message() const {
    if (const engine::Error* e = db()) return e->message();
    return std::get<api::Error>(v).message();
}

}  // namespace client
