#pragma once
// A record of a table: the table head, "*", and the record id's key part in key form, holding
// the record. Records lie in the order of their ids: numeric ids first (negatives first), then
// strings, uuids, arrays and objects.
//
// A range of record ids becomes a key range thus: an Unbounded side is prefix / suffix; an
// Included begin is the record key, an Excluded begin the record key + 0x00; an Included end
// is the record key + 0x00, an Excluded end the record key.

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::key::thing {

struct Thing : Record<Thing> {
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t mark_tb = '*';
    std::string_view tb;
    uint8_t mark = '*';
    sql::Id id;

    Thing() = default;
    Thing(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id)
        : ns(ns), db(db), tb(tb), id(id) {}

    // The key as `record_key` writes it: the same bytes as the general writer of key kinds.
    Result<Key> encode() const;

    static constexpr std::string_view key_name = "Thing";
    static constexpr auto key_fields() {
        return std::tuple{&Thing::slash,   &Thing::mark_ns, &Thing::ns,
                          &Thing::mark_db, &Thing::db,      &Thing::mark_tb,
                          &Thing::tb,      &Thing::mark,    &Thing::id};
    }
};

// The key of record `id` of table `tb`, without copying the id. A number or a text id is
// written straight into one buffer of the key's length, as every point read does; any other id,
// and any name or text holding 0x00 (refused), goes through the general writer.
Result<Key> record_key(std::string_view ns, std::string_view db, std::string_view tb,
                       const sql::Id& id);
// The same key into `out`, replacing what it held and keeping its room: a reader of record
// after record allocates nothing. On failure `out` holds no usable key.
Status write_record_key(Key& out, std::string_view ns, std::string_view db, std::string_view tb,
                        const sql::Id& id);

// All records of a table: T "*" 0x00 .. T "*" 0xFF.
Result<Key> prefix(std::string_view ns, std::string_view db, std::string_view tb);
Result<Key> suffix(std::string_view ns, std::string_view db, std::string_view tb);

// A record key's fields: the names borrow from `bytes`, the id is owned.
Result<Thing> decode(std::span<const uint8_t> bytes);

}  // namespace engine::key::thing
