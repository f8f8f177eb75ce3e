#pragma once
// The Argon2id hash of a password in PHC string form, with a fresh 16-byte salt and fixed
// parameters (m=19456, t=2, p=1): what a PASSWORD clause becomes when it is parsed, and what
// `crypto::argon2::generate` gives.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/syntax/secret.hpp"

namespace engine::syn {

// The parameters every new hash is made with: memory in KiB, passes, lanes.
inline constexpr uint32_t kArgonM = 19456, kArgonT = 2, kArgonP = 1;

// Hashes on the calling thread.
std::string argon2id_phc(std::string_view password);
// The same with other parameters (memory in KiB, at least 8 a lane).
std::string argon2id_phc_with(std::string_view password, uint32_t m, uint32_t t, uint32_t p);

// Hashes on the CPU pool and waits for it however long it takes: the pool's size bounds how
// many hashes hold their working memory at once, whichever thread asks. A statement waits with
// sql::on_cpu_pool instead, under its deadline.
std::string argon2id_phc_on_pool(const sql::Secret& password);

// The Argon2id hashes made so far in this process: each one is costly, and none may be made
// for a text that never runs.
uint64_t argon2id_hashes_made();

}  // namespace engine::syn
