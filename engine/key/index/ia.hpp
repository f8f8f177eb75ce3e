#pragma once
// One queued change in the appending queue of an index that is being built while records are
// written: the index head, "!ia", then the queue position (u32, big-endian), so that the
// entries of one index sort by position.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/index/head.hpp"

namespace engine::key::index {

struct Ia : Record<Ia> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'i';
    uint8_t code1 = 'a';
    uint32_t position = 0;

    Ia() = default;
    Ia(const Head& head, uint32_t position) : head(head), position(position) {}

    // H "!ia", with nothing after it.
    static Result<Key> base(std::string_view ns, std::string_view db, std::string_view tb,
                            std::string_view ix);
    // The whole queue: the base + 0x00 .. the base + five 0xFF bytes, past every position.
    static Result<Key> prefix(std::string_view ns, std::string_view db, std::string_view tb,
                              std::string_view ix);
    static Result<Key> suffix(std::string_view ns, std::string_view db, std::string_view tb,
                              std::string_view ix);

    static constexpr std::string_view key_name = "Ia";
    static constexpr auto key_fields() {
        return std::tuple{&Ia::head, &Ia::bang, &Ia::code0, &Ia::code1, &Ia::position};
    }
};

}  // namespace engine::key::index
