#pragma once
// A function definition: D "!fn" function 0x00, holding its DefineFunctionStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Fc = DefKey<Head, 'f', 'n'>;
}
