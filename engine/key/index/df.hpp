#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/index/head.hpp"

namespace engine::key::index {

// The flag of an index whose background build must run again at start-up: the index head and
// "!df"; the value is a stored bool.
struct Df : Record<Df> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'd';
    uint8_t code1 = 'f';

    Df() = default;
    explicit Df(const Head& head) : head(head) {}

    static constexpr std::string_view key_name = "Df";
    static constexpr auto key_fields() {
        return std::tuple{&Df::head, &Df::bang, &Df::code0, &Df::code1};
    }
};

}  // namespace engine::key::index
