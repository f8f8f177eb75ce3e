/*
 * Encodes the database head on its own and instantiates its record code.
 */
#include "engine/key/database/head.hpp"

#include "engine/key/record.hpp"

namespace engine::key::database {

Result<Key> encode(std::string_view ns, std::string_view db) {
    return Head(ns, db).encode();
}

}  // namespace engine::key::database

template struct engine::key::Record<engine::key::database::Head>;
