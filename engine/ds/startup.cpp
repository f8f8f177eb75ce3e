/*
 * Checks the stored format version, joins this node to the registry, writes a first root user
 * where none exists, and on shutdown archives the node before flushing the store. Functions that
 * open their own transaction end failing steps through abandon, so the step's error survives the
 * cancel. Registry steps go through NodeRegistry, whose methods begin new transactions on each
 * call, and that is what lets retry_refused_commits simply run a step again. Nothing is remembered
 * between calls except in the store.
 */
#include "engine/ds/startup.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "engine/key/root/us.hpp"
#include "engine/key/root/version.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/syn/password_hash.hpp"

namespace engine::ds {
namespace {

// Cancels `tx` after a failed step and returns the step's error; the cancel's own outcome
// is dropped.
Error abandon(kvs::Transaction& tx, Error e) {
    (void)tx.cancel();
    return e;
}

// 128 letters and digits, uniformly drawn.
std::string random_code() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::seed_seq seeds{seed(), seed(), seed(), seed()};
    std::mt19937_64 gen(seeds);
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string code(128, '\0');
    for (char& c : code) c = kAlphabet[pick(gen)];
    return code;
}

}  // namespace

// The transaction is writable even when the record turns out to exist, because a missing one is
// written in the same transaction that found it missing.
Result<uint16_t> get_version(const TransactionBegin& begin) {
    auto tx = QVR_TRY(begin(true));
    const key::StorageVersion key;
    auto stored = tx->get(key);
    if (!stored) return abandon(*tx, std::move(stored).error());
    if (*stored) {
        const std::string& v = **stored;
        Status cancelled = tx->cancel();
        if (!cancelled) return std::move(cancelled).error();
        if (v.size() != 2) return Error(ErrorKind::InvalidStorageVersion);
        return static_cast<uint16_t>((static_cast<uint8_t>(v[0]) << 8) |
                                     static_cast<uint8_t>(v[1]));
    }
    // Every other key begins with "/", so it falls in "!v" 0x00 .. 0xFF.
    kvs::KeyRange rest{std::string("!v\0", 3), std::string("\xff")};
    // One key is enough to tell a store with data from an empty one, hence the limit of 1.
    auto keys = tx->keys(std::move(rest), 1);
    if (!keys) return abandon(*tx, std::move(keys).error());
    // The 1 is committed like the 2, so check_version refuses such a store now and again at later
    // starts.
    uint16_t version = keys->empty() ? kStorageVersion : 1;
    const char bytes[2] = {static_cast<char>(version >> 8), static_cast<char>(version & 0xFF)};
    Status st = tx->replace(key, std::string_view(bytes, 2));
    if (!st) return abandon(*tx, std::move(st).error());
    st = tx->commit();
    if (!st) return abandon(*tx, std::move(st).error());
    return version;
}

Status check_version(const TransactionBegin& begin) {
    uint16_t version = QVR_TRY(get_version(begin));
    if (version != kStorageVersion) return Error(ErrorKind::OutdatedStorageVersion);
    return {};
}

Status retry_refused_commits(const std::function<Status()>& step) {
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        Status st = step();
        if (st || attempt == kAttempts || !st.error().is(ErrorKind::TxRetryable)) return st;
        // The pause doubles from 4 ms (2 << 1) to 64 ms (2 << 5) and then stays there: nine pauses
        // between ten attempts, 380 ms in total.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 << std::min(attempt, 5)));
    }
}

Status bootstrap(NodeRegistry& nodes, const sql::Uuid& id,
                 const std::function<Status()>& restart_deferred_indexes) {
    // The order matters: registering first gives this node a fresh heartbeat before stale ones are
    // sought, and expiring before removing lets nodes archived here be cleared in the same start.
    // Each step is retried alone, so a refused commit does not repeat the steps before it.
    QVR_CHECK(retry_refused_commits([&] { return nodes.insert_node(id); }));
    QVR_CHECK(retry_refused_commits([&] { return nodes.expire_nodes(); }));
    QVR_CHECK(retry_refused_commits([&] { return nodes.remove_nodes(); }));
    if (restart_deferred_indexes) QVR_CHECK(retry_refused_commits(restart_deferred_indexes));
    return {};
}

Status initialise_credentials(const TransactionBegin& begin, std::string_view user,
                              std::string_view password) {
    auto tx = QVR_TRY(begin(true));
    auto users = tx->all_root_users();
    if (!users) return abandon(*tx, std::move(users).error());
    // The given credentials are not compared with the stored users.
    if (!users.value()->empty()) return tx->cancel();

    sql::DefineUserStatement def;
    def.name = sql::Ident(std::string(user));
    def.base = sql::Base{sql::Base::Root{}};
    // Argon2id is slow by design, so the hash is computed only once the store is known to have no
    // root user.
    def.hash = syn::argon2id_phc(password);
    def.code = random_code();
    def.roles = {sql::Ident("owner")};
    def.duration.token = sql::Duration::from_secs(3600);
    def.duration.session = std::nullopt;
    auto bytes = revision::to_bytes(def);
    if (!bytes) return abandon(*tx, std::move(bytes).error());
    Status st = tx->put(key::root::Us({}, def.name), *bytes);
    if (!st) return abandon(*tx, std::move(st).error());
    st = tx->commit();
    if (!st) return abandon(*tx, std::move(st).error());
    return {};
}

Status shutdown(NodeRegistry& nodes, const sql::Uuid& id, kvs::rocksdb::RocksdbDatastore& store) {
    QVR_CHECK(nodes.delete_node(id));
    // Flush failures leave the data in the write-ahead log: nothing to report.
    (void)store.shutdown();
    return {};
}

}  // namespace engine::ds
