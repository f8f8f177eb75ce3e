#include "engine/dbs/doc/document.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::doc {

Result<Value> Document::check_field_type(const sql::DefineFieldStatement& def,
                                         const sql::Thing* rid, Value value, sql::Watch& watch) {
    if (!def.kind) return value;
    // The refusal names the record, so a typed field needs one.
    if (!rid)
        return Error::make(ErrorKind::Unreachable,
                           "doc/field_type: Expected a document id to be present");
    return sql::coerce_field_type(def, *rid, std::move(value), &watch);
}

}  // namespace engine::doc
