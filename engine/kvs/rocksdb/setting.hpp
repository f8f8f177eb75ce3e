#pragma once
// Engine settings read from NIMBRAL_ environment variables. A variable that is unset, not
// valid UTF-8 or not parseable gives the built-in default, silently. Each process-wide
// setting is read once, on first use, and kept for the life of the process.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine::kvs {

// Looks up one environment variable by name; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup process_env();

// The value of `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const EnvLookup& env, std::string_view name);

// Exactly "true" or "false".
std::optional<bool> parse_bool(std::string_view s);
// An optional sign ("+" or "-"; "+" only for unsigned types), then decimal digits, in range.
std::optional<int32_t> parse_i32(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<uint64_t> parse_u64(std::string_view s);
// A decimal floating-point number, with an optional sign, exponent, "inf" or "nan".
std::optional<double> parse_number(std::string_view s);
// A whole number of bytes with an optional unit (b, k, kb, kib, m, mb, mib, g, gb, gib;
// any letter case, powers of 1024), surrounded by optional white space.
std::optional<uint64_t> parse_size(std::string_view s);

// A batch size setting: unsigned 32-bit with a default; 0 is taken as 1, since a batch of
// nothing would end every batched read at once.
uint32_t batch_size_setting(const EnvLookup& env, std::string_view name, uint32_t fallback);

// NIMBRAL_NORMAL_FETCH_SIZE (default 500): batches of getr, delr, clrr and scanners.
uint32_t normal_fetch_size();
// NIMBRAL_COUNT_BATCH_SIZE (default 10000): batches of count.
uint32_t count_batch_size();

}  // namespace engine::kvs
