/*
 * Gives a byte value's length as a signed 64-bit integer.
 */
#include "engine/fnc/builtins.hpp"

namespace engine::fnc::bytes {
Result<sql::Value> len(sql::Bytes b) {
    return sql::Value(static_cast<int64_t>(b.data.size()));
}
}  // namespace engine::fnc::bytes
