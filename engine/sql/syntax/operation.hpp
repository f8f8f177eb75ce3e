#pragma once
// One patch operation on a document: the operations of JSON Patch and `change`, which carries a
// text patch for a string. Change feeds that keep differences store lists of them.
//
// A tagged union (syntax_tree.hpp): `v` holds the variants in their stored order; every variant
// has its path first.

#include <variant>

#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Operation {
    struct Add {
        Idiom path;
        Value value;
    };
    struct Remove {
        Idiom path;
    };
    struct Replace {
        Idiom path;
        Value value;
    };
    // `value` is a Strand holding the text patch.
    struct Change {
        Idiom path;
        Value value;
    };
    struct Copy {
        Idiom path;
        Idiom from;
    };
    struct Move {
        Idiom path;
        Idiom from;
    };
    struct Test {
        Idiom path;
        Value value;
    };

    using Variant = std::variant<Add, Remove, Replace, Change, Copy, Move, Test>;
    Variant v;
};

}  // namespace engine::sql
