#pragma once
// The queue of indexes whose count keys wait to be folded together: "/!ic", the namespace,
// database, table and index names (each then 0x00, no markers between them), the id of the
// node that queued it and a time-ordered id made at queuing, so every queuing adds a key. The
// value is empty.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/index/entry.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::key::root {

struct IndexCompactionKey : Record<IndexCompactionKey> {
    uint8_t slash = '/';
    uint8_t bang = '!';
    uint8_t code0 = 'i';
    uint8_t code1 = 'c';
    std::string_view ns;
    std::string_view db;
    std::string_view tb;
    std::string_view ix;
    sql::Uuid node_id;
    sql::Uuid queue_id;

    IndexCompactionKey() = default;
    IndexCompactionKey(std::string_view ns, std::string_view db, std::string_view tb,
                       std::string_view ix, const sql::Uuid& node_id, const sql::Uuid& queue_id)
        : ns(ns), db(db), tb(tb), ix(ix), node_id(node_id), queue_id(queue_id) {}

    // The whole queue: "/!ic" 0x00 .. "/!ic" 0xFF.
    static Result<index::Range> range();

    static constexpr std::string_view key_name = "IndexCompactionKey";
    static constexpr auto key_fields() {
        return std::tuple{&IndexCompactionKey::slash,   &IndexCompactionKey::bang,
                          &IndexCompactionKey::code0,   &IndexCompactionKey::code1,
                          &IndexCompactionKey::ns,      &IndexCompactionKey::db,
                          &IndexCompactionKey::tb,      &IndexCompactionKey::ix,
                          &IndexCompactionKey::node_id, &IndexCompactionKey::queue_id};
    }
};

}  // namespace engine::key::root
