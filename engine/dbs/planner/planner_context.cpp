/*
 * Reduces one statement to the facts the planner asks about and answers questions on them. `make`
 * ranks the statement's kind, checks the permission that rank calls for, and then borrows pointers
 * to the clauses its kind may have, leaving the others null. The later questions read those
 * pointers and take null as an absent clause. They settle whether an index may stand in for the
 * ORDER BY, and how little of each record a scan can read without changing the result.
 */
#include "engine/dbs/planner/planner_context.hpp"

#include <algorithm>

#include "engine/iam/check.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/field_key.hpp"

namespace engine::dbs {

namespace {

// No case yields Live or Show. A kind without a case becomes Other, which ranks after Select and
// is therefore checked with the Edit action in `make`.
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

// An argument would have to be computed from the record, so `count(age)` does not qualify while
// `count()` does.
bool is_count_call(const sql::Field& f) {
    const auto* single = std::get_if<sql::Field::Single>(&f.v);
    if (single == nullptr) return false;
    const auto* fn = single->expr.get_if<sql::Box<sql::Function>>();
    if (fn == nullptr) return false;
    const auto* normal = std::get_if<sql::Function::Normal>(&(*fn)->v);
    return normal != nullptr && normal->name == "count" && normal->args.empty();
}

const sql::Function* function_of(const sql::Value& v) {
    const auto* fn = v.get_if<sql::Box<sql::Function>>();
    return fn != nullptr ? &**fn : nullptr;
}

// Whether the rows of the projection give `field` (one field part) as the record holds it: no
// item but the field itself writes into it, and none names its output when it runs; or the
// rows are the field's values (VALUE).
bool rows_hold_field(const sql::Fields& fields, const sql::Idiom& field) {
    // With VALUE the rows are bare values, so exactly one item must be the field: `VALUE age`
    // holds `age`, `VALUE age + 1` does not.
    if (fields.value) {
        const auto* single = fields.items.size() == 1
                                 ? std::get_if<sql::Field::Single>(&fields.items[0].v)
                                 : nullptr;
        const auto* idiom = single != nullptr ? single->expr.get_if<sql::Idiom>() : nullptr;
        return idiom != nullptr && *idiom == field;
    }
    for (const sql::Field& f : fields.items) {
        const auto* single = std::get_if<sql::Field::Single>(&f.v);
        if (single == nullptr) continue;
        if (const sql::Function* fn = function_of(single->expr)) {
            const auto* normal = std::get_if<sql::Function::Normal>(&fn->v);
            if (normal != nullptr &&
                (normal->name == "type::field" || normal->name == "type::fields"))
                return false;
        }
        const auto* idiom = single->expr.get_if<sql::Idiom>();
        if (idiom != nullptr &&
            std::any_of(idiom->parts.begin(), idiom->parts.end(), [](const sql::Part& p) {
                // A path with an aliased graph part is refused outright, without comparing that
                // alias with `field`.
                const auto* g = std::get_if<sql::Box<sql::Graph>>(&p.v);
                return g != nullptr && (*g)->alias;
            }))
            return false;
        // Comparing first parts finds each item that writes at or below the field. For the field
        // `age`, an item keyed `name` is passed over, while one keyed `age.low` goes on to the
        // next test and fails it.
        const sql::Idiom key = single->alias ? *single->alias : syn::render_key(single->expr);
        if (key.parts.empty() || !(key.parts.front() == field.parts.front())) continue;
        // For the field `age`, the item `age` passes, but `name AS age` fails: its key is right
        // and its value comes from elsewhere.
        if (!(key == field) || idiom == nullptr || !(*idiom == field)) return false;
    }
    return true;
}

}  // namespace

Result<PlannerContext> PlannerContext::make(const sql::Context& ctx, const sql::Options& opt,
                                            const StatementView& stm, const sql::With* with) {
    const PlannedKind kind = planned_kind(stm.kind);
    // Relies on the order of PlannedKind: a new kind placed before Select would be checked as a
    // mere reader.
    const iam::Action action = kind <= PlannedKind::Select ? iam::Action::View : iam::Action::Edit;
    // Runs before the namespace and database tests, so when several would fail the caller gets the
    // permission error.
    const bool is_perm = QVR_TRY(iam::check_perms(opt, action));
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    PlannerContext pc{ctx, opt, *opt.ns(), *opt.db(), stm, kind};
    pc.is_perm = is_perm;
    // For a reader the first check already was the View one. A writer was checked for Edit, which
    // says nothing about what it may view, so it needs a second decision.
    pc.judges_cut_views =
        action == iam::Action::View ? is_perm : QVR_TRY(iam::check_perms(opt, iam::Action::View));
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

// Null stands alike for no ORDER BY, an ordering that is not a list, and an empty list.
const sql::Order* PlannerContext::first_order() const {
    if (order == nullptr) return nullptr;
    const auto* list = std::get_if<sql::OrderList>(&order->v);
    return list == nullptr || list->items.empty() ? nullptr : &list->items.front();
}

const sql::Order* PlannerContext::index_order() const {
    const sql::Order* first = first_order();
    // The size test comes before `front()`, so a path without parts is refused and not read.
    if (first == nullptr || first->collate || first->numeric || first->value.parts.size() != 1 ||
        !std::holds_alternative<sql::Part::Field>(first->value.parts.front().v))
        return nullptr;
    return fields == nullptr || rows_hold_field(*fields, first->value) ? first : nullptr;
}

// An empty projection is false, and so is a mixed one such as `count(), name`.
bool PlannerContext::only_count_projection() const {
    if (fields == nullptr || fields->items.empty()) return false;
    for (const sql::Field& f : fields->items)
        if (!is_count_call(f)) return false;
    return true;
}

// Each test that demands the full record returns early, so the cheaper strategies at the end can
// assume there is no unanswered condition, no grouping by fields and no sort list.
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
    // A lone `count()` under a GROUP clause without items needs just one total, hence Count.
    // Without GROUP it yields a row per record, so the keys must still be walked.
    return group != nullptr ? Count : KeysOnly;
}

}  // namespace engine::dbs
