#pragma once
// The shape of every access-grant key: a level's head, "&", the access method's name and
// 0x00, "!gr", then the grant's name and 0x00; each holds an AccessGrant. The grants of one
// access method form one range, which a method whose name extends another's never enters:
// the 0x00 after the name comes before "!gr".

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key {

template <typename Head>
struct GrantKey : Record<GrantKey<Head>> {
    Head head;
    uint8_t amp = '&';
    std::string_view ac;
    uint8_t bang = '!';
    uint8_t code0 = 'g';
    uint8_t code1 = 'r';
    std::string_view gr;

    GrantKey() = default;
    GrantKey(const Head& head, std::string_view ac, std::string_view gr)
        : head(head), ac(ac), gr(gr) {}

    // All grants of one access method: ... "&" access 0x00 "!gr" 0x00 .. "!gr" 0xFF.
    static Result<Key> prefix(const Head& head, std::string_view ac);
    static Result<Key> suffix(const Head& head, std::string_view ac);
    static Result<Key> prefix(std::string_view ac) requires(Head::kNames == 0) {
        return prefix(Head(), ac);
    }
    static Result<Key> suffix(std::string_view ac) requires(Head::kNames == 0) {
        return suffix(Head(), ac);
    }

    static constexpr std::string_view key_name = "Gr";
    static constexpr auto key_fields() {
        return std::tuple{&GrantKey::head,  &GrantKey::amp,   &GrantKey::ac, &GrantKey::bang,
                          &GrantKey::code0, &GrantKey::code1, &GrantKey::gr};
    }
};

}  // namespace engine::key
