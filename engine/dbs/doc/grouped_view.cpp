#include <limits>
#include <string_view>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/view_ops.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/field_key.hpp"

// Grouped views keep one record per group. A write moves each group it reaches from the values
// its record holds to the new ones in one computation, from the record's contribution before
// and after the write; the group's other rows are read only to find a new minimum or maximum.
// The new values are written as they are, so the write does not depend on how an UPSERT reads
// the record it changes.

namespace engine::doc {

namespace {

using sql::Number;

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

Value binary(Value l, sql::Operator::Variant o, Value r) {
    sql::Expression e;
    e.v = sql::Expression::Binary{std::move(l), sql::Operator{o}, std::move(r)};
    return Value(sql::Box<sql::Expression>(std::move(e)));
}

sql::Idiom meta_path(std::string_view a, std::string_view b = {}) {
    std::vector<sql::Part> parts{sql::Part{sql::Part::Field{"__"}},
                                 sql::Part{sql::Part::Field{std::string(a)}}};
    if (!b.empty()) parts.push_back(sql::Part{sql::Part::Field{std::string(b)}});
    return sql::Idiom(std::move(parts));
}

// Where a group record counts its rows when no aggregate field does.
sql::Idiom group_counter() {
    return meta_path("c");
}

// The exact total of a mean's values, beside its counter: the mean is that total over the
// count, rounded once.
sql::Idiom mean_total(const std::string& digest) {
    return meta_path(digest, "s");
}

// One group's change: the record's value before the write, when it leaves the group, and after
// it, when it joins the group.
struct Sides {
    const DocumentView* leaving = nullptr;
    const DocumentView* joining = nullptr;
};

struct Eval {
    const Context& ctx;
    const Options& opt;

    Result<Value> on(const Value& expr, const DocumentView& record) const {
        const sql::CursorDoc cur = record.cursor();
        return expr.compute(ctx, opt, &cur);
    }
    // The value on each side that has a record.
    Result<std::pair<std::optional<Value>, std::optional<Value>>> sides(const Value& expr,
                                                                        Sides s) const {
        std::pair<std::optional<Value>, std::optional<Value>> out;
        if (s.leaving) out.first = QVR_TRY(on(expr, *s.leaving));
        if (s.joining) out.second = QVR_TRY(on(expr, *s.joining));
        return out;
    }
};

// The step of the sum that leaves the integers, named by its operands.
Error int_overflow(ErrorKind kind, int64_t a, int64_t b) {
    return Error::make(kind, std::to_string(a), std::to_string(b));
}

// kept - leaving + joining in one step, in the kind the engine's sum gives (a float makes a
// float, any decimal a decimal): integers exactly, so that only a total beyond 64 bits fails.
Result<Number> sum_step(const Value& kept, const Number* leaving, const Number* joining) {
    const Number s = kept.number() ? *kept.number() : Number(0);
    auto kind = s.kind();
    for (const Number* n : {leaving, joining})
        if (n && n->kind() > kind) kind = n->kind();
    using Kind = Number::Kind;
    if (kind == Kind::Decimal) {
        Number r(s.to_decimal());
        if (leaving) r = QVR_TRY(Number::try_sub(r, Number(leaving->to_decimal())));
        if (joining) r = QVR_TRY(Number::try_add(r, Number(joining->to_decimal())));
        return r;
    }
    // The integers exactly, then the floats.
    __int128 whole = 0;
    double fraction = 0;
    auto take = [&](const Number& n, int sign) {
        if (n.is_int())
            whole += sign * static_cast<__int128>(n.int_value());
        else
            fraction += sign * n.float_value();
    };
    take(s, 1);
    if (leaving) take(*leaving, -1);
    if (joining) take(*joining, 1);
    if (kind == Kind::Float) return Number(static_cast<double>(whole) + fraction);
    constexpr auto lo = std::numeric_limits<int64_t>::min();
    constexpr auto hi = std::numeric_limits<int64_t>::max();
    if (whole >= lo && whole <= hi) return Number(static_cast<int64_t>(whole));
    const __int128 rest = s.int_value() - static_cast<__int128>(leaving ? leaving->int_value() : 0);
    if (joining && rest >= lo && rest <= hi)
        return int_overflow(ErrorKind::TryAdd, static_cast<int64_t>(rest), joining->int_value());
    return int_overflow(ErrorKind::TrySub, s.int_value(), leaving ? leaving->int_value() : 0);
}

// Whether `a` ranks before `b` in the field's order: the smaller for a minimum.
bool ranks_before(const Value& a, const Value& b, bool minimum) {
    const std::partial_ordering c = a.partial_cmp(b);
    return minimum ? c < 0 : c > 0;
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

namespace {

// The extreme of the group's rows, from the source tables as they now stand: the rows whose
// key is the group's in its exact form, as the view groups them, and that meet the view's
// condition.
Result<Value> recompute_extreme(const Eval& ev, const ViewFieldContext& fc, const Value& arg,
                                bool minimum, bool wants_time) {
    sql::Array shape;
    sql::Array key;
    for (const sql::Group& g : fc.groups) key.items.emplace_back(Value(g.idiom));
    shape.items.emplace_back(std::move(key));
    shape.items.push_back(arg);
    sql::Field field;
    field.v = sql::Field::Single{Value(std::move(shape)), std::nullopt};

    // `=` finds the candidates, an index included; the exact form decides.
    std::optional<Value> where;
    for (size_t i = 0; i < fc.groups.size() && i < fc.group_values.size(); ++i) {
        Value eq = binary(Value(fc.groups[i].idiom), sql::Operator::Equal{}, fc.group_values[i]);
        where =
            where ? binary(std::move(*where), sql::Operator::And{}, std::move(eq)) : std::move(eq);
    }
    if (fc.view->cond) {
        const Value& cond = fc.view->cond->value;
        where = where ? binary(std::move(*where), sql::Operator::And{}, cond) : cond;
    }
    sql::SelectStatement select;
    select.expr.items.push_back(std::move(field));
    select.expr.value = true;
    for (const sql::Table& t : fc.view->what.items) select.what.items.emplace_back(t);
    if (where) select.cond = sql::Cond{std::move(*where)};

    const Value rows =
        QVR_TRY(dbs::compute(sql::Statement(std::move(select)), ev.ctx, ev.opt, nullptr));
    const Value group(sql::Array(fc.group_values));
    Value best;
    const sql::Array* list = rows.get_if<sql::Array>();
    if (!list) return best;
    for (const Value& row : list->items) {
        const sql::Array* pair = row.get_if<sql::Array>();
        if (!pair || pair->items.size() != 2 || !sql::same_form(pair->items[0], group)) continue;
        const Value& v = pair->items[1];
        if (wants_time ? !v.is<sql::Datetime>() : !v.is<sql::Number>()) continue;
        if (best.is_none() || ranks_before(v, best, minimum)) best = v;
    }
    return best;
}

}  // namespace

Status Document::update_group_record(const Context& ctx, const Options& opt,
                                     const sql::DefineTableStatement& def,
                                     const ViewFieldContext& fc, const DocumentView* leaving,
                                     const DocumentView* joining) {
    sql::Id gid;
    gid.v = sql::Array(fc.group_values);
    const sql::Thing rid{def.name, std::move(gid)};
    const std::shared_ptr<const Value> held =
        QVR_TRY(ctx.tx()->get_record(*opt.ns(), *opt.db(), def.name, rid.id));
    const Value& kept = *held;
    // A group without a record holds no contribution to take out.
    if (kept.is_none()) leaving = nullptr;
    if (!leaving && !joining) return {};
    const Sides sides{leaving, joining};
    const Eval ev{ctx, opt};

    // The group's rows before and after, read from whichever counter the view keeps.
    std::optional<sql::Idiom> counter;
    bool untracked = false;
    std::vector<std::pair<sql::Idiom, Value>> sets;
    std::vector<sql::Idiom> counters;
    const int64_t delta = (joining ? 1 : 0) - (leaving ? 1 : 0);
    auto rows_before = [&](const sql::Idiom& path) {
        const Value v = kept.pick(path.parts);
        const Number* n = v.number();
        return n && n->is_int() ? n->int_value() : 0;
    };

    // The view's kept fields, and the counters among them, so that the group's new number of
    // rows is known before any field moves.
    struct Kept {
        const sql::Field::Single* single;
        sql::Idiom key;
        Aggregate agg;
        const sql::Function::Normal* call;
    };
    std::vector<Kept> fields;
    for (const sql::Field& field : fc.view->expr.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single) continue;
        sql::Idiom key = single->alias ? *single->alias : syn::render_key(single->expr);
        if (is_id(key)) continue;
        const Aggregate agg = aggregate_of(single->expr);
        const sql::Function::Normal* call =
            agg == Aggregate::None ? nullptr
                                   : &std::get<sql::Function::Normal>(
                                         single->expr.get_if<sql::Box<sql::Function>>()->get()->v);
        if (agg == Aggregate::Count && call->args.empty()) {
            if (!counter) counter = key;
        } else if (agg == Aggregate::Sum || agg == Aggregate::Count) {
            untracked = true;
        } else if (agg != Aggregate::None) {
            sql::Idiom c = meta_path(view_counter_name(key), "c");
            if (!counter) counter = c;
            counters.push_back(std::move(c));
        }
        fields.push_back(Kept{single, std::move(key), agg, call});
    }
    if (untracked && !counter) {
        counter = group_counter();
        counters.push_back(*counter);
    }
    const int64_t rows = counter ? rows_before(*counter) + delta : 0;
    // The last row has left: the group's record goes.
    if (counter && rows <= 0) {
        if (kept.is_none()) return {};
        sql::DeleteStatement del;
        del.what.items.emplace_back(rid.clone());
        del.output = sql::Output{sql::Output::None{}};
        QVR_CHECK(dbs::compute(sql::Statement(std::move(del)), ctx, opt, nullptr));
        return {};
    }

    const DocumentView& last = joining ? *joining : *leaving;
    for (Kept& f : fields) {
        const sql::Field::Single* single = f.single;
        sql::Idiom& key = f.key;
        const Aggregate agg = f.agg;
        // A plain field holds the value of the record applied last.
        if (agg == Aggregate::None) {
            sets.emplace_back(std::move(key), QVR_TRY(ev.on(single->expr, last)));
            continue;
        }
        const sql::Function::Normal& call = *f.call;
        const Value before = kept.pick(key.parts);
        if (agg == Aggregate::Count) {
            if (call.args.empty()) {
                sets.emplace_back(std::move(key), Value(rows));
                continue;
            }
            // As the query counts: one for each row whose count of the value is truthy.
            const auto [out, in] = QVR_TRY(ev.sides(single->expr, sides));
            const Number* n = before.number();
            int64_t c = n && n->is_int() ? n->int_value() : 0;
            c += (in && in->is_truthy() ? 1 : 0) - (out && out->is_truthy() ? 1 : 0);
            sets.emplace_back(std::move(key), Value(c));
            continue;
        }
        const Value arg_expr = call.args.empty() ? Value() : call.args.front();
        auto [out, in] = QVR_TRY(ev.sides(arg_expr, sides));
        const bool wants_time = agg == Aggregate::TimeMin || agg == Aggregate::TimeMax;
        for (const std::optional<Value>* v : {&out, &in})
            if (*v && (wants_time ? !(*v)->is<sql::Datetime>() : !(*v)->is<sql::Number>()))
                return invalid_aggregation(call.name, def.name, wants_time ? "datetime" : "number",
                                           **v);
        // A contribution the write did not change moves nothing.
        if (out && in && sql::same_form(*out, *in)) {
            out.reset();
            in.reset();
        }
        switch (agg) {
            case Aggregate::Sum:
                if (!out && !in) break;
                sets.emplace_back(std::move(key),
                                  Value(QVR_TRY(sum_step(before, out ? out->number() : nullptr,
                                                         in ? in->number() : nullptr))));
                break;
            case Aggregate::Min:
            case Aggregate::Max:
            case Aggregate::TimeMin:
            case Aggregate::TimeMax: {
                const bool minimum = agg == Aggregate::Min || agg == Aggregate::TimeMin;
                Value next = before;
                if (out && (before.is_none() || *out == before)) {
                    // The extreme may have left: a joining value at least as far keeps it,
                    // else the group's rows tell.
                    if (in && !before.is_none() && !ranks_before(before, *in, minimum))
                        next = std::move(*in);
                    else
                        next = QVR_TRY(recompute_extreme(ev, fc, arg_expr, minimum, wants_time));
                } else if (in && (before.is_none() || ranks_before(*in, before, minimum))) {
                    next = std::move(*in);
                }
                sets.emplace_back(std::move(key), std::move(next));
                break;
            }
            default: {
                const std::string digest = view_counter_name(key);
                sql::Idiom total_path = mean_total(digest);
                const Value kept_total = kept.pick(total_path.parts);
                Number total(sql::Decimal(0));
                if (const Number* t = kept_total.number()) {
                    total = *t;
                } else if (const Number* m = before.number()) {
                    // A record kept before the total was: its mean times its count.
                    total =
                        QVR_TRY(Number::try_mul(*m, Number(rows_before(meta_path(digest, "c")))));
                }
                if (out)
                    total = QVR_TRY(Number::try_sub(
                        total, Number(QVR_TRY(sql::coerce_to_decimal(std::move(*out))))));
                if (in)
                    total = QVR_TRY(Number::try_add(
                        total, Number(QVR_TRY(sql::coerce_to_decimal(std::move(*in))))));
                Number mean = QVR_TRY(Number::try_div(total, Number(rows)));
                sets.emplace_back(std::move(key), Value(mean));
                sets.emplace_back(std::move(total_path), Value(total));
                break;
            }
        }
    }
    for (sql::Idiom& c : counters) sets.emplace_back(std::move(c), Value(rows));

    // Nothing the record keeps changes: no write.
    bool changes = kept.is_none();
    for (const auto& [path, value] : sets)
        if (!changes && !sql::same_form(kept.pick(path.parts), value)) changes = true;
    if (!changes) return {};

    std::vector<sql::Assignment> assignments;
    assignments.reserve(sets.size());
    for (auto& [path, value] : sets)
        assignments.emplace_back(std::move(path), sql::Operator{sql::Operator::Equal{}},
                                 std::move(value));
    sql::UpsertStatement up;
    up.what.items.emplace_back(rid.clone());
    up.data = sql::Data{sql::Data::SetExpression{std::move(assignments)}};
    up.output = sql::Output{sql::Output::None{}};
    QVR_CHECK(dbs::compute(sql::Statement(std::move(up)), ctx, opt, nullptr));
    return {};
}

}  // namespace engine::doc
