#pragma once
// Casts and value ranges in the structured form: `Cast` as the tuple struct
// "$nimbraldb::private::sql::Cast" (kind, value), `Range` as the struct
// "$nimbraldb::private::sql::Range" { beg, end } of `Bound` enums over values.

#include "engine/err/result.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Cast;
}

namespace engine::sql::structured {

inline constexpr std::string_view kCastName = "$nimbraldb::private::sql::Cast";
inline constexpr std::string_view kRangeName = "$nimbraldb::private::sql::Range";

Result<StructuredData> write_cast(const Cast& c, bool human_readable);
Result<Cast> read_cast(StructuredData node, bool human_readable = false);
Result<StructuredData> write_range(const Range& r, bool human_readable);
Result<Range> read_range(StructuredData node, bool human_readable = false);

}  // namespace engine::sql::structured
