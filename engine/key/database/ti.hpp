#pragma once
// The state of the generator of table ids within a database: "/" "+" the namespace id (u32)
// "*" the database id (u32) "!ti". Generator keys lie under no database head.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::database {

struct Ti : Record<Ti> {
    uint8_t slash = '/';
    uint8_t plus = '+';
    uint32_t ns = 0;
    uint8_t mark_db = '*';
    uint32_t db = 0;
    uint8_t bang = '!';
    uint8_t code0 = 't';
    uint8_t code1 = 'i';

    Ti() = default;
    Ti(uint32_t ns, uint32_t db) : ns(ns), db(db) {}

    static constexpr std::string_view key_name = "Ti";
    static constexpr auto key_fields() {
        return std::tuple{&Ti::slash, &Ti::plus, &Ti::ns,    &Ti::mark_db,
                          &Ti::db,    &Ti::bang, &Ti::code0, &Ti::code1};
    }
};

}  // namespace engine::key::database
