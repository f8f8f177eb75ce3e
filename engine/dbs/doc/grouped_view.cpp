#include <string_view>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/view_ops.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/field_key.hpp"

// Grouped views keep one record per group, updated from one source record's contribution at a
// time: plain fields take the record's values, aggregates move by the SET entries of
// view_ops.hpp, and a DELETE removes a group record whose records have all left.

namespace engine::doc {

namespace {

enum class Aggregate : uint8_t { None, Count, Sum, Min, Max, Mean, TimeMin, TimeMax };

Aggregate aggregate_of(const Value& expr) {
    const auto* call = expr.get_if<sql::Box<sql::Function>>();
    if (!call) return Aggregate::None;
    const auto* normal = std::get_if<sql::Function::Normal>(&(*call)->v);
    if (!normal) return Aggregate::None;
    static constexpr std::pair<std::string_view, Aggregate> kNames[] = {
        {"count", Aggregate::Count},       {"math::sum", Aggregate::Sum},
        {"math::min", Aggregate::Min},     {"math::max", Aggregate::Max},
        {"math::mean", Aggregate::Mean},   {"time::min", Aggregate::TimeMin},
        {"time::max", Aggregate::TimeMax},
    };
    for (const auto& [name, agg] : kNames)
        if (normal->name == name) return agg;
    return Aggregate::None;
}

bool is_id(const sql::Idiom& key) {
    if (key.parts.size() != 1) return false;
    const auto* f = std::get_if<sql::Part::Field>(&key.parts.front().v);
    return f && f->name == "id";
}

Error invalid_aggregation(std::string_view name, const std::string& table, std::string_view what,
                          const Value& found) {
    return Error::make(
        ErrorKind::InvalidAggregation, std::string(name), table,
        "This function expects a " + std::string(what) + " but found " + sql::message_text(found));
}

Value grouped_binary(Value l, sql::Operator op, Value r) {
    sql::Expression e;
    e.v = sql::Expression::Binary{std::move(l), std::move(op), std::move(r)};
    return Value(sql::Box<sql::Expression>(std::move(e)));
}

// Where a group record counts its records when no aggregate field does: a total of 0 cannot
// tell an empty group from one whose values cancel out.
sql::Idiom group_counter() {
    return sql::Idiom({sql::Part{sql::Part::Field{"__"}}, sql::Part{sql::Part::Field{"c"}}});
}

}  // namespace

Result<std::vector<Value>> Document::group_key(const Context& ctx, const Options& opt,
                                               std::span<const sql::Group> groups,
                                               const DocumentView& record) {
    const sql::CursorDoc cur = record.cursor();
    std::vector<Value> key;
    key.reserve(groups.size());
    for (const sql::Group& g : groups)
        key.push_back(QVR_TRY(Value(g.idiom).compute(ctx, opt, &cur)));
    return key;
}

Status Document::update_group_record(const Context& ctx, const Options& opt,
                                     const sql::DefineTableStatement& def,
                                     const ViewFieldContext& fc, const DocumentView& record) {
    const sql::CursorDoc cur = record.cursor();
    const bool removing = fc.removing;
    ViewOps set_ops;
    ViewOps del_ops;
    // Whether some field's delete condition tells when the group is empty, and whether some
    // field needs one that its own value cannot give.
    bool tracked = false;
    bool untracked = false;
    for (const sql::Field& field : fc.view->expr.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single) continue;
        sql::Idiom key = single->alias ? *single->alias : syn::render_key(single->expr);
        if (is_id(key)) continue;
        const Aggregate agg = aggregate_of(single->expr);
        if (agg == Aggregate::None) {
            Value v = QVR_TRY(single->expr.compute(ctx, opt, &cur));
            set_ops.emplace_back(std::move(key), sql::Operator{sql::Operator::Equal{}},
                                 std::move(v));
            continue;
        }
        const auto& call = std::get<sql::Function::Normal>(
            single->expr.get_if<sql::Box<sql::Function>>()->get()->v);
        if (agg == Aggregate::Count) {
            Value v = QVR_TRY(single->expr.compute(ctx, opt, &cur));
            // count() counts the group's records exactly; a count of something else is a total.
            if (call.args.empty()) {
                view_increment(set_ops, del_ops, removing, std::move(key), std::move(v));
                tracked = true;
            } else {
                view_sum(set_ops, removing, std::move(key), std::move(v));
                untracked = true;
            }
            continue;
        }
        Value arg =
            call.args.empty() ? Value() : QVR_TRY(call.args.front().compute(ctx, opt, &cur));
        const bool wants_time = agg == Aggregate::TimeMin || agg == Aggregate::TimeMax;
        if (wants_time ? !arg.is<sql::Datetime>() : !arg.is<sql::Number>())
            return invalid_aggregation(call.name, def.name, wants_time ? "datetime" : "number",
                                       arg);
        switch (agg) {
            case Aggregate::Sum:
                view_sum(set_ops, removing, std::move(key), std::move(arg));
                untracked = true;
                break;
            case Aggregate::Min:
            case Aggregate::TimeMin:
                QVR_CHECK(view_min(set_ops, del_ops, fc, field, std::move(key), std::move(arg)));
                tracked = true;
                break;
            case Aggregate::Max:
            case Aggregate::TimeMax:
                QVR_CHECK(view_max(set_ops, del_ops, fc, field, std::move(key), std::move(arg)));
                tracked = true;
                break;
            default: {
                sql::Decimal d = QVR_TRY(sql::coerce_to_decimal(std::move(arg)));
                view_mean(set_ops, del_ops, removing, std::move(key), Value(sql::Number(d)));
                tracked = true;
                break;
            }
        }
    }
    if (untracked && !tracked)
        view_increment(set_ops, del_ops, removing, group_counter(), Value(1));

    sql::Id gid;
    gid.v = sql::Array(fc.group_values);
    const sql::Thing rid{def.name, std::move(gid)};

    sql::UpsertStatement up;
    up.what.items.emplace_back(rid.clone());
    up.data = sql::Data{sql::Data::SetExpression{std::move(set_ops)}};
    up.output = sql::Output{sql::Output::None{}};
    QVR_CHECK(dbs::compute(sql::Statement(std::move(up)), ctx, opt, nullptr));
    if (del_ops.empty()) return {};

    std::optional<Value> cond;
    for (auto& [path, op, value] : del_ops) {
        Value c = grouped_binary(Value(std::move(path)), std::move(op), std::move(value));
        cond = cond ? grouped_binary(std::move(*cond), sql::Operator{sql::Operator::Or{}},
                                     std::move(c))
                    : std::move(c);
    }
    sql::DeleteStatement del;
    del.what.items.emplace_back(rid.clone());
    del.cond = sql::Cond{std::move(*cond)};
    del.output = sql::Output{sql::Output::None{}};
    QVR_CHECK(dbs::compute(sql::Statement(std::move(del)), ctx, opt, nullptr));
    return {};
}

}  // namespace engine::doc
