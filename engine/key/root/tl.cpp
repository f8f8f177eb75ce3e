/*
 * Explicitly instantiates Record for Tl, the key that ends in a task number.
 */
#include "engine/key/root/tl.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::root::Tl>;
