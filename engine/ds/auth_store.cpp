#include "engine/ds/auth_store.hpp"

#include "engine/ds/datastore.hpp"

namespace engine::ds {

Result<std::shared_ptr<kvs::Transaction>> AuthStore::transaction(bool write) const {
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
