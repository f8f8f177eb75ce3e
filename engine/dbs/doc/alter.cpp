// The data clause of a statement applied to the record it writes, and the reserved fields put
// back afterwards.

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/paths.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_diff.hpp"
#include "engine/sql/value/value_ops.hpp"

namespace engine::doc {

namespace {

Error value_error(ErrorKind kind, Value v) {
    return Error::make(kind, std::make_shared<const sql::ValueDetail>(std::move(v)));
}

// One assignment on one view; the path is evaluated without a current document, so nothing
// reads the value while it changes. A NONE removes, naming the member it meant in `named`.
Status assign(DocumentView& view, const sql::Idiom& path, const sql::Operator& op, Value v,
              const Context& ctx, const Options& opt, std::string_view clause,
              sql::NamedMembers* named) {
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);
    Value& doc = view.doc.writable_value();
    if (std::holds_alternative<sql::Operator::Equal>(op.v)) {
        if (v.is_none()) return doc.del(ev, path.parts, named);
        return doc.set(ev, path.parts, std::move(v));
    }
    sql::Watch watch(ctx);
    if (std::holds_alternative<sql::Operator::Inc>(op.v))
        return doc.increment(ev, path.parts, std::move(v), watch);
    if (std::holds_alternative<sql::Operator::Dec>(op.v))
        return doc.decrement(ev, path.parts, std::move(v), watch);
    if (std::holds_alternative<sql::Operator::Ext>(op.v))
        return doc.extend(ev, path.parts, std::move(v), watch);
    return QVR_DOC_UNREACHABLE("doc/alter", "Unexpected operator in " + std::string(clause) +
                                                " clause: " + sql::operator_dump(op));
}

// A filter or a computed position: what the path names is known only once evaluated.
bool needs_evaluation(const sql::Idiom& path) {
    for (const sql::Part& p : path.parts)
        if (std::holds_alternative<sql::Part::Where>(p.v) ||
            std::holds_alternative<sql::Part::Value>(p.v))
            return true;
    return false;
}

// Whether the write's value may be made of the record itself, so that its elements may be the
// record's own in another order: what the statement gives as it stands, a literal or one of
// its parameters, is not.
bool made_of_record(const Value& expr) {
    if (expr.is_static()) return false;
    const auto* p = expr.get_if<sql::Param>();
    if (!p) return true;
    static constexpr std::string_view kDocument[] = {"this", "after", "before", "parent", "value"};
    return std::find(std::begin(kDocument), std::end(kDocument), p->name) != std::end(kDocument);
}

// What one assignment may have moved among the elements of the session's view.
void note_assignment(Reshaped& reshaped, const sql::Idiom& path, const sql::Operator& op,
                     const Value& expr, bool removes) {
    if (std::holds_alternative<sql::Operator::Dec>(op.v)) {
        // `-=` takes an element out of an array wherever it finds it.
        reshaped.shifted(path, 0);
    } else if (std::holds_alternative<sql::Operator::Equal>(op.v)) {
        if (removes)
            reshaped.removed(path);
        else if (made_of_record(expr))
            reshaped.replaced(path);
    }
}

// What the operations of a PATCH may have moved: removals and insertions shift an array, copies
// and moves put the record's own values elsewhere, and so does any value the patch made of the
// record.
void note_patch(Reshaped& reshaped, const Value& ops, bool made) {
    const sql::Array* list = ops.array();
    if (!list) return;
    for (const Value& item : list->items) {
        const sql::Object* o = item.object();
        const Value* op = o ? o->get("op") : nullptr;
        const Value* at = o ? o->get("path") : nullptr;
        if (!op || !op->strand() || !at) continue;
        const std::string& name = *op->strand();
        const sql::Idiom path = sql::patch_path(*at);
        if (name == "remove") {
            reshaped.removed(path);
        } else if (name == "add") {
            reshaped.removed(path);
            if (made) reshaped.replaced(path);
        } else if (name == "replace") {
            if (made) reshaped.replaced(path);
        } else if (name == "copy" || name == "move") {
            reshaped.replaced(path);
            if (const Value* from = o->get("from"); from && name == "move")
                reshaped.removed(sql::patch_path(*from));
        }
    }
}

}  // namespace

Status Document::apply_data_clause(const Context& ctx, const Options& opt,
                                   const StatementView& stm) {
    // Where no field permission cuts the record, the reduced view would hold what the full
    // one does: the clause works on the full view alone, with no copy of the record beside it.
    return apply_data(ctx, opt, stm.data(), [](Document& d, const Context& c, const Options& o) {
        return d.reduce_current_view(c, o);
    });
}

Status Document::apply_data(const Context& ctx, const Options& opt, const sql::Data* data,
                            ReduceViews reduce) {
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    // The stored record the current view still shares is copied to be changed: under the
    // statement's watch, as a large record may take long to copy.
    sql::Watch watch(ctx);
    QVR_CHECK(current.doc.own(watch));
    // The clause's expressions see the record's `id` even on a new record.
    current.doc.writable_value().def(*rid);
    if (data) {
        // A session whose view is cut works the clause on that view alone: its expressions see
        // only the fields it may select, and its positions are those of the elements it sees.
        // The result lands on the record through the view, which keeps what it hides.
        const std::optional<HiddenParts> hidden = QVR_TRY(reduce(*this, ctx, opt));
        DocumentView& target = hidden ? current_reduced : current;
        // The members her removals named: her view lacks those hidden from her, so only the
        // names tell a member she removed from one she left alone.
        sql::NamedMembers removed;
        sql::NamedMembers* const named = hidden ? &removed : nullptr;
        // Where her write may have moved the elements she saw.
        Reshaped reshaped;
        auto assignments = [&](const std::vector<sql::Assignment>& list, const Context& c,
                               std::string_view clause) -> Status {
            for (const auto& [path, op, expr] : list) {
                const sql::CursorDoc cur = target.cursor();
                Value v = QVR_TRY(expr.compute(c, opt, &cur));
                if (hidden) note_assignment(reshaped, path, op, expr, v.is_none());
                QVR_CHECK(assign(target, path, op, std::move(v), c, opt, clause, named));
            }
            return {};
        };
        // PATCH, MERGE, REPLACE and CONTENT evaluate one expression the same way; the whole
        // value of REPLACE and CONTENT comes with room for the `id` it gets.
        auto evaluate = [&](const Value& expr, bool id_field = false) -> Result<Value> {
            const sql::CursorDoc cur = target.cursor();
            if (id_field) return sql::compute_with_field(expr, "id", ctx, opt, &cur);
            return expr.compute(ctx, opt, &cur);
        };
        Value& doc = target.doc.writable_value();
        using D = sql::Data;
        if (const auto* set = std::get_if<D::SetExpression>(&data->v)) {
            QVR_CHECK(assignments(set->assignments, ctx, "SET"));
        } else if (const auto* unset = std::get_if<D::UnsetExpression>(&data->v)) {
            for (const sql::Idiom& path : unset->idioms) {
                // A filter chooses what goes by evaluating its condition on each element, a
                // computed position by its expression; every other path is cut as it stands.
                if (hidden) reshaped.removed(path);
                if (needs_evaluation(path)) {
                    sql::ContextPathEvaluator ev(ctx, opt, nullptr);
                    QVR_CHECK(doc.del(ev, path.parts, named));
                } else {
                    doc.cut(path.parts, named);
                }
            }
        } else if (const auto* p = std::get_if<D::PatchExpression>(&data->v)) {
            Value ops = QVR_TRY(evaluate(p->value));
            if (hidden) note_patch(reshaped, ops, made_of_record(p->value));
            QVR_CHECK(patch(doc, std::move(ops), watch, named));
        } else if (const auto* m = std::get_if<D::MergeExpression>(&data->v)) {
            Value obj = QVR_TRY(evaluate(m->value));
            if (hidden && made_of_record(m->value)) reshaped.replaced(sql::Idiom());
            QVR_CHECK(merge_paths(doc, std::move(obj), named));
        } else if (std::holds_alternative<D::ReplaceExpression>(data->v) ||
                   std::holds_alternative<D::ContentExpression>(data->v)) {
            const Value& expr = std::holds_alternative<D::ReplaceExpression>(data->v)
                                    ? std::get<D::ReplaceExpression>(data->v).value
                                    : std::get<D::ContentExpression>(data->v).value;
            Value content = QVR_TRY(evaluate(expr, true));
            if (hidden && made_of_record(expr)) reshaped.replaced(sql::Idiom());
            sql::Object* replaced = content.object();
            if (!replaced) return value_error(ErrorKind::InvalidContent, std::move(content));
            // The record id the expressions saw moves into the new value, instead of being
            // copied in once more; once it is there the value has its id.
            if (sql::Object* before = doc.object())
                if (Value* id = before->get("id"); id && id->thing())
                    if (Value* slot = replaced->get("id")) *slot = std::move(*id);
            target.doc.set(std::move(content));
        } else if (const auto* u = std::get_if<D::UpdateExpression>(&data->v)) {
            // $input is the row as the statement gave it, shared rather than copied.
            Context child(&ctx);
            if (const auto* ins = std::get_if<DocumentExtras::Insert>(&extras.v)) {
                if (ins->content) child.add_value("input", ins->content);
            } else if (const auto* rel = std::get_if<DocumentExtras::Relate>(&extras.v)) {
                if (rel->data) child.add_value("input", rel->data);
            }
            QVR_CHECK(assignments(u->assignments, child, "UPDATE"));
        } else {
            return QVR_DOC_UNREACHABLE("doc/alter",
                                       "Unexpected data clause type: " + dump::to_dump(*data));
        }
        if (hidden) {
            // The reduced view stays the session's view of the record as it now stands.
            Value seen = QVR_TRY(current_reduced.value().copy_watched(watch));
            QVR_CHECK(write_through_view(current.doc.writable_value(), *hidden, std::move(seen),
                                         removed, *rid, reshaped));
        }
    }
    // Whatever the clause wrote into `id`, the record keeps its own.
    current.doc.writable_value().def(*rid);
    return {};
}

Status Document::reset_reserved_fields() {
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    Value& doc = current.doc.writable_value();
    doc.def(*rid);
    const Value& before = stored.value();
    const auto& meta = sql::reserved_field_meta().parts;
    const auto& in = sql::reserved_field_in().parts;
    const auto& out = sql::reserved_field_out().parts;
    if (const auto* rel = std::get_if<DocumentExtras::Relate>(&extras.v)) {
        doc.put(meta, Value(true));
        // A relation keeps its ends: an existing edge between other records is refused, and
        // p:[1f] is another record than p:[1], whose graph keys are its own.
        auto end = [&](const std::vector<sql::Part>& field, const sql::Thing& given,
                       ErrorKind refused) -> Status {
            Value given_value(given);
            if (!before.is_none()) {
                Value found = before.pick(field);
                if (!sql::same_form(found, given_value))
                    return value_error(refused, std::move(found));
            }
            doc.put(field, std::move(given_value));
            return {};
        };
        QVR_CHECK(end(in, rel->in, ErrorKind::InOverride));
        QVR_CHECK(end(out, rel->out, ErrorKind::OutOverride));
    }
    // An edge stays the edge it was, whatever statement writes it.
    const Value was_edge = before.pick(meta);
    if (const bool* b = was_edge.get_if<bool>(); b && *b) {
        doc.put(meta, Value(true));
        doc.put(in, before.pick(in));
        doc.put(out, before.pick(out));
    }
    return {};
}

Status Document::set_record_id_fields(const Context&, const Options&, const StatementView&) {
    return reset_reserved_fields();
}

}  // namespace engine::doc
