#pragma once
// A namespace access method: N "!ac" access 0x00, holding its DefineAccessStatement.

#include "engine/key/def.hpp"
#include "engine/key/namespace/head.hpp"

namespace engine::key::namespace_ {
using Ac = DefKey<Head, 'a', 'c'>;
}
