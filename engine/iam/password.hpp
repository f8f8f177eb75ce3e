#pragma once
// Checking a sign-in password against a user's stored hash.

#include <string_view>

#include "engine/err/result.hpp"

namespace engine::iam::verify {

// Succeeds when `hash` is an Argon2 PHC string (argon2d, argon2i or argon2id, with its own
// version, parameters, salt and output length) of `password`. Every other outcome, including
// hashes of other algorithms and strings that are no PHC string, is `InvalidPass`.
Status verify_password(std::string_view password, std::string_view hash);

}  // namespace engine::iam::verify
