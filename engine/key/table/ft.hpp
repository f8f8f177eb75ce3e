#pragma once
// A view fed by the table: T "!ft" view 0x00, holding the view's DefineTableStatement. The head
// names the feeding table, so listing the range gives the views to update when it changes.

#include "engine/key/def.hpp"
#include "engine/key/table/head.hpp"

namespace engine::key::table {
using Ft = DefKey<Head, 'f', 't'>;
}
