/*
 * Gathers the start-up settings from `key=value` arguments, the environment and a `.env` file, and
 * holds the help text. read_startup_values asks find_option first and env_var second, passing
 * numbers through parse_number. load_dotenv looks for a `.env` upward from a directory, checks its
 * owner and mode, and has apply_dotenv_text walk it with DotenvParser and put its entries into the
 * process environment. That environment is the link between the two halves, so load_dotenv has to
 * run before read_startup_values for the file to count, and while no other thread touches the
 * environment.
 */
#include "main/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <system_error>

namespace tracker {

// The first matching argument wins, and its value ends at the next '=': `token=ab=cd` gives `ab`,
// `token=` an empty string. With '=' in the prefix, `port` does not match `portal=1`.
std::optional<std::string> find_option(const std::vector<std::string>& args, std::string_view key) {
    std::string prefix(key);
    prefix += '=';
    for (const auto& a : args) {
        if (a.compare(0, prefix.size(), prefix) != 0) continue;
        size_t start = prefix.size();
        size_t end = a.find('=', start);
        return a.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return std::nullopt;
}

namespace {

// Takes decimal digits after at most one sign, a minus only where `allow_minus` is set. Empty
// text, spaces, other characters or a value outside T give none.
template <typename T>
std::optional<T> parse_number(std::string_view s, bool allow_minus) {
    bool neg = false;
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
    } else if (allow_minus && !s.empty() && s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude unsigned, then apply the sign, so that the minimum of a signed type
    // parses.
    unsigned long long mag = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        // A negative magnitude may be one larger than the maximum: for int64_t,
        // 9223372036854775808 passes with a minus and fails without.
        U max_mag = neg ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
        if (mag > max_mag) return std::nullopt;
        // Negated in unsigned arithmetic, which wraps, because the minimum's magnitude has no
        // positive counterpart in the signed type.
        return neg ? static_cast<T>(0 - static_cast<U>(mag)) : static_cast<T>(mag);
    } else {
        // 65536 as a uint16_t is refused here rather than cut down to 0.
        if (mag > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(mag);
    }
}

}  // namespace

std::optional<uint16_t> parse_port(std::string_view s) {
    return parse_number<uint16_t>(s, false);
}
std::optional<int64_t> parse_retention(std::string_view s) {
    return parse_number<int64_t>(s, true);
}
std::optional<uint64_t> parse_refresh(std::string_view s) {
    return parse_number<uint64_t>(s, false);
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the top bits of the code point, and each continuation
        // byte adds six more: C3 A9 gives 3, then 3 * 64 + 41 = 0xE9.
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        // A sequence cut off by the end of the text fails before its missing bytes are read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// A variable that is set but not valid UTF-8 counts as unset; one set to nothing gives an empty
// string.
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

// A numeric argument that does not parse falls through to the variable: `port=abc` with
// SERVER_PORT=8080 gives 8080. When neither parses, the field keeps the value StartupValues began
// with.
StartupValues read_startup_values(const std::vector<std::string>& args) {
    StartupValues v;
    auto pick = [&](std::string_view key, const char* var, auto parse, auto& out) {
        if (auto o = find_option(args, key))
            if (auto n = parse(*o)) {
                out = *n;
                return;
            }
        if (auto e = env_var(var))
            if (auto n = parse(*e)) out = *n;
    };
    pick("port", "SERVER_PORT", parse_port, v.port);
    pick("retention", "RETENTION_DAYS", parse_retention, v.retention);
    pick("refresh", "REFRESH_SECONDS", parse_refresh, v.refresh);
    // Nothing is parsed here, so an argument that is present, even an empty `token=`, keeps
    // MASTER_TOKEN from being read.
    if (auto t = find_option(args, "token"))
        v.token = *t;
    else if (auto e = env_var("MASTER_TOKEN"))
        v.token = *e;
    return v;
}

// `.env` grammar: blank lines and lines starting with '#' are skipped; an entry is an optional
// "export ", a name of letters, digits, '_' and '.', not starting with a digit, optional spaces,
// '=', then a value: single-quoted (literal), double-quoted (with \n \t \r \" \\ \$ escapes) or
// bare (trimmed, ended by " #" comments). Quoted values may span lines.
namespace {

bool is_name_char(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '.';
}

// A cursor `i` over `t`, which is only a view, so the text must outlive the parser. After a
// successful entry the cursor stands at the start of the next line or at the end; after a failed
// one it is left partway, and parsing cannot resume from there.
struct DotenvParser {
    std::string_view t;
    size_t i = 0;

    bool at_end() const { return i >= t.size(); }
    void skip_blank() {
        while (!at_end() && (t[i] == ' ' || t[i] == '\t')) ++i;
    }
    void skip_line() {
        while (!at_end() && t[i] != '\n') ++i;
        if (!at_end()) ++i;
    }
    // Consumes the rest of the line, newline included, when it holds only blanks or a comment;
    // otherwise the cursor stays on the offending character. A '\r' passes only before a newline
    // or at the end.
    bool rest_of_line_empty() {
        skip_blank();
        if (at_end() || t[i] == '\n' || (t[i] == '\r' && (i + 1 >= t.size() || t[i + 1] == '\n'))) {
            skip_line();
            return true;
        }
        if (t[i] == '#') {
            skip_line();
            return true;
        }
        return false;
    }

    // Returns false when the entry is malformed.
    bool entry(std::string& name, std::string& value) {
        if (t.compare(i, 7, "export ") == 0) {
            i += 7;
            skip_blank();
        }
        size_t s = i;
        while (!at_end() && is_name_char(t[i], i == s)) ++i;
        if (i == s) return false;
        name.assign(t.substr(s, i - s));
        skip_blank();
        if (at_end() || t[i] != '=') return false;
        ++i;
        skip_blank();
        value.clear();
        // No escapes here: the value runs to the very next single quote, over newlines if need be,
        // and without one the entry fails.
        if (!at_end() && t[i] == '\'') {
            size_t e = t.find('\'', i + 1);
            if (e == std::string_view::npos) return false;
            value.assign(t.substr(i + 1, e - i - 1));
            i = e + 1;
            return rest_of_line_empty();
        }
        if (!at_end() && t[i] == '"') {
            ++i;
            while (true) {
                if (at_end()) return false;
                char c = t[i++];
                if (c == '"') break;
                if (c == '\\') {
                    if (at_end()) return false;
                    char e = t[i++];
                    switch (e) {
                        case 'n':
                            value += '\n';
                            break;
                        case 't':
                            value += '\t';
                            break;
                        case 'r':
                            value += '\r';
                            break;
                        case '"':
                            value += '"';
                            break;
                        case '\\':
                            value += '\\';
                            break;
                        case '$':
                            value += '$';
                            break;
                        case '\'':
                            value += '\'';
                            break;
                        // An unknown escape makes the entry malformed instead of being kept as
                        // typed.
                        default:
                            return false;
                    }
                } else {
                    value += c;
                }
            }
            return rest_of_line_empty();
        }
        size_t vs = i;
        while (!at_end() && t[i] != '\n') {
            // A '#' starts a comment only after a blank inside the value: `a#b` stays whole, `a
            // #b` gives `a`, and a '#' as the first character is kept.
            if (t[i] == '#' && i > vs && (t[i - 1] == ' ' || t[i - 1] == '\t')) break;
            ++i;
        }
        std::string_view v = t.substr(vs, i - vs);
        // Trimming '\r' as well keeps CRLF line ends out of the value.
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
            v.remove_suffix(1);
        value.assign(v);
        skip_line();
        return true;
    }
};

}  // namespace

// A variable that env_var can already read keeps its value, so the real environment beats the
// file, and `A=1` followed by `A=2` leaves 1. The first malformed entry ends the work, while those
// set before it stay set.
void apply_dotenv_text(std::string_view text) {
    // Left in place, the byte-order mark would make the first name malformed and the whole file
    // would be dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    DotenvParser p{text};
    std::string name, value;
    while (!p.at_end()) {
        size_t before = p.i;
        p.skip_blank();
        if (p.at_end()) break;
        if (p.t[p.i] == '#' || p.t[p.i] == '\n' || p.t[p.i] == '\r') {
            if (!p.rest_of_line_empty()) return;
            continue;
        }
        if (!p.entry(name, value)) return;
        if (!env_var(name.c_str())) ::setenv(name.c_str(), value.c_str(), 1);
        if (p.i == before) return;
    }
}

// Accepts a file owned by `me` or by root that neither group nor others can write: mode 0644
// passes, 0664 is refused.
engine::Status check_dotenv_owner(const std::filesystem::path& path, uid_t owner, mode_t mode,
                                  uid_t me) {
    auto refuse = [&](const char* why) {
        return engine::Error::make(engine::ErrorKind::FileAccessDenied, path.string() + " " + why);
    };
    if (owner != me && owner != 0) return refuse("belongs to another user");
    if (mode & (S_IWGRP | S_IWOTH)) return refuse("can be written by other users than its owner");
    return {};
}

namespace {

// The whole file behind `fd`, or none when it cannot be read.
std::optional<std::string> read_all(int fd) {
    std::string text;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // What was read so far is dropped on an error, so half a file is never applied.
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

// The nearest regular `.env` ends the search, even when it is refused or cannot be read; one
// further up is then not tried. From /srv/app the order is /srv/app, /srv, /.
void load_dotenv(const std::filesystem::path& start, std::ostream& warnings) {
    std::error_code ec;
    std::filesystem::path dir = start;
    while (true) {
        std::filesystem::path candidate = dir / ".env";
        auto st = std::filesystem::status(candidate, ec);
        // A missing name only means looking one level up; another error, such as a directory that
        // may not be searched, ends the search silently.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            return;
        if (!ec && std::filesystem::is_regular_file(st)) {
            int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return;
            // The owner and mode are those of the file actually opened, not of what the path
            // named a moment before.
            struct stat fst {};
            std::optional<std::string> text;
            if (::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode)) {
                if (auto ok = check_dotenv_owner(candidate, fst.st_uid, fst.st_mode, ::geteuid());
                    !ok)
                    warnings << "Ignoring .env: " << ok.error().message() << "\n" << std::flush;
                else
                    text = read_all(fd);
            }
            ::close(fd);
            if (text) apply_dotenv_text(*text);
            return;
        }
        // The root is its own parent, which ends the climb. A relative start climbs no further
        // than its own components.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return;
        dir = dir.parent_path();
    }
}

// The view points at static text, so it stays valid for the whole run. The defaults are written
// out by hand here and have to be kept in step with those of StartupValues.
std::string_view help_text() {
    static constexpr std::string_view kHelp =
        "QVR Tracker - Real-time dashboard for QVR test executions\n"
        "\n"
        "USAGE:\n"
        "  qvr-tracker [OPTIONS]\n"
        "\n"
        "OPTIONS:\n"
        "  port=PORT          Server port (default: 3000)\n"
        "  token=TOKEN        Authentication token (required)\n"
        "  retention=DAYS     Data retention in days (default: 10)\n"
        "  refresh=SECONDS    Heartbeat interval in seconds (default: 10)\n"
        "\n"
        "COMMANDS:\n"
        "  install            Install as systemd service (requires sudo)\n"
        "  help, --help, -h   Show this help message\n"
        "\n"
        "EXAMPLES:\n"
        "  qvr-tracker token=secret\n"
        "  qvr-tracker port=8080 token=secret retention=30\n"
        "  sudo ./qvr-tracker install token=secret\n"
        "\n"
        "SERVICE MANAGEMENT (after install):\n"
        "  sudo systemctl start qvr-tracker     Start service\n"
        "  sudo systemctl stop qvr-tracker      Stop service\n"
        "  sudo systemctl restart qvr-tracker   Restart service\n"
        "  sudo systemctl status qvr-tracker    Show status\n"
        "  sudo journalctl -u qvr-tracker -f    Show logs\n"
        "\n"
        "CONFIG FILE: /etc/qvr-tracker/qvr-tracker.env\n";
    return kHelp;
}

}  // namespace tracker
