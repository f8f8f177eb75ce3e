/*
 * Casts a value to a kind, and builds and unpacks the errors that carry the refused value.
 * Value::convert_to runs the recursive cast, which picks a branch by kind; the list and either
 * branches call back into it, and many others use the typed convert_to functions that callers can
 * also use directly. Values travel as rvalues: a refusal moves the value, or the list element that
 * failed, into a ConvertTo error, from which take_error_value can recover it. Errors of other
 * kinds, such as a stopped watch, pass through under their own name.
 */
#include "engine/sql/value/value_cast.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"

namespace engine::sql {

// ---- Errors that carry a value ----

namespace {

// The formatter's limit bounds how much of a large value reaches a message, and the dots mark a
// text it cut. With plain set, a string gives its bare characters, and datetimes and uuids return
// early with their plain text, outside the limit.
std::string shown_in_message(const Value& v, bool plain) {
    std::string out;
    fmt::Formatter f(out);
    f.set_limit(kMessageValueBytes);
    if (const Strand* s = v.strand(); s && plain)
        f.write_str(*s);
    else if (plain && (v.is<Datetime>() || v.is<Uuid>()))
        return v.as_string();
    else
        v.display(f);
    if (f.cut()) out += "...";
    return out;
}

}  // namespace

std::string message_text(const Value& v) {
    return shown_in_message(v, false);
}

// Formats the record id directly, so no Value has to be built around a copy of it just for a
// message.
std::string message_text(const Thing& t) {
    std::string out;
    fmt::Formatter f(out);
    f.set_limit(kMessageValueBytes);
    display(t, f);
    if (f.cut()) out += "...";
    return out;
}

std::string message_plain(const Value& v) {
    return shown_in_message(v, true);
}

std::string message_name(std::string_view text) {
    return excerpt(text, kMessageValueBytes);
}

std::string ValueDetail::render() const {
    return message_text(value_);
}

// The shown form narrows the dump to the bare record id or idiom. If the held value is not of that
// type, the dump falls through to the whole value.
bool ValueDetail::write_dump(dump::Sink& s) const {
    if (shown_ == Shown::RecordId)
        if (const Thing* t = value_.thing()) return debug_fmt(s, *t);
    if (shown_ == Shown::Idiom)
        if (const Idiom* i = value_.get_if<Idiom>()) return debug_fmt(s, *i);
    return debug_fmt(s, value_);
}

std::shared_ptr<const ErrorDetail> record_id_detail(const Thing& t) {
    return std::make_shared<const ValueDetail>(Value(t), ValueDetail::Shown::RecordId);
}

std::shared_ptr<const ErrorDetail> idiom_detail(const Idiom& i) {
    return std::make_shared<const ValueDetail>(Value(i), ValueDetail::Shown::Idiom);
}

// Field 0 is the value and field 1 the name of the kind. error_value, take_error_value and
// retarget rely on the value coming first.
Error convert_to_error(Value&& from, std::string into) {
    return Error::make(ErrorKind::ConvertTo, std::make_shared<const ValueDetail>(std::move(from)),
                       std::move(into));
}

Error coerce_to_error(Value&& from, std::string into) {
    return Error::make(ErrorKind::CoerceTo, std::make_shared<const ValueDetail>(std::move(from)),
                       std::move(into));
}

// Null when the error has no fields or its first one is not a value. The pointer leads into a
// detail the error shares in, so it must not be used after the last owner is gone.
const Value* error_value(const Error& e) {
    if (e.field_count() == 0) return nullptr;
    const auto* d = dynamic_cast<const ValueDetail*>(e.detail(0));
    return d ? &d->value() : nullptr;
}

// An error that carries no value gives NONE, which a caller cannot tell from a carried NONE; it
// should therefore know that the error came from a refusal.
Value take_error_value(Error&& e) {
    if (e.field_count() == 0) return Value();
    const auto* held = std::get_if<std::shared_ptr<const ErrorDetail>>(&e.field(0));
    if (!held || !*held) return Value();
    const auto* d = dynamic_cast<const ValueDetail*>(held->get());
    if (!d) return Value();
    // Only a sole owner may give the value up. Copies of an Error share the detail, and emptying
    // it would change what they still report, so otherwise the value is copied.
    if (held->use_count() == 1) return std::move(d->value_);
    return d->value_;
}

namespace detail {

// Keeps the error's kind and its value and replaces the name after it. A refusal of "x" as "int"
// thus becomes a refusal of "x" as "array<int>".
Error retarget(Error e, std::string into) {
    std::vector<ErrorField> fields;
    fields.reserve(2);
    if (e.field_count() > 0) fields.push_back(e.field(0));
    fields.emplace_back(std::move(into));
    return Error(e.kind(), std::move(fields));
}

// Tells whether a cast to this kind may move elements out of the list it is given, which makes the
// original unrecoverable after a refusal. Options and alternatives are searched too:
// option<array<int>> answers true, int | string answers false.
bool works_in_place(const Kind& kind) {
    if (std::holds_alternative<Kind::Set>(kind.v) || std::holds_alternative<Kind::Array>(kind.v))
        return true;
    if (const auto* o = std::get_if<Kind::Option>(&kind.v)) return works_in_place(*o->kind);
    if (const auto* e = std::get_if<Kind::Either>(&kind.v))
        return std::any_of(e->kinds.begin(), e->kinds.end(), works_in_place);
    return false;
}

bool table_listed(std::string_view tb, std::span<const Table> tables) {
    // An empty list is a record kind without a table restriction, so it admits every table.
    if (tables.empty()) return true;
    return std::any_of(tables.begin(), tables.end(), [&](const Table& t) { return t.name == tb; });
}

// For "array", int and 5 the result is "array<int, 5>"; without a maximum it is "array<int>".
std::string list_text(std::string_view word, const Kind& elem, std::optional<uint64_t> max) {
    std::string out(word);
    out += '<';
    out += to_text(elem);
    if (max) {
        out += ", ";
        out += std::to_string(*max);
    }
    out += '>';
    return out;
}

}  // namespace detail

namespace {

// NIMBRAL_GENERATION_ALLOCATION_LIMIT: 2 to the power of the setting (an optional "+" and
// digits within 32 bits, else 20), read once. Exponents past 63 saturate.
uint64_t generation_allocation_limit() {
    // The static's initialiser runs once, even with several threads arriving together, so a later
    // change to the environment has no effect.
    static const uint64_t limit = [] {
        uint32_t exp = 20;
        if (const char* raw = std::getenv("NIMBRAL_GENERATION_ALLOCATION_LIMIT")) {
            std::string_view t(raw);
            if (!t.empty() && t.front() == '+') t.remove_prefix(1);
            uint64_t v = 0;
            bool ok = !t.empty();
            for (char c : t) {
                // The size test comes before the multiplication, so v is at most 4294967295 * 10 +
                // 9 and cannot overflow 64 bits. A value that passes 32 bits on its last digit,
                // such as 4294967296, ends the loop with ok still set and is turned away by the
                // test below.
                if (c < '0' || c > '9' || v > UINT32_MAX) {
                    ok = false;
                    break;
                }
                v = v * 10 + static_cast<uint64_t>(c - '0');
            }
            if (ok && v <= UINT32_MAX) exp = static_cast<uint32_t>(v);
        }
        // Shifting a 64-bit one by 64 or more is undefined, hence the separate case. The default
        // exponent of 20 gives 1048576.
        return exp >= 64 ? std::numeric_limits<uint64_t>::max() : uint64_t{1} << exp;
    }();
    return limit;
}

// Wraps a typed result as a Value and passes an error on untouched, so the refused value inside it
// can still be recovered.
template <typename T>
Result<Value> lift(Result<T>&& r) {
    if (!r) return std::move(r).error();
    return Value(std::move(*r));
}

// Declared ahead because lists and alternatives cast their parts through it.
Result<Value> cast(Value&& v, const Kind& kind, Watch* watch);

// slice_bounds has already held the count to the allocation limit, so the reserve below cannot be
// driven past it by a huge range. The range 1..4 gives 1, 2, 3.
Result<Array> expand_range(const Range& r) {
    const IntegerSpan span = QVR_TRY(slice_bounds(r));
    Array out;
    out.items.reserve(static_cast<size_t>(span.count));
    // The sum is formed in unsigned arithmetic and converted back, which is right across zero as
    // well: a first of -2 with i at 3 gives 1.
    for (uint64_t i = 0; i < span.count; ++i)
        out.items.emplace_back(static_cast<int64_t>(static_cast<uint64_t>(span.first) + i));
    return out;
}

// `text` with every "\/" read as "/"; none when it holds no such pair, so that the text
// itself is compiled without a copy.
std::optional<std::string> unescape_slashes(std::string_view text) {
    size_t at = text.find("\\/");
    if (at == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // Each turn copies the run before the pair, writes the bare slash and resumes behind both
    // characters, so a\/b\/c becomes a/b/c.
    for (; at != std::string_view::npos; at = text.find("\\/", from)) {
        out.append(text, from, at - from);
        out += '/';
        from = at + 2;
    }
    out.append(text, from);
    return out;
}

// Accepts a geometry that is already a point, or an array of exactly two numbers taken as x and y.
// Other geometries and arrays are refused whole.
Result<Value> to_point(Value&& v) {
    if (const auto* g = v.get_if<Box<Geometry>>()) {
        if ((*g)->kind() == Geometry::Kind::Point) return std::move(v);
    } else if (const Array* a = v.array(); a && a->size() == 2) {
        const Number* x = a->items[0].number();
        const Number* y = a->items[1].number();
        if (x && y) return Value(Geometry(Point{x->to_float(), y->to_float()}));
    }
    return convert_to_error(std::move(v), "point");
}

Result<Value> to_range(Value&& v) {
    if (v.is<Box<Range>>()) return std::move(v);
    // The pair becomes a half-open range: [1, 5] includes 1 and excludes 5. The elements may be of
    // any kind here; only slice_bounds asks for integers.
    if (Array* a = v.array(); a && a->size() == 2) {
        return Value::from_range(Range{Bound<Value>::included(std::move(a->items[0])),
                                       Bound<Value>::excluded(std::move(a->items[1]))});
    }
    return convert_to_error(std::move(v), "range");
}

Result<Value> to_record(Value&& v, std::span<const Table> tables) {
    if (const Thing* t = v.thing()) {
        if (detail::table_listed(t->tb, tables)) return std::move(v);
    } else if (const Strand* s = v.strand()) {
        // An error from the reader itself leaves at once. Unreadable text, or a record of a table
        // that is not listed, falls through to a refusal that still carries the original string.
        std::optional<Thing> parsed = QVR_TRY(parse_record_id_text(*s));
        if (parsed && detail::table_listed(parsed->tb, tables)) return Value(std::move(*parsed));
    }
    return convert_to_error(std::move(v), "record");
}

Result<Value> to_geometry(Value&& v, std::span<const std::string> kinds) {
    if (coerce_to_geometry(v, kinds)) return std::move(v);
    return convert_to_error(std::move(v), "geometry");
}

// Element refusals keep the element as `from`; `named` renames them after the list kind, as
// the list conversions called on their own report them.
Result<Array> cast_list(Value&& v, std::string_view word, const Kind& elem,
                        std::optional<uint64_t> max, bool named, Watch* watch) {
    // A range is expanded to its integers here, so a cast of 1..3 to array<string> goes on to cast
    // 1 and 2.
    Array a = QVR_TRY(convert_to_array(std::move(v)));
    // Duplicates go before the casts: elements equal only once cast stay distinct.
    if (word == "set") QVR_CHECK(detail::uniq_on(a, watch));
    for (Value& item : a.items) {
        QVR_CHECK(detail::step_on(watch));
        Result<Value> r = cast(std::move(item), elem, watch);
        // The element has been moved into the cast, so after a failure the list is no longer
        // whole. It is dropped, and only the error survives.
        if (!r) {
            if (named && r.error().is(ErrorKind::ConvertTo))
                return detail::retarget(std::move(r).error(), detail::list_text(word, elem, max));
            return std::move(r).error();
        }
        item = std::move(*r);
    }
    // The length is tested last, after duplicates have gone: [1, 1, 2] fits set<int, 2> but not
    // array<int, 2>. The error is LengthInvalid, not ConvertTo, so it keeps its own text on the
    // way out.
    if (max && a.size() > *max)
        return Error::make(ErrorKind::LengthInvalid, detail::list_text(word, elem, max), a.size());
    return a;
}

// Each alternative sees the value as given. An alternative that casts array elements in place
// works on a copy; the others hand the value back inside their refusal.
Result<Value> cast_either(Value&& v, const std::vector<Kind>& kinds, Watch* watch) {
    // The first alternative that accepts the value wins, so order matters: the text "5" becomes
    // the integer 5 under int | string but stays text under string | int.
    for (const Kind& k : kinds) {
        // A list's refusal carries the failing element, not the list, so the list could not be
        // restored from it. With [1, "x"] against array<int> | string, the second alternative must
        // still see the whole array. Other values are refused whole by a list cast and need no
        // copy.
        const bool in_place = detail::works_in_place(k) && (v.array() || v.is<Box<Range>>());
        Result<Value> r = in_place ? cast(Value(v), k, watch) : cast(std::move(v), k, watch);
        // Only a ConvertTo refusal moves on to the next alternative. Any other error, such as a
        // stopped watch, a list over its length or a range too big, ends the search.
        if (r || !r.error().is(ErrorKind::ConvertTo)) return r;
        // The value was moved into the failed attempt, so it has to be taken back before the next
        // alternative or the final refusal can use it.
        if (!in_place) v = take_error_value(std::move(r).error());
    }
    // The caller names the whole kind.
    return convert_to_error(std::move(v), std::string());
}

// The kind name given in a refusal here is provisional and sometimes empty; convert_to or a named
// list puts the full one in. A value that already has the wanted kind is mostly handed back as it
// stands, without being unpacked and wrapped again.
Result<Value> cast(Value&& v, const Kind& kind, Watch* watch) {
    return std::visit(
        [&](const auto& k) -> Result<Value> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Kind::Any>) {
                return std::move(v);
            } else if constexpr (std::is_same_v<K, Kind::Null>) {
                if (v.is_null()) return std::move(v);
                return convert_to_error(std::move(v), "null");
            } else if constexpr (std::is_same_v<K, Kind::Bool>) {
                return lift(convert_to_bool(std::move(v)));
            } else if constexpr (std::is_same_v<K, Kind::Bytes>) {
                if (v.is<Bytes>()) return std::move(v);
                return lift(convert_to_bytes(std::move(v), watch));
            } else if constexpr (std::is_same_v<K, Kind::Datetime>) {
                return lift(convert_to_datetime(std::move(v)));
            } else if constexpr (std::is_same_v<K, Kind::Decimal>) {
                if (const Number* n = v.number(); n && n->is_decimal()) return std::move(v);
                Result<Decimal> d = convert_to_decimal(std::move(v), watch);
                if (!d) return std::move(d).error();
                return Value(Number(*d));
            } else if constexpr (std::is_same_v<K, Kind::Duration>) {
                return lift(convert_to_duration(std::move(v)));
            } else if constexpr (std::is_same_v<K, Kind::Float>) {
                if (const Number* n = v.number(); n && n->is_float()) return std::move(v);
                return lift(convert_to_float(std::move(v), watch));
            } else if constexpr (std::is_same_v<K, Kind::Int>) {
                if (const Number* n = v.number(); n && n->is_int()) return std::move(v);
                return lift(convert_to_int(std::move(v), watch));
            } else if constexpr (std::is_same_v<K, Kind::Number>) {
                if (v.number()) return std::move(v);
                return lift(convert_to_number(std::move(v), watch));
            } else if constexpr (std::is_same_v<K, Kind::Object>) {
                if (v.object()) return std::move(v);
                return convert_to_error(std::move(v), "object");
            } else if constexpr (std::is_same_v<K, Kind::Point>) {
                return to_point(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::String>) {
                if (v.strand()) return std::move(v);
                return lift(convert_to_strand(std::move(v), watch));
            } else if constexpr (std::is_same_v<K, Kind::Uuid>) {
                return lift(convert_to_uuid(std::move(v)));
            } else if constexpr (std::is_same_v<K, Kind::Regex>) {
                if (v.is<Regex>()) return std::move(v);
                return lift(convert_to_regex(std::move(v), watch));
            } else if constexpr (std::is_same_v<K, Kind::Record>) {
                return to_record(std::move(v), k.tables);
            } else if constexpr (std::is_same_v<K, Kind::Geometry>) {
                return to_geometry(std::move(v), k.kinds);
            } else if constexpr (std::is_same_v<K, Kind::Option>) {
                // Only NONE passes as absent. NULL goes on to the inner kind, so a cast of NULL to
                // option<int> is refused.
                if (v.is_none()) return std::move(v);
                return cast(std::move(v), *k.kind, watch);
            } else if constexpr (std::is_same_v<K, Kind::Either>) {
                return cast_either(std::move(v), k.kinds, watch);
            } else if constexpr (std::is_same_v<K, Kind::Set>) {
                return lift(cast_list(std::move(v), "set", *k.kind, k.size, false, watch));
            } else if constexpr (std::is_same_v<K, Kind::Array>) {
                // An array cast to a plain array, with any elements and no maximum, needs no walk
                // over its elements. A range does not qualify and is expanded below.
                if (v.array() && std::holds_alternative<Kind::Any>(k.kind->v) && !k.size)
                    return std::move(v);
                return lift(cast_list(std::move(v), "array", *k.kind, k.size, false, watch));
            } else if constexpr (std::is_same_v<K, Kind::Function>) {
                if (v.is<Box<Closure>>()) return std::move(v);
                return convert_to_error(std::move(v), "function");
            } else if constexpr (std::is_same_v<K, Kind::Range>) {
                return to_range(std::move(v));
            } else if constexpr (std::is_same_v<K, Literal>) {
                if (coerce_to_literal(v, k)) return std::move(v);
                return convert_to_error(std::move(v), std::string());
            } else {
                // A kind added without a branch of its own stops the build here instead of being
                // treated as references. The refusal below is a CoerceTo, which convert_to does
                // not rename, so it needs the kind's full text now.
                static_assert(std::is_same_v<K, Kind::References>);
                // A cast never makes references: refused as a coercion would refuse it.
                return coerce_to_error(std::move(v), to_text(kind));
            }
        },
        kind.v);
}

}  // namespace

// In 128 bits, so that the bounds of the 64-bit range need no care.
Result<IntegerSpan> slice_bounds(const Range& r) {
    using i128 = __int128;
    // Call this only for a bound that is not unbounded, since it reads the boxed value. Floats and
    // decimals are refused even when whole, so 1.0 is no integer bound.
    auto bound = [](const Bound<Value>& b) -> Result<int64_t> {
        const Number* n = b.value->number();
        if (!n || !n->is_int())
            return Error::make(ErrorKind::InvalidRangeValue, "int",
                               std::string(b.value->kind_name()));
        return n->int_value();
    };
    i128 beg = std::numeric_limits<int64_t>::min();
    i128 end = std::numeric_limits<int64_t>::max();
    // Both ends are brought to the half-open form, first included and end excluded. An excluded 1
    // and an included 5 become 2 and 6, a count of 4.
    if (!r.beg.is_unbounded()) {
        beg = QVR_TRY(bound(r.beg));
        if (r.beg.kind == Bound<Value>::Kind::Excluded) beg += 1;
    }
    if (!r.end.is_unbounded()) {
        end = QVR_TRY(bound(r.end));
        if (r.end.kind == Bound<Value>::Kind::Included) end += 1;
    }
    const uint64_t limit = generation_allocation_limit();
    // A count equal to the limit still passes. A reversed range such as 5..1 passes too and gives
    // the default span below, while 1 with an open end is far over the default limit and fails.
    if (beg + static_cast<i128>(limit) < end) return Error::make(ErrorKind::RangeTooBig, limit);
    // An excluded start of the largest integer begins past every integer.
    if (end <= beg || beg > std::numeric_limits<int64_t>::max()) return IntegerSpan{};
    const i128 count = std::min<i128>(end - beg, std::numeric_limits<uint64_t>::max());
    return IntegerSpan{static_cast<int64_t>(beg), static_cast<uint64_t>(count)};
}

// ---- Casts ----

Result<Value> Value::convert_to(const Kind& kind, Watch* watch) && {
    // The inner casts name only the part they refused, or nothing. Here the name becomes the whole
    // kind asked for, while the value stays the one refused: casting ["x"] to array<int> reports
    // "x" and "array<int>".
    Result<Value> r = cast(std::move(*this), kind, watch);
    if (!r && r.error().is(ErrorKind::ConvertTo))
        return detail::retarget(std::move(r).error(), to_text(kind));
    return r;
}

// Only the exact lower-case words count as text for a boolean; "True", "1" and the number 1 are
// refused.
Result<bool> convert_to_bool(Value&& v) {
    if (const bool* b = v.get_if<bool>()) return *b;
    if (const Strand* s = v.strand()) {
        if (*s == "true") return true;
        if (*s == "false") return false;
    }
    return convert_to_error(std::move(v), "bool");
}

Result<Datetime> convert_to_datetime(Value&& v) {
    if (const Datetime* d = v.get_if<Datetime>()) return *d;
    if (const Strand* s = v.strand()) {
        if (auto d = Datetime::from_text(*s)) return *d;
    }
    return convert_to_error(std::move(v), "datetime");
}

namespace detail {
std::optional<Decimal> number_as_decimal(const Number& n) {
    switch (n.kind()) {
        case Number::Kind::Int:
            return Decimal(n.int_value());
        case Number::Kind::Decimal:
            return n.decimal_value();
        case Number::Kind::Float:
            return Decimal::from_f64(n.float_value());
    }
    // Reached only by a kind outside the three cases. None makes convert_to_decimal refuse the
    // number.
    return std::nullopt;
}
}  // namespace detail

namespace {
// A long number's text parsed by `parse` under `watch`, or the watch of the call that reads it,
// whose stop is its answer.
template <typename Parse>
[[gnu::noinline]] auto parse_long_number_text(const Strand& text, Watch* watch, Parse parse)
    -> Result<decltype(parse(text, watch))> {
    // Without a caller's watch the call's own one is used, so a long text is read under a watch
    // either way.
    Watch call = call_watch();
    Watch* w = watch != nullptr ? watch : &call;
    auto parsed = parse(text, w);
    // A parser gives none both for unreadable text and when the watch stops it. Asking the watch
    // tells the two apart; otherwise a timeout would look like a refusal, and cast_either would
    // try its next alternative.
    if (!parsed && w->stopped()) QVR_CHECK(w->check_done());
    return parsed;
}
}  // namespace

// Text of up to kTextBlock bytes is parsed directly, longer text through parse_long_number_text,
// whose stop error leaves at once. The parsers only read the string, so a refusal can still carry
// it. The float, int and number casts follow the same pattern.
Result<Decimal> convert_to_decimal(Value&& v, Watch* watch) {
    if (const Number* n = v.number()) {
        if (auto d = detail::number_as_decimal(*n)) return *d;
    } else if (const Strand* s = v.strand()) {
        if (s->size() <= kTextBlock) [[likely]] {
            if (auto d = Decimal::parse(*s)) return *d;
        } else if (auto d = QVR_TRY(parse_long_number_text(
                       *s, watch, [](std::string_view t, Watch* w) {
                           return Decimal::parse(t, nullptr, w);
                       }))) {
            return *d;
        }
    }
    return convert_to_error(std::move(v), "decimal");
}

Result<Duration> convert_to_duration(Value&& v) {
    if (const Duration* d = v.get_if<Duration>()) return *d;
    if (const Strand* s = v.strand()) {
        // A text of a block or less is read with no watch.
        constexpr size_t kBlock = size_t{1} << 16;
        if (s->size() <= kBlock) {
            if (auto d = Duration::from_text(*s)) return *d;
        } else {
            // This function takes no watch from its caller, so a long text is read under the
            // call's own one.
            Watch watch = call_watch();
            if (auto d = QVR_TRY(Duration::from_text(*s, watch))) return *d;
        }
    }
    return convert_to_error(std::move(v), "duration");
}

Result<double> convert_to_float(Value&& v, Watch* watch) {
    if (const Number* n = v.number()) return n->to_float();
    if (const Strand* s = v.strand()) {
        if (s->size() <= kTextBlock) [[likely]] {
            if (auto f = Number::parse_float(*s)) return *f;
        } else if (auto f = QVR_TRY(parse_long_number_text(
                       *s, watch, [](std::string_view t, Watch* w) {
                           return Number::parse_float(t, nullptr, w);
                       }))) {
            return *f;
        }
    }
    return convert_to_error(std::move(v), "float");
}

Result<int64_t> convert_to_int(Value&& v, Watch* watch) {
    if (const Number* n = v.number()) {
        // to_int gives none for a number it cannot turn into an integer, and that number is then
        // refused like unreadable text.
        if (auto i = n->to_int()) return *i;
    } else if (const Strand* s = v.strand()) {
        if (s->size() <= kTextBlock) [[likely]] {
            if (auto i = Number::parse_int(*s)) return *i;
        } else if (auto i = QVR_TRY(parse_long_number_text(
                       *s, watch, [](std::string_view t, Watch* w) {
                           return Number::parse_int(t, nullptr, w);
                       }))) {
            return *i;
        }
    }
    return convert_to_error(std::move(v), "int");
}

// A number keeps its own representation, whether int, float or decimal; for text, Number::parse
// decides which it becomes.
Result<Number> convert_to_number(Value&& v, Watch* watch) {
    if (const Number* n = v.number()) return *n;
    if (const Strand* s = v.strand()) {
        if (s->size() <= kTextBlock) [[likely]] {
            if (auto n = Number::parse(*s)) return *n;
        } else if (auto n = QVR_TRY(parse_long_number_text(
                       *s, watch,
                       [](std::string_view t, Watch* w) { return Number::parse(t, w); }))) {
            return *n;
        }
    }
    return convert_to_error(std::move(v), "number");
}

Result<Geometry> convert_to_point(Value&& v) {
    // When to_point succeeds, the value holds a boxed geometry on both of its paths, so the
    // pointer below is not null. The range, record and geometry functions unwrap their results on
    // the same ground.
    Value p = QVR_TRY(to_point(std::move(v)));
    return std::move(**p.get_if<Box<Geometry>>());
}

Result<Strand> convert_to_strand(Value&& v, Watch* watch) {
    // NONE, NULL and bytes have no string form and are refused. Datetimes and uuids give their
    // plain text, and the remaining kinds, arrays and objects included, give their query text.
    switch (v.kind()) {
        case ValueKind::Strand:
            return std::move(*v.get_if<Strand>());
        case ValueKind::Datetime:
            return v.get_if<Datetime>()->to_rfc3339();
        case ValueKind::Uuid:
            return v.get_if<Uuid>()->to_string();
        case ValueKind::None:
        case ValueKind::Null:
        case ValueKind::Bytes:
            return convert_to_error(std::move(v), "string");
        default:
            // With a watch, writing out a large value can end in the statement's stop error;
            // without one it runs to the end.
            if (watch) return std::move(v).to_raw_string(*watch);
            return v.to_string();
    }
}

Result<Uuid> convert_to_uuid(Value&& v) {
    if (const Uuid* u = v.get_if<Uuid>()) return *u;
    if (const Strand* s = v.strand()) {
        if (auto u = Uuid::parse(*s)) return *u;
    }
    return convert_to_error(std::move(v), "uuid");
}

Result<Bytes> convert_to_bytes(Value&& v, Watch* watch) {
    if (Bytes* b = v.get_if<Bytes>()) return std::move(*b);
    const Strand* s = v.strand();
    if (!s) return convert_to_error(std::move(v), "bytes");
    // The byte vector cannot adopt a string's buffer: the one copy of this cast, a long one
    // made a block at a time, each a step of the watch.
    constexpr size_t kBlock = size_t{1} << 16;
    // Points into the string inside v, so v must stay in place until the copying is done.
    const auto* data = reinterpret_cast<const uint8_t*>(s->data());
    if (s->size() <= kBlock || watch == nullptr)
        return Bytes{std::vector<uint8_t>(data, data + s->size())};
    Bytes out;
    out.data.reserve(s->size());
    for (size_t at = 0; at < s->size(); at += kBlock) {
        // The step is charged before the copy, so a stopped statement does no further work. The
        // last block is charged as a full one: 150000 bytes are copied as 65536, 65536 and 18928.
        QVR_CHECK(watch->step(1 + kBlock / kTextBytesPerStep));
        const size_t n = std::min(kBlock, s->size() - at);
        out.data.insert(out.data.end(), data + at, data + at + n);
    }
    return out;
}

Result<Object> convert_to_object(Value&& v) {
    if (Object* o = v.object()) return std::move(*o);
    return convert_to_error(std::move(v), "object");
}

Result<Regex> convert_to_regex(Value&& v, const Watch* watch) {
    if (Regex* r = v.get_if<Regex>()) return std::move(*r);
    // Text with a zero byte is never compiled and goes straight to the refusal.
    if (Strand* s = v.get_if<Strand>(); s && s->find('\0') == Strand::npos) {
        // When slashes were unescaped, the copy is what moves into the expression, and the
        // original text, backslashes included, is still in v for the error.
        std::optional<std::string> unescaped = unescape_slashes(*s);
        // The text moves into the expression, and is back for the error when it does not
        // compile.
        Result<Regex> r =
            make_regex_taking(unescaped ? *unescaped : *s, watch ? watch->context() : nullptr);
        if (r) return std::move(*r);
        // An error that stops the statement must get out as itself. Other compile errors are
        // replaced by a plain refusal that carries the text.
        if (stops_statement(r.error())) return std::move(r).error();
    }
    return convert_to_error(std::move(v), "regex");
}

Result<Array> convert_to_array(Value&& v) {
    if (Array* a = v.array()) return std::move(*a);
    // A range with non-integer bounds or too many elements fails with its own error rather than a
    // ConvertTo, so a cast to alternatives ends there.
    if (const auto* r = v.get_if<Box<Range>>()) return expand_range(**r);
    return convert_to_error(std::move(v), "array");
}

Result<Range> convert_to_range(Value&& v) {
    Value r = QVR_TRY(to_range(std::move(v)));
    return std::move(**r.get_if<Box<Range>>());
}

Result<Thing> convert_to_record(Value&& v, std::span<const Table> tables) {
    Value t = QVR_TRY(to_record(std::move(v), tables));
    return std::move(**t.get_if<Box<Thing>>());
}

Result<Geometry> convert_to_geometry(Value&& v, std::span<const std::string> kinds) {
    Value g = QVR_TRY(to_geometry(std::move(v), kinds));
    return std::move(**g.get_if<Box<Geometry>>());
}

// This and the three functions below do not pass through convert_to, so they ask cast_list to name
// the list: refusing "x" in a set of int reports "set<int>". They run without a watch.
Result<Array> convert_to_set_of(Value&& v, const Kind& kind) {
    return cast_list(std::move(v), "set", kind, std::nullopt, true, nullptr);
}

// The maximum counts what is left once duplicates are dropped.
Result<Array> convert_to_set_of_len(Value&& v, const Kind& kind, uint64_t max) {
    return cast_list(std::move(v), "set", kind, max, true, nullptr);
}

Result<Array> convert_to_array_of(Value&& v, const Kind& kind) {
    return cast_list(std::move(v), "array", kind, std::nullopt, true, nullptr);
}

// Duplicates stay and count, so [1, 1, 1] with a maximum of 2 fails with LengthInvalid.
Result<Array> convert_to_array_of_len(Value&& v, const Kind& kind, uint64_t max) {
    return cast_list(std::move(v), "array", kind, max, true, nullptr);
}

namespace {

// Constant-initialised, so registration from any static initialiser or thread is safe.
constinit std::atomic<RecordIdParser> record_id_parser{nullptr};

}  // namespace

// The release store pairs with the acquire load in parse_record_id_text, so a thread that sees the
// parser also sees what was set up before it was registered. Passing null goes back to refusing
// every text.
void set_record_id_parser(RecordIdParser parser) noexcept {
    record_id_parser.store(parser, std::memory_order_release);
}

// The query parser sits above this library and brings the reader of record-id text with it;
// without it every text is refused as an unreadable one is.
Result<std::optional<Thing>> parse_record_id_text(std::string_view text) {
    // The pointer is loaded once and kept, so a change between the test and the call cannot lead
    // to a call through null. An empty result means unreadable text; an error from the parser is
    // passed on.
    if (RecordIdParser p = record_id_parser.load(std::memory_order_acquire)) return p(text);
    return std::optional<Thing>();
}

}  // namespace engine::sql
