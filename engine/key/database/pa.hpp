#pragma once
// A parameter definition: D "!pa" param 0x00, holding its DefineParamStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Pa = DefKey<Head, 'p', 'a'>;
}
