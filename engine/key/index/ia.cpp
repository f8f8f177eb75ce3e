#include "engine/key/index/ia.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::index::Ia>;
