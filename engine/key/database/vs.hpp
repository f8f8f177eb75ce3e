#pragma once
// The versionstamp of a database: D "!vs", holding the last versionstamp handed out (10 bytes).

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/database/head.hpp"
#include "engine/key/key.hpp"

namespace engine::key::database {

struct Vs : Record<Vs> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'v';
    uint8_t code1 = 's';

    Vs() = default;
    Vs(std::string_view ns, std::string_view db) : head(ns, db) {}

    static constexpr std::string_view key_name = "Vs";
    static constexpr auto key_fields() {
        return std::tuple{&Vs::head, &Vs::bang, &Vs::code0, &Vs::code1};
    }
};

}  // namespace engine::key::database
