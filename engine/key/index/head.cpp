/*
 * Encodes an index head from its four names through a temporary `Head`, and instantiates the
 * shared key code for it.
 */
#include "engine/key/index/head.hpp"

#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Key> encode(std::string_view ns, std::string_view db, std::string_view tb,
                   std::string_view ix) {
    return Head(ns, db, tb, ix).encode();
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Head>;
