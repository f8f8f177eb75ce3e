#pragma once
// The state of the generator of namespace ids: "/!ni".

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::root {

struct Ni : Record<Ni> {
    uint8_t slash = '/';
    uint8_t bang = '!';
    uint8_t code0 = 'n';
    uint8_t code1 = 'i';

    static constexpr std::string_view key_name = "Ni";
    static constexpr auto key_fields() {
        return std::tuple{&Ni::slash, &Ni::bang, &Ni::code0, &Ni::code1};
    }
};

}  // namespace engine::key::root
