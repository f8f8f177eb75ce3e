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

}  // namespace engine::fnc::crypto
