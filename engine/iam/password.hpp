#pragma once
// Checking a sign-in password against a user's stored hash.

#include <string_view>

#include "engine/err/result.hpp"

namespace engine::iam::verify {

// Succeeds when `hash` is an Argon2 PHC string (argon2d, argon2i or argon2id, with its own
// version, parameters, salt and output length) of `password`. Every other outcome, including
// hashes of other algorithms and strings that are no PHC string, is `InvalidPass`.
Status verify_password(std::string_view password, std::string_view hash);

// Checks `password` against a fixed Argon2id hash made once with the parameters new users' hashes
// get, and always fails: a sign-in whose user is unknown does the work of a wrong password, so
// its answer's time does not tell which user names exist.
void verify_against_decoy(std::string_view password);

// The Argon2 checks this thread has run, and the PHC parameters (`$argon2id$v=19$m=…,t=…,p=…`)
// of the last one: what a test reads to see that a failed sign-in ran the check of its kind.
uint64_t password_checks_run();
std::string last_checked_parameters();

}  // namespace engine::iam::verify
