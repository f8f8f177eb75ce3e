#pragma once
// The root: "/", the first byte of every key but the storage version.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::root {

struct Head : Record<Head> {
    static constexpr int kNames = 0;
    uint8_t slash = '/';

    static constexpr std::string_view key_name = "Head";
    static constexpr auto key_fields() { return std::tuple{&Head::slash}; }
};

}  // namespace engine::key::root
