#pragma once
// The head of every key of a database: "/" "*" ns 0x00 "*" db 0x00. It covers the database's
// definitions, tables, change feed and timestamp entries.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::database {

struct Head : Record<Head> {
    static constexpr int kNames = 2;
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;

    Head() = default;
    Head(std::string_view ns, std::string_view db) : ns(ns), db(db) {}

    static constexpr std::string_view key_name = "Head";
    static constexpr auto key_fields() {
        return std::tuple{&Head::slash, &Head::mark_ns, &Head::ns, &Head::mark_db, &Head::db};
    }
};

Result<Key> encode(std::string_view ns, std::string_view db);

}  // namespace engine::key::database
