/*
 * Builds the bounds of change-feed scans and the table tail by cutting a `Cf` key at a field
 * count.
 */
#include "engine/key/change/cf.hpp"

#include "engine/key/record.hpp"

namespace engine::key::change {

Result<Key> feed_prefix(std::string_view ns, std::string_view db) {
    return prefix_of<6>(Cf(ns, db, {}, {}));
}

Result<Key> prefix_from(std::string_view ns, std::string_view db, const Versionstamp& vs) {
    return prefix_of<7>(Cf(ns, db, vs, {}));
}

Result<Key> end(std::string_view ns, std::string_view db) {
    return prefix_of<6>(Cf(ns, db, {}, {}), kEnd);
}

Result<Key> table_suffix(std::string_view tb) {
    // Fields 7 and 8 counted from zero, the mark and the table; the empty placeholders before them
    // are left out.
    return fields_then<7, 9>(Cf({}, {}, {}, tb));
}

}  // namespace engine::key::change

template struct engine::key::Record<engine::key::change::Cf>;
