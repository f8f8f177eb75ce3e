#pragma once
// A text, a uuid or a record id is equal (`=`, and so IN, CONTAINS and their kin) to a stored
// regex that finds a match in its text, whose entry lies elsewhere in the index: regexes are
// keyed together, in one region of each column's key order. An equality whose columns hold
// such values reads those regions too, under the leading columns' values, keeping the entries
// whose regex matches; where the index holds no regex there, that is one seek.

#include <span>
#include <string>
#include <vector>

#include "engine/dbs/planner/index_iterator.hpp"
#include "engine/dbs/planner/index_option.hpp"
#include "engine/dbs/planner/key_range.hpp"

namespace engine::dbs {

// The column values of a looked-up value list: one value, or an array of one per column.
std::span<const sql::Value> lookup_columns(const sql::Value& columns);

// Whether a stored regex may be equal to `v`: a text, a uuid or a record id.
bool regex_may_match(const sql::Value& v);

// Whether a column of `columns` (one value, or an array of one per column) is so.
bool has_regex_match(const sql::Value& columns);

// The entries whose leading columns equal those of one of `members` (each as `columns` above)
// up to a column that holds a regex matching that member's value there (every numeric form of
// the columns before it, as `nested_equal_lists` finds them); the columns after it are not
// compared. Columns before `from_column` are not looked in. Found when the first batch or
// count is asked for; a member with no value a regex may match reads nothing.
IndexIteratorPtr make_regex_equal_iterator(IteratorRef ref, std::string ns, std::string db,
                                           IndexRef ix, std::vector<sql::Value> members,
                                           size_t from_column);

// Whether a member holds a value a regex may match at or after `from_column`.
bool has_regex_match_from(std::span<const sql::Value> members, size_t from_column);

// The key regions of the regexes that may match the columns of `columns` from `from_column`
// on, whose values have one key form: under the columns before each one that
// `regex_may_match`.
Result<std::vector<KeyRange>> regex_regions(std::string_view ns, std::string_view db,
                                            const sql::DefineIndexStatement& def,
                                            std::span<const sql::Value> columns,
                                            size_t from_column = 0);

}  // namespace engine::dbs
