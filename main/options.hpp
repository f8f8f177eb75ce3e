#pragma once
// Start-up values of the tracker: command-line words, environment and `.env`.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"

namespace tracker {

struct StartupValues {
    uint16_t port = 3000;
    int64_t retention = 10;  // days
    uint64_t refresh = 10;   // seconds
    std::string token;
};

// Value of the first argument that begins with `key` followed by "=": the text between the
// first and the second "=" (or the end). None when no argument begins so.
std::optional<std::string> find_option(const std::vector<std::string>& args, std::string_view key);

// Number rules of the options: ASCII digits with at most one leading "+" (or "-" where signed),
// nothing else, and within range.
std::optional<uint16_t> parse_port(std::string_view s);
std::optional<int64_t> parse_retention(std::string_view s);
std::optional<uint64_t> parse_refresh(std::string_view s);

// An environment variable, unset when its value is not valid UTF-8.
std::optional<std::string> env_var(const char* name);

bool is_valid_utf8(std::string_view s);

// Resolves the four values from the arguments (program path first) and the environment.
StartupValues read_startup_values(const std::vector<std::string>& args);

// Whether a `.env` file may be applied: it must belong to `me` (the user running the tracker)
// or to root, and no one but its owner may write it, since its entries set the token and the
// engine's settings. FileAccessDenied naming `path` otherwise.
engine::Status check_dotenv_owner(const std::filesystem::path& path, uid_t owner, mode_t mode,
                                  uid_t me);

// Finds the nearest `.env` from `start` upwards and applies its entries without overriding
// variables that are already set. A file refused by `check_dotenv_owner` ends the search and
// is reported on `warnings`; a missing, unreadable or malformed file is passed over silently.
void load_dotenv(const std::filesystem::path& start, std::ostream& warnings);

// Applies the entries of `.env` text; stops at the first malformed entry.
void apply_dotenv_text(std::string_view text);

// The help text, each line ended by a line feed.
std::string_view help_text();

// The whole start-up: returns the process's exit status for the paths that end
// (help, install, missing token); the server path does not return.
int main_async(const std::vector<std::string>& args);

}  // namespace tracker
