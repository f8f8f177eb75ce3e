/*
 * Encodes the three names of a table as its bare head key, and instantiates Record for Head.
 */
#include "engine/key/table/head.hpp"

#include "engine/key/record.hpp"

namespace engine::key::table {

Result<Key> encode(std::string_view ns, std::string_view db, std::string_view tb) {
    return Head(ns, db, tb).encode();
}

}  // namespace engine::key::table

template struct engine::key::Record<engine::key::table::Head>;
