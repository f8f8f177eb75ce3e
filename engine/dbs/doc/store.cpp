#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/check.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/visit.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

Status Document::store_record(const Context& ctx, const Options& opt, const StatementView& stm) {
    // A value that changed only a number's form (0 to -0.0, 1dec to 1) is written: its stored
    // bytes and index keys differ. What counts as unchanged is what the transaction holds for
    // the record now: a clause of this write (a condition's function, a subquery) that wrote
    // it meanwhile leaves this write's value still to store. A large record is compared under
    // the statement's watch.
    QVR_CHECK(hold_written_meanwhile(ctx, opt));
    sql::Watch watch(ctx);
    if (QVR_TRY(sql::same_form(before_write().value(), current.value(), watch))) return {};
    // The plan that holds the table holds its gate's note too: found once for both.
    TablePlan* plan = record_table_plan(ctx, opt);
    if (plan != nullptr && plan->table) return write_record(ctx, opt, stm.kind, *plan->table, plan);
    const Shared<sql::DefineTableStatement> table = QVR_TRY(table_def(ctx, opt));
    return write_record(ctx, opt, stm.kind, *table, plan);
}

Status Document::hold_written_meanwhile(const Context& ctx, const Options& opt) {
    kvs::Transaction* tx = ctx.tx().get();
    if (tx == nullptr || !record_id || tx->record_writes() == record_writes_seen) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    Shared<Value> now = QVR_TRY(tx->get_record(*opt.ns(), *opt.db(), record_id->tb, record_id->id));
    // The value the record was read with, still cached as it was: nothing wrote it.
    if (now == stored.doc.shared()) return {};
    held = DocumentView{CowValue(std::move(now)), record_id, stored.ir};
    return {};
}

Result<bool> Document::holds_future_of_writer(sql::Watch& watch) const {
    // Only what the statement changed, less the places a field's clause filled: a future
    // already stored stays the writer's to keep.
    Value changed = stored.value().changes_to(current.value());
    for (const sql::Idiom& path : defined_futures) changed.put(path.parts, Value());
    return QVR_TRY(sql::find_stored_code(changed, {.futures = true}, watch)).futures;
}

Status Document::write_record(const Context& ctx, const Options& opt, StatementKind kind,
                              const sql::DefineTableStatement& table, TablePlan* plan) {
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    // A large record is walked for closures, and its bytes written, under the statement's
    // watch: a statement past its deadline or cancelled writes nothing more, its writes are
    // undone anyway.
    sql::Watch watch(ctx);
    // A future runs with the rights of whoever reads it: a writer bound by table permissions
    // stores none of its own, as it could make a reader with more rights run its code. What a
    // definition's code writes is the definer's. Whether the writer is bound by table
    // permissions is asked only of a record holding a future: the walk finds either kind.
    const sql::StoredCode refused{
        .closures = !ctx.capabilities().allows_insecure_storable_closures(),
        .futures = !opt.definition() && opt.ns() && opt.db()};
    if (refused.any()) {
        const sql::StoredCode found =
            QVR_TRY(sql::find_stored_code(current.value(), refused, watch));
        if (found.closures) return Error::make(ErrorKind::IllegalClosures, sql::message_text(*rid));
        if (found.futures && QVR_TRY(iam::check_perms(opt, iam::Action::Edit)) &&
            QVR_TRY(holds_future_of_writer(watch)))
            return Error::make(ErrorKind::IllegalFutures, sql::message_text(*rid));
    }
    // A DROP table keeps nothing, but its events, views and live queries still read what the
    // write gave: the checks above hold for it too.
    if (table.drop) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    // An edge that a clause of this write deleted meanwhile took its graph keys with it: stored
    // again, it is tied to its ends again.
    if (held) QVR_CHECK(keep_edge_keys(ctx, opt, table, *rid));
    // The record's key and bytes go into buffers kept per thread: the storage copies them, so
    // the buffers are free again once the write returns and their room serves the next record
    // without new allocations. One grown by a large record lets its room go.
    thread_local key::Key key;
    thread_local revision::Buffer bytes;
    constexpr size_t kKeptRoom = 64 * 1024;
    if (key.capacity() > kKeptRoom) key::Key().swap(key);
    QVR_CHECK(key::thing::write_record_key(key, *opt.ns(), *opt.db(), rid->tb, rid->id));
    bytes.clear();
    if (bytes.capacity() > kKeptRoom) revision::Buffer().swap(bytes);
    // A large record's bytes are copied more than once on their way: none go to the store
    // past the deadline. The serializer stops a large record at its watch's looks; the last
    // look is here.
    QVR_CHECK(revision::serialize_record(current.value(), bytes, watch));
    QVR_CHECK(ctx.check_done());

    // Only a record that is certainly new must not exist yet: a retried INSERT or UPSERT has
    // already met the stored one and overwrites it. A key drawn by the random key generator
    // (20 characters of [0-9a-z] from the system's cryptographic source, about 103 bits) is
    // taken by no other record but by a chance too small to weigh, so the read that would find
    // it taken is skipped. Its write is checked for conflicts at commit as any other whenever
    // the store took a write since the snapshot, so a concurrent transaction writing the same
    // key still conflicts (kvs::Transaction::set_fresh).
    const bool insert_only =
        !random_key &&
        (kind == StatementKind::Create ||
         ((kind == StatementKind::Upsert || kind == StatementKind::Insert) && !retry && is_new()));
    kvs::Transaction& tx = *ctx.tx();
    // Written with the table's indexes as this snapshot has them: the commit meets any build
    // of them that did not see this record. The transaction's first write of the table says so.
    if (plan == nullptr || !plan->write_gated) {
        tx.use_table(*opt.ns(), *opt.db(), rid->tb, kvs::rocksdb::TableUse::Write);
        if (plan != nullptr) plan->write_gated = true;
    }
    // A versioned write goes to `set`, which refuses it.
    const bool fresh = random_key && !opt.version();
    Status written = insert_only ? tx.put(key, bytes, opt.version())
                     : fresh     ? tx.set_fresh(key, bytes)
                                 : tx.set(key, bytes, opt.version());
    if (!written) {
        if (written.error().is(ErrorKind::TxKeyAlreadyExists))
            return error_with_record_id(ErrorKind::RecordExists, *rid);
        return written;
    }
    tx.note_record_write(kvs::detail::as_view(key));
    // The cache and the later stages hold one value. A key drawn by the generator has no
    // entry to refresh (nothing read it before it existed), so it is left out: a later read in
    // the transaction decodes the written bytes, and the document keeps the value to itself,
    // which lets the output take it instead of a copy.
    //
    // A CREATE under a given id drops the key's entry instead: the write succeeded only
    // because the key held nothing, and a bulk CREATE seldom reads its records back, so the
    // value stays the document's own for the output to take rather than to copy. A later read
    // decodes the written bytes.
    if (random_key) return {};
    if (kind == StatementKind::Create) {
        tx.cache().remove(
            kvs::cache::tx::LookupKey::record(*opt.ns(), *opt.db(), rid->tb, rid->id));
        return {};
    }
    tx.set_record_cache(*opt.ns(), *opt.db(), rid->tb, rid->id, current.doc.share_value());
    return {};
}

}  // namespace engine::doc
