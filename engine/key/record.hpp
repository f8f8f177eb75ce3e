#pragma once
// How key kinds are written and read: the one mechanism behind every key's encoder, decoder,
// head and range builder. Include from the .cpp files of the key kinds only; each instantiates
// Record<K> for its kinds.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/key/key.hpp"
#include "engine/ordalex/form.hpp"
#include "engine/sql/value/value_key.hpp"

namespace engine::ordalex {

// A key kind is a record: its fields one after another, nothing between them.
template <key::KeyRecord K>
struct Form<K> {
    static constexpr auto fields = K::key_fields();
    static constexpr std::string_view name = K::key_name;
};

}  // namespace engine::ordalex

namespace engine::key {

// Closing bytes of ranges. A name never holds 0xFF (it is not UTF-8), so code + 0xFF ends
// every group of names; the end of a group of 16-byte ids is one byte longer than the largest
// id, so it also sorts after the all-0xFF id.
inline constexpr std::array<uint8_t, 1> kBegin{0x00};
inline constexpr std::array<uint8_t, 1> kEnd{0xFF};
inline constexpr std::array<uint8_t, 17> kEndOfIds{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Fields [From, To) of `k` in key form, then `tail`: a head, the fixed part of a group with
// its closing bytes, or the tail of a key.
template <size_t From, size_t To, KeyRecord K>
Result<Key> fields_then(const K& k, std::span<const uint8_t> tail = {}) {
    static constexpr auto fields = K::key_fields();
    static_assert(From <= To && To <= std::tuple_size_v<decltype(fields)>);
    Key out;
    ordalex::encode::Serializer s(out);
    Status st = [&]<size_t... I>(std::index_sequence<I...>) {
        Status r;
        (void)((r = ordalex::encode::write(s, k.*std::get<From + I>(fields)), r.has_value()) &&
               ...);
        return r;
    }
    (std::make_index_sequence<To - From>{});
    if (!st) return std::move(st).error();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The first N fields of `k`, then `tail`.
template <size_t N, KeyRecord K>
Result<Key> prefix_of(const K& k, std::span<const uint8_t> tail = {}) {
    return fields_then<0, N>(k, tail);
}

template <typename K>
Result<Key> Record<K>::encode() const {
    return ordalex::to_bytes(static_cast<const K&>(*this));
}

template <typename K>
Result<K> Record<K>::decode(std::span<const uint8_t> bytes) {
    return ordalex::from_bytes<K>(bytes);
}

}  // namespace engine::key
