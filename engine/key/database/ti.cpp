/*
 * Instantiates the record code of the table-id generator's key.
 */
#include "engine/key/database/ti.hpp"

#include "engine/key/record.hpp"

template struct engine::key::Record<engine::key::database::Ti>;
