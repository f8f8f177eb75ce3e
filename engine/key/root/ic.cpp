/*
 * Bounds a range by the first four fields of Ic, closed with 0x00 or 0xFF.
 */
#include "engine/key/root/ic.hpp"

#include "engine/key/record.hpp"

namespace engine::key::root {

Result<Key> Ic::range_begin() {
    return prefix_of<4>(Ic(), kBegin);
}

Result<Key> Ic::range_end() {
    return prefix_of<4>(Ic(), kEnd);
}

}  // namespace engine::key::root

template struct engine::key::Record<engine::key::root::Ic>;
