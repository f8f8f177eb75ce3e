/*
 * Encodes a namespace head through the shared record writer, which refuses names holding 0x00.
 */
#include "engine/key/namespace/head.hpp"

#include "engine/key/record.hpp"

namespace engine::key {

Result<Key> encode_ns_prefix(std::string_view ns) {
    return namespace_::Head(ns).encode();
}

}  // namespace engine::key

template struct engine::key::Record<engine::key::namespace_::Head>;
