/*
 * Declares the leading fields that index keys embed as their first field, and a shortcut that
 * encodes them straight from the names.
 */
#pragma once
// The head of every key of an index: the table head, "+" ix 0x00.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key::index {

// The names are views, so the strings behind them must outlive the head and any key holding it.
struct Head : Record<Head> {
    static constexpr int kNames = 4;
    uint8_t slash = '/';
    uint8_t mark_ns = '*';
    std::string_view ns;
    uint8_t mark_db = '*';
    std::string_view db;
    uint8_t mark_tb = '*';
    std::string_view tb;
    uint8_t plus = '+';
    std::string_view ix;

    Head() = default;
    Head(std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix)
        : ns(ns), db(db), tb(tb), ix(ix) {}

    static constexpr std::string_view key_name = "Head";
    // The order here is the order of the key's bytes; changing it would change how stored keys
    // sort and whether they are found.
    static constexpr auto key_fields() {
        return std::tuple{&Head::slash,   &Head::mark_ns, &Head::ns,   &Head::mark_db, &Head::db,
                          &Head::mark_tb, &Head::tb,      &Head::plus, &Head::ix};
    }
};

Result<Key> encode(std::string_view ns, std::string_view db, std::string_view tb,
                   std::string_view ix);

}  // namespace engine::key::index
