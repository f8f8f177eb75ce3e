/*
 * Moves one member out of a record id taken by value.
 */
#include "engine/fnc/builtins.hpp"

namespace engine::fnc::record {
Result<sql::Value> tb(sql::Thing t) {
    return sql::Value(std::move(t.tb));
}
}  // namespace engine::fnc::record
