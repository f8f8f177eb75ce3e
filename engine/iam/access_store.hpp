#pragma once
// What sign-in, sign-up and token verification need of the datastore above this layer: new
// transactions for catalogue reads and refresh grants, the evaluation of an access method's
// clauses, and the capabilities that gate bearer access. The datastore implements it
// (engine/ds/auth_store.hpp); tests can stand in for it.

#include <memory>
#include <optional>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}
namespace engine::sql {
class Capabilities;
}

namespace engine::iam {

struct Session;

class AccessStore {
  public:
    virtual ~AccessStore() = default;
    // A new transaction with optimistic locking; read-only unless `write`.
    virtual Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const = 0;
    // `clause` computed in `session` with `vars` as its parameters, in a transaction of its own
    // that is committed when the computation succeeds and may write, else cancelled.
    virtual Result<sql::Value> evaluate(const sql::Value& clause, const Session& session,
                                        std::optional<sql::Object> vars) const = 0;
    virtual const sql::Capabilities& capabilities() const = 0;
};

// Whether grant keys (bearer keys and refresh keys) may be used.
bool allows_bearer_access(const AccessStore& store);

}  // namespace engine::iam
