// The shared codecs of the structured forms, the nesting count of chains read from clients,
// and the forms of the members whose writers and readers are written by hand elsewhere
// (numbers, time values, uuids, record ids and their keys, kinds, geometries, identities,
// casts, ranges and model calls).

#include "engine/sql/value/structured_syntax.hpp"

#include <fmt/format.h>

#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/value/structured_form.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

constexpr std::string_view kSyntaxNulWrite = "to be serialized string contained a null byte";
constexpr std::string_view kSyntaxNulRead = "contained NUL byte";

thread_local uint32_t nesting = 0;

bool syntax_has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

Error syntax_custom(std::string_view message) {
    return StructuredError::custom(std::string(message)).error_to_engine();
}

template <typename T, typename R>
Status assign(T& out, R&& r) {
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
}

}  // namespace

// ---- Nesting ----

NestingScope::NestingScope() noexcept : ok_(++nesting <= kMaxNesting) {}

NestingScope::~NestingScope() {
    --nesting;
}

Error NestingScope::error() const {
    return syntax_custom(
        ::fmt::format("structured form nested deeper than {} levels", kMaxNesting));
}

NestingReset::NestingReset() noexcept : saved_(std::exchange(nesting, 0)) {}

NestingReset::~NestingReset() {
    nesting = saved_;
}

// ---- Codecs ----

namespace form {

Result<SD> AsIdent::write(const std::string& s, bool) {
    if (syntax_has_nul(s)) return syntax_custom(kSyntaxNulWrite);
    return SD::wrapper("Ident", SD{s});
}

Status AsIdent::read(SD n, std::string& s, bool) {
    return assign(s, read_string(std::move(n)));
}

Result<SD> AsStrand::write(const std::string& s, bool) {
    if (syntax_has_nul(s)) return syntax_custom(kSyntaxNulWrite);
    return SD::wrapper(kStrandName, SD{s});
}

Status AsStrand::read(SD n, std::string& s, bool) {
    return assign(s, read_string(std::move(n)));
}

Result<SD> NulFree::write(const std::string& s, bool) {
    if (syntax_has_nul(s)) return syntax_custom(kSyntaxNulWrite);
    return SD{s};
}

Status NulFree::read(SD n, std::string& s, bool) {
    s = QVR_TRY(read_plain_string(std::move(n)));
    if (syntax_has_nul(s)) return syntax_custom(kSyntaxNulRead);
    return {};
}

Result<SD> BareDuration::write(const Duration& d, bool) {
    return SD::record("Duration", {{"secs", {d.secs}}, {"nanos", {d.nanos}}});
}

Status BareDuration::read(SD n, Duration& d, bool) {
    return assign(d, read_bare_duration(std::move(n)));
}

Result<SD> BareUuid::write(const Uuid& u, bool hr) {
    return write_bare_uuid(u, hr);
}

Status BareUuid::read(SD n, Uuid& u, bool hr) {
    return assign(u, read_bare_uuid(std::move(n), hr));
}

}  // namespace form

// ---- Members written by hand ----

// The form of a member through its hand-written writer and reader; `hr` is the
// human-readable flag, which only some of them take.
#define QVR_FORM_BY(Type, write_expr, read_expr)    \
    Result<SD> write_form(const Type& x, bool hr) { \
        (void)hr;                                   \
        return write_expr;                          \
    }                                               \
    Status read_form(SD n, Type& x, bool hr) {      \
        (void)hr;                                   \
        return assign(x, read_expr);                \
    }

QVR_FORM_BY(Number, write_number(x), read_number(std::move(n)))
QVR_FORM_BY(Duration, SD::wrapper(kDurationName, QVR_TRY(form::BareDuration::write(x, false))),
            read_duration(std::move(n)))
QVR_FORM_BY(Datetime, SD::wrapper(kDatetimeName, SD{x.to_rfc3339()}), read_datetime(std::move(n)))
QVR_FORM_BY(Uuid, write_uuid(x, hr), read_uuid(std::move(n), hr))
QVR_FORM_BY(Thing, write_thing(x, hr), read_thing(std::move(n), hr))
QVR_FORM_BY(Kind, write_kind(x, hr), read_kind(std::move(n)))
QVR_FORM_BY(Id, write_id(x, hr), read_id(std::move(n), hr))
QVR_FORM_BY(IdRange, write_id_range(x, hr), read_id_range(std::move(n), hr))
QVR_FORM_BY(Auth, write_auth(x), read_auth(std::move(n)))
QVR_FORM_BY(Level, write_level(x), read_level(std::move(n)))
QVR_FORM_BY(Role, write_role(x), read_role(std::move(n)))
QVR_FORM_BY(Cast, write_cast(x, hr), read_cast(std::move(n), hr))
QVR_FORM_BY(Range, write_range(x, hr), read_range(std::move(n), hr))
QVR_FORM_BY(Model, write_model(x, hr), read_model(std::move(n)))
#undef QVR_FORM_BY

Result<SD> write_form(const Table& x, bool) {
    if (syntax_has_nul(x.name)) return syntax_custom(kSyntaxNulWrite);
    return SD::wrapper(kTableName, SD{x.name});
}
Status read_form(SD n, Table& x, bool) {
    return assign(x.name, read_string(std::move(n)));
}

Result<SD> write_form(const Param& x, bool) {
    return write_param(x.name);
}
Status read_form(SD n, Param& x, bool) {
    return assign(x.name, read_param(std::move(n)));
}

}  // namespace engine::sql::structured

namespace engine::sql::structured {

namespace {

template <typename X>
struct Unboxed {
    using type = X;
};
template <typename X>
struct Unboxed<Box<X>> {
    using type = X;
};

template <typename X>
const auto& unbox(const X& x) {
    if constexpr (form::IsBox<X>::value) {
        return *x;
    } else {
        return x;
    }
}

template <typename X>
constexpr bool kSyntaxMember = !std::is_same_v<X, Box<Thing>> && !std::is_same_v<X, Box<Cast>> &&
                               !std::is_same_v<X, Box<Range>> && !std::is_same_v<X, Box<Model>> &&
                               (form::IsBox<X>::value || std::is_same_v<X, Idiom> ||
                                std::is_same_v<X, Query> || std::is_same_v<X, Constant>);

}  // namespace

Result<SD> write_member(const Value& v, bool hr) {
    return std::visit(
        [&](const auto& x) -> Result<SD> {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kSyntaxMember<X>) {
                return write_form(unbox(x), hr);
            } else {
                return syntax_custom(::fmt::format("{} values are not syntax-tree members",
                                                   static_cast<int>(v.kind())));
            }
        },
        v.variant());
}

Result<Value> read_member(ValueKind kind, SD payload, bool hr) {
    Result<Value> out = syntax_custom("no syntax-tree member of this kind");
    const auto index = static_cast<size_t>(kind);
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((I == index ? (
                                 out = [&]() -> Result<Value> {
                                     using X = std::variant_alternative_t<I, Value::Variant>;
                                     if constexpr (kSyntaxMember<X>) {
                                         typename Unboxed<X>::type member{};
                                         QVR_CHECK(read_form(std::move(payload), member, hr));
                                         return Value(X(std::move(member)));
                                     } else {
                                         return syntax_custom("no syntax-tree member of this kind");
                                     }
                                 }(),
                                 true)
                           : false) ||
               ...);
    }
    (std::make_index_sequence<std::variant_size_v<Value::Variant>>{});
    return out;
}

}  // namespace engine::sql::structured
