#pragma once
// An entry of the index-compaction queue: "/!ic" ns 0x00 db 0x00 tb 0x00 ix 0x00, the id the
// writer passes (16 bytes) and a fresh time-ordered id (16 bytes) that keeps entries apart.
// Its value is empty. The entries of one index lie next to each other.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::root {

struct Ic : Record<Ic> {
    uint8_t slash = '/';
    uint8_t bang = '!';
    uint8_t code0 = 'i';
    uint8_t code1 = 'c';
    std::string_view ns;
    std::string_view db;
    std::string_view tb;
    std::string_view ix;
    RawUuid nd{};
    RawUuid uid{};

    Ic() = default;
    Ic(std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix,
       const sql::Uuid& nd, const sql::Uuid& uid)
        : ns(ns), db(db), tb(tb), ix(ix), nd(nd.bytes), uid(uid.bytes) {}

    // The whole queue: "/!ic" 0x00 .. "/!ic" 0xFF.
    static Result<Key> range_begin();
    static Result<Key> range_end();

    static constexpr std::string_view key_name = "IndexCompactionKey";
    static constexpr auto key_fields() {
        return std::tuple{&Ic::slash, &Ic::bang, &Ic::code0, &Ic::code1, &Ic::ns,
                          &Ic::db,    &Ic::tb,   &Ic::ix,    &Ic::nd,    &Ic::uid};
    }
};

}  // namespace engine::key::root
