#pragma once
// The steps of an idiom (Part) and the types that only steps hold: graph steps with the
// selection clauses they carry, recursion bounds and instructions, destructure entries.
//
// A tagged union is a struct whose `v` holds the alternatives in their stored order; an
// alternative is a nested struct named after its variant, or the clause type itself where the
// variant carries exactly one (as `Ordering` carries an `OrderList`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/sql/value/box.hpp"
#include "engine/sql/syntax/tagged_union.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

enum class Dir : uint8_t { In, Out, Both };

struct GraphSubject {
    struct Table {
        sql::Table table;
    };
    // The edge records of one table whose keys lie in the range.
    struct Range {
        sql::Table table;
        IdRange range;
    };

    using Variant = std::variant<Table, Range>;
    Variant v;
};

struct GraphSubjects {
    std::vector<GraphSubject> items;
};

// ---- Clauses of selections; statements hold them too ----

struct Field {
    struct All {};
    struct Single {
        Value expr;
        std::optional<Idiom> alias;
    };

    using Variant = std::variant<All, Single>;
    Variant v;
};

// A projection.
struct Fields {
    std::vector<Field> items;
    // Written with VALUE: the one item's values are returned bare, not inside objects.
    bool value = false;
};

struct Cond {
    Value value;
};

struct Split {
    Idiom idiom;
};

struct Splits {
    std::vector<Split> items;
};

struct Group {
    Idiom idiom;
};

// An empty list is GROUP ALL.
struct Groups {
    std::vector<Group> items;
};

struct Order {
    Idiom value;
    bool collate = false;
    bool numeric = false;
    bool direction = true;  // ascending; false is DESC
};

struct OrderList {
    std::vector<Order> items;
};

struct Ordering {
    struct Random {};  // ORDER BY RAND()

    using Variant = std::variant<Random, OrderList>;
    Variant v;
};

struct Limit {
    Value value;
};

struct Start {
    Value value;
};

// ---- Graph steps ----

struct Graph {
    Dir dir = Dir::In;
    std::optional<Fields> expr;
    GraphSubjects what;
    std::optional<Cond> cond;
    std::optional<Splits> split;
    std::optional<Groups> group;
    std::optional<Ordering> order;
    std::optional<Limit> limit;
    std::optional<Start> start;
    std::optional<Idiom> alias;
};

// ---- Recursion ----

// How many steps a recursion takes.
struct Recurse {
    struct Fixed {
        uint32_t depth;
    };
    struct Range {
        std::optional<uint32_t> min;
        std::optional<uint32_t> max;
    };

    using Variant = std::variant<Fixed, Range>;
    Variant v;
};

// What a recursion returns instead of the last value reached.
struct RecurseInstruction {
    struct Path {
        bool inclusive;
    };
    struct Collect {
        bool inclusive = false;
    };
    struct Shortest {
        Value expects;  // the target
        bool inclusive = false;
    };

    using Variant = std::variant<Path, Collect, Shortest>;
    Variant v;
};

// ---- Destructuring ----

struct Part;

// One entry of a destructure step: it adds the field named `field` to the object being built.
struct DestructurePart {
    struct All {
        Ident field;
    };
    struct Field {
        Ident field;
    };
    struct Aliased {
        Ident field;
        Idiom path;  // what is read; the result is stored under `field`
    };
    struct Destructure {
        Ident field;
        std::vector<DestructurePart> parts;
    };

    using Variant = std::variant<All, Field, Aliased, Destructure>;
    Variant v;

    // The steps read for this entry: All gives the field then an All step, Field the field,
    // Aliased a copy of its idiom's steps, Destructure the field then a Destructure step over a
    // copy of the nested entries.
    std::vector<Part> path() const;
};

// ---- Idiom steps ----

struct Part {
    struct All {};
    struct Flatten {};
    struct Last {};
    struct First {};
    struct Field {
        Ident name;
    };
    struct Index {
        Number index;
    };
    struct Where {
        sql::Value cond;
    };
    // A field name, an array position or a range of positions computed from `value`.
    struct Value {
        sql::Value value;
    };
    // The value a path starts from when it begins with an expression.
    struct Start {
        sql::Value value;
    };
    struct Method {
        std::string name;
        std::vector<sql::Value> args;
    };
    struct Destructure {
        std::vector<DestructurePart> parts;
    };
    struct Optional {};
    struct Recurse {
        sql::Recurse recurse;
        std::optional<Idiom> path;  // its own path
        std::optional<RecurseInstruction> instruction;
    };
    struct Doc {};
    struct RepeatRecurse {};

    // A graph step is large; boxed so that a step stays small.
    using Variant = std::variant<All, Flatten, Last, First, Field, Index, Where, Box<Graph>, Value,
                                 Start, Method, Destructure, Optional, Recurse, Doc, RepeatRecurse>;
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(Part);
};

}  // namespace engine::sql
