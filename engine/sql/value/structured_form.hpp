#pragma once
// The structured forms of the syntax-tree types, each described once: a description names the
// written type, its fields or variants and how each member is written, and drives both the
// writer and the reader (the rules of structured_read.hpp: records from maps or named fields,
// enums from a bare name, a one-entry map or an enum node, one newtype wrapper removed).
//
// A description is a specialisation `Form<T>` deriving from one of
//   Record<"Name", F<"field", Codec>...>  a struct with named fields (members of fields_of)
//   NewtypeStruct<"Name", Codec>          a struct with one member, written as its wrapper
//   TupleStruct<"Name", Codec...>         a struct written as a tuple of its members
//   UnitStruct<"Name">                    an empty struct
//   Enum<"Name", Variant...>              a tagged union (member `v`), one entry per alternative:
//       U<"V">            unit variant (an empty alternative)
//       N<"V", Codec>     newtype variant over the alternative itself
//       N1<"V", Codec>    newtype variant over the alternative's one member
//       T<"V", Codec...>  tuple variant over the alternative's members
//       S<"V", F...>      struct variant over the alternative's members
//   UnitEnum<"Name", "A", "B", ...>       a C++ enumeration of unit variants
// A codec says how one member is written: Auto (by its type), AsIdent (the newtype "Ident"),
// AsStrand (the tagged Strand), NulFree (a plain string refused when it holds NUL), BareDuration,
// OptionOf<C>, ListOf<C>, PairOf<A, B>, and Skip (a member with no structured form).
//
// Every described type gets the two entry points of structured_syntax.hpp from
// QVR_STRUCTURED_FORM(T), placed in the one source file that holds its description; other
// files reach the type through those declarations only, so each description is instantiated
// once. Heavy: include from source files only.

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/fields.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured_auth.hpp"
#include "engine/sql/value/structured_id.hpp"
#include "engine/sql/value/structured_kind.hpp"
#include "engine/sql/value/structured_members.hpp"
#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_syntax.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "engine/sql/value/tree_traits.hpp"

namespace engine::sql::structured::form {

using SD = StructuredData;

// A text usable as a template argument; its view lives as long as the program.
template <size_t N>
struct Name {
    char s[N]{};
    constexpr Name(const char (&x)[N]) {
        for (size_t i = 0; i < N; ++i) s[i] = x[i];
    }
    constexpr std::string_view view() const { return {s, N - 1}; }
};

template <typename T>
struct Form;

template <typename T>
inline constexpr size_t kReserveCap = std::max<size_t>(1, (size_t{1} << 20) / sizeof(T));

// The name an expectation text uses: the written name without the tagged prefix.
constexpr std::string_view short_name(std::string_view name) {
    return name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name;
}

using tree::IsBox;
using tree::IsOptional;
using tree::IsVector;
template <typename T>
inline constexpr bool kIsTuple = tree::IsTuple<T>::value || tree::IsPair<T>::value;

// The elements of a sequence, a tuple or a struct node with tuple data; none for other nodes.
inline std::vector<SD>* tuple_items(SD& node) {
    if (auto* s = std::get_if<SD::Seq>(&node.v)) return &s->items;
    if (auto* t = std::get_if<SD::Tuple>(&node.v)) return &t->items;
    if (auto* st = std::get_if<SD::Struct>(&node.v))
        if (auto* d = std::get_if<SD::TupleData>(&st->data)) return &d->items;
    return nullptr;
}

struct Auto {
    template <typename X>
    static Result<SD> write(const X& x, bool hr);
    template <typename X>
    static Status read(SD n, X& x, bool hr);
};

struct Skip {};

template <typename C>
struct OptionOf {
    template <typename X>
    static Result<SD> write(const std::optional<X>& x, bool hr) {
        if (!x) return SD::none();
        return SD::some(QVR_TRY(C::write(*x, hr)));
    }
    template <typename X>
    static Status read(SD n, std::optional<X>& x, bool hr) {
        std::optional<SD> inner = present(std::move(n));
        if (!inner) {
            x.reset();
            return {};
        }
        return C::read(std::move(*inner), x.emplace(), hr);
    }
};

template <typename C>
struct ListOf {
    template <typename X>
    static Result<SD> write(const std::vector<X>& xs, bool hr) {
        SD::Seq seq;
        seq.items.reserve(xs.size());
        for (const X& x : xs) seq.items.push_back(QVR_TRY(C::write(x, hr)));
        return SD{std::move(seq)};
    }
    template <typename X>
    static Status read(SD n, std::vector<X>& xs, bool hr) {
        auto* seq = std::get_if<SD::Seq>(&n.v);
        if (!seq) return StructuredError::mismatch(n, "a sequence").error_to_engine();
        xs.clear();
        xs.reserve(std::min(seq->items.size(), kReserveCap<X>));
        for (SD& item : seq->items) QVR_CHECK(C::read(std::move(item), xs.emplace_back(), hr));
        return {};
    }
};

template <typename... Cs>
struct TupleOf {
    template <typename X>
    static Result<SD> write(const X& x, bool hr) {
        SD::Tuple out;
        out.items.reserve(sizeof...(Cs));
        Status st;
        [&]<size_t... I>(std::index_sequence<I...>) {
            (void)((st = push<Cs>(out.items, std::get<I>(x), hr)).has_value() && ...);
        }
        (std::index_sequence_for<Cs...>{});
        if (!st) return std::move(st).error();
        return SD{std::move(out)};
    }
    template <typename X>
    static Status read(SD n, X& x, bool hr) {
        constexpr size_t kCount = sizeof...(Cs);
        std::vector<SD>* items = tuple_items(n);
        const std::string description = ::fmt::format("a tuple of size {}", kCount);
        if (!items) return StructuredError::mismatch(n, description).error_to_engine();
        std::vector<SD> elements =
            QVR_TRY(read_tuple_elements(std::move(*items), kCount, description));
        Status st;
        [&]<size_t... I>(std::index_sequence<I...>) {
            (void)((st = Cs::read(std::move(elements[I]), std::get<I>(x), hr)).has_value() && ...);
        }
        (std::index_sequence_for<Cs...>{});
        return st;
    }

  private:
    template <typename C, typename M>
    static Status push(std::vector<SD>& out, const M& m, bool hr) {
        out.push_back(QVR_TRY(C::write(m, hr)));
        return {};
    }
};

template <typename A, typename B>
using PairOf = TupleOf<A, B>;

// A name: the newtype "Ident" over a text without NUL; read back through one wrapper.
struct AsIdent {
    static Result<SD> write(const std::string& s, bool hr);
    static Status read(SD n, std::string& s, bool hr);
};
// A text: the tagged newtype Strand, NUL refused both ways.
struct AsStrand {
    static Result<SD> write(const std::string& s, bool hr);
    static Status read(SD n, std::string& s, bool hr);
};
// A plain string node whose text may not hold NUL.
struct NulFree {
    static Result<SD> write(const std::string& s, bool hr);
    static Status read(SD n, std::string& s, bool hr);
};
// A duration as its bare two-field record, without the tagged wrapper.
struct BareDuration {
    static Result<SD> write(const Duration& d, bool hr);
    static Status read(SD n, Duration& d, bool hr);
};

// A plain 128-bit identifier: the 16 bytes, or the hyphenated text with the human-readable
// flag, without the Uuid wrapper of values.
struct BareUuid {
    static Result<SD> write(const Uuid& u, bool hr);
    static Status read(SD n, Uuid& u, bool hr);
};

// ---- Records ----

template <Name N, typename C = Auto>
struct F {
    static constexpr std::string_view name = N.view();
    using codec = C;
};

template <typename E>
inline constexpr bool kSkipped = std::is_same_v<typename E::codec, Skip>;

// The members of `t` as a tuple of references: its field list, or the struct itself when it
// has none (a nested alternative with no members of its own).
template <typename T>
auto members_of(T& t) {
    if constexpr (kHasFields<T>) {
        return fields_of(t);
    } else {
        return std::tuple<>();
    }
}

template <typename T, typename... Fs>
Status write_fields(const T& t, bool hr, std::vector<std::pair<std::string_view, SD>>& out) {
    auto refs = members_of(t);
    static_assert(std::tuple_size_v<decltype(refs)> == sizeof...(Fs),
                  "a record description names every member of its type");
    Status st;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((st = [&]() -> Status {
                   using E = std::tuple_element_t<I, std::tuple<Fs...>>;
                   // No statement expression in here: clang cannot expand a pack through one.
                   if constexpr (!kSkipped<E>) {
                       auto w = E::codec::write(std::get<I>(refs), hr);
                       if (!w.has_value()) return std::move(w).error();
                       out.emplace_back(E::name, std::move(w).value());
                   }
                   return {};
               }())
                   .has_value() &&
               ...);
    }
    (std::index_sequence_for<Fs...>{});
    return st;
}

// The names and required flags of the written fields, and the member each stands for.
template <typename T, typename... Fs>
struct RecordMeta {
    using Refs = decltype(members_of(std::declval<T&>()));
    static constexpr size_t kWritten = (size_t{0} + ... + (kSkipped<Fs> ? 0 : 1));
    static constexpr auto build() {
        std::array<RecordElement, kWritten> elements{};
        std::array<size_t, kWritten> member{};
        size_t k = 0;
        [&]<size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    using E = std::tuple_element_t<I, std::tuple<Fs...>>;
                    if constexpr (!kSkipped<E>) {
                        using M = std::remove_cvref_t<std::tuple_element_t<I, Refs>>;
                        elements[k] = RecordElement{E::name, !IsOptional<M>::value};
                        member[k] = I;
                        ++k;
                    }
                }(),
                ...);
        }
        (std::index_sequence_for<Fs...>{});
        return std::pair{elements, member};
    }
    static constexpr auto kTables = build();
};

template <typename T, typename... Fs>
Status read_fields(SD n, std::string_view type_name, T& t, bool hr) {
    using Meta = RecordMeta<T, Fs...>;
    auto refs = members_of(t);
    // An absent optional element reads as none, whatever the member's own default is: only
    // the keys present set anything.
    [&]<size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using E = std::tuple_element_t<I, std::tuple<Fs...>>;
                using M = std::remove_cvref_t<std::tuple_element_t<I, typename Meta::Refs>>;
                if constexpr (!kSkipped<E> && IsOptional<M>::value) std::get<I>(refs).reset();
            }(),
            ...);
    }
    (std::index_sequence_for<Fs...>{});
    return read_record(
        std::move(n), type_name, Meta::kTables.first,
        [&](size_t i, StructuredAccess& a) -> Status {
            const size_t m = Meta::kTables.second[i];
            Status st;
            [&]<size_t... I>(std::index_sequence<I...>) {
                (void)((I == m ? (
                                     st = [&]() -> Status {
                                         using E = std::tuple_element_t<I, std::tuple<Fs...>>;
                                         if constexpr (kSkipped<E>) {
                                             return {};
                                         } else {
                                             auto taken = a.take();
                                             if (!taken.has_value())
                                                 return std::move(taken).error();
                                             return E::codec::read(std::move(taken).value(),
                                                                   std::get<I>(refs),
                                                                   a.human_readable());
                                         }
                                     }(),
                                     true)
                               : false) ||
                       ...);
            }
            (std::index_sequence_for<Fs...>{});
            return st;
        },
        hr);
}

template <Name TypeName, typename... Fs>
struct Record {
    template <typename T>
    static Result<SD> write(const T& t, bool hr) {
        std::vector<std::pair<std::string_view, SD>> out;
        out.reserve(sizeof...(Fs));
        QVR_CHECK((write_fields<T, Fs...>(t, hr, out)));
        return SD::record(TypeName.view(), std::move(out));
    }
    template <typename T>
    static Status read(SD n, T& t, bool hr) {
        return read_fields<T, Fs...>(std::move(n), TypeName.view(), t, hr);
    }
};

template <Name TypeName, typename C = Auto>
struct NewtypeStruct {
    template <typename T>
    static Result<SD> write(const T& t, bool hr) {
        return SD::wrapper(TypeName.view(), QVR_TRY(C::write(std::get<0>(fields_of(t)), hr)));
    }
    template <typename T>
    static Status read(SD n, T& t, bool hr) {
        if (auto* s = std::get_if<SD::Struct>(&n.v))
            if (auto* d = std::get_if<SD::Newtype>(&s->data); d && d->get()) {
                SD inner = std::move(**d);
                n = std::move(inner);
            }
        return C::read(std::move(n), std::get<0>(fields_of(t)), hr);
    }
};

template <typename... Cs>
Status write_elements(const auto& refs, bool hr, std::vector<SD>& out) {
    Status st;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((st = [&]() -> Status {
                   auto w = Cs::write(std::get<I>(refs), hr);
                   if (!w.has_value()) return std::move(w).error();
                   out.push_back(std::move(w).value());
                   return {};
               }())
                   .has_value() &&
               ...);
    }
    (std::index_sequence_for<Cs...>{});
    return st;
}

template <typename... Cs>
Status read_elements(std::vector<SD> items, std::string_view description, auto refs, bool hr) {
    std::vector<SD> elements =
        QVR_TRY(read_tuple_elements(std::move(items), sizeof...(Cs), description));
    Status st;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((st = Cs::read(std::move(elements[I]), std::get<I>(refs), hr)).has_value() && ...);
    }
    (std::index_sequence_for<Cs...>{});
    return st;
}

template <Name TypeName, typename... Cs>
struct TupleStruct {
    template <typename T>
    static Result<SD> write(const T& t, bool hr) {
        SD::TupleData data;
        data.items.reserve(sizeof...(Cs));
        QVR_CHECK(write_elements<Cs...>(fields_of(t), hr, data.items));
        return SD{SD::Struct{TypeName.view(), std::move(data)}};
    }
    template <typename T>
    static Status read(SD n, T& t, bool hr) {
        std::vector<SD>* items = tuple_items(n);
        if (!items)
            return StructuredError::mismatch(
                       n, ::fmt::format("a tuple struct named {}", TypeName.view()))
                .error_to_engine();
        const std::string description = ::fmt::format("tuple struct {} with {} elements",
                                                      short_name(TypeName.view()), sizeof...(Cs));
        return read_elements<Cs...>(std::move(*items), description, fields_of(t), hr);
    }
};

template <Name TypeName>
struct UnitStruct {
    template <typename T>
    static Result<SD> write(const T&, bool) {
        return SD{SD::Struct{TypeName.view(), SD::UnitData{}}};
    }
    template <typename T>
    static Status read(SD n, T&, bool) {
        return read_unit_record(std::move(n), TypeName.view());
    }
};

// ---- Enums ----

template <Name V>
struct U {
    static constexpr std::string_view name = V.view();
    template <typename A>
    static Result<SD::Data> data(const A&, bool) {
        return SD::Data{SD::UnitData{}};
    }
    template <typename A>
    static Status read(PickedVariant p, A&, bool, std::string_view enum_name) {
        return unit_payload(p, enum_name);
    }
};

template <Name V, typename C = Auto>
struct N {
    static constexpr std::string_view name = V.view();
    template <typename A>
    static Result<SD::Data> data(const A& a, bool hr) {
        return SD::Data{SD::Newtype(QVR_TRY(C::write(a, hr)))};
    }
    template <typename A>
    static Status read(PickedVariant p, A& a, bool hr, std::string_view enum_name) {
        return C::read(QVR_TRY(newtype_payload(std::move(p), enum_name)), a, hr);
    }
};

template <Name V, typename C = Auto>
struct N1 {
    static constexpr std::string_view name = V.view();
    template <typename A>
    static Result<SD::Data> data(const A& a, bool hr) {
        return SD::Data{SD::Newtype(QVR_TRY(C::write(std::get<0>(fields_of(a)), hr)))};
    }
    template <typename A>
    static Status read(PickedVariant p, A& a, bool hr, std::string_view enum_name) {
        return C::read(QVR_TRY(newtype_payload(std::move(p), enum_name)), std::get<0>(fields_of(a)),
                       hr);
    }
};

// A tuple variant. `kBareNewtype`: a bare name (no payload) is refused as "a newtype enum
// variant", the word the readers of values and their members use for any missing payload;
// the statement readers name the variant's own shape.
template <Name V, bool kBareNewtype, typename... Cs>
struct TupleVariant {
    static constexpr std::string_view name = V.view();
    template <typename A>
    static Result<SD::Data> data(const A& a, bool hr) {
        SD::TupleData d;
        d.items.reserve(sizeof...(Cs));
        QVR_CHECK(write_elements<Cs...>(fields_of(a), hr, d.items));
        return SD::Data{std::move(d)};
    }
    template <typename A>
    static Status read(PickedVariant p, A& a, bool hr, std::string_view enum_name) {
        std::vector<SD> items =
            QVR_TRY(tuple_payload(std::move(p), enum_name, kBareNewtype ? "a newtype" : "a tuple"));
        const std::string description = ::fmt::format("tuple variant {}::{} with {} elements",
                                                      short_name(enum_name), name, sizeof...(Cs));
        return read_elements<Cs...>(std::move(items), description, fields_of(a), hr);
    }
};

template <Name V, typename... Cs>
using T = TupleVariant<V, false, Cs...>;
template <Name V, typename... Cs>
using TN = TupleVariant<V, true, Cs...>;

template <Name V, typename... Fs>
struct S {
    static constexpr std::string_view name = V.view();
    template <typename A>
    static Result<SD::Data> data(const A& a, bool hr) {
        SD::RecordData d;
        d.fields.reserve(sizeof...(Fs));
        QVR_CHECK((write_fields<A, Fs...>(a, hr, d.fields)));
        return SD::Data{std::move(d)};
    }
    template <typename A>
    static Status read(PickedVariant p, A& a, bool hr, std::string_view enum_name) {
        const auto refuse = [&](const SD& found, std::string_view shape) {
            return StructuredError::mismatch(
                       found, ::fmt::format("{} enum variant of {}", shape, enum_name))
                .error_to_engine();
        };
        SD node;
        switch (p.shape) {
            case PickedVariant::Shape::Bare:
                return refuse(SD{SD::Unit{}}, "a newtype");
            case PickedVariant::Shape::Entry:
                if (!std::holds_alternative<SD::Map>(p.node.v))
                    return refuse(p.node, "an object-like");
                node = std::move(p.node);
                break;
            case PickedVariant::Shape::EnumNode: {
                auto& e = std::get<SD::Enum>(p.node.v);
                auto* r = std::get_if<SD::RecordData>(&e.data);
                if (!r) return refuse(p.node, "an object-like");
                node = SD{SD::Struct{name, std::move(*r)}};
                break;
            }
        }
        return read_fields<A, Fs...>(std::move(node), name, a, hr);
    }
};

template <Name TypeName, typename... Vs>
struct Enum {
    static constexpr std::array<std::string_view, sizeof...(Vs)> kNames{Vs::name...};

    template <typename X>
    static Result<SD> write(const X& x, bool hr) {
        static_assert(std::variant_size_v<decltype(x.v)> == sizeof...(Vs),
                      "an enum description names every alternative of its type");
        Result<SD> out = SD::none();
        const size_t index = x.v.index();
        [&]<size_t... I>(std::index_sequence<I...>) {
            (void)((I == index ? (out = write_variant<I>(std::get<I>(x.v), hr), true) : false) ||
                   ...);
        }
        (std::index_sequence_for<Vs...>{});
        return out;
    }
    template <typename X>
    static Status read(SD n, X& x, bool hr) {
        PickedVariant p = QVR_TRY(pick_variant(std::move(n), TypeName.view(), kNames));
        const size_t index = p.index;
        Status st;
        [&]<size_t... I>(std::index_sequence<I...>) {
            (void)((I == index ? (st = std::tuple_element_t<I, std::tuple<Vs...>>::read(
                                      std::move(p), x.v.template emplace<I>(), hr, TypeName.view()),
                                  true)
                               : false) ||
                   ...);
        }
        (std::index_sequence_for<Vs...>{});
        return st;
    }

  private:
    template <size_t I, typename A>
    static Result<SD> write_variant(const A& a, bool hr) {
        using V = std::tuple_element_t<I, std::tuple<Vs...>>;
        SD::Data d = QVR_TRY(V::data(a, hr));
        return SD{SD::Enum{TypeName.view(), V::name, static_cast<uint32_t>(I), std::move(d)}};
    }
};

template <Name TypeName, Name... Vs>
struct UnitEnum {
    static constexpr std::array<std::string_view, sizeof...(Vs)> kNames{Vs.view()...};

    template <typename E>
    static Result<SD> write(const E& e, bool) {
        const auto i = static_cast<size_t>(e);
        return SD{SD::Enum{TypeName.view(), kNames[i], static_cast<uint32_t>(i), SD::UnitData{}}};
    }
    template <typename E>
    static Status read(SD n, E& e, bool) {
        PickedVariant p = QVR_TRY(pick_variant(std::move(n), TypeName.view(), kNames));
        QVR_CHECK(unit_payload(p, TypeName.view()));
        e = static_cast<E>(p.index);
        return {};
    }
};

// ---- Members by type ----

template <typename X>
concept HasForm = requires(const X& c, X& m, SD n) {
    { write_form(c, false) } -> std::same_as<Result<SD>>;
    { read_form(std::move(n), m, false) } -> std::same_as<Status>;
};

template <typename X>
Result<SD> Auto::write(const X& x, bool hr) {
    if constexpr (std::is_same_v<X, bool> || std::is_arithmetic_v<X>) {
        return SD{x};
    } else if constexpr (std::is_same_v<X, std::string>) {
        return SD{x};
    } else if constexpr (IsOptional<X>::value) {
        return OptionOf<Auto>::write(x, hr);
    } else if constexpr (IsVector<X>::value) {
        return ListOf<Auto>::write(x, hr);
    } else if constexpr (IsBox<X>::value) {
        return Auto::write(*x, hr);
    } else if constexpr (kIsTuple<X>) {
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return TupleOf<
                std::conditional_t<true, Auto, std::integral_constant<size_t, I>>...>::write(x, hr);
        }
        (std::make_index_sequence<std::tuple_size_v<X>>{});
    } else if constexpr (std::is_same_v<X, Value>) {
        return x.write_structured(hr);
    } else {
        return write_form(x, hr);
    }
}

template <typename X>
Status Auto::read(SD n, X& x, bool hr) {
    if constexpr (std::is_same_v<X, bool>) {
        if (const auto* b = std::get_if<bool>(&n.v)) {
            x = *b;
            return {};
        }
        return StructuredError::mismatch(n, "a boolean").error_to_engine();
    } else if constexpr (std::is_arithmetic_v<X>) {
        x = QVR_TRY(read_number_node<X>(std::move(n)));
        return {};
    } else if constexpr (std::is_same_v<X, std::string>) {
        x = QVR_TRY(read_plain_string(std::move(n)));
        return {};
    } else if constexpr (IsOptional<X>::value) {
        return OptionOf<Auto>::read(std::move(n), x, hr);
    } else if constexpr (IsVector<X>::value) {
        return ListOf<Auto>::read(std::move(n), x, hr);
    } else if constexpr (IsBox<X>::value) {
        return Auto::read(std::move(n), *x, hr);
    } else if constexpr (kIsTuple<X>) {
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return TupleOf<std::conditional_t<true, Auto, std::integral_constant<size_t, I>>...>::
                read(std::move(n), x, hr);
        }
        (std::make_index_sequence<std::tuple_size_v<X>>{});
    } else if constexpr (std::is_same_v<X, Value>) {
        x = QVR_TRY(Value::read_structured(std::move(n), hr));
        return {};
    } else {
        return read_form(std::move(n), x, hr);
    }
}

}  // namespace engine::sql::structured::form

// Defines the two entry points of T from its description; deep trees grow the stack rather
// than overflow it.
#define QVR_STRUCTURED_FORM(Type)                                                       \
    Result<::engine::sql::StructuredData> write_form(const Type& x, bool hr) {          \
        if (!::engine::exe::stack_has_room()) [[unlikely]]                              \
            return ::engine::exe::grow([&] { return write_form(x, hr); });              \
        return form::Form<Type>::write(x, hr);                                          \
    }                                                                                   \
    Status read_form(::engine::sql::StructuredData n, Type& x, bool hr) {               \
        if (!::engine::exe::stack_has_room()) [[unlikely]]                              \
            return ::engine::exe::grow([&] { return read_form(std::move(n), x, hr); }); \
        NestingScope scope;                                                             \
        if (!scope.ok()) return scope.error();                                          \
        return form::Form<Type>::read(std::move(n), x, hr);                             \
    }
