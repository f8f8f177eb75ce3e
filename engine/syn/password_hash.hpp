#pragma once
// The Argon2id hash of a password in PHC string form, with a fresh 16-byte salt and fixed
// parameters (m=19456, t=2, p=1): what a PASSWORD clause becomes when it is parsed, and what
// `crypto::argon2::generate` gives.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::syn {

// The parameters every new hash is made with: memory in KiB, passes, lanes.
inline constexpr uint32_t kArgonM = 19456, kArgonT = 2, kArgonP = 1;

// Hashes on the calling thread.
std::string argon2id_phc(std::string_view password);
// The same with other parameters (memory in KiB, at least 8 a lane).
std::string argon2id_phc_with(std::string_view password, uint32_t m, uint32_t t, uint32_t p);

// Hashes on the CPU pool and waits for it: the pool's size bounds how many hashes hold their
// working memory at once, whichever thread asks.
std::string argon2id_phc_on_pool(std::string password);

}  // namespace engine::syn
