#pragma once
// A change-feed entry: D "#" the 10-byte versionstamp "*" table 0x00, holding the table's
// changes at that versionstamp. A database's feed lies in versionstamp order, and within one
// versionstamp in table order. The transaction layer writes it in three parts: D "#", the
// versionstamp it assigns, and `table_suffix`.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::change {

struct Cf : Record<Cf> {
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t hash = '#';
    Versionstamp vs{};
    uint8_t mark_tb = '*';
    std::string_view tb;

    Cf() = default;
    Cf(std::string_view ns, std::string_view db, const Versionstamp& vs, std::string_view tb)
        : ns(ns), db(db), vs(vs), tb(tb) {}

    static constexpr std::string_view key_name = "Cf";
    static constexpr auto key_fields() {
        return std::tuple{&Cf::slash, &Cf::mark_ns, &Cf::ns,      &Cf::mark_db, &Cf::db,
                          &Cf::hash,  &Cf::vs,      &Cf::mark_tb, &Cf::tb};
    }
};

// The start of a database's feed, before any versionstamp: D "#".
Result<Key> feed_prefix(std::string_view ns, std::string_view db);
// The first change-feed key at or after `vs`: D "#" vs. From ten zero bytes, the whole feed.
Result<Key> prefix_from(std::string_view ns, std::string_view db, const Versionstamp& vs);
// The end of a database's feed: D "#" 0xFF.
Result<Key> end(std::string_view ns, std::string_view db);
// The tail of a change-feed key: "*" table 0x00.
Result<Key> table_suffix(std::string_view tb);

}  // namespace engine::key::change
