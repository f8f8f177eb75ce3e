/*
 * Instantiates the record code of the database versionstamp's key.
 */
#include "engine/key/database/vs.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::database::Vs>;
