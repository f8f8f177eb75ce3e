/*
 * Explicitly instantiates Record for Ni, the key made of four fixed bytes.
 */
#include "engine/key/root/ni.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::root::Ni>;
