#pragma once
// Kind: the type descriptor of casts, field types, parameters and function signatures, and
// Literal, the kind that admits one fixed value or one fixed shape.
//
// A tagged union is a struct whose `v` holds the alternatives in their stored order; each
// alternative is a nested struct named after its variant.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/value/box.hpp"
#include "engine/sql/syntax/tagged_union.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Kind;

// Fields of a literal object shape: keys unique, kept sorted by the bytes of the key text.
using KindFields = std::vector<std::pair<std::string, Kind>>;

struct Literal {
    struct String {
        Strand value;
    };
    struct Number {
        sql::Number value;
    };
    struct Duration {
        sql::Duration value;
    };
    struct Array {
        std::vector<Kind> kinds;  // the kind of each position
    };
    struct Object {
        KindFields fields;
    };
    // One of several object shapes, told apart by the value of one shared field.
    struct DiscriminatedObject {
        std::string key;
        std::vector<KindFields> shapes;
    };
    struct Bool {
        bool value = false;
    };

    using Variant =
        std::variant<String, Number, Duration, Array, Object, DiscriminatedObject, Bool>;
    Variant v;
};

struct Kind {
    struct Any {};
    struct Null {};
    struct Bool {};
    struct Bytes {};
    struct Datetime {};
    struct Decimal {};
    struct Duration {};
    struct Float {};
    struct Int {};
    struct Number {};
    struct Object {};
    struct Point {};
    struct String {};
    struct Uuid {};
    struct Regex {};
    struct Record {
        std::vector<Table> tables;  // empty: any table
    };
    struct Geometry {
        std::vector<std::string> kinds;  // "point", "feature", ...; empty: any geometry
    };
    struct Option {
        Box<Kind> kind;
    };
    struct Either {
        std::vector<Kind> kinds;
    };
    struct Set {
        Box<Kind> kind;
        std::optional<uint64_t> size;  // the maximum length
    };
    struct Array {
        Box<Kind> kind;
        std::optional<uint64_t> size;  // the maximum length
    };
    struct Function {
        std::optional<std::vector<Kind>> args;
        std::optional<Box<Kind>> returns;
    };
    struct Range {};
    struct References {
        std::optional<Table> table;
        std::optional<Idiom> path;
    };

    using Variant = std::variant<Any, Null, Bool, Bytes, Datetime, Decimal, Duration, Float, Int,
                                 Number, Object, Point, String, Uuid, Regex, Record, Geometry,
                                 Option, Either, Set, Array, Function, Range, Literal, References>;
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(Kind);
};

namespace render_detail {
// clang 14 with libstdc++ 12 cannot instantiate std::pair<std::string, Kind> (a field of a
// literal object kind, a parameter of a closure or function) before the destructor of Kind:
// the pair's traits reach back into the vector of pairs inside Literal while the pair is still
// incomplete. Instantiating the destructor first breaks the cycle.
inline void instantiate_kind_destructor(Kind* k) {
    k->~Kind();
}
}  // namespace render_detail

}  // namespace engine::sql
