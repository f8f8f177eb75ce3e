#include "engine/dbs/doc/document.hpp"
#include "engine/exe/stack.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/visit.hpp"

namespace engine::doc {

Status Document::store_record(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (stored.value() == current.value()) return {};
    const Shared<sql::DefineTableStatement> table = QVR_TRY(table_def(ctx, opt));
    return write_record(ctx, opt, stm.kind, *table);
}

Status Document::write_record(const Context& ctx, const Options& opt, StatementKind kind,
                              const sql::DefineTableStatement& table) {
    if (table.drop) return {};
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    if (!ctx.capabilities().allows_insecure_storable_closures() &&
        sql::contains_closure(current.value()))
        return Error::make(ErrorKind::IllegalClosures, sql::to_text(*rid));
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const key::thing::Thing key(*opt.ns(), *opt.db(), rid->tb, rid->id);
    const revision::Buffer bytes = QVR_TRY(revision::to_bytes(current.value()));

    // Only a record that is certainly new must not exist yet: a retried INSERT or UPSERT has
    // already met the stored one and overwrites it.
    const bool insert_only =
        kind == StatementKind::Create ||
        ((kind == StatementKind::Upsert || kind == StatementKind::Insert) && !retry && is_new());
    kvs::Transaction& tx = *ctx.tx();
    Status written =
        insert_only ? tx.put(key, bytes, opt.version()) : tx.set(key, bytes, opt.version());
    if (!written) {
        if (written.error().is(ErrorKind::TxKeyAlreadyExists))
            return Error::make(ErrorKind::RecordExists, sql::to_text(*rid));
        return written;
    }
    // The cache and the later stages hold one value.
    tx.set_record_cache(*opt.ns(), *opt.db(), rid->tb, rid->id, current.doc.share_value());
    return {};
}

}  // namespace engine::doc
