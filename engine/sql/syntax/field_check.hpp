#pragma once
// Value checks of the document pipeline: a field definition's type applied to a field value
// (with the rules of the `id` field), the reserved fields, literal types, and a given `id` value
// matched against a record's key.

#include <string>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct DefineFieldStatement;
struct TableType;

// The single-field idioms `id`, `in`, `out` and `__`, built once and shared.
const Idiom& reserved_field_id();
const Idiom& reserved_field_in();
const Idiom& reserved_field_out();
const Idiom& reserved_field_meta();

// `Idiom::is_reserved_field`: one of the four idioms above.
bool is_reserved_field(const Idiom& idiom);
// `Kind::has_literal`: a literal, through options and alternatives (not inside lists or records).
bool has_literal(const Kind& kind);
// `Id::matches_value`: the value stands for the key part (an Int for a number key, the same
// text, uuid, array or object), or is a record id whose key part equals it (any table).
bool id_matches_value(const Id& id, const Value& v);
// `TableType::to_string`.
std::string table_type_to_string(const TableType& t);
// `Document::coerce_field_type`: the value to store for the field, or `FieldCheck`. The `id`
// field must hold a record id whose key coerces to the type (a record type takes any id). With a
// watch, the walks over array elements keep to its statement's deadline.
Result<Value> coerce_field_type(const DefineFieldStatement& def, const Thing& rid, Value v,
                                Watch* watch = nullptr);
// The `FieldCheck` refusal of the value whose text is `value_text` for the field of `def`.
Error field_check(const DefineFieldStatement& def, const Thing& rid, std::string value_text);

}  // namespace engine::sql
