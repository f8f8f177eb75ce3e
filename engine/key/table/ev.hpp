#pragma once
// An event definition: T "!ev" event 0x00, holding its DefineEventStatement.

#include "engine/key/def.hpp"
#include "engine/key/table/head.hpp"

namespace engine::key::table {
using Ev = DefKey<Head, 'e', 'v'>;
}
