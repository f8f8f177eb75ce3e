#include "engine/dbs/doc/plain_select.hpp"

#include "engine/dbs/doc/definitions.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/value/key_order.hpp"
#include "engine/sql/value/value_ops.hpp"

namespace engine::doc {

namespace {

// Computing the condition takes a few levels (the expression, its operands, what they reach):
// below this the full path may fail for depth, so it is left to say so.
constexpr uint32_t kLeastDepth = 8;
// The stack the full path would have left at its checks: theirs, and more than the frames
// between here and them.
constexpr std::size_t kReserve = exe::default_stack_reserve + (std::size_t{16} << 10);

// Removes the metadata field from the record. An object's keys are in order, and most
// records' first key already sorts after the field's name: they have none to look for.
void cut_meta(Value& record) {
    const sql::Idiom& meta = sql::reserved_field_meta();
    if (const sql::Object* o = record.object()) {
        const std::string_view name = std::get<sql::Part::Field>(meta.parts.front().v).name;
        if (o->entries.empty() || sql::key_less(name, o->entries.front().first)) return;
    }
    record.cut(meta.parts);
}

}  // namespace

std::optional<PlainSelect> PlainSelect::of(const Context& ctx, const Options& opt,
                                           const StatementView& stm) {
    if (stm.kind != StatementKind::Select || stm.has_group() || stm.select->omit ||
        !whole_record(stm.select->expr))
        return std::nullopt;
    // The view right covers the table's and the fields' permissions alike.
    Result<bool> perms = iam::check_perms(opt, iam::Action::View);
    if (!perms || *perms) return std::nullopt;
    std::vector<dbs::FieldComparison> cond;
    if (stm.cond != nullptr) {
        if (opt.depth() < kLeastDepth) return std::nullopt;
        std::optional<std::vector<dbs::FieldComparison>> all =
            dbs::field_comparisons(*stm.cond, ctx);
        if (!all) return std::nullopt;
        cond = std::move(*all);
    }
    return PlainSelect(opt.with_futures(true), std::move(cond));
}

std::optional<bool> PlainSelect::holds(const Value& record) const {
    if (cond_.empty()) return true;
    const sql::Object* obj = record.object();
    if (obj == nullptr) return std::nullopt;
    static const Value none;
    for (const dbs::FieldComparison& c : cond_) {
        // The idiom of one field reads the entry, or NONE when there is none.
        const Value* field = obj->get(c.field);
        if (field == nullptr) field = &none;
        if (!dbs::is_scalar(*field)) return std::nullopt;
        const bool holds = c.field_right ? sql::comparison_holds(c.op, c.operand, *field)
                                         : sql::comparison_holds(c.op, *field, c.operand);
        // The first falsy side is the condition's value.
        if (!holds) return false;
    }
    return true;
}

Result<std::optional<Value>> PlainSelect::output(const Context& ctx, ProcessedRecord& rec) const {
    if (!rec.value_is_own || !rec.record_id || rec.generate_table ||
        rec.record_strategy != RecordStrategy::KeysAndValues)
        return std::nullopt;
    auto* content = std::get_if<dbs::RecordContent::Value>(&rec.content.v);
    // A missing record is skipped by the full path's own check.
    if (content == nullptr || !content->value || content->value.use_count() != 1 ||
        content->value->is_none())
        return std::nullopt;
    // No one else holds it (value_is_own, one owner).
    return output(ctx, const_cast<Value&>(*content->value), rec.value_is_plain);
}

Result<std::optional<Value>> PlainSelect::output(const Context& ctx, Value& own, bool plain) const {
    if (!QVR_TRY(take(ctx, own, plain))) return std::nullopt;
    return Result<std::optional<Value>>(std::move(own));
}

Result<bool> PlainSelect::take(const Context& ctx, Value& own, bool plain) const {
    // Records of a cancelled or timed-out statement are skipped, as on the full path.
    if (ctx.done(true)) return Error(ErrorKind::Ignore);
    if (!exe::stack_has_room(kReserve)) return false;
    // A record read in its plain stored form holds only data that computes to itself.
    if (!plain && !sql::computes_to_itself(own, output_opt_)) return false;
    const std::optional<bool> passes = holds(own);
    if (!passes) return false;
    if (!*passes) return Error(ErrorKind::Ignore);
    // Cut where it is: the row is the record itself.
    cut_meta(own);
    return true;
}

Result<std::optional<Value>> plain_select_output(const Context& ctx, const Options& opt,
                                                 const StatementView& stm, ProcessedRecord& rec) {
    const std::optional<PlainSelect> plain = PlainSelect::of(ctx, opt, stm);
    if (!plain) return std::nullopt;
    return plain->output(ctx, rec);
}

}  // namespace engine::doc
