#pragma once
// IndexOperation: one record's change applied to one index, in the statement's transaction.
// The entries of the values before the change are removed (only those that hold this record),
// then those of the values after it are written. A record whose indexed columns hold arrays
// gives several value lists: each array column walks its elements while the others stay on
// their current (at first their first, at last their last) element, so arrays [a, b] and
// [x, y] give (a, x), (b, x), (b, y); an empty array gives NULL.
//
//   plain   one entry per list, keyed with the record id
//   unique  one entry per list that is not all NONE / NULL, keyed without it: a list another
//           record holds is IndexExists; one the record itself already holds (an array that
//           repeats a value) is not
//   count   one delta per record created or removed, and a compaction request
//   mtree   the record's vectors in the index's tree (equal vectors share an object)
//   hnsw    the record's vectors in the index's graph (equal vectors share an element)
//   search  the record's texts indexed again, or the record removed, in the full-text index

#include <optional>
#include <vector>

#include "engine/dbs/doc/index_builder.hpp"
#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::doc {

class IndexOperation {
  public:
    // All borrowed for the operation's life but the value lists, which it consumes.
    IndexOperation(const sql::Context& ctx, const sql::Options& opt,
                   const sql::DefineIndexStatement& def, IndexValues before, IndexValues after,
                   const sql::Thing& rid);

    // Applies the change; sets `needs_compaction` when the index asks for a compaction.
    Status compute(bool& needs_compaction);

    // Queues the index for the background compaction of its count keys.
    static Status queue_compaction(std::string_view ns, std::string_view db, std::string_view tb,
                                   std::string_view ix, kvs::Transaction& tx,
                                   const sql::Uuid& node_id);

  private:
    Status update_plain();
    Status update_unique();
    Status update_count(bool& needs_compaction);
    // The record's vectors leave and enter the index's graph, under the index's lock.
    Status update_hnsw(const sql::HnswParams& p);
    Status update_search(const sql::SearchParams& params);
    // The record's vectors leave and enter the index's tree; finishing writes what changed.
    Status update_mtree(const sql::MTreeParams& p);

    const sql::Context& ctx_;
    const sql::Options& opt_;
    const sql::DefineIndexStatement& def_;
    IndexValues before_;
    IndexValues after_;
    const sql::Thing& rid_;
};

// The error of a missing node id where a compaction is asked for.
Error no_node_id();

}  // namespace engine::doc
