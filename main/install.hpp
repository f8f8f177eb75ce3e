#pragma once
// `install`: sets the tracker up as a systemd service on a Linux host.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "engine/err/result.hpp"

namespace tracker {

// Starts `program` with `args` (no shell), inheriting the standard streams, and waits.
// True when it started and exited with status 0.
bool run_command(const std::string& program, const std::vector<std::string>& args);

// Path of the running executable; an Io error with the system's description otherwise.
engine::Result<std::string> current_executable();

// Writes `text` to `path` whole, replacing it atomically: through a fresh temporary sibling
// created exclusively with `mode` and renamed over `path`. Io error with the system's description.
engine::Status write_file_replacing(const std::string& path, std::string_view text, mode_t mode);

// The token goes into the environment file as one line, written so that systemd reads it back
// byte for byte: a line feed, carriage return or NUL in it would end that line or add others,
// and systemd refuses a file whose values are not UTF-8 text or hold a Unicode noncharacter.
// Gives the refusal as a text, or none.
std::optional<std::string_view> token_refusal(std::string_view token);

// What the installer touches. The defaults are the host itself; tests give a root directory
// under which every fixed path is placed and a runner that records instead of running.
struct InstallEnv {
    std::string root;  // prefix of every fixed path; empty means the host's own paths
    std::function<bool(const std::string&, const std::vector<std::string>&)> run = run_command;
    std::function<engine::Result<std::string>()> executable = current_executable;
    std::ostream* out = nullptr;  // standard output when null
    std::ostream* err = nullptr;  // standard error when null
};

// Runs the six steps; gives the exit status: 0 after a successful installation, 1 on failure.
// A token that `token_refusal` refuses fails before any step.
int install_service(uint16_t port, const std::string& token, int64_t retention, uint64_t refresh,
                    const InstallEnv& env = {});

// Text of the unit file and of the environment file.
std::string unit_file_text();
std::string env_file_text(uint16_t port, const std::string& token, int64_t retention,
                          uint64_t refresh);

}  // namespace tracker
