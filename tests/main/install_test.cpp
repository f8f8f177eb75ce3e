#include "main/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tests/test_dir.hpp"

namespace tracker {
namespace {

namespace fs = std::filesystem;

struct Call {
    std::string program;
    std::vector<std::string> args;
};

class Install : public ::testing::Test {
  public:
    void SetUp() override {
        root_ = qvr_test::fresh_test_dir("qvr-install-");
        fs::create_directories(root_ / "etc/systemd/system");
        fs::create_directories(root_ / "usr/bin");
        fail_.clear();
        env_.root = root_.string();
        env_.out = &out_;
        env_.err = &err_;
        env_.executable = [] { return engine::Result<std::string>("/path/of/exe"); };
        // Records every call and performs mkdir for real, so the files can be written.
        env_.run = [this](const std::string& prog, const std::vector<std::string>& args) {
            calls_.push_back({prog, args});
            if (prog == "mkdir")
                for (size_t i = 1; i < args.size(); ++i) fs::create_directories(args[i]);
            if (auto it = fail_.find(prog + " " + (args.empty() ? "" : args[0])); it != fail_.end())
                return false;
            return true;
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string read(const std::string& p) {
        std::ifstream in(root_.string() + p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int run(uint16_t port = 8080, int64_t retention = 30, uint64_t refresh = 15) {
        return install_service(port, "s3cret", retention, refresh, env_);
    }

    fs::path root_;
    InstallEnv env_;
    std::ostringstream out_, err_;
    std::vector<Call> calls_;
    std::set<std::string> fail_;
};

TEST_F(Install, WritesTheFilesAndRunsTheStepsInOrder) {
    ASSERT_EQ(run(), 0) << err_.str();
    std::string r = root_.string();
    EXPECT_EQ(read("/etc/qvr-tracker/qvr-tracker.env"),
              "PORT=8080\nMASTER_TOKEN=s3cret\nRETENTION=30\nREFRESH=15\n");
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
    EXPECT_EQ(unit.find("s3cret"), std::string::npos);

    std::vector<std::string> seen;
    for (const auto& c : calls_) {
        std::string line = c.program;
        for (const auto& a : c.args) line += " " + a;
        seen.push_back(line);
        EXPECT_EQ(line.find("s3cret"), std::string::npos)
            << "the token never reaches a command line";
    }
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
    fail_ = {"systemctl stop",
             "sh -c",
             "mkdir -p",
             "chmod +x",
             "chown -R",
             "chmod 600",
             "systemctl daemon-reload",
             "systemctl enable"};
    fs::create_directories(root_ / "var/lib/qvr-tracker");
    fs::create_directories(root_ / "etc/qvr-tracker");
    EXPECT_EQ(run(), 0);
    EXPECT_NE(out_.str().find("=== Installation complete ==="), std::string::npos);
}

TEST_F(Install, ReinstallReplacesAnEarlierEnvironmentFileAndNarrowsItsMode) {
    fs::create_directories(root_ / "etc/qvr-tracker");
    std::ofstream(root_ / "etc/qvr-tracker/qvr-tracker.env") << "OLD=1\nlonger old content\n";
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
        size_t calls;
    };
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
        TearDown();
        SetUp();
        calls_.clear();
        out_.str("");
        err_.str("");
        c.setup(*this);
        EXPECT_EQ(run(), 1) << c.err_prefix;
        std::string out = out_.str();
        ASSERT_GE(out.size(), c.out_tail.size());
        EXPECT_EQ(out.substr(out.size() - c.out_tail.size()), c.out_tail);
        EXPECT_EQ(err_.str().substr(0, c.err_prefix.size()), c.err_prefix);
        EXPECT_EQ(calls_.size(), c.calls) << c.err_prefix;
    }
}

TEST_F(Install, TokensThatWouldBreakTheEnvironmentFileAreRefusedBeforeAnyStep) {
    const std::string bad[] = {"a\nPORT=1", "a\rb", std::string("a\0b", 3), "\n"};
    for (const auto& token : bad) {
        calls_.clear();
        out_.str("");
        err_.str("");
        EXPECT_EQ(install_service(8080, token, 30, 15, env_), 1);
        EXPECT_EQ(out_.str(), "");
        EXPECT_EQ(err_.str(),
                  "Error: the token cannot contain a line feed, a carriage return or a NUL byte\n");
        EXPECT_TRUE(calls_.empty());
        EXPECT_FALSE(fs::exists(root_ / "etc/qvr-tracker/qvr-tracker.env"));
    }
    // Other bytes, spaces and '=' included, are written as they are.
    EXPECT_EQ(install_service(8080, "a b=c#\t\xc3\xa9", 30, 15, env_), 0) << err_.str();
    EXPECT_EQ(read("/etc/qvr-tracker/qvr-tracker.env"),
              "PORT=8080\nMASTER_TOKEN=a b=c#\t\xc3\xa9\nRETENTION=30\nREFRESH=15\n");
}

class WriteFileReplacing : public ::testing::Test {
  public:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvr-write-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir_))
            v.push_back(e.path().filename().string());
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
        mode_t old = ::umask(0077);
        auto w = write_file_replacing((dir_ / "f").string(), "x", mode);
        ::umask(old);
        ASSERT_TRUE(w.has_value());
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

TEST_F(WriteFileReplacing, AMissingDirectoryIsAnIoErrorAndLeavesNothing) {
    auto w = write_file_replacing((dir_ / "no/such/f").string(), "x", 0600);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), engine::ErrorKind::Io);
    EXPECT_EQ(w.error().message(), "I/O error: No such file or directory");
    EXPECT_TRUE(names().empty());
}

TEST(RunCommand, AnswersByExitStatusAndNeverUsesAShell) {
    EXPECT_TRUE(run_command("true", {}));
    EXPECT_FALSE(run_command("false", {}));
    EXPECT_FALSE(run_command("/nonexistent/program", {}));
    // A shell would expand this; started directly it is one literal argument.
    EXPECT_TRUE(run_command("test", {"$(false)", "=", "$(false)"}));
}

}  // namespace
}  // namespace tracker
