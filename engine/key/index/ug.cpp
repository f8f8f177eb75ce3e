#include "engine/key/index/ug.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::index::Ug>;
