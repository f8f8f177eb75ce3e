#pragma once
// A field definition: T "!fd" field name 0x00, holding its DefineFieldStatement.

#include "engine/key/def.hpp"
#include "engine/key/table/head.hpp"

namespace engine::key::table {
using Fd = DefKey<Head, 'f', 'd'>;
}
