#include <optional>
#include <string>
#include <utility>

#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/register_hooks.hpp"

namespace engine::fnc::type {

using sql::Value;

namespace {
template <typename T>
Result<Value> wrap(Result<T> r) {
    if (!r) return std::move(r).error();
    return Value(std::move(r).value());
}
}  // namespace

Result<Value> array(Value v) {
    return wrap(sql::convert_to_array(std::move(v)));
}
Result<Value> datetime(Value v) {
    return wrap(sql::convert_to_datetime(std::move(v)));
}
Result<Value> decimal(Value v) {
    return Value(sql::Number(QVR_TRY(sql::convert_to_decimal(std::move(v)))));
}
Result<Value> float_(Value v) {
    return wrap(sql::convert_to_float(std::move(v)));
}
Result<Value> int_(Value v) {
    return wrap(sql::convert_to_int(std::move(v)));
}
Result<Value> number(Value v) {
    return wrap(sql::convert_to_number(std::move(v)));
}
Result<Value> point(Value v) {
    return wrap(sql::convert_to_point(std::move(v)));
}
Result<Value> uuid(Value v) {
    return wrap(sql::convert_to_uuid(std::move(v)));
}

namespace {
Error no_table(std::string text) {
    return Error::make(ErrorKind::TbInvalid, std::move(text));
}

// The key a value names when it is given as the key of `type::thing`; a value rendered to its
// text is rendered under `watch`.
Result<sql::Id> key_of(Value&& v, sql::Watch& watch) {
    switch (v.kind()) {
        case sql::ValueKind::Number: {
            const sql::Number& n = *v.number();
            if (n.is_int()) return sql::Id::number(n.int_value());
            // Other numbers are kept as text: a float without fraction loses its point.
            if (n.kind() == sql::Number::Kind::Float) {
                std::string text;
                sql::write_float(text, n.float_value());
                return sql::Id::string(std::move(text));
            }
            return sql::Id::string(n.decimal_value().to_string());
        }
        case sql::ValueKind::Array:
        case sql::ValueKind::Object:
        case sql::ValueKind::Range:
            return sql::Id::from_value(std::move(v));
        case sql::ValueKind::Thing:
            return std::move((*v.get_if<sql::Box<sql::Thing>>())->id);
        default:
            return sql::Id::string(QVR_TRY(std::move(v).to_raw_string(watch)));
    }
}
}  // namespace

Result<Value> bool_(Value v) {
    return wrap(sql::convert_to_bool(std::move(v)));
}
Result<Value> bytes(Value v) {
    // A text is copied into the bytes, a long one under the call's watch.
    if (!v.strand()) return wrap(sql::convert_to_bytes(std::move(v)));
    sql::Watch watch = sql::call_watch();
    return wrap(sql::convert_to_bytes(std::move(v), &watch));
}
Result<Value> duration(Value v) {
    return wrap(sql::convert_to_duration(std::move(v)));
}
// Only a geometry: an object in GeoJSON shape is not read as one here.
Result<Value> geometry(Value v) {
    if (v.kind() == sql::ValueKind::Geometry) return v;
    return sql::convert_to_error(std::move(v), "geometry");
}
Result<Value> range(Value v) {
    return Value::from_range(QVR_TRY(sql::convert_to_range(std::move(v))));
}
Result<Value> string(const sql::Context& ctx, Value v) {
    sql::Watch watch(ctx);
    return wrap(sql::convert_to_strand(std::move(v), &watch));
}

Result<Value> table(Value v) {
    if (auto* t = v.get_if<sql::Box<sql::Thing>>()) return Value(sql::Table{std::move((*t)->tb)});
    if (v.strand()) return Value(sql::Table{std::move(v).to_raw_string()});
    // A value of another kind is named by its text, rendered under the call's watch.
    sql::Watch watch = sql::call_watch();
    return Value(sql::Table{QVR_TRY(std::move(v).to_raw_string(watch))});
}

Result<Value> record(Value v, std::optional<Value> tb) {
    // The table is looked at before the value is converted.
    // Strings are read as record ids by the parser, which installs the reader on request.
    static const bool reader_installed = (syn::register_hooks(), true);
    (void)reader_installed;
    if (!tb) return wrap(sql::convert_to_record(std::move(v)));
    std::string name;
    if (sql::Strand* s = tb->get_if<sql::Strand>())
        name = std::move(*s);
    else if (sql::Table* t = tb->get_if<sql::Table>())
        name = std::move(t->name);
    else
        return args::invalid("type::record",
                             "The second argument must be a table name or a string.");
    if (name.empty()) return no_table(std::move(name));
    const sql::Table only[] = {sql::Table{std::move(name)}};
    return wrap(sql::convert_to_record(std::move(v), only));
}

Result<Value> thing(Value v, std::optional<Value> key) {
    if (const sql::Strand* s = v.strand(); s && s->empty()) return no_table("");
    if (!key) {
        if (v.thing()) return v;
        if (const sql::Strand* s = v.strand()) {
            // No error is rendered: the conversion's own is the answer.
            if (std::optional<sql::Thing> t = QVR_TRY(syn::thing_or_none(*s)))
                return Value(std::move(*t));
        }
        return sql::convert_to_error(std::move(v), "record");
    }
    if (const sql::Strand* s = key->strand(); s && s->empty())
        return Error::make(ErrorKind::IdInvalid, "");
    sql::Watch watch = sql::call_watch();
    sql::Id id = QVR_TRY(key_of(std::move(*key), watch));
    return Value(sql::Thing{QVR_TRY(std::move(v).to_raw_string(watch)), std::move(id)});
}

Result<Value> is_record(Value v, std::optional<std::string> tb) {
    const sql::Thing* t = v.thing();
    return Value(t != nullptr && (!tb || t->tb == *tb));
}

}  // namespace engine::fnc::type
