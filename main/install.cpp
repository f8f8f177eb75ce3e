/*
 * Installs the tracker as a systemd service by running system commands and writing two
 * configuration files. The installer checks the token first, then goes through its steps in order,
 * returning at the first checked failure without undoing earlier steps. Commands and the
 * executable's path come through the caller's InstallEnv, and fixed paths on disk get its root as
 * prefix. Both files are built as text and put in place by one atomic writer. The environment file
 * supplies the variables that the unit's command line expands, so the two texts must agree on
 * names.
 */
#include "main/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "main/options.hpp"

extern char** environ;

namespace tracker {
namespace {

constexpr const char* kService = "qvr-tracker";
constexpr const char* kBinary = "/usr/bin/qvr-tracker";
constexpr const char* kWorkDir = "/var/lib/qvr-tracker";
constexpr const char* kConfigDir = "/etc/qvr-tracker";
constexpr const char* kEnvFile = "/etc/qvr-tracker/qvr-tracker.env";
// The file name without its suffix must equal kService, since systemctl looks the unit up by that
// name.
constexpr const char* kUnitFile = "/etc/systemd/system/qvr-tracker.service";

}  // namespace

bool run_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawnp takes non-const pointers but does not modify the strings. The pointers lead
    // into `program` and `args`, which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child writes straight to the same descriptors, so text still buffered here would
    // otherwise appear after its output.
    std::cout.flush();
    std::cerr.flush();
    pid_t pid;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait while the child still runs; giving up then would lose its
    // status and leave it unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

engine::Result<std::string> current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return engine::Error::make(engine::ErrorKind::Io, ec.message());
    return p.string();
}

engine::Status write_file_replacing(const std::string& path, std::string_view text, mode_t mode) {
    auto io_error = [](int e) {
        return engine::Error::make(engine::ErrorKind::Io, std::strerror(e));
    };
    // mkostemp opens with O_CREAT | O_EXCL under a fresh name: never an existing file or a
    // planted link, and never a file that another writer holds open.
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces the six X's inside `tmp`, which from here on holds the real name that
    // rename and unlink need.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    // Created 0600; the umask plays no part in the final mode.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t off = 0;
    // write may take only part of the text, so the loop goes on from `off`. An empty text skips it
    // and gives an empty file.
    while (ok && off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            off += static_cast<size_t>(n);
    }
    // The data reaches the disk before the rename, so a crash cannot leave `path` naming a file
    // whose contents were never stored.
    if (ok) ok = ::fsync(fd) == 0;
    // close and unlink may overwrite errno, so the first failure's value is kept for the message.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and readers see either the old file or the whole new one.
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return io_error(saved);
    }
    return {};
}

namespace {

// Whether the UTF-8 text `text` holds a Unicode noncharacter (U+FDD0 to U+FDEF, and the last
// two code points of each plane).
bool holds_noncharacter(std::string_view text) {
    // The text must already be valid UTF-8: the continuation bytes are read without a bounds
    // check.
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits. For EF BF BE, `len` is 3 and the mask 0x0F,
        // giving 0x0F, then 0x3FF, then 0xFFFE, a noncharacter.
        char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Masking off the lowest bit and the plane matches both final code points of any plane,
        // such as 0x1FFFE and 0x1FFFF.
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return true;
        i += len;
    }
    return false;
}

// Characters that systemd's reading of an unquoted value keeps as they are wherever they
// stand, and that no shell reading the file would take for anything but themselves.
bool is_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.+/=:,@%").find(c) != std::string_view::npos;
}

// The token as the value of its line: as it is when every character is plain; otherwise
// double-quoted, where systemd keeps every character but the four it reads escaped (`"`, `\`,
// `` ` `` and `$`), and drops no blank at either end.
std::string env_file_value(std::string_view token) {
    // An empty token also passes this test and is written as nothing after the equals sign. A
    // token such as a b$c has a blank and a dollar sign, so it becomes "a b\$c" with its quotes.
    if (std::all_of(token.begin(), token.end(), is_plain)) return std::string(token);
    std::string out = "\"";
    for (const char c : token) {
        if (std::string_view("\"\\`$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::optional<std::string_view> token_refusal(std::string_view token) {
    // The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
    // would end before it.
    if (token.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
        return "the token cannot contain a line feed, a carriage return or a NUL byte";
    // systemd refuses the whole file for a value that is either.
    if (!is_valid_utf8(token) || holds_noncharacter(token))
        return "the token must be UTF-8 text without Unicode noncharacters: systemd refuses an "
               "environment file that holds anything else";
    return std::nullopt;
}

// Doubled braces come out of fmt as single ones, so the unit holds ${PORT} for systemd to expand
// from the environment file. The token is not on that command line, where process listings would
// show it; it reaches the service through the environment alone. ProtectSystem=strict makes the
// file system read-only to the service, so the working directory must also be named in
// ReadWritePaths.
std::string unit_file_text() {
    return fmt::format(
        "[Unit]\n"
        "Description=QVR Tracker\n"
        "After=network.target\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "User=qvr\n"
        "Group=qvr\n"
        "WorkingDirectory={0}\n"
        "EnvironmentFile={1}\n"
        "ExecStart={2} port=${{PORT}} retention=${{RETENTION}} refresh=${{REFRESH}}\n"
        "Restart=always\n"
        "RestartSec=5\n"
        // Every runner and dashboard connection is a descriptor; the default of 1,024 is soon
        // reached.
        "LimitNOFILE=65536\n"
        "NoNewPrivileges=true\n"
        "ProtectSystem=strict\n"
        "ReadWritePaths={0}\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        kWorkDir, kEnvFile, kBinary);
}

std::string env_file_text(uint16_t port, const std::string& token, int64_t retention,
                          uint64_t refresh) {
    // Only the token needs quoting, as the other values are plain numbers.
    return fmt::format("PORT={}\nMASTER_TOKEN={}\nRETENTION={}\nREFRESH={}\n", port,
                       env_file_value(token), retention, refresh);
}

int install_service(uint16_t port, const std::string& token, int64_t retention, uint64_t refresh,
                    const InstallEnv& env) {
    std::ostream& out = env.out ? *env.out : std::cout;
    std::ostream& err = env.err ? *env.err : std::cerr;
    // Plain concatenation: the fixed paths begin with a slash, so a root of /tmp/r gives
    // /tmp/r/etc/qvr-tracker.
    auto at = [&](const char* p) { return env.root + p; };
    auto run = [&](const std::string& prog, std::vector<std::string> args) {
        // Puts the step's label out before anything the command prints.
        out.flush();
        return env.run(prog, args);
    };

    if (auto why = token_refusal(token)) {
        err << "Error: " << *why << "\n";
        return 1;
    }

    out << "=== Installing QVR Tracker ===\n";

    out << "[1/6] Stopping existing service... ";
    // The result is ignored because a first installation has no service to stop. Stopping comes
    // before the copy, since Linux refuses to write to an executable that is running.
    run("systemctl", {"stop", kService});
    out << "OK\n";

    out << "[2/6] Creating user... ";
    // A shell is needed for the redirection and the `||`, which skips useradd when the account
    // exists, so the installation can be repeated.
    run("sh", {"-c", "id -u qvr 2>/dev/null || useradd -r -s /bin/false qvr"});
    out << "OK\n";

    out << "[3/6] Creating directories... ";
    // The configuration directory must exist before step 5, which creates its temporary file
    // there.
    run("mkdir", {"-p", at(kWorkDir), at(kConfigDir)});
    out << "OK\n";

    out << "[4/6] Installing binary... ";
    auto exe = env.executable();
    if (!exe) {
        // Shows the unfinished step line before the error, which goes to a separate stream.
        out.flush();
        err << "Cannot find executable: " << exe.error().message() << "\n";
        return 1;
    }
    if (!run("cp", {*exe, at(kBinary)})) {
        out.flush();
        err << "ERROR: cannot copy binary (sudo required?)\n";
        return 1;
    }
    run("chmod", {"+x", at(kBinary)});
    out << "OK\n";

    out << "[5/6] Writing configuration... ";
    // Mode 0600 because the file holds the token. The service's account needs no access to it, as
    // systemd reads it itself; the chown below covers the working directory only.
    if (auto w = write_file_replacing(at(kEnvFile), env_file_text(port, token, retention, refresh),
                                      0600);
        !w) {
        out.flush();
        err << "Cannot write config file: " << w.error().message() << "\n";
        return 1;
    }
    run("chown", {"-R", "qvr:qvr", at(kWorkDir)});
    run("chmod", {"600", at(kEnvFile)});
    out << "OK\n";

    out << "[6/6] Starting systemd service... ";
    if (auto w = write_file_replacing(at(kUnitFile), unit_file_text(), 0644); !w) {
        out.flush();
        err << "Cannot write service file: " << w.error().message() << "\n";
        return 1;
    }
    // systemd must reread its units before it can enable and start the one just written. Enabling
    // makes it start at boot as well.
    run("systemctl", {"daemon-reload"});
    run("systemctl", {"enable", kService});
    if (!run("systemctl", {"start", kService})) {
        out.flush();
        err << "ERROR: cannot start service\n";
        return 1;
    }
    out << "OK\n"
        << "\n"
        << "=== Installation complete ===\n"
        << "\n"
        << "  Port:   " << port << "\n"
        << "  Config: " << kEnvFile << "\n"
        << "\n"
        << "Service commands:\n"
        << "  sudo systemctl start qvr-tracker     Start service\n"
        << "  sudo systemctl stop qvr-tracker      Stop service\n"
        << "  sudo systemctl restart qvr-tracker   Restart service\n"
        << "  sudo systemctl status qvr-tracker    Show status\n"
        << "  sudo journalctl -u qvr-tracker -f    Show logs\n";
    out.flush();
    return 0;
}

}  // namespace tracker
