/*
 * Cuts a default Nd after its four letter fields to bound a scan of all nodes, and instantiates
 * Record for it.
 */
#include "engine/key/root/nd.hpp"

#include "engine/key/record.hpp"

namespace engine::key::root {

Result<Key> Nd::prefix() {
    return prefix_of<4>(Nd(), kBegin);
}

Result<Key> Nd::suffix() {
    // An end key is left out of its range, so it must lie past even an id of sixteen 0xFF.
    return prefix_of<4>(Nd(), kEndOfIds);
}

}  // namespace engine::key::root

template struct engine::key::Record<engine::key::root::Nd>;
