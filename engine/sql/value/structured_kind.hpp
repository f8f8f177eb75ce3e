#pragma once
// Type descriptors in the structured form: `Kind` as the enum "Kind" of its 25 variants and
// `Literal` as the enum "Literal" of its 7. Unit variants are bare; `Record` carries a list of
// Table newtypes, `Geometry` plain strings, `Option` a kind, `Either` a list of kinds; `Set`
// and `Array` the tuple (kind, optional u64 bound), `Function` (optional kind list, optional
// return kind), `References` (optional table, optional idiom). Every written kind reads back
// to an equal one; readers follow the shared reading rules (structured_read.hpp).

#include <optional>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql::structured {

// Fails only on a table name, literal text or idiom step name that holds NUL.
Result<StructuredData> write_kind(const Kind& k, bool human_readable);

Result<Kind> read_kind(StructuredData node);
Result<Literal> read_literal(StructuredData node);
// A sequence of kinds, in order.
Result<std::vector<Kind>> read_kind_list(StructuredData node);
// A map of string keys to kinds, kept sorted by key; a repeated key's later kind wins.
Result<KindFields> read_kind_map(StructuredData node);
// One argument of a function or closure from a tuple's elements: a name, then its kind; fewer
// than two fail with "invalid length n, expected a tuple of size 2".
Result<std::pair<Ident, Kind>> read_argument_pair(std::vector<StructuredData> elements);
// The pending value as an optional kind: an empty option is none.
Result<std::optional<Kind>> next_optional_kind(StructuredAccess& a);

}  // namespace engine::sql::structured
