/*
 * Builds the begin and end keys of one index's `Ma` range from the same four leading fields,
 * returning the first encoding error if either fails.
 */
#include "engine/key/index/ma.hpp"

#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Range> Ma::range(std::string_view ns, std::string_view db, std::string_view tb,
                        std::string_view ix) {
    const Ma k(Head(ns, db, tb, ix), sql::Id());
    Key b = QVR_TRY(prefix_of<4>(k, kBegin));
    Key e = QVR_TRY(prefix_of<4>(k, kEnd));
    return Range{std::move(b), std::move(e)};
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Ma>;
