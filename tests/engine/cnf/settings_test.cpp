// Reading engine settings from the environment and the file access check.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/cnf/env.hpp"
#include "engine/cnf/file_access.hpp"
#include "engine/cnf/settings.hpp"
#include "tests/test_dir.hpp"

namespace engine::cnf {
namespace {

namespace fs = std::filesystem;

// Stands in for the process environment. The returned function owns the map, so it may outlive the
// call, and the transparent comparator lets `find` take a string view. A missing name gives no
// value, which keeps unset apart from set but empty.
EnvLookup lookup(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Unset is modelled by a null text.
struct IntCase {
    const char* text;
    // A number too large for 32 bits gives the default and is not cut down to its low bits.
    uint64_t u32;  // read_u32 with default 500
    uint64_t u64;  // read_u64 with default 500
};

TEST(SettingRead, UnsignedIntegers) {
    // One leading plus and leading zeros are accepted, but no white space, minus sign, exponent,
    // prefix or separator, not even in `-0`. At the edges, 4294967296 is 2^32 and fits only the
    // wider reader, while 18446744073709551616 is 2^64 and fits neither.
    const IntCase cases[] = {
        {nullptr, 500, 500},
        {"200", 200, 200},
        {"+200", 200, 200},
        {"0200", 200, 200},
        {"0", 0, 0},
        {" 200", 500, 500},
        {"200 ", 500, 500},
        {"2e2", 500, 500},
        {"-1", 500, 500},
        {"-0", 500, 500},
        {"", 500, 500},
        {"+", 500, 500},
        {"-", 500, 500},
        {"++1", 500, 500},
        {"0x10", 500, 500},
        {"1_000", 500, 500},
        {"4294967295", 4294967295, 4294967295},
        {"4294967296", 500, 4294967296},
        {"18446744073709551615", 500, 18446744073709551615ull},
        {"18446744073709551616", 500, 500},
        {"\xff"
         "1",
         500, 500},  // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        // A null text leaves the name out of the map altogether, while an empty text stays in it
        // as a set variable.
        auto env = c.text ? lookup({{"V", c.text}}) : lookup({});
        EXPECT_EQ(read_u32(env, "V", 500), c.u32);
        EXPECT_EQ(read_u64(env, "V", 500), c.u64);
    }
}

TEST(SettingRead, BooleansAndPresence) {
    struct Case {
        const char* text;
        bool boolean;   // read_bool with default false
        bool presence;  // read_presence
    };
    // The two readers part on most texts: only the exact word `true` turns the boolean on, while
    // presence asks only whether there is readable text, so even `false` and the empty string
    // count.
    const Case cases[] = {
        {nullptr, false, false}, {"true", true, true},   {"false", false, true},
        {"TRUE", false, true},   {"True", false, true},  {"1", false, true},
        {"yes", false, true},    {" true", false, true}, {"", false, true},
        {"\xc3(", false, false},  // not UTF-8 counts as absent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        auto env = c.text ? lookup({{"V", c.text}}) : lookup({});
        EXPECT_EQ(read_bool(env, "V", false), c.boolean);
        EXPECT_EQ(read_presence(env, "V"), c.presence);
    }
    // With a default of false, a text that is no boolean cannot be told from one read as false.
    // The default of true shows that such a text falls back.
    EXPECT_TRUE(read_bool(lookup({{"V", "nope"}}), "V", true));
}

TEST(SettingRead, PowerOfTwo) {
    // The text is the exponent, and so is the default: 20 gives 2^20 = 1048576 and `10` gives
    // 1024. The highest exponent a 64-bit result can hold is 63, so `64` falls back to the
    // default.
    const std::pair<const char*, uint64_t> cases[] = {
        {nullptr, 1048576}, {"many", 1048576},         {"0", 1},        {"10", 1024},
        {"32", 4294967296}, {"63", uint64_t{1} << 63}, {"64", 1048576}, {"4294967295", 1048576},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text ? text : "(unset)");
        auto env = text ? lookup({{"V", text}}) : lookup({});
        EXPECT_EQ(read_power_of_two(env, "V", 20), want);
    }
}

TEST(Utf8, LossyReplacesOnlyInvalidSequences) {
    // The bytes c3 a9 form one valid character and pass through unchanged.
    EXPECT_EQ(utf8_lossy("a\xc3\xa9z"), "a\xc3\xa9z");
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a\xef\xbf\xbd"
              "b");
    // Each byte of a broken sequence gets a replacement character of its own, ef bf bd: three for
    // these three bytes and two for the two below.
    EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
    EXPECT_EQ(utf8_lossy("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");                  // cut short
}

class FileAccess : public ::testing::Test {
  protected:
    // The names `a` and `ab` are chosen so that one is a text prefix of the other, which a check
    // by characters instead of components would confuse.
    void SetUp() override {
        root_ = qvr_test::fresh_test_dir("cnf_test_");
        fs::create_directories(root_ / "a" / "b");
        fs::create_directories(root_ / "ab");
        std::ofstream(root_ / "a" / "b" / "file.txt") << "x";
        std::ofstream(root_ / "ab" / "file.txt") << "x";
        // This has to wait until the directory exists, since `canonical` fails on a missing path.
        // The tests compare against resolved paths, and a symbolic link above the test directory
        // would make them differ.
        root_ = fs::canonical(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(FileAccess, AllowListResolvesTrimsAndDrops) {
    auto a = root_ / "a";
    // Separators alone give an empty list.
    EXPECT_TRUE(read_path_list(lookup({{"L", " ; ;;\t"}}), "L").empty());
    EXPECT_TRUE(read_path_list(lookup({}), "L").empty());
    // Padding (including a non-ASCII space), a missing entry and a relative path with "..".
    auto text = "  " + a.string() + "\xe3\x80\x80 ;" + (root_ / "missing").string() + ";" +
                (root_ / "ab" / ".." / "a").string();
    // Three entries go in and two come out: the padded one is trimmed to `a`, the missing one is
    // dropped without an error, and `ab/..` resolves to `a` again.
    auto list = read_path_list(lookup({{"L", text}}), "L");
    ASSERT_EQ(list.size(), 2u);  // duplicates kept, in order
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], a);
}

TEST_F(FileAccess, ChecksWholeComponents) {
    const fs::path list[] = {root_ / "a"};
    struct Case {
        fs::path path;
        bool allowed;
    };
    // The third path passes through `ab` but resolves into `a`, so the `..` must be worked out
    // before the comparison. The parent of an allowed directory is not allowed itself.
    const Case cases[] = {
        {root_ / "a", true},
        {root_ / "a" / "b" / "file.txt", true},
        {root_ / "ab" / ".." / "a" / "b", true},
        {root_ / "ab" / "file.txt", false},
        {root_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = check_file_access(c.path, list);
        if (c.allowed) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            // On success the caller gets the resolved path, and not the one it passed in.
            EXPECT_EQ(r.value(), fs::canonical(c.path));
        } else {
            ASSERT_FALSE(r.has_value());
            // The path as the caller gave it, not its canonical form.
            EXPECT_EQ(r.error().message(), "File access denied: " + c.path.string());
        }
    }
}

TEST_F(FileAccess, MissingPathIsAnIoErrorWhateverTheList) {
    const fs::path list[] = {root_ / "a"};
    // The missing file lies inside the allowed directory, and is tried with no list and with one,
    // so the error comes from resolving the path and not from the list.
    for (auto allow : {std::span<const fs::path>{}, std::span<const fs::path>(list)}) {
        auto r = check_file_access(root_ / "a" / "nothing", allow);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is(ErrorKind::Io));
        EXPECT_TRUE(r.error().message().starts_with("I/O error: ")) << r.error().message();
    }
    // With an empty list every existing path is allowed.
    EXPECT_TRUE(check_file_access(root_ / "ab", {}).has_value());
}

// The process-wide accessors: this executable is the first and only user of these settings.
TEST(Settings, ReadOnceFromTheProcessEnvironment) {
    ::setenv("NIMBRAL_NORMAL_FETCH_SIZE", "+200", 1);
    ::setenv("NIMBRAL_MAX_CONCURRENT_TASKS", "0", 1);
    ::setenv("NIMBRAL_INDEXING_BATCH_SIZE", "0", 1);
    ::setenv("NIMBRAL_GENERATION_ALLOCATION_LIMIT", "10", 1);
    ::setenv("NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS", "false", 1);
    ::unsetenv("NIMBRAL_INSECURE_FORWARD_ACCESS_ERRORS");
    ::unsetenv("NIMBRAL_MAX_COMPUTATION_DEPTH");
    // The value set above is `+200`, so the accessor takes the same forms as the integer reader.
    EXPECT_EQ(NORMAL_FETCH_SIZE(), 200u);
    // A concurrency bound or batch of 0 would end its loop at once.
    EXPECT_EQ(MAX_CONCURRENT_TASKS(), 1u);
    EXPECT_EQ(INDEXING_BATCH_SIZE(), 1u);
    // This setting is an exponent: 10 gives 2^10 = 1024.
    EXPECT_EQ(GENERATION_ALLOCATION_LIMIT(), 1024u);
    // The variable holds `false`, yet the setting is on, because it is read by presence.
    EXPECT_TRUE(SKIP_IMPORT_SUCCESS_RESULTS());
    EXPECT_FALSE(INSECURE_FORWARD_ACCESS_ERRORS());
    EXPECT_EQ(MAX_COMPUTATION_DEPTH(), 120u);

    // Later changes to the environment are not seen.
    ::setenv("NIMBRAL_NORMAL_FETCH_SIZE", "7", 1);
    ::setenv("NIMBRAL_MAX_COMPUTATION_DEPTH", "5", 1);
    // The first call fixes the value for the life of the process, so a test must set its variables
    // before any accessor it uses is called. This holds for a default as well, as the next line
    // shows.
    EXPECT_EQ(NORMAL_FETCH_SIZE(), 200u);
    EXPECT_EQ(MAX_COMPUTATION_DEPTH(), 120u);
}

TEST(Settings, Defaults) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and must return exactly this
        // type. Those around an accessor of another type name the return type to widen it.
        uint64_t (*read)();
        uint64_t want;
    };
    const Case cases[] = {
        {"NIMBRAL_COUNT_BATCH_SIZE", []() -> uint64_t { return COUNT_BATCH_SIZE(); }, 10000},
        {"NIMBRAL_REGEX_CACHE_SIZE", [] { return REGEX_CACHE_SIZE(); }, 1000},
        {"NIMBRAL_REGEX_SIZE_LIMIT", [] { return REGEX_SIZE_LIMIT(); }, 10485760},
        {"NIMBRAL_EXPORT_BATCH_SIZE", []() -> uint64_t { return EXPORT_BATCH_SIZE(); }, 1000},
        {"NIMBRAL_DATASTORE_CACHE_SIZE", [] { return DATASTORE_CACHE_SIZE(); }, 1000},
        {"NIMBRAL_IDIOM_RECURSION_LIMIT", [] { return IDIOM_RECURSION_LIMIT(); }, 256},
        {"NIMBRAL_TRANSACTION_CACHE_SIZE", [] { return TRANSACTION_CACHE_SIZE(); }, 10000},
        {"NIMBRAL_MAX_QUERY_PARSING_DEPTH", []() -> uint64_t { return MAX_QUERY_PARSING_DEPTH(); },
         20},
        {"NIMBRAL_MAX_OBJECT_PARSING_DEPTH",
         []() -> uint64_t { return MAX_OBJECT_PARSING_DEPTH(); }, 100},
        {"NIMBRAL_MIGRATION_TABLE_PROBE_COUNT", [] { return MIGRATION_TABLE_PROBE_COUNT(); }, 1024},
        {"NIMBRAL_EXTERNAL_SORTING_BUFFER_LIMIT", [] { return EXTERNAL_SORTING_BUFFER_LIMIT(); },
         50000},
        {"NIMBRAL_MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE",
         []() -> uint64_t { return MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE(); }, 1000},
        {"NIMBRAL_FUNCTION_OUTPUT_LIMIT", [] { return FUNCTION_OUTPUT_LIMIT(); }, 1073741824},
        {"NIMBRAL_STATEMENT_OUTPUT_LIMIT", [] { return STATEMENT_OUTPUT_LIMIT(); }, 4294967296},
        {"NIMBRAL_HASH_MEMORY_LIMIT", [] { return HASH_MEMORY_LIMIT(); }, 1610612736},
    };
    // All names are cleared before the first read, as an accessor keeps what it first saw. For the
    // same reason this table shares no setting with the test above, whose values would still be in
    // force.
    for (const auto& c : cases) ::unsetenv(c.name);
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.want) << c.name;
}

}  // namespace
}  // namespace engine::cnf
