/*
 * Bounds a scan over a database's timestamp entries.
 */
#include "engine/key/database/ts.hpp"

#include "engine/key/record.hpp"

namespace engine::key::database {

Result<Key> Ts::prefix(std::string_view ns, std::string_view db) {
    // The head is spelled out as five fields here, so eight reach "ts".
    return prefix_of<8>(Ts(ns, db, 0), kBegin);
}

Result<Key> Ts::suffix(std::string_view ns, std::string_view db) {
    return prefix_of<8>(Ts(ns, db, 0), kEnd);
}

}  // namespace engine::key::database

template struct engine::key::Record<engine::key::database::Ts>;
