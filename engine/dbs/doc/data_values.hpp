#pragma once
// What a data clause says of one field, without applying it, and record ids made from values.

#include <optional>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Data;
}

namespace engine::doc {

// The value `data` gives the field at `path` (evaluated), or none when it gives none.
Result<std::optional<sql::Value>> data_field_value(const sql::Data& data, const sql::Context& ctx,
                                                   const sql::Options& opt, const sql::Idiom& path);

// A record id of `table` from a value: a record id's key under that table, a key made from
// the value, or a new random key for None; IdInvalid otherwise.
Result<sql::Thing> to_record_id(sql::Value v, std::string_view table);

// The path `id`, built once.
const sql::Idiom& id_path();

// Merges the object `obj` into `into`, field by field and into nested objects; a None in `obj`
// removes the field. A non-object `obj` is InvalidMerge naming it.
Status merge_object(sql::Value& into, sql::Value obj);

// Errors that carry a record id (RetryWithId, RecordExists, IndexExists) hold it as their
// first field, a value detail whose message shows the id's query text.
Error error_with_record_id(ErrorKind kind, sql::Thing rid);
// The record id such an error carries; a text field is read as a record id's query text.
std::optional<sql::Thing> error_record_id(const Error& e);

}  // namespace engine::doc
