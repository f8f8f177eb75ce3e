/*
 * Builds the bounds for scanning a record's edges at three widths: the whole record, one
 * direction, or one direction and one foreign table. Each bound fills a Graph through `fixed`,
 * cuts its key after a number of fields and ends it with kBegin or kEnd.
 */
#include "engine/key/graph/graph.hpp"

#include "engine/key/record.hpp"

namespace engine::key::graph {
namespace {

// The defaults fill fields that the caller's `prefix_of` cuts off, so the In given here does not
// narrow a record-wide range.
Graph fixed(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id,
            sql::Dir dir = sql::Dir::In, std::string_view ft = {}) {
    return Graph(ns, db, tb, id, dir, ft, sql::Id());
}

}  // namespace

Result<Key> Graph::record_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                 const sql::Id& id) {
    // Nine fields run from `slash` to `id`; a tenth would write the direction and leave only the
    // In edges.
    return prefix_of<9>(fixed(ns, db, tb, id), kBegin);
}

Result<Key> Graph::record_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                 const sql::Id& id) {
    return prefix_of<9>(fixed(ns, db, tb, id), kEnd);
}

Result<Key> Graph::dir_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                              const sql::Id& id, sql::Dir dir) {
    return prefix_of<10>(fixed(ns, db, tb, id, dir), kBegin);
}

Result<Key> Graph::dir_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                              const sql::Id& id, sql::Dir dir) {
    return prefix_of<10>(fixed(ns, db, tb, id, dir), kEnd);
}

Result<Key> Graph::table_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                const sql::Id& id, sql::Dir dir, std::string_view foreign_table) {
    // The foreign table is written with its closing 0x00, so a scan for table `a` does not reach
    // edges to `ab`.
    return prefix_of<11>(fixed(ns, db, tb, id, dir, foreign_table), kBegin);
}

Result<Key> Graph::table_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                const sql::Id& id, sql::Dir dir, std::string_view foreign_table) {
    return prefix_of<11>(fixed(ns, db, tb, id, dir, foreign_table), kEnd);
}

}  // namespace engine::key::graph

template struct engine::key::Record<engine::key::graph::Graph>;
