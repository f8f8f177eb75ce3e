#include "engine/dbs/stored_condition.hpp"

#include <utility>

#include "engine/iam/check.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value_ops.hpp"

namespace engine::dbs {

namespace {

// Computing the condition takes a few levels (the expression, the idiom, what it reaches);
// below this the pipeline would fail for depth, so it is left to say so.
constexpr uint32_t kLeastDepth = 8;

}  // namespace

bool is_scalar(const sql::Value& v) {
    switch (v.kind()) {
        case sql::ValueKind::None:
        case sql::ValueKind::Null:
        case sql::ValueKind::Bool:
        case sql::ValueKind::Number:
        case sql::ValueKind::Strand:
        case sql::ValueKind::Duration:
        case sql::ValueKind::Datetime:
        case sql::ValueKind::Uuid:
            return true;
        default:
            return false;
    }
}

namespace {

// The name of a path that is one top-level field.
const std::string* single_field(const sql::Value& v) {
    const auto* idiom = v.get_if<sql::Idiom>();
    if (idiom == nullptr || idiom->parts.size() != 1) return nullptr;
    const auto* field = std::get_if<sql::Part::Field>(&idiom->parts.front().v);
    return field == nullptr ? nullptr : &field->name;
}

// The value of an operand that does not depend on the record: a plain literal, or a
// parameter of the query that holds one ($this and $self name the record).
std::optional<sql::Value> fixed_operand(const sql::Value& v, const sql::Context& ctx) {
    if (is_scalar(v)) return v;
    const auto* param = v.get_if<sql::Param>();
    if (param == nullptr || param->name == "this" || param->name == "self") return std::nullopt;
    const sql::Value* bound = ctx.value(param->name);
    if (bound == nullptr || !is_scalar(*bound)) return std::nullopt;
    return *bound;
}

}  // namespace

std::optional<StoredCondition> StoredCondition::of(const sql::Context& ctx, const sql::Options& opt,
                                                   const StatementView& stm) {
    if (stm.kind != StatementKind::Select || stm.cond == nullptr) return std::nullopt;
    if (opt.depth() < kLeastDepth) return std::nullopt;
    // With permissions to check, the condition sees a view reduced by field permissions and
    // table permissions may refuse or fail first.
    Result<bool> perms = iam::check_perms(opt, iam::Action::View);
    if (!perms || *perms) return std::nullopt;

    std::optional<std::vector<FieldComparison>> all = field_comparisons(*stm.cond, ctx);
    if (!all) return std::nullopt;
    StoredCondition out;
    out.all_.reserve(all->size());
    for (FieldComparison& c : *all)
        out.all_.push_back(Comparison{revision::ObjectMemberReader(c.field), std::move(c), {}});
    return out;
}

std::optional<std::vector<FieldComparison>> field_comparisons(const sql::Value& cond,
                                                              const sql::Context& ctx) {
    std::vector<FieldComparison> out;
    // An AND chain, left to right: the first falsy side is the condition's value.
    std::vector<const sql::Value*> pending{&cond};
    while (!pending.empty()) {
        const sql::Value* v = pending.back();
        pending.pop_back();
        const auto* boxed = v->get_if<sql::Box<sql::Expression>>();
        if (boxed == nullptr) return std::nullopt;
        const auto* bin = std::get_if<sql::Expression::Binary>(&(*boxed)->v);
        if (bin == nullptr) return std::nullopt;
        if (std::holds_alternative<sql::Operator::And>(bin->o.v)) {
            pending.push_back(&bin->r);
            pending.push_back(&bin->l);
            continue;
        }
        if (!sql::is_comparison(bin->o)) return std::nullopt;
        const std::string* field = single_field(bin->l);
        const sql::Value* other = &bin->r;
        bool field_right = false;
        if (field == nullptr) {
            field = single_field(bin->r);
            other = &bin->l;
            field_right = true;
        }
        if (field == nullptr) return std::nullopt;
        std::optional<sql::Value> operand = fixed_operand(*other, ctx);
        if (!operand) return std::nullopt;
        out.push_back(FieldComparison{*field, bin->o, std::move(*operand), field_right});
    }
    return out;
}

bool StoredCondition::may_pass(std::span<const uint8_t> stored) {
    for (Comparison& c : all_) {
        // Read into the comparison's own value, whose room serves record after record.
        sql::Value& field = c.read;
        if (!c.field.read_into(stored, field) || !is_scalar(field)) return true;
        const bool holds = c.cmp.field_right
                               ? sql::comparison_holds(c.cmp.op, c.cmp.operand, field)
                               : sql::comparison_holds(c.cmp.op, field, c.cmp.operand);
        if (!holds) return false;
    }
    return true;
}

}  // namespace engine::dbs
