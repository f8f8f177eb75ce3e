#pragma once
// The key intervals that index iterators scan, computed in memory at creation. Bounds lie
// between entries: a bound value's key form is followed by 0x00 (below every entry that
// holds it) or 0xFF (above them), so one half-open scan [beg, end) holds exactly the entries
// in range, for one-column and compound indexes alike, and no key is decoded while scanning.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/dbs/planner/index_option.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/kvs/rocksdb/backend.hpp"

namespace engine::dbs {

using key::index::NumberKind;

struct KeyRange {
    kvs::Key beg;
    kvs::Key end;
};

// One interval to read: its bounds and, for an open end, the number kind it stops at.
struct RangeBounds {
    RangeValue from;
    RangeValue to;
    NumberKind number_kind = NumberKind::None;
};

// The entries whose column after `prefix` lies within `b`; the prefix columns are equal.
Result<KeyRange> prefix_key_range(std::string_view ns, std::string_view db,
                                  const sql::DefineIndexStatement& def,
                                  std::span<const sql::Value> prefix, const RangeBounds& b);

// The key region of the column after `prefix` that holds every number (`None`), or the
// numbers of one type. Ints and Floats are ordered by value within theirs; Decimals are kept
// as their text, so their region is ordered by text, not by value. `column`, when the caller
// has it, is `prefix_key_range` of the prefix with open bounds, which spares its keying.
Result<KeyRange> number_region(std::string_view ns, std::string_view db,
                               const sql::DefineIndexStatement& def,
                               std::span<const sql::Value> prefix, NumberKind kind,
                               const KeyRange* column = nullptr);

// The greatest lower and the least upper bound of range conditions on one column, by key
// order; on a tie the exclusive condition wins. Unreachable for any other operator.
Result<std::pair<RangeValue, RangeValue>> reduce_range_conditions(
    const std::vector<std::pair<sql::Operator, Shared<sql::Value>>>& ranges);

// A range over numbers read once per numeric type the index may hold them in (Int, Float,
// Decimal, in that order), each open end stopping at that type's last entry; empty when the
// bounds are not numbers (or both open), and the range is then read once as it is.
std::vector<RangeBounds> numeric_range_variants(const RangeValue& from, const RangeValue& to);

}  // namespace engine::dbs
