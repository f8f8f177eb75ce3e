/*
 * Makes, stores and revokes the grants behind bearer and refresh keys. A key is random text that
 * carries its grant's id in the clear; the store gets the grant with only a digest of the key. The
 * public functions differ just in where their write transaction comes from: `create_in` and
 * `revoke_in` take it over, run the work, and commit on success or cancel on failure. A key is
 * handed out only after its grant has been committed.
 */
#include "engine/iam/refresh_grant.hpp"

#include <openssl/sha.h>

#include "engine/iam/access_store.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::iam::access {

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kAlphanumerics =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One character of `set`, uniformly: bytes past the last whole multiple of the set's size are
// drawn again, so no character is likelier than another.
char random_character(std::string_view set) {
    // For the 62 alphanumerics, 256 % 62 is 8, so the limit is 248 and bytes 248 to 255 are
    // redrawn; for the 52 letters it is 208. The set must hold 1 to 256 characters: an empty one
    // divides by zero, and a larger one makes the limit 0, so the loop would never end.
    const unsigned limit = 256 - 256 % set.size();
    uint8_t b = 0;
    do {
        sql::fill_random(&b, 1);
    } while (b >= limit);
    return set[b % set.size()];
}

std::string random_characters(size_t n, std::string_view set) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s += random_character(set);
    return s;
}

}  // namespace

// Neither alphabet has a hyphen, so the id stays one part when a key is split at its hyphens.
// Sign-in accepts ids of exactly these 12 characters.
std::string new_grant_id() {
    return random_character(kLetters) + random_characters(11, kAlphanumerics);
}

// `kind_word` and `id` must be free of hyphens, because sign-in expects exactly four parts. The id
// is there so that the grant can be looked up before the secret is compared.
std::string new_bearer_key(std::string_view kind_word, std::string_view id) {
    return "nimbral-" + std::string(kind_word) + "-" + std::string(id) + "-" +
           random_characters(24, kAlphanumerics);
}

// Callers hash the whole key, prefix and id included, both when storing it and when checking it;
// hashing just the secret on one side would make every key fail.
std::string key_digest(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char c : digest) {
        // High half of the byte first: 0xAF gives "af".
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

namespace {

// Both the first store of a grant and its rewrite on revocation end here. The method name and the
// id in the store key come from the grant itself, so a rewrite lands on the entry it was read
// from.
Status store_grant(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                   const sql::AccessGrant& stored, bool replace) {
    QVR_CHECK(tx.get_or_add_ns(ns, false));
    QVR_CHECK(tx.get_or_add_db(ns, db, false));
    revision::Buffer bytes = QVR_TRY(revision::to_bytes(stored));
    // Through its method's gate: a removal of the method beside it meets this commit.
    tx.use_access(ns, db, stored.ac);
    key::database::Gr k(key::database::Head(ns, db), stored.ac, stored.id);
    // A new grant never replaces another that happens to have drawn the same id.
    return replace ? tx.set(k, bytes) : tx.put(k, bytes);
}

// The database-level bearer grant of a record access method with refresh settings for `rid`,
// stored with its key hashed; gives the key.
Result<std::string> grant_for_record(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                                     std::string_view ac, const sql::Thing& rid) {
    tx.clear();
    auto method = QVR_TRY(tx.get_db_access(ns, db, ac));
    // A record method with refresh settings, or a bearer method for records.
    std::optional<sql::BearerAccessType> kind;
    if (const auto* record = std::get_if<sql::RecordAccess>(&method->kind.v)) {
        if (!record->bearer) return Error(ErrorKind::AccessMethodMismatch);
        kind = record->bearer->kind;
    } else if (const auto* bearer = std::get_if<sql::BearerAccess>(&method->kind.v)) {
        // The grant made below always has a record as its subject, so a bearer method for other
        // subjects is refused.
        if (bearer->subject != sql::BearerAccessSubject::Record)
            return Error(ErrorKind::AccessGrantInvalidSubject);
        kind = bearer->kind;
    } else {
        return Error(ErrorKind::AccessMethodMismatch);
    }
    const std::string_view kind_word =
        *kind == sql::BearerAccessType::Refresh ? "refresh" : "bearer";

    sql::AccessGrant grant;
    grant.id = new_grant_id();
    // Taken from the stored definition rather than from the argument, since `store_grant` files
    // the grant under this name.
    grant.ac = method->name;
    grant.creation = sql::Datetime::now();
    // An expiry past the datetime range is refused: a grant must never outlive its limit by
    // becoming one without any.
    if (method->duration.grant)
        grant.expiration = QVR_TRY(grant.creation.try_add(*method->duration.grant));
    grant.subject = sql::Subject{sql::Subject::Record{rid}};
    // The plain key exists only in this variable and in the caller's result; the grant keeps its
    // digest.
    std::string key = new_bearer_key(kind_word, grant.id);
    grant.grant = sql::Grant{sql::GrantBearer{grant.id, key_digest(key)}};
    QVR_CHECK(store_grant(tx, ns, db, grant, false));
    return key;
}

Status revoke(kvs::Transaction& tx, std::string_view ns, std::string_view db, std::string_view ac,
              std::string_view gr) {
    tx.clear();
    QVR_CHECK(tx.get_db_access(ns, db, ac));
    // A copy, so that the revocation time can be set on it and the whole grant written back.
    sql::AccessGrant grant = *QVR_TRY(tx.get_db_access_grant(ns, db, ac, gr));
    // Refusing a second revocation is what makes a refresh key single-use: sign-in revokes the old
    // grant before it makes the next one.
    if (grant.revocation) return Error(ErrorKind::AccessGrantRevoked);
    grant.revocation = sql::Datetime::now();
    return store_grant(tx, ns, db, grant, true);
}

// A transaction that failed to begin returns its own error here. Any failure while making the
// grant is cancelled and flattened to one kind, so the caller cannot tell a missing method from an
// unsuitable one.
Result<std::string> create_in(Result<std::shared_ptr<kvs::Transaction>> begun, std::string_view ac,
                              std::string_view ns, std::string_view db, const sql::Thing& rid) {
    auto tx = QVR_TRY(std::move(begun));
    auto key = grant_for_record(*tx, ns, db, ac, rid);
    if (!key) {
        (void)tx->cancel();
        return Error(ErrorKind::UnexpectedAuth);
    }
    // Must precede the return: a key given out before a failed commit would belong to no stored
    // grant.
    QVR_CHECK(tx->commit());
    return key;
}

Status revoke_in(Result<std::shared_ptr<kvs::Transaction>> begun, std::string_view gr,
                 std::string_view ac, std::string_view ns, std::string_view db) {
    auto tx = QVR_TRY(std::move(begun));
    // The argument order changes here: the outer functions take grant, method, namespace,
    // database, and `revoke` takes them as namespace, database, method, grant. All are string
    // views, so a mix-up would still compile.
    if (!revoke(*tx, ns, db, ac, gr)) {
        (void)tx->cancel();
        return Error(ErrorKind::UnexpectedAuth);
    }
    return tx->commit();
}

Result<std::shared_ptr<kvs::Transaction>> write_transaction(kvs::rocksdb::RocksdbDatastore& store) {
    return kvs::Transaction::make(store.transaction(true, false));
}

}  // namespace

Result<std::string> create_refresh_grant(kvs::rocksdb::RocksdbDatastore& store, std::string_view ac,
                                         std::string_view ns, std::string_view db,
                                         const sql::Thing& rid) {
    return create_in(write_transaction(store), ac, ns, db, rid);
}

Status revoke_refresh_grant(kvs::rocksdb::RocksdbDatastore& store, std::string_view gr,
                            std::string_view ac, std::string_view ns, std::string_view db) {
    return revoke_in(write_transaction(store), gr, ac, ns, db);
}

Result<std::string> create_refresh_grant(const AccessStore& store, std::string_view ac,
                                         std::string_view ns, std::string_view db,
                                         const sql::Thing& rid) {
    return create_in(store.transaction(true), ac, ns, db, rid);
}

Status revoke_refresh_grant(const AccessStore& store, std::string_view gr, std::string_view ac,
                            std::string_view ns, std::string_view db) {
    return revoke_in(store.transaction(true), gr, ac, ns, db);
}

}  // namespace engine::iam::access
