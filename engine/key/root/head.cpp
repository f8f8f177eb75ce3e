/*
 * Instantiates the encoder and decoder of the one-byte root head.
 */
#include "engine/key/root/head.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::root::Head>;
