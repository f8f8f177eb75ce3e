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

constexpr std::string_view kNulWrite = "to be serialized string contained a null byte";
constexpr std::string_view kNulRead = "contained NUL byte";

thread_local uint32_t nesting = 0;

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

Error custom(std::string_view message) {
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
    return custom(::fmt::format("structured form nested deeper than {} levels", kMaxNesting));
}

NestingReset::NestingReset() noexcept : saved_(std::exchange(nesting, 0)) {}

NestingReset::~NestingReset() {
    nesting = saved_;
}

// ---- Codecs ----

namespace form {

Result<SD> AsIdent::write(const std::string& s, bool) {
    if (has_nul(s)) return custom(kNulWrite);
    return SD::wrapper("Ident", SD{s});
}

Status AsIdent::read(SD n, std::string& s, bool) {
    return assign(s, read_string(std::move(n)));
}

Result<SD> AsStrand::write(const std::string& s, bool) {
    if (has_nul(s)) return custom(kNulWrite);
    return SD::wrapper(kStrandName, SD{s});
}

Status AsStrand::read(SD n, std::string& s, bool) {
    return assign(s, read_string(std::move(n)));
}

Result<SD> NulFree::write(const std::string& s, bool) {
    if (has_nul(s)) return custom(kNulWrite);
    return SD{s};
}

Status NulFree::read(SD n, std::string& s, bool) {
    s = QVR_TRY(read_plain_string(std::move(n)));
    if (has_nul(s)) return custom(kNulRead);
    return {};
}

Result<SD> BareDuration::write(const Duration& d, bool) {
    return SD::record("Duration", {{"secs", {d.secs}}, {"nanos", {d.nanos}}});
}

Status BareDuration::read(SD n, Duration& d, bool) {
    return assign(d, read_duration(std::move(n)));
}

}  // namespace form

// ---- Members written by hand ----

Result<SD> write_form(const Number& x, bool) {
    return write_number(x);
}
Status read_form(SD n, Number& x, bool) {
    return assign(x, read_number(std::move(n)));
}

Result<SD> write_form(const Duration& x, bool) {
    return SD::wrapper(kDurationName, QVR_TRY(form::BareDuration::write(x, false)));
}
Status read_form(SD n, Duration& x, bool) {
    return assign(x, read_duration(std::move(n)));
}

Result<SD> write_form(const Datetime& x, bool) {
    return SD::wrapper(kDatetimeName, SD{x.to_rfc3339()});
}
Status read_form(SD n, Datetime& x, bool) {
    return assign(x, read_datetime(std::move(n)));
}

Result<SD> write_form(const Uuid& x, bool hr) {
    return write_uuid(x, hr);
}
Status read_form(SD n, Uuid& x, bool hr) {
    return assign(x, read_uuid(std::move(n), hr));
}

Result<SD> write_form(const Thing& x, bool hr) {
    return write_thing(x, hr);
}
Status read_form(SD n, Thing& x, bool hr) {
    return assign(x, read_thing(std::move(n), hr));
}

Result<SD> write_form(const Table& x, bool) {
    if (has_nul(x.name)) return custom(kNulWrite);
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

Result<SD> write_form(const Kind& x, bool hr) {
    return write_kind(x, hr);
}
Status read_form(SD n, Kind& x, bool) {
    return assign(x, read_kind(std::move(n)));
}

Result<SD> write_form(const Id& x, bool hr) {
    return write_id(x, hr);
}
Status read_form(SD n, Id& x, bool hr) {
    return assign(x, read_id(std::move(n), hr));
}

Result<SD> write_form(const IdRange& x, bool hr) {
    return write_id_range(x, hr);
}
Status read_form(SD n, IdRange& x, bool hr) {
    return assign(x, read_id_range(std::move(n), hr));
}

Result<SD> write_form(const Auth& x, bool) {
    return write_auth(x);
}
Status read_form(SD n, Auth& x, bool) {
    return assign(x, read_auth(std::move(n)));
}

Result<SD> write_form(const Level& x, bool) {
    return write_level(x);
}
Status read_form(SD n, Level& x, bool) {
    return assign(x, read_level(std::move(n)));
}

Result<SD> write_form(const Role& x, bool) {
    return write_role(x);
}
Status read_form(SD n, Role& x, bool) {
    return assign(x, read_role(std::move(n)));
}

Result<SD> write_form(const Cast& x, bool hr) {
    return write_cast(x, hr);
}
Status read_form(SD n, Cast& x, bool hr) {
    return assign(x, read_cast(std::move(n), hr));
}

Result<SD> write_form(const Range& x, bool hr) {
    return write_range(x, hr);
}
Status read_form(SD n, Range& x, bool hr) {
    return assign(x, read_range(std::move(n), hr));
}

Result<SD> write_form(const Model& x, bool hr) {
    return write_model(x, hr);
}
Status read_form(SD n, Model& x, bool) {
    return assign(x, read_model(std::move(n)));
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
                return custom(::fmt::format("{} values are not syntax-tree members",
                                            static_cast<int>(v.kind())));
            }
        },
        v.variant());
}

Result<Value> read_member(ValueKind kind, SD payload, bool hr) {
    Result<Value> out = custom("no syntax-tree member of this kind");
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
                                         return custom("no syntax-tree member of this kind");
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
