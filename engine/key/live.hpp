#pragma once
// The shape of the live-query keys of a node and of a table: the head, "!lq" and the 16 raw
// bytes of the live-query id. The live queries under one head form the range
// head "!lq" 0x00 .. head "!lq" + sixteen 0xFF + 0x00, which holds the all-0xFF id too.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key {

template <typename Head>
struct LiveKey : Record<LiveKey<Head>> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'l';
    uint8_t code1 = 'q';
    RawUuid lq{};

    LiveKey() = default;
    LiveKey(const Head& head, const sql::Uuid& lq) : head(head), lq(lq.bytes) {}

    static Result<Key> prefix(const Head& head);
    static Result<Key> suffix(const Head& head);

    static constexpr std::string_view key_name = "Lq";
    static constexpr auto key_fields() {
        return std::tuple{&LiveKey::head, &LiveKey::bang, &LiveKey::code0, &LiveKey::code1,
                          &LiveKey::lq};
    }
};

}  // namespace engine::key
