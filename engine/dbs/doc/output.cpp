#include "engine/dbs/doc/definitions.hpp"
#include "engine/dbs/fields.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/value/value_diff.hpp"

// What a statement returns for one record: a SELECT's projection or a write's RETURN clause,
// shown only when the session may see the record, cut to the fields it may see.

namespace engine::doc {

namespace {

enum class Shown : uint8_t { Before, After };

// The views the output reads, reduced for the session when its permissions apply: then the
// record as it was shows only where the session could select it as it was, and is otherwise
// nothing, as before a record the statement made. A deleted record was judged as it was.
Result<bool> output_views(Document& doc, const Definitions& defs, const Context& ctx,
                          const Options& opt, ReducedTarget target, StatementKind kind) {
    const bool reduced = QVR_TRY(compute_reduced_views(doc, defs, ctx, opt, target));
    if (!reduced || target == ReducedTarget::Current || kind == StatementKind::Delete ||
        doc.stored.value().is_none())
        return reduced;
    const auto tb = QVR_TRY(defs.table(ctx, opt));
    RaisingScope raising(doc, "permissions of table", tb->name);
    const bool allowed = QVR_TRY(permission_allows(tb->permissions.select, ctx, opt, doc.stored));
    raising.done();
    if (!allowed) doc.stored_reduced = DocumentView{};
    return true;
}

// A view's value as the output: the reduced copy as it stands, or the full value evaluated.
Result<Value> view_output(Document& doc, const Definitions& defs, const Context& ctx,
                          const Options& opt, Shown which, StatementKind kind) {
    const bool before = which == Shown::Before;
    const bool reduced = QVR_TRY(output_views(
        doc, defs, ctx, opt, before ? ReducedTarget::Stored : ReducedTarget::Current, kind));
    if (reduced) return (before ? doc.stored_reduced : doc.current_reduced).value();
    // Plain data that the document alone holds is moved into the output instead of copied:
    // the output is the last step that reads the current record.
    if (!before && sql::computes_to_itself(doc.current.value(), opt))
        if (std::optional<Value> taken = doc.current.doc.take_owned()) return std::move(*taken);
    const DocumentView& view = before ? doc.stored : doc.current;
    const sql::CursorDoc cursor = view.cursor();
    return view.value().compute(ctx, opt, &cursor);
}

Result<Value> return_fields(Document& doc, const Definitions& defs, const Context& ctx,
                            const Options& opt, const sql::Fields& fields, StatementKind kind) {
    const bool reduced = QVR_TRY(output_views(doc, defs, ctx, opt, ReducedTarget::Both, kind));
    DocumentView& after = reduced ? doc.current_reduced : doc.current;
    DocumentView& before = reduced ? doc.stored_reduced : doc.stored;
    Context child(&ctx);
    child.add_value("after", after.doc.share_value());
    child.add_value("before", before.doc.share_value());
    const sql::CursorDoc cursor = after.cursor();
    return dbs::compute_fields(fields, child, opt, &cursor, false);
}

// The operations that turn the stored record into the current one; nothing is evaluated.
Result<Value> diff_output(Document& doc, const Definitions& defs, const Context& ctx,
                          const Options& opt, StatementKind kind) {
    const bool reduced = QVR_TRY(output_views(doc, defs, ctx, opt, ReducedTarget::Both, kind));
    const DocumentView& after = reduced ? doc.current_reduced : doc.current;
    const DocumentView& before = reduced ? doc.stored_reduced : doc.stored;
    sql::Watch watch(ctx);
    return sql::operations_into_value(QVR_TRY(sql::diff(before.value(), after.value(), watch)),
                                      watch);
}

Result<Value> write_output(Document& doc, const Definitions& defs, const Context& ctx,
                           const Options& opt, const StatementView& stm) {
    const sql::Output* output = stm.output();
    if (!output) {
        if (stm.kind == StatementKind::Delete) return Error(ErrorKind::Ignore);
        return view_output(doc, defs, ctx, opt, Shown::After, stm.kind);
    }
    return std::visit(
        [&](const auto& o) -> Result<Value> {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, sql::Output::None>) {
                return Error(ErrorKind::Ignore);
            } else if constexpr (std::is_same_v<O, sql::Output::Null>) {
                return Value(sql::Null{});
            } else if constexpr (std::is_same_v<O, sql::Output::Diff>) {
                return diff_output(doc, defs, ctx, opt, stm.kind);
            } else if constexpr (std::is_same_v<O, sql::Output::After>) {
                return view_output(doc, defs, ctx, opt, Shown::After, stm.kind);
            } else if constexpr (std::is_same_v<O, sql::Output::Before>) {
                return view_output(doc, defs, ctx, opt, Shown::Before, stm.kind);
            } else {
                return return_fields(doc, defs, ctx, opt, o, stm.kind);
            }
        },
        output->v);
}

Result<Value> select_output(Document& doc, const Definitions& defs, const Context& ctx,
                            const Options& opt, const StatementView& stm) {
    const bool reduced =
        QVR_TRY(compute_reduced_views(doc, defs, ctx, opt, ReducedTarget::Current));
    // `SELECT *` of plain data is the record itself: moved into the output when nothing
    // reads the document afterwards, instead of copied.
    if (doc.owns_value && !reduced && !stm.has_group() && whole_record(stm.select->expr) &&
        sql::computes_to_itself(doc.current.value(), opt))
        if (std::optional<Value> taken = doc.take_current()) return std::move(*taken);
    const sql::CursorDoc cursor = reduced ? doc.current_reduced.cursor() : doc.current.cursor();
    return dbs::compute_fields(stm.select->expr, ctx, opt, &cursor, stm.has_group());
}

// The projection a statement's output is made by, when it names its fields: a SELECT's
// fields or a RETURN field list, neither `*` alone nor VALUE.
const sql::Fields* named_projection(const StatementView& stm) {
    const sql::Fields* fields = nullptr;
    if (stm.kind == StatementKind::Select) {
        fields = &stm.select->expr;
    } else if (const sql::Output* output = stm.output()) {
        fields = std::get_if<sql::Fields>(&output->v);
    }
    if (!fields || fields->value || whole_record(*fields)) return nullptr;
    return fields;
}

// The output is made of the cut views, which hold only what the session may select, and is
// not cut again; a projection's field that names a field the view lacks is left out too.
Status drop_refused_names(Document& doc, const Definitions& defs, const Context& ctx,
                          const Options& opt, const StatementView& stm, Value& out) {
    if (!doc.record_id || !named_projection(stm)) return {};
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return {};
    return cut_refused_fields(defs, ctx, opt, doc.current, out);
}

}  // namespace

bool whole_record(const sql::Fields& fields) {
    return !fields.value && fields.items.size() == 1 &&
           std::holds_alternative<sql::Field::All>(fields.items.front().v);
}

Status verify_select_permission(Document& doc, const Definitions& defs, const Context& ctx,
                                const Options& opt, const StatementView& stm) {
    if (!doc.record_id) return {};
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return {};
    const auto tb = QVR_TRY(defs.table(ctx, opt));
    // Whatever the statement did, a record the session may not read is not returned.
    const DocumentView& view = stm.kind == StatementKind::Delete ? doc.stored : doc.current;
    RaisingScope raising(doc, "permissions of table", tb->name);
    const bool allowed = QVR_TRY(permission_allows(tb->permissions.select, ctx, opt, view));
    raising.done();
    if (!allowed) return Error(ErrorKind::Ignore);
    return {};
}

Result<Value> pluck(Document& doc, const Definitions& defs, const Context& ctx, const Options& opt,
                    const StatementView& stm) {
    const Options wopt = opt.with_futures(true);
    QVR_CHECK(verify_select_permission(doc, defs, ctx, wopt, stm));
    Value out;
    switch (stm.kind) {
        case StatementKind::Select:
            out = QVR_TRY(select_output(doc, defs, ctx, wopt, stm));
            break;
        case StatementKind::Create:
        case StatementKind::Upsert:
        case StatementKind::Update:
        case StatementKind::Relate:
        case StatementKind::Delete:
        case StatementKind::Insert:
            out = QVR_TRY(write_output(doc, defs, ctx, wopt, stm));
            break;
        default:
            // Reports and grants give no record output; live queries have their own.
            return Error(ErrorKind::Ignore);
    }
    QVR_CHECK(drop_refused_names(doc, defs, ctx, wopt, stm, out));
    if (stm.kind == StatementKind::Select && stm.select->omit) {
        sql::ContextPathEvaluator ev(ctx, wopt, nullptr);
        for (const sql::Idiom& omit : stm.select->omit->items) QVR_CHECK(out.del(ev, omit.parts));
    }
    // The record's internal metadata field never reaches a result.
    out.cut(sql::reserved_field_meta().parts);
    return out;
}

Result<Value> Document::pluck(const Context& ctx, const Options& opt, const StatementView& stm) {
    return doc::pluck(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

Status Document::verify_select_permission(const Context& ctx, const Options& opt,
                                          const StatementView& stm) {
    return doc::verify_select_permission(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

}  // namespace engine::doc
