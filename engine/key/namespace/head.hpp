#pragma once
// The head of every key of a namespace: "/" "*" ns 0x00. A namespace whose name extends
// another's never falls under the other's head: the 0x00 after the name ends it. (The C++
// namespace is `namespace_`, the word itself being taken.)

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key {

namespace namespace_ {

struct Head : Record<Head> {
    static constexpr int kNames = 1;
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;

    Head() = default;
    // Implicit, so that `{name}` gives the head where a key kind takes one.
    Head(std::string_view ns) : ns(ns) {}

    static constexpr std::string_view key_name = "Head";
    static constexpr auto key_fields() {
        return std::tuple{&Head::slash, &Head::mark_ns, &Head::ns};
    }
};

}  // namespace namespace_

// The namespace head; everything of the namespace but its id generator lies under it.
Result<Key> encode_ns_prefix(std::string_view ns);

}  // namespace engine::key
