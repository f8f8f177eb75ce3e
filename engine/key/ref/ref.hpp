#pragma once
// A reference held by another record: the table head of the referred record, "&", its id, the
// referring record's table and field (each then 0x00) and the referring record's id; the value
// is empty. The references to one record lie together, grouped by referring table and field.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::key::ref {

struct Ref : Record<Ref> {
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t mark_tb = '*';
    std::string_view tb;
    uint8_t mark = '&';
    sql::Id id;
    std::string_view foreign_table;
    std::string_view foreign_field;
    sql::Id foreign_id;

    Ref() = default;
    // The names are borrowed, the ids copied.
    Ref(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id,
        std::string_view foreign_table, std::string_view foreign_field, const sql::Id& foreign_id)
        : ns(ns),
          db(db),
          tb(tb),
          id(id),
          foreign_table(foreign_table),
          foreign_field(foreign_field),
          foreign_id(foreign_id) {}

    // All references to a record: T "&" id 0x00 .. T "&" id 0xFF.
    static Result<Key> record_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                     const sql::Id& id);
    static Result<Key> record_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                     const sql::Id& id);
    // Those from one foreign table: T "&" id ft 0x00, then 0x00 .. 0xFF.
    static Result<Key> table_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                    const sql::Id& id, std::string_view foreign_table);
    static Result<Key> table_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                    const sql::Id& id, std::string_view foreign_table);
    // Those from one field of one foreign table: T "&" id ft 0x00 ff 0x00, then 0x00 .. 0xFF.
    static Result<Key> field_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                    const sql::Id& id, std::string_view foreign_table,
                                    std::string_view foreign_field);
    static Result<Key> field_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                    const sql::Id& id, std::string_view foreign_table,
                                    std::string_view foreign_field);

    static constexpr std::string_view key_name = "Ref";
    static constexpr auto key_fields() {
        return std::tuple{
            &Ref::slash,         &Ref::mark_ns,   &Ref::ns,   &Ref::mark_db, &Ref::db,
            &Ref::mark_tb,       &Ref::tb,        &Ref::mark, &Ref::id,      &Ref::foreign_table,
            &Ref::foreign_field, &Ref::foreign_id};
    }
};

}  // namespace engine::key::ref
