#pragma once
// A grant of a root access method: "/&" access 0x00 "!gr" grant 0x00.

#include "engine/key/grant.hpp"
#include "engine/key/root/head.hpp"

namespace engine::key::root {
using Gr = GrantKey<Head>;
}
