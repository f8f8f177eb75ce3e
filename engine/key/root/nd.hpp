#pragma once
// A node registration: "/!nd" and the node id (20 bytes), holding the node's record.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::root {

struct Nd : Record<Nd> {
    uint8_t slash = '/';
    uint8_t bang = '!';
    uint8_t code0 = 'n';
    uint8_t code1 = 'd';
    RawUuid nd{};

    Nd() = default;
    explicit Nd(const sql::Uuid& node) : nd(node.bytes) {}

    // All nodes: "/!nd" 0x00 .. "/!nd" + sixteen 0xFF + 0x00.
    static Result<Key> prefix();
    static Result<Key> suffix();

    static constexpr std::string_view key_name = "Nd";
    static constexpr auto key_fields() {
        return std::tuple{&Nd::slash, &Nd::bang, &Nd::code0, &Nd::code1, &Nd::nd};
    }
};

}  // namespace engine::key::root
