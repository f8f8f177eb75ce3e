#pragma once
// The guards of a unique index. A number is one value in several forms (1, 1f, 1dec), each keyed
// apart, and so are the arrays, objects, ranges, record ids and geometries holding numbers or
// zero coordinates: equal values in other forms have entry keys of their own. Beside the entry
// of such a value list, the index keeps its guard: the index head, "!ug" and the list's class
// (each value in key form, then the end byte 0x01), where equal lists meet whatever their forms
// (doc::guard_class). Its value holds every record whose list is of the class, with that list
// (doc::GuardHolders). One read of the guard finds a holder of the list in any form, and two
// transactions writing equal lists in other forms both write it, so the later commit conflicts.
//
// An index whose every entry has its guard holds the mark of it: the index head and "!uk", with
// an empty value, written where a build empties the index. Entries written before guards were
// kept have none, and without the mark the other forms of a list are read instead.

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/key/index/head.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::key::index {

struct Ug : Record<Ug> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'u';
    uint8_t code1 = 'g';
    std::vector<sql::Value> values;

    Ug() = default;
    Ug(const Head& head, std::vector<sql::Value> values) : head(head), values(std::move(values)) {}

    using Record<Ug>::encode;
    // The guard of `values` (already the classes of a list), nothing copied.
    static Result<Key> encode(const Head& head, std::span<const sql::Value> values);

    static constexpr std::string_view key_name = "Ug";
    static constexpr auto key_fields() {
        return std::tuple{&Ug::head, &Ug::bang, &Ug::code0, &Ug::code1, &Ug::values};
    }
};

struct Uk : Record<Uk> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'u';
    uint8_t code1 = 'k';

    Uk() = default;
    explicit Uk(const Head& head) : head(head) {}

    static constexpr std::string_view key_name = "Uk";
    static constexpr auto key_fields() {
        return std::tuple{&Uk::head, &Uk::bang, &Uk::code0, &Uk::code1};
    }
};

}  // namespace engine::key::index
