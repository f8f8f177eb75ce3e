#pragma once
// A root access method: "/!ac" access 0x00, holding its DefineAccessStatement.

#include "engine/key/def.hpp"
#include "engine/key/root/head.hpp"

namespace engine::key::root {
using Ac = DefKey<Head, 'a', 'c'>;
}
