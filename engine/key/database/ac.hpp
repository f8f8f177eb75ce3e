#pragma once
// A database access method: D "!ac" access 0x00, holding its DefineAccessStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Ac = DefKey<Head, 'a', 'c'>;
}
