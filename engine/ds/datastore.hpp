#pragma once
// Datastore: the engine's top object. It owns the store, begins every transaction and is the
// entry of every query: query text (`execute`), parsed statements (`process`) and single
// values (`compute`, `evaluate`). Each entry checks the session first (expired, anonymous
// where authentication is enforced), builds the query's options and root context, and runs
// the whole query on one engine thread: the caller's thread crosses over once, and parsing
// and evaluation run inline there.
//
// Configure it (the with_* setters) before sharing it; afterwards it is read-only and any
// number of threads may call the entries at once.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/dbs/executor.hpp"
#include "engine/ds/export_task.hpp"
#include "engine/err/result.hpp"
#include "engine/kvs/definition_cache.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/notification.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}
namespace engine::iam {
struct Session;
}
namespace engine::dbs {
class EngineServices;
}
namespace engine::doc {
class IndexBuilder;
}

namespace engine::syn {
class StreamReader;
}

namespace engine::idx {
class IndexStores;
}

namespace engine::ds {

// As node_registry.hpp declares it (kept out of this header for its includes).
using TransactionBegin = std::function<Result<std::shared_ptr<kvs::Transaction>>(bool write)>;

// What the datastore's notification channel holds at most.
inline constexpr size_t kNotificationCapacity = 15000;

enum class LockKind : uint8_t { Optimistic, Pessimistic };

class Datastore final : private dbs::TransactionSource {
  public:
    // "rocksdb://<path>": opens (creating when missing) the RocksDB store at the path. The
    // start-up steps (startup.hpp) are the caller's to run next, over `transaction_begin()`.
    static Result<Datastore> open(std::string_view endpoint);

    Datastore(Datastore&&) noexcept;
    Datastore& operator=(Datastore&&) noexcept;
    ~Datastore() override;

    // ---- configuration, before the datastore is shared ----
    Datastore& with_query_timeout(std::optional<sql::Duration> timeout);
    Datastore& with_capabilities(sql::Capabilities caps);
    Datastore& with_temporary_directory(std::optional<std::filesystem::path> dir);
    Datastore& with_strict_mode(bool strict);
    Datastore& with_auth_enabled(bool enabled);
    // Gives the datastore a notification channel of kNotificationCapacity.
    Datastore& with_notifications();
    // Every statement of every query is checked against `log` after it ran.
    Datastore& with_slow_log(std::shared_ptr<const dbs::SlowLog> log);

    const sql::Uuid& id() const { return id_; }
    // The store itself, for the shutdown step (startup.hpp).
    kvs::rocksdb::RocksdbDatastore& store() const { return *store_; }
    const sql::Capabilities& capabilities() const { return *caps_; }
    // The index-tree caches and loaded mapper files every query of this datastore shares.
    idx::IndexStores& index_stores() const { return *index_stores_; }
    bool is_auth_enabled() const { return auth_enabled_; }
    // The receiving end of the notification channel; null without one.
    sql::NotificationSender notifications() const { return notifications_; }

    // A new transaction over the store. The RocksDB store's transactions are always
    // optimistic; `lock` is stated by every caller all the same. Without `fill_cache`, what it
    // reads is not kept in the store's block cache (RocksdbDatastore::transaction).
    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write, LockKind lock,
                                                          bool fill_cache = true) const;

    // The same as a function, for the start-up steps and the node registry.
    TransactionBegin transaction_begin() const;

    // ---- query entries ----
    // Parses `text` (a parse error is the call's error and nothing runs), then as `process`.
    Result<std::vector<dbs::Response>> execute(std::string_view text, const iam::Session& session,
                                               std::optional<sql::Object> vars = {}) const;
    // `cancel`, when given, is the query's cancel flag: setting it, from any thread, stops the
    // query where it next checks (between statements, in loops and iterators, in sleeps).
    // Without `fill_cache`, the query's transactions keep nothing they read in the block cache:
    // for a query that reads much of the store once. With `stored_rows`, its plain SELECT *
    // statements give records in their plain stored form as those bytes (Context::stored_rows).
    Result<std::vector<dbs::Response>> process(const sql::Query& query, const iam::Session& session,
                                               std::optional<sql::Object> vars = {},
                                               std::shared_ptr<std::atomic<bool>> cancel = {},
                                               bool fill_cache = true,
                                               bool stored_rows = false) const;
    // One value computed in a transaction of its own (write and committed when the value may
    // write, else read and cancelled); a RETURN inside gives its value.
    Result<sql::Value> compute(sql::Value value, const iam::Session& session,
                               std::optional<sql::Object> vars = {}) const;
    // As `compute`, borrowing the value and without the anonymous-access test.
    Result<sql::Value> evaluate(const sql::Value& value, const iam::Session& session,
                                std::optional<sql::Object> vars = {}) const;

    // The start-up pass over every index of the catalogue: the background builds that had not
    // completed, and the deferred loops of DEFER indexes, start again (startup.hpp's hook).
    Status restart_deferred_indexes() const;

    // ---- export and import ----
    // An export of the session's database with the default configuration (every table,
    // users, accesses, params, functions, analyzers and records; no versions).
    Result<ExportTask> export_database(const iam::Session& session,
                                       std::shared_ptr<kvs::TextSender> sender) const;
    // Fails with ExpiredSession, NsEmpty or DbEmpty, or when the session's identity may not
    // edit the database's definitions (the text holds password hashes and keys); then opens
    // the read transaction the task holds. Nothing is read or sent before the task runs.
    Result<ExportTask> export_with_config(const iam::Session& session,
                                          std::shared_ptr<kvs::TextSender> sender,
                                          kvs::ExportConfig config) const;
    // Runs the statements of a text read from `reader` as they are parsed, as any query. With
    // NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS only the failed statements answer. `statements`, when
    // given, receives one note for each response: where the statement it answers begins, and
    // how many statements before it had effects that stayed.
    Result<std::vector<dbs::Response>> execute_import(
        const iam::Session& session, std::optional<sql::Object> vars, syn::StreamReader& reader,
        std::vector<ImportedStatement>* statements = nullptr) const;

    // The options a session's queries start with.
    sql::Options setup_options(const iam::Session& session) const;
    // The same, for a session whose `lazy_values()` gave `values`: when they are the values
    // the thread's last options were made with, the session is unchanged since.
    sql::Options setup_options(const iam::Session& session,
                               const std::shared_ptr<const sql::LazyValues>& values) const;
    // A root context: the datastore's capabilities, services and notification channel, a
    // cancel flag of its own (made when first asked for), and the query timeout's deadline
    // (`InvalidTimeout` on overflow).
    Result<sql::Context> setup_ctx() const;

  private:
    // The transaction source of a query that keeps nothing it reads in the block cache.
    class CacheBypass;

    explicit Datastore(std::shared_ptr<kvs::rocksdb::RocksdbDatastore> store);

    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const override;
    const dbs::SlowLog* slow_log() const override { return slow_log_.get(); }
    Result<std::vector<dbs::Response>> process_here(
        const sql::Query& query, const iam::Session& session, std::optional<sql::Object> vars,
        std::shared_ptr<std::atomic<bool>> cancel, bool fill_cache, bool stored_rows = false) const;
    Result<sql::Value> compute_here(const sql::Value& value, const iam::Session& session,
                                    std::optional<sql::Object> vars, bool check_anon) const;
    Status check_session(const iam::Session& session, std::string_view action,
                         std::string_view resource) const;
    // Makes a fresh context the root context setup_ctx() gives, where it lies.
    Status fill_ctx(sql::Context& ctx) const;

    sql::Uuid id_;
    std::shared_ptr<kvs::rocksdb::RocksdbDatastore> store_;
    // Committed catalogue definitions, shared by every transaction of this datastore.
    std::shared_ptr<kvs::DefinitionCache> definitions_;
    std::unique_ptr<dbs::EngineServices> services_;
    // Its builds run beside the queries until the datastore ends.
    std::shared_ptr<doc::IndexBuilder> index_builder_;
    std::shared_ptr<const sql::Capabilities> caps_;
    std::optional<sql::Duration> query_timeout_;
    std::optional<std::filesystem::path> temporary_directory_;
    // The same, as every query context carries it.
    std::shared_ptr<const std::string> temporary_directory_text_;
    sql::NotificationSender notifications_;
    std::shared_ptr<const dbs::SlowLog> slow_log_;
    // Index-tree node caches and loaded mapper files, shared by every query of this datastore.
    std::shared_ptr<idx::IndexStores> index_stores_;
    bool strict_ = false;
    bool auth_enabled_ = false;
};

}  // namespace engine::ds
