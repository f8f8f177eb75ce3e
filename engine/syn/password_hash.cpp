/*
 * Turns passwords into salted Argon2id strings, either on the calling thread or as a job on the
 * CPU pool. Both ways end in the same function, which draws a new salt per call, so equal
 * passwords normally give different strings. A process-wide counter is raised before the hashing
 * starts, so it includes attempts that then fail.
 */
#include "engine/syn/password_hash.hpp"

#include <argon2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/sql/ctx/on_cpu_pool.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::syn {

namespace {
constexpr size_t kSaltLen = 16;
constexpr size_t kOutLen = 32;
std::atomic<uint64_t> hashes_made{0};
}  // namespace

std::string argon2id_phc_with(std::string_view password, uint32_t m, uint32_t t, uint32_t p) {
    hashes_made.fetch_add(1, std::memory_order_relaxed);
    std::array<uint8_t, kSaltLen> salt{};
    sql::fill_random(salt.data(), salt.size());
    // This length includes the terminating NUL, so the string is cut back to its text after
    // encoding.
    const size_t len = argon2_encodedlen(t, m, p, kSaltLen, kOutLen, Argon2_id);
    std::string encoded(len, '\0');
    // Valid parameters: only running out of memory can make this fail, which fails the statement
    // (its runner turns the exception into the memory error).
    if (argon2id_hash_encoded(t, m, p, password.data(), password.size(), salt.data(), salt.size(),
                              kOutLen, encoded.data(), len) != ARGON2_OK)
        throw std::bad_alloc();
    encoded.resize(std::strlen(encoded.c_str()));
    return encoded;
}

std::string argon2id_phc(std::string_view password) {
    return argon2id_phc_with(password, kArgonM, kArgonT, kArgonP);
}

Result<std::string> argon2id_phc_on_pool(const sql::Secret& password, const sql::Context* ctx) {
    // The job owns a copy of the secret and does not rely on the caller's reference.
    auto hash = [p = password] { return argon2id_phc(p.text()); };
    constexpr uint64_t memory = argon2_memory(kArgonM, kArgonP);
    return ctx ? sql::on_cpu_pool(*ctx, memory, std::move(hash))
               : sql::on_cpu_pool(memory, std::move(hash));
}

uint64_t argon2id_hashes_made() {
    return hashes_made.load(std::memory_order_relaxed);
}

}  // namespace engine::syn
