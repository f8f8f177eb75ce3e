#include "client/client_error.hpp"

namespace client {

std::string api::Error::message() const {
    return std::visit([](const Query& q) { return q.text; }, v);
}

std::string ClientError::message() const {
    if (const engine::Error* e = db()) return e->message();
    return std::get<api::Error>(v).message();
}

}  // namespace client
