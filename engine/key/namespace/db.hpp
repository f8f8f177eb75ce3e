#pragma once
// A database definition: N "!db" db 0x00, holding its DefineDatabaseStatement.

#include "engine/key/def.hpp"
#include "engine/key/namespace/head.hpp"

namespace engine::key::namespace_ {
using Db = DefKey<Head, 'd', 'b'>;
}
