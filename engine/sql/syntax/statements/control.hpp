#pragma once
// The statements of control flow, transactions and sessions, and the short report and
// administration statements: LET, IF, FOR, RETURN, THROW, BREAK, CONTINUE, SLEEP, USE, OPTION,
// KILL, LIVE, SHOW, INFO, ANALYZE, BEGIN, COMMIT and CANCEL.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/block.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// LET $name = what, also written `$name = what` (then without a kind).
struct SetStatement {
    std::string name;  // without the "$"
    Value what;
    std::optional<Kind> kind;
};

struct IfelseStatement {
    std::vector<std::pair<Value, Value>> exprs;  // (condition, result) for IF and each ELSE IF
    std::optional<Value> close;                  // the ELSE result
};

struct ForeachStatement {
    Param param;
    Value range;
    Block block;
};

// RETURN.
struct OutputStatement {
    Value what;
    std::optional<Fetchs> fetch;
};

struct ThrowStatement {
    Value error;
};

// BREAK and CONTINUE. `in_own_loop`: whether a FOR of the code it was read in stands around it.
// One without can steer no loop, whichever loop its code runs in later; true where it is not
// known (a form stored before it was kept), which leaves the choice to where it runs.
struct BreakStatement {
    bool in_own_loop = true;
};
struct ContinueStatement {
    bool in_own_loop = true;
};

struct SleepStatement {
    Duration duration;
};

struct UseStatement {
    std::optional<std::string> ns;
    std::optional<std::string> db;
};

struct OptionStatement {
    Ident name;
    bool what = false;
};

struct KillStatement {
    Value id;  // the live query: a uuid or a parameter
};

// LIVE SELECT; also the catalogue record of a registered live query.
struct LiveStatement {
    Uuid id;
    Uuid node;    // the node that owns the live query
    Fields expr;  // empty for DIFF
    Value what;   // the watched table or parameter
    std::optional<Cond> cond;
    std::optional<Fetchs> fetch;
    std::optional<Auth> auth;      // the identity it was registered under
    std::optional<Value> session;  // the registering session's values
};

struct ShowSince {
    struct Timestamp {
        Datetime at;
    };
    struct Versionstamp {
        uint64_t stamp = 0;
    };

    using Variant = std::variant<Timestamp, Versionstamp>;
    Variant v;
};

// SHOW CHANGES.
struct ShowStatement {
    std::optional<Table> table;  // absent: the whole database's changes
    ShowSince since;
    std::optional<uint32_t> limit;
};

// INFO FOR ...; `structured` is set by STRUCTURE.
struct InfoStatement {
    struct Root {
        bool structured;
    };
    struct Ns {
        bool structured = false;
    };
    struct Db {
        bool structured = false;
        std::optional<sql::Version> version;
    };
    struct Tb {
        Ident table;
        bool structured = false;
        std::optional<sql::Version> version;
    };
    struct User {
        Ident user;
        std::optional<Base> base;
        bool structured = false;
    };
    struct Index {
        Ident index;
        Ident table;
        bool structured = false;
    };

    using Variant = std::variant<Root, Ns, Db, Tb, User, Index>;
    Variant v;
};

struct AnalyzeStatement {
    // ANALYZE INDEX index ON table; the table comes first.
    struct Idx {
        Ident table;
        Ident index;
    };

    using Variant = std::variant<Idx>;
    Variant v;
};

struct BeginStatement {};
struct CommitStatement {};
struct CancelStatement {};

}  // namespace engine::sql
