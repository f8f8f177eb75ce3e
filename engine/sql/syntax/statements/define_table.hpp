#pragma once
// DEFINE TABLE (with its view), DEFINE EVENT and DEFINE FIELD (with its reference behaviour).

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// The selection that fills a view table.
struct View {
    Fields expr;
    Tables what;
    std::optional<Cond> cond;
    std::optional<Groups> group;
};

// A fresh table is schemaless, of type ANY, with every permission NONE.
struct DefineTableStatement {
    std::optional<uint32_t> id;  // given by the definition's execution
    Ident name;
    bool drop = false;
    bool full = false;  // SCHEMAFULL
    std::optional<View> view;
    Permissions permissions;
    std::optional<ChangeFeed> changefeed;
    std::optional<Strand> comment;
    bool if_not_exists = false;
    TableType kind;
    bool overwrite = false;
    // Stamps of the cached field, event, view and index definitions of the table.
    Uuid cache_fields_ts;
    Uuid cache_events_ts;
    Uuid cache_tables_ts;
    Uuid cache_indexes_ts;
};

struct DefineEventStatement {
    Ident name;
    Ident what;        // the table
    Value when{true};  // the condition; a fresh event always fires
    Values then;       // the actions, in order
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
    AuthLimit auth_limit;
};

// What happens to a referencing field when the referenced record is deleted.
struct ReferenceDeleteStrategy {
    struct Reject {};
    struct Ignore {};
    struct Cascade {};
    struct Unset {};
    struct Custom {
        Value value;  // evaluated on deletion
    };

    using Variant = std::variant<Reject, Ignore, Cascade, Unset, Custom>;
    Variant v;
};

// REFERENCE without ON DELETE ignores the deletion.
struct Reference {
    ReferenceDeleteStrategy on_delete{ReferenceDeleteStrategy::Ignore{}};
};

// The permissions of a fresh field are all FULL.
struct DefineFieldStatement {
    Idiom name;  // the field's path in the record
    Ident what;  // the table
    bool flex = false;
    std::optional<Kind> kind;
    bool readonly = false;
    std::optional<Value> value;
    std::optional<Value> assert;
    std::optional<Value> default_;  // DEFAULT; `default` is a keyword
    Permissions permissions{Permission{Permission::Full{}}, Permission{Permission::Full{}},
                            Permission{Permission::Full{}}, Permission{Permission::Full{}}};
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
    std::optional<Reference> reference;
    bool default_always = false;
    AuthLimit auth_limit;
};

}  // namespace engine::sql
