#pragma once
// Reading settings from environment variables. A variable that is unset, not valid UTF-8 or
// not parseable by its setting's type gives the built-in default, silently. These readers take
// the environment as a lookup so that the rules can be exercised without touching the process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::cnf {

// Looks up one environment variable by name; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup process_env();

// The value of `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const EnvLookup& env, std::string_view name);

bool valid_utf8(std::string_view s);
// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Exactly "true" or "false".
std::optional<bool> parse_bool(std::string_view s);
// An optional sign ("+" or "-"; "+" only for unsigned types), then decimal digits, in range.
std::optional<int32_t> parse_i32(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<uint64_t> parse_u64(std::string_view s);

// One reader per setting type.
uint32_t read_u32(const EnvLookup& env, std::string_view name, uint32_t fallback);
uint64_t read_u64(const EnvLookup& env, std::string_view name, uint64_t fallback);
bool read_bool(const EnvLookup& env, std::string_view name, bool fallback);
// True whenever the variable is set to valid UTF-8, whatever the text.
bool read_presence(const EnvLookup& env, std::string_view name);
// 2 raised to an unsigned 32-bit exponent. An exponent whose power does not fit 64 bits is
// refused like any other bad value and the default exponent applies.
uint64_t read_power_of_two(const EnvLookup& env, std::string_view name, uint32_t fallback_exponent);
// Pieces separated by ";", trimmed of Unicode white space, each resolved to its canonical
// absolute path; empty pieces and pieces that do not resolve are dropped.
std::vector<std::filesystem::path> read_path_list(const EnvLookup& env, std::string_view name);

}  // namespace engine::cnf
