#pragma once
// The head of every key of a node: "/" "$" and the 16-byte node id.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::node {

struct Head : Record<Head> {
    static constexpr int kNames = 1;
    uint8_t slash = '/';
    uint8_t dollar = '$';
    RawUuid nd{};

    Head() = default;
    // Implicit, so that `{name}` gives the head where a key kind takes one.
    Head(const sql::Uuid& node) : nd(node.bytes) {}

    static constexpr std::string_view key_name = "Head";
    static constexpr auto key_fields() {
        return std::tuple{&Head::slash, &Head::dollar, &Head::nd};
    }
};

// The node head, 18 bytes; the caller appends "!lq" and what follows.
Result<Key> encode(const sql::Uuid& nd);

}  // namespace engine::key::node
