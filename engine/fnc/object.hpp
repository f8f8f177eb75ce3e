#pragma once
// The object family, and the two bare built-ins that share the truthiness rule.

#include <optional>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc {

namespace object {
// [key, value] pairs in key order.
Result<sql::Value> entries(sql::Object o);
// From [key, value] pairs, a later key replacing an earlier; a key that is no string is its
// query text. `InvalidArguments` "object::from_entries" at the first element that is no pair.
Result<sql::Value> from_entries(const sql::Context& ctx, sql::Array a);
Result<sql::Value> is_empty(sql::Object o);
Result<sql::Value> keys(sql::Object o);
Result<sql::Value> len(sql::Object o);
Result<sql::Value> values(sql::Object o);
}  // namespace object

// The negated truth of the value.
Result<sql::Value> not_(sql::Value v);
// 1 without an argument; the truthy elements of an array; else 1 or 0 by the value's truth.
Result<sql::Value> count(std::optional<sql::Value> v);

}  // namespace engine::fnc
