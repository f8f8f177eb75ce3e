#pragma once
// The lease of a background task: "/!tl" and the task number (u16). Its value, in key form,
// is the holder's node id (a Uuid) and the lease's expiry (a Datetime).

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::root {

struct Tl : Record<Tl> {
    // The index compaction task, the one task that takes a lease.
    static constexpr uint16_t kIndexCompaction = 1;

    uint8_t slash = '/';
    uint8_t bang = '!';
    uint8_t code0 = 't';
    uint8_t code1 = 'l';
    uint16_t task = 0;

    Tl() = default;
    explicit Tl(uint16_t task) : task(task) {}

    static constexpr std::string_view key_name = "Tl";
    static constexpr auto key_fields() {
        return std::tuple{&Tl::slash, &Tl::bang, &Tl::code0, &Tl::code1, &Tl::task};
    }
};

}  // namespace engine::key::root
