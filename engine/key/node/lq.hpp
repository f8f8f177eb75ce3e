#pragma once
// A live query owned by a node: "/" "$" node id "!lq" live-query id (37 bytes), holding its
// Live record. The node's cleanup lists them when the node goes away.

#include "engine/key/live.hpp"
#include "engine/key/node/head.hpp"

namespace engine::key::node {
using Lq = LiveKey<Head>;
}
