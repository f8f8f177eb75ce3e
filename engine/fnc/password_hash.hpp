#pragma once
// Password hashing built-ins (`crypto::<algorithm>::generate` / `::compare`) for Argon2, bcrypt,
// PBKDF2 and scrypt. Each hashes on the calling thread; the built-ins call them on the CPU pool.
//
// `generate` hashes the password's UTF-8 bytes with a fresh 16-byte salt and fixed parameters and
// gives the hash string: PHC strings for Argon2id (m=19456,t=2,p=1), PBKDF2-SHA-256 (i=600000,
// l=32) and scrypt (ln=17,r=8,p=1), bcrypt's "$2b$12$..." form for bcrypt.
//
// `compare` gives true only when the stored hash is usable and matches the password; anything it
// cannot use (malformed text, unknown algorithm or parameter, a cost above the bound it accepts)
// is false, never an error. Bounds are tested before any hashing, so a stored hash cannot make a
// comparison arbitrarily expensive.

#include <cstdint>
#include <string>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc::crypto {

Result<sql::Value> argon2_generate(std::string password);
Result<sql::Value> argon2_compare(std::string hash, std::string password);
Result<sql::Value> bcrypt_generate(std::string password);
Result<sql::Value> bcrypt_compare(std::string hash, std::string password);
Result<sql::Value> pbkdf2_generate(std::string password);
Result<sql::Value> pbkdf2_compare(std::string hash, std::string password);
Result<sql::Value> scrypt_generate(std::string password);
Result<sql::Value> scrypt_compare(std::string hash, std::string password);

// The working memory in bytes each function's hash holds while it runs, from its first
// argument: the stored hash's parameters for a comparison (little for one that will not hash),
// fixed for generation. A hash is granted it before it starts (sql::on_cpu_pool).
uint64_t argon2_compare_memory(const std::string& hash);
uint64_t argon2_generate_memory(const std::string& password);
uint64_t scrypt_compare_memory(const std::string& hash);
uint64_t scrypt_generate_memory(const std::string& password);
uint64_t small_hash_memory(const std::string& first);  // bcrypt, PBKDF2

}  // namespace engine::fnc::crypto
