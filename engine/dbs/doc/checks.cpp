#include "engine/dbs/doc/definitions.hpp"
#include "engine/dbs/planner/query_executor.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value_cast.hpp"

// The record checks every path runs before it changes or returns a record: table kind, WHERE
// condition and table permissions. Ignore skips the record; any other error ends the statement.

namespace engine::doc {

namespace {

iam::Action action_of(StatementKind kind) {
    return kind == StatementKind::Select ? iam::Action::View : iam::Action::Edit;
}

// The table permission a statement kind is checked against; writes pick create or update by
// whether the record is stored.
const sql::Permission& permission_for(const sql::Permissions& p, StatementKind kind, bool is_new) {
    switch (kind) {
        case StatementKind::Delete:
            return p.delete_;
        case StatementKind::Create:
        case StatementKind::Upsert:
        case StatementKind::Update:
        case StatementKind::Relate:
        case StatementKind::Insert:
            return is_new ? p.create : p.update;
        default:
            return p.select;
    }
}

Error table_check(const Document& doc, bool relation, const sql::TableType& type) {
    auto rid = doc.require_id();
    if (!rid) return std::move(rid).error();
    return Error::make(ErrorKind::TableCheck, sql::message_text(**rid), relation,
                       sql::table_type_to_string(type));
}

// A record user may only work in the namespace and database it signed in to.
Status check_record_user_level(const Options& opt) {
    const auto& auth = opt.auth();
    if (!auth) return {};
    const auto* level = std::get_if<sql::Level::Record>(&auth->actor.res.level.v);
    if (!level) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (*opt.ns() != level->ns) return Error::make(ErrorKind::NsNotAllowed, *opt.ns());
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    if (*opt.db() != level->db) return Error::make(ErrorKind::DbNotAllowed, *opt.db());
    return {};
}

// A view's records are what its query gives: only the engine's upkeep of that view, or an
// import bringing them back, writes them.
Status refuse_view_write(const sql::DefineTableStatement& tb, const Options& opt,
                         const StatementView& stm) {
    if (stm.kind == StatementKind::Select || stm.kind == StatementKind::Other || opt.import())
        return {};
    if (!tb.view || opt.upkept_view() == tb.name) return {};
    return Error::make(ErrorKind::TableIsView, tb.name);
}

// The writing kinds whose paths do not check the record's kind: the kinds that do
// (verify_record_kind) refuse a write to a view with the table that check reads anyway.
bool writes_unchecked_kind(StatementKind kind) {
    return kind == StatementKind::Update || kind == StatementKind::Delete;
}

}  // namespace

Result<bool> permission_allows(const sql::Permission& p, const Context& ctx, const Options& opt,
                               const DocumentView& view) {
    if (std::holds_alternative<sql::Permission::None>(p.v)) return false;
    const auto* specific = std::get_if<sql::Permission::Specific>(&p.v);
    if (!specific) return true;
    // A permission expression may itself read tables with permissions: it runs without them.
    const Options unchecked = opt.with_perms(false);
    const sql::CursorDoc cursor = view.cursor();
    const Value v = QVR_TRY(specific->cond.compute(ctx, unchecked, &cursor));
    return v.is_truthy();
}

Status verify_record_kind(Document& doc, const Definitions& defs, const Context& ctx,
                          const Options& opt, const StatementView& stm) {
    const auto tb = QVR_TRY(defs.table(ctx, opt));
    if (tb->view) QVR_CHECK(refuse_view_write(*tb, opt, stm));
    const bool normal = std::holds_alternative<sql::TableType::Normal>(tb->kind.v);
    const bool relation_table = std::holds_alternative<sql::Relation>(tb->kind.v);
    bool is_relation = false;
    switch (stm.kind) {
        case StatementKind::Create:
        case StatementKind::Upsert:
            break;
        case StatementKind::Relate:
            is_relation = true;
            break;
        case StatementKind::Insert:
            is_relation = doc.extras.is_relate();
            break;
        default:
            return {};
    }
    if (is_relation && normal) return table_check(doc, true, tb->kind);
    if (!is_relation && relation_table) return table_check(doc, false, tb->kind);
    return {};
}

Status verify_condition(Document& doc, const Definitions& defs, const Context& ctx,
                        const Options& opt, const StatementView& stm) {
    // Keys-only and count scans carry no values to test.
    if (doc.record_strategy != RecordStrategy::KeysAndValues) return {};
    if (stm.cond == nullptr) return {};
    const bool reduced =
        QVR_TRY(compute_reduced_views(doc, defs, ctx, opt, ReducedTarget::Current));
    const sql::CursorDoc cursor = reduced ? doc.current_reduced.cursor() : doc.current.cursor();
    const Value v = QVR_TRY(stm.cond->compute(ctx, opt, &cursor));
    if (!v.is_truthy()) return Error(ErrorKind::Ignore);
    return {};
}

Status precheck_table_permission(Document& doc, const Definitions& defs, const Context& ctx,
                                 const Options& opt, const StatementView& stm) {
    if (!doc.record_id) return {};
    const bool perms = QVR_TRY(iam::check_perms(opt, action_of(stm.kind)));
    if (!perms && !writes_unchecked_kind(stm.kind)) return {};
    const auto tb = QVR_TRY(defs.table(ctx, opt));
    QVR_CHECK(refuse_view_write(*tb, opt, stm));
    if (!perms) return {};
    // An expression is decided record by record later; only NONE can be decided up front.
    const sql::Permission& p = permission_for(tb->permissions, stm.kind, doc.is_new());
    if (std::holds_alternative<sql::Permission::None>(p.v)) return Error(ErrorKind::Ignore);
    return {};
}

Status verify_table_permission(Document& doc, const Definitions& defs, const Context& ctx,
                               const Options& opt, const StatementView& stm) {
    if (!doc.record_id) return {};
    if (!QVR_TRY(iam::check_perms(opt, action_of(stm.kind)))) return {};
    QVR_CHECK(check_record_user_level(opt));
    const auto tb = QVR_TRY(defs.table(ctx, opt));
    const sql::Permission& p = permission_for(tb->permissions, stm.kind, doc.is_new());
    // A deleted record is judged as it was stored.
    const DocumentView& view = stm.kind == StatementKind::Delete ? doc.stored : doc.current;
    RaisingScope raising(doc, "permissions of table", tb->name);
    const bool allowed = QVR_TRY(permission_allows(p, ctx, opt, view));
    raising.done();
    if (!allowed) return Error(ErrorKind::Ignore);
    return {};
}

Status Document::verify_record_kind(const Context& ctx, const Options& opt,
                                    const StatementView& stm) {
    return doc::verify_record_kind(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

Status Document::verify_condition(const Context& ctx, const Options& opt,
                                  const StatementView& stm) {
    return doc::verify_condition(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

Status Document::measure_nearest(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (record_strategy != RecordStrategy::KeysAndValues || stm.cond == nullptr || !record_id)
        return {};
    const dbs::PlannerHandleImpl* handle = dbs::PlannerHandleImpl::of(ctx);
    const dbs::PlannedExecutor* qe =
        handle != nullptr ? handle->planner().executor(record_id->tb) : nullptr;
    if (qe == nullptr || !qe->measures()) return {};
    const bool reduced = QVR_TRY(doc::compute_reduced_views(*this, CatalogueDefinitions(*this), ctx,
                                                            opt, ReducedTarget::Current));
    const sql::CursorDoc cursor = reduced ? current_reduced.cursor() : current.cursor();
    return qe->collect_knn(ctx, opt, *record_id, cursor);
}

Status Document::precheck_table_permission(const Context& ctx, const Options& opt,
                                           const StatementView& stm) {
    return doc::precheck_table_permission(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

Status Document::verify_table_permission(const Context& ctx, const Options& opt,
                                         const StatementView& stm) {
    return doc::verify_table_permission(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

}  // namespace engine::doc
