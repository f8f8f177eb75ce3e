#include <algorithm>
#include <limits>
#include <string_view>

#include "engine/dbs/aggregate.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/view_ops.hpp"
#include "engine/dbs/fields.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/number/number_sum.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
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

using sql::Decimal;
using sql::Number;

// The seven aggregates a group record keeps from each write alone, and `Other`: any other call
// a grouped query aggregates (math::median, array::group, ...), which the group's rows give
// again at each write.
enum class Aggregate : uint8_t { None, Count, Sum, Min, Max, Mean, TimeMin, TimeMax, Other };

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
    return dbs::is_aggregate(**call) ? Aggregate::Other : Aggregate::None;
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

// A total moved by one write, and whether the move was exact: a departing number taken back
// from an exact total then leaves the exact total of the rows that stay.
struct TotalStep {
    Number value;
    bool exact = true;
};

// kept - leaving + joining in decimals, in the first order whose steps stay within the
// decimals: the two numbers against each other first, then the departure first, then the
// arrival first. Nothing when every order leaves them.
std::optional<TotalStep> decimal_step(const Decimal& kept, const Decimal* leaving,
                                      const Decimal* joining) {
    using sql::NumberSum;
    const Decimal none;
    const Decimal out = leaving ? -*leaving : none;
    const Decimal in = joining ? *joining : none;
    auto two = [](const Decimal& a, const Decimal& b,
                  const Decimal& c) -> std::optional<TotalStep> {
        bool exact = true;
        const auto ab = NumberSum::add_decimals(a, b, exact);
        if (!ab) return std::nullopt;
        const auto r = NumberSum::add_decimals(*ab, c, exact);
        if (!r) return std::nullopt;
        return TotalStep{Number(*r), exact};
    };
    if (leaving && joining) {
        bool exact = true;
        if (const auto delta = NumberSum::add_decimals(in, out, exact)) {
            if (auto r = NumberSum::add_decimals(kept, *delta, exact))
                return TotalStep{Number(*r), exact};
        }
    }
    if (auto r = two(kept, out, in)) return r;
    return two(kept, in, out);
}

// kept - leaving + joining in one step, in the kind the engine's sum gives (a float makes a
// float, any decimal a decimal): integers exactly, so that only a total beyond 64 bits fails.
Result<TotalStep> sum_step(const Value& kept, const Number* leaving, const Number* joining) {
    const Number s = kept.number() ? *kept.number() : Number(0);
    auto kind = s.kind();
    for (const Number* n : {leaving, joining})
        if (n && n->kind() > kind) kind = n->kind();
    using Kind = Number::Kind;
    if (kind == Kind::Decimal) {
        const Decimal l = leaving ? leaving->to_decimal() : Decimal();
        const Decimal j = joining ? joining->to_decimal() : Decimal();
        if (auto r = decimal_step(s.to_decimal(), leaving ? &l : nullptr, joining ? &j : nullptr))
            return *r;
        // Beyond the decimals in every order: the departure first names its operands.
        Number r(s.to_decimal());
        if (leaving) r = QVR_TRY(Number::try_sub(r, Number(l)));
        if (joining) r = QVR_TRY(Number::try_add(r, Number(j)));
        return TotalStep{r, false};
    }
    // The integers exactly, then the floats.
    __int128 whole = 0;
    double fraction = 0;
    bool exact = true;
    auto take = [&](const Number& n, int sign) {
        if (n.is_int())
            whole += sign * static_cast<__int128>(n.int_value());
        else
            fraction = sql::NumberSum::add_floats(fraction, sign * n.float_value(), exact);
    };
    take(s, 1);
    if (leaving) take(*leaving, -1);
    if (joining) take(*joining, 1);
    if (kind == Kind::Float) {
        const auto w = static_cast<double>(whole);
        if (static_cast<__int128>(w) != whole) exact = false;
        const double r = sql::NumberSum::add_floats(w, fraction, exact);
        return TotalStep{Number(r), exact};
    }
    constexpr auto lo = std::numeric_limits<int64_t>::min();
    constexpr auto hi = std::numeric_limits<int64_t>::max();
    if (whole >= lo && whole <= hi) return TotalStep{Number(static_cast<int64_t>(whole)), true};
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

Status check_view(const sql::DefineTableStatement& def) {
    if (!def.view) return {};
    // Each source record, or each group, becomes a record of fields: a query answering bare
    // values has nothing to hold them.
    if (def.view->expr.value) return Error::make(ErrorKind::ViewOfValues, def.name);
    if (!def.view->group) return {};
    dbs::NestedParts nested;
    for (const sql::Field& field : def.view->expr.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single) continue;
        const Aggregate agg = aggregate_of(single->expr);
        if (agg != Aggregate::None) {
            // Every aggregate but count gathers its first argument's values: without one, each
            // write would be refused.
            const auto& call = std::get<sql::Function::Normal>(
                single->expr.get_if<sql::Box<sql::Function>>()->get()->v);
            if (agg == Aggregate::Count || !call.args.empty()) continue;
            return Error::make(ErrorKind::InvalidAggregation, call.name, def.name,
                               "This function expects a value to aggregate");
        }
        nested.calls.clear();
        dbs::find_nested_parts(single->expr, nested);
        if (nested.calls.empty()) continue;
        const auto& call = **nested.calls.front()->get_if<sql::Box<sql::Function>>();
        const auto* normal = std::get_if<sql::Function::Normal>(&call.v);
        return Error::make(ErrorKind::InvalidAggregation, normal ? normal->name : std::string(),
                           def.name,
                           "A grouped view keeps an aggregate only as a field of its own, not "
                           "within an expression");
    }
    return {};
}

namespace {

bool is_field_path(const sql::Idiom& i) {
    return !i.parts.empty() && std::all_of(i.parts.begin(), i.parts.end(), [](const sql::Part& p) {
        return std::holds_alternative<sql::Part::Field>(p.v);
    });
}

// Whether writing at `key` may touch what is read at `g`: they start with the same field, or
// either starts otherwise.
bool overlaps(const sql::Idiom& key, const sql::Idiom& g) {
    if (key.parts.empty() || g.parts.empty()) return true;
    const auto* a = std::get_if<sql::Part::Field>(&key.parts.front().v);
    const auto* b = std::get_if<sql::Part::Field>(&g.parts.front().v);
    return !a || !b || a->name == b->name;
}

bool starts_with_fields(const sql::Idiom& g, const sql::Idiom& prefix) {
    if (prefix.parts.size() > g.parts.size()) return false;
    for (size_t i = 0; i < prefix.parts.size(); ++i)
        if (std::get<sql::Part::Field>(g.parts[i].v).name !=
            std::get<sql::Part::Field>(prefix.parts[i].v).name)
            return false;
    return true;
}

sql::Idiom field_key(const sql::Field::Single& f) {
    return f.alias ? *f.alias : syn::render_key(f.expr);
}

// Whether the projection holds the record's own value at the group idiom `g`: every field it
// writes where `g` lies is an unaliased path of fields that `g` starts with, and one is there
// or the projection starts from the whole record. Such a group is read from the record itself.
bool read_as_stored(const sql::Fields& fields, const sql::Idiom& g) {
    if (!is_field_path(g)) return false;
    bool there = false;
    for (const sql::Field& field : fields.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single) {
            there = true;
            continue;
        }
        const sql::Idiom key = field_key(*single);
        if (!overlaps(key, g)) continue;
        const auto* path = single->expr.get_if<sql::Idiom>();
        if (single->alias || !path || !is_field_path(*path) || !(key == *path) ||
            !starts_with_fields(g, *path))
            return false;
        there = true;
    }
    return there;
}

// An expression whose value on a source record is the group's value at `g`, when one is known:
// the idiom itself for a group read from the record, else the expression of the one field
// written at `g`, when the projection writes it as computed. Only a filter for candidates.
std::optional<Value> group_expression(const sql::Fields& fields, const sql::Idiom& g) {
    if (read_as_stored(fields, g)) return Value(g);
    const sql::Field::Single* found = nullptr;
    for (const sql::Field& field : fields.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single || !overlaps(field_key(*single), g)) continue;
        if (found || !(field_key(*single) == g)) return std::nullopt;
        found = single;
    }
    if (!found) return std::nullopt;
    // Aggregates, fields named by their arguments and aliased graph steps are written otherwise.
    if (const auto* call = found->expr.get_if<sql::Box<sql::Function>>()) {
        if (dbs::is_aggregate(**call)) return std::nullopt;
        const auto* normal = std::get_if<sql::Function::Normal>(&(*call)->v);
        if (normal && normal->name.starts_with("type::field")) return std::nullopt;
    } else if (const auto* path = found->expr.get_if<sql::Idiom>()) {
        if (std::any_of(path->parts.begin(), path->parts.end(), [](const sql::Part& p) {
                return std::holds_alternative<sql::Box<sql::Graph>>(p.v);
            }))
            return std::nullopt;
    }
    return found->expr;
}

// The group key of the record at `cur`, as the view's query finds it: each group idiom read
// from the record as the projection gives it, so that an alias names its field's value.
Result<std::vector<Value>> key_of(const Context& ctx, const Options& opt, const sql::View& view,
                                  const sql::CursorDoc& cur) {
    std::vector<Value> key;
    if (!view.group) return key;
    const std::span<const sql::Group> groups(view.group->items);
    key.reserve(groups.size());
    const bool stored = std::all_of(groups.begin(), groups.end(), [&](const sql::Group& g) {
        return read_as_stored(view.expr, g.idiom);
    });
    if (stored) {
        for (const sql::Group& g : groups)
            key.push_back(QVR_TRY(Value(g.idiom).compute(ctx, opt, &cur)));
        return key;
    }
    // As the grouped query does: the projection of the record, with each aggregate giving what
    // it gathers, and the key read from it.
    const Value row = QVR_TRY(dbs::compute_fields(view.expr, ctx, opt, &cur, true));
    for (const sql::Group& g : groups) key.push_back(row.pick(g.idiom.parts));
    return key;
}

}  // namespace

Result<std::vector<Value>> Document::group_key(const Context& ctx, const Options& opt,
                                               const sql::View& view, const DocumentView& record) {
    return key_of(ctx, opt, view, record.cursor());
}

namespace {

// `f` over a row the sources gave back, as the record it is, with its own id.
template <typename F>
auto at_row(const Value& row, F&& f) {
    static const sql::Part id_part{sql::Part::Field{"id"}};
    const Value id = row.pick(std::span<const sql::Part>(&id_part, 1));
    const auto* thing = id.get_if<sql::Box<sql::Thing>>();
    const sql::CursorDoc cur{thing ? &**thing : nullptr, &row, std::nullopt};
    return f(cur);
}

// Whether a field of the view's sources computes a future. A condition reads a future as it
// is stored, not its value, so that a search for the group's rows by their key would miss those
// whose key it computes: they are then told by their key alone.
Result<bool> computes_futures(const Eval& ev, const sql::View& view) {
    for (const sql::Table& t : view.what.items) {
        const auto fields = QVR_TRY(ev.ctx.tx()->all_tb_fields(*ev.opt.ns(), *ev.opt.db(), t.name));
        for (const sql::DefineFieldStatement& f : *fields)
            if (f.value && f.value->is<sql::Box<sql::Future>>()) return true;
    }
    return false;
}

// The group's rows, from the source tables as they now stand: the records whose key is the
// group's in its exact form, as the view groups them, and that meet the view's condition, in
// the order a query over the sources reads them.
Result<std::vector<Value>> read_group_rows(const Eval& ev, const ViewFieldContext& fc) {
    sql::Field field;
    field.v = sql::Field::Single{Value(sql::Param{"this"}), std::nullopt};

    // `=` finds the candidates, an index included; the exact form of the key decides.
    std::optional<Value> where;
    auto also = [&](Value c) {
        where =
            where ? binary(std::move(*where), sql::Operator::And{}, std::move(c)) : std::move(c);
    };
    const bool by_key = !QVR_TRY(computes_futures(ev, *fc.view));
    for (size_t i = 0; by_key && i < fc.groups.size() && i < fc.group_values.size(); ++i)
        if (std::optional<Value> at = group_expression(fc.view->expr, fc.groups[i].idiom))
            also(binary(std::move(*at), sql::Operator::Equal{}, fc.group_values[i]));
    if (fc.view->cond) also(fc.view->cond->value);
    sql::SelectStatement select;
    select.expr.items.push_back(std::move(field));
    select.expr.value = true;
    for (const sql::Table& t : fc.view->what.items) select.what.items.emplace_back(t);
    if (where) select.cond = sql::Cond{std::move(*where)};

    Value found = QVR_TRY(dbs::compute(sql::Statement(std::move(select)), ev.ctx, ev.opt, nullptr));
    std::vector<Value> rows;
    sql::Array* list = found.get_if<sql::Array>();
    if (!list) return rows;
    for (Value& row : list->items) {
        const std::vector<Value> key = QVR_TRY(at_row(
            row, [&](const sql::CursorDoc& cur) { return key_of(ev.ctx, ev.opt, *fc.view, cur); }));
        if (key.size() != fc.group_values.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < key.size(); ++i)
            same = sql::same_form(key[i], fc.group_values[i]);
        if (same) rows.push_back(std::move(row));
    }
    return rows;
}

// The group's rows, read once for one write.
class GroupRows {
  public:
    GroupRows(const Eval& ev, const ViewFieldContext& fc) : ev_(ev), fc_(fc) {}

    Result<const std::vector<Value>*> get() {
        if (!rows_) rows_ = QVR_TRY(read_group_rows(ev_, fc_));
        return &*rows_;
    }
    // `expr` for each row, in order.
    Result<std::vector<Value>> each(const Value& expr) {
        const std::vector<Value>& rows = *QVR_TRY(get());
        std::vector<Value> out;
        out.reserve(rows.size());
        for (const Value& row : rows) {
            out.push_back(QVR_TRY(at_row(row, [&](const sql::CursorDoc& cur) {
                return expr.compute(ev_.ctx, ev_.opt, &cur);
            })));
        }
        return out;
    }

  private:
    const Eval& ev_;
    const ViewFieldContext& fc_;
    std::optional<std::vector<Value>> rows_;
};

// The extreme of the group's values.
Value extreme_of(const std::vector<Value>& values, bool minimum, bool wants_time) {
    Value best;
    for (const Value& v : values) {
        if (wants_time ? !v.is<sql::Datetime>() : !v.is<sql::Number>()) continue;
        if (best.is_none() || ranks_before(v, best, minimum)) best = v;
    }
    return best;
}

// The sum of the group's numbers, taken as a query takes it, in at least the kind `kind`.
Result<TotalStep> total_of(const std::vector<Value>& values, Number::Kind kind, bool decimals) {
    sql::NumberSum sum;
    for (const Value& v : values) {
        const Number* n = v.number();
        if (!n) continue;
        if (decimals)
            QVR_CHECK(sum.add(Number(QVR_TRY(sql::coerce_to_decimal(Value(v))))));
        else
            QVR_CHECK(sum.add(*n));
    }
    // The kind the group's total has taken stays, as its steps keep it.
    const Number total = QVR_TRY(sum.total_in(kind));
    const bool exact = sum.exact();
    return TotalStep{total, exact};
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
    GroupRows group_rows(ev, fc);

    // The group's rows before and after, read from whichever counter the view keeps.
    std::optional<sql::Idiom> counter;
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
        } else if (agg != Aggregate::None && agg != Aggregate::Sum && agg != Aggregate::Count) {
            sql::Idiom c = meta_path(view_counter_name(key), "c");
            if (!counter) counter = c;
            counters.push_back(std::move(c));
        }
        fields.push_back(Kept{single, std::move(key), agg, call});
    }
    // Every group counts its rows, so that it leaves with the last of them.
    if (!counter) {
        counter = group_counter();
        counters.push_back(*counter);
    }
    int64_t rows = rows_before(*counter) + delta;
    // A record kept before its group counted its rows: the rows now stored tell.
    if (!kept.is_none() && !kept.pick(counter->parts).number())
        rows = static_cast<int64_t>(QVR_TRY(group_rows.get())->size());
    // The last row has left: the group's record goes.
    if (rows <= 0) {
        if (kept.is_none()) return {};
        sql::DeleteStatement del;
        del.what.items.emplace_back(rid.clone());
        del.output = sql::Output{sql::Output::None{}};
        QVR_CHECK(dbs::compute(sql::Statement(std::move(del)), ctx, opt, nullptr));
        return {};
    }

    // Where a float or decimal total is known to be the exact total of its rows.
    auto exact_mark = [](const std::string& digest) { return meta_path(digest, "e"); };
    auto kept_exact = [&](const Value& total, const sql::Idiom& mark) {
        const Number* n = total.number();
        return !n || n->is_int() || kept.pick(mark.parts).is_truthy();
    };
    auto set_total = [&](sql::Idiom key, sql::Idiom mark, const TotalStep& step) {
        sets.emplace_back(std::move(mark),
                          step.exact && !step.value.is_int() ? Value(true) : Value());
        sets.emplace_back(std::move(key), Value(step.value));
    };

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
        if (agg == Aggregate::Other) {
            // As the query gives it: the call over the values of the group's rows, which the
            // sources hold with this write. A value the write did not change moves nothing, and
            // a view being filled takes it once a group.
            if (out && in && sql::same_form(*out, *in)) continue;
            if (fc.fill &&
                !fc.fill->settled.insert(sql::to_text(rid) + "\n" + view_counter_name(key)).second)
                continue;
            std::vector<Value> values = QVR_TRY(group_rows.each(arg_expr));
            const Value over(sql::Box<sql::Function>(
                dbs::aggregate_call(**single->expr.get_if<sql::Box<sql::Function>>(),
                                    Value(sql::Array(std::move(values))))));
            sets.emplace_back(std::move(key), QVR_TRY(over.compute(ctx, opt, nullptr)));
            continue;
        }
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
            case Aggregate::Sum: {
                if (!out && !in) break;
                const std::string digest = view_counter_name(key);
                std::string settled;
                if (fc.fill) {
                    // A total this fill already took from all the group's rows holds this row.
                    settled = sql::to_text(rid) + "\n" + digest;
                    if (fc.fill->settled.count(settled)) break;
                }
                sql::Idiom mark = exact_mark(digest);
                // How many float and decimal rows the total holds: its kind is the highest of
                // its rows', as the query's is.
                sql::Idiom floats = meta_path(digest, "f");
                sql::Idiom decimals = meta_path(digest, "d");
                const Number* held_total = before.number();
                const bool known = !held_total || held_total->is_int() ||
                                   kept.pick(floats.parts).number() ||
                                   kept.pick(decimals.parts).number();
                auto moved = [&](const sql::Idiom& path, Number::Kind kind) {
                    int64_t c = rows_before(path);
                    if (out && out->number()->kind() == kind) --c;
                    if (in && in->number()->kind() == kind) ++c;
                    return c;
                };
                const int64_t nf = moved(floats, Number::Kind::Float);
                const int64_t nd = moved(decimals, Number::Kind::Decimal);
                const auto kind = nd > 0   ? Number::Kind::Decimal
                                  : nf > 0 ? Number::Kind::Float
                                           : Number::Kind::Int;
                const bool was_exact = kept_exact(before, mark);
                // A decimal total rounds only at the decimals' end, where the order of its
                // additions decides: one that rounded is the query's, taken from the rows.
                const bool rounds_as_query = out || kind == Number::Kind::Decimal;
                std::optional<Result<TotalStep>> step;
                // A departure the total cannot take back exactly, one that lowers its kind, a
                // decimal total that rounded, or a total kept without its kinds: the group's
                // rows tell.
                const bool again = !known || (held_total && kind < held_total->kind()) ||
                                   (rounds_as_query && !was_exact);
                if (!again) {
                    step = sum_step(before, out ? out->number() : nullptr,
                                    in ? in->number() : nullptr);
                    if (*step && !(*step)->exact && rounds_as_query)
                        step.reset();
                    else if (*step)
                        (*step)->exact = (*step)->exact && was_exact;
                    // While a view is filled its totals are partial: one beyond the integers
                    // is taken whole from its group's rows, which the sources already hold.
                    if (step && !*step && fc.fill) step.reset();
                }
                int64_t f = nf;
                int64_t d = nd;
                if (!step) {
                    const std::vector<Value> values = QVR_TRY(group_rows.each(arg_expr));
                    f = d = 0;
                    for (const Value& v : values)
                        if (const Number* n = v.number()) {
                            f += n->is_float() ? 1 : 0;
                            d += n->is_decimal() ? 1 : 0;
                        }
                    step = total_of(values, Number::Kind::Int, false);
                    // Taken whole while the view is filled: the group's later rows are in it.
                    if (fc.fill) fc.fill->settled.insert(settled);
                }
                const TotalStep done = QVR_TRY(std::move(*step));
                sets.emplace_back(std::move(floats), f > 0 ? Value(f) : Value());
                sets.emplace_back(std::move(decimals), d > 0 ? Value(d) : Value());
                set_total(std::move(key), std::move(mark), done);
                break;
            }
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
                        next = extreme_of(QVR_TRY(group_rows.each(arg_expr)), minimum, wants_time);
                } else if (in && (before.is_none() || ranks_before(*in, before, minimum))) {
                    next = std::move(*in);
                }
                sets.emplace_back(std::move(key), std::move(next));
                break;
            }
            default: {
                const std::string digest = view_counter_name(key);
                sql::Idiom total_path = mean_total(digest);
                sql::Idiom mark = exact_mark(digest);
                const Value kept_total = kept.pick(total_path.parts);
                TotalStep total{Number(Decimal()), true};
                if (const Number* t = kept_total.number()) {
                    total.value = *t;
                    total.exact = kept.pick(mark.parts).is_truthy();
                } else if (const Number* m = before.number()) {
                    // A record kept before the total was: its mean times its count.
                    total.value =
                        QVR_TRY(Number::try_mul(*m, Number(rows_before(meta_path(digest, "c")))));
                    total.exact = false;
                }
                const bool was_exact = total.exact;
                std::optional<Decimal> l;
                std::optional<Decimal> j;
                if (out) l = QVR_TRY(sql::coerce_to_decimal(std::move(*out)));
                if (in) j = QVR_TRY(sql::coerce_to_decimal(std::move(*in)));
                // A total this fill already took from all the group's rows holds this row.
                const std::string settled = fc.fill ? sql::to_text(rid) + "\n" + digest : "";
                const bool taken = fc.fill && fc.fill->settled.count(settled);
                const Decimal t = total.value.to_decimal();
                std::optional<TotalStep> r;
                if (!taken) r = decimal_step(t, l ? &*l : nullptr, j ? &*j : nullptr);
                if (r) total = TotalStep{r->value, was_exact && r->exact};
                // A total that rounded is the query's, taken from the rows; so is one beyond the
                // decimals while the view is filled, whose totals are partial.
                if (!taken && ((r && (l || j) && !total.exact) || (!r && fc.fill))) {
                    total = QVR_TRY(
                        total_of(QVR_TRY(group_rows.each(arg_expr)), Number::Kind::Decimal, true));
                    if (fc.fill) fc.fill->settled.insert(settled);
                } else if (!taken && !r) {
                    // Beyond the decimals in every order: the departure first names its operands.
                    Number n(t);
                    if (l) n = QVR_TRY(Number::try_sub(n, Number(*l)));
                    if (j) n = QVR_TRY(Number::try_add(n, Number(*j)));
                }
                Number mean = QVR_TRY(Number::try_div(total.value, Number(rows)));
                sets.emplace_back(std::move(key), Value(mean));
                sets.emplace_back(std::move(mark), total.exact ? Value(true) : Value());
                sets.emplace_back(std::move(total_path), Value(total.value));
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
    return write_view_record(rid.clone(),
                             sql::Data{sql::Data::SetExpression{std::move(assignments)}},
                             !kept.is_none(), ctx, opt);
}

}  // namespace engine::doc
