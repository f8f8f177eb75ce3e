#pragma once
// A timestamp entry: D "!ts" and the time (u64), holding the 10-byte versionstamp recorded for
// that time. Entries lie in time order, so the versionstamp of a time is the last entry at or
// before it.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::database {

struct Ts : Record<Ts> {
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t bang = '!';
    uint8_t code0 = 't';
    uint8_t code1 = 's';
    uint64_t ts = 0;

    Ts() = default;
    Ts(std::string_view ns, std::string_view db, uint64_t ts) : ns(ns), db(db), ts(ts) {}

    // All timestamp entries of a database: D "!ts" 0x00 .. D "!ts" 0xFF.
    static Result<Key> prefix(std::string_view ns, std::string_view db);
    static Result<Key> suffix(std::string_view ns, std::string_view db);

    static constexpr std::string_view key_name = "Ts";
    static constexpr auto key_fields() {
        return std::tuple{&Ts::slash, &Ts::mark_ns, &Ts::ns,    &Ts::mark_db, &Ts::db,
                          &Ts::bang,  &Ts::code0,   &Ts::code1, &Ts::ts};
    }
};

}  // namespace engine::key::database
