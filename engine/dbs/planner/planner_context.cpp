#include "engine/dbs/planner/planner_context.hpp"

#include "engine/iam/check.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::dbs {

namespace {

PlannedKind planned_kind(StatementKind k) {
    switch (k) {
        case StatementKind::Select:
            return PlannedKind::Select;
        case StatementKind::Create:
            return PlannedKind::Create;
        case StatementKind::Upsert:
            return PlannedKind::Upsert;
        case StatementKind::Update:
            return PlannedKind::Update;
        case StatementKind::Relate:
            return PlannedKind::Relate;
        case StatementKind::Delete:
            return PlannedKind::Delete;
        default:
            return PlannedKind::Other;
    }
}

bool is_count_call(const sql::Field& f) {
    const auto* single = std::get_if<sql::Field::Single>(&f.v);
    if (single == nullptr) return false;
    const auto* fn = single->expr.get_if<sql::Box<sql::Function>>();
    if (fn == nullptr) return false;
    const auto* normal = std::get_if<sql::Function::Normal>(&(*fn)->v);
    return normal != nullptr && normal->name == "count" && normal->args.empty();
}

}  // namespace

Result<PlannerContext> PlannerContext::make(const sql::Context& ctx, const sql::Options& opt,
                                            const StatementView& stm, const sql::With* with) {
    const PlannedKind kind = planned_kind(stm.kind);
    const iam::Action action = kind <= PlannedKind::Select ? iam::Action::View : iam::Action::Edit;
    const bool is_perm = QVR_TRY(iam::check_perms(opt, action));
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    PlannerContext pc{ctx, opt, *opt.ns(), *opt.db(), stm, kind};
    pc.is_perm = is_perm;
    switch (kind) {
        case PlannedKind::Select: {
            const sql::SelectStatement& s = *stm.select;
            pc.fields = &s.expr;
            pc.with = s.with ? &*s.with : nullptr;
            pc.order = s.order ? &*s.order : nullptr;
            pc.cond = stm.cond;
            pc.group = s.group ? &*s.group : nullptr;
            break;
        }
        case PlannedKind::Upsert:
        case PlannedKind::Update:
        case PlannedKind::Delete:
            pc.with = with != nullptr ? with : stm.with();
            pc.cond = stm.cond;
            break;
        default:
            break;
    }
    return pc;
}

const sql::Order* PlannerContext::first_order() const {
    if (order == nullptr) return nullptr;
    const auto* list = std::get_if<sql::OrderList>(&order->v);
    return list == nullptr || list->items.empty() ? nullptr : &list->items.front();
}

bool PlannerContext::only_count_projection() const {
    if (fields == nullptr || fields->items.empty()) return false;
    for (const sql::Field& f : fields->items)
        if (!is_count_call(f)) return false;
    return true;
}

RecordStrategy PlannerContext::record_strategy(bool answered_by_entries,
                                               GrantedPermission granted) const {
    using enum RecordStrategy;
    if (kind == PlannedKind::Upsert || kind == PlannedKind::Update || kind == PlannedKind::Delete)
        return KeysAndValues;
    if (!answered_by_entries && cond != nullptr) return KeysAndValues;
    if (group != nullptr && !group->items.empty()) return KeysAndValues;
    if (first_order() != nullptr) return KeysAndValues;
    const bool specific = granted == GrantedPermission::Specific;
    if (fields == nullptr) return specific ? KeysAndValues : KeysOnly;
    if (!only_count_projection()) return KeysAndValues;
    if (specific) return KeysAndValues;
    return group != nullptr ? Count : KeysOnly;
}

}  // namespace engine::dbs
