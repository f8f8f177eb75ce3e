#pragma once
// The guard of one value of a unique index: the index head, "!ug" and a hash (u64) of the value
// that equal values share whatever the forms of their numbers. Equal values in other numeric
// forms have entry keys of their own, so a transaction writing a value that holds a number also
// deletes its guard: of two such transactions that overlap, the commit of the later conflicts
// with the earlier. Nothing is ever stored under a guard.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/index/head.hpp"

namespace engine::key::index {

struct Ug : Record<Ug> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'u';
    uint8_t code1 = 'g';
    uint64_t hash = 0;

    Ug() = default;
    Ug(const Head& head, uint64_t hash) : head(head), hash(hash) {}

    static constexpr std::string_view key_name = "Ug";
    static constexpr auto key_fields() {
        return std::tuple{&Ug::head, &Ug::bang, &Ug::code0, &Ug::code1, &Ug::hash};
    }
};

}  // namespace engine::key::index
