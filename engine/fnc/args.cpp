/*
 * Turns evaluated argument values into the C++ types that built-in functions take, and builds the
 * errors for those that do not fit. The `take` templates in the header call a kind's `conv` for
 * each position and pass a refusal to `wrong_type`, which words it through `invalid`. Most kinds
 * go through `plain` or `boxed`, depending on how the variant stores the type, and the list kinds
 * run another kind's `conv` over each element. A refused value is moved into its conversion error,
 * so a `conv` must leave it intact until it has decided.
 */
#include "engine/fnc/args.hpp"

#include <cmath>
#include <string>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::fnc::args {

using sql::coerce_to_error;

Error invalid(std::string_view name, std::string_view message) {
    return Error::make(ErrorKind::InvalidArguments, name, message);
}

// `position` counts from one, so callers holding an index pass `index + 1`.
Error wrong_type(std::string_view name, size_t position, const Error& conversion) {
    std::string msg = "Argument ";
    msg += std::to_string(position);
    msg += " was the wrong type. ";
    conversion.fmt(msg);
    return invalid(name, msg);
}

namespace {

// The alternative of the variant `T` unboxed and moved out, or the CoerceTo naming `into`.
template <typename T>
Result<T> plain(Value&& v, const char* into) {
    // `get_if` only looks, so on a mismatch `v` is still whole when it moves into the error.
    if (T* p = v.get_if<T>()) return std::move(*p);
    return coerce_to_error(std::move(v), into);
}
template <typename T>
Result<T> boxed(Value&& v, const char* into) {
    // The first dereference reaches the box, the second the value inside it, which is what gets
    // moved out.
    if (sql::Box<T>* p = v.get_if<sql::Box<T>>()) return std::move(**p);
    return coerce_to_error(std::move(v), into);
}

// An array whose every element `Elem` accepts, the elements converted in order under the
// call's watch; `list` names the kind of the whole when an element is refused.
template <typename Elem>
Result<std::vector<typename Elem::type>> elements(Value&& v, const char* list) {
    sql::Array* a = v.array();
    if (!a) return coerce_to_error(std::move(v), "array");
    std::vector<typename Elem::type> out;
    out.reserve(a->items.size());
    sql::Watch watch = sql::call_watch();
    for (Value& item : a->items) {
        QVR_CHECK(watch.step());
        // The item is moved away here, so after a refusal it can only be recovered from the error.
        // For `[1, "a"]` read as numbers, 1 converts, then "a" is taken back out and reported
        // against `array<number>`.
        auto r = Elem::conv(std::move(item));
        // The element's own refusal hands it back; the error names the whole list kind.
        if (!r) return coerce_to_error(sql::take_error_value(std::move(r).error()), list);
        out.push_back(std::move(r).value());
    }
    return out;
}

}  // namespace

Result<std::string> Str::conv(Value&& v) {
    return sql::coerce_to_string(std::move(v));
}

Result<int64_t> I64::conv(Value&& v) {
    if (const sql::Number* n = v.number())
        if (std::optional<int64_t> i = n->to_int()) return *i;
    return coerce_to_error(std::move(v), "i64");
}

Result<uint64_t> U64::conv(Value&& v) {
    if (const sql::Number* n = v.number()) {
        switch (n->kind()) {
            case sql::Number::Kind::Int:
                // Each `break` leaves only the switch and falls to the shared `u64` error below,
                // with `v` not yet moved.
                if (n->int_value() < 0) break;
                return static_cast<uint64_t>(n->int_value());
            case sql::Number::Kind::Float: {
                const double f = n->float_value();
                // Infinity equals its own truncation, so the finite test is needed besides the one
                // that refuses 2.5.
                if (!std::isfinite(f) || std::trunc(f) != f) break;
                if (f <= 0) return uint64_t{0};
                // The bound is 2^64 because a double cannot hold UINT64_MAX exactly; casting a
                // float at or above it would be undefined.
                if (f >= 18446744073709551616.0) return UINT64_MAX;
                return static_cast<uint64_t>(f);
            }
            case sql::Number::Kind::Decimal: {
                const sql::Decimal& d = n->decimal_value();
                if (!d.is_integer() || d.is_negative()) break;
                // The 128-bit result lets a decimal beyond 64 bits be compared before narrowing;
                // it is refused, where a float that large saturates.
                const __int128 t = d.trunc_i128();
                if (t > static_cast<__int128>(UINT64_MAX)) break;
                return static_cast<uint64_t>(t);
            }
        }
    }
    return coerce_to_error(std::move(v), "u64");
}

Result<double> F64::conv(Value&& v) {
    // A decimal goes to its nearest float here, not by the cast's rule.
    if (const sql::Number* n = v.number())
        return n->is_decimal() ? n->decimal_value().to_f64_nearest() : n->to_float();
    return coerce_to_error(std::move(v), "f64");
}

Result<sql::Number> Num::conv(Value&& v) {
    return plain<sql::Number>(std::move(v), "number");
}
Result<bool> Bool::conv(Value&& v) {
    return plain<bool>(std::move(v), "bool");
}
Result<sql::Datetime> Dt::conv(Value&& v) {
    return plain<sql::Datetime>(std::move(v), "datetime");
}
Result<sql::Duration> Dur::conv(Value&& v) {
    return plain<sql::Duration>(std::move(v), "duration");
}
Result<sql::Uuid> Uid::conv(Value&& v) {
    return plain<sql::Uuid>(std::move(v), "uuid");
}
Result<sql::Array> Arr::conv(Value&& v) {
    return plain<sql::Array>(std::move(v), "array");
}
Result<sql::Object> Obj::conv(Value&& v) {
    return plain<sql::Object>(std::move(v), "object");
}
Result<sql::Geometry> Geo::conv(Value&& v) {
    return boxed<sql::Geometry>(std::move(v), "geometry");
}
Result<sql::Bytes> Byt::conv(Value&& v) {
    return plain<sql::Bytes>(std::move(v), "bytes");
}
Result<sql::Thing> Rid::conv(Value&& v) {
    return boxed<sql::Thing>(std::move(v), "record");
}
Result<sql::Closure> Fn::conv(Value&& v) {
    return boxed<sql::Closure>(std::move(v), "function");
}
Result<sql::Regex> Rex::conv(Value&& v) {
    return sql::coerce_to_regex(std::move(v), sql::call_context());
}
Result<std::vector<sql::Number>> Nums::conv(Value&& v) {
    return elements<Num>(std::move(v), "array<number>");
}
Result<std::vector<sql::Datetime>> Dts::conv(Value&& v) {
    return elements<Dt>(std::move(v), "array<datetime>");
}
Result<std::vector<std::string>> Strs::conv(Value&& v) {
    return elements<Str>(std::move(v), "array<string>");
}

// No count is checked: an empty list gives an empty vector, and `array::concat` refuses that case
// itself. Conversion stops at the first refusal, so with non-arrays second and third only argument
// 2 is reported.
Result<std::vector<sql::Array>> take_arrays(std::string_view name, std::vector<Value>&& args) {
    std::vector<sql::Array> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        Result<sql::Array> a = Arr::conv(std::move(args[i]));
        if (!a) return wrong_type(name, i + 1, a.error());
        out.push_back(std::move(a).value());
    }
    return out;
}

}  // namespace engine::fnc::args
