/*
 * Reads one field's value out of a data clause without building the record, and turns values into
 * record ids or carries those ids in errors. The clause lookup separates a clause that gives no
 * value (nullopt) from an evaluation that failed (an error). An id found that way can be passed on
 * to the conversion, which makes a random key for None and refuses values that cannot be a key.
 */
#include "engine/dbs/doc/data_values.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/sql/eval/compute.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::doc {

namespace {

using sql::Value;
using sql::ValueKind;

// None (also a path that reaches nothing) gives the field no value.
std::optional<Value> given(Value v) {
    if (v.is_none()) return std::nullopt;
    return v;
}

// Paths match only part by part and at equal length: `a.b` matches neither `a` nor `a.b.c`.
bool same_path(const sql::Idiom& a, const sql::Idiom& b) {
    if (a.parts.size() != b.parts.size()) return false;
    for (size_t i = 0; i < a.parts.size(); ++i)
        if (!(a.parts[i] == b.parts[i])) return false;
    return true;
}

// MERGE, REPLACE and CONTENT: an object literal is picked before it is evaluated, so the rest
// of it is never computed; a parameter is evaluated and its value picked.
Result<std::optional<Value>> from_whole_value(const Value& v, const sql::Context& ctx,
                                              const sql::Options& opt, const sql::Idiom& path) {
    if (v.kind() == ValueKind::Object) {
        // A literal without the field picks NONE, which gives the field no value wherever
        // computing it could not fail.
        const auto* field =
            path.parts.size() == 1 ? std::get_if<sql::Part::Field>(&path.parts[0].v) : nullptr;
        // The shortcut covers a single field step that the literal lacks; a longer path, or
        // options under which computing None might fail, take the full route below.
        if (field && !v.object()->contains(field->name) && sql::computes_to_itself(Value(), opt))
            return std::optional<Value>();
        return given(QVR_TRY(v.pick(path.parts).compute(ctx, opt, nullptr)));
    }
    // A parameter's fields are unknown until it is evaluated, so here the order is compute first,
    // then pick.
    if (v.kind() == ValueKind::Param)
        return given(QVR_TRY(v.compute(ctx, opt, nullptr)).pick(path.parts));
    return std::optional<Value>();
}

Error id_invalid(Value v) {
    return Error::make(ErrorKind::IdInvalid,
                       std::make_shared<const sql::ValueDetail>(std::move(v)));
}

// Truncated toward zero and clamped to the 64-bit range; NaN is 0.
int64_t float_key(double f) {
    if (std::isnan(f)) return 0;
    // 2^63 is exact as a double while INT64_MAX is not, so the bounds are compared with 2^63. The
    // cast below is undefined outside the range, which is why NaN and both ends return first. In
    // range, 3.9 gives 3 and -3.9 gives -3.
    constexpr double two63 = 9223372036854775808.0;
    if (f >= two63) return std::numeric_limits<int64_t>::max();
    if (f <= -two63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(f);
}

}  // namespace

Result<std::optional<Value>> data_field_value(const sql::Data& data, const sql::Context& ctx,
                                              const sql::Options& opt, const sql::Idiom& path) {
    using D = sql::Data;
    // The first assignment to the path wins, and the values of the others are not computed.
    if (const auto* set = std::get_if<D::SetExpression>(&data.v)) {
        // The operator plays no part: `id += 5` names 5 as much as `id = 5` does.
        for (const auto& [target, op, value] : set->assignments)
            if (same_path(target, path)) return given(QVR_TRY(value.compute(ctx, opt, nullptr)));
        return std::optional<Value>();
    }
    if (const auto* m = std::get_if<D::MergeExpression>(&data.v))
        return from_whole_value(m->value, ctx, opt, path);
    if (const auto* r = std::get_if<D::ReplaceExpression>(&data.v))
        return from_whole_value(r->value, ctx, opt, path);
    if (const auto* c = std::get_if<D::ContentExpression>(&data.v))
        return from_whole_value(c->value, ctx, opt, path);
    return std::optional<Value>();
}

// `v` is taken by value so its key can be moved out. Every `break` happens before anything is
// moved, so the error at the end still holds the whole value.
Result<sql::Thing> to_record_id(Value v, std::string_view table) {
    auto make = [&](sql::Id id) { return sql::Thing{std::string(table), std::move(id)}; };
    switch (v.kind()) {
        case ValueKind::None:
            return sql::Thing::new_random(table);
        case ValueKind::Number: {
            const sql::Number& n = *v.number();
            if (n.is_int()) return make(sql::Id::number(n.int_value()));
            if (n.is_float()) return make(sql::Id::number(float_key(n.float_value())));
            // A number that is neither an integer nor a float is refused as a key.
            break;
        }
        case ValueKind::Strand:
            if (v.strand()->empty()) break;
            return make(sql::Id::string(std::move(*v.get_if<sql::Strand>())));
        case ValueKind::Uuid:
            return make(sql::Id{*v.get_if<sql::Uuid>()});
        case ValueKind::Array:
            return make(sql::Id{std::move(*v.array())});
        case ValueKind::Object:
            return make(sql::Id{std::move(*v.object())});
        case ValueKind::Thing:
            // Only the key is kept and the table it came with is dropped: `a:5` given for table
            // `b` becomes `b:5`.
            return make(std::move((*v.get_if<sql::Box<sql::Thing>>())->id));
        default:
            break;
    }
    return id_invalid(std::move(v));
}

const sql::Idiom& id_path() {
    static const sql::Idiom path({sql::Part{sql::Part::Field{"id"}}});
    return path;
}

Error error_with_record_id(ErrorKind kind, sql::Thing rid) {
    return Error::make(kind, std::make_shared<const sql::ValueDetail>(
                                 Value(std::move(rid)), sql::ValueDetail::Shown::RecordId));
}

std::optional<sql::Thing> error_record_id(const Error& e) {
    if (e.field_count() == 0) return std::nullopt;
    // A value detail settles the answer: if it holds something other than a record id, the text is
    // not tried.
    if (const Value* v = sql::error_value(e)) {
        if (const sql::Thing* t = v->thing()) return t->clone();
        return std::nullopt;
    }
    if (std::string_view text = e.text(0); !text.empty()) {
        // Text that does not parse as a record id is no failure here; the caller gets nullopt.
        auto parsed = syn::thing(text);
        if (parsed) return std::move(parsed).value();
    }
    return std::nullopt;
}

}  // namespace engine::doc
