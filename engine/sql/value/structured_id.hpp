#pragma once
// Record-id keys in the structured form: `Id` as the enum "Id" of its 7 newtype variants
// (Number, String, Uuid, Array, Object, Generate, Range), `Gen` as a unit enum, `IdRange` as
// the struct { beg, end } of `Bound` enums (Unbounded, Included, Excluded). Array and object
// keys hold their members in the Value form; the human-readable flag picks the uuid's form.
// Readers follow the shared reading rules (structured_read.hpp); the String key is taken as it
// is, unwrapped by nothing and NUL allowed.

#include "engine/err/result.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql::structured {

Result<StructuredData> write_id(const Id& id, bool human_readable);
Result<StructuredData> write_id_range(const IdRange& r, bool human_readable);
Result<Id> read_id(StructuredData node, bool human_readable = false);
Result<IdRange> read_id_range(StructuredData node, bool human_readable = false);

}  // namespace engine::sql::structured
