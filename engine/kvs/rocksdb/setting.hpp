#pragma once
// Storage settings read from NIMBRAL_ environment variables, by the rules of engine/cnf: a
// variable that is unset, not valid UTF-8 or not parseable gives the built-in default,
// silently. This adds the value forms only storage settings use.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/cnf/env.hpp"
#include "engine/cnf/settings.hpp"

namespace engine::kvs {

using cnf::env_text;
using cnf::EnvLookup;
using cnf::parse_bool;
using cnf::parse_i32;
using cnf::parse_u32;
using cnf::parse_u64;
using cnf::process_env;

// A decimal floating-point number, with an optional sign, exponent, "inf" or "nan".
std::optional<double> parse_number(std::string_view s);
// A whole number of bytes with an optional unit (b, k, kb, kib, m, mb, mib, g, gb, gib;
// any letter case, powers of 1024), surrounded by optional white space.
std::optional<uint64_t> parse_size(std::string_view s);

// A batch size setting: unsigned 32-bit with a default; 0 is taken as 1, since a batch of
// nothing would end every batched read at once.
uint32_t batch_size_setting(const EnvLookup& env, std::string_view name, uint32_t fallback);

// NIMBRAL_NORMAL_FETCH_SIZE (default 500): batches of getr, delr, clrr and scanners.
inline uint32_t normal_fetch_size() {
    return cnf::NORMAL_FETCH_SIZE();
}
// NIMBRAL_COUNT_BATCH_SIZE (default 10000): batches of count.
inline uint32_t count_batch_size() {
    return cnf::COUNT_BATCH_SIZE();
}

}  // namespace engine::kvs
