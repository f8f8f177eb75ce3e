#pragma once
// Stored forms of types, each described once and used by both the writer and the reader.
//
// A type gets its form from a specialisation of revision::Stored<T>. With `name` and
// `revision` (the current one, the only one written) the type is revisioned: its form begins
// with the revision number, and the reader accepts revisions 1 to `revision`. Without them
// the type is bare: its body alone, as the points and lines of a geometry are stored.
// The body is one of:
//   struct  `using fields = Fields<...>`: one entry per field in declaration order, which is
//           the stored order. The members are those of sql::fields_of, or of `refs(t)` where
//           the description gives one (a tuple of references, for types outside the syntax
//           tree). Field<Form, Since, Default> says how a member is stored, the revision it
//           first appears in, and what it holds when an older revision lacks it (a function
//           that sets it; by default the member's own default). Dropped<Type, Since, Until>
//           is a field that revisions Since..Until-1 stored and that is read and discarded.
//   enum    `using alternatives = Alternatives<...>`: the form of each alternative of the
//           type's std::variant (member `v`, or `variant(t)` where given), in index order;
//           the variant index is written, then the payload. Hooks for older revisions:
//           `known(rev)`, the count of variants a revision has (appended variants);
//           `alternative(rev, index)`, the alternative an older index stands for (inserted
//           variants); `read_irregular(r, rev, index, t)`, for a payload whose shape changed,
//           giving std::nullopt where the generic reading applies.
//   units   `count` on an enumeration whose values are the variant indexes.
//   custom  `write_body(w, t)` and `read_body(r, rev, t)` by hand over the primitives; they
//           may be defined in another source file, which is how the types of other parts of
//           the tree plug in without this header knowing them.
// Any body may add `finish(t, rev)`, run after reading to convert or normalise.
//
// Types without a description have a form by their type: bool, u8 (one raw byte), wider
// unsigned integers (varint), int64_t (zigzag), double and float, std::string (plain UTF-8
// text), std::vector<uint8_t> (bytes), std::array<uint8_t, N> (raw bytes), std::optional
// (option), std::vector (list), std::pair and std::tuple (members in order), sql::Box (the
// boxed value), empty structs (nothing), and records of sql::fields_of (their fields in
// order, with no revision).
//
// Forms that a field or an alternative may name instead of Auto: Wrapped<Tag> (a revisioned
// wrapper of a text, such as `Strand` and `Ident`), OptionOf<F> and ListOf<F> (containers of
// a non-default form), MapOf<F> (text-keyed entries kept in key order, one per key), and
// Unsupported<Tag> (a member whose stored form is not built yet).
//
// Heavy: include from source files only.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/described_apart.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"
#include "engine/sql/syntax/fields.hpp"
#include "engine/sql/value/box.hpp"
#include "engine/sql/value/key_order.hpp"
#include "engine/sql/value/tree_traits.hpp"

namespace engine::revision {

// Specialised for every described type; this empty primary means "none".
template <typename T>
struct Stored {};

// The form of `x` as its type gives it.
template <typename X>
Status encode(Writer& w, const X& x);
template <typename X>
Status decode(Reader& r, X& x);

// ---- Forms ----------------------------------------------------------------------------------

struct Auto {
    template <typename X>
    static Status write(Writer& w, const X& x) {
        return revision::encode(w, x);
    }
    template <typename X>
    static Status read(Reader& r, X& x) {
        return revision::decode(r, x);
    }
};

// Revision 1 of `Tag::name`, then the text.
template <typename Tag>
struct Wrapped {
    static Status write(Writer& w, const std::string& s) {
        write_varint(w, 1);
        write_string(w, s);
        return {};
    }
    static Status read(Reader& r, std::string& s) {
        QVR_TRY(read_revision(r, Tag::name, 1));
        return read_string_into(r, s);
    }
};

template <typename F>
struct OptionOf {
    template <typename X>
    static Status write(Writer& w, const std::optional<X>& x) {
        write_bool(w, x.has_value());
        return x ? F::write(w, *x) : Status{};
    }
    template <typename X>
    static Status read(Reader& r, std::optional<X>& x) {
        if (!QVR_TRY(read_option_tag(r))) {
            x.reset();
            return {};
        }
        return F::read(r, x.emplace());
    }
};

template <typename F>
struct ListOf;

// Failures of members whose stored form this library does not have yet.
engine::Error unsupported_write(std::string_view type);
engine::Error unsupported_read(std::string_view type);

template <typename Tag>
struct Unsupported {
    template <typename X>
    static Status write(Writer&, const X&) {
        return unsupported_write(Tag::name);
    }
    template <typename X>
    static Status read(Reader&, X&) {
        return unsupported_read(Tag::name);
    }
};

// ---- Description vocabulary -----------------------------------------------------------------

template <typename Form = Auto, uint16_t Since = 1, auto Default = nullptr>
struct Field {
    using form = Form;
    static constexpr bool member = true;
    static constexpr uint16_t since = Since;
    static constexpr auto fill = Default;
};

template <typename Type, uint16_t Since, uint16_t Until, typename Form = Auto>
struct Dropped {
    using type = Type;
    using form = Form;
    static constexpr bool member = false;
    static constexpr uint16_t since = Since;
    static constexpr uint16_t until = Until;
};

template <typename... Entries>
struct Fields {};

template <typename... Forms>
struct Alternatives {};

// ---- Shapes ---------------------------------------------------------------------------------

template <typename X>
concept HasFieldList = requires {
    typename Stored<X>::fields;
};
template <typename X>
concept HasAlternatives = requires {
    typename Stored<X>::alternatives;
};
template <typename X>
concept HasUnits = std::is_enum_v<X> && requires {
    Stored<X>::count;
};
template <typename X>
concept HasBody = requires(Writer& w, Reader& r, const X& c, X& m, uint16_t rev) {
    { Stored<X>::write_body(w, c) } -> std::same_as<Status>;
    { Stored<X>::read_body(r, rev, m) } -> std::same_as<Status>;
};
template <typename X>
concept Described = HasFieldList<X> || HasAlternatives<X> || HasUnits<X> || HasBody<X>;
template <typename X>
concept Revisioned = Described<X> && requires {
    { Stored<X>::name } -> std::convertible_to<std::string_view>;
    { Stored<X>::revision } -> std::convertible_to<uint16_t>;
};

namespace detail {

template <typename T>
inline constexpr bool kNoForm = false;

template <typename T>
struct IsByteArray : std::false_type {};
template <size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};

// Runs `step(integral_constant<K>)` for K = 0..N-1 until one fails.
template <size_t N, typename Step>
Status each_index(Step&& step) {
    Status st;
    [&]<size_t... K>(std::index_sequence<K...>) {
        (void)(((st = step(std::integral_constant<size_t, K>{})), st.has_value()) && ...);
    }
    (std::make_index_sequence<N>{});
    return st;
}

template <typename X>
auto field_refs(X& x) {
    using D = Stored<std::remove_const_t<X>>;
    if constexpr (requires { D::refs(x); })
        return D::refs(x);
    else
        return sql::fields_of(x);
}

template <typename X>
auto& variant_of(X& x) {
    using D = Stored<std::remove_const_t<X>>;
    if constexpr (requires { D::variant(x); })
        return D::variant(x);
    else
        return x.v;
}

// The fewest bytes a value of X takes; bounds what a list reserves for a stored count.
template <typename X>
constexpr size_t min_size();

template <typename Tuple, size_t... I>
constexpr size_t min_size_sum(std::index_sequence<I...>) {
    return (size_t{0} + ... + min_size<std::remove_cvref_t<std::tuple_element_t<I, Tuple>>>());
}

template <typename X>
constexpr size_t min_size() {
    if constexpr (Revisioned<X>) {
        return 1;
    } else if constexpr (HasFieldList<X> || (!Described<X> && sql::kHasFields<X>)) {
        static_assert(HasFieldList<X> || !kDescribedApart<X>,
                      "the stored form of this type is described in a catalogue forms header, "
                      "which this file must include");
        using Refs = decltype(field_refs(std::declval<X&>()));
        return min_size_sum<Refs>(std::make_index_sequence<std::tuple_size_v<Refs>>{});
    } else if constexpr (std::is_same_v<X, double>) {
        return 8;
    } else if constexpr (std::is_same_v<X, float>) {
        return 4;
    } else if constexpr (IsByteArray<X>::value) {
        return std::tuple_size_v<X>;
    } else if constexpr (sql::tree::IsPair<X>::value || sql::tree::IsTuple<X>::value) {
        return min_size_sum<X>(std::make_index_sequence<std::tuple_size_v<X>>{});
    } else if constexpr (sql::tree::IsBox<X>::value) {
        return min_size<std::remove_cvref_t<decltype(*std::declval<X&>())>>();
    } else if constexpr (std::is_empty_v<X>) {
        return 0;
    } else {
        return 1;
    }
}

// Field entries: the member that entry K stands for is the count of member entries before it.
template <size_t K, typename... S>
constexpr size_t member_index() {
    constexpr bool is_member[] = {S::member...};
    size_t n = 0;
    for (size_t k = 0; k < K; ++k) n += is_member[k] ? 1 : 0;
    return n;
}

template <typename X, typename... S>
Status write_fields(Writer& w, const X& x, Fields<S...>) {
    auto refs = field_refs(x);
    static_assert(std::tuple_size_v<decltype(refs)> == (size_t{0} + ... + size_t{S::member}),
                  "one field entry per member");
    return each_index<sizeof...(S)>([&](auto k) -> Status {
        constexpr size_t K = decltype(k)::value;
        using E = std::tuple_element_t<K, std::tuple<S...>>;
        if constexpr (E::member)
            return E::form::write(w, std::get<member_index<K, S...>()>(refs));
        else
            return {};
    });
}

// `rev` 0 stands for a bare type, which has every field.
template <typename X, typename... S>
Status read_fields(Reader& r, uint16_t rev, X& x, Fields<S...>) {
    auto refs = field_refs(x);
    static_assert(std::tuple_size_v<decltype(refs)> == (size_t{0} + ... + size_t{S::member}),
                  "one field entry per member");
    return each_index<sizeof...(S)>([&](auto k) -> Status {
        constexpr size_t K = decltype(k)::value;
        using E = std::tuple_element_t<K, std::tuple<S...>>;
        if constexpr (E::member) {
            auto& m = std::get<member_index<K, S...>()>(refs);
            if (rev == 0 || rev >= E::since) return E::form::read(r, m);
            if constexpr (std::is_null_pointer_v<std::remove_cv_t<decltype(E::fill)>>)
                m = std::remove_cvref_t<decltype(m)>{};
            else
                E::fill(m);
            return {};
        } else {
            if (rev < E::since || rev >= E::until) return {};
            typename E::type gone{};
            return E::form::read(r, gone);
        }
    });
}

template <typename X, typename F, size_t I>
Status write_alternative(Writer& w, const X& x) {
    return F::write(w, std::get<I>(variant_of(x)));
}

template <typename X, typename F, size_t I>
Status read_alternative(Reader& r, X& x) {
    auto& a = variant_of(x).template emplace<I>();
    return F::read(r, a);
}

template <typename X, typename Alts, typename Seq>
struct Dispatch;

template <typename X, typename... F, size_t... I>
struct Dispatch<X, Alternatives<F...>, std::index_sequence<I...>> {
    static constexpr size_t count = sizeof...(F);
    static Status write(Writer& w, const X& x, size_t i) {
        static constexpr Status (*table[])(Writer&, const X&) = {&write_alternative<X, F, I>...};
        return table[i](w, x);
    }
    static Status read(Reader& r, X& x, size_t i) {
        static constexpr Status (*table[])(Reader&, X&) = {&read_alternative<X, F, I>...};
        return table[i](r, x);
    }
};

template <typename X, typename... F>
Status write_alternatives(Writer& w, const X& x, Alternatives<F...> alts) {
    using V = std::remove_cvref_t<decltype(variant_of(x))>;
    static_assert(std::variant_size_v<V> == sizeof...(F), "one form per alternative");
    using Table = Dispatch<X, Alternatives<F...>, std::index_sequence_for<F...>>;
    size_t i = variant_of(x).index();
    write_varint(w, i);
    return Table::write(w, x, i);
}

[[noreturn]] void bad_alternative(std::string_view type);

template <typename X, typename... F>
Status read_alternatives(Reader& r, uint16_t rev, X& x, Alternatives<F...>) {
    using D = Stored<X>;
    using Table = Dispatch<X, Alternatives<F...>, std::index_sequence_for<F...>>;
    uint32_t known = static_cast<uint32_t>(Table::count);
    if constexpr (requires { D::known(rev); }) known = D::known(rev);
    uint32_t index = QVR_TRY(read_discriminant(r, D::name, rev, known));
    if constexpr (requires { D::read_irregular(r, rev, index, x); }) {
        if (std::optional<Status> st = D::read_irregular(r, rev, index, x)) return std::move(*st);
    }
    size_t alt = index;
    if constexpr (requires { D::alternative(rev, index); }) alt = D::alternative(rev, index);
    if (alt >= Table::count) bad_alternative(D::name);
    return Table::read(r, x, alt);
}

template <typename X>
Status write_body(Writer& w, const X& x) {
    using D = Stored<X>;
    if constexpr (HasBody<X>) {
        return D::write_body(w, x);
    } else if constexpr (HasFieldList<X>) {
        return write_fields(w, x, typename D::fields{});
    } else if constexpr (HasAlternatives<X>) {
        return write_alternatives(w, x, typename D::alternatives{});
    } else {
        write_varint(w, static_cast<uint64_t>(x));
        return {};
    }
}

template <typename X>
Status read_body(Reader& r, uint16_t rev, X& x) {
    using D = Stored<X>;
    Status st;
    if constexpr (HasBody<X>) {
        st = D::read_body(r, rev, x);
    } else if constexpr (HasFieldList<X>) {
        st = read_fields(r, rev, x, typename D::fields{});
    } else if constexpr (HasAlternatives<X>) {
        static_assert(Revisioned<X>, "an enum carries a revision");
        st = read_alternatives(r, rev, x, typename D::alternatives{});
    } else {
        static_assert(Revisioned<X>, "an enum carries a revision");
        uint32_t known = static_cast<uint32_t>(D::count);
        if constexpr (requires { D::known(rev); }) known = D::known(rev);
        uint32_t index = QVR_TRY(read_discriminant(r, D::name, rev, known));
        x = static_cast<X>(index);
    }
    if constexpr (requires { D::finish(x, rev); }) {
        if (st.has_value()) st = D::finish(x, rev);
    }
    return st;
}

}  // namespace detail

template <typename F>
struct ListOf {
    template <typename X>
    static Status write(Writer& w, const std::vector<X>& xs) {
        write_varint(w, xs.size());
        for (const X& x : xs) QVR_CHECK(F::write(w, x));
        return {};
    }
    // Room is reserved once, for no more elements than the bytes left can hold; the first
    // failing element fails the list.
    template <typename X>
    static Status read(Reader& r, std::vector<X>& xs) {
        return read(r, xs, [](uint64_t) { return Status{}; });
    }
    // The same, asking `look` before each element (given its position) whether to go on: a
    // failure it gives fails the list.
    template <typename X, typename Look>
    static Status read(Reader& r, std::vector<X>& xs, Look&& look) {
        constexpr size_t least = detail::min_size<X>();
        static_assert(least > 0, "a list element takes at least one byte");
        uint64_t n = QVR_TRY(read_varint(r));
        xs.clear();
        xs.reserve(static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / least)));
        for (uint64_t i = 0; i < n; ++i) {
            QVR_CHECK(look(i));
            QVR_CHECK(F::read(r, xs.emplace_back()));
        }
        return {};
    }
};

// Entries into byte-wise key order; of a repeated key the last one read stays. Written maps
// are in order already, which costs one pass; anything else is sorted once rather than
// inserted entry by entry, which a hostile order would make quadratic.
template <typename V>
void order_entries(std::vector<std::pair<std::string, V>>& e) {
    auto less = [](const auto& a, const auto& b) { return sql::key_less(a.first, b.first); };
    bool ordered = true;
    for (size_t i = 1; i < e.size() && ordered; ++i) ordered = less(e[i - 1], e[i]);
    if (ordered) return;
    std::stable_sort(e.begin(), e.end(), less);
    size_t kept = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        if (i + 1 < e.size() && e[i].first == e[i + 1].first) continue;
        if (kept != i) e[kept] = std::move(e[i]);
        ++kept;
    }
    e.erase(e.begin() + static_cast<std::ptrdiff_t>(kept), e.end());
}

// A map with text keys held as (key, value) entries in key order: the count, then each key as
// a plain string and its value in form F.
template <typename F = Auto>
struct MapOf {
    template <typename V>
    static Status write(Writer& w, const std::vector<std::pair<std::string, V>>& entries) {
        write_varint(w, entries.size());
        for (const auto& [key, value] : entries) {
            write_string(w, key);
            QVR_CHECK(F::write(w, value));
        }
        return {};
    }
    template <typename V>
    static Status read(Reader& r, std::vector<std::pair<std::string, V>>& entries) {
        constexpr size_t least = 1 + std::max<size_t>(detail::min_size<V>(), 1);
        uint64_t n = QVR_TRY(read_varint(r));
        entries.clear();
        entries.reserve(static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / least)));
        for (uint64_t i = 0; i < n; ++i) {
            // The key is made from the input's bytes in place: building it beats assigning
            // into an empty one.
            const std::string_view key = QVR_TRY(read_string_view(r));
            auto& entry = entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                               std::forward_as_tuple());
            QVR_CHECK(F::read(r, entry.second));
        }
        order_entries(entries);
        return {};
    }
};

template <typename X>
Status encode(Writer& w, const X& x) {
    if constexpr (Revisioned<X>) {
        return w.nest([&]() -> Status {
            write_varint(w, Stored<X>::revision);
            return detail::write_body(w, x);
        });
    } else if constexpr (Described<X>) {
        return detail::write_body(w, x);
    } else if constexpr (std::is_same_v<X, bool>) {
        write_bool(w, x);
        return {};
    } else if constexpr (std::is_same_v<X, uint8_t>) {
        write_u8(w, x);
        return {};
    } else if constexpr (std::is_unsigned_v<X>) {
        write_varint(w, x);
        return {};
    } else if constexpr (std::is_integral_v<X> && std::is_signed_v<X> && sizeof(X) == 8) {
        write_zigzag(w, x);
        return {};
    } else if constexpr (std::is_same_v<X, double>) {
        write_f64(w, x);
        return {};
    } else if constexpr (std::is_same_v<X, float>) {
        write_f32(w, x);
        return {};
    } else if constexpr (std::is_same_v<X, std::string>) {
        write_string(w, x);
        return {};
    } else if constexpr (std::is_same_v<X, std::vector<uint8_t>>) {
        write_bytes(w, x);
        return {};
    } else if constexpr (detail::IsByteArray<X>::value) {
        w.put(x);
        return {};
    } else if constexpr (sql::tree::IsOptional<X>::value) {
        return OptionOf<Auto>::write(w, x);
    } else if constexpr (sql::tree::IsVector<X>::value) {
        return ListOf<Auto>::write(w, x);
    } else if constexpr (sql::tree::IsPair<X>::value || sql::tree::IsTuple<X>::value) {
        return std::apply(
            [&](const auto&... e) {
                Status st;
                (void)(((st = encode(w, e)), st.has_value()) && ...);
                return st;
            },
            x);
    } else if constexpr (sql::tree::IsBox<X>::value) {
        return encode(w, *x);
    } else if constexpr (std::is_empty_v<X>) {
        return {};
    } else if constexpr (sql::kHasFields<X>) {
        static_assert(!kDescribedApart<X>,
                      "the stored form of this type is described in a catalogue forms header, "
                      "which this file must include");
        return std::apply(
            [&](const auto&... e) {
                Status st;
                (void)(((st = encode(w, e)), st.has_value()) && ...);
                return st;
            },
            sql::fields_of(x));
    } else {
        static_assert(detail::kNoForm<X>, "this type has no stored form");
    }
}

template <typename X>
Status decode(Reader& r, X& x) {
    if constexpr (Revisioned<X>) {
        return r.nest([&]() -> Status {
            uint16_t rev = QVR_TRY(read_revision(r, Stored<X>::name, Stored<X>::revision));
            return detail::read_body(r, rev, x);
        });
    } else if constexpr (Described<X>) {
        return detail::read_body(r, 0, x);
    } else if constexpr (std::is_same_v<X, bool>) {
        x = QVR_TRY(read_bool(r));
        return {};
    } else if constexpr (std::is_same_v<X, uint8_t>) {
        x = QVR_TRY(read_u8(r));
        return {};
    } else if constexpr (std::is_same_v<X, uint16_t>) {
        x = QVR_TRY(read_u16(r));
        return {};
    } else if constexpr (std::is_same_v<X, uint32_t>) {
        x = QVR_TRY(read_u32(r));
        return {};
    } else if constexpr (std::is_unsigned_v<X> && sizeof(X) == 8) {
        x = QVR_TRY(read_varint(r));
        return {};
    } else if constexpr (std::is_integral_v<X> && std::is_signed_v<X> && sizeof(X) == 8) {
        x = QVR_TRY(read_zigzag(r));
        return {};
    } else if constexpr (std::is_same_v<X, double>) {
        x = QVR_TRY(read_f64(r));
        return {};
    } else if constexpr (std::is_same_v<X, float>) {
        x = QVR_TRY(read_f32(r));
        return {};
    } else if constexpr (std::is_same_v<X, std::string>) {
        return read_string_into(r, x);
    } else if constexpr (std::is_same_v<X, std::vector<uint8_t>>) {
        x = QVR_TRY(decode_vec(r));
        return {};
    } else if constexpr (detail::IsByteArray<X>::value) {
        const uint8_t* p = QVR_TRY(r.take(x.size()));
        std::copy(p, p + x.size(), x.begin());
        return {};
    } else if constexpr (sql::tree::IsOptional<X>::value) {
        return OptionOf<Auto>::read(r, x);
    } else if constexpr (sql::tree::IsVector<X>::value) {
        return ListOf<Auto>::read(r, x);
    } else if constexpr (sql::tree::IsPair<X>::value || sql::tree::IsTuple<X>::value) {
        return std::apply(
            [&](auto&... e) {
                Status st;
                (void)(((st = decode(r, e)), st.has_value()) && ...);
                return st;
            },
            x);
    } else if constexpr (sql::tree::IsBox<X>::value) {
        return decode(r, *x);
    } else if constexpr (std::is_empty_v<X>) {
        return {};
    } else if constexpr (sql::kHasFields<X>) {
        static_assert(!kDescribedApart<X>,
                      "the stored form of this type is described in a catalogue forms header, "
                      "which this file must include");
        return std::apply(
            [&](auto&... e) {
                Status st;
                (void)(((st = decode(r, e)), st.has_value()) && ...);
                return st;
            },
            sql::fields_of(x));
    } else {
        static_assert(detail::kNoForm<X>, "this type has no stored form");
    }
}

// Entry points over a buffer and a cursor.
template <typename T>
Status serialize_revisioned(const T& v, Buffer& out) {
    Writer w(Writer::Staged{}, out);
    return encode(w, v);
}

template <typename T>
Result<T> deserialize_revisioned(Reader& r) {
    T v{};
    QVR_CHECK(decode(r, v));
    return v;
}

template <typename T>
Result<Buffer> to_bytes(const T& v) {
    Buffer out;
    QVR_CHECK(serialize_revisioned(v, out));
    return out;
}

template <typename T>
Result<T> from_bytes(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    return deserialize_revisioned<T>(r);
}

}  // namespace engine::revision
