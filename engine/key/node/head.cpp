/*
 * Encodes a node head; its fixed-width id needs no end byte.
 */
#include "engine/key/node/head.hpp"

#include "engine/key/record.hpp"

namespace engine::key::node {

Result<Key> encode(const sql::Uuid& nd) {
    return Head(nd).encode();
}

}  // namespace engine::key::node

template struct engine::key::Record<engine::key::node::Head>;
