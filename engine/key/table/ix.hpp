#pragma once
// An index definition: T "!ix" index 0x00, holding its DefineIndexStatement.

#include "engine/key/def.hpp"
#include "engine/key/table/head.hpp"

namespace engine::key::table {
using Ix = DefKey<Head, 'i', 'x'>;
}
