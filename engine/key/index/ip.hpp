#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/index/head.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::key::index {

// The primary appending key of a record while its index is being built: the index head, "!ip"
// and the record's id; it holds the queue position of the record's first queued change.
struct Ip : Record<Ip> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'i';
    uint8_t code1 = 'p';
    sql::Id id;

    Ip() = default;
    Ip(const Head& head, sql::Id id) : head(head), id(std::move(id)) {}

    // H "!ip", with nothing after it: the id's key part follows, as in the record's own key.
    static Result<Key> base(std::string_view ns, std::string_view db, std::string_view tb,
                            std::string_view ix);

    static constexpr std::string_view key_name = "Ip";
    static constexpr auto key_fields() {
        return std::tuple{&Ip::head, &Ip::bang, &Ip::code0, &Ip::code1, &Ip::id};
    }
};

}  // namespace engine::key::index
