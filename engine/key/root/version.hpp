#pragma once
// The storage-version key "!v", holding the storage format version (u16 big-endian). It has
// no "/": "!" sorts before "/", so it is the first key of the store, and "!v" 0x00 .. 0xFF
// holds every other key.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key {

struct StorageVersion : Record<StorageVersion> {
    uint8_t bang = '!';
    uint8_t code = 'v';

    static constexpr std::string_view key_name = "StorageVersion";
    static constexpr auto key_fields() {
        return std::tuple{&StorageVersion::bang, &StorageVersion::code};
    }
};

}  // namespace engine::key
