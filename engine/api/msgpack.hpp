#pragma once
// The MessagePack reader of request bodies: one value from the start of the bytes (what follows
// is not looked at) becomes a value. Plain data maps onto the plain kinds (a str that is not
// UTF-8 becomes NULL); extension types carry text: 1 NONE (data ignored), 2 uuid, 3 decimal,
// 4 duration, 5 datetime, 6 record id. Arrays and maps nest at most 1024 deep. The system
// never writes this form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/body_read.hpp"

namespace engine::api::msgpack {

struct Item {
    enum class Kind : uint8_t { Nil, Bool, Unsigned, Signed, F32, F64, Str, Bin, Array, Map, Ext };
    Kind kind = Kind::Nil;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    float f32 = 0;
    double f64 = 0;
    bool utf8 = true;         // Str: whether its bytes are valid UTF-8
    int8_t ext_type = 0;      // Ext
    std::string data;         // Str, Bin, Ext
    std::vector<Item> items;  // Array items; Map keys and values alternating
};

std::optional<Item> decode(std::string_view bytes);
detail::Conv<sql::Value> to_value(Item item);
BodyRead parse_value(std::string_view bytes);

}  // namespace engine::api::msgpack
