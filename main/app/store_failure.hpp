#pragma once
// A store that failed for good (a disk error it cannot resume from) refuses every write from
// then on: the tracker says so and ends, rather than serve runners it can no longer record.

#include "client/error.hpp"

namespace tracker {

// Ends the process with status 1 and the failure on the standard error when `e` is a write
// refused by a failed store; returns otherwise.
void end_if_store_failed(const client::ClientError& e);

}  // namespace tracker
