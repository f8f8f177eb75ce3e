#include "engine/iam/iam_error.hpp"

#include <memory>

namespace engine::iam {

std::string IamError::render() const {
    if (const auto* r = std::get_if<InvalidRole>(&v_)) return "Invalid role '" + r->name + "'";
    return "Not enough permissions to perform this action";
}

std::string IamError::dump() const {
    if (const auto* r = std::get_if<InvalidRole>(&v_)) return "InvalidRole(\"" + r->name + "\")";
    const auto& n = std::get<NotAllowed>(v_);
    return "NotAllowed { actor: \"" + n.actor + "\", action: \"" + n.action + "\", resource: \"" +
           n.resource + "\" }";
}

Error iam_error(IamError::Variant e) {
    return Error::make(ErrorKind::IamError, std::make_shared<const IamError>(std::move(e)));
}

const IamError* as_iam_error(const Error& err) {
    if (!err.is(ErrorKind::IamError) || err.field_count() == 0) return nullptr;
    return dynamic_cast<const IamError*>(err.detail(0));
}

}  // namespace engine::iam
