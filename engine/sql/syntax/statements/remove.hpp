/*
 * Holds a REMOVE as plain data, with RemoveStatement carrying exactly one of the structs by value.
 * Events, fields and indexes also name their table in `what`, users and access methods their Base,
 * and models a version. Only namespaces, databases and tables have `expunge`.
 */
#pragma once
// REMOVE: one variant per kind of definition. The order differs from DEFINE's (Access comes
// before Param).

#include <string>
#include <variant>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/tagged_union.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct RemoveNamespaceStatement {
    Ident name;
    bool if_exists = false;
    bool expunge = false;
};

struct RemoveDatabaseStatement {
    Ident name;
    bool if_exists = false;
    bool expunge = false;
};

struct RemoveFunctionStatement {
    Ident name;
    bool if_exists = false;
};

struct RemoveAnalyzerStatement {
    Ident name;
    bool if_exists = false;
};

struct RemoveAccessStatement {
    Ident name;
    Base base;
    bool if_exists = false;
};

struct RemoveParamStatement {
    Ident name;
    bool if_exists = false;
};

struct RemoveTableStatement {
    Ident name;
    bool if_exists = false;
    bool expunge = false;
};

struct RemoveEventStatement {
    Ident name;
    Ident what;  // the table
    bool if_exists = false;
};

struct RemoveFieldStatement {
    Idiom name;  // the field's path
    Ident what;  // the table
    bool if_exists = false;
};

struct RemoveIndexStatement {
    Ident name;
    Ident what;  // the table
    bool if_exists = false;
};

struct RemoveUserStatement {
    Ident name;
    Base base;
    bool if_exists = false;
};

struct RemoveModelStatement {
    Ident name;
    std::string version;
    bool if_exists = false;
};

struct RemoveStatement {
    using Variant =
        std::variant<RemoveNamespaceStatement, RemoveDatabaseStatement, RemoveFunctionStatement,
                     RemoveAnalyzerStatement, RemoveAccessStatement, RemoveParamStatement,
                     RemoveTableStatement, RemoveEventStatement, RemoveFieldStatement,
                     RemoveIndexStatement, RemoveUserStatement, RemoveModelStatement>;
    // Where two removals are compared by cmp_variant, different kinds rank by position in this
    // list: a namespace removal (0) comes before a table removal (6). Moving an alternative
    // changes that order.
    Variant v;

    // Goes with QVR_TAGGED_UNION_DEFINE in remove.cpp, which has to name the same type.
    QVR_TAGGED_UNION_MEMBERS(RemoveStatement);
};

}  // namespace engine::sql
