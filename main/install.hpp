#pragma once
// `install`: sets the tracker up as a systemd service on a Linux host.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tracker {

// Starts `program` with `args` (no shell), inheriting the standard streams, and waits.
// True when it started and exited with status 0.
bool run_command(const std::string& program, const std::vector<std::string>& args);

// Path of the running executable, or none with `error` set to the system's description.
std::optional<std::string> current_executable(std::string* error);

// What the installer touches. The defaults are the host itself; tests give a root directory
// under which every fixed path is placed and a runner that records instead of running.
struct InstallEnv {
    std::string root;  // prefix of every fixed path; empty means the host's own paths
    std::function<bool(const std::string&, const std::vector<std::string>&)> run = run_command;
    std::function<std::optional<std::string>(std::string*)> executable = current_executable;
    std::ostream* out = nullptr;  // standard output when null
    std::ostream* err = nullptr;  // standard error when null
};

// Runs the six steps; gives the exit status: 0 after a successful installation, 1 on failure.
int install_service(uint16_t port, const std::string& token, int64_t retention, uint64_t refresh,
                    const InstallEnv& env = {});

// Text of the unit file and of the environment file.
std::string unit_file_text();
std::string env_file_text(uint16_t port, const std::string& token, int64_t retention, uint64_t refresh);

}  // namespace tracker
