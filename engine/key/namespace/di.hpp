#pragma once
// The state of the generator of database ids within a namespace: "/" "+" the namespace id
// (u32) "!di". Generator keys lie under no namespace head.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::namespace_ {

struct Di : Record<Di> {
    uint8_t slash = '/';
    uint8_t plus = '+';
    uint32_t ns = 0;
    uint8_t bang = '!';
    uint8_t code0 = 'd';
    uint8_t code1 = 'i';

    Di() = default;
    explicit Di(uint32_t ns) : ns(ns) {}

    static constexpr std::string_view key_name = "Di";
    static constexpr auto key_fields() {
        return std::tuple{&Di::slash, &Di::plus, &Di::ns, &Di::bang, &Di::code0, &Di::code1};
    }
};

}  // namespace engine::key::namespace_
