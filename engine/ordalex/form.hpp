#pragma once
// Key forms of types, each described once and used by both the writer and the reader.
//
// A type gets its form from a specialisation of ordalex::Form<T>, in one of four shapes:
//   record  `fields`, a tuple of member pointers in declaration order, and `name` (optionally
//           `shape`, default Shape::Struct): the fields one after another, nothing between
//           them. A one-field record is a wrapper and writes exactly its field. Reordering the
//           fields changes stored keys: the declaration order is the stored format.
//   union   `count`, `index(v)`, `write_payload(s, v)` and `read_payload(d, index)` (optionally
//           `expecting`, the text an out-of-range index names): the variant index as u32, then
//           the payload. std::variant has it ready-made, its alternatives in order.
//   enum    an enumeration whose values are the variant indexes 0..count-1: `count`.
//   custom  `write(s, v)` and `read(d)` by hand over the primitives, for forms that convert
//           (texts of numbers and times, length-checked byte strings, boxes).
// Ready-made forms: bool, integers, floats, std::string (owned text), std::string_view
// (borrowed text), std::vector<uint8_t> (byte string), std::optional, std::vector (list),
// std::map with text keys (map), std::tuple, std::pair and std::array (tuples), std::variant,
// std::monostate (unit).
//
// `encode::write(s, v)` and `decode::read<T>(d)` walk a value through these descriptions.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/ordalex/deserializer.hpp"
#include "engine/ordalex/error.hpp"
#include "engine/ordalex/serializer.hpp"

namespace engine::ordalex {

// Specialised for every type that has a key form; this empty primary means "none".
template <typename T>
struct Form {};

template <typename T>
concept CustomForm = requires(encode::Serializer& s, decode::Deserializer& d, const T& v) {
    { Form<T>::write(s, v) } -> std::same_as<Status>;
    { Form<T>::read(d) } -> std::same_as<Result<T>>;
};

template <typename T>
concept RecordForm = requires {
    Form<T>::fields;
    Form<T>::name;
};

template <typename T>
concept EnumForm = std::is_enum_v<T> && requires {
    Form<T>::count;
};

template <typename T>
concept UnionForm = requires(encode::Serializer& s, decode::Deserializer& d, const T& v,
                             uint32_t i) {
    Form<T>::count;
    { Form<T>::index(v) } -> std::convertible_to<uint32_t>;
    { Form<T>::write_payload(s, v) } -> std::same_as<Status>;
    { Form<T>::read_payload(d, i) } -> std::same_as<Result<T>>;
};

namespace encode {
template <typename T>
Status write(Serializer& s, const T& v);
}
namespace decode {
template <typename T>
Result<T> read(Deserializer& d);
}

namespace detail {

template <typename T>
inline constexpr bool kNoForm = false;

template <typename T>
inline constexpr bool kCharLike =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

// Runs `step` on each element of the tuple-like `t`, in order, until one fails.
template <typename Tuple, typename Step>
Status each(Tuple&& t, Step&& step) {
    Status st;
    std::apply([&](auto&&... e) { (void)(((st = step(e)), st.has_value()) && ...); },
               std::forward<Tuple>(t));
    return st;
}

// The numbers whose ready-made forms below write them as fixed-size big-endian bits.
template <typename T>
inline constexpr bool kFixedNumber = (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                      !kCharLike<T>) ||
                                     (std::is_floating_point_v<T> &&
                                      (sizeof(T) == 4 || sizeof(T) == 8));

template <typename T>
constexpr std::string_view expecting() {
    if constexpr (requires { Form<T>::expecting; })
        return Form<T>::expecting;
    else
        return {};
}

template <typename T>
constexpr Shape shape() {
    if constexpr (requires { Form<T>::shape; })
        return Form<T>::shape;
    else
        return Shape::Struct;
}

}  // namespace detail

namespace decode {

// The next field of a counted access, or the "invalid length" error when none is left.
template <typename T>
Result<T> next_field(Fields& f) {
    if (!f.take()) return f.too_short();
    return read<T>(f.reader());
}

// Reads the fields of a counted access into a tuple of slots (references to a record's fields,
// or a tuple's own elements), in order.
template <typename Slots>
Status read_all(Fields& f, Slots&& slots) {
    return detail::each(std::forward<Slots>(slots), [&](auto& slot) -> Status {
        using E = std::remove_cvref_t<decltype(slot)>;
        slot = QVR_TRY(next_field<E>(f));
        return {};
    });
}

// Reads elements until the end byte and hands each to `push`. An element cut short by the
// end of the input (either unexpected-end error) ends the list with the elements before it;
// any other failure fails the list.
template <typename U, typename Push>
Status read_seq(Deserializer& d, Push&& push) {
    return d.nest([&]() -> Status {
        while (!read_end(d)) {
            size_t before = d.remaining();
            Result<U> e = read<U>(d);
            if (!e) {
                const Error* re = reader_error(e.error());
                if (re && re->is_unexpected_end()) return {};
                return std::move(e).error();
            }
            // An element of no bytes would be read again and again.
            if (d.remaining() == before) {
                return to_engine(Error::message("sequence element of no bytes"));
            }
            push(std::move(*e));
        }
        return {};
    });
}

// Reads (text key, value) entries until the end byte and hands each to `insert`, which keeps
// the later value of a repeated key. Any failure fails the map.
template <typename V, typename Insert>
Status read_map(Deserializer& d, Insert&& insert) {
    return d.nest([&]() -> Status {
        while (!read_end(d)) {
            std::string key = QVR_TRY(read_string(d));
            V value = QVR_TRY(read<V>(d));
            insert(std::move(key), std::move(value));
        }
        return {};
    });
}

template <typename T>
Result<std::optional<T>> read_option(Deserializer& d) {
    return read<std::optional<T>>(d);
}

}  // namespace decode

namespace encode {

// Each of a tuple of values (or of references to a record's fields), in order, nothing between.
template <typename Values>
Status write_all(Serializer& s, const Values& values) {
    return detail::each(values, [&](const auto& e) { return write(s, e); });
}

// Each element of `range`, then the end byte. Nothing is escaped and the reader ends the list
// at an end byte where an element would begin, so an element whose form begins with the end
// byte, or has no bytes, is refused: it would not read back. A key that is only ever looked up
// and must hold such elements writes its list by hand.
template <typename Range>
Status write_seq(Serializer& s, const Range& range) {
    return s.nest([&]() -> Status {
        for (const auto& e : range) {
            size_t at = s.size();
            QVR_CHECK(write(s, e));
            QVR_CHECK(check_element(s, at));
        }
        write_end(s);
        return {};
    });
}

// Each (text key, value) pair of `range`, in the range's order, then the end byte. The range
// is kept in bytewise key order by its owner. As in lists, a key beginning with the end byte
// would be read as the end of the map, and is refused.
template <typename Range>
Status write_map(Serializer& s, const Range& range) {
    return s.nest([&]() -> Status {
        for (const auto& [key, value] : range) {
            size_t at = s.size();
            QVR_CHECK(write_str(s, key));
            QVR_CHECK(check_map_key(s, at));
            QVR_CHECK(write(s, value));
        }
        write_end(s);
        return {};
    });
}

}  // namespace encode

// The next field of a counted access: none, reading nothing, once the count is used up.
template <typename T>
Result<std::optional<T>> next_element(decode::Fields& f) {
    if (!f.take()) return std::optional<T>();
    T v = QVR_TRY(decode::read<T>(f.reader()));
    return std::optional<T>(std::move(v));
}

// ---- Ready-made forms ----

template <>
struct Form<bool> {
    static Status write(encode::Serializer& s, bool v) {
        encode::write_bool(s, v);
        return {};
    }
    static Result<bool> read(decode::Deserializer& d) { return decode::read_bool(d); }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !detail::kCharLike<T>) struct Form<T> {
    static Status write(encode::Serializer& s, T v) {
        if constexpr (std::is_signed_v<T>)
            encode::write_signed(s, v);
        else
            encode::write_be(s, v);
        return {};
    }
    static Result<T> read(decode::Deserializer& d) {
        if constexpr (std::is_signed_v<T>)
            return decode::read_signed<T>(d);
        else
            return decode::read_be<T>(d);
    }
};

template <std::floating_point T>
requires(sizeof(T) == 4 || sizeof(T) == 8) struct Form<T> {
    static Status write(encode::Serializer& s, T v) {
        encode::write_float(s, v);
        return {};
    }
    static Result<T> read(decode::Deserializer& d) { return decode::read_float<T>(d); }
};

template <>
struct Form<std::string> {
    static Status write(encode::Serializer& s, const std::string& v) {
        return encode::write_str(s, v);
    }
    static Result<std::string> read(decode::Deserializer& d) { return decode::read_string(d); }
};

// Borrows from the input: valid while the key bytes are.
template <>
struct Form<std::string_view> {
    static Status write(encode::Serializer& s, std::string_view v) {
        return encode::write_str(s, v);
    }
    static Result<std::string_view> read(decode::Deserializer& d) { return decode::read_str(d); }
};

template <>
struct Form<std::vector<uint8_t>> {
    static Status write(encode::Serializer& s, const std::vector<uint8_t>& v) {
        encode::write_bytes(s, v);
        return {};
    }
    static Result<std::vector<uint8_t>> read(decode::Deserializer& d) {
        return decode::read_bytes(d);
    }
};

template <>
struct Form<std::monostate> {
    static Status write(encode::Serializer&, std::monostate) { return {}; }
    static Result<std::monostate> read(decode::Deserializer&) { return std::monostate{}; }
};

template <typename U>
struct Form<std::optional<U>> {
    static Status write(encode::Serializer& s, const std::optional<U>& v) {
        if (!v) {
            encode::write_none(s);
            return {};
        }
        encode::write_some(s);
        return s.nest([&] { return encode::write(s, *v); });
    }
    static Result<std::optional<U>> read(decode::Deserializer& d) {
        bool present = QVR_TRY(decode::read_option_tag(d));
        if (!present) return std::optional<U>();
        return d.nest([&]() -> Result<std::optional<U>> {
            U v = QVR_TRY(decode::read<U>(d));
            return std::optional<U>(std::move(v));
        });
    }
};

template <typename U>
struct Form<std::vector<U>> {
    static Status write(encode::Serializer& s, const std::vector<U>& v) {
        return encode::write_seq(s, v);
    }
    static Result<std::vector<U>> read(decode::Deserializer& d) {
        std::vector<U> out;
        QVR_CHECK(decode::read_seq<U>(d, [&](U&& e) { out.push_back(std::move(e)); }));
        return out;
    }
};

// std::map orders std::string keys bytewise, the order the form wants.
template <typename V>
struct Form<std::map<std::string, V>> {
    using M = std::map<std::string, V>;
    static Status write(encode::Serializer& s, const M& m) { return encode::write_map(s, m); }
    static Result<M> read(decode::Deserializer& d) {
        M out;
        QVR_CHECK(decode::read_map<V>(
            d, [&](std::string&& k, V&& v) { out.insert_or_assign(std::move(k), std::move(v)); }));
        return out;
    }
};

namespace detail {

// Tuples are counted accesses over their elements; elements must be default-constructible.
template <typename Tup>
struct TupleForm {
    static Status write(encode::Serializer& s, const Tup& t) { return encode::write_all(s, t); }
    static Result<Tup> read(decode::Deserializer& d) {
        decode::Fields f(d, std::tuple_size_v<Tup>, Shape::Tuple);
        Tup out{};
        QVR_CHECK(decode::read_all(f, out));
        return out;
    }
};

// References to the described fields of `v`, in declaration order.
template <typename T, typename V>
auto members(V& v) {
    return std::apply([&](auto... m) { return std::tie(v.*m...); }, Form<T>::fields);
}

}  // namespace detail

template <typename... Ts>
struct Form<std::tuple<Ts...>> : detail::TupleForm<std::tuple<Ts...>> {};
template <typename A, typename B>
struct Form<std::pair<A, B>> : detail::TupleForm<std::pair<A, B>> {};
template <typename U, size_t N>
struct Form<std::array<U, N>> : detail::TupleForm<std::array<U, N>> {};

template <typename... Ts>
struct Form<std::variant<Ts...>> {
    using V = std::variant<Ts...>;
    static constexpr uint32_t count = sizeof...(Ts);

    static uint32_t index(const V& v) { return static_cast<uint32_t>(v.index()); }
    static Status write_payload(encode::Serializer& s, const V& v) {
        return std::visit([&](const auto& a) { return encode::write(s, a); }, v);
    }
    // The index and a number payload in one append, the bytes the two writes give; false,
    // writing nothing, for any other payload.
    static bool write_fixed(encode::Serializer& s, const V& v) {
        return std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (detail::kFixedNumber<A>) {
                    std::array<uint8_t, sizeof(uint32_t) + sizeof(A)> b;
                    encode::store_be(b.data(), index(v));
                    encode::store_be(b.data() + sizeof(uint32_t), encode::ordered_bits(a));
                    s.put(b);
                    return true;
                } else {
                    return false;
                }
            },
            v);
    }
    // Dispatches on the index through a table; the index was checked against `count`.
    static Result<V> read_payload(decode::Deserializer& d, uint32_t i) {
        static constexpr auto table = readers(std::index_sequence_for<Ts...>{});
        return table[i](d);
    }

  private:
    // GCC 12 with AddressSanitizer wrongly takes the moved variant's storage for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    template <size_t I>
    static Result<V> read_alternative(decode::Deserializer& d) {
        using A = std::variant_alternative_t<I, V>;
        A a = QVR_TRY(decode::read<A>(d));
        return V(std::in_place_index<I>, std::move(a));
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    template <size_t... I>
    static constexpr std::array<Result<V> (*)(decode::Deserializer&), sizeof...(I)> readers(
        std::index_sequence<I...>) {
        return {&read_alternative<I>...};
    }
};

// ---- The walk ----

namespace encode {

template <typename T>
Status write(Serializer& s, const T& v) {
    using F = Form<T>;
    if constexpr (CustomForm<T>) {
        return F::write(s, v);
    } else if constexpr (RecordForm<T>) {
        return write_all(s, detail::members<T>(v));
    } else if constexpr (EnumForm<T>) {
        write_variant(s, static_cast<uint32_t>(v));
        return {};
    } else if constexpr (UnionForm<T>) {
        // A vector insert per piece costs more than a record id's few bytes.
        if constexpr (requires { F::write_fixed(s, v); })
            if (s.can_nest() && F::write_fixed(s, v)) return {};
        write_variant(s, F::index(v));
        return s.nest([&] { return F::write_payload(s, v); });
    } else {
        static_assert(detail::kNoForm<T>, "no key form: specialise engine::ordalex::Form");
    }
}

}  // namespace encode

namespace decode {

template <typename T>
Result<T> read(Deserializer& d) {
    using F = Form<T>;
    if constexpr (CustomForm<T>) {
        return F::read(d);
    } else if constexpr (RecordForm<T>) {
        Fields f(d, std::tuple_size_v<std::remove_cvref_t<decltype(F::fields)>>, detail::shape<T>(),
                 F::name);
        T out{};
        QVR_CHECK(read_all(f, detail::members<T>(out)));
        return out;
    } else if constexpr (EnumForm<T>) {
        uint32_t i = QVR_TRY(read_variant(d, F::count, detail::expecting<T>()));
        return static_cast<T>(i);
    } else if constexpr (UnionForm<T>) {
        uint32_t i = QVR_TRY(read_variant(d, F::count, detail::expecting<T>()));
        return d.nest([&] { return F::read_payload(d, i); });
    } else {
        static_assert(detail::kNoForm<T>, "no key form: specialise engine::ordalex::Form");
    }
}

}  // namespace decode

// A fresh buffer holding `v` in key form.
template <typename T>
Result<Buffer> to_bytes(const T& v) {
    Buffer out;
    // Room for a usual key up front: growing byte by byte from empty reallocates several times.
    out.reserve(64);
    encode::Serializer s(out);
    QVR_CHECK(encode::write(s, v));
    return out;
}

// `T` read from the front of `bytes`; bytes after it are ignored.
template <typename T>
Result<T> from_bytes(std::span<const uint8_t> bytes) {
    decode::Deserializer d(bytes);
    return decode::read<T>(d);
}

}  // namespace engine::ordalex
