#include "engine/dbs/doc/document.hpp"
#include "engine/exe/stack.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::doc {

namespace {

bool contains_closure(const Value& v);

bool id_contains_closure(const sql::Id& id) {
    if (const auto* a = std::get_if<sql::Array>(&id.v))
        for (const Value& e : a->items)
            if (contains_closure(e)) return true;
    if (const auto* o = std::get_if<sql::Object>(&id.v))
        for (const auto& [k, e] : *o)
            if (contains_closure(e)) return true;
    return false;
}

// Data nests in arrays, objects and record ids; an uncomputed expression may still carry a
// closure as an operand.
bool contains_closure(const Value& v) {
    return exe::grow([&]() -> bool {
        switch (v.kind()) {
            case sql::ValueKind::Closure:
                return true;
            case sql::ValueKind::Array:
                for (const Value& e : v.array()->items)
                    if (contains_closure(e)) return true;
                return false;
            case sql::ValueKind::Object:
                for (const auto& [k, e] : *v.object())
                    if (contains_closure(e)) return true;
                return false;
            case sql::ValueKind::Thing:
                return id_contains_closure(v.thing()->id);
            case sql::ValueKind::Range: {
                const sql::Range& r = **v.get_if<sql::Box<sql::Range>>();
                return (!r.beg.is_unbounded() && contains_closure(*r.beg.value)) ||
                       (!r.end.is_unbounded() && contains_closure(*r.end.value));
            }
            case sql::ValueKind::Expression: {
                const sql::Expression& e = **v.get_if<sql::Box<sql::Expression>>();
                if (const auto* u = std::get_if<sql::Expression::Unary>(&e.v))
                    return contains_closure(u->v);
                const auto& b = std::get<sql::Expression::Binary>(e.v);
                return contains_closure(b.l) || contains_closure(b.r);
            }
            default:
                return false;
        }
    });
}

}  // namespace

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
        contains_closure(current.value()))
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
