#include "engine/key/index/ip.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::index::Ip>;
