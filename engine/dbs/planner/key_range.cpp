#include "engine/dbs/planner/key_range.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/err/error.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::dbs {

namespace {

// The smallest or largest value of one number kind.
sql::Value number_limit(NumberKind kind, bool upper) {
    switch (kind) {
        case NumberKind::Int:
            return sql::Value(upper ? std::numeric_limits<int64_t>::max()
                                    : std::numeric_limits<int64_t>::min());
        case NumberKind::Float:
            return sql::Value(upper ? std::numeric_limits<double>::max()
                                    : -std::numeric_limits<double>::max());
        case NumberKind::Decimal:
            return sql::Value(sql::Number(upper ? sql::Decimal::max() : sql::Decimal::min()));
        case NumberKind::None:
            break;
    }
    return sql::Value();
}

// The prefix values, then `last` (an optional further value), their key forms followed by
// `after` in place of the list's end byte.
Result<kvs::Key> bound_key(std::string_view ns, std::string_view db,
                           const sql::DefineIndexStatement& def, std::span<const sql::Value> prefix,
                           const sql::Value* last, uint8_t after) {
    key::Key k;
    if (last == nullptr) {
        k = QVR_TRY(key::index::Index::prefix_values(ns, db, def.what, def.name, prefix));
    } else {
        std::vector<sql::Value> values(prefix.begin(), prefix.end());
        values.push_back(*last);
        k = QVR_TRY(key::index::Index::prefix_values(ns, db, def.what, def.name, values));
    }
    k.back() = after;
    return kvs::to_key(k);
}

// One end of a range: `upper` for the end key.
Result<kvs::Key> end_key(std::string_view ns, std::string_view db,
                         const sql::DefineIndexStatement& def, std::span<const sql::Value> prefix,
                         const RangeValue& end, NumberKind kind, bool upper) {
    if (end.value->is_none()) {
        if (kind == NumberKind::None)
            return bound_key(ns, db, def, prefix, nullptr, upper ? 0xFF : 0x00);
        const sql::Value limit = number_limit(kind, upper);
        return bound_key(ns, db, def, prefix, &limit, upper ? 0xFF : 0x00);
    }
    // An inclusive end takes in the entries of its value, an exclusive one leaves them out.
    const bool above = upper == end.inclusive;
    return bound_key(ns, db, def, prefix, end.value.get(), above ? 0xFF : 0x00);
}

// The key form of one value, for ordering bounds as the index orders them.
Result<key::Key> value_key(const sql::Value& v) {
    return key::index::Index::prefix_values("", "", "", "", std::span(&v, 1));
}

std::optional<sql::Value> as_int(const sql::Number& n, bool upper) {
    if (n.is_int()) return sql::Value(n.int_value());
    if (n.is_float()) {
        const double f = upper ? std::ceil(n.float_value()) : std::floor(n.float_value());
        if (!(f >= -0x1p63 && f < 0x1p63)) return std::nullopt;
        return sql::Value(static_cast<int64_t>(f));
    }
    // Rounded outward, as a float is: truncation would leave out the Ints between a bound of
    // -2.5 (lower) or 2.5 (upper) and zero.
    const sql::Decimal& d = n.decimal_value();
    auto whole = d.trunc_i128();
    if (!d.is_integer()) {
        if (upper && !d.is_sign_negative()) ++whole;
        if (!upper && d.is_sign_negative()) --whole;
    }
    if (whole < std::numeric_limits<int64_t>::min() || whole > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return sql::Value(static_cast<int64_t>(whole));
}

sql::Value as_float(const sql::Number& n) {
    if (n.is_int()) return sql::Value(static_cast<double>(n.int_value()));
    if (n.is_float()) return sql::Value(n.float_value());
    return sql::Value(n.decimal_value().to_f64());
}

std::optional<sql::Value> as_decimal(const sql::Number& n) {
    if (n.is_int()) return sql::Value(sql::Number(sql::Decimal(n.int_value())));
    if (n.is_float()) {
        auto d = sql::Decimal::from_f64(n.float_value());
        if (!d) return std::nullopt;
        return sql::Value(sql::Number(*d));
    }
    return sql::Value(n);
}

}  // namespace

Result<KeyRange> prefix_key_range(std::string_view ns, std::string_view db,
                                  const sql::DefineIndexStatement& def,
                                  std::span<const sql::Value> prefix, const RangeBounds& b) {
    KeyRange r;
    // Both ends open: the prefix's key, once, ended below and above every entry.
    if (b.from.value->is_none() && b.to.value->is_none() && b.number_kind == NumberKind::None) {
        r.beg = QVR_TRY(bound_key(ns, db, def, prefix, nullptr, 0x00));
        r.end = r.beg;
        r.end.back() = '\xff';
        return r;
    }
    r.beg = QVR_TRY(end_key(ns, db, def, prefix, b.from, b.number_kind, false));
    r.end = QVR_TRY(end_key(ns, db, def, prefix, b.to, b.number_kind, true));
    return r;
}

Result<KeyRange> number_region(std::string_view ns, std::string_view db,
                               const sql::DefineIndexStatement& def,
                               std::span<const sql::Value> prefix, NumberKind kind,
                               const KeyRange* column) {
    const sql::Value sample = kind == NumberKind::Float ? sql::Value(0.0)
                              : kind == NumberKind::Decimal
                                  ? sql::Value(sql::Number(sql::Decimal(0)))
                                  : sql::Value(int64_t{0});
    // The prefix's key, whose end byte the column's bounds replace.
    const size_t base =
        column != nullptr
            ? column->beg.size()
            : QVR_TRY(key::index::Index::prefix_values(ns, db, def.what, def.name, prefix)).size();
    std::vector<sql::Value> values(prefix.begin(), prefix.end());
    values.push_back(sample);
    key::Key k = QVR_TRY(key::index::Index::prefix_values(ns, db, def.what, def.name, values));
    // The value's variant tag, then the number's type tag: four bytes each.
    const size_t cut = base - 1 + (kind == NumberKind::None ? 4 : 8);
    k.resize(cut);
    KeyRange r{kvs::to_key(k), kvs::to_key(k)};
    r.end.push_back('\xff');
    return r;
}

Result<std::pair<RangeValue, RangeValue>> reduce_range_conditions(
    const std::vector<std::pair<sql::Operator, Shared<sql::Value>>>& ranges) {
    struct Bound {
        key::Key key;
        bool flag;
        Shared<sql::Value> value;
    };
    std::vector<Bound> lower, upper;
    for (const auto& [op, value] : ranges) {
        key::Key k = QVR_TRY(value_key(*value));
        using O = sql::Operator;
        if (std::holds_alternative<O::LessThan>(op.v))
            upper.push_back({std::move(k), false, value});
        else if (std::holds_alternative<O::LessThanOrEqual>(op.v))
            upper.push_back({std::move(k), true, value});
        else if (std::holds_alternative<O::MoreThan>(op.v))
            lower.push_back({std::move(k), true, value});
        else if (std::holds_alternative<O::MoreThanOrEqual>(op.v))
            lower.push_back({std::move(k), false, value});
        else
            return Error::make(ErrorKind::Unreachable,
                               "Invalid operator for range extraction " + sql::to_text(op));
    }
    // Descending by key, then with the flag set first.
    const auto order = [](const Bound& a, const Bound& b) {
        if (a.key != b.key) return a.key > b.key;
        return a.flag && !b.flag;
    };
    std::stable_sort(lower.begin(), lower.end(), order);
    std::stable_sort(upper.begin(), upper.end(), order);
    RangeValue from, to;
    if (!lower.empty()) from = RangeValue{lower.front().value, !lower.front().flag};
    if (!upper.empty()) to = RangeValue{upper.back().value, upper.back().flag};
    return std::pair{std::move(from), std::move(to)};
}

std::vector<RangeBounds> numeric_range_variants(const RangeValue& from, const RangeValue& to) {
    const sql::Number* f = from.value->get_if<sql::Number>();
    const sql::Number* t = to.value->get_if<sql::Number>();
    const bool from_open = from.value->is_none(), to_open = to.value->is_none();
    if ((f == nullptr && !from_open) || (t == nullptr && !to_open) || (from_open && to_open))
        return {};
    const auto shared = [](sql::Value v) {
        return std::make_shared<const sql::Value>(std::move(v));
    };
    std::vector<RangeBounds> out;
    // Int: every number bound must have an Int form.
    {
        std::optional<sql::Value> fi = f ? as_int(*f, false) : std::nullopt;
        std::optional<sql::Value> ti = t ? as_int(*t, true) : std::nullopt;
        if ((f == nullptr || fi) && (t == nullptr || ti))
            out.push_back(
                RangeBounds{f ? RangeValue{shared(std::move(*fi)), from.inclusive} : RangeValue{},
                            t ? RangeValue{shared(std::move(*ti)), to.inclusive} : RangeValue{},
                            NumberKind::Int});
    }
    out.push_back(RangeBounds{f ? RangeValue{shared(as_float(*f)), from.inclusive} : RangeValue{},
                              t ? RangeValue{shared(as_float(*t)), to.inclusive} : RangeValue{},
                              NumberKind::Float});
    {
        std::optional<sql::Value> fd = f ? as_decimal(*f) : std::nullopt;
        std::optional<sql::Value> td = t ? as_decimal(*t) : std::nullopt;
        if ((f == nullptr || fd) && (t == nullptr || td))
            out.push_back(
                RangeBounds{f ? RangeValue{shared(std::move(*fd)), from.inclusive} : RangeValue{},
                            t ? RangeValue{shared(std::move(*td)), to.inclusive} : RangeValue{},
                            NumberKind::Decimal});
    }
    return out;
}

}  // namespace engine::dbs
