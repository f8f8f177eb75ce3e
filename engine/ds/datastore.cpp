#include "engine/ds/datastore.hpp"

#include <algorithm>
#include <chrono>

#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/services.hpp"
#include "engine/ds/endpoint.hpp"
#include "engine/exe/drop_aside.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/iam_error.hpp"
#include "engine/iam/session.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/writeable.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/register_hooks.hpp"

namespace engine::ds {

namespace {

int64_t unix_seconds_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool same_name(const std::string* held, const std::optional<std::string>& wanted) {
    return held ? wanted && *held == *wanted : !wanted;
}

}  // namespace

Result<Datastore> Datastore::open(std::string_view endpoint) {
    // Casts and built-ins read texts as record ids through the parser; a hook registered only
    // by a static initialiser can be left out of the link, so it is installed here.
    syn::register_hooks();
    std::shared_ptr<kvs::rocksdb::RocksdbDatastore> store = QVR_TRY(open_store(endpoint));
    // The start-up that follows writes (the version, this node's registration), which a store
    // full to its limit refuses: said here with the setting to change, not as a bare refusal.
    if (auto refused = store->space_refusal()) return std::move(*refused);
    return Datastore(std::move(store));
}

Datastore::Datastore(std::shared_ptr<kvs::rocksdb::RocksdbDatastore> store)
    : id_(sql::Uuid::new_v4()),
      store_(std::move(store)),
      definitions_(
          std::make_shared<kvs::DefinitionCache>(kvs::DefinitionCache::default_capacity())),
      services_(std::make_unique<dbs::EngineServices>()),
      caps_(std::make_shared<const sql::Capabilities>()),
      index_stores_(std::make_shared<idx::IndexStores>()) {
    // The builder begins its transactions on the store itself, whatever becomes of this object;
    // it does not keep the store open, so the store closes with the datastore. They share the
    // definition cache as every other transaction does.
    index_builder_ = std::make_shared<doc::IndexBuilder>(
        [store = std::weak_ptr(store_),
         definitions = definitions_](bool write) -> Result<std::shared_ptr<kvs::Transaction>> {
            auto open = store.lock();
            if (!open) return Error::make(ErrorKind::Ds, "the datastore has been closed");
            const kvs::DefinitionCache::Ticket ticket = definitions->ticket();
            return kvs::Transaction::make(open->transaction(write, false), definitions, ticket);
        });
}

Datastore::Datastore(Datastore&&) noexcept = default;
Datastore& Datastore::operator=(Datastore&& other) noexcept {
    if (this != &other && index_builder_) index_builder_->shutdown();
    id_ = other.id_;
    store_ = std::move(other.store_);
    definitions_ = std::move(other.definitions_);
    services_ = std::move(other.services_);
    index_builder_ = std::move(other.index_builder_);
    caps_ = std::move(other.caps_);
    query_timeout_ = other.query_timeout_;
    temporary_directory_ = std::move(other.temporary_directory_);
    temporary_directory_text_ = std::move(other.temporary_directory_text_);
    notifications_ = std::move(other.notifications_);
    slow_log_ = std::move(other.slow_log_);
    index_stores_ = std::move(other.index_stores_);
    strict_ = other.strict_;
    auth_enabled_ = other.auth_enabled_;
    return *this;
}
// The builds use the services and the store: they stop before either goes.
Datastore::~Datastore() {
    if (index_builder_) index_builder_->shutdown();
}

Datastore& Datastore::with_query_timeout(std::optional<sql::Duration> timeout) {
    query_timeout_ = timeout;
    return *this;
}

Datastore& Datastore::with_capabilities(sql::Capabilities caps) {
    caps_ = std::make_shared<const sql::Capabilities>(std::move(caps));
    return *this;
}

Datastore& Datastore::with_temporary_directory(std::optional<std::filesystem::path> dir) {
    temporary_directory_ = std::move(dir);
    temporary_directory_text_ =
        temporary_directory_ ? std::make_shared<const std::string>(temporary_directory_->string())
                             : nullptr;
    return *this;
}

Datastore& Datastore::with_slow_log(std::shared_ptr<const dbs::SlowLog> log) {
    slow_log_ = std::move(log);
    return *this;
}

Datastore& Datastore::with_strict_mode(bool strict) {
    strict_ = strict;
    return *this;
}

Datastore& Datastore::with_auth_enabled(bool enabled) {
    auth_enabled_ = enabled;
    return *this;
}

Datastore& Datastore::with_notifications() {
    notifications_ = std::make_shared<sql::NotificationChannel>(kNotificationCapacity);
    return *this;
}

Result<std::shared_ptr<kvs::Transaction>> Datastore::transaction(bool write, LockKind,
                                                                 bool fill_cache) const {
    // The ticket before the snapshot, which the store's transaction takes when it begins.
    const kvs::DefinitionCache::Ticket ticket = definitions_->ticket();
    return kvs::Transaction::make(store_->transaction(write, false, fill_cache), definitions_,
                                  ticket);
}

Result<std::shared_ptr<kvs::Transaction>> Datastore::transaction(bool write) const {
    return transaction(write, LockKind::Optimistic);
}

TransactionBegin Datastore::transaction_begin() const {
    return [this](bool write) { return transaction(write, LockKind::Optimistic); };
}

namespace {

// Statement after statement of one connection asks for the same options: each thread keeps
// the last ones it built and copies them (a shared block) while nothing they hold differs.
struct LastOptions {
    const Datastore* ds = nullptr;
    sql::Options opt;
    // The session values current when they were made, kept so that the address stays theirs.
    std::shared_ptr<const sql::LazyValues> values;
};

LastOptions& last_options() {
    thread_local LastOptions last;
    return last;
}

}  // namespace

sql::Options Datastore::setup_options(const iam::Session& session,
                                      const std::shared_ptr<const sql::LazyValues>& values) const {
    // The same values are handed out only for a session equal in every field the options hold.
    const LastOptions& last = last_options();
    const sql::Options& o = last.opt;
    if (values && last.values == values && last.ds == this && o.id() == id_ &&
        o.auth_enabled() == auth_enabled_ && o.strict() == strict_)
        return o;
    sql::Options opt = setup_options(session);
    // Values holding claims or a record id are never handed out again, so not kept either.
    if (!session.tk && !session.rd) last_options().values = values;
    return opt;
}

sql::Options Datastore::setup_options(const iam::Session& session) const {
    LastOptions& last = last_options();
    const sql::Options& o = last.opt;
    if (last.ds == this && o.id() == id_ && o.auth() == session.au && o.live() == session.rt &&
        o.auth_enabled() == auth_enabled_ && o.strict() == strict_ &&
        same_name(o.ns(), session.ns) && same_name(o.db(), session.db))
        return o;
    sql::Options opt;
    opt.set_id(id_)
        .set_ns(session.ns)
        .set_db(session.db)
        .set_auth(session.au)
        .set_live(session.rt)
        .set_auth_enabled(auth_enabled_)
        .set_strict(strict_);
    last = LastOptions{this, opt, nullptr};
    return opt;
}

Result<sql::Context> Datastore::setup_ctx() const {
    sql::Context ctx;
    QVR_TRY(fill_ctx(ctx));
    return ctx;
}

Status Datastore::fill_ctx(sql::Context& ctx) const {
    // The cancel flag is left to be made when first asked for: until then no one can set it.
    if (query_timeout_) QVR_TRY(ctx.add_timeout(*query_timeout_));
    ctx.set_capabilities(caps_);
    ctx.set_services(*services_);
    ctx.set_notifications(notifications_);
    ctx.set_temporary_directory(temporary_directory_text_);
    ctx.set_index_builder(index_builder_);
    ctx.set_index_stores(index_stores_);
    return {};
}

Status Datastore::restart_deferred_indexes() const {
    return exe::run_on_big_stack([&]() -> Status {
        std::shared_ptr<kvs::Transaction> tx = QVR_TRY(transaction(false, LockKind::Optimistic));
        sql::Context ctx = QVR_TRY(setup_ctx());
        ctx.set_transaction(tx);
        const iam::Session root =
            iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
        Status restarted = [&]() -> Status {
            const auto nss = QVR_TRY(tx->all_ns());
            for (const auto& ns : *nss) {
                const auto dbs = QVR_TRY(tx->all_db(ns.name));
                for (const auto& db : *dbs) {
                    const auto tbs = QVR_TRY(tx->all_tb(ns.name, db.name));
                    sql::Options opt = setup_options(root);
                    opt.set_ns(ns.name).set_db(db.name);
                    for (const auto& tb : *tbs) {
                        const auto ixs = QVR_TRY(tx->all_tb_indexes(ns.name, db.name, tb.name));
                        for (const auto& ix : *ixs)
                            QVR_CHECK(index_builder_->restart_deferred(ctx, opt, ix));
                    }
                }
            }
            return {};
        }();
        (void)tx->cancel();
        return restarted;
    });
}

Status Datastore::check_session(const iam::Session& session, std::string_view action,
                                std::string_view resource) const {
    // An expiry equal to the current second still runs.
    if (session.exp && unix_seconds_now() > *session.exp) return Error(ErrorKind::ExpiredSession);
    if (!action.empty() && auth_enabled_ && iam::is_anon(*session.au) &&
        !caps_->allows_guest_access())
        return iam::iam_error(
            iam::IamError::NotAllowed{"anonymous", std::string(action), std::string(resource)});
    return {};
}

Result<std::vector<dbs::Response>> Datastore::execute(std::string_view text,
                                                      const iam::Session& session,
                                                      std::optional<sql::Object> vars) const {
    return exe::run_on_big_stack([&]() -> Result<std::vector<dbs::Response>> {
        const sql::Query query = QVR_TRY(syn::parse_with_capabilities(text, *caps_));
        return process_here(query, session, std::move(vars), nullptr, true);
    });
}

Result<std::vector<dbs::Response>> Datastore::process(const sql::Query& query,
                                                      const iam::Session& session,
                                                      std::optional<sql::Object> vars,
                                                      std::shared_ptr<std::atomic<bool>> cancel,
                                                      bool fill_cache, bool stored_rows) const {
    return exe::run_on_big_stack([&] {
        return process_here(query, session, std::move(vars), std::move(cancel), fill_cache,
                            stored_rows);
    });
}

class Datastore::CacheBypass final : public dbs::TransactionSource {
  public:
    explicit CacheBypass(const Datastore& ds) : ds_(ds) {}
    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const override {
        return ds_.transaction(write, LockKind::Optimistic, false);
    }
    const dbs::SlowLog* slow_log() const override { return ds_.slow_log(); }

  private:
    const Datastore& ds_;
};

namespace {

// Whether freeing `v` takes long enough to keep it off the query's path: many values, or a
// long text or byte string.
bool large_to_free(const sql::Value& v) {
    constexpr size_t kMany = 4096;
    if (const sql::Array* a = v.array()) return a->items.size() > kMany;
    if (const sql::Object* o = v.object()) return o->entries.size() > kMany;
    if (const sql::Strand* t = v.strand()) return t->size() > kMany * 16;
    if (const sql::Bytes* b = v.get_if<sql::Bytes>()) return b->data.size() > kMany * 16;
    return false;
}

// The query's variables bound in `ctx`; the large ones are also held in `large`, so that once
// the query is done they are freed off its path: a parameter of millions of values takes about
// as long to free as to copy, and the answer of a query that stopped need not wait for it.
Status attach_variables(sql::Context& ctx, sql::Object vars,
                        std::vector<std::shared_ptr<const sql::Value>>& large) {
    if (std::none_of(vars.entries.begin(), vars.entries.end(),
                     [](const auto& e) { return large_to_free(e.second); }))
        return ctx.attach_variables(std::move(vars));
    // The names are refused or taken as the context takes them; each value then takes its
    // name's place.
    sql::Object names;
    names.entries.reserve(vars.entries.size());
    for (const auto& [name, value] : vars.entries) names.entries.emplace_back(name, sql::Value());
    QVR_CHECK(ctx.attach_variables(std::move(names)));
    for (auto& [name, value] : vars.entries) {
        const bool keep = large_to_free(value);
        auto shared = std::make_shared<const sql::Value>(std::move(value));
        if (keep) large.push_back(shared);
        ctx.add_value(std::move(name), std::move(shared));
    }
    return {};
}

}  // namespace

Result<std::vector<dbs::Response>> Datastore::process_here(
    const sql::Query& query, const iam::Session& session, std::optional<sql::Object> vars,
    std::shared_ptr<std::atomic<bool>> cancel, bool fill_cache, bool stored_rows) const {
    QVR_TRY(check_session(session, "process", "query"));
    std::shared_ptr<const sql::LazyValues> values = session.lazy_values();
    sql::Options opt = setup_options(session, values);
    // Made where it is shared from rather than moved there: a context is large. Each thread
    // keeps the last statement's root context, emptied, when nothing else holds it, so that
    // statement after statement does not allocate one anew.
    thread_local sql::Context::Frozen spare;
    sql::Context::Frozen root = spare ? std::move(spare) : std::make_shared<sql::Context>();
    sql::Context& ctx = *QVR_TRY(sql::Context::unfreeze(root));
    QVR_TRY(fill_ctx(ctx));
    if (cancel) ctx.add_cancel(std::move(cancel));
    ctx.set_stored_rows(stored_rows);
    // What `session.context` gives a fresh context.
    ctx.set_lazy_values(std::move(values));
    std::vector<std::shared_ptr<const sql::Value>> large;
    if (vars) QVR_TRY(attach_variables(ctx, std::move(*vars), large));
    const CacheBypass bypass(*this);
    const dbs::TransactionSource& source =
        fill_cache ? static_cast<const dbs::TransactionSource&>(*this) : bypass;
    Result<std::vector<dbs::Response>> out =
        dbs::Executor::execute_lent(source, root, std::move(opt), query.statements);
    if (root && root.use_count() == 1) {
        ctx.reset();
        spare = std::move(root);
    }
    if (!large.empty()) exe::drop_aside(std::move(large));
    return out;
}

Result<sql::Value> Datastore::compute(sql::Value value, const iam::Session& session,
                                      std::optional<sql::Object> vars) const {
    return exe::run_on_big_stack(
        [&] { return compute_here(value, session, std::move(vars), true); });
}

Result<sql::Value> Datastore::evaluate(const sql::Value& value, const iam::Session& session,
                                       std::optional<sql::Object> vars) const {
    return exe::run_on_big_stack(
        [&] { return compute_here(value, session, std::move(vars), false); });
}

Result<sql::Value> Datastore::compute_here(const sql::Value& value, const iam::Session& session,
                                           std::optional<sql::Object> vars, bool check_anon) const {
    QVR_TRY(check_session(session, check_anon ? "compute" : "", "value"));
    const sql::Options opt = setup_options(session);
    sql::Context ctx = QVR_TRY(setup_ctx());
    session.context(ctx);
    if (vars) QVR_TRY(ctx.attach_variables(std::move(*vars)));
    const bool write = sql::writeable(value);
    std::shared_ptr<kvs::Transaction> tx = QVR_TRY(transaction(write, LockKind::Optimistic));
    ctx.set_transaction(tx);
    const sql::Context::Frozen frozen = sql::Context::freeze(std::move(ctx));
    // Value::compute takes a RETURN's value as the result.
    Result<sql::Value> out = value.compute(*frozen, opt, nullptr);
    Status end = out && write ? tx->commit() : tx->cancel();
    if (!end) return std::move(end).error();
    return out;
}

}  // namespace engine::ds
