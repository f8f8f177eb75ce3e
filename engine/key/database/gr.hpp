#pragma once
// A grant of a database access method: D "&" access 0x00 "!gr" grant 0x00.

#include "engine/key/database/head.hpp"
#include "engine/key/grant.hpp"

namespace engine::key::database {
using Gr = GrantKey<Head>;
}
