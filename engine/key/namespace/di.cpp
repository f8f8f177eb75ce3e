/*
 * Instantiates the encoder and decoder of Di for other sources.
 */
#include "engine/key/namespace/di.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::namespace_::Di>;
