/*
 * Bounds the count keys of one index, so that one scan meets the compacted total and the deltas.
 */
#include "engine/key/index/count.hpp"

#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Range> IndexCountKey::range(std::string_view ns, std::string_view db, std::string_view tb,
                                   std::string_view ix) {
    // Four fields end at "!iu", so the origin, sign and count given here are not written.
    const IndexCountKey k(Head(ns, db, tb, ix), std::nullopt, false, 0);
    Key b = QVR_TRY(prefix_of<4>(k, kBegin));
    Key e = QVR_TRY(prefix_of<4>(k, kEnd));
    return Range{std::move(b), std::move(e)};
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::IndexCountKey>;
