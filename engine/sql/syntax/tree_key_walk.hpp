#pragma once
// The key form of every record and tagged union of the syntax tree, derived from the field
// lists of fields.hpp that equality, ordering and the versioned record form walk too: a record
// is its fields in declaration order with nothing between them, a tagged union its variant
// index (u32) and the payload of that variant, an empty record nothing. Writer and reader
// come from the same description, so they cannot drift apart.
//
// The walk stops at the types of tree_key.hpp, whose forms are instantiated once each, in the
// tree_key_*.cpp file that names them. Heavy: include from those files only.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ordalex/error.hpp"
#include "engine/ordalex/form.hpp"
#include "engine/sql/syntax/fields.hpp"
#include "engine/sql/syntax/tree_key.hpp"
#include "engine/sql/value/tree_traits.hpp"
#include "engine/sql/value/value_key.hpp"

namespace engine::sql::keyform {

template <typename T>
concept Empty = std::is_class_v<T> && kWalkedAsEmpty<T>;

// A type of the tree whose key form follows from its description.
template <typename T>
concept Node = kHasFields<T> || tree::TaggedUnion<T> || Empty<T>;

// The type's name without the namespace ("Part::Method"), for the error of a record decoder
// that runs out of fields.
template <typename T>
constexpr std::string_view type_name() {
    std::string_view p = __PRETTY_FUNCTION__;
    size_t b = p.find("T = ");
    if (b == std::string_view::npos) return {};
    b += 4;
    std::string_view n = p.substr(b, p.find_first_of(";]", b) - b);
    constexpr std::string_view ns = "engine::sql::";
    if (n.starts_with(ns)) n.remove_prefix(ns.size());
    return n;
}

// Variants are nested structs; the one record of unnamed elements is Resource.
template <typename T>
constexpr ordalex::Shape shape() {
    if constexpr (std::is_same_v<T, Resource>) return ordalex::Shape::TupleStruct;
    constexpr std::string_view n = type_name<T>();
    return n.find("::") == std::string_view::npos ? ordalex::Shape::Struct
                                                  : ordalex::Shape::TupleVariant;
}

template <Node T>
Status write_node(ordalex::encode::Serializer& s, const T& v) {
    if constexpr (tree::TaggedUnion<T>) {
        return ordalex::encode::write(s, v.v);
    } else if constexpr (kHasFields<T>) {
        return ordalex::encode::write_all(s, fields_of(v));
    } else {
        return {};
    }
}

template <Node T>
Result<T> read_node(ordalex::decode::Deserializer& d) {
    if constexpr (tree::TaggedUnion<T>) {
        using V = std::remove_cvref_t<decltype(std::declval<T&>().v)>;
        V alt = QVR_TRY(ordalex::decode::read<V>(d));
        T out;
        out.v = std::move(alt);
        return out;
    } else if constexpr (kHasFields<T>) {
        constexpr std::string_view name = type_name<T>();
        ordalex::decode::Fields f(d, kFieldCount<T>, shape<T>(), name);
        T out{};
        QVR_CHECK(ordalex::decode::read_all(f, fields_of(out)));
        return out;
    } else {
        return T{};
    }
}

}  // namespace engine::sql::keyform

namespace engine::ordalex {

template <sql::keyform::Node T>
struct Form<T> {
    static Status write(encode::Serializer& s, const T& v) {
        return sql::keyform::write_node(s, v);
    }
    static Result<T> read(decode::Deserializer& d) { return sql::keyform::read_node<T>(d); }
};

// The fields of a literal object are a map: entries in key order, and a key read twice keeps
// its later kind. The list kept sorted by its owner is written as it stands.
struct KindFieldsForm {
    static Status write(encode::Serializer& s, const sql::KindFields& v) {
        return encode::write_map(s, v);
    }
    static Result<sql::KindFields> read(decode::Deserializer& d) {
        std::map<std::string, sql::Kind> m;
        QVR_CHECK(decode::read_map<sql::Kind>(d, [&](std::string&& k, sql::Kind&& v) {
            m.insert_or_assign(std::move(k), std::move(v));
        }));
        sql::KindFields out;
        out.reserve(m.size());
        for (auto& [k, v] : m) out.emplace_back(k, std::move(v));
        return out;
    }
};

template <>
struct Form<sql::Literal::Object> {
    static Status write(encode::Serializer& s, const sql::Literal::Object& v) {
        return KindFieldsForm::write(s, v.fields);
    }
    static Result<sql::Literal::Object> read(decode::Deserializer& d) {
        sql::KindFields f = QVR_TRY(KindFieldsForm::read(d));
        return sql::Literal::Object{std::move(f)};
    }
};

template <>
struct Form<sql::Literal::DiscriminatedObject> {
    using D = sql::Literal::DiscriminatedObject;
    static Status write(encode::Serializer& s, const D& v) {
        QVR_CHECK(encode::write_str(s, v.key));
        return s.nest([&]() -> Status {
            for (const sql::KindFields& shape : v.shapes) {
                size_t at = s.size();
                QVR_CHECK(KindFieldsForm::write(s, shape));
                QVR_CHECK(encode::check_element(s, at));
            }
            encode::write_end(s);
            return {};
        });
    }
    static Result<D> read(decode::Deserializer& d) {
        decode::Fields f(d, 2, Shape::TupleVariant, "Literal::DiscriminatedObject");
        D out;
        if (!f.take()) return f.too_short();
        out.key = QVR_TRY(decode::read_string(d));
        if (!f.take()) return f.too_short();
        QVR_CHECK(d.nest([&]() -> Status {
            while (!decode::read_end(d)) {
                Result<sql::KindFields> shape = KindFieldsForm::read(d);
                if (!shape) {
                    const Error* re = reader_error(shape.error());
                    if (re && re->is_unexpected_end()) return {};
                    return std::move(shape).error();
                }
                out.shapes.push_back(std::move(*shape));
            }
            return {};
        }));
        return out;
    }
};

}  // namespace engine::ordalex

// The bodies of the out-of-line forms of tree_key.hpp, inside namespace engine::ordalex of the
// one file that holds each.
#define QVR_KEY_FORM_BODY(T)                                             \
    Status Form<sql::T>::write(encode::Serializer& s, const sql::T& v) { \
        return sql::keyform::write_node(s, v);                           \
    }                                                                    \
    Result<sql::T> Form<sql::T>::read(decode::Deserializer& d) {         \
        return sql::keyform::read_node<sql::T>(d);                       \
    }
