/*
 * Builds the bounds of three nested ranges of references: to a record, from one table, from one
 * field. Both bounds of a pair encode the same leading fields and differ only in the closing byte.
 */
#include "engine/key/ref/ref.hpp"

#include "engine/key/record.hpp"

namespace engine::key::ref {
namespace {

// Fields left empty here must lie beyond the count given to prefix_of, or they would be written
// into the bound.
Ref fixed(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id,
          std::string_view ft = {}, std::string_view ff = {}) {
    return Ref(ns, db, tb, id, ft, ff, sql::Id());
}

}  // namespace

Result<Key> Ref::record_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                               const sql::Id& id) {
    // Nine fields run from the slash through `id`.
    return prefix_of<9>(fixed(ns, db, tb, id), kBegin);
}

Result<Key> Ref::record_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                               const sql::Id& id) {
    return prefix_of<9>(fixed(ns, db, tb, id), kEnd);
}

Result<Key> Ref::table_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                              const sql::Id& id, std::string_view foreign_table) {
    // The tenth field brings its own 0x00, so a range for "post" leaves out "posts".
    return prefix_of<10>(fixed(ns, db, tb, id, foreign_table), kBegin);
}

Result<Key> Ref::table_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                              const sql::Id& id, std::string_view foreign_table) {
    return prefix_of<10>(fixed(ns, db, tb, id, foreign_table), kEnd);
}

Result<Key> Ref::field_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                              const sql::Id& id, std::string_view foreign_table,
                              std::string_view foreign_field) {
    // Only `foreign_id` is left out, so the closing byte is compared with that id's first byte.
    return prefix_of<11>(fixed(ns, db, tb, id, foreign_table, foreign_field), kBegin);
}

Result<Key> Ref::field_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                              const sql::Id& id, std::string_view foreign_table,
                              std::string_view foreign_field) {
    return prefix_of<11>(fixed(ns, db, tb, id, foreign_table, foreign_field), kEnd);
}

}  // namespace engine::key::ref

template struct engine::key::Record<engine::key::ref::Ref>;
