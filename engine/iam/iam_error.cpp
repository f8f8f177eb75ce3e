#include "engine/iam/iam_error.hpp"

#include <memory>

#include "engine/err/dump.hpp"

namespace engine::iam {

std::string IamError::render() const {
    if (const auto* r = std::get_if<InvalidRole>(&v_)) return "Invalid role '" + r->name + "'";
    return "Not enough permissions to perform this action";
}

// The texts go through the dump's escapes: an actor or resource name holding a quote or a
// line break must not change the dump's shape.
bool IamError::write_dump(dump::Sink& s) const {
    if (const auto* r = std::get_if<InvalidRole>(&v_))
        return dump::TupleDump(s, "InvalidRole").field(r->name).finish();
    const auto& n = std::get<NotAllowed>(v_);
    return dump::RecordDump(s, "NotAllowed")
        .field("actor", n.actor)
        .field("action", n.action)
        .field("resource", n.resource)
        .finish();
}

Error iam_error(IamError::Variant e) {
    return Error::make(ErrorKind::IamError, std::make_shared<const IamError>(std::move(e)));
}

const IamError* as_iam_error(const Error& err) {
    if (!err.is(ErrorKind::IamError) || err.field_count() == 0) return nullptr;
    return dynamic_cast<const IamError*>(err.detail(0));
}

}  // namespace engine::iam
