#pragma once
// The expression nodes that Value holds behind a Box (Mock, Cast, Block, Edges, Future,
// Function, Subquery, Expression, Model, Closure) and the entries of Refs, with the types only
// they use: Entry, the element of a Block, and Script.
//
// A tagged union is a struct whose `v` holds the alternatives in their stored order; an
// alternative is a nested struct named after its variant, or the statement type itself where
// the variant carries one. `Entry`, `Subquery` and `Statement` order the same statements
// differently, each as its stored form numbers them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/block.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/operator.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/alter.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/create.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/delete.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/sql/syntax/statements/rebuild.hpp"
#include "engine/sql/syntax/statements/relate.hpp"
#include "engine/sql/syntax/statements/remove.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/statements/update.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"
#include "engine/sql/syntax/tagged_union.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// Generates mock records of a table.
struct Mock {
    struct Count {
        std::string table;
        uint64_t count;
    };
    // The records numbered `first` to `last`.
    struct Range {
        std::string table;
        uint64_t first = 0;
        uint64_t last = 0;
    };

    using Variant = std::variant<Count, Range>;
    Variant v;
};

struct Cast {
    Kind kind;    // the target
    Value value;  // what is cast
};

// One entry of a block.
struct Entry {
    using Variant =
        std::variant<Value, SetStatement, IfelseStatement, SelectStatement, CreateStatement,
                     UpdateStatement, DeleteStatement, RelateStatement, InsertStatement,
                     OutputStatement, DefineStatement, RemoveStatement, ThrowStatement,
                     BreakStatement, ContinueStatement, ForeachStatement, RebuildStatement,
                     UpsertStatement, AlterStatement>;
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(Entry);
};

// The graph edges of one record.
struct Edges {
    Dir dir = Dir::In;
    Thing from;
    GraphSubjects what;
};

// Evaluated when read.
struct Future {
    Block block;
};

// The source text of an embedded script.
struct Script {
    std::string source;
};

struct Function {
    // A built-in function, families joined by "::".
    struct Normal {
        std::string name;
        std::vector<sql::Value> args;
    };
    // A function made with DEFINE FUNCTION, without the "fn::" prefix.
    struct Custom {
        std::string name;
        std::vector<sql::Value> args;
    };
    struct Script {
        sql::Script script;
        std::vector<sql::Value> args;
    };
    // A call of the closure that `callee` yields.
    struct Anonymous {
        sql::Value callee;
        std::vector<sql::Value> args;
        bool args_computed = false;  // `args` already hold values: pass them as they stand
    };

    using Variant = std::variant<Normal, Custom, Script, Anonymous>;
    Variant v;
};

// A statement used as a value.
struct Subquery {
    using Variant = std::variant<Value, IfelseStatement, OutputStatement, SelectStatement,
                                 CreateStatement, UpdateStatement, DeleteStatement, RelateStatement,
                                 InsertStatement, DefineStatement, RemoveStatement,
                                 RebuildStatement, UpsertStatement, AlterStatement>;
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(Subquery);
};

struct Expression {
    struct Unary {
        Operator o;
        sql::Value v;
    };
    struct Binary {
        sql::Value l;
        Operator o;
        sql::Value r;
    };

    using Variant = std::variant<Unary, Binary>;
    Variant v;
};

// A call of a stored machine-learning model.
struct Model {
    std::string name;
    std::string version;
    std::vector<Value> args;
};

// An anonymous function.
struct Closure {
    std::vector<std::pair<Ident, Kind>> args;
    std::optional<Kind> returns;
    Value body;
};

// The records of `table` (any table when absent) that refer to the current record through
// `field` (any field when absent).
struct RefsEntry {
    std::optional<Table> table;
    std::optional<Idiom> field;
};

}  // namespace engine::sql
