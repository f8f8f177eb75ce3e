#pragma once
// The key intervals that index iterators scan, computed in memory at creation. Bounds lie
// between entries: a bound value's key form is followed by 0x00 (below every entry that
// holds it) or 0xFF (above them), so one half-open scan [beg, end) holds exactly the entries
// in range, for one-column and compound indexes alike, and no key is decoded while scanning.

#include <deque>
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

// A datetime's key is its text: "YYYY-MM-DDTHH:MM:SS", the part that names its second, sorts as
// the instants do while the year has four digits; a fraction's text does not, and signed years
// ("+" past 9999, "-" before 0) sort below every other.
inline constexpr size_t kDatetimeSecondText = 19;

// The first key after every key that begins with `k`.
kvs::Key prefix_end(kvs::Key k);

// The key region of the column after `prefix` that holds the values of one kind (by its variant
// number). `column`, when the caller has it, is `prefix_key_range` of the prefix with open
// bounds, which spares its keying.
Result<KeyRange> value_region(std::string_view ns, std::string_view db,
                              const sql::DefineIndexStatement& def,
                              std::span<const sql::Value> prefix, uint32_t kind,
                              const KeyRange* column = nullptr);

// The key region of the column after `prefix` that holds every number (`None`), or the
// numbers of one type. Ints and Floats are ordered by value within theirs; Decimals are kept
// as their text, so their region is ordered by text, not by value.
Result<KeyRange> number_region(std::string_view ns, std::string_view db,
                               const sql::DefineIndexStatement& def,
                               std::span<const sql::Value> prefix, NumberKind kind,
                               const KeyRange* column = nullptr);

// Whether the keys of the values of `v`'s kind order against `v`'s key as the values order
// against `v`: it holds no number, datetime, bytes, geometry, list, empty object or other
// value whose key form orders otherwise than its value, at any depth.
bool key_ordered(const sql::Value& v);

// The key intervals holding every entry whose column after `prefix` lies between `from` and
// `to` (NONE and not inclusive: open) in value order, and as few others as they can: records
// read through a range are checked against its condition. Numbers are read in the region of
// each numeric type, the values of kinds whose keys order otherwise than their values over
// their kind's whole region (a datetime's over its second); nothing when the bounds' kinds
// hold nothing between them.
Result<std::vector<KeyRange>> range_key_ranges(std::string_view ns, std::string_view db,
                                               const sql::DefineIndexStatement& def,
                                               std::span<const sql::Value> prefix,
                                               const RangeValue& from, const RangeValue& to);

// The greatest lower and the least upper bound of range conditions on one column, by key
// order; on a tie the exclusive condition wins. Unreachable for any other operator.
Result<std::pair<RangeValue, RangeValue>> reduce_range_conditions(
    const std::vector<std::pair<sql::Operator, Shared<sql::Value>>>& ranges);

// A range over numbers read once per numeric type the index may hold them in (Int, Float,
// Decimal, in that order), each open end stopping at that type's last entry; empty when the
// bounds are not numbers (or both open), and the range is then read once as it is.
std::vector<RangeBounds> numeric_range_variants(const RangeValue& from, const RangeValue& to);

// The values equal to `v`, as conditions compare values, in each key form an index may hold
// them in: numbers are keyed by their type and decimals by their text, so a number stands as
// each Int, Float and Decimal that equals it exactly, zero with both signs. A decimal stands as
// its shortest text, whose entries `equal_entries` reads together with those of the same text
// with trailing zeros; with `scales`, as each of those texts too (for a column that others
// follow, whose entries do not lie together). Any other value stands as itself.
std::vector<sql::Value> equal_key_values(const sql::Value& v, bool scales);

// Whether `columns` (one value, or an array of one per column) has a single key form: it
// holds no number, bare or nested, and no geometry with a zero or NaN coordinate.
bool has_one_key_form(const sql::Value& columns);

// Every value list whose key form holds a value equal to each of `columns` in turn (one value,
// or an array of one per column), as `equal_key_values` gives them: the last column's decimals
// by their shortest text, the others by each of their texts. The first column varies slowest.
std::vector<std::vector<sql::Value>> equal_key_lists(const sql::Value& columns);

// The entries whose leading columns equal `columns` exactly, each list of `equal_key_lists` in
// turn: as point keys on a one-column unique index while no decimal needs its texts' interval,
// as key intervals otherwise. No entry lies in two of them.
struct EqualEntries {
    std::deque<kvs::Key> keys;
    std::deque<KeyRange> ranges;
};
Result<EqualEntries> equal_entries(std::string_view ns, std::string_view db,
                                   const sql::DefineIndexStatement& def, const sql::Value& columns);

}  // namespace engine::dbs
