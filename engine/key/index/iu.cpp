/*
 * Bounds the changes of one index: the byte after "!iu" is the ids tag, 0x00 or 0x01, which lies
 * within both ends.
 */
#include "engine/key/index/iu.hpp"

#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Key> Iu::range_begin(const Head& head) {
    return prefix_of<4>(Iu(head, std::nullopt, true, 0), kBegin);
}

Result<Key> Iu::range_end(const Head& head) {
    return prefix_of<4>(Iu(head, std::nullopt, true, 0), kEnd);
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Iu>;
