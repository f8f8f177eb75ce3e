#pragma once
// The four graph keys that tie an edge record to its two ends, in the order they are written
// and deleted: in -> edge, edge <- in, edge -> out, out <- edge.

#include <array>
#include <string_view>

#include "engine/key/graph/graph.hpp"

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

}  // namespace engine::doc
