/*
 * Makes a version 4 UUID and wraps it as a SQL value.
 */
#include "engine/fnc/builtins.hpp"

namespace engine::fnc::rand {
Result<sql::Value> uuid_v4() {
    return sql::Value(sql::Uuid::new_v4());
}
}  // namespace engine::fnc::rand
