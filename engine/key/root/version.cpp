/*
 * Explicitly instantiates Record for StorageVersion, the key made of two fixed bytes.
 */
#include "engine/key/root/version.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::StorageVersion>;
