#pragma once
// The head of every key of a table: "/" "*" ns 0x00 "*" db 0x00 "*" tb 0x00. What follows it
// decides the kind, so a table's keys sort as: catalogue entries ("!"), references ("&"),
// records ("*"), indexes ("+"), edges ("~").

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::table {

struct Head : Record<Head> {
    static constexpr int kNames = 3;
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t mark_tb = '*';
    std::string_view tb;

    Head() = default;
    Head(std::string_view ns, std::string_view db, std::string_view tb) : ns(ns), db(db), tb(tb) {}

    static constexpr std::string_view key_name = "Head";
    static constexpr auto key_fields() {
        return std::tuple{&Head::slash, &Head::mark_ns, &Head::ns, &Head::mark_db,
                          &Head::db,    &Head::mark_tb, &Head::tb};
    }
};

Result<Key> encode(std::string_view ns, std::string_view db, std::string_view tb);

}  // namespace engine::key::table
