/*
 * Maps the text name of a built-in function to a handler and runs that handler to a finished
 * result. `synchronous` looks the name up in a table made from `kSyncEntries` on first use, packs
 * the context, document, name and arguments into a `Call`, and passes it to the handler found.
 * Where a handler written here needs typed arguments, a `take_*` function consumes the raw list
 * first, and its error is returned before the body can run. A new built-in needs a row in
 * `kSyncEntries`, plus a hand-written handler if neither the macros nor the list templates fit its
 * body.
 */
#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins.hpp"
#include "engine/fnc/builtins_more.hpp"
#include "engine/fnc/call_builtins.hpp"
#include "engine/fnc/dispatch.hpp"
#include "engine/fnc/function.hpp"
#include "engine/fnc/geo.hpp"
#include "engine/fnc/string.hpp"
#include "engine/fnc/vector.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::fnc {

namespace {

using namespace fnc::detail;
using namespace args;

// Variadic built-ins whose bodies check the list themselves.
template <auto Body>
Result<sql::Value> run_list(Call& c) {
    // The raw list is handed over as it stands, so the number and kinds of arguments are the
    // body's to check, and an empty list reaches it too. `c.name` is not passed on, so a body
    // bound here has to know its own name for any error text. `rand::enum` is the row that takes
    // this path.
    return Body(std::move(c.args));
}
// The same for bodies that render values to text under the statement's watch.
template <auto Body>
Result<sql::Value> run_list_watched(Call& c) {
    // The watch is built from this statement's context and lives in this frame, so it ends when
    // the handler returns. It has to be a named local because the body receives its address.
    sql::Watch watch(c.ctx);
    // The body borrows the watch for the length of the call and must not store the pointer in
    // anything it returns. `Body` is a function pointer, which carries no default arguments, so a
    // body with a second parameter cannot be bound through `run_list` by mistake: the call there
    // would not compile. `string::concat` and `string::join` use this form.
    return Body(std::move(c.args), &watch);
}
// Serves built-ins that take a list of arrays in place of a fixed set of parameters. The raw
// arguments are converted in one step by `take_arrays`, and `Body` gets the converted collection
// as its single parameter. A call such as `array::concat([1], [2, 3])` arrives with two values in
// `c.args`, and the body is called once for both. The conversion gives either a whole collection
// or an error, so the body does not see a partly converted list.
template <auto Body>
Result<sql::Value> run_arrays(Call& c) {
    // `c.name` is the only thing here that tells which built-in is being called, since the
    // template itself is shared by any row that names it. Read the name from the `Call` and do not
    // write it in as a literal, or a second row using this template would report the wrong
    // function.
    auto a = take_arrays(c.name, std::move(c.args));
    // This test has to stay ahead of `value()`, because a failed result holds an error and no
    // value to take. The error is moved out and returned unchanged, so the caller sees the wording
    // chosen by `take_arrays`.
    if (!a) return std::move(a).error();
    // `a` is a named variable, so without `std::move` it would be treated as an lvalue and its
    // contents could not be moved on. With it, large arrays can pass to the body without their
    // elements being copied. `a` is not read again after this line.
    return Body(std::move(a).value());
}

// `string::slug` watches the query's deadline while it transliterates.
Result<sql::Value> slug(Call& c) {
    // Reading the argument through `take_string` keeps this built-in's argument rules the same as
    // those of the rows that name `take_string` in the table, such as `string::trim`.
    auto t = take_string(c.name, std::move(c.args));
    // Nothing has been transliterated at this point, so a bad argument costs no more than the
    // argument check.
    if (!t) return std::move(t).error();
    // The reader returns a tuple even for one argument, hence `std::get<0>`. Taking it from a
    // moved tuple gives an rvalue, so the text can be moved into the body. The `string::`
    // qualifier is needed: a bare `slug` would find this handler and not the function that does
    // the work.
    return string::slug(c.ctx, std::get<0>(std::move(t).value()));
}

// `string::html::sanitize` stops its parse once the query is done.
Result<sql::Value> html_sanitize(Call& c) {
    // The argument list is given away here whether or not the read succeeds. A later step in this
    // handler must therefore work from `t` and not go back to `c.args`.
    auto t = take_string(c.name, std::move(c.args));
    // A failed read returns before the parser is started, so the parse only ever begins with a
    // string in hand.
    if (!t) return std::move(t).error();
    // The context travels with the text because the body needs it to learn that the query is done.
    // A row made with `B` names only a reader and a body, so this handler spells out the call and
    // the order of its parameters: context first, then text.
    return string::html_sanitize(c.ctx, std::get<0>(std::move(t).value()));
}

// `array::range` watches the query's deadline while it fills.
Result<sql::Value> range(Call& c) {
    // Both integers are read in one step, so a fault in the second argument is found before any
    // filling starts.
    auto t = take_int_int(c.name, std::move(c.args));
    // As in the handlers above, the reader's error goes back as it is and `array::range` is not
    // called.
    if (!t) return std::move(t).error();
    // The bindings refer to a fresh tuple and not to the inside of `t`, so they stay valid
    // whatever happens to `t`. Their order is the order of the arguments: `array::range(5, 3)`
    // gives a `start` of 5 and a `count` of 3. Both are integers, so swapping the names would
    // still compile and silently change the result.
    auto [start, count] = std::move(t).value();
    // No limits are applied to `start` or `count` here, so a zero, negative or very large count
    // reaches the body as given. The body has the context too, which is what lets a long fill end
    // with the query. The qualifier keeps the call from resolving to this handler, which is also
    // named `range`.
    return array::range(c.ctx, start, count);
}

// clang-format off
#define L(name, take) Entry{name, &later<take>}
// Makes a row whose handler is `run` instantiated for one argument reader and one body. For
// example, the `array::len` row expands to `Entry{"array::len", &run<take_array, &array::len>}`.
// The macro adds the `&` to the body, so rows write the bare name. A comma inside angle brackets
// would split a macro argument, so template bodies used in rows can have just one template
// argument, as `type::is_kind<sql::ValueKind::Array>` does.
#define B(name, take, body) Entry{name, &run<take, &body>}
// Builds the same kind of row through `run_ctx`. The body's parameter list decides between the two
// macros, not the argument reader: `array::len` and `array::distinct` both read with `take_array`,
// yet the first is a `B` row and the second a `C` row. When a body's signature changes, check the
// macro in its row as well. Rows whose handlers already take a `Call&`, such as the `session::`
// ones, use neither macro and write `Entry` directly.
#define C(name, take, body) Entry{name, &run_ctx<take, &body>}
// clang-format on

const Entry kSyncEntries[] = {
    // array
    B("array::boolean_not", take_array, array::boolean_not),
    C("array::distinct", take_array, array::distinct),
    B("array::first", take_array, array::first),
    C("array::flatten", take_array, array::flatten),
    C("array::group", take_array, array::group),
    B("array::is_empty", take_array, array::is_empty),
    B("array::last", take_array, array::last),
    B("array::len", take_array, array::len),
    B("array::max", take_array, array::max),
    B("array::min", take_array, array::min),
    B("array::pop", take_array, array::pop),
    B("array::reverse", take_array, array::reverse),
    C("array::shuffle", take_array, array::shuffle),
    C("array::sort::asc", take_array, array::sort_asc),
    C("array::sort::desc", take_array, array::sort_desc),
    C("array::transpose", take_array, array::transpose),
    C("array::repeat", take_value_int, array::repeat),
    C("array::add", take_array_value, array::add),
    B("array::append", take_array_value, array::append),
    B("array::matches", take_array_value, array::matches),
    B("array::prepend", take_array_value, array::prepend),
    B("array::push", take_array_value, array::push),
    B("array::boolean_and", take_array_array, array::boolean_and),
    B("array::boolean_or", take_array_array, array::boolean_or),
    B("array::boolean_xor", take_array_array, array::boolean_xor),
    C("array::combine", take_array_array, array::combine),
    C("array::complement", take_array_array, array::complement),
    C("array::difference", take_array_array, array::difference),
    C("array::intersect", take_array_array, array::intersect),
    B("array::logical_and", take_array_array, array::logical_and),
    B("array::logical_or", take_array_array, array::logical_or),
    B("array::logical_xor", take_array_array, array::logical_xor),
    C("array::union", take_array_array, array::union_),
    B("array::at", take_array_int, array::at),
    B("array::clump", take_array_int, array::clump),
    B("array::remove", take_array_int, array::remove),
    C("array::windows", take_array_int, array::windows),
    C("array::sort", take_array_opt_value, array::sort),
    C("array::sort_lexical", take_array_opt_value, array::sort_lexical),
    C("array::sort_natural", take_array_opt_value, array::sort_natural),
    C("array::sort_natural_lexical", take_array_opt_value, array::sort_natural_lexical),
    C("array::join", take_array_string, array::join),
    Entry{"array::range", &range},
    B("array::insert", take_array_insert, array::insert),
    B("array::swap", take_array_int_int, array::swap),
    B("array::slice", take_array_slice, array::slice),
    C("array::fill", take_array_fill, array::fill),
    Entry{"array::concat", &run_arrays<&array::concat>},
    // bytes, count, crypto
    B("bytes::len", take_bytes, bytes::len),
    B("count", take_opt_value, count),
    B("crypto::blake3", take_string, crypto::blake3),
    B("crypto::md5", take_string, crypto::md5),
    B("crypto::sha1", take_string, crypto::sha1),
    B("crypto::sha256", take_string, crypto::sha256),
    B("crypto::sha512", take_string, crypto::sha512),
    // duration
    B("duration::days", take_duration, duration::days),
    B("duration::hours", take_duration, duration::hours),
    B("duration::micros", take_duration, duration::micros),
    B("duration::millis", take_duration, duration::millis),
    B("duration::mins", take_duration, duration::mins),
    B("duration::nanos", take_duration, duration::nanos),
    B("duration::secs", take_duration, duration::secs),
    B("duration::weeks", take_duration, duration::weeks),
    B("duration::years", take_duration, duration::years),
    B("duration::from::days", take_int, duration::from_days),
    B("duration::from::hours", take_int, duration::from_hours),
    B("duration::from::micros", take_int, duration::from_micros),
    B("duration::from::millis", take_int, duration::from_millis),
    B("duration::from::mins", take_int, duration::from_mins),
    B("duration::from::nanos", take_int, duration::from_nanos),
    B("duration::from::secs", take_int, duration::from_secs),
    B("duration::from::weeks", take_int, duration::from_weeks),
    // encoding, geo
    B("encoding::base64::encode", take_bytes, encoding::base64_encode),
    B("encoding::base64::decode", take_string, encoding::base64_decode),
    B("geo::hash::decode", take_value, geo::hash_decode),
    B("geo::area", take_geometry, geo::area),
    B("geo::centroid", take_geometry, geo::centroid),
    B("geo::is::valid", take_geometry, geo::is_valid),
    B("geo::bearing", take_geometry_geometry, geo::bearing),
    B("geo::distance", take_geometry_geometry, geo::distance),
    B("geo::hash::encode", take_geometry_opt_int, geo::hash_encode),
    // math
    C("math::interquartile", take_numbers, math::interquartile),
    C("math::max", take_numbers, math::max),
    C("math::mean", take_numbers, math::mean),
    C("math::median", take_numbers, math::median),
    C("math::midhinge", take_numbers, math::midhinge),
    C("math::min", take_numbers, math::min),
    C("math::mode", take_numbers, math::mode),
    C("math::product", take_numbers, math::product),
    C("math::spread", take_numbers, math::spread),
    C("math::stddev", take_numbers, math::stddev),
    C("math::sum", take_numbers, math::sum),
    C("math::trimean", take_numbers, math::trimean),
    C("math::variance", take_numbers, math::variance),
    B("math::abs", take_number, math::abs),
    B("math::acos", take_number, math::acos),
    B("math::acot", take_number, math::acot),
    B("math::asin", take_number, math::asin),
    B("math::atan", take_number, math::atan),
    B("math::ceil", take_number, math::ceil),
    B("math::cos", take_number, math::cos),
    B("math::cot", take_number, math::cot),
    B("math::deg2rad", take_number, math::deg2rad),
    B("math::floor", take_number, math::floor),
    B("math::ln", take_number, math::ln),
    B("math::log10", take_number, math::log10),
    B("math::log2", take_number, math::log2),
    B("math::rad2deg", take_number, math::rad2deg),
    B("math::round", take_number, math::round),
    B("math::sign", take_number, math::sign),
    B("math::sin", take_number, math::sin),
    B("math::sqrt", take_number, math::sqrt),
    B("math::tan", take_number, math::tan),
    C("math::bottom", take_numbers_int, math::bottom),
    C("math::top", take_numbers_int, math::top),
    C("math::nearestrank", take_numbers_number, math::nearestrank),
    C("math::percentile", take_numbers_number, math::percentile),
    B("math::fixed", take_number_int, math::fixed),
    B("math::log", take_number_number, math::log),
    B("math::pow", take_number_number, math::pow),
    B("math::clamp", take_number3, math::clamp),
    B("math::lerp", take_number3, math::lerp),
    B("math::lerpangle", take_number3, math::lerpangle),
    // meta, not, object
    Entry{"meta::id", &record::id},
    B("meta::tb", take_thing, record::tb),
    B("not", take_value, not_),
    C("object::from_entries", take_array, object::from_entries),
    B("object::entries", take_object, object::entries),
    B("object::is_empty", take_object, object::is_empty),
    B("object::keys", take_object, object::keys),
    B("object::len", take_object, object::len),
    B("object::values", take_object, object::values),
    // parse
    B("parse::email::host", take_string, parse::email_host),
    B("parse::email::user", take_string, parse::email_user),
    B("parse::url::domain", take_string, parse::url_domain),
    B("parse::url::fragment", take_string, parse::url_fragment),
    B("parse::url::host", take_string, parse::url_host),
    B("parse::url::path", take_string, parse::url_path),
    B("parse::url::port", take_string, parse::url_port),
    B("parse::url::query", take_string, parse::url_query),
    B("parse::url::scheme", take_string, parse::url_scheme),
    // rand
    B("rand", take_none, rand::unit),
    B("rand::bool", take_none, rand::boolean),
    B("rand::uuid::v4", take_none, rand::uuid_v4),
    B("rand::time", take_opt_datetime2, rand::time),
    B("rand::float", take_opt_number2, rand::float_),
    B("rand::int", take_int_range, rand::int_),
    B("rand::ulid", take_opt_datetime, rand::ulid),
    B("rand::uuid", take_opt_datetime, rand::uuid_v7),
    B("rand::uuid::v7", take_opt_datetime, rand::uuid_v7),
    B("rand::duration", take_duration_duration, rand::duration),
    B("rand::guid", take_length_range, rand::guid),
    B("rand::string", take_length_range, rand::string),
    Entry{"rand::enum", &run_list<&rand::pick>},
    // record
    Entry{"record::id", &record::id},
    B("record::table", take_thing, record::tb),
    B("record::tb", take_thing, record::tb),
    // session: the bodies read the session from the context
    Entry{"session::ac", &session::ac},
    Entry{"session::db", &session::db},
    Entry{"session::id", &session::id},
    Entry{"session::ip", &session::ip},
    Entry{"session::ns", &session::ns},
    Entry{"session::origin", &session::origin},
    Entry{"session::rd", &session::rd},
    Entry{"session::token", &session::token},
    // string
    B("string::html::encode", take_string, string::html_encode),
    Entry{"string::html::sanitize", &html_sanitize},
    B("string::is::alpha", take_string, string::is::alpha),
    B("string::is::alphanum", take_string, string::is::alphanum),
    B("string::is::ascii", take_string, string::is::ascii),
    B("string::is::domain", take_string, string::is::domain),
    B("string::is::email", take_string, string::is::email),
    B("string::is::hexadecimal", take_string, string::is::hexadecimal),
    B("string::is::ip", take_string, string::is::ip),
    B("string::is::ipv4", take_string, string::is::ipv4),
    B("string::is::ipv6", take_string, string::is::ipv6),
    B("string::is::latitude", take_string, string::is::latitude),
    B("string::is::longitude", take_string, string::is::longitude),
    B("string::is::numeric", take_string, string::is::numeric),
    B("string::is::semver", take_string, semver::is_semver),
    B("string::is::ulid", take_string, string::is::ulid),
    B("string::is::url", take_string, parse::is_url),
    B("string::is::uuid", take_string, string::is::uuid),
    B("string::len", take_string, string::len),
    B("string::lowercase", take_string, string::lowercase),
    B("string::reverse", take_string, string::reverse),
    B("string::semver::inc::major", take_string, semver::inc_major),
    B("string::semver::inc::minor", take_string, semver::inc_minor),
    B("string::semver::inc::patch", take_string, semver::inc_patch),
    B("string::semver::major", take_string, semver::major),
    B("string::semver::minor", take_string, semver::minor),
    B("string::semver::patch", take_string, semver::patch),
    Entry{"string::slug", &slug},
    B("string::trim", take_string, string::trim),
    B("string::uppercase", take_string, string::uppercase),
    C("string::words", take_string, string::words),
    B("string::is::record", take_string_opt_table, string::is::record),
    B("string::is::datetime", take_string_opt_format, string::is::datetime),
    B("string::matches", take_string_regex, string::matches),
    B("string::contains", take_string_string, string::contains),
    C("string::distance::damerau_levenshtein", take_string_string,
      string::distance_damerau_levenshtein),
    B("string::distance::hamming", take_string_string, string::distance_hamming),
    C("string::distance::levenshtein", take_string_string, string::distance_levenshtein),
    C("string::distance::normalized_damerau_levenshtein", take_string_string,
      string::distance_normalized_damerau_levenshtein),
    C("string::distance::normalized_levenshtein", take_string_string,
      string::distance_normalized_levenshtein),
    C("string::distance::osa_distance", take_string_string, string::distance_osa),
    B("string::ends_with", take_string_string, string::ends_with),
    B("string::semver::compare", take_string_string, semver::compare_texts),
    C("string::similarity::fuzzy", take_string_string, string::similarity_fuzzy),
    C("string::similarity::jaro", take_string_string, string::similarity_jaro),
    C("string::similarity::jaro_winkler", take_string_string, string::similarity_jaro_winkler),
    C("string::similarity::smithwaterman", take_string_string, string::similarity_fuzzy),
    C("string::similarity::sorensen_dice", take_string_string, string::similarity_sorensen_dice),
    C("string::split", take_string_string, string::split),
    B("string::starts_with", take_string_string, string::starts_with),
    B("string::repeat", take_string_int, string::repeat),
    B("string::semver::set::major", take_semver_part, semver::set_major),
    B("string::semver::set::minor", take_semver_part, semver::set_minor),
    B("string::semver::set::patch", take_semver_part, semver::set_patch),
    C("string::replace", take_string_replace, string::replace),
    B("string::slice", take_string_slice, string::slice),
    Entry{"string::concat", &run_list_watched<&string::concat>},
    Entry{"string::join", &run_list_watched<&string::join>},
    // time
    B("time::now", take_none, time::now),
    B("time::timezone", take_none, time::timezone),
    B("time::max", take_datetimes, time::max),
    B("time::min", take_datetimes, time::min),
    B("time::from::micros", take_epoch_number, time::from_micros),
    B("time::from::millis", take_epoch_number, time::from_millis),
    B("time::from::nanos", take_epoch_number, time::from_nanos),
    B("time::from::secs", take_epoch_number, time::from_secs),
    B("time::from::unix", take_epoch_number, time::from_unix),
    B("time::day", take_opt_datetime, time::day),
    B("time::hour", take_opt_datetime, time::hour),
    B("time::is::leap_year", take_opt_datetime, time::is_leap_year),
    B("time::micros", take_opt_datetime, time::micros),
    B("time::millis", take_opt_datetime, time::millis),
    B("time::minute", take_opt_datetime, time::minute),
    B("time::month", take_opt_datetime, time::month),
    B("time::nano", take_opt_datetime, time::nano),
    B("time::second", take_opt_datetime, time::second),
    B("time::unix", take_opt_datetime, time::unix),
    B("time::wday", take_opt_datetime, time::wday),
    B("time::week", take_opt_datetime, time::week),
    B("time::yday", take_opt_datetime, time::yday),
    B("time::year", take_opt_datetime, time::year),
    B("time::from::ulid", take_string, time::from_ulid),
    B("time::from::uuid", take_uuid, time::from_uuid),
    B("time::ceil", take_datetime_duration, time::ceil),
    B("time::floor", take_datetime_duration, time::floor),
    B("time::round", take_datetime_duration, time::round),
    B("time::format", take_datetime_string, time::format),
    B("time::group", take_datetime_string, time::group),
    // type
    B("type::array", take_value, type::array),
    B("type::bool", take_value, type::bool_),
    B("type::bytes", take_value, type::bytes),
    B("type::datetime", take_value, type::datetime),
    B("type::decimal", take_value, type::decimal),
    B("type::duration", take_value, type::duration),
    B("type::float", take_value, type::float_),
    B("type::geometry", take_value, type::geometry),
    B("type::int", take_value, type::int_),
    B("type::is::array", take_value, type::is_kind<sql::ValueKind::Array>),
    B("type::is::bool", take_value, type::is_kind<sql::ValueKind::Bool>),
    B("type::is::bytes", take_value, type::is_kind<sql::ValueKind::Bytes>),
    B("type::is::collection", take_value, type::is_geometry_of<sql::Geometry::Kind::Collection>),
    B("type::is::datetime", take_value, type::is_kind<sql::ValueKind::Datetime>),
    B("type::is::decimal", take_value, type::is_number_of<sql::Number::Kind::Decimal>),
    B("type::is::duration", take_value, type::is_kind<sql::ValueKind::Duration>),
    B("type::is::float", take_value, type::is_number_of<sql::Number::Kind::Float>),
    B("type::is::geometry", take_value, type::is_kind<sql::ValueKind::Geometry>),
    B("type::is::int", take_value, type::is_number_of<sql::Number::Kind::Int>),
    B("type::is::line", take_value, type::is_geometry_of<sql::Geometry::Kind::Line>),
    B("type::is::multiline", take_value, type::is_geometry_of<sql::Geometry::Kind::MultiLine>),
    B("type::is::multipoint", take_value, type::is_geometry_of<sql::Geometry::Kind::MultiPoint>),
    B("type::is::multipolygon", take_value,
      type::is_geometry_of<sql::Geometry::Kind::MultiPolygon>),
    B("type::is::none", take_value, type::is_kind<sql::ValueKind::None>),
    B("type::is::null", take_value, type::is_kind<sql::ValueKind::Null>),
    B("type::is::number", take_value, type::is_kind<sql::ValueKind::Number>),
    B("type::is::object", take_value, type::is_kind<sql::ValueKind::Object>),
    B("type::is::point", take_value, type::is_geometry_of<sql::Geometry::Kind::Point>),
    B("type::is::polygon", take_value, type::is_geometry_of<sql::Geometry::Kind::Polygon>),
    B("type::is::range", take_value, type::is_kind<sql::ValueKind::Range>),
    B("type::is::string", take_value, type::is_kind<sql::ValueKind::Strand>),
    B("type::is::uuid", take_value, type::is_kind<sql::ValueKind::Uuid>),
    B("type::number", take_value, type::number),
    B("type::point", take_value, type::point),
    B("type::range", take_value, type::range),
    C("type::string", take_value, type::string),
    B("type::table", take_value, type::table),
    B("type::uuid", take_value, type::uuid),
    B("type::record", take_value_opt_table, type::record),
    B("type::thing", take_value_opt_table, type::thing),
    B("type::is::record", take_value_opt_table_is, type::is_record),
    // vector
    B("vector::magnitude", take_numbers, vector::magnitude),
    B("vector::normalize", take_numbers, vector::normalize),
    Entry{"vector::distance::knn", &vector::distance_knn},
    B("vector::add", take_numbers_numbers, vector::add),
    B("vector::angle", take_numbers_numbers, vector::angle),
    B("vector::cross", take_numbers_numbers, vector::cross),
    B("vector::distance::chebyshev", take_numbers_numbers, vector::distance_chebyshev),
    B("vector::distance::euclidean", take_numbers_numbers, vector::distance_euclidean),
    B("vector::distance::hamming", take_numbers_numbers, vector::distance_hamming),
    B("vector::distance::mahalanobis", take_numbers_numbers, vector::distance_mahalanobis),
    B("vector::distance::manhattan", take_numbers_numbers, vector::distance_manhattan),
    B("vector::divide", take_numbers_numbers, vector::divide),
    B("vector::dot", take_numbers_numbers, vector::dot),
    B("vector::multiply", take_numbers_numbers, vector::multiply),
    B("vector::project", take_numbers_numbers, vector::project),
    B("vector::similarity::cosine", take_numbers_numbers, vector::similarity_cosine),
    B("vector::similarity::jaccard", take_numbers_numbers, vector::similarity_jaccard),
    B("vector::similarity::pearson", take_numbers_numbers, vector::similarity_pearson),
    B("vector::similarity::spearman", take_numbers_numbers, vector::similarity_spearman),
    B("vector::subtract", take_numbers_numbers, vector::subtract),
    B("vector::scale", take_numbers_number, vector::scale),
    B("vector::distance::minkowski", take_numbers_numbers_number, vector::distance_minkowski),
};

#undef L
#undef B
#undef C

}  // namespace

// Stands outside the unnamed namespace so that other translation units can link to it, while the
// handlers and `kSyncEntries` stay private to this one. Because it is defined with a qualified
// name, it must already be declared in `fnc::detail` by an included header, and the two signatures
// have to match. The result is a const reference, so callers can look names up but cannot add or
// replace entries through it.
const fnc::detail::Table& fnc::detail::synchronous_table() {
    // A static local is built the first time control reaches it, and exactly once even if several
    // threads arrive together; later calls reuse it. Some rows share a body under several names:
    // `record::tb`, `record::table` and `meta::tb` all run `record::tb`, and `rand::uuid` and
    // `rand::uuid::v7` both run `rand::uuid_v7`. A change to such a body shows up under each of
    // its names.
    static const Table t(kSyncEntries);
    // The table has static storage, so the reference stays valid after the return and until the
    // program shuts down. A caller may hold on to it without making a copy.
    return t;
}

// Runs one built-in by name and returns its value or its error directly, with nothing left
// pending. `args` is taken by value because the handlers consume it; a caller that needs the list
// afterwards must pass a copy. The context, the document and the characters behind `name` are only
// borrowed, so they must stay alive until the call returns. `doc` is forwarded without a test, so
// a null pointer reaches the handler as null.
Result<sql::Value> synchronous(const sql::Context& ctx, const sql::CursorDoc* doc,
                               std::string_view name, std::vector<sql::Value> args) {
    // The key is the full path as the rows spell it, such as `string::is::ipv4`, and not just the
    // last part. The last part alone would be ambiguous: `array::max`, `math::max` and `time::max`
    // are separate rows.
    const Handler h = fnc::detail::synchronous_table().find(name);
    // An unknown name gives an empty handler, which must not be called, so this test has to come
    // first. The arguments have not been looked at yet, so a misspelled function is reported as
    // such even when its arguments are wrong too.
    if (!h) return fnc::detail::no_such_builtin(name);
    // The values are matched to the members of `Call` by position, so reordering those members
    // means changing this line. The second member is null for calls made through this function,
    // and a handler in this table must not depend on it. Moving `args` avoids copying what may be
    // large arrays or strings.
    Call c{ctx, nullptr, doc, name, std::move(args)};
    // Handlers take the `Call` by non-const reference and may empty its argument list. That is
    // harmless here because `c` serves this one call and is dropped on return. For the same reason
    // a handler must not keep a reference to `c` or to its members.
    return h(c);
}

}  // namespace engine::fnc
