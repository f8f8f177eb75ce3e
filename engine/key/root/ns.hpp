#pragma once
// A namespace definition: "/!ns" ns 0x00, holding its DefineNamespaceStatement.

#include "engine/key/def.hpp"
#include "engine/key/root/head.hpp"

namespace engine::key::root {
using Ns = DefKey<Head, 'n', 's'>;
}
