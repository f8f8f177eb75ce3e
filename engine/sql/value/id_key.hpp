#pragma once
// Record-id keys made from values: `Id::from_value`, `IdRange::from_bounds`, `IdRange::try_new`
// (declared on the types in value.hpp) and the random text key of `Thing::new_random`.
//
// Only integers, strings, arrays, objects and ranges name a key; anything else (floats,
// decimals, uuids, record ids, ...) is `IdInvalid` naming the value's kind. A range key never
// nests: a bound over a range key is `IdInvalid` "range".

#include <string>

namespace engine::sql {

// 20 characters drawn uniformly from [0-9a-z] with the system's cryptographic random source.
std::string random_record_key();

}  // namespace engine::sql
