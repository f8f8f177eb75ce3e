#pragma once
// A config: D "!cg" and the config's kind ("graphql" or "api") 0x00, holding its
// DefineConfigStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Cg = DefKey<Head, 'c', 'g'>;
}
