#pragma once
// Refresh grants of record access methods: the bearer grant whose key a record user receives
// as its refresh token, stored for the signed-in record, and its revocation when the key is
// spent. Each operation runs in a write transaction of its own, whatever the caller holds, and
// commits before it answers.

#include <string>
#include <string_view>

#include "engine/err/result.hpp"

namespace engine::sql {
struct Thing;
}
namespace engine::kvs::rocksdb {
class RocksdbDatastore;
}

namespace engine::iam {
class AccessStore;
}

namespace engine::iam::access {

// What a grant stores in place of its key: the SHA-256 digest as 64 lower-case hex digits.
std::string key_digest(std::string_view key);

// A new grant id: a letter and 11 letters or digits, drawn from the secure generator.
std::string new_grant_id();
// A bearer key of the kind ("bearer" or "refresh") for the grant `id`: the engine's name, the
// kind, the id and a 24-character secret, joined by hyphens.
std::string new_bearer_key(std::string_view kind_word, std::string_view id);

// A new grant of the database's access method `ac` for `rid`; gives the grant's key, the only
// copy of it (the store keeps its SHA-256 digest). Errors: the transaction's own when it does not
// start or commit; `UnexpectedAuth` when the grant cannot be made (no such method, a method
// without refresh settings, a failed write), in which case nothing is stored.
Result<std::string> create_refresh_grant(kvs::rocksdb::RocksdbDatastore& store, std::string_view ac,
                                         std::string_view ns, std::string_view db,
                                         const sql::Thing& rid);

// Marks grant `gr` of the database's method `ac` revoked now. The grant stays stored. Errors as
// above; `UnexpectedAuth` also for a grant that does not exist or is revoked already.
Status revoke_refresh_grant(kvs::rocksdb::RocksdbDatastore& store, std::string_view gr,
                            std::string_view ac, std::string_view ns, std::string_view db);

// The same over the datastore's own transactions.
Result<std::string> create_refresh_grant(const AccessStore& store, std::string_view ac,
                                         std::string_view ns, std::string_view db,
                                         const sql::Thing& rid);
Status revoke_refresh_grant(const AccessStore& store, std::string_view gr, std::string_view ac,
                            std::string_view ns, std::string_view db);

}  // namespace engine::iam::access
