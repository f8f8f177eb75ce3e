/*
 * Runs the installer against a scratch directory and a list of recorded commands, so the machine's
 * own services stay untouched. `InstallEnv` carries everything the installer reaches outside
 * itself: root path, output streams, executable lookup and command runner, and the fixture
 * supplies them all. The environment file is checked by meaning as well as by bytes: a parser
 * written here reads it back as systemd would, and where systemd's shared library can be loaded
 * both readings must agree. The last tests call `write_file_replacing` and `run_command` directly,
 * with files on disk and started processes.
 */
#include "main/install.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "tests/test_dir.hpp"

namespace tracker {
namespace {

namespace fs = std::filesystem;

// One command as the installer asked for it. The arguments stay apart, so a test can join them
// into a line or look at the first alone.
struct Call {
    std::string program;
    std::vector<std::string> args;
};

// The members are public because the setup functions in FailureRows reach them through an
// `Install&`, which protected access would not allow even from a derived test.
class Install : public ::testing::Test {
  public:
    void SetUp() override {
        root_ = qvr_test::fresh_test_dir("qvr-install-");
        // These two directories have to exist beforehand, as on an installed system. The other two
        // the installer needs come from its own mkdir command.
        fs::create_directories(root_ / "etc/systemd/system");
        fs::create_directories(root_ / "usr/bin");
        fail_.clear();
        env_.root = root_.string();
        env_.out = &out_;
        env_.err = &err_;
        env_.executable = [] { return engine::Result<std::string>("/path/of/exe"); };
        // Records every call and performs mkdir for real, so the files can be written.
        env_.run = [this](const std::string& prog, const std::vector<std::string>& args) {
            // Recorded before success is decided, so a command that is made to fail still counts
            // in `calls_`.
            calls_.push_back({prog, args});
            if (prog == "mkdir")
                for (size_t i = 1; i < args.size(); ++i) fs::create_directories(args[i]);
            // The key is the program and its first argument, such as "systemctl stop", which is
            // enough to tell the installer's commands apart.
            if (auto it = fail_.find(prog + " " + (args.empty() ? "" : args[0])); it != fail_.end())
                return false;
            return true;
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    // `p` starts with a slash, so it is appended as text; joining it with the path operator would
    // discard the root. A file that can't be opened reads as an empty string.
    std::string read(const std::string& p) {
        std::ifstream in(root_.string() + p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The three defaults differ from each other, so a value written under the wrong name shows up
    // in the comparison.
    int run(uint16_t port = 8080, int64_t retention = 30, uint64_t refresh = 15) {
        return install_service(port, "s3cret", retention, refresh, env_);
    }

    fs::path root_;
    InstallEnv env_;
    std::ostringstream out_, err_;
    std::vector<Call> calls_;
    // Commands that the runner answers with false, each written as program, blank and first
    // argument.
    std::set<std::string> fail_;
};

TEST_F(Install, WritesTheFilesAndRunsTheStepsInOrder) {
    ASSERT_EQ(run(), 0) << err_.str();
    std::string r = root_.string();
    EXPECT_EQ(read("/etc/qvr-tracker/qvr-tracker.env"),
              "PORT=8080\nMASTER_TOKEN=s3cret\nRETENTION=30\nREFRESH=15\n");
    // The runner records chmod without performing it, so the mode seen here comes from the way the
    // file is written and not from the "chmod 600" step.
    EXPECT_EQ(fs::status(r + "/etc/qvr-tracker/qvr-tracker.env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string unit = read("/etc/systemd/system/qvr-tracker.service");
    EXPECT_EQ(
        unit,
        "[Unit]\nDescription=QVR "
        "Tracker\nAfter=network.target\n\n[Service]\nType=simple\nUser=qvr\n"
        "Group=qvr\nWorkingDirectory=/var/lib/qvr-tracker\nEnvironmentFile=/etc/qvr-tracker/"
        "qvr-tracker.env\n"
        "ExecStart=/usr/bin/qvr-tracker port=${PORT} retention=${RETENTION} refresh=${REFRESH}\n"
        "Restart=always\nRestartSec=5\nLimitNOFILE=65536\nNoNewPrivileges=true\nProtectSystem="
        "strict\n"
        "ReadWritePaths=/var/lib/qvr-tracker\n\n[Install]\nWantedBy=multi-user.target\n");
    // The unit takes port, retention and refresh from the environment file by name, and its
    // command line leaves the token out, so the token stands in the environment file alone.
    EXPECT_EQ(unit.find("s3cret"), std::string::npos);

    std::vector<std::string> seen;
    for (const auto& c : calls_) {
        std::string line = c.program;
        for (const auto& a : c.args) line += " " + a;
        seen.push_back(line);
        EXPECT_EQ(line.find("s3cret"), std::string::npos)
            << "the token never reaches a command line";
    }
    // The order matters: the service stops before its binary is copied over, the user exists
    // before chown names it, and daemon-reload comes before enable and start so that systemd knows
    // the new unit. Whole lists are compared, so an extra command fails the test too.
    std::vector<std::string> want = {
        "systemctl stop qvr-tracker",
        "sh -c id -u qvr 2>/dev/null || useradd -r -s /bin/false qvr",
        "mkdir -p " + r + "/var/lib/qvr-tracker " + r + "/etc/qvr-tracker",
        "cp /path/of/exe " + r + "/usr/bin/qvr-tracker",
        "chmod +x " + r + "/usr/bin/qvr-tracker",
        "chown -R qvr:qvr " + r + "/var/lib/qvr-tracker",
        "chmod 600 " + r + "/etc/qvr-tracker/qvr-tracker.env",
        "systemctl daemon-reload",
        "systemctl enable qvr-tracker",
        "systemctl start qvr-tracker",
    };
    EXPECT_EQ(seen, want);

    EXPECT_EQ(out_.str(),
              "=== Installing QVR Tracker ===\n"
              "[1/6] Stopping existing service... OK\n"
              "[2/6] Creating user... OK\n"
              "[3/6] Creating directories... OK\n"
              "[4/6] Installing binary... OK\n"
              "[5/6] Writing configuration... OK\n"
              "[6/6] Starting systemd service... OK\n"
              "\n=== Installation complete ===\n\n"
              "  Port:   8080\n"
              "  Config: /etc/qvr-tracker/qvr-tracker.env\n\n"
              "Service commands:\n"
              "  sudo systemctl start qvr-tracker     Start service\n"
              "  sudo systemctl stop qvr-tracker      Stop service\n"
              "  sudo systemctl restart qvr-tracker   Restart service\n"
              "  sudo systemctl status qvr-tracker    Show status\n"
              "  sudo journalctl -u qvr-tracker -f    Show logs\n");
    EXPECT_EQ(out_.str().find("s3cret"), std::string::npos);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(Install, IgnoredCommandFailuresStillPrintOk) {
    // Of the ten commands, cp and "systemctl start" are left out: failing either ends the
    // installation, as FailureRows shows.
    fail_ = {"systemctl stop",
             "sh -c",
             "mkdir -p",
             "chmod +x",
             "chown -R",
             "chmod 600",
             "systemctl daemon-reload",
             "systemctl enable"};
    // Made here so that writing the files does not depend on the mkdir command that is meant to
    // fail.
    fs::create_directories(root_ / "var/lib/qvr-tracker");
    fs::create_directories(root_ / "etc/qvr-tracker");
    EXPECT_EQ(run(), 0);
    EXPECT_NE(out_.str().find("=== Installation complete ==="), std::string::npos);
}

TEST_F(Install, ReinstallReplacesAnEarlierEnvironmentFileAndNarrowsItsMode) {
    fs::create_directories(root_ / "etc/qvr-tracker");
    std::ofstream(root_ / "etc/qvr-tracker/qvr-tracker.env") << "OLD=1\nlonger old content\n";
    // Starts from mode 0777, so the 0600 below can't be a leftover of the earlier file.
    fs::permissions(root_ / "etc/qvr-tracker/qvr-tracker.env", fs::perms::all);
    ASSERT_EQ(run(3000, 10, 10), 0);
    EXPECT_EQ(read("/etc/qvr-tracker/qvr-tracker.env"),
              "PORT=3000\nMASTER_TOKEN=s3cret\nRETENTION=10\nREFRESH=10\n");
    EXPECT_EQ(fs::status(root_ / "etc/qvr-tracker/qvr-tracker.env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Install, FailureRows) {
    struct Case {
        std::function<void(Install&)> setup;
        std::string out_tail;
        std::string err_prefix;
        // How many commands had been asked for when the installer gave up. This pins the place of
        // the steps that run no command: the configuration is written after the fifth, chmod +x,
        // and the unit file after the seventh, chmod 600.
        size_t calls;
    };
    // In each row the output must end with the open step line, without its "OK", and the reason
    // goes to the error stream. Where a file can't be written just the fixed start of the message
    // is compared, since the rest depends on the cause.
    const Case cases[] = {
        {[](Install& t) {
             t.env_.executable = [] {
                 return engine::Result<std::string>(
                     engine::Error::make(engine::ErrorKind::Io, "gone"));
             };
         },
         "[4/6] Installing binary... ", "Cannot find executable: I/O error: gone\n", 3},
        {[](Install& t) { t.fail_ = {"cp /path/of/exe"}; }, "[4/6] Installing binary... ",
         "ERROR: cannot copy binary (sudo required?)\n", 4},
        {[](Install& t) {
             // Without the directories that mkdir would make, the write fails.
             t.env_.run = [&t](const std::string& p, const std::vector<std::string>& a) {
                 t.calls_.push_back({p, a});
                 return true;
             };
         },
         "[5/6] Writing configuration... ", "Cannot write config file: ", 5},
        {[](Install& t) { fs::remove_all(t.root_ / "etc/systemd"); },
         "[6/6] Starting systemd service... ", "Cannot write service file: ", 7},
        {[](Install& t) { t.fail_ = {"systemctl start"}; }, "[6/6] Starting systemd service... ",
         "ERROR: cannot start service\n", 10},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh tree and the default hooks, because earlier rows replace
        // `executable` and `run` or delete directories. SetUp leaves the recorded calls and the
        // two streams alone, so they are emptied separately.
        TearDown();
        SetUp();
        calls_.clear();
        out_.str("");
        err_.str("");
        c.setup(*this);
        EXPECT_EQ(run(), 1) << c.err_prefix;
        std::string out = out_.str();
        // Without this check a shorter output would make the subtraction below wrap around, and
        // substr would throw.
        ASSERT_GE(out.size(), c.out_tail.size());
        EXPECT_EQ(out.substr(out.size() - c.out_tail.size()), c.out_tail);
        EXPECT_EQ(err_.str().substr(0, c.err_prefix.size()), c.err_prefix);
        EXPECT_EQ(calls_.size(), c.calls) << c.err_prefix;
    }
}

// ---- The environment file as systemd reads it ----

using Assignments = std::vector<std::pair<std::string, std::string>>;

// Whether systemd takes `text` as a name or value: UTF-8 without overlong forms, surrogates,
// code points past U+10FFFF or noncharacters.
bool systemd_text(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        char32_t cp = lead;
        if (lead >= 0x80) {
            // The lead byte gives the length and the top bits of the code point. Bytes 0x80 to
            // 0xBF can't start a character and those from 0xF8 up start none, so both are refused.
            if (lead >= 0xC0 && lead < 0xE0)
                len = 2, cp = lead & 0x1F;
            else if (lead >= 0xE0 && lead < 0xF0)
                len = 3, cp = lead & 0x0F;
            else if (lead >= 0xF0 && lead < 0xF8)
                len = 4, cp = lead & 0x07;
            else
                return false;
            // A character cut off by the end of the text is refused before its missing bytes would
            // be read.
            if (i + len > text.size()) return false;
            for (size_t k = 1; k < len; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                if ((b & 0xC0) != 0x80) return false;
                // Each following byte adds six bits. For e2 82 ac the lead leaves 0x2, then comes
                // 0x82, then 0x20AC, the euro sign.
                cp = (cp << 6) | (b & 0x3F);
            }
            // An overlong form decodes to a number that needs fewer bytes: c0 af gives 0x2F, whose
            // shortest form is one byte and not two.
            const size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            // The last test catches the two final code points of each plane, such as U+FFFE and
            // U+1FFFF, because it ignores the lowest bit and everything above the low sixteen.
            if (shortest != len || cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF) ||
                (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
                return false;
        }
        i += len;
    }
    return true;
}

// systemd's reading of an environment file, written here after systemd.exec(5) (EnvironmentFile=)
// and the state machine of its parser in release 252: blanks around a name and before a value
// are dropped; '#' or ';' first on a line starts a comment; an unquoted value loses its
// trailing blanks, a backslash keeps the character after it and a backslash at the end of a
// line runs on into the next; '…' keeps everything but the quote; "…" keeps everything but
// takes \" \\ \` \$ for the character and a backslash before a line feed for nothing, keeping
// any other backslash; quoted and unquoted pieces run together; a name given again takes the
// earlier one's place. A NUL byte, or a name or value that is no UTF-8 text, refuses the file:
// nothing.
std::optional<Assignments> systemd_reads(std::string_view text) {
    enum State {
        PreKey,
        Key,
        PreValue,
        Value,
        ValueEscape,
        SingleQuote,
        DoubleQuote,
        DoubleQuoteEscape,
        Comment,
        CommentEscape
    };
    // Either character ends a line. With a CR LF pair the CR ends it, and the LF is then skipped
    // as a blank before the next name.
    constexpr std::string_view kBlank = " \t\n\r", kNewline = "\n\r";
    const auto in = [](std::string_view set, char c) {
        return set.find(c) != std::string_view::npos;
    };
    Assignments out;
    std::string key, value;
    // The position where the run of blanks at the end begins, or npos when the last character is
    // no blank.
    size_t key_blank = std::string::npos, value_blank = std::string::npos;
    bool refused = false;
    // Adds `c`, noting where the blanks at the end of `into` begin.
    auto keep = [&](std::string& into, size_t& blank, char c) {
        // Blanks are stored at first and cut later, since one in the middle must stay. In "x y  "
        // the mark is set at 1, cleared by the y and set again at 3, so cutting at 3 leaves "x y".
        if (!in(kBlank, c))
            blank = std::string::npos;
        else if (blank == std::string::npos)
            blank = into.size();
        into += c;
    };
    // Blanks are trimmed just from a value that ended unquoted; those kept by quotes or an escape
    // belong to it.
    auto push = [&](bool trim_value) {
        if (key_blank != std::string::npos) key.resize(key_blank);
        if (trim_value && value_blank != std::string::npos) value.resize(value_blank);
        // A flag rather than an early return, since this runs inside a lambda. Bad text refuses
        // the whole file even if a later line gives the same name a proper value.
        if (!systemd_text(key) || !systemd_text(value)) refused = true;
        // A name given again takes the place of the earlier one.
        auto same =
            std::find_if(out.begin(), out.end(), [&](const auto& a) { return a.first == key; });
        // The value changes but the position stays: T=1, R=2, T=3 reads as T=3 followed by R=2.
        if (same != out.end())
            same->second = value;
        else
            out.emplace_back(key, value);
        key.clear();
        value.clear();
    };
    // A NUL byte makes the file one systemd does not read.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    State state = PreKey;
    for (const char c : text) {
        switch (state) {
            case PreKey:
                if (in("#;", c)) {
                    state = Comment;
                } else if (!in(kBlank, c)) {
                    state = Key;
                    key_blank = std::string::npos;
                    key += c;
                }
                break;
            case Key:
                if (in(kNewline, c)) {
                    state = PreKey;
                    // A line that ends before any equals sign assigns nothing, and its text must
                    // not run into the next name.
                    key.clear();
                } else if (c == '=') {
                    state = PreValue;
                    value_blank = std::string::npos;
                } else {
                    keep(key, key_blank, c);
                }
                break;
            // Reached after the equals sign and again after each closing quote. That is why blanks
            // between quoted pieces vanish and the pieces run together, and why a new quote can
            // open here.
            case PreValue:
                if (in(kNewline, c)) {
                    state = PreKey;
                    push(false);
                } else if (c == '\'') {
                    state = SingleQuote;
                } else if (c == '"') {
                    state = DoubleQuote;
                } else if (c == '\\') {
                    state = ValueEscape;
                } else if (!in(kBlank, c)) {
                    state = Value;
                    value += c;
                }
                break;
            // Once an unquoted value has begun, quotes are ordinary characters: nothing in this
            // state opens a quoted piece.
            case Value:
                if (in(kNewline, c)) {
                    state = PreKey;
                    push(true);
                } else if (c == '\\') {
                    state = ValueEscape;
                    // Blanks before the backslash are no longer at the end of the value, so their
                    // mark is dropped.
                    value_blank = std::string::npos;
                } else {
                    keep(value, value_blank, c);
                }
                break;
            case ValueEscape:
                state = Value;
                // Added directly and not through `keep`, so an escaped blank at the end is not
                // marked for trimming. A line end is swallowed instead: "ab\" followed by the line
                // "R=30" becomes the one value "abR=30".
                if (!in(kNewline, c)) value += c;
                break;
            case SingleQuote:
                if (c == '\'')
                    state = PreValue;
                else
                    value += c;
                break;
            case DoubleQuote:
                if (c == '"')
                    state = PreValue;
                else if (c == '\\')
                    state = DoubleQuoteEscape;
                else
                    value += c;
                break;
            case DoubleQuoteEscape:
                state = DoubleQuote;
                if (in("\"\\`$", c)) {
                    value += c;
                } else if (c != '\n') {
                    // A backslash before any other character stays along with it: \d remains two
                    // characters. Just a line feed makes both disappear; a carriage return does
                    // not.
                    value += '\\';
                    value += c;
                }
                break;
            case Comment:
                if (c == '\\')
                    state = CommentEscape;
                else if (in(kNewline, c))
                    state = PreKey;
                break;
            // Whatever follows the backslash is skipped, a line end included, so a comment ending
            // in a backslash takes in the next line too.
            case CommentEscape:
                state = Comment;
                break;
        }
    }
    // The text may end without a line end. An assignment whose equals sign was seen still counts,
    // even inside an open quote, while a bare name or a comment gives nothing.
    if (state == PreValue || state == Value || state == ValueEscape || state == SingleQuote ||
        state == DoubleQuote || state == DoubleQuoteEscape)
        push(state == Value);
    if (refused) return std::nullopt;
    return out;
}

// systemd's own reader, where its shared library of release 252 is installed: the same as
// `systemd_reads`, from systemd itself. None where it is not there.
using LoadEnvFile = int (*)(FILE*, const char*, char***);
// The lookup happens once, on the first call, and the answer is kept, null included. The library
// is never closed, because the returned function lives in it.
LoadEnvFile systemd_loader() {
    static const LoadEnvFile loader = []() -> LoadEnvFile {
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/systemd/libsystemd-shared-252.so",
                                 "/usr/lib/aarch64-linux-gnu/systemd/libsystemd-shared-252.so",
                                 "/usr/lib/systemd/libsystemd-shared-252.so"}) {
            // The first library that opens decides. If it lacks the function, dlsym gives null and
            // the result is the same as with no library.
            if (void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL))
                return reinterpret_cast<LoadEnvFile>(::dlsym(lib, "load_env_file"));
        }
        return nullptr;
    }();
    return loader;
}

// To be called only when `systemd_loader()` is not null, as `read_as_systemd` checks first. The
// const_cast holds because the stream is opened for reading.
std::optional<Assignments> systemd_itself_reads(const std::string& text) {
    FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (f == nullptr) return std::nullopt;
    char** list = nullptr;
    const int r = systemd_loader()(f, "qvr-tracker.env", &list);
    std::fclose(f);
    if (r < 0) return std::nullopt;
    // Its list holds each name once, where it was last given.
    Assignments out;
    // Each entry is one NAME=value string, split at its first equals sign so that the value may
    // hold others. The strings and the list are freed here after being copied out.
    for (char** e = list; e != nullptr && *e != nullptr; ++e) {
        const std::string_view line(*e);
        const size_t eq = line.find('=');
        out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        std::free(*e);
    }
    std::free(list);
    return out;
}

// The reading, checked against systemd itself where it can run.
std::optional<Assignments> read_as_systemd(const std::string& text) {
    std::optional<Assignments> read = systemd_reads(text);
    if (systemd_loader() != nullptr) {
        EXPECT_EQ(systemd_itself_reads(text), read) << "systemd reads otherwise: " << text;
    }
    return read;
}

// Makes bytes printable for failure messages. The backslash is escaped as well, as \x5c, so an
// escape in the output can't be confused with the same characters in the input.
std::string shown(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xC3 would then be negative and print as
        // the wrong number.
        const auto b = static_cast<unsigned char>(c);
        out += b >= 0x20 && b < 0x7F && b != '\\' ? std::string(1, c) : fmt::format("\\x{:02x}", b);
    }
    return out;
}

// The reader follows systemd's rules: the unquoted values of the old file lost what systemd
// reads otherwise.
TEST(SystemdEnvironmentFile, TheReaderReadsAsSystemdDoes) {
    struct Case {
        std::string text;
        std::optional<Assignments> read;
    };
    // In the fourth row the single quotes keep a\b, the blank is dropped, the double quotes give
    // c\d and a quote, and the bare e is joined on. The row with a NUL passes its length, 6, since
    // a string built from the literal alone would end at the NUL.
    const Case cases[] = {
        {"T=ab\\cd\n", Assignments{{"T", "abcd"}}},
        {"T=  x y  \n", Assignments{{"T", "x y"}}},
        {"T=ab\\\nR=30\n", Assignments{{"T", "abR=30"}}},
        {"T='a\\b' \"c\\d\\\"\"e\n", Assignments{{"T", "a\\bc\\d\"e"}}},
        {"T=\"$X\\$\\`\\\\\"\n", Assignments{{"T", "$X$`\\"}}},
        {"# T=1\n; T=2\n T = 3\nno sign\n", Assignments{{"T", "3"}}},
        {"T=1\rR=2", Assignments{{"T", "1"}, {"R", "2"}}},
        {"T='a\nb'\n", Assignments{{"T", "a\nb"}}},
        {"T=\xff\n", std::nullopt},
        {"T=\"\xef\xbf\xbe\"\n", std::nullopt},
        {std::string("T=a\0b\n", 6), std::nullopt},
        {"T=1\nR=2\nT=3\n", Assignments{{"T", "3"}, {"R", "2"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_as_systemd(c.text), c.read) << shown(c.text);
    // A note and not a failure: the table above has still been checked against the parser.
    if (systemd_loader() == nullptr)
        std::fprintf(stderr, "systemd's own reader is not installed: its rules alone are read\n");
}

// Whatever the token holds, systemd reads back from the environment file the very bytes given
// (and the lines after it as written), or the installer refuses it before any step.
TEST_F(Install, TheEnvironmentFileCarriesEveryTokenAsSystemdReadsIt) {
    // Tokens that an unquoted line would change, such as outer blanks, backslashes and leading
    // quotes, stand next to ones that need no care, and to UTF-8 of two, three and four bytes. The
    // last is long and made of characters that are special inside double quotes.
    const std::string carried[] = {
        "s3cret",
        "plain-Token_1.2+/=:,@%",
        "",
        " lead",
        "trail ",
        " \t both \t ",
        "a\\b",
        "ab\\",
        "\\",
        "\\\\\\",
        "\\n\\t",
        "'single'",
        "\"double\"",
        "it's \"both\"",
        "'",
        "\"",
        "\\\"",
        "`id`",
        "$HOME",
        "${PORT}",
        "$(id)",
        "a$",
        "\\$",
        "100%",
        "%n%%%",
        "#hash",
        "a#b",
        ";semi",
        "a;b",
        "=",
        "PORT=1",
        "\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82",
        "\xef\xbb\xbf",
        "\x01\x1f\x7f",
        "a b=c#\t\xc3\xa9",
        std::string(2000, '\\') + "\"" + std::string(2000, '$'),
    };
    for (const std::string& token : carried) {
        err_.str("");
        ASSERT_EQ(install_service(8080, token, 30, 15, env_), 0) << shown(token) << err_.str();
        const std::string text = read("/etc/qvr-tracker/qvr-tracker.env");
        // All four assignments are compared and not the token alone: a token whose end ran on
        // would swallow the RETENTION line, and one that broke its line could add a name.
        EXPECT_EQ(
            read_as_systemd(text),
            (Assignments{
                {"PORT", "8080"}, {"MASTER_TOKEN", token}, {"RETENTION", "30"}, {"REFRESH", "15"}}))
            << shown(token) << " written as " << shown(text);
    }
    // A token of plain characters is written as it is, as before.
    EXPECT_EQ(install_service(8080, "s3cret", 30, 15, env_), 0);
    EXPECT_EQ(read("/etc/qvr-tracker/qvr-tracker.env"),
              "PORT=8080\nMASTER_TOKEN=s3cret\nRETENTION=30\nREFRESH=15\n");

    struct Refused {
        std::string token;
        const char* why;
    };
    const char* const kLine =
        "Error: the token cannot contain a line feed, a carriage return or a NUL byte\n";
    const char* const kText =
        "Error: the token must be UTF-8 text without Unicode noncharacters: systemd refuses an "
        "environment file that holds anything else\n";
    // Each text row breaks one rule: a stray byte, a cut-off character, an overlong form, the
    // surrogate U+D800, U+110000 just past the range, then the noncharacters U+FFFE, U+FFFF,
    // U+FDD0 and U+1FFFF.
    const Refused refused[] = {
        {"a\nPORT=1", kLine},
        {"a\rb", kLine},
        {std::string("a\0b", 3), kLine},
        {"\n", kLine},
        {"\xff", kText},
        {"a\xc3", kText},
        {"\xc0\xaf", kText},
        {"\xed\xa0\x80", kText},
        {"\xf4\x90\x80\x80", kText},
        {"\xef\xbf\xbe", kText},
        {"\xef\xbf\xbf", kText},
        {"\xef\xb7\x90", kText},
        {"\xf0\x9f\xbf\xbf", kText},
    };
    for (const Refused& r : refused) {
        // Removes the file left by an earlier installation, so that finding none afterwards means
        // this run wrote none.
        fs::remove(root_ / "etc/qvr-tracker/qvr-tracker.env");
        calls_.clear();
        out_.str("");
        err_.str("");
        EXPECT_EQ(install_service(8080, r.token, 30, 15, env_), 1) << shown(r.token);
        // Not even the heading is printed, which shows that the token is checked before the first
        // step.
        EXPECT_EQ(out_.str(), "") << shown(r.token);
        EXPECT_EQ(err_.str(), r.why) << shown(r.token);
        EXPECT_TRUE(calls_.empty()) << shown(r.token);
        EXPECT_FALSE(fs::exists(root_ / "etc/qvr-tracker/qvr-tracker.env")) << shown(r.token);
        // systemd would not have read the token either: the line it was written as before
        // ends early or makes the file one systemd refuses.
        const std::optional<Assignments> before =
            read_as_systemd("PORT=8080\nMASTER_TOKEN=" + r.token + "\nRETENTION=30\nREFRESH=15\n");
        // For the first row the token reads as "a" and PORT=1 replaces the 8080 in its place:
        // still four entries, but another token. The size is tested before entry 1 is looked at.
        EXPECT_TRUE(!before || before->size() != 4 || (*before)[1].second != r.token)
            << shown(r.token);
    }
}

class WriteFileReplacing : public ::testing::Test {
  public:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("qvr-write-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir_))
            v.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before being compared.
        std::sort(v.begin(), v.end());
        return v;
    }
    fs::path dir_;
};

TEST_F(WriteFileReplacing, ReplacesALinkInsteadOfWritingThroughIt) {
    // A link planted at the target must not redirect the secret into the file it names.
    std::ofstream(dir_ / "victim") << "keep";
    fs::create_symlink(dir_ / "victim", dir_ / "app.env");
    ASSERT_TRUE(write_file_replacing((dir_ / "app.env").string(), "TOKEN=x\n", 0600).has_value());
    // is_symlink looks at the entry itself and does not follow it, so this shows that the link was
    // replaced by a file.
    EXPECT_FALSE(fs::is_symlink(dir_ / "app.env"));
    std::ifstream victim(dir_ / "victim");
    std::string kept((std::istreambuf_iterator<char>(victim)), {});
    EXPECT_EQ(kept, "keep");
    std::ifstream in(dir_ / "app.env");
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "TOKEN=x\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"app.env", "victim"}))
        << "no temporary file is left";
}

TEST_F(WriteFileReplacing, ModeIsExactWhateverTheUmask) {
    for (mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        // This umask would turn 0644 into 0600, so the second round is the one that shows the mode
        // is set exactly. It belongs to the whole process and is put back before the first
        // assertion, which could leave the test early.
        mode_t old = ::umask(0077);
        auto w = write_file_replacing((dir_ / "f").string(), "x", mode);
        ::umask(old);
        ASSERT_TRUE(w.has_value());
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "f").c_str(), &st), 0);
        // The mask drops the file type and keeps the set-id and sticky bits, so a stray one of
        // those would fail the test too.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

TEST_F(WriteFileReplacing, AMissingDirectoryIsAnIoErrorAndLeavesNothing) {
    auto w = write_file_replacing((dir_ / "no/such/f").string(), "x", 0600);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), engine::ErrorKind::Io);
    EXPECT_EQ(w.error().message(), "I/O error: No such file or directory");
    // Also shows that the missing parent directories were not created on the way.
    EXPECT_TRUE(names().empty());
}

TEST(RunCommand, AnswersByExitStatusAndNeverUsesAShell) {
    EXPECT_TRUE(run_command("true", {}));
    EXPECT_FALSE(run_command("false", {}));
    // A program that can't be started gives the same false as one that exits with a failure; the
    // caller can't tell the two apart.
    EXPECT_FALSE(run_command("/nonexistent/program", {}));
    // A shell would expand this; started directly it is one literal argument.
    EXPECT_TRUE(run_command("test", {"$(false)", "=", "$(false)"}));
}

}  // namespace
}  // namespace tracker
