#pragma once
// Argument conversion of the built-in functions: one routine per signature checks how many
// arguments were passed and converts each to the kind its position takes, or fails with the
// engine's exact message. No conversion parses text: the string "1" is not a number.
//
// A routine takes the name to show in errors (the full built-in name, or the method name) and
// the evaluated arguments, which it consumes, and gives the converted arguments as a tuple in
// parameter order; an optional parameter is an empty optional only when the list ended before
// it (an explicit NONE is a given argument).
//
// Errors: a wrong count is `InvalidArguments` with the signature's count message; a wrong kind
// is `InvalidArguments` with "Argument N was the wrong type. " and the conversion error's text,
// except at the few bare positions, which return the conversion error itself. Fixed counts are
// checked before anything is converted; optional forms convert left to right and report a
// surplus argument last.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc::args {

using sql::Value;

// ---- conversions of one value (`CoerceTo` naming the word in quotes on failure) ----

struct Any {  // every value, unchanged
    using type = Value;
    static Result<type> conv(Value&& v) { return std::move(v); }
};
struct Str {  // a string; a datetime as RFC 3339; a uuid hyphenated: "string"
    using type = std::string;
    static Result<type> conv(Value&& v);
};
struct I64 {  // an integral number within the signed 64-bit range, floats saturating: "i64"
    using type = int64_t;
    static Result<type> conv(Value&& v);
};
// A count: a non-negative Int, an integral float saturating, a non-negative decimal in range:
// "u64". A negative Int is refused as a negative decimal is, not read as 2^64 plus its value.
struct U64 {
    using type = uint64_t;
    static Result<type> conv(Value&& v);
};
struct F64 {  // any number as a 64-bit float: "f64"
    using type = double;
    static Result<type> conv(Value&& v);
};
struct Num {  // any number, its kind kept: "number"
    using type = sql::Number;
    static Result<type> conv(Value&& v);
};
struct Bool {  // "bool"
    using type = bool;
    static Result<type> conv(Value&& v);
};
struct Dt {  // "datetime"
    using type = sql::Datetime;
    static Result<type> conv(Value&& v);
};
struct Dur {  // "duration"
    using type = sql::Duration;
    static Result<type> conv(Value&& v);
};
struct Uid {  // "uuid"
    using type = sql::Uuid;
    static Result<type> conv(Value&& v);
};
struct Arr {  // "array"
    using type = sql::Array;
    static Result<type> conv(Value&& v);
};
struct Obj {  // "object"
    using type = sql::Object;
    static Result<type> conv(Value&& v);
};
struct Geo {  // any geometry: "geometry"
    using type = sql::Geometry;
    static Result<type> conv(Value&& v);
};
struct Byt {  // "bytes"
    using type = sql::Bytes;
    static Result<type> conv(Value&& v);
};
struct Rid {  // a record id: "record"
    using type = sql::Thing;
    static Result<type> conv(Value&& v);
};
struct Fn {  // a closure: "function"
    using type = sql::Closure;
    static Result<type> conv(Value&& v);
};
struct Rex {  // a regex; a string compiled (InvalidRegex when it does not): "regex"
    using type = sql::Regex;
    static Result<type> conv(Value&& v);
};
struct Nums {  // an array of numbers: "array", or "array<number>" naming the first bad element
    using type = std::vector<sql::Number>;
    static Result<type> conv(Value&& v);
};
struct Dts {  // an array of datetimes: "array", or "array<datetime>" naming the element
    using type = std::vector<sql::Datetime>;
    static Result<type> conv(Value&& v);
};
struct Strs {  // an array of strings (as Str): "array", or "array<string>" naming the element
    using type = std::vector<std::string>;
    static Result<type> conv(Value&& v);
};

// ---- positions of a signature ----

template <typename K>
struct Req {  // required; a failure is wrapped with its position
    using kind = K;
    using type = typename K::type;
    static constexpr bool required = true;
    static constexpr bool bare = false;
};
template <typename K>
struct Opt {  // optional; a failure is wrapped with its position
    using kind = K;
    using type = std::optional<typename K::type>;
    static constexpr bool required = false;
    static constexpr bool bare = false;
};
template <typename K>
struct OptBare {  // optional; a failure is the conversion error itself
    using kind = K;
    using type = std::optional<typename K::type>;
    static constexpr bool required = false;
    static constexpr bool bare = true;
};

// "Argument N was the wrong type. " and the conversion error's text, for `name`.
Error wrong_type(std::string_view name, size_t position, const Error& conversion);
// `InvalidArguments` with `name` and `message`.
Error invalid(std::string_view name, std::string_view message);

namespace detail {

// The count message of a signature of `req` required and `opt` optional positions.
constexpr std::string_view count_message(size_t req, size_t opt, bool both_or_neither) {
    if (both_or_neither) return "Expected 0 or 2 arguments.";
    if (opt == 0) {
        switch (req) {
            case 0:
                return "Expected no arguments.";
            case 1:
                return "Expected 1 argument.";
            case 2:
                return "Expected 2 arguments.";
            default:
                return "Expected 3 arguments.";
        }
    }
    if (req == 0 && opt == 1) return "Expected 0 or 1 arguments.";
    if (req == 0) return "Expected 0, 1, or 2 arguments.";
    if (req == 1 && opt == 1) return "Expected 1 or 2 arguments.";
    if (req == 1) return "Expected 1, 2, or 3 arguments.";
    if (req == 2 && opt == 1) return "Expected 2 or 3 arguments.";
    if (req == 2) return "Expected 2, 3 or 4 arguments.";
    return "Expected 3 or 4 arguments.";
}

template <bool BothOrNeither, typename... P>
Result<std::tuple<typename P::type...>> take(std::string_view name, std::vector<Value>&& args) {
    constexpr size_t req = (size_t{0} + ... + (P::required ? 1 : 0));
    constexpr size_t total = sizeof...(P);
    constexpr std::string_view counted = count_message(req, total - req, BothOrNeither);
    const size_t n = args.size();
    // A fixed count is settled before any argument is looked at.
    if (req == total && n != total) return invalid(name, counted);
    std::tuple<typename P::type...> out;
    std::optional<Error> err;
    auto one = [&]<size_t I>(std::integral_constant<size_t, I>) -> bool {
        using Pos = std::tuple_element_t<I, std::tuple<P...>>;
        if (I >= n) {
            if constexpr (Pos::required) err = invalid(name, counted);
            return Pos::required ? false : true;
        }
        auto r = Pos::kind::conv(std::move(args[I]));
        if (!r) {
            // A conversion the statement's end stopped answers that end.
            if (Pos::bare || sql::stops_statement(r.error()))
                err = std::move(r).error();
            else
                err = wrong_type(name, I + 1, r.error());
            return false;
        }
        std::get<I>(out) = std::move(r).value();
        return true;
    };
    const bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
        return (one(std::integral_constant<size_t, I>{}) && ...);
    }
    (std::index_sequence_for<P...>{});
    if (!ok) return std::move(*err);
    if constexpr (BothOrNeither) {
        if (n == 1) return invalid(name, counted);
    }
    if (n > total) return invalid(name, counted);
    return out;
}

}  // namespace detail

// The signature of the positions given.
template <typename... P>
Result<std::tuple<typename P::type...>> take(std::string_view name, std::vector<Value>&& args) {
    return detail::take<false, P...>(name, std::move(args));
}
// Two optional positions given both or neither ("Expected 0 or 2 arguments.").
template <typename A, typename B>
Result<std::tuple<std::optional<typename A::type>, std::optional<typename B::type>>> take_pair(
    std::string_view name, std::vector<Value>&& args) {
    return detail::take<true, Opt<A>, Opt<B>>(name, std::move(args));
}
// Any number of arrays, none included; the first that is no array is wrapped with its position.
Result<std::vector<sql::Array>> take_arrays(std::string_view name, std::vector<Value>&& args);

// The named routines that the dispatchers share.
inline constexpr auto take_none = &take<>;
inline constexpr auto take_value = &take<Req<Any>>;
inline constexpr auto take_string = &take<Req<Str>>;
inline constexpr auto take_int = &take<Req<U64>>;
inline constexpr auto take_number = &take<Req<Num>>;
inline constexpr auto take_numbers = &take<Req<Nums>>;
inline constexpr auto take_array = &take<Req<Arr>>;
inline constexpr auto take_object = &take<Req<Obj>>;
inline constexpr auto take_duration = &take<Req<Dur>>;
inline constexpr auto take_bytes = &take<Req<Byt>>;
inline constexpr auto take_geometry = &take<Req<Geo>>;
inline constexpr auto take_thing = &take<Req<Rid>>;
inline constexpr auto take_uuid = &take<Req<Uid>>;
inline constexpr auto take_epoch_number = &take<Req<I64>>;
inline constexpr auto take_datetimes = &take<Req<Dts>>;
inline constexpr auto take_strings = &take<Req<Strs>>;
inline constexpr auto take_array_value = &take<Req<Arr>, Req<Any>>;
inline constexpr auto take_array_int = &take<Req<Arr>, Req<I64>>;
inline constexpr auto take_array_array = &take<Req<Arr>, Req<Arr>>;
inline constexpr auto take_array_string = &take<Req<Arr>, Req<Str>>;
inline constexpr auto take_array_closure = &take<Req<Arr>, Req<Fn>>;
inline constexpr auto take_int_int = &take<Req<I64>, Req<I64>>;
inline constexpr auto take_value_int = &take<Req<Any>, Req<U64>>;
inline constexpr auto take_value_value = &take<Req<Any>, Req<Any>>;
inline constexpr auto take_geometry_geometry = &take<Req<Geo>, Req<Geo>>;
inline constexpr auto take_numbers_int = &take<Req<Nums>, Req<I64>>;
inline constexpr auto take_number_int = &take<Req<Num>, Req<I64>>;
inline constexpr auto take_number_number = &take<Req<Num>, Req<Num>>;
inline constexpr auto take_numbers_number = &take<Req<Nums>, Req<Num>>;
inline constexpr auto take_numbers_numbers = &take<Req<Nums>, Req<Nums>>;
inline constexpr auto take_duration_duration = &take<Req<Dur>, Req<Dur>>;
inline constexpr auto take_string_string = &take<Req<Str>, Req<Str>>;
inline constexpr auto take_string_regex = &take<Req<Str>, Req<Rex>>;
inline constexpr auto take_string_int = &take<Req<Str>, Req<U64>>;
inline constexpr auto take_semver_part = &take<Req<Str>, Req<U64>>;
inline constexpr auto take_datetime_duration = &take<Req<Dt>, Req<Dur>>;
inline constexpr auto take_datetime_string = &take<Req<Dt>, Req<Str>>;
inline constexpr auto take_array_int_int = &take<Req<Arr>, Req<I64>, Req<I64>>;
inline constexpr auto take_array_value_closure = &take<Req<Arr>, Req<Any>, Req<Fn>>;
inline constexpr auto take_number3 = &take<Req<Num>, Req<Num>, Req<Num>>;
inline constexpr auto take_string_replace = &take<Req<Str>, Req<Any>, Req<Str>>;
inline constexpr auto take_numbers_numbers_number = &take<Req<Nums>, Req<Nums>, Req<Num>>;
inline constexpr auto take_opt_value = &take<Opt<Any>>;
inline constexpr auto take_opt_bool = &take<Opt<Bool>>;
inline constexpr auto take_opt_datetime = &take<Opt<Dt>>;
inline constexpr auto take_array_opt_value = &take<Req<Arr>, Opt<Any>>;
inline constexpr auto take_array_order = take_array_opt_value;
inline constexpr auto take_geometry_opt_int = &take<Req<Geo>, OptBare<U64>>;
inline constexpr auto take_string_opt_format = &take<Req<Str>, OptBare<Str>>;
inline constexpr auto take_string_opt_table = &take<Req<Str>, Opt<Any>>;
inline constexpr auto take_string_opt_object = &take<Req<Str>, OptBare<Obj>>;
inline constexpr auto take_value_opt_value = &take<Req<Any>, Opt<Any>>;
inline constexpr auto take_value_opt_table = &take<Req<Any>, Opt<Any>>;
inline constexpr auto take_value_opt_table_is = &take<Req<Any>, OptBare<Str>>;
inline constexpr auto take_array_insert = &take<Req<Arr>, Req<Any>, Opt<I64>>;
inline constexpr auto take_array_slice = &take<Req<Arr>, Opt<I64>, Opt<I64>>;
inline constexpr auto take_string_slice = &take<Req<Str>, Opt<I64>, Opt<I64>>;
inline constexpr auto take_thing_opt_string2 = &take<Req<Rid>, Opt<Str>, Opt<Str>>;
inline constexpr auto take_value_opt_value2 = &take<Req<Any>, Opt<Any>, Opt<Any>>;
inline constexpr auto take_array_fill = &take<Req<Arr>, Req<Any>, OptBare<I64>, OptBare<I64>>;
inline constexpr auto take_value3_opt_value = &take<Req<Any>, Req<Any>, Req<Any>, Opt<Any>>;
inline constexpr auto take_length_range = &take<Opt<I64>, Opt<I64>>;
inline constexpr auto take_int_range = &take_pair<I64, I64>;
inline constexpr auto take_opt_number2 = &take_pair<F64, F64>;
inline constexpr auto take_opt_datetime2 = &take_pair<Any, Any>;

}  // namespace engine::fnc::args
