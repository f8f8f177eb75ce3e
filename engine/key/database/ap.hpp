#pragma once
// An API definition: D "!ap" and the text of its path ("/users/:id/*rest") 0x00, holding its
// ApiDefinition.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Ap = DefKey<Head, 'a', 'p'>;
}
