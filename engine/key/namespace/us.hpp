#pragma once
// A namespace user: N "!us" user 0x00, holding its DefineUserStatement. Database users continue N
// with "*", so they never fall in this range.

#include "engine/key/def.hpp"
#include "engine/key/namespace/head.hpp"

namespace engine::key::namespace_ {
using Us = DefKey<Head, 'u', 's'>;
}
