/*
 * Bounds a scan over a database's models.
 */
#include "engine/key/database/ml.hpp"

#include "engine/key/record.hpp"

namespace engine::key::database {

Result<Key> Ml::prefix(std::string_view ns, std::string_view db) {
    // The nested head counts as one field, so four fields end after "ml".
    return prefix_of<4>(Ml(ns, db, {}, {}), kBegin);
}

Result<Key> Ml::suffix(std::string_view ns, std::string_view db) {
    return prefix_of<4>(Ml(ns, db, {}, {}), kEnd);
}

}  // namespace engine::key::database

template struct engine::key::Record<engine::key::database::Ml>;
