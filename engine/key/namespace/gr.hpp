#pragma once
// A grant of a namespace access method: N "&" access 0x00 "!gr" grant 0x00.

#include "engine/key/grant.hpp"
#include "engine/key/namespace/head.hpp"

namespace engine::key::namespace_ {
using Gr = GrantKey<Head>;
}
