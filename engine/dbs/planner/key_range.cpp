#include "engine/dbs/planner/key_range.hpp"

#include "engine/dbs/planner/nested_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/err/error.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/same_form.hpp"

namespace engine::dbs {

namespace {

constexpr auto kNumberKind = static_cast<uint32_t>(sql::ValueKind::Number);
constexpr auto kDatetimeKind = static_cast<uint32_t>(sql::ValueKind::Datetime);

void append_tag(kvs::Key& k, uint32_t tag) {
    for (int shift = 24; shift >= 0; shift -= 8) k.push_back(static_cast<char>(tag >> shift));
}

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

// The bound of one number kind that takes in every number of that kind the given bound takes
// in, and as few others as it can: the records read are checked against the condition, so a
// bound may reach further but never stop short. An open end (NONE) where the bound cannot be
// put in that kind's terms.
RangeValue open_end() {
    return RangeValue{};
}

RangeValue shared_end(sql::Value v, bool inclusive) {
    return RangeValue{std::make_shared<const sql::Value>(std::move(v)), inclusive};
}

// A whole number `w` (of a fraction when `fraction`) as an Int bound: a fraction's bound is the
// nearest Int inside it, taken in.
RangeValue int_end(double w, bool fraction, bool inclusive) {
    if (!(w >= -0x1p63 && w < 0x1p63)) return open_end();
    return shared_end(sql::Value(static_cast<int64_t>(w)), fraction || inclusive);
}

RangeValue as_int(const sql::Number& n, bool upper, bool inclusive) {
    if (n.is_int()) return shared_end(sql::Value(n.int_value()), inclusive);
    if (n.is_float()) {
        const double f = n.float_value();
        if (std::isnan(f)) return open_end();
        const double w = upper ? std::floor(f) : std::ceil(f);
        return int_end(w, w != f, inclusive);
    }
    const sql::Decimal& d = n.decimal_value();
    auto whole = d.trunc_i128();
    const bool fraction = !d.is_integer();
    if (fraction) {
        if (upper && d.is_sign_negative()) --whole;
        if (!upper && !d.is_sign_negative()) ++whole;
    }
    if (whole < std::numeric_limits<int64_t>::min() || whole > std::numeric_limits<int64_t>::max())
        return open_end();
    return shared_end(sql::Value(static_cast<int64_t>(whole)), fraction || inclusive);
}

RangeValue as_float(const sql::Number& n, bool upper, bool inclusive) {
    if (n.is_float()) {
        const double f = n.float_value();
        if (std::isnan(f)) return open_end();
        // -0.0 is keyed just below 0.0 and equals it: a bound at zero takes both in or leaves
        // both out.
        if (f == 0) return shared_end(sql::Value(upper == inclusive ? 0.0 : -0.0), inclusive);
        return shared_end(sql::Value(f), inclusive);
    }
    // Ints past 2^53 and most decimals have no exact Float: the nearest one may lie on either
    // side, so the bound moves one step outward and takes it in.
    const double f = n.is_int() ? static_cast<double>(n.int_value()) : n.decimal_value().to_f64();
    if (std::isnan(f)) return open_end();
    const double out = std::nextafter(f, upper ? std::numeric_limits<double>::infinity()
                                               : -std::numeric_limits<double>::infinity());
    if (std::isinf(out)) return open_end();
    return shared_end(sql::Value(out), true);
}

// Every decimal of the value of `d`: its shortest text, then with one more trailing zero each
// while the mantissa still fits.
std::vector<sql::Decimal> decimal_texts(const sql::Decimal& d) {
    const sql::Decimal shortest = d.normalize();
    const bool negative = d.is_sign_negative();
    std::vector<sql::Decimal> out{shortest.is_zero() ? *sql::Decimal::from_parts(0, 0, negative)
                                                     : shortest};
    sql::Decimal::u128 m = shortest.mantissa();
    const sql::Decimal::u128 limit = sql::Decimal::u128{1} << 96;
    for (uint32_t s = shortest.scale() + 1; s <= sql::Decimal::kMaxScale && m * 10 < limit; ++s) {
        m *= 10;
        const std::optional<sql::Decimal> x = sql::Decimal::from_parts(m, s, negative);
        if (!x) break;
        out.push_back(*x);
    }
    return out;
}

// Whether the entries of decimals equal to `v` lie under more than one text.
bool has_other_texts(const sql::Value& v) {
    const sql::Number* n = v.get_if<sql::Number>();
    return n != nullptr && n->is_decimal() && decimal_texts(n->decimal_value()).size() > 1;
}

// The decimal of exactly `f`'s value, where a decimal can hold it: its digits past the point
// number the float's fractional bits, so only floats of short binary fractions have one.
std::optional<sql::Decimal> exact_decimal(double f) {
    if (!std::isfinite(f) || f == 0) return std::nullopt;
    int e = 0;
    const double m = std::frexp(std::fabs(f), &e);
    uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
    e -= 53;
    while ((mant & 1) == 0 && e < 0) {
        mant >>= 1;
        ++e;
    }
    using u128 = sql::Decimal::u128;
    if (e >= 0) {
        if (e > 96 || (u128{mant} << e) >> e != u128{mant}) return std::nullopt;
        return sql::Decimal::from_parts(u128{mant} << e, 0, f < 0);
    }
    // mant / 2^k is mant * 5^k / 10^k: below 2^53 * 5^28 < 2^118, so no product overflows.
    const int k = -e;
    if (k > 28) return std::nullopt;
    u128 x = mant;
    for (int i = 0; i < k; ++i) x *= 5;
    return sql::Decimal::from_parts(x, static_cast<uint32_t>(k), f < 0);
}

}  // namespace

kvs::Key prefix_end(kvs::Key k) {
    while (!k.empty() && static_cast<uint8_t>(k.back()) == 0xFF) k.pop_back();
    if (!k.empty()) k.back() = static_cast<char>(static_cast<uint8_t>(k.back()) + 1);
    return k;
}

std::vector<sql::Value> equal_key_values(const sql::Value& v, bool scales) {
    const sql::Number* n = v.get_if<sql::Number>();
    if (n == nullptr) return {v};
    std::vector<sql::Number> candidates;
    // Its Int.
    std::optional<double> as_f;
    if (n->is_int()) {
        candidates.push_back(*n);
        as_f = static_cast<double>(n->int_value());
    } else if (n->is_float()) {
        const double f = n->float_value();
        // 2^63 is exact as a double; every whole double below it converts.
        if (std::isfinite(f) && std::trunc(f) == f && f >= -0x1p63 && f < 0x1p63)
            candidates.emplace_back(static_cast<int64_t>(f));
        as_f = f;
    } else {
        if (auto i = n->decimal_value().to_i64(); i && n->decimal_value().is_integer())
            candidates.emplace_back(*i);
        as_f = n->decimal_value().to_f64();
    }
    // Its Float, both zeros for zero.
    if (*as_f == 0) {
        candidates.emplace_back(0.0);
        candidates.emplace_back(-0.0);
    } else {
        candidates.emplace_back(n->is_float() ? n->float_value() : *as_f);
    }
    // Its Decimal: both signs of zero, and the other texts of its value when asked for. A
    // float's is the cast's conversion (0.1 for 0.1f) or, where the float carries more digits
    // than the cast keeps, its exact value; the comparison below keeps the one that is equal.
    std::vector<sql::Decimal> decs;
    if (n->is_decimal()) {
        decs.push_back(n->decimal_value());
    } else if (n->is_int()) {
        decs.emplace_back(n->int_value());
    } else {
        for (const std::optional<sql::Decimal>& d :
             {sql::Decimal::from_f64(n->float_value()), exact_decimal(n->float_value())})
            if (d) decs.push_back(*d);
    }
    for (const sql::Decimal& dec : decs) {
        std::vector<sql::Decimal> signs{dec};
        if (dec.is_zero()) signs = {sql::Decimal(), *sql::Decimal::from_parts(0, 0, true)};
        for (const sql::Decimal& d : signs) {
            const std::vector<sql::Decimal> texts = decimal_texts(d);
            for (size_t i = 0; i < (scales ? texts.size() : 1); ++i)
                candidates.emplace_back(texts[i]);
        }
    }
    std::vector<sql::Value> out;
    std::vector<sql::Number> kept;
    for (const sql::Number& c : candidates) {
        // Equal as the condition compares them.
        if (!sql::Value(c).eq(v)) continue;
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const sql::Number& k) { return sql::same_form(k, c); }))
            continue;
        kept.push_back(c);
        out.emplace_back(c);
    }
    // A NaN equals only itself.
    if (out.empty()) out.push_back(v);
    return out;
}

bool has_one_key_form(const sql::Value& columns) {
    if (has_nested_numbers(columns)) return false;
    if (const sql::Array* a = columns.get_if<sql::Array>())
        return std::none_of(a->items.begin(), a->items.end(),
                            [](const sql::Value& c) { return c.is<sql::Number>(); });
    return !columns.is<sql::Number>();
}

std::vector<std::vector<sql::Value>> equal_key_lists(const sql::Value& columns) {
    const sql::Array* arr = columns.get_if<sql::Array>();
    const std::span<const sql::Value> cols =
        arr != nullptr ? std::span<const sql::Value>(arr->items) : std::span(&columns, 1);
    std::vector<std::vector<sql::Value>> combos{{}};
    for (size_t i = 0; i < cols.size(); ++i) {
        const std::vector<sql::Value> forms = equal_key_values(cols[i], i + 1 < cols.size());
        std::vector<std::vector<sql::Value>> next;
        next.reserve(combos.size() * forms.size());
        for (const auto& prefix : combos) {
            for (const sql::Value& f : forms) {
                next.push_back(prefix);
                next.back().push_back(f);
            }
        }
        combos = std::move(next);
    }
    return combos;
}

Result<EqualEntries> equal_entries(std::string_view ns, std::string_view db,
                                   const sql::DefineIndexStatement& def,
                                   const sql::Value& columns) {
    const bool points =
        std::holds_alternative<sql::Index::Uniq>(def.index.v) && def.cols.items.size() < 2;
    EqualEntries out;
    for (std::vector<sql::Value>& list : equal_key_lists(columns)) {
        const bool texts = has_other_texts(list.back());
        if (points && !texts) {
            out.keys.push_back(
                kvs::to_key(QVR_TRY(key::index::Index::encode_values(ns, db, def, list))));
            continue;
        }
        key::index::Range r = QVR_TRY(key::index::Index::range(ns, db, def, list));
        if (texts) {
            // The texts of one value lie together: the shortest first, then each with one more
            // trailing zero, and no other text between them.
            list.back() = sql::Value(sql::Number(
                decimal_texts(list.back().get_if<sql::Number>()->decimal_value()).back()));
            r.end = QVR_TRY(key::index::Index::range(ns, db, def, list)).end;
        }
        out.ranges.push_back(KeyRange{kvs::to_key(r.begin), kvs::to_key(r.end)});
    }
    return out;
}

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

Result<KeyRange> value_region(std::string_view ns, std::string_view db,
                              const sql::DefineIndexStatement& def,
                              std::span<const sql::Value> prefix, uint32_t kind,
                              const KeyRange* column) {
    // The column's first key, whose last byte is where its values begin.
    kvs::Key k =
        column != nullptr ? column->beg : QVR_TRY(bound_key(ns, db, def, prefix, nullptr, 0x00));
    k.pop_back();
    append_tag(k, kind);
    KeyRange r{k, prefix_end(k)};
    return r;
}

Result<KeyRange> number_region(std::string_view ns, std::string_view db,
                               const sql::DefineIndexStatement& def,
                               std::span<const sql::Value> prefix, NumberKind kind,
                               const KeyRange* column) {
    KeyRange r = QVR_TRY(value_region(ns, db, def, prefix, kNumberKind, column));
    if (kind == NumberKind::None) return r;
    // The number's own type tag follows the value's: Int, Float, Decimal.
    append_tag(r.beg, static_cast<uint32_t>(kind) - 1);
    r.end = prefix_end(r.beg);
    return r;
}

namespace {

// A list's end byte sorts above the first byte of every element, so a list keys after the
// longer lists it begins ([] after [1], [1] after [1, 2]), where its value orders before them:
// no list is key-ordered. An object's end byte sorts above its keys' texts but for the empty
// key, which comes first when present: {} keys after { "": 1 }, where it orders before.
bool all_key_ordered(const sql::Object& o) {
    if (o.entries.empty() || o.entries.front().first.empty()) return false;
    return std::all_of(o.entries.begin(), o.entries.end(),
                       [](const auto& e) { return key_ordered(e.second); });
}

}  // namespace

bool key_ordered(const sql::Value& v) {
    if (v.is_none() || v.is_null() || v.is<bool>() || v.is<std::string>() ||
        v.is<sql::Duration>() || v.is<sql::Uuid>())
        return true;
    if (const auto* o = v.get_if<sql::Object>()) return all_key_ordered(*o);
    if (const auto* t = v.get_if<sql::Box<sql::Thing>>()) {
        const sql::Id& id = (*t)->id;
        switch (id.kind()) {
            case sql::Id::Kind::Number:
            case sql::Id::Kind::String:
            case sql::Id::Kind::Uuid:
                return true;
            case sql::Id::Kind::Object:
                return all_key_ordered(std::get<sql::Object>(id.v));
            default:
                return false;
        }
    }
    return false;
}

namespace {

// Where the entries of values that may lie above the lower bound `from` (below the upper bound
// `to` when `upper`) begin (end) among the keys of the column, the bound not being a number:
// the bound's own key where the kind's keys are ordered as its values are; otherwise the
// second of a datetime written with four year digits, or else the start (end) of its kind.
Result<kvs::Key> bound_position(std::string_view ns, std::string_view db,
                                const sql::DefineIndexStatement& def,
                                std::span<const sql::Value> prefix, const KeyRange& column,
                                const RangeValue& end, bool upper) {
    const sql::Value& v = *end.value;
    if (v.is_none()) return upper ? column.end : column.beg;
    if (key_ordered(v)) return end_key(ns, db, def, prefix, end, NumberKind::None, upper);
    const KeyRange region =
        QVR_TRY(value_region(ns, db, def, prefix, static_cast<uint32_t>(v.index()), &column));
    if (v.is<sql::Datetime>()) {
        kvs::Key k = QVR_TRY(bound_key(ns, db, def, prefix, &v, 0x00));
        const size_t at = region.beg.size();
        if (k.size() > at + kDatetimeSecondText && k[at] != '+' && k[at] != '-') {
            k.resize(at + kDatetimeSecondText);
            if (upper) k.push_back('\xff');
            return k;
        }
    }
    return upper ? region.end : region.beg;
}

// The datetimes past year 9999, whose signed texts sort below the others.
Result<KeyRange> far_datetimes(std::string_view ns, std::string_view db,
                               const sql::DefineIndexStatement& def,
                               std::span<const sql::Value> prefix, const KeyRange& column) {
    KeyRange r = QVR_TRY(value_region(ns, db, def, prefix, kDatetimeKind, &column));
    r.beg.push_back('+');
    r.end = prefix_end(r.beg);
    return r;
}

// Whether a datetime bound was placed by its second (its text has four year digits).
bool four_digit_year(const sql::Value& v) {
    const auto* d = v.get_if<sql::Datetime>();
    if (d == nullptr) return false;
    const std::string text = d->to_rfc3339();
    return !text.empty() && text[0] != '+' && text[0] != '-';
}

}  // namespace

Result<std::vector<KeyRange>> range_key_ranges(std::string_view ns, std::string_view db,
                                               const sql::DefineIndexStatement& def,
                                               std::span<const sql::Value> prefix,
                                               const RangeValue& from, const RangeValue& to) {
    std::vector<KeyRange> out;
    const auto add = [&](KeyRange r) {
        if (r.beg < r.end) out.push_back(std::move(r));
    };
    // Kinds order before contents: a lower bound of a later kind than the upper one holds
    // nothing.
    if (!from.value->is_none() && !to.value->is_none() && from.value->index() > to.value->index())
        return out;
    const KeyRange column = QVR_TRY(prefix_key_range(ns, db, def, prefix, RangeBounds{}));
    const bool from_number = from.value->is<sql::Number>();
    const bool to_number = to.value->is<sql::Number>();
    if (from_number || to_number) {
        // Numbers lie in one key region per numeric type: each is read within the bounds
        // put in its own terms, the other kinds below and above as the other bound says.
        for (const RangeBounds& b : numeric_range_variants(from_number ? from : RangeValue{},
                                                           to_number ? to : RangeValue{})) {
            const KeyRange region =
                QVR_TRY(number_region(ns, db, def, prefix, b.number_kind, &column));
            // Decimals are ordered by their text: the whole region is read and the condition
            // filters it.
            if (b.number_kind == NumberKind::Decimal) {
                add(region);
                continue;
            }
            KeyRange r = QVR_TRY(prefix_key_range(ns, db, def, prefix, b));
            // Open ends reach the type's infinities and NaN too.
            if (b.from.value->is_none()) r.beg = region.beg;
            if (b.to.value->is_none()) r.end = region.end;
            add(std::move(r));
        }
    }
    const KeyRange numbers = QVR_TRY(number_region(ns, db, def, prefix, NumberKind::None, &column));
    const kvs::Key lo = from_number
                            ? numbers.end
                            : QVR_TRY(bound_position(ns, db, def, prefix, column, from, false));
    const kvs::Key hi =
        to_number ? numbers.beg : QVR_TRY(bound_position(ns, db, def, prefix, column, to, true));
    if (!from_number || !to_number) add(KeyRange{lo, hi});
    if (four_digit_year(*from.value) && !four_digit_year(*to.value))
        add(QVR_TRY(far_datetimes(ns, db, def, prefix, column)));
    return out;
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
        if (a.key != b.key)
            return std::lexicographical_compare(b.key.begin(), b.key.end(), a.key.begin(),
                                                a.key.end());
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
    std::vector<RangeBounds> out;
    out.push_back(RangeBounds{f ? as_int(*f, false, from.inclusive) : RangeValue{},
                              t ? as_int(*t, true, to.inclusive) : RangeValue{}, NumberKind::Int});
    out.push_back(RangeBounds{f ? as_float(*f, false, from.inclusive) : RangeValue{},
                              t ? as_float(*t, true, to.inclusive) : RangeValue{},
                              NumberKind::Float});
    // Decimals are ordered by their text, not their value: their whole region is read.
    out.push_back(RangeBounds{RangeValue{}, RangeValue{}, NumberKind::Decimal});
    return out;
}

}  // namespace engine::dbs
