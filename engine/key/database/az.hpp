#pragma once
// An analyzer definition: D "!az" analyzer 0x00, holding its DefineAnalyzerStatement.

#include "engine/key/database/head.hpp"
#include "engine/key/def.hpp"

namespace engine::key::database {
using Az = DefKey<Head, 'a', 'z'>;
}
