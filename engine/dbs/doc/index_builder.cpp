#include "engine/dbs/doc/index_builder.hpp"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "engine/cnf/settings.hpp"
#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/index_operation.hpp"
#include "engine/dbs/doc/unique_guard.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/services.hpp"
#include "engine/exe/stack.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/key/index/df.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/index/ip.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/eval/compute.hpp"

namespace engine::doc {
namespace {

constexpr uint64_t kRevision = 1;
constexpr auto kDeferredPause = std::chrono::milliseconds(100);
// How long a drain waits before looking again at a position whose writer has not ended.
constexpr auto kInFlightPause = std::chrono::milliseconds(1);

Status write_values(const IndexValues& values, revision::Buffer& out) {
    if (!values) {
        out.push_back(0);
        return {};
    }
    out.push_back(1);
    return revision::serialize_revisioned(*values, out);
}

Result<IndexValues> read_values(revision::Reader& r) {
    const uint8_t tag = QVR_TRY(r.byte());
    if (tag == 0) return IndexValues();
    if (tag != 1)
        return revision::to_engine(
            revision::Error::deserialize(fmt::format("Invalid option value {}", tag)));
    auto values = QVR_TRY(revision::deserialize_revisioned<std::vector<sql::Value>>(r));
    return IndexValues(std::move(values));
}

Status check_revision(revision::Reader& r, std::string_view type) {
    const uint64_t rev = QVR_TRY(revision::read_varint(r));
    if (rev != kRevision) return revision::to_engine(revision::Error::invalid_revision(rev, type));
    return {};
}

std::span<const uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Ends a batch's write transaction: committed when the batch succeeded, else cancelled (the
// cancel's own result does not matter) and the batch's error returned.
Status finish(kvs::Transaction& tx, Status batch) {
    if (!batch) {
        (void)tx.cancel();
        return batch;
    }
    return tx.commit();
}

const std::string& name_or_empty(const std::string* s) {
    static const std::string empty;
    return s != nullptr ? *s : empty;
}

}  // namespace

Result<IndexValues> compute_index_values(const sql::Context& ctx, const sql::Options& opt,
                                         const sql::DefineIndexStatement& def,
                                         const sql::Thing* rid, const sql::Value& value) {
    if (value.is_nullish()) return IndexValues();
    const sql::CursorDoc doc{rid, &value};
    std::vector<sql::Value> out;
    out.reserve(def.cols.items.size());
    const sql::Object* fields = value.object();
    for (const sql::Idiom& col : def.cols.items) {
        // A column that names one field of the record, holding plain data, is that field's
        // value: taken without the walk of a path.
        if (fields != nullptr && col.parts.size() == 1)
            if (const auto* f = std::get_if<sql::Part::Field>(&col.parts.front().v))
                if (const sql::Value* member = fields->get(f->name);
                    member != nullptr && sql::computes_to_itself(*member, opt)) {
                    out.push_back(*member);
                    continue;
                }
        out.push_back(QVR_TRY(sql::compute(col, ctx, opt, &doc)));
    }
    return IndexValues(std::move(out));
}

// ---- status ----

BuildingStatus BuildingStatus::with_counts(BuildingState s, std::optional<uint64_t> initial,
                                           std::optional<uint64_t> pending,
                                           std::optional<uint64_t> updated) {
    BuildingStatus out(s);
    out.initial = initial;
    out.pending = pending;
    out.updated = updated;
    return out;
}

BuildingStatus BuildingStatus::error(std::string message) {
    BuildingStatus out(BuildingState::Error);
    out.message = std::move(message);
    return out;
}

sql::Value BuildingStatus::to_value() const {
    static constexpr const char* kWords[] = {"started", "cleaning", "indexing",
                                             "ready",   "aborted",  "error"};
    const char* word = kWords[static_cast<size_t>(state)];
    sql::Object o;
    if (state == BuildingState::Indexing || state == BuildingState::Ready) {
        const auto count = [&](const char* key, const std::optional<uint64_t>& n) {
            if (n) o.insert(key, sql::Value(static_cast<int64_t>(*n)));
        };
        count("initial", initial);
        count("pending", pending);
        count("updated", updated);
    }
    if (state == BuildingState::Error) o.insert("error", sql::Value(message));
    o.insert("status", sql::Value(word));
    return sql::Value(std::move(o));
}

// ---- stored forms ----

Result<std::vector<uint8_t>> Appending::to_bytes() const {
    revision::Buffer out;
    revision::write_varint(kRevision, out);
    QVR_CHECK(write_values(before_values, out));
    QVR_CHECK(write_values(after_values, out));
    QVR_CHECK(revision::serialize_revisioned(record_id, out));
    return out;
}

Result<Appending> Appending::from_bytes(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(check_revision(r, "Appending"));
    Appending a;
    a.before_values = QVR_TRY(read_values(r));
    a.after_values = QVR_TRY(read_values(r));
    a.record_id = QVR_TRY(revision::deserialize_revisioned<sql::Id>(r));
    return a;
}

Result<std::vector<uint8_t>> PrimaryAppending::to_bytes() const {
    revision::Buffer out;
    revision::write_varint(kRevision, out);
    revision::write_varint(position, out);
    return out;
}

Result<PrimaryAppending> PrimaryAppending::from_bytes(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(check_revision(r, "PrimaryAppending"));
    const uint64_t position = QVR_TRY(revision::read_varint(r));
    if (position > UINT32_MAX) return revision::to_engine(revision::Error::integer_overflow());
    return PrimaryAppending{static_cast<uint32_t>(position)};
}

Result<bool> read_deferred_marker(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return revision::to_engine(revision::Error::short_input());
    if (bytes[0] > 1) return revision::to_engine(revision::Error::invalid_bool(bytes[0]));
    return bytes[0] == 1;
}

// ---- the positions whose writers have not ended ----

// A queued position is taken inside the writer's transaction; until that transaction commits
// or is cancelled, a drain cannot tell a position still being written from a gap left by a
// cancelled writer. Each taken position stays here until its writer's transaction ends, and a
// drain never moves past one that does.
class InFlight {
  public:
    void add(uint32_t p) {
        std::lock_guard lock(lock_);
        positions_.insert(p);
    }
    void remove(uint32_t p) {
        std::lock_guard lock(lock_);
        if (auto it = positions_.find(p); it != positions_.end()) positions_.erase(it);
    }
    // The lowest position in [from, to) still being written, or `to`.
    uint32_t first_in(uint32_t from, uint32_t to) {
        std::lock_guard lock(lock_);
        auto it = positions_.lower_bound(from);
        return it != positions_.end() && *it < to ? *it : to;
    }

  private:
    std::mutex lock_;
    std::multiset<uint32_t> positions_;
};

namespace {

struct InFlightToken {
    std::shared_ptr<InFlight> set;
    uint32_t position;
    ~InFlightToken() { set->remove(position); }
};

}  // namespace

// ---- the test hook before batch commits ----

namespace {

std::mutex commit_hook_lock;
IndexBuilding::CommitHook commit_hook;
IndexBuilding::CommitHook in_flight_hook;
IndexBuilding::CommitHook clean_up_hook;

// Calls `set` (one of the hooks above), when one is set, outside the lock.
void call_hook(const IndexBuilding::CommitHook& set, const IndexBuilding& b) {
    IndexBuilding::CommitHook hook;
    {
        std::lock_guard guard(commit_hook_lock);
        if (!set) return;
        hook = set;
    }
    hook(b);
}

}  // namespace

void IndexBuilding::set_commit_hook(CommitHook hook) {
    std::lock_guard guard(commit_hook_lock);
    commit_hook = std::move(hook);
}

void IndexBuilding::set_in_flight_hook(CommitHook hook) {
    std::lock_guard guard(commit_hook_lock);
    in_flight_hook = std::move(hook);
}

void IndexBuilding::set_clean_up_hook(CommitHook hook) {
    std::lock_guard guard(commit_hook_lock);
    clean_up_hook = std::move(hook);
}

void IndexBuilding::before_clean_up_commit() const {
    call_hook(clean_up_hook, *this);
}

void IndexBuilding::before_commit() const {
    call_hook(commit_hook, *this);
}

void IndexBuilding::on_in_flight() const {
    call_hook(in_flight_hook, *this);
}

// ---- the result of a waited build ----

struct IndexBuilding::ResultSlot {
    std::mutex lock;
    std::condition_variable cv;
    std::optional<Status> result;
    bool closed = false;

    void send(Status s) {
        std::lock_guard guard(lock);
        if (!closed) result = std::move(s);
        closed = true;
        cv.notify_all();
    }
    void close() {
        std::lock_guard guard(lock);
        closed = true;
        cv.notify_all();
    }
    Status wait() {
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return closed; });
        if (!result) return Error(ErrorKind::IndexingBuildingCancelled);
        return std::move(*result);
    }
};

// ---- one build ----

IndexBuilding::IndexBuilding(const sql::Context& ctx, TransactionFactory factory, sql::Options opt,
                             std::shared_ptr<const sql::DefineIndexStatement> def)
    : ns_(name_or_empty(opt.ns())),
      db_(name_or_empty(opt.db())),
      opt_(std::move(opt)),
      def_(std::move(def)),
      ctx_(std::make_unique<sql::Context>(sql::Context::detached(ctx))),
      factory_(std::move(factory)),
      in_flight_(std::make_shared<InFlight>()) {
    // The build's context does not hold the builder: the builder holds the build.
    ctx_->set_index_builder(nullptr);
}

BuildingStatus IndexBuilding::status() const {
    std::shared_lock lock(status_lock_);
    return status_;
}

BuildingState IndexBuilding::state() const {
    std::shared_lock lock(status_lock_);
    return status_.state;
}

void IndexBuilding::update_status(BuildingStatus s) {
    // Known before the state is, so that no reader sees a ready index without it: the entries
    // the build committed lie at or below the store's sequence now.
    if (s.state == BuildingState::Ready) note_ready_sequence();
    std::unique_lock lock(status_lock_);
    if (status_.state == BuildingState::Error) return;
    status_ = std::move(s);
}

QueueWindow IndexBuilding::queue() const {
    std::shared_lock lock(queue_lock_);
    return queue_;
}

void IndexBuilding::continue_queue_of(const IndexBuilding& prev) {
    const QueueWindow window = prev.queue();
    std::unique_lock lock(queue_lock_);
    queue_ = window;
    in_flight_ = prev.in_flight_;
}

void IndexBuilding::set_flag(std::atomic<bool>& flag, bool value) {
    {
        std::lock_guard lock(stopped_lock_);
        flag.store(value);
    }
    stopped_.notify_all();
}

void IndexBuilding::await_stopped() {
    std::unique_lock lock(stopped_lock_);
    stopped_.wait(lock, [&] { return build_finished_.load() && !deferred_loop_running_.load(); });
}

bool IndexBuilding::abort_check() {
    if (!abort_requested_.load()) return false;
    update_status(BuildingState::Aborted);
    return true;
}

void IndexBuilding::note_ready_sequence() {
    if (!factory_) return;
    if (auto tx = begin(false)) {
        ready_sequence_.store((*tx)->snapshot_sequence());
        (void)(*tx)->cancel();
    }
}

Result<std::shared_ptr<kvs::Transaction>> IndexBuilding::begin(bool write) const {
    if (!factory_) return QVR_DOC_UNREACHABLE("doc/index_builder", "No transaction factory");
    return factory_(write);
}

void IndexBuilding::set_indexing(std::optional<uint64_t> initial, std::optional<uint64_t> updated) {
    std::shared_lock window(queue_lock_);
    update_status(
        BuildingStatus::with_counts(BuildingState::Indexing, initial, queue_.pending(), updated));
}

Result<ChangeRouting> IndexBuilding::enqueue_change(const sql::Context& ctx, IndexValues before,
                                                    IndexValues after, const sql::Thing& rid) {
    std::unique_lock queue_lock(queue_lock_);
    kvs::Transaction& tx = *ctx.tx();
    if (queue_.empty() && !def_->defer &&
        (pass_through_.load() || state() == BuildingState::Ready)) {
        // A snapshot from before the build's last batches does not hold the entries they wrote,
        // so changing them here would leave them behind: the writer starts again.
        if (!pass_through_.load() && tx.snapshot_sequence() < ready_sequence_.load())
            return Error(ErrorKind::TxRetryable);
        return ChangeRouting(PassThrough{std::move(before), std::move(after)});
    }
    const uint32_t position = queue_.next++;
    in_flight_->add(position);
    tx.hold_until_end(std::shared_ptr<InFlightToken>(new InFlightToken{in_flight_, position}));
    const key::index::Head head(ns_, db_, def_->what, def_->name);
    const Appending change{std::move(before), std::move(after), rid.id};
    const std::vector<uint8_t> stored = QVR_TRY(change.to_bytes());
    QVR_CHECK(tx.set(key::index::Ia(head, position), stored));
    // The record's first queued change is where the builder picks the record up. One already
    // there is written again as it is: a build's clean-up that removes it beside this
    // transaction then meets it, and whichever commits second starts again, so that no change
    // is left queued without its record's first position while the scan reads the record as
    // already changed.
    const key::index::Ip primary(head, rid.id);
    if (auto first = QVR_TRY(tx.get(primary))) {
        QVR_CHECK(tx.set(primary, *first));
    } else {
        const std::vector<uint8_t> bytes = QVR_TRY(PrimaryAppending{position}.to_bytes());
        QVR_CHECK(tx.set(primary, bytes));
    }
    return ChangeRouting(Queued{});
}

Status IndexBuilding::recover_queue() {
    auto tx = QVR_TRY(begin(false));
    const key::Key from = QVR_TRY(key::index::Ia::prefix(ns_, db_, def_->what, def_->name));
    const key::Key to = QVR_TRY(key::index::Ia::suffix(ns_, db_, def_->what, def_->name));
    std::optional<kvs::KeyRange> range = kvs::key_range(from, to);
    std::optional<uint32_t> lowest;
    std::optional<uint32_t> highest;
    Status scanned = [&]() -> Status {
        while (range) {
            auto batch = QVR_TRY(tx->batch_keys(std::move(*range), cnf::NORMAL_FETCH_SIZE()));
            range = std::move(batch.next);
            for (const auto& k : batch.result) {
                const key::index::Ia ia = QVR_TRY(key::index::Ia::decode(span_of(k)));
                if (!lowest || ia.position < *lowest) lowest = ia.position;
                if (!highest || ia.position > *highest) highest = ia.position;
            }
        }
        return {};
    }();
    (void)tx->cancel();
    QVR_CHECK(std::move(scanned));
    if (lowest) {
        // Merged with a window taken over from a replaced build, whose writers may still be
        // about to store their entries.
        std::unique_lock window(queue_lock_);
        const uint32_t after = *highest == UINT32_MAX ? UINT32_MAX : *highest + 1;
        queue_.oldest = queue_.empty() ? *lowest : std::min(queue_.oldest, *lowest);
        queue_.next = std::max(queue_.next, after);
    }
    return {};
}

Result<bool> IndexBuilding::settle_queue() {
    const QueueWindow window = queue();
    if (window.empty()) return true;
    if (in_flight_->first_in(window.oldest, window.next) != window.next) return false;
    auto tx = QVR_TRY(begin(false));
    const key::Key from = QVR_TRY(key::index::Ia::prefix(ns_, db_, def_->what, def_->name));
    const key::Key to = QVR_TRY(key::index::Ia::suffix(ns_, db_, def_->what, def_->name));
    auto stored = tx->keys(kvs::key_range(from, to), 1);
    (void)tx->cancel();
    if (!stored) return std::move(stored).error();
    if (!stored->empty()) return false;
    std::unique_lock lock(queue_lock_);
    queue_.oldest = queue_.next;
    return true;
}

Status IndexBuilding::queue_compaction(kvs::Transaction& tx, bool& needs_compaction) const {
    if (!needs_compaction) return {};
    if (!opt_.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt_.db()) return Error(ErrorKind::DbEmpty);
    if (opt_.id() == sql::Uuid::nil()) return no_node_id();
    QVR_CHECK(IndexOperation::queue_compaction(ns_, db_, def_->what, def_->name, tx, opt_.id()));
    needs_compaction = false;
    return {};
}

Status IndexBuilding::run() {
    if (!opt_.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt_.db()) return Error(ErrorKind::DbEmpty);
    update_status(BuildingState::Cleaning);
    const key::index::Head head(ns_, db_, def_->what, def_->name);
    const std::vector<uint8_t> not_built{0};
    for (;;) {
        auto tx = QVR_TRY(begin(true));
        Status cleaned = [&]() -> Status {
            QVR_CHECK(tx->delp(QVR_TRY(key::index::encode(ns_, db_, def_->what, def_->name))));
            // Every entry the build writes has its guard.
            QVR_CHECK(mark_guards_kept(*tx, ns_, db_, *def_));
            // A full-text index keeps its state beside the table's catalogue entries.
            if (std::holds_alternative<sql::SearchParams>(def_->index.v))
                QVR_CHECK(tx->del(QVR_TRY(key::table::Bs::encode(
                    key::index::IndexKeyBase(ns_, db_, def_->what, def_->name)))));
            // The marker tells a restart that this build has not completed (see
            // restart_deferred); every background build keeps one, not only DEFER ones.
            return tx->set(key::index::Df(head), not_built);
        }();
        if (cleaned) before_clean_up_commit();
        Status done = finish(*tx, std::move(cleaned));
        if (done) break;
        // A writer rewrote a record's first queue position that the clean-up removes: the
        // clean-up reads the queue again, that writer's change with it.
        if (!done.error().is(ErrorKind::TxRetryable)) return done;
    }
    // The keys of an open vector index are gone: the build starts it afresh from the store;
    // and no cached node of the old trees may meet the new ones.
    if (idx::vector::IndexStores* stores = dbs::EngineServices::index_stores_of(*ctx_))
        QVR_CHECK(stores->index_removed(ns_, db_, def_->what, def_->name));
    if (const auto& trees = ctx_->index_stores()) {
        const key::Key prefix = QVR_TRY(key::index::encode(ns_, db_, def_->what, def_->name));
        trees->forget_prefix(
            std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()));
    }
    std::optional<kvs::KeyRange> range =
        kvs::key_range(QVR_TRY(key::thing::prefix(ns_, db_, def_->what)),
                       QVR_TRY(key::thing::suffix(ns_, db_, def_->what)));
    const bool counts = std::holds_alternative<sql::Index::Count>(def_->index.v);
    uint64_t initial = 0;
    set_indexing(initial, std::nullopt);
    while (range) {
        if (abort_check()) return {};
        auto read = QVR_TRY(begin(false));
        // The part of the table the batch reads: up to where the next batch starts.
        kvs::KeyRange covered = *range;
        auto batch = read->batch_keys_vals(std::move(*range), cnf::INDEXING_BATCH_SIZE());
        (void)read->cancel();
        if (!batch) return std::move(batch).error();
        range = std::move(batch->next);
        if (range) covered.end = range->begin;
        // The rest of the table holds no record; a count still has records deleted there.
        if (batch->result.empty() && !counts) break;
        for (;;) {
            auto tx = QVR_TRY(begin(true));
            sql::Context wctx(ctx_.get());
            wctx.set_transaction(tx);
            const uint64_t from = initial;
            Status indexed = run_scan_batch(*tx, wctx, batch->result, covered, initial);
            if (indexed) before_commit();
            Status done = finish(*tx, std::move(indexed));
            if (done) break;
            // A writer committed first what the batch wrote too: the batch is indexed again.
            if (!done.error().is(ErrorKind::TxRetryable)) return done;
            initial = from;
        }
    }
    set_indexing(initial, std::nullopt);
    if (def_->defer) {
        auto tx = QVR_TRY(begin(true));
        const std::vector<uint8_t> built{1};
        QVR_CHECK(finish(*tx, tx->set(key::index::Df(head), built)));
        note_ready_sequence();
        initial_built_.store(true);
        return {};
    }
    return drain_queue(initial);
}

Status IndexBuilding::run_scan_batch(kvs::Transaction& tx, const sql::Context& wctx,
                                     std::vector<std::pair<std::string, std::string>>& pairs,
                                     const kvs::KeyRange& covered, uint64_t& initial) {
    const key::index::Head head(ns_, db_, def_->what, def_->name);
    bool needs_compaction = false;
    for (auto& [k, v] : pairs) {
        // What was indexed so far is committed; the next turn of the scan sees the abort.
        if (abort_check()) return {};
        key::thing::Thing decoded = QVR_TRY(key::thing::decode(span_of(k)));
        const sql::Thing rid{std::string(decoded.tb), std::move(decoded.id)};
        const sql::Value value = QVR_TRY(revision::from_bytes<sql::Value>(span_of(v)));
        IndexValues values;
        const auto primary = QVR_TRY(tx.get(key::index::Ip(head, rid.id)));
        if (!primary) {
            values = QVR_TRY(compute_index_values(wctx, opt_, *def_, &rid, value));
        } else {
            // The record changed during the build: it is indexed as it was before its first
            // queued change, which the drain then replays.
            const auto first = QVR_TRY(PrimaryAppending::from_bytes(span_of(*primary)));
            const auto queued = QVR_TRY(tx.get(key::index::Ia(head, first.position)));
            if (!queued)
                return Error::make(ErrorKind::CorruptedIndex, "Appending record is missing");
            values = QVR_TRY(Appending::from_bytes(span_of(*queued))).before_values;
        }
        IndexOperation op(wctx, opt_, *def_, std::nullopt, std::move(values), rid);
        QVR_CHECK(op.compute(needs_compaction));
        ++initial;
        set_indexing(initial, std::nullopt);
    }
    if (std::holds_alternative<sql::Index::Count>(def_->index.v))
        QVR_CHECK(count_records_gone(tx, wctx, pairs, covered, needs_compaction));
    return queue_compaction(tx, needs_compaction);
}

Status IndexBuilding::count_records_gone(
    kvs::Transaction& tx, const sql::Context& wctx,
    const std::vector<std::pair<std::string, std::string>>& pairs, const kvs::KeyRange& covered,
    bool& needs_compaction) {
    // A record's id has the same key part after its table's head ("*") in its own key as after
    // "!ip" in its queue key, so the queue keys of the batch's ids lie in one range.
    const key::Key table = QVR_TRY(key::thing::prefix(ns_, db_, def_->what));
    const std::string records(table.begin(), table.end() - 1);
    const key::Key base = QVR_TRY(key::index::Ip::base(ns_, db_, def_->what, def_->name));
    const std::string queued(base.begin(), base.end());
    const auto queued_key = [&](const std::string& record) {
        return queued + record.substr(records.size());
    };
    std::optional<kvs::KeyRange> range = kvs::KeyRange{queued_key(covered.begin), std::nullopt};
    if (covered.end) range->end = queued_key(*covered.end);
    const key::index::Head head(ns_, db_, def_->what, def_->name);
    const auto read_in_batch = [&](const std::string& record) {
        const auto it = std::lower_bound(pairs.begin(), pairs.end(), record,
                                         [](const std::pair<std::string, std::string>& p,
                                            const std::string& k) { return p.first < k; });
        return it != pairs.end() && it->first == record;
    };
    while (range) {
        auto batch = QVR_TRY(tx.batch_keys_vals(std::move(*range), cnf::NORMAL_FETCH_SIZE()));
        range = std::move(batch.next);
        for (const auto& [k, v] : batch.result) {
            if (read_in_batch(records + k.substr(queued.size()))) continue;
            // Gone when read: counted as it was before its first queued change, which the drain
            // replays as a record read would be.
            const auto first = QVR_TRY(PrimaryAppending::from_bytes(span_of(v)));
            const auto stored = QVR_TRY(tx.get(key::index::Ia(head, first.position)));
            if (!stored)
                return Error::make(ErrorKind::CorruptedIndex, "Appending record is missing");
            Appending change = QVR_TRY(Appending::from_bytes(span_of(*stored)));
            const sql::Thing rid{def_->what, std::move(change.record_id)};
            IndexOperation op(wctx, opt_, *def_, std::nullopt, std::move(change.before_values),
                              rid);
            QVR_CHECK(op.compute(needs_compaction));
        }
    }
    return {};
}

Status IndexBuilding::drain_queue(std::optional<uint64_t> initial) {
    std::optional<uint64_t> updated;
    if (initial) updated = 0;
    std::optional<uint32_t> previous_end;
    for (;;) {
        if (abort_check()) return {};
        uint32_t from = 0;
        uint32_t end = 0;
        {
            std::unique_lock window(queue_lock_);
            if (previous_end) queue_.oldest = *previous_end;
            if (queue_.empty()) {
                update_status(
                    BuildingStatus::with_counts(BuildingState::Ready, initial, 0, updated));
                // Positions are not handed out again while a writer whose snapshot predates
                // this drain's deletions could take them: its write of the key would conflict
                // with the deletion. Only far from the end of the range do they start over.
                if (queue_.next > UINT32_MAX / 2) queue_ = QueueWindow{};
                break;
            }
            from = queue_.oldest;
            const uint64_t limit = uint64_t{from} + cnf::NORMAL_FETCH_SIZE();
            end = static_cast<uint32_t>(std::min<uint64_t>(queue_.next, limit));
        }
        end = in_flight_->first_in(from, end);
        if (end == from) {
            // The oldest position's writer has not ended yet: its entry may still come.
            previous_end.reset();
            on_in_flight();
            std::this_thread::sleep_for(kInFlightPause);
            continue;
        }
        previous_end = end;
        auto tx = QVR_TRY(begin(true));
        sql::Context wctx(ctx_.get());
        wctx.set_transaction(tx);
        const std::optional<uint64_t> updated_before = updated;
        Status applied = apply_positions(*tx, wctx, from, end, initial, updated);
        if (applied) before_commit();
        Status done = finish(*tx, std::move(applied));
        if (done) continue;
        previous_end.reset();
        // A writer of a record in the batch committed first: the batch is read again.
        if (!done.error().is(ErrorKind::TxRetryable)) return done;
        updated = updated_before;
    }
    // Built: a restart has nothing to resume.
    if (def_->defer) return {};
    const key::index::Head head(ns_, db_, def_->what, def_->name);
    const key::Key firsts = QVR_TRY(key::index::Ip::base(ns_, db_, def_->what, def_->name));
    for (;;) {
        auto tx = QVR_TRY(begin(true));
        // The records' first queue positions go once no writer queues any more: every writer
        // that took a position has ended, and the ready index takes changes directly.
        Status ended = [&]() -> Status {
            QVR_CHECK(tx->delp(firsts));
            return tx->del(key::index::Df(head));
        }();
        Status done = finish(*tx, std::move(ended));
        if (done || !done.error().is(ErrorKind::TxRetryable)) return done;
    }
}

Status IndexBuilding::apply_positions(kvs::Transaction& tx, const sql::Context& wctx, uint32_t from,
                                      uint32_t to, std::optional<uint64_t> initial,
                                      std::optional<uint64_t>& updated) {
    const key::index::Head head(ns_, db_, def_->what, def_->name);
    bool needs_compaction = false;
    for (uint32_t p = from; p < to; ++p) {
        if (abort_check()) return {};
        const key::index::Ia at(head, p);
        const auto stored = QVR_TRY(tx.get(at));
        // A gap: the writer that took the position was cancelled.
        if (!stored) continue;
        QVR_CHECK(tx.del(at));
        Appending change = QVR_TRY(Appending::from_bytes(span_of(*stored)));
        const sql::Thing rid{def_->what, change.record_id};
        IndexOperation op(wctx, opt_, *def_, std::move(change.before_values),
                          std::move(change.after_values), rid);
        QVR_CHECK(op.compute(needs_compaction));
        // A first position that a writer may still write again stays until the build is ready
        // (drain_queue), so that the writer does not meet the drain there; a DEFER index's loop
        // has no such end, and takes it away with its change.
        if (def_->defer) QVR_CHECK(tx.del(key::index::Ip(head, rid.id)));
        if (updated) ++*updated;
        set_indexing(initial, updated);
    }
    return queue_compaction(tx, needs_compaction);
}

namespace {

// Why a build has no thread: the system's limits on threads or memory.
Error no_thread(const std::system_error& e) {
    return Error::make(ErrorKind::Internal,
                       "cannot start an index build thread: " + e.code().message());
}

}  // namespace

void IndexBuilding::spawn_task(std::shared_ptr<IndexBuilding> b, std::shared_ptr<ResultSlot> done,
                               bool drain_only) {
    try {
        std::thread([b, done, drain_only] {
            // The flags are set and the waiter released whatever way the task ends.
            struct Ending {
                IndexBuilding& b;
                ResultSlot* done;
                ~Ending() {
                    if (done != nullptr) done->close();
                    b.set_flag(b.build_finished_, true);
                }
            } ending{*b, done.get()};
            Status result = exe::run_on_big_stack(
                [&] { return drain_only ? b->drain_queue(b->status().initial) : b->run(); });
            if (!result) b->update_status(BuildingStatus::error(result.error().message()));
            const bool deferred = result.has_value() && b->def_->defer;
            if (done) done->send(std::move(result));
            if (deferred) spawn_deferred_loop(b);
        }).detach();
    } catch (const std::system_error& e) {
        // The build ends failed, as if its thread had failed it at once.
        const Error failed = no_thread(e);
        b->update_status(BuildingStatus::error(failed.message()));
        if (done) done->send(failed);
        b->set_flag(b->build_finished_, true);
    }
}

void IndexBuilding::spawn_deferred_loop(std::shared_ptr<IndexBuilding> b) {
    b->set_flag(b->deferred_loop_running_, true);
    try {
        std::thread([b] { deferred_loop(b); }).detach();
    } catch (const std::system_error& e) {
        b->update_status(BuildingStatus::error(no_thread(e).message()));
        b->set_flag(b->deferred_loop_running_, false);
    }
}

void IndexBuilding::deferred_loop(const std::shared_ptr<IndexBuilding>& b) {
    struct Ending {
        IndexBuilding& b;
        ~Ending() { b.set_flag(b.deferred_loop_running_, false); }
    } ending{*b};
    for (;;) {
        if (b->abort_check()) return;
        Status drained = exe::run_on_big_stack([&] { return b->drain_queue(std::nullopt); });
        if (!drained) {
            b->update_status(BuildingStatus::error(drained.error().message()));
            return;
        }
        // Sleeps in short steps so that an abort is seen soon.
        for (auto slept = std::chrono::milliseconds(0); slept < kDeferredPause;
             slept += std::chrono::milliseconds(10)) {
            if (b->abort_requested_.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// ---- the registry ----

IndexBuilder::~IndexBuilder() {
    shutdown();
}

Result<std::shared_ptr<IndexBuilding>> IndexBuilder::spawn_building(
    const sql::Context& ctx, const sql::Options& opt,
    std::shared_ptr<const sql::DefineIndexStatement> def,
    std::shared_ptr<IndexBuilding::ResultSlot> done, bool recover_first) {
    auto b = std::make_shared<IndexBuilding>(ctx, factory_, opt, std::move(def));
    if (recover_first) QVR_CHECK(b->recover_queue());
    IndexBuilding::spawn_task(b, std::move(done));
    return b;
}

std::shared_ptr<IndexBuilding> IndexBuilder::take_stopped(const BuildKey& key) {
    auto it = builds_.find(key);
    if (it == builds_.end()) return nullptr;
    std::shared_ptr<IndexBuilding> prev = std::move(it->second);
    builds_.erase(it);
    prev->request_abort();
    prev->await_stopped();
    return prev;
}

bool IndexBuilder::left_unbuilt(const IndexBuilding* prev, const kvs::Transaction* tx) {
    // Without a build the index is as its last build or its definition left it.
    if (prev == nullptr) return false;
    // A build still waiting for a transaction: for this one, what that build would have left;
    // for another one, not known.
    if (prev->owner_ != nullptr) return prev->owner_ != tx || prev->rebuild_unless_committed_;
    // A DEFER index needs its loop back; any other build needs to have ended built.
    return prev->definition().defer || prev->state() != BuildingState::Ready ||
           !prev->queue().empty();
}

void IndexBuilder::settle_when_ended(kvs::Transaction& tx, BuildKey key,
                                     std::shared_ptr<IndexBuilding> b,
                                     std::shared_ptr<IndexBuilding> prev) {
    tx.on_end_or_undo([self = weak_from_this(), key = std::move(key), b = std::move(b),
                       prev = std::move(prev)](bool committed) {
        if (auto builder = self.lock()) builder->on_transaction_end(key, b, prev, committed);
    });
}

void IndexBuilder::on_transaction_end(const BuildKey& key, const std::shared_ptr<IndexBuilding>& b,
                                      const std::shared_ptr<IndexBuilding>& prev,
                                      bool committed) {
    std::unique_lock lock(lock_);
    auto it = builds_.find(key);
    // Replaced or forgotten meanwhile: whoever did that settles the index.
    if (shut_down_ || it == builds_.end() || it->second != b) return;
    if (!committed) {
        undo_replacement(it, prev);
        return;
    }
    const bool built_here = b->pass_through_.load();
    b->owner_ = nullptr;
    b->pass_through_.store(false);
    if (!built_here) {
        b->set_flag(b->build_finished_, false);
        IndexBuilding::spawn_task(b, nullptr);
        return;
    }
    const std::optional<uint64_t> initial = b->status().initial;
    if (b->definition().defer) {
        b->update_status(BuildingStatus::with_counts(BuildingState::Ready, initial, 0, 0));
        b->initial_built_.store(true);
        IndexBuilding::spawn_deferred_loop(b);
    } else if (Result<bool> settled = b->settle_queue(); settled && *settled) {
        b->update_status(BuildingStatus::with_counts(BuildingState::Ready, initial, 0, 0));
    } else {
        // Changes queued for a replaced build whose writers committed after this build's
        // snapshot are not in it: they are applied on top.
        b->set_flag(b->build_finished_, false);
        IndexBuilding::spawn_task(b, nullptr, true);
    }
}

void IndexBuilder::undo_replacement(Builds::iterator it,
                                    const std::shared_ptr<IndexBuilding>& prev) {
    const std::shared_ptr<IndexBuilding> b = it->second;
    const kvs::Transaction* tx = b->owner_;
    b->owner_ = nullptr;
    b->pass_through_.store(false);
    // Without a build before it the index is as its last build or its definition left it.
    if (!prev) {
        builds_.erase(it);
        return;
    }
    // `prev` stands again, with the changes queued meanwhile. One waiting for this transaction
    // is settled by its own statement's hook, which runs later; one waiting for another may
    // have missed that transaction's end, so the index is built again.
    prev->abort_requested_.store(false);
    prev->continue_queue_of(*b);
    it->second = prev;
    if (tx != nullptr && prev->owner_ == tx) return;
    if (prev->owner_ != nullptr) {
        resume_after(it, false);
        return;
    }
    // Whole before, it is again once the changes queued meanwhile have reached it: kept as it
    // stood, its counts with it, when none are left.
    const bool whole = !b->rebuild_unless_committed_;
    if (whole) {
        if (Result<bool> settled = it->second->settle_queue(); settled && *settled) return;
    }
    resume_after(it, whole);
}

void IndexBuilder::resume_after(Builds::iterator it, bool drain_only) {
    const IndexBuilding& b = *it->second;
    auto again = std::make_shared<IndexBuilding>(*b.ctx_, factory_, b.opt_, b.def_);
    again->continue_queue_of(b);
    if (Status recovered = again->recover_queue(); !recovered) {
        // Changes keep being queued until the index is built again.
        again->update_status(BuildingStatus::error(recovered.error().message()));
        again->mark_build_finished();
    } else {
        IndexBuilding::spawn_task(again, nullptr, drain_only);
    }
    it->second = std::move(again);
}

void IndexBuilder::on_removal_end(const BuildKey& key, const std::shared_ptr<IndexBuilding>& held,
                                  const std::shared_ptr<IndexBuilding>& prev, bool committed) {
    std::unique_lock lock(lock_);
    auto it = builds_.find(key);
    // Replaced meanwhile (the index defined again in the same transaction): settled there.
    if (shut_down_ || it == builds_.end() || it->second != held) return;
    if (committed) {
        builds_.erase(it);
        return;
    }
    // The index is there again as it was: whole, unless its build had not caught up; the
    // changes queued while the removal was open still have to reach it.
    undo_replacement(it, prev);
}

Status IndexBuilder::build(const sql::Context& ctx, const sql::Options& opt,
                           const sql::DefineIndexStatement& def, bool wait) {
    if (!factory_) return QVR_DOC_UNREACHABLE("sql/statements/define/index", "No Index Builder");
    auto shared = std::make_shared<const sql::DefineIndexStatement>(def);
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    BuildKey key{*opt.ns(), *opt.db(), def.what, def.name};
    std::shared_ptr<IndexBuilding::ResultSlot> done;
    if (wait) done = std::make_shared<IndexBuilding::ResultSlot>();
    // A build in the background reads committed records: one asked for within a transaction
    // starts when that transaction has committed, and reads what it wrote. Changes are queued
    // for it meanwhile.
    kvs::Transaction* tx = wait ? nullptr : ctx.tx().get();
    {
        std::unique_lock lock(lock_);
        const std::shared_ptr<IndexBuilding> prev = take_stopped(key);
        auto b = std::make_shared<IndexBuilding>(ctx, factory_, opt, std::move(shared));
        if (prev) b->continue_queue_of(*prev);
        if (tx != nullptr) {
            b->owner_ = tx;
            b->rebuild_unless_committed_ = left_unbuilt(prev.get(), tx);
            b->mark_build_finished();
            settle_when_ended(*tx, key, b, prev);
        } else {
            IndexBuilding::spawn_task(b, done);
        }
        builds_.insert_or_assign(std::move(key), std::move(b));
    }
    if (!wait) return {};
    return done->wait();
}

Status IndexBuilder::build_in_transaction(const sql::Context& ctx, const sql::Options& opt,
                                          const sql::DefineIndexStatement& def) {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const std::string& ns = *opt.ns();
    const std::string& db = *opt.db();
    kvs::Transaction& tx = *ctx.tx();
    BuildKey key{ns, db, def.what, def.name};
    // Until the transaction ends, the build stands for the index: reported as indexing, with
    // changes passing through, and settled by the transaction's end (see the file's comment).
    auto b = std::make_shared<IndexBuilding>(
        ctx, factory_, opt, std::make_shared<const sql::DefineIndexStatement>(def));
    bool renew = false;
    {
        std::unique_lock lock(lock_);
        const std::shared_ptr<IndexBuilding> prev = take_stopped(key);
        if (prev) b->continue_queue_of(*prev);
        // What a stopped build committed after this transaction's snapshot would make every
        // write below conflict with it: the build goes on from a snapshot taken after it.
        renew = prev && prev->owner_ == nullptr;
        b->owner_ = &tx;
        b->rebuild_unless_committed_ = left_unbuilt(prev.get(), &tx);
        b->pass_through_.store(true);
        b->set_indexing(0, std::nullopt);
        b->mark_build_finished();
        settle_when_ended(tx, key, b, prev);
        builds_.insert_or_assign(key, b);
    }
    if (renew) QVR_CHECK(tx.lock()->backend().renew_snapshot());
    // The records are read from this snapshot, and writers beside it do not see the index
    // until this transaction commits: the commit meets theirs at the table's gate.
    tx.use_table(ns, db, def.what, kvs::rocksdb::TableUse::Build);
    const key::index::Head head(ns, db, def.what, def.name);
    // The old entries go, queued changes of an earlier build with them: every record is
    // indexed below as this transaction sees it; count changes still pending go with them.
    QVR_CHECK(flush_count_deltas(tx));
    const key::Key prefix = QVR_TRY(key::index::encode(ns, db, def.what, def.name));
    QVR_CHECK(tx.delp(prefix));
    // Every entry the build writes has its guard.
    QVR_CHECK(mark_guards_kept(tx, ns, db, def));
    if (std::holds_alternative<sql::SearchParams>(def.index.v))
        QVR_CHECK(tx.del(
            QVR_TRY(key::table::Bs::encode(key::index::IndexKeyBase(ns, db, def.what, def.name)))));
    // No cached node of the old trees may meet the new ones, and an open HNSW index is
    // started afresh from what this transaction holds (its holders keep theirs; one that
    // reads it later, after a commit or not, checks it against the store).
    if (const auto& trees = ctx.index_stores())
        trees->forget_prefix(
            std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()));
    if (idx::vector::IndexStores* stores = dbs::EngineServices::index_stores_of(ctx))
        QVR_CHECK(stores->index_removed(ns, db, def.what, def.name));
    std::optional<kvs::KeyRange> range =
        kvs::key_range(QVR_TRY(key::thing::prefix(ns, db, def.what)),
                       QVR_TRY(key::thing::suffix(ns, db, def.what)));
    uint64_t initial = 0;
    bool needs_compaction = false;
    while (range) {
        if (const auto reason = ctx.done_reason()) return Error(ErrorKind::QueryCancelled);
        auto batch = QVR_TRY(tx.batch_keys_vals(std::move(*range), cnf::INDEXING_BATCH_SIZE()));
        range = std::move(batch.next);
        for (const auto& [k, v] : batch.result) {
            key::thing::Thing decoded = QVR_TRY(key::thing::decode(span_of(k)));
            const sql::Thing rid{std::string(decoded.tb), std::move(decoded.id)};
            const sql::Value value = QVR_TRY(revision::from_bytes<sql::Value>(span_of(v)));
            IndexValues values = QVR_TRY(compute_index_values(ctx, opt, def, &rid, value));
            IndexOperation op(ctx, opt, def, std::nullopt, std::move(values), rid);
            QVR_CHECK(op.compute(needs_compaction));
            ++initial;
        }
        b->set_indexing(initial, std::nullopt);
    }
    if (needs_compaction) {
        if (opt.id() == sql::Uuid::nil()) return no_node_id();
        QVR_CHECK(IndexOperation::queue_compaction(ns, db, def.what, def.name, tx, opt.id()));
    }
    // A DEFER index is built; its later changes are queued for its loop.
    if (def.defer) QVR_CHECK(tx.set(key::index::Df(head), std::vector<uint8_t>{1}));
    return {};
}

std::shared_ptr<IndexBuilding> IndexBuilder::start(std::string ns, std::string db,
                                                   sql::DefineIndexStatement def,
                                                   const sql::Uuid& node) {
    sql::Options opt;
    opt.set_ns(ns).set_db(db).set_id(node);
    BuildKey key{std::move(ns), std::move(db), def.what, def.name};
    const sql::Context root;
    auto build = std::make_shared<IndexBuilding>(
        root, factory_, std::move(opt),
        std::make_shared<const sql::DefineIndexStatement>(std::move(def)));
    build->mark_build_finished();
    std::unique_lock lock(lock_);
    builds_.insert_or_assign(std::move(key), build);
    return build;
}

void IndexBuilder::forget_index(kvs::Transaction& tx, const std::string& ns, const std::string& db,
                                const std::string& tb, const std::string& ix) {
    BuildKey key{ns, db, tb, ix};
    std::shared_ptr<IndexBuilding> held;
    std::shared_ptr<IndexBuilding> prev;
    {
        std::unique_lock lock(lock_);
        prev = take_stopped(key);
        if (!prev) return;
        // Stands for the stopped build until the removal ends, and the planner does not read
        // the index meanwhile. Changes to an index that may not be whole are queued; a whole
        // one goes on taking them, as it stood, so that its unique values stay refused to
        // writers beside the removal should it not commit.
        held = std::make_shared<IndexBuilding>(*prev->ctx_, factory_, prev->opt_, prev->def_);
        held->continue_queue_of(*prev);
        held->owner_ = &tx;
        held->rebuild_unless_committed_ = left_unbuilt(prev.get(), &tx);
        if (held->rebuild_unless_committed_) {
            held->update_status(BuildingState::Aborted);
        } else {
            held->status_ = prev->status();
            held->ready_sequence_.store(prev->ready_sequence_.load());
        }
        held->mark_build_finished();
        builds_.insert_or_assign(key, held);
    }
    // Undone with the removal, by a rollback to a savepoint set before it too: the build it
    // stopped then goes on, or is put back as it stood.
    tx.on_end_or_undo([self = weak_from_this(), key = std::move(key), held = std::move(held),
                       prev = std::move(prev)](bool committed) {
        if (auto builder = self.lock()) builder->on_removal_end(key, held, prev, committed);
    });
}

bool IndexBuilder::readable(const kvs::Transaction* tx, const std::string& ns,
                            const std::string& db, const std::string& tb, const std::string& ix) {
    std::shared_lock lock(lock_);
    const auto it = builds_.find(BuildKey{ns, db, tb, ix});
    if (it == builds_.end()) return true;
    const IndexBuilding& b = *it->second;
    // Built in a transaction that has not ended: whole there; elsewhere as it was before.
    if (b.pass_through_.load()) return b.owner_ == tx || !b.rebuild_unless_committed_;
    // A build that waits for its transaction, or a removal that has not ended: changes are
    // queued meanwhile.
    if (b.owner_ != nullptr) return false;
    const bool built = b.definition().defer
                           ? b.initial_built_.load()
                           : b.state() == BuildingState::Ready && b.queue().empty();
    // A snapshot taken before the build's last commit lacks entries the build wrote.
    return built && (tx == nullptr || tx->snapshot_sequence() >= b.ready_sequence_.load());
}

BuildingStatus IndexBuilder::status_of(const std::string& ns, const std::string& db,
                                       const std::string& tb, const std::string& ix) {
    std::shared_lock lock(lock_);
    const auto it = builds_.find(BuildKey{ns, db, tb, ix});
    if (it == builds_.end()) return BuildingState::Ready;
    return it->second->status();
}

bool IndexBuilder::has_building(const std::string& ns, const std::string& db, const std::string& tb,
                                const std::string& ix) {
    std::shared_lock lock(lock_);
    return builds_.find(BuildKey{ns, db, tb, ix}) != builds_.end();
}

Result<ChangeRouting> IndexBuilder::intercept_change(const sql::Context& ctx,
                                                     const sql::Options& opt,
                                                     const sql::DefineIndexStatement& def,
                                                     IndexValues before, IndexValues after,
                                                     const sql::Thing& rid) {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    // Found by views of the names: a change meets this on every record it writes.
    const std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> key{
        *opt.ns(), *opt.db(), def.what, def.name};
    std::shared_lock lock(lock_);
    auto it = builds_.find(key);
    if (it == builds_.end()) return ChangeRouting(PassThrough{std::move(before), std::move(after)});
    return it->second->enqueue_change(ctx, std::move(before), std::move(after), rid);
}

Status IndexBuilder::restart_deferred(const sql::Context& ctx, const sql::Options& opt,
                                      const sql::DefineIndexStatement& def) {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const std::string& ns = *opt.ns();
    const std::string& db = *opt.db();
    const auto marker = QVR_TRY(ctx.tx()->get(key::index::Df({ns, db, def.what, def.name})));
    // An index without a marker has no build to resume: it was built to the end, or never in
    // the background.
    if (!def.defer && !marker) return {};
    const bool built = marker ? QVR_TRY(read_deferred_marker(span_of(*marker))) : false;
    BuildKey key{ns, db, def.what, def.name};
    std::unique_lock lock(lock_);
    if (builds_.find(key) != builds_.end()) return {};
    auto shared = std::make_shared<const sql::DefineIndexStatement>(def);
    if (def.defer && built) {
        auto b = std::make_shared<IndexBuilding>(ctx, factory_, opt, std::move(shared));
        QVR_CHECK(b->recover_queue());
        b->initial_built_.store(true);
        b->mark_build_finished();
        IndexBuilding::spawn_deferred_loop(b);
        builds_.insert_or_assign(std::move(key), std::move(b));
        return {};
    }
    auto b = QVR_TRY(spawn_building(ctx, opt, std::move(shared), nullptr, true));
    builds_.insert_or_assign(std::move(key), std::move(b));
    return {};
}

void IndexBuilder::shutdown() {
    std::vector<std::shared_ptr<IndexBuilding>> all;
    {
        std::unique_lock lock(lock_);
        shut_down_ = true;
        for (const auto& [key, b] : builds_) {
            b->request_abort();
            all.push_back(b);
        }
    }
    for (const auto& b : all) b->await_stopped();
}

}  // namespace engine::doc
