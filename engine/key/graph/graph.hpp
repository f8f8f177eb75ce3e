#pragma once
// A graph edge of a record: the table head, "~", the record's id, the direction (u32: In 0,
// Out 1, Both 2), the foreign table and 0x00, and the foreign record's id; the value is empty.
// A record's edges lie together after the table's records, grouped by direction and then by
// foreign table.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::key::graph {

struct Graph : Record<Graph> {
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t mark_tb = '*';
    std::string_view tb;
    uint8_t mark = '~';
    sql::Id id;
    sql::Dir dir = sql::Dir::In;
    std::string_view foreign_table;
    sql::Id foreign_id;

    Graph() = default;
    Graph(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id,
          sql::Dir dir, std::string_view foreign_table, const sql::Id& foreign_id)
        : ns(ns),
          db(db),
          tb(tb),
          id(id),
          dir(dir),
          foreign_table(foreign_table),
          foreign_id(foreign_id) {}

    // All edges of a record: T "~" id 0x00 .. T "~" id 0xFF.
    static Result<Key> record_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                     const sql::Id& id);
    static Result<Key> record_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                     const sql::Id& id);
    // Its edges in one direction: T "~" id dir 0x00 .. 0xFF.
    static Result<Key> dir_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                  const sql::Id& id, sql::Dir dir);
    static Result<Key> dir_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                  const sql::Id& id, sql::Dir dir);
    // Its edges in one direction to one foreign table: T "~" id dir ft 0x00, then 0x00 .. 0xFF.
    static Result<Key> table_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                    const sql::Id& id, sql::Dir dir,
                                    std::string_view foreign_table);
    static Result<Key> table_suffix(std::string_view ns, std::string_view db, std::string_view tb,
                                    const sql::Id& id, sql::Dir dir,
                                    std::string_view foreign_table);

    static constexpr std::string_view key_name = "Graph";
    static constexpr auto key_fields() {
        return std::tuple{
            &Graph::slash,         &Graph::mark_ns,   &Graph::ns,   &Graph::mark_db, &Graph::db,
            &Graph::mark_tb,       &Graph::tb,        &Graph::mark, &Graph::id,      &Graph::dir,
            &Graph::foreign_table, &Graph::foreign_id};
    }
};

}  // namespace engine::key::graph
