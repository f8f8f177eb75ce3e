#pragma once
// The shape of every definition key: a level's head, "!", two code letters, then the
// definition's name and 0x00. All definitions of one kind under one head form the range
// head "!" code 0x00 .. head "!" code 0xFF. The kinds are aliases in the level directories
// (root::Ns, namespace_::Db, database::Tb, table::Fd, ...).

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/key.hpp"

namespace engine::key {

template <typename Head, char C0, char C1>
struct DefKey : Record<DefKey<Head, C0, C1>> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = C0;
    uint8_t code1 = C1;
    std::string_view name;

    DefKey() = default;
    DefKey(const Head& head, std::string_view name) : head(head), name(name) {}

    static Result<Key> prefix(const Head& head);
    static Result<Key> suffix(const Head& head);
    // The root has no names to give.
    static Result<Key> prefix() requires(Head::kNames == 0) { return prefix(Head()); }
    static Result<Key> suffix() requires(Head::kNames == 0) { return suffix(Head()); }

    static constexpr char kCode[] = {C0 - 'a' + 'A', C1};
    static constexpr std::string_view key_name{kCode, 2};
    static constexpr auto key_fields() {
        return std::tuple{&DefKey::head, &DefKey::bang, &DefKey::code0, &DefKey::code1,
                          &DefKey::name};
    }
};

}  // namespace engine::key
