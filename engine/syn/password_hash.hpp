#pragma once
// The Argon2id hash of a password in PHC string form, with a fresh 16-byte salt and fixed
// parameters (m=19456, t=2, p=1): what a PASSWORD clause becomes when it is parsed, and what
// `crypto::argon2::generate` gives.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/secret.hpp"

namespace engine::sql {
class Context;
}  // namespace engine::sql

namespace engine::syn {

// The parameters every new hash is made with: memory in KiB, passes, lanes.
inline constexpr uint32_t kArgonM = 19456, kArgonT = 2, kArgonP = 1;

// What a hash holds besides its working set (the buffers of small hashes such as bcrypt's).
inline constexpr uint64_t kHashBuffers = uint64_t{64} << 10;
// The bytes an Argon2 hash of `m` KiB and `p` lanes works in: the library's blocks of 1 KiB,
// at least 8 a lane.
constexpr uint64_t argon2_memory(uint64_t m, uint64_t p) {
    return (m > 8 * p ? m : 8 * p) * 1024 + kHashBuffers;
}

// Hashes on the calling thread.
std::string argon2id_phc(std::string_view password);
// The same with other parameters (memory in KiB, at least 8 a lane).
std::string argon2id_phc_with(std::string_view password, uint32_t m, uint32_t t, uint32_t p);

// A PASSWORD clause's hash, made on the CPU pool once its memory is granted (sql::on_cpu_pool):
// under the deadline and cancel of `ctx` when given, else however long it takes.
Result<std::string> argon2id_phc_on_pool(const sql::Secret& password, const sql::Context* ctx);

// The Argon2id hashes made so far in this process: each one is costly, and none may be made
// for a text that never runs.
uint64_t argon2id_hashes_made();

}  // namespace engine::syn
