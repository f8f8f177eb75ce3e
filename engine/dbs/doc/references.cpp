#include "engine/dbs/doc/references.hpp"

#include <optional>
#include <string>
#include <vector>

#include "engine/cnf/settings.hpp"
#include "engine/dbs/doc/edge_keys.hpp"
#include "engine/dbs/doc/paths.hpp"
#include "engine/exe/stack.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_path.hpp"

namespace engine::doc {
namespace {

// Reference keys hold a record id in its form (r:[1] and r:[1f] are two records), so the forms
// decide, not equality. A path over elements at two depths (`rows[*].refs[*]`) reads as arrays
// of arrays, whose inner elements count as well.
bool contains(const sql::Array& a, const sql::Value& v) {
    for (const sql::Value& e : a.items) {
        if (sql::same_form(e, v)) return true;
        if (const sql::Array* inner = e.array();
            inner && exe::grow([&] { return contains(*inner, v); }))
            return true;
    }
    return false;
}

// The query text of the field's path, with `[*]` appended for the elements of an array.
std::string field_text(const sql::DefineFieldStatement& fd, bool elements) {
    if (!elements) return sql::to_text(fd.name);
    sql::Idiom all = fd.name;
    all.parts.push_back(sql::Part{sql::Part::All{}});
    return sql::to_text(all);
}

// Writes the key of a reference to `to`. It holds only while `to` does, as a serial order of
// this write and a DELETE of `to` has it: a deletion committed after this snapshot conflicts
// with this commit through the record's key, and a deletion whose snapshot misses this key, and
// so neither refuses, cascades nor unsets by it, conflicts through the record's mark. Writers of
// references to one record do not conflict with each other, the mark being written untracked.
// The key itself is tracked unless it changes only with the referring record's key (`tracked`
// false), whose writers meet there.
Status keep_reference(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                      const sql::Thing& to, const key::ref::Ref& ref, bool tracked) {
    // Kept under the referenced record: a removal of its table meets this commit.
    tx.use_table(ns, db, to.tb, kvs::rocksdb::TableUse::Under);
    thread_local key::Key record;
    QVR_CHECK(key::thing::write_record_key(record, ns, db, to.tb, to.id));
    auto tr = tx.lock();
    QVR_CHECK(tr->track(kvs::detail::as_view(record)));
    QVR_CHECK(tr->del_untracked(QVR_TRY(held_record_mark(ns, db, to))));
    return tracked ? tr->set(ref, std::string_view()) : tr->set_untracked(ref, std::string_view());
}

struct Actions {
    std::vector<const sql::Thing*> removed;
    std::string removed_text;
    std::vector<const sql::Thing*> added;
    std::string added_text;
};

Status apply(const sql::Context& ctx, const sql::Options& opt, const sql::Thing& rid,
             const Actions& act) {
    if (act.removed.empty() && act.added.empty()) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    kvs::Transaction& tx = *ctx.tx();
    for (const sql::Thing* t : act.removed)
        QVR_CHECK(tx.del(
            key::ref::Ref(*opt.ns(), *opt.db(), t->tb, t->id, rid.tb, act.removed_text, rid.id)));
    // Written with the record `rid`, whose key is tracked.
    for (const sql::Thing* t : act.added)
        QVR_CHECK(keep_reference(
            tx, *opt.ns(), *opt.db(), *t,
            key::ref::Ref(*opt.ns(), *opt.db(), t->tb, t->id, rid.tb, act.added_text, rid.id),
            false));
    return {};
}

}  // namespace

Status sync_references(const sql::Context& ctx, const sql::Options& opt,
                       const sql::DefineFieldStatement& fd, const sql::Value& record,
                       const sql::Thing& rid, const sql::Value& old, const sql::Value& val,
                       bool deleting) {
    if (!ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences)) return {};
    if (!fd.reference) return {};
    if (sql::same_form(val, old)) return {};
    Actions act;
    // Another place of the record may still name a record this one let go of (a path over
    // array elements): its key stays. Read only once something is let go of.
    std::optional<sql::Value> everywhere;
    auto still_held = [&](const sql::Value& e) -> Result<bool> {
        if (deleting) return false;
        if (!everywhere) {
            const sql::CursorDoc doc{&rid, &record};
            sql::ContextPathEvaluator ev(ctx, opt, &doc);
            everywhere = QVR_TRY(record.get(ev, fd.name.parts, sql::PathDoc::caller()));
        }
        const sql::Array* held = everywhere->array();
        return held && contains(*held, e);
    };
    if (const sql::Thing* was = old.thing()) {
        if (!QVR_TRY(still_held(old))) {
            act.removed.push_back(was);
            act.removed_text = field_text(fd, false);
        }
        // A reference moved to another record is tracked under its new record.
        if (const sql::Thing* to = val.thing()) {
            act.added.push_back(to);
            act.added_text = field_text(fd, false);
        }
    } else if (const sql::Array* was_all = old.array()) {
        const sql::Array* now = val.array();
        for (const sql::Value& e : was_all->items)
            if (const sql::Thing* t = e.thing();
                t && !(now && contains(*now, e)) && !QVR_TRY(still_held(e)))
                act.removed.push_back(t);
        // The elements an array newly holds are tracked through the element paths.
        act.removed_text = field_text(fd, true);
    } else if (const sql::Thing* to = val.thing()) {
        act.added.push_back(to);
        act.added_text = field_text(fd, false);
    }
    return apply(ctx, opt, rid, act);
}

Status drop_vanished_references(const sql::Context& ctx, const sql::Options& opt,
                                const sql::DefineFieldStatement& fd, const sql::Value& stored,
                                const sql::Value& current, const sql::Thing& rid) {
    for (const auto& [path, old] : walk(stored, fd.name.parts)) {
        if (old.is_none() || !current.pick(path.parts).is_none()) continue;
        QVR_CHECK(sync_references(ctx, opt, fd, current, rid, old, sql::Value()));
    }
    return {};
}

Status mirror_references(const sql::Context& ctx, const sql::Options& opt, std::string_view table,
                         const std::vector<const sql::DefineFieldStatement*>& defs, bool make,
                         bool skip_own) {
    if (defs.empty()) return {};
    if (make && !ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences))
        return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const std::string_view ns = *opt.ns();
    const std::string_view db = *opt.db();
    kvs::Transaction& tx = *ctx.tx();
    // The table's records are read from this snapshot, and its writers beside it write the
    // keys by the definitions theirs holds: the two meet at the table's gate, as an index's
    // build and its writers do, and its writers wait while this runs.
    QVR_CHECK(tx.hold_gates(ns, db, table));
    tx.use_table_undoably(ns, db, table, kvs::rocksdb::TableUse::Build);
    std::vector<std::string> texts;
    for (const sql::DefineFieldStatement* fd : defs) texts.push_back(sql::to_text(fd->name));
    std::optional<kvs::KeyRange> range = kvs::key_range(QVR_TRY(key::thing::prefix(ns, db, table)),
                                                        QVR_TRY(key::thing::suffix(ns, db, table)));
    while (range) {
        QVR_CHECK(ctx.check_done());
        auto batch = QVR_TRY(tx.batch_keys_vals(std::move(*range), cnf::NORMAL_FETCH_SIZE()));
        range = std::move(batch.next);
        for (const auto& [k, v] : batch.result) {
            const auto* kb = reinterpret_cast<const uint8_t*>(k.data());
            const key::thing::Thing decoded =
                QVR_TRY(key::thing::decode(std::span<const uint8_t>(kb, k.size())));
            const auto* vb = reinterpret_cast<const uint8_t*>(v.data());
            const sql::Value record =
                QVR_TRY(revision::from_bytes<sql::Value>(std::span<const uint8_t>(vb, v.size())));
            // A definition keeps keys for the record ids its path reaches; an array there has
            // its elements kept by the element definition.
            for (size_t i = 0; i < defs.size(); ++i)
                for (const auto& [path, val] : walk(record, defs[i]->name.parts)) {
                    const sql::Thing* to = val.thing();
                    if (!to || (skip_own && to->tb == table)) continue;
                    const key::ref::Ref ref(ns, db, to->tb, to->id, table, texts[i], decoded.id);
                    QVR_CHECK(make ? keep_reference(tx, ns, db, *to, ref, true) : tx.del(ref));
                }
        }
    }
    return {};
}

}  // namespace engine::doc
