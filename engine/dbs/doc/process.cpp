#include <utility>

#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/definitions.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/err/dump.hpp"
#include "engine/exe/drop_aside.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/statements/insert.hpp"

namespace engine::doc {

namespace {

constexpr int kAttempts = 2;

Document from_record(ProcessedRecord&& rec, bool retry) {
    using C = dbs::RecordContent;
    Shared<Value> value;
    DocumentExtras extras;
    std::visit(
        [&]<typename T>(T& c) {
            if constexpr (std::is_same_v<T, C::Value>) {
                value = std::move(c.value);
            } else if constexpr (std::is_same_v<T, C::Mergeable>) {
                value = std::move(c.value);
                extras.v = DocumentExtras::Insert{std::move(c.merge)};
            } else if constexpr (std::is_same_v<T, C::Relatable>) {
                value = std::move(c.value);
                extras.v =
                    DocumentExtras::Relate{std::move(c.in), std::move(c.out), std::move(c.data)};
            } else {
                value = std::make_shared<const Value>(static_cast<int64_t>(c.count));
            }
        },
        rec.content.v);
    const bool own = rec.value_is_own && value != nullptr;
    if (!value) value = std::make_shared<const Value>();
    Document doc(std::move(rec.generate_table), std::move(rec.record_id),
                 std::move(rec.index_record_info), std::move(value), std::move(extras), retry,
                 rec.record_strategy);
    doc.owns_value = own;
    return doc;
}

// The record at the id the path asked for, with the extras the first attempt came with.
ProcessedRecord retried_record(sql::Thing rid, Shared<Value> stored, DocumentExtras&& extras) {
    using C = dbs::RecordContent;
    ProcessedRecord rec;
    rec.record_id = std::make_shared<const sql::Thing>(std::move(rid));
    rec.record_strategy = RecordStrategy::KeysAndValues;
    std::visit(
        [&]<typename T>(T& e) {
            if constexpr (std::is_same_v<T, DocumentExtras::Normal>)
                rec.content.v = C::Value{std::move(stored)};
            else if constexpr (std::is_same_v<T, DocumentExtras::Insert>)
                rec.content.v = C::Mergeable{std::move(stored), std::move(e.content)};
            else
                rec.content.v = C::Relatable{std::move(e.in), std::move(stored), std::move(e.out),
                                             std::move(e.data)};
        },
        extras.v);
    return rec;
}

// UPSERT and INSERT ... ON DUPLICATE KEY UPDATE may retry a record, so its first attempt must
// be undoable. Writes made for a record that is then skipped before it is stored are undone
// the same way: INSERT IGNORE skips a record whose key or unique entry is taken after earlier
// stages wrote for it, and a relation writes its edge keys before its permission is checked.
bool takes_savepoint(const StatementView& stm, const Document& doc) {
    if (stm.kind == StatementKind::Upsert || doc.extras.is_relate()) return true;
    if (const auto* ins = stm.get<sql::InsertStatement>()) return ins->update || ins->ignore;
    return false;
}

// A record's savepoint covers all that its attempt did for the transaction: the keys it wrote,
// and what it queued to go with the commit (count changes, live notifications). The change
// feed's mutations, the index writers' held-back state and the tree caches follow the storage
// transaction's savepoints themselves.
class Savepoint {
  public:
    static Result<Savepoint> set(const Context& ctx, const Options& opt) {
        const auto& tx = ctx.tx();
        if (!tx) return QVR_DOC_UNREACHABLE("doc/process", "Expected a transaction to be present");
        QVR_CHECK(tx->set_savepoint());
        const sql::NotificationSender& told = opt.sender();
        return Savepoint(*tx, mark_count_deltas(*tx), told, told ? told->sent() : 0);
    }
    Status release() { return tx_->release_savepoint(); }
    // The cache may hold what the undone writes stored (records, definitions made on the
    // way), so it is emptied with them. What the attempt told live queries tells of writes
    // that never happened: it goes too, even where storage fails to roll back, as the record
    // then fails.
    Status rollback() {
        Status st = tx_->rollback_to_savepoint();
        if (told_) told_->take_back(told_mark_);
        if (!st) return st;
        restore_count_deltas(*tx_, counts_);
        tx_->clear();
        return {};
    }

  private:
    Savepoint(kvs::Transaction& tx, std::shared_ptr<const CountDeltaMark> counts,
              sql::NotificationSender told, uint64_t told_mark)
        : tx_(&tx), counts_(std::move(counts)), told_(std::move(told)), told_mark_(told_mark) {}
    kvs::Transaction* tx_;
    // The transaction's pending count changes when the savepoint was set.
    std::shared_ptr<const CountDeltaMark> counts_;
    // The transaction's buffer of notifications, and how many it held then.
    sql::NotificationSender told_;
    uint64_t told_mark_;
};

// Every error of a record but a skip leaves its statement here, told as her view of the
// record allows.
Error leaving(Document& doc, const Context& ctx, const Options& opt, const StatementView& stm,
              Error err) {
    if (sql::stops_statement(err)) doc.drop_values_aside();
    return doc.error_as_seen(ctx, opt, std::move(err), stm.kind);
}

struct StatementPath final : Document::PathRunner {
    Result<Value> run(Document& doc, const Context& ctx, const Options& opt,
                      const StatementView& stm) const override {
        return doc.run_path(ctx, opt, stm);
    }
};

}  // namespace

Error skip_after_write() {
    return Error::make(ErrorKind::Ignore, true);
}

bool is_skip_after_write(const Error& e) {
    if (!e.is(ErrorKind::Ignore) || e.field_count() == 0) return false;
    const bool* written = std::get_if<bool>(&e.field(0));
    return written != nullptr && *written;
}

Result<Value> Document::process(const Context& ctx, const Options& opt, const StatementView& stm,
                                ProcessedRecord record) {
    return process_with(ctx, opt, stm, std::move(record), StatementPath{});
}

Result<Value> Document::measure(const Context& ctx, const Options& opt, const StatementView& stm,
                                ProcessedRecord record) {
    if (ctx.done(true)) return Error(ErrorKind::Ignore);
    if (sql::StatementBytes* bytes = ctx.statement_bytes())
        bytes->built.store(0, std::memory_order_relaxed);
    Document doc = from_record(std::move(record), false);
    // A record still to be made holds no stored vector to measure.
    if (!doc.record_id || doc.generate_table) return Error(ErrorKind::Ignore);
    // The checks the statement's own path makes before its condition, so that the same records
    // are counted; those of the data clause wait for the records that are kept. The condition
    // itself is not evaluated: its OR and AND would skip the operators they need not read.
    Status checked = doc.verify_record_exists(ctx, opt, stm);
    if (checked) checked = doc.precheck_table_permission(ctx, opt, stm);
    if (checked) checked = doc.measure_nearest(ctx, opt, stm);
    if (!checked && !checked.error().is(ErrorKind::Ignore))
        return leaving(doc, ctx, opt, stm, std::move(checked).error());
    return Error(ErrorKind::Ignore);
}

Result<Value> Document::process_with(const Context& ctx, const Options& opt,
                                     const StatementView& stm, ProcessedRecord record,
                                     const PathRunner& path) {
    // A write of a record is an effect, whatever its table stores (a DROP table's views, live
    // queries and events still hear of it): none is made while effects are stopped.
    if (stm.kind != StatementKind::Select)
        if (const auto& tx = ctx.tx()) QVR_CHECK(tx->stopped_effect());
    bool retry = false;
    for (int attempt = 0;;) {
        if (attempt >= kAttempts) return QVR_DOC_UNREACHABLE("doc/process", "Internal error");
        ++attempt;
        // Records of a cancelled or timed-out statement are skipped, not processed.
        if (ctx.done(true)) return Error(ErrorKind::Ignore);
        // What the statement's built-ins build is bounded per record: what an earlier record
        // built is its own, and a statement over many records may build that many times over.
        if (sql::StatementBytes* bytes = ctx.statement_bytes())
            bytes->built.store(0, std::memory_order_relaxed);
        Document doc = from_record(std::move(record), retry);
        if (const auto& tx = ctx.tx()) doc.record_writes_seen = tx->record_writes();
        QVR_CHECK(doc.generate_record_id(ctx, opt, stm));
        std::optional<Savepoint> sp;
        if (takes_savepoint(stm, doc)) sp = QVR_TRY(Savepoint::set(ctx, opt));

        Result<Value> out = path.run(doc, ctx, opt, stm);
        if (out) {
            if (sp) QVR_CHECK(sp->release());
            return out;
        }
        Error err = std::move(out).error();
        if (err.is(ErrorKind::Ignore)) {
            // A skip after the write (no output asked for, no right to see the record) keeps
            // the record; a skip by a check keeps nothing of what earlier stages wrote.
            if (sp) QVR_CHECK(doc.record_written ? sp->release() : sp->rollback());
            return doc.record_written ? skip_after_write() : err;
        }
        if (!err.is(ErrorKind::RetryWithId)) {
            if (sp) QVR_CHECK(sp->rollback());
            return leaving(doc, ctx, opt, stm, std::move(err));
        }
        if (sp) QVR_CHECK(sp->rollback());
        // A statement that must stop reads no record to try again, which decodes the whole
        // stored record: its next attempt would be skipped.
        if (ctx.done(true)) return Error(ErrorKind::Ignore);
        std::optional<sql::Thing> rid = error_record_id(err);
        if (!rid) return QVR_DOC_UNREACHABLE("doc/process", "Expected a record id to retry with");
        const std::string* ns = opt.ns();
        if (!ns) return Error(ErrorKind::NsEmpty);
        const std::string* db = opt.db();
        if (!db) return Error(ErrorKind::DbEmpty);
        if (!ctx.tx())
            return QVR_DOC_UNREACHABLE("doc/process", "Expected a transaction to be present");
        Shared<Value> stored =
            QVR_TRY(ctx.tx()->get_record(*ns, *db, rid->tb, rid->id, opt.version()));
        record = retried_record(std::move(*rid), std::move(stored), std::move(doc.extras));
        retry = true;
    }
}

void Document::drop_values_aside() {
    for (DocumentView* view : {&stored, &current, &stored_reduced, &current_reduced}) {
        if (std::optional<Value> owned = view->doc.take_owned()) {
            exe::drop_aside(std::move(*owned));
        } else if (Shared<Value> shared = view->doc.shared()) {
            view->doc.set(Value());
            exe::drop_aside(std::move(shared));
        }
    }
}

Result<Value> Document::run_path(const Context& ctx, const Options& opt, const StatementView& stm) {
    switch (stm.kind) {
        case StatementKind::Select:
            return select(ctx, opt, stm);
        case StatementKind::Create:
            return create(ctx, opt, stm);
        case StatementKind::Upsert:
            return upsert(ctx, opt, stm);
        case StatementKind::Update:
            return update(ctx, opt, stm);
        case StatementKind::Relate:
            return relate(ctx, opt, stm);
        case StatementKind::Delete:
            return delete_(ctx, opt, stm);
        case StatementKind::Insert:
            return insert(ctx, opt, stm);
        case StatementKind::Other:
            break;
    }
    return QVR_DOC_UNREACHABLE("doc/process",
                               "Unexpected statement type: " + dump::to_dump(stm.ref));
}

}  // namespace engine::doc
