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
                                                   const sql::Options& opt,
                                                   const sql::Idiom& path);

// A record id of `table` from a value: a record id's key under that table, a key made from
// the value, or a new random key for None; IdInvalid otherwise.
Result<sql::Thing> to_record_id(sql::Value v, std::string_view table);

}  // namespace engine::doc
