#pragma once
// Numbers inside arrays, objects and record-id keys are keyed by their type and decimals by
// their text, as bare numbers are: { x: 1 }, { x: 1.0 } and { x: 1.00dec } are one value under
// three keys. So are geometries whose coordinates differ only in the sign of a zero, as (0.0, 1.0)
// and (-0.0, 1.0); a geometry with a NaN coordinate equals nothing. A value's forms multiply with
// each number and zero coordinate it holds, so they are not listed up front: the entries are found
// by choosing each number's form in key order and going on only under the choices that some entry
// begins with, a seek each.

#include <deque>
#include <string>
#include <vector>

#include "engine/dbs/planner/index_iterator.hpp"
#include "engine/dbs/planner/index_option.hpp"
#include "engine/dbs/planner/key_range.hpp"
#include "engine/kvs/key_transaction.hpp"

namespace engine::dbs {

// Whether `columns` (one value, or an array of one per column) holds a number inside an
// array, an object or a record-id key of a column value, or a geometry (bare or so nested) with
// a zero or NaN coordinate.
bool has_nested_numbers(const sql::Value& columns);

// The value lists equal to `columns` (the values of the leading columns), each number of them
// (bare or nested) in one of its forms, under which some entry of the index lies.
Result<std::vector<std::vector<sql::Value>>> nested_equal_lists(
    kvs::KeyTransaction& tr, std::string_view ns, std::string_view db,
    const sql::DefineIndexStatement& def, std::span<const sql::Value> columns);

// The entries whose leading columns equal `columns`, every numeric form of every number in
// them: point keys on a one-column unique index, key intervals otherwise. No entry lies in
// two of them.
Result<EqualEntries> nested_equal_entries(kvs::KeyTransaction& tr, std::string_view ns,
                                          std::string_view db, const sql::DefineIndexStatement& def,
                                          const sql::Value& columns);

// The entries equal to any of `members`, as `nested_equal_entries` finds them when the first
// batch or count is asked for.
IndexIteratorPtr make_nested_equal_iterator(IteratorRef ref, std::string ns, std::string db,
                                            IndexRef ix, std::vector<sql::Value> members);

// The entries whose leading columns equal `prefix`, as `nested_equal_lists` finds its forms,
// and whose next column lies between `from` and `to`, as `range_key_ranges` reads it; found
// when the first batch or count is asked for.
IndexIteratorPtr make_nested_prefix_range_iterator(IteratorRef ref, std::string ns, std::string db,
                                                   IndexRef ix, std::vector<sql::Value> prefix,
                                                   RangeValue from, RangeValue to);

}  // namespace engine::dbs
