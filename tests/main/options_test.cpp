/*
 * Checks how startup settings are taken from arguments, environment variables and a .env file,
 * along with the help text and the UTF-8 check. Functions that get their input as arguments are
 * run over tables of cases. The process environment is the state the tests share, so EnvGuard
 * clears the listed variables before a test or case and puts them back afterwards. The Dotenv
 * tests write files into a directory tree, call load_dotenv from some directory in it, and read
 * the result back through getenv and the collected warnings.
 */
#include "main/options.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/test_dir.hpp"

namespace tracker {
namespace {

namespace fs = std::filesystem;

// Sets and restores environment variables around one test.
class EnvGuard {
  public:
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& n : names_) {
            // The value is copied into a string before unsetenv, which may invalidate the pointer
            // getenv returned. A name listed twice does no harm: the second pass finds it unset
            // and leaves the saved value alone.
            if (const char* v = std::getenv(n.c_str())) saved_[n] = v;
            ::unsetenv(n.c_str());
        }
    }
    ~EnvGuard() {
        for (const auto& n : names_) {
            // A name with no saved value was unset at the start, so it is unset again, dropping
            // whatever the test put there. A variable that was set but empty is saved as an empty
            // string and comes back set.
            if (auto it = saved_.find(n); it != saved_.end())
                ::setenv(n.c_str(), it->second.c_str(), 1);
            else
                ::unsetenv(n.c_str());
        }
    }

  private:
    std::vector<std::string> names_;
    std::map<std::string, std::string> saved_;
};

// A variable that a StartupValues case sets must be listed here, or it would stay set for the
// cases after it.
const std::vector<std::string> kVars = {"SERVER_PORT", "RETENTION_DAYS", "REFRESH_SECONDS",
                                        "MASTER_TOKEN"};

TEST(FindOption, TakesTheFirstMatchingArgumentAndTheTextUpToTheSecondEquals) {
    struct Case {
        std::vector<std::string> args;
        std::string key;
        // No match (nullopt) is distinct from a match with empty text: "port=" gives "", "portx=1"
        // gives nullopt.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{"prog", "token=ab=cd"}, "token", "ab"},
        {{"prog", "port="}, "port", ""},
        {{"prog", "port=1", "port=2"}, "port", "1"},
        {{"prog", "Port=8080"}, "port", std::nullopt},
        {{"prog", "portx=1"}, "port", std::nullopt},
        {{"port=9"}, "port", "9"},  // the program's own path is searched too
        {{"prog"}, "token", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_option(c.args, c.key), c.want) << c.args.back();
}

TEST(NumberRule, DigitsWithOneOptionalSignAndWithinRange) {
    EXPECT_EQ(parse_port("+8080"), 8080);
    EXPECT_EQ(parse_port("65535"), 65535);
    EXPECT_EQ(parse_port("0"), 0);
    for (const char* bad : {"", "+", "70000", "-1", " 80", "80 ", "8.0", "1e3", "++1", "abc"})
        EXPECT_EQ(parse_port(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_retention("-5"), -5);
    // The lowest value has a magnitude one above INT64_MAX, so a parser that read the digits as a
    // positive int64_t and then negated them would reject it.
    EXPECT_EQ(parse_retention("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_retention("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_retention("-"), std::nullopt);
    EXPECT_EQ(parse_refresh("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_refresh("18446744073709551616"), std::nullopt);
    // A minus sign is refused for the unsigned value, not wrapped round to UINT64_MAX.
    EXPECT_EQ(parse_refresh("-1"), std::nullopt);
}

TEST(StartupValues, OptionsThenEnvironmentThenDefaults) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // Filled in the order port, retention, refresh, token.
        StartupValues want;
    };
    // A number that does not parse falls through to the next source: "port=abc" with
    // SERVER_PORT=4000 gives 4000, and "port=70000" with nothing set gives 3000. An empty token
    // does not fall through: "token=" hides MASTER_TOKEN and gives "".
    const Case cases[] = {
        {{"prog"}, {}, {3000, 10, 10, ""}},
        {{"prog", "port=abc"}, {{"SERVER_PORT", "4000"}}, {4000, 10, 10, ""}},
        {{"prog", "port=70000"}, {}, {3000, 10, 10, ""}},
        {{"prog", "port=1"}, {{"SERVER_PORT", "4000"}}, {1, 10, 10, ""}},
        {{"prog", "Port=8080"}, {{"SERVER_PORT", "4000"}}, {4000, 10, 10, ""}},
        {{"prog", "retention=-3", "refresh=0"}, {}, {3000, -3, 0, ""}},
        {{"prog"}, {{"RETENTION_DAYS", "30"}, {"REFRESH_SECONDS", "15"}}, {3000, 30, 15, ""}},
        {{"prog", "token="}, {{"MASTER_TOKEN", "env"}}, {3000, 10, 10, ""}},
        {{"prog"}, {{"MASTER_TOKEN", "env"}}, {3000, 10, 10, "env"}},
        {{"prog", "token=a=b"}, {{"MASTER_TOKEN", "env"}}, {3000, 10, 10, "a"}},
        {{"prog"}, {{"MASTER_TOKEN", "bad\xff"}}, {3000, 10, 10, ""}},  // not UTF-8: unset
    };
    for (const auto& c : cases) {
        // Made anew for each case and before the setenv calls; made after them, it would clear the
        // very values the case needs.
        EnvGuard guard(kVars);
        for (const auto& [k, v] : c.env) ::setenv(k.c_str(), v.c_str(), 1);
        StartupValues got = read_startup_values(c.args);
        EXPECT_EQ(got.port, c.want.port);
        EXPECT_EQ(got.retention, c.want.retention);
        EXPECT_EQ(got.refresh, c.want.refresh);
        EXPECT_EQ(got.token, c.want.token);
    }
}

class Dotenv : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = qvr_test::fresh_test_dir("qvr-dotenv-");
        fs::create_directories(root_ / "a" / "b");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Owner-writable only, whatever the umask, or the file would be refused.
    void write(const fs::path& p, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // load_dotenv reads it.
        std::ofstream(p, std::ios::binary) << text;
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    }
    fs::path root_;
    std::ostringstream warnings_;
    // Names each variable the .env texts below set. A leftover would also mislead later tests,
    // since load_dotenv does not replace a variable that is already set.
    EnvGuard guard_{
        {"QVR_T_A", "QVR_T_B", "QVR_T_C", "QVR_T_D", "QVR_T_E", "QVR_T_F", "MASTER_TOKEN"}};
};

TEST_F(Dotenv, FoundInAParentAndNeverOverridesTheEnvironment) {
    // The text starts with a UTF-8 byte order mark, which must be skipped for the first key to be
    // read as QVR_T_A.
    write(root_ / ".env", "\xEF\xBB\xBFQVR_T_A=file\nMASTER_TOKEN=from-file\n");
    ::setenv("MASTER_TOKEN", "from-env", 1);
    load_dotenv(root_ / "a" / "b", warnings_);
    EXPECT_STREQ(std::getenv("QVR_T_A"), "file");
    EXPECT_STREQ(std::getenv("MASTER_TOKEN"), "from-env");
}

TEST_F(Dotenv, NearestRegularFileWinsAndDirectoriesArePassedOver) {
    write(root_ / ".env", "QVR_T_A=far\n");
    fs::create_directories(root_ / "a" / "b" / ".env");  // a directory of that name
    write(root_ / "a" / ".env", "QVR_T_A=near\n");
    load_dotenv(root_ / "a" / "b", warnings_);
    EXPECT_STREQ(std::getenv("QVR_T_A"), "near");
}

TEST_F(Dotenv, StopsAtTheFirstMalformedEntryKeepingEarlierOnes) {
    // The second entry shows what is stripped: the export word, the spaces around the equals sign
    // and the trailing comment, leaving "two words".
    write(root_ / ".env",
          "QVR_T_A=1\n# comment\n\nexport QVR_T_B = two words  # note\nnot an entry\nQVR_T_C=3\n");
    load_dotenv(root_, warnings_);
    EXPECT_STREQ(std::getenv("QVR_T_A"), "1");
    EXPECT_STREQ(std::getenv("QVR_T_B"), "two words");
    EXPECT_EQ(std::getenv("QVR_T_C"), nullptr);
}

TEST_F(Dotenv, QuotedValues) {
    // Single quotes keep # and $ as they stand; double quotes turn \n into a line feed and \" into
    // a quote. The unclosed quote makes the last entry malformed, so its variable stays unset.
    write(root_ / ".env",
          "QVR_T_D='a #b $c'\nQVR_T_E=\"x\\ny \\\"q\\\"\"\nQVR_T_F=\"unterminated\n");
    load_dotenv(root_, warnings_);
    EXPECT_STREQ(std::getenv("QVR_T_D"), "a #b $c");
    EXPECT_STREQ(std::getenv("QVR_T_E"), "x\ny \"q\"");
    EXPECT_EQ(std::getenv("QVR_T_F"), nullptr);
}

TEST(DotenvOwner, WhoMayOwnAndWriteTheFile) {
    struct Case {
        uid_t owner;
        mode_t mode;
        uid_t me;
        const char* refusal;  // null: accepted
    };
    // The owner must be the user or root, and neither group nor others may have the write bit.
    // Ownership is reported first: 1001 with 0666 breaks both rules and gets the owner message.
    // Running as root does not widen the rule, as 1001 is refused for user 0 too.
    const Case cases[] = {
        {1000, 0600, 1000, nullptr},
        {1000, 0644, 1000, nullptr},
        {0, 0644, 1000, nullptr},  // root's file
        {0, 0600, 0, nullptr},
        {1001, 0600, 1000, "belongs to another user"},
        {1001, 0600, 0, "belongs to another user"},
        {1000, 0620, 1000, "can be written by other users than its owner"},
        {1000, 0602, 1000, "can be written by other users than its owner"},
        {0, 0666, 1000, "can be written by other users than its owner"},
        {1001, 0666, 1000, "belongs to another user"},
    };
    for (const auto& c : cases) {
        // The file type bit is added so that the mode looks like the st_mode of a regular file.
        auto got = check_dotenv_owner("/w/.env", c.owner, S_IFREG | c.mode, c.me);
        SCOPED_TRACE(testing::Message()
                     << c.owner << " " << std::oct << c.mode << " " << std::dec << c.me);
        if (!c.refusal) {
            EXPECT_TRUE(got.has_value());
            continue;
        }
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), std::string("File access denied: /w/.env ") + c.refusal);
    }
}

TEST_F(Dotenv, AFileOthersCanWriteIsIgnoredWithAWarningAndEndsTheSearch) {
    write(root_ / ".env", "QVR_T_A=far\n");
    write(root_ / "a" / ".env", "QVR_T_A=near\nQVR_T_B=near\n");
    for (auto mode : {fs::perms::group_write, fs::perms::others_write}) {
        fs::permissions(root_ / "a" / ".env",
                        fs::perms::owner_read | fs::perms::owner_write | mode);
        // Cleared so that the comparison sees this round's warning alone.
        warnings_.str("");
        load_dotenv(root_ / "a" / "b", warnings_);
        // Unset, not "far": after refusing the nearer file the search does not go on to the one in
        // root_.
        EXPECT_EQ(std::getenv("QVR_T_A"), nullptr);
        EXPECT_EQ(std::getenv("QVR_T_B"), nullptr);
        EXPECT_EQ(warnings_.str(),
                  "Ignoring .env: File access denied: " + (root_ / "a" / ".env").string() +
                      " can be written by other users than its owner\n");
    }
    // The same file with mode 0640 is now loaded, so the mode alone caused the refusals above.
    fs::permissions(root_ / "a" / ".env",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    warnings_.str("");
    load_dotenv(root_ / "a" / "b", warnings_);
    EXPECT_STREQ(std::getenv("QVR_T_A"), "near");
    EXPECT_EQ(warnings_.str(), "");
}

TEST_F(Dotenv, AFileOfAnotherUserIsIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    write(root_ / ".env", "QVR_T_A=other\n");
    // Mode 0600 leaves the owner as the sole ground for refusal.
    fs::permissions(root_ / ".env", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::chown((root_ / ".env").c_str(), 12345, 12345), 0);
    load_dotenv(root_, warnings_);
    EXPECT_EQ(std::getenv("QVR_T_A"), nullptr);
    EXPECT_EQ(warnings_.str(), "Ignoring .env: File access denied: " + (root_ / ".env").string() +
                                   " belongs to another user\n");
}

TEST(HelpText, TwentyEightLinesWithTheFixedTexts) {
    std::string_view h = help_text();
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < h.size()) {
        size_t e = h.find('\n', pos);
        // Has to stop the test: npos + 1 wraps to 0, and the loop would start over without end.
        ASSERT_NE(e, std::string_view::npos) << "every line ends with a line feed";
        lines.push_back(h.substr(pos, e - pos));
        pos = e + 1;
    }
    // Fatal on a mismatch, because the checks below index up to lines[27].
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[0], "QVR Tracker - Real-time dashboard for QVR test executions");
    EXPECT_EQ(lines[6], "  port=PORT          Server port (default: 3000)");
    EXPECT_EQ(lines[13], "  help, --help, -h   Show this help message");
    EXPECT_EQ(lines[20], "SERVICE MANAGEMENT (after install):");
    EXPECT_EQ(lines[27], "CONFIG FILE: /etc/qvr-tracker/qvr-tracker.env");
    // The three examples share one token placeholder.
    EXPECT_EQ(lines[16], "  qvr-tracker token=secret");
    EXPECT_EQ(lines[17], "  qvr-tracker port=8080 token=secret retention=30");
    EXPECT_EQ(lines[18], "  sudo ./qvr-tracker install token=secret");
}

TEST(Utf8, RejectsMalformedSequences) {
    // Covers characters of one, two, three and four bytes.
    EXPECT_TRUE(is_valid_utf8("héllo €𝄞"));
    // In order: a byte that never occurs in UTF-8, a lead byte with nothing after it, an overlong
    // form of "/", the surrogate U+D800, and U+110000, one past the last code point.
    for (std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad));
}

}  // namespace
}  // namespace tracker
