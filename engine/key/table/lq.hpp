#pragma once
// A live query on a table: T "!lq" live-query id, holding its LiveStatement.

#include "engine/key/live.hpp"
#include "engine/key/table/head.hpp"

namespace engine::key::table {
using Lq = LiveKey<Head>;
}
