#pragma once
// The index iterators: each reads the record ids that one index source selects from index
// entries (the stored value of an entry is its record's id), in batches, or counts them. They
// read entries only; fetching the records is the processor's. Batches are linked by moving a
// scan's begin key (forward) or end key (backward), never by a cursor or a snapshot.
//
// Kinds: a key-range scan in either direction (equalities over plain indexes and compound
// prefixes, ranges and whole-index orders over plain and unique indexes), a point read (an
// equality over a one-column unique index), unions of either, a join through a record link, a
// sequence of iterators read one after another, and the count of a count index. Full-text and
// nearest-neighbour result iterators implement the same interface.

#include <deque>
#include <memory>
#include <string>

#include "engine/dbs/planner.hpp"
#include "engine/dbs/planner/index_option.hpp"
#include "engine/dbs/planner/key_range.hpp"

namespace engine::dbs {

using IndexIteratorPtr = std::unique_ptr<IndexIterator>;

// The entries of [beg, end) in key order, ascending or descending.
IndexIteratorPtr make_range_iterator(IteratorRef ref, KeyRange range, ScanDirection direction);
// The one entry stored under `key`, if any.
IndexIteratorPtr make_point_iterator(IteratorRef ref, kvs::Key key);
// The entries of each range in turn; a range given twice is read twice.
IndexIteratorPtr make_range_union(IteratorRef ref, std::deque<KeyRange> ranges);
// The entries under `prefix` (the values of the first columns; none for the whole index) in
// the order of the next column's values, both ways. Numbers of the three numeric types lie in
// separate key regions; they are merged by value.
Result<IndexIteratorPtr> make_order_iterator(IteratorRef ref, std::string_view ns,
                                             std::string_view db,
                                             const sql::DefineIndexStatement& def,
                                             std::span<const sql::Value> prefix,
                                             ScanDirection direction);
// The entries under each key in turn; keys without an entry are passed over.
IndexIteratorPtr make_point_union(IteratorRef ref, std::deque<kvs::Key> keys);
// The items of each member in turn, duplicates included.
IndexIteratorPtr make_sequence(std::deque<IndexIteratorPtr> members);
// The total of a count index's deltas, in one count; refuses batches.
IndexIteratorPtr make_count_iterator(KeyRange deltas);

// The index a join reads locally, for each record id its remote iterators produce.
struct JoinTarget {
    std::string ns;
    std::string db;
    IndexRef index;
};
// The entries of `target` whose value is a record id that `remotes` produce, each distinct
// remote record id once, in the order the remotes give them.
IndexIteratorPtr make_join(IteratorRef ref, JoinTarget target,
                           std::deque<IndexIteratorPtr> remotes);

// The equality lookup of one value list: a point read on a one-column unique index, else the
// scan of the list's entries (a prefix of the columns on a compound index).
Result<IndexIteratorPtr> equal_iterator(IteratorRef ref, std::string_view ns, std::string_view db,
                                        const sql::DefineIndexStatement& def,
                                        std::span<const sql::Value> values);

bool is_unique_index(const sql::DefineIndexStatement& def);

}  // namespace engine::dbs
