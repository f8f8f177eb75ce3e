#pragma once
// A root user: "/!us" user 0x00, holding its DefineUserStatement.

#include "engine/key/def.hpp"
#include "engine/key/root/head.hpp"

namespace engine::key::root {
using Us = DefKey<Head, 'u', 's'>;
}
