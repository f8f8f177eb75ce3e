#pragma once
// A model definition: D "!ml" model 0x00 version 0x00, holding its DefineModelStatement.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/database/head.hpp"
#include "engine/key/key.hpp"

namespace engine::key::database {

struct Ml : Record<Ml> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'm';
    uint8_t code1 = 'l';
    std::string_view ml;
    std::string_view vn;

    Ml() = default;
    Ml(std::string_view ns, std::string_view db, std::string_view ml, std::string_view vn)
        : head(ns, db), ml(ml), vn(vn) {}

    // All models of a database: D "!ml" 0x00 .. D "!ml" 0xFF.
    static Result<Key> prefix(std::string_view ns, std::string_view db);
    static Result<Key> suffix(std::string_view ns, std::string_view db);

    static constexpr std::string_view key_name = "Ml";
    static constexpr auto key_fields() {
        return std::tuple{&Ml::head, &Ml::bang, &Ml::code0, &Ml::code1, &Ml::ml, &Ml::vn};
    }
};

}  // namespace engine::key::database
