#pragma once
// A database user: D "!us" user 0x00, holding its DefineUserStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Us = DefKey<Head, 'u', 's'>;
}
