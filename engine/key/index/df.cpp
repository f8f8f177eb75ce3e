/*
 * Instantiates the shared `Record` code for the `Df` key.
 */
#include "engine/key/index/df.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::index::Df>;
