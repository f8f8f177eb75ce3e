#pragma once
// The clauses of statements and definitions other than those a graph step also holds (those
// are in part.hpp): targets, index hints, data and RETURN clauses, TIMEOUT, EXPLAIN, VERSION,
// FETCH, definition levels, permissions, change feeds and table types.
//
// A tagged union is a struct whose `v` holds the alternatives in their stored order; an
// alternative is a nested struct named after its variant, or the clause type itself where the
// variant carries exactly one.

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/operator.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// Statement targets and event actions.
struct Values {
    std::vector<Value> items;
};

struct Idioms {
    std::vector<Idiom> items;
};

struct Tables {
    std::vector<Table> items;
};

struct With {
    struct NoIndex {};
    struct Index {
        std::vector<std::string> names;
    };

    using Variant = std::variant<NoIndex, Index>;
    Variant v;
};

// One SET or ON DUPLICATE KEY UPDATE assignment: the field, `=`, `+=`, `-=` or `+?=`, the value.
using Assignment = std::tuple<Idiom, Operator, Value>;

struct Data {
    struct EmptyExpression {};
    struct SetExpression {
        std::vector<Assignment> assignments;
    };
    struct UnsetExpression {
        std::vector<Idiom> idioms;
    };
    struct PatchExpression {
        Value value;
    };
    struct MergeExpression {
        Value value;
    };
    struct ReplaceExpression {
        Value value;
    };
    struct ContentExpression {
        Value value;
    };
    // INSERT with one expression.
    struct SingleExpression {
        Value value;
    };
    // INSERT (a, b) VALUES (...), ...: one pair per selector field in every row.
    struct ValuesExpression {
        std::vector<std::vector<std::pair<Idiom, Value>>> rows;
    };
    struct UpdateExpression {
        std::vector<Assignment> assignments;
    };

    using Variant = std::variant<EmptyExpression, SetExpression, UnsetExpression, PatchExpression,
                                 MergeExpression, ReplaceExpression, ContentExpression,
                                 SingleExpression, ValuesExpression, UpdateExpression>;
    Variant v;
};

// The RETURN clause of the writing statements.
struct Output {
    struct None {};
    struct Null {};
    struct Diff {};
    struct After {};
    struct Before {};

    using Variant = std::variant<None, Null, Diff, After, Before, Fields>;
    Variant v;
};

struct Timeout {
    Duration duration;
};

struct Explain {
    bool full = false;
};

// The point in time a VERSION clause asks for.
struct Version {
    Value value;
};

// A field, parameter or expression whose record links are to be fetched.
struct Fetch {
    Value value;
};

struct Fetchs {
    std::vector<Fetch> items;
};

// The level a user, an access method or a grant belongs to.
struct Base {
    struct Root {};
    struct Ns {};
    struct Db {};
    struct Sc {
        Ident name;  // a scope of older definitions
    };

    using Variant = std::variant<Root, Ns, Db, Sc>;
    Variant v;
};

// ---- Clauses of definitions ----

struct Permission {
    struct None {};
    struct Full {};
    // Allowed where the condition is truthy.
    struct Specific {
        Value cond;
    };

    using Variant = std::variant<None, Full, Specific>;
    Variant v;
};

struct Permissions {
    Permission select;
    Permission create;
    Permission update;
    Permission delete_;  // DELETE; `delete` is a keyword
};

struct ChangeFeed {
    Duration expiry;
    bool store_diff = false;  // INCLUDE ORIGINAL
};

// The IN and OUT tables of a relation table, each a record kind.
struct Relation {
    std::optional<Kind> from;
    std::optional<Kind> to;
    bool enforced = false;
};

struct TableType {
    struct Any {};
    struct Normal {};

    using Variant = std::variant<Any, Normal, Relation>;
    Variant v;
};

}  // namespace engine::sql
