#pragma once
// The four graph keys that tie an edge record to its two ends, in the order they are written
// and deleted: in -> edge, edge <- in, edge -> out, out <- edge.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/err/result.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::doc {

inline std::array<key::graph::Graph, 4> edge_keys(std::string_view ns, std::string_view db,
                                                  const sql::Thing& edge, const sql::Thing& in,
                                                  const sql::Thing& out) {
    using sql::Dir;
    return {{
        {ns, db, in.tb, in.id, Dir::Out, edge.tb, edge.id},
        {ns, db, edge.tb, edge.id, Dir::In, in.tb, in.id},
        {ns, db, edge.tb, edge.id, Dir::Out, out.tb, out.id},
        {ns, db, out.tb, out.id, Dir::In, edge.tb, edge.id},
    }};
}

// The two ends of `record` where it is an edge (its meta flag set, both ends record ids).
std::optional<std::pair<sql::Thing, sql::Thing>> edge_ends(const sql::Value& record);

// The mark of what is held to a record from beside it, its enforced edges and the references
// to it: a key only ever deleted, so that it never holds a value for a read to find. An edge of
// an ENFORCED relation deletes it at both of its ends, and a write that adds a reference deletes
// it at the record referred to, untracked; a DELETE of the record tracks it, and so conflicts
// with an edge or a reference committed after its snapshot, which it could not see to remove or
// to decide by. It lies at the head of the record's graph keys, where no graph key is.
inline Result<key::Key> held_record_mark(std::string_view ns, std::string_view db,
                                         const sql::Thing& rid) {
    return key::graph::Graph::record_prefix(ns, db, rid.tb, rid.id);
}

}  // namespace engine::doc
