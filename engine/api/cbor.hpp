#pragma once
// The CBOR reader of request bodies: one RFC 8949 data item from the start of the bytes (what
// follows it is not looked at) becomes a value. Plain items map onto the plain kinds; the
// richer kinds travel as tags: 0 datetime text, 6 NONE, 7 table, 8 record id, 9 uuid text,
// 10 decimal text, 12 compact datetime, 13 duration text, 14 compact duration, 15 future,
// 37 uuid bytes, 49 range (bounds 50 included, 51 excluded, null unbounded) and 88 to 94 the
// geometries. The system never writes this form.
//
// Decoding refuses nesting deeper than 256 levels (arrays, maps and tags), simple values other
// than false, true, null and undefined, and text that is not UTF-8.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/body_read.hpp"

namespace engine::api::cbor {

__extension__ typedef unsigned __int128 Magnitude;

// One decoded item.
struct Item {
    enum class Kind : uint8_t { Integer, Bytes, Float, Text, Bool, Null, Tag, Array, Map };
    Kind kind = Kind::Null;
    // An Integer is `negative` ? -1 - magnitude : magnitude (bignums of up to 16 octets too).
    bool negative = false;
    Magnitude magnitude = 0;
    double f = 0.0;
    bool b = false;
    uint64_t tag = 0;
    std::string data;         // Text or Bytes
    std::vector<Item> items;  // Array items; Map keys and values alternating; a Tag's one item
};

// One item from the start of `bytes`, or none when they hold no well-formed item in the limits.
std::optional<Item> decode(std::string_view bytes);

// The item as a value, or its fixed failure message.
detail::Conv<sql::Value> to_value(Item item);
// The item as the key part of a record id.
detail::Conv<sql::Id> to_id(Item item);

// decode, then to_value.
BodyRead parse_value(std::string_view bytes);

}  // namespace engine::api::cbor
