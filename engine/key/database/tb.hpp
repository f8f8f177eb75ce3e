#pragma once
// A table definition: D "!tb" table 0x00, holding its DefineTableStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Tb = DefKey<Head, 't', 'b'>;
}
