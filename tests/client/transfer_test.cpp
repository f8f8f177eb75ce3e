// The router's export and import commands over real stores in temporary directories.
#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "client/command.hpp"
#include "engine/cnf/settings.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace client {
namespace transfer_test {

namespace sql = engine::sql;
namespace C = command;

std::string shown(const ClientResult<CommandReply>& r) {
    if (!r) return r.error().message();
    if (const auto* o = std::get_if<sql::Value>(&r->reply)) return o->to_string();
    return "query";
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Whether `s` is well-formed UTF-8, by the table of RFC 3629.
bool is_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

struct Connection {
    Connection() {
        state.datastore = std::make_shared<const engine::ds::Datastore>(
            engine::ds::Datastore::open("rocksdb://" + dir.path() + "/db").value());
        state.session.ns = "test_ns";
        state.session.db = "qvr_db";
    }
    std::string run(Command c) { return shown(local::router(std::move(c), state)); }
    std::string query(const char* text) {
        auto r = local::router({C::RawQuery{text, {}}}, state);
        if (!r) return r.error().message();
        std::string out;
        for (const auto& [i, result] : std::get<Response>(r->reply).results)
            out += (result.second ? result.second->to_string() : result.second.error().message()) +
                   ";";
        return out;
    }
    kvs_test::TempDir dir;
    RouterState state;
};

class TransferTest : public ::testing::Test {
  protected:
    kvs_test::TempDir files;
    std::filesystem::path file(const char* name) {
        return std::filesystem::path(files.path()) / name;
    }

    // The error of the import of `text` into `c`, which must fail naming a statement.
    std::optional<api::Error> failed_import(Connection& c, const std::string& text) {
        const auto path = file("case.nql");
        std::ofstream(path) << text;
        const ClientResult<CommandReply> r = local::router({C::ImportFile{path}}, c.state);
        if (r || !r.error().is_api(api::ErrorKind::ImportFailed)) {
            ADD_FAILURE() << "not a failed import: " << shown(r);
            return std::nullopt;
        }
        return r.error().api();
    }

    // Runs the current test again in a child that has NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS set
    // (a process reads it once), unless this one has it: the import's answers must not change
    // with it but for the successes it leaves out.
    void expect_the_same_with_successes_skipped() {
        if (engine::cnf::SKIP_IMPORT_SUCCESS_RESULTS()) return;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = ::fmt::format("{}.{}", info->test_suite_name(), info->name());
        const auto log = file("skipping.log");
        const pid_t pid = kvs_test::spawn_this_test(test, {"NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS=1"},
                                                    log.string());
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string output = read_file(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    output.find("[  PASSED  ] 1 test.") != std::string::npos)
            << "with NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS set:\n"
            << output;
    }
};

TEST_F(TransferTest, AnExportedFileImportsIntoAFreshStoreAsTheSameDatabase) {
    Connection a;
    a.query(
        "DEFINE TABLE execution SCHEMAFULL; DEFINE FIELD status ON execution TYPE string; "
        "CREATE execution:1 SET status = 'running'; CREATE test:⟨x y⟩ SET at = "
        "d'2024-01-01T00:00:00Z', "
        "n = 1.5dec; RELATE execution:1->ran->test:⟨x y⟩");
    const auto first = file("first.nql");
    EXPECT_EQ(a.run({C::ExportFile{first, nullptr}}), "NONE");
    const std::string text = read_file(first);
    EXPECT_TRUE(text.starts_with("-- ------------------------------\n-- OPTION\n"));
    EXPECT_NE(text.find("INSERT RELATION [ "), std::string::npos);
    // Owner-only: the text holds password hashes and keys.
    EXPECT_EQ(std::filesystem::status(first).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    Connection b;
    EXPECT_EQ(b.run({C::ImportFile{first}}), "NONE");
    const auto second = file("second.nql");
    EXPECT_EQ(b.run({C::ExportFile{second, nullptr}}), "NONE");
    EXPECT_EQ(read_file(second), text);
    EXPECT_EQ(b.query("SELECT * FROM execution, test, ran"),
              a.query("SELECT * FROM execution, test, ran"));
    EXPECT_EQ(files_in(files.path()), (std::vector<std::string>{"first.nql", "second.nql"}));
}

TEST_F(TransferTest, AFailedExportLeavesTheTargetAsItWas) {
    Connection a;
    a.query("CREATE t:1");
    // A record whose stored form cannot be read makes the export fail after its first lines.
    {
        auto tx = a.state.datastore->transaction(true, engine::ds::LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(engine::key::thing::Thing("test_ns", "qvr_db", "t", sql::Id::number(2)),
                            std::vector<uint8_t>{0x01, 0xff})
                        .has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    const auto target = file("backup.nql");
    { std::ofstream(target) << "the previous backup"; }
    const std::string failed = a.run({C::ExportFile{target, nullptr}});
    EXPECT_TRUE(failed.starts_with("Versioned error: ")) << failed;
    EXPECT_EQ(read_file(target), "the previous backup");
    EXPECT_EQ(files_in(files.path()), (std::vector<std::string>{"backup.nql"}));

    const auto fresh = file("never.nql");
    EXPECT_TRUE(a.run({C::ExportFile{fresh, nullptr}}).starts_with("Versioned error: "));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(files_in(files.path()), (std::vector<std::string>{"backup.nql"}));
}

TEST_F(TransferTest, FilesThatCannotBeOpened) {
    Connection a;
    const auto missing = file("no/such/dir.nql");
    EXPECT_EQ(a.run({C::ExportFile{missing, nullptr}}),
              "Failed to open `" + missing.string() + "`: No such file or directory");
    EXPECT_EQ(a.run({C::ImportFile{missing}}),
              "Failed to open `" + missing.string() + "`: No such file or directory");
}

TEST_F(TransferTest, AFailedImportSaysWhichStatementAndHowManyWentBefore) {
    Connection a;
    const auto empty = file("empty.nql");
    std::ofstream(empty).close();
    EXPECT_EQ(a.run({C::ImportFile{empty}}), "NONE");

    const auto text = file("dup.nql");
    std::ofstream(text)
        << "OPTION IMPORT;\nCREATE a:1;\n\nCREATE a:2;\nCREATE a:1 SET x = 1;\nCREATE a:3;\n";
    EXPECT_EQ(a.run({C::ImportFile{text}}),
              "The import failed at the statement on line 5 (CREATE a:1 SET x = 1;) after 2 "
              "statements were applied: Database record `a:1` already exists");
    // The statements before it stay applied, and those after it ran too.
    EXPECT_EQ(a.query("SELECT VALUE id FROM a"), "[a:1, a:2, a:3];");

    // Inside a transaction the statement that failed answers, not those it took with it.
    const auto block = file("block.nql");
    std::ofstream(block) << "BEGIN;\nCREATE b:1;\nCREATE a:2;\nCOMMIT;\n";
    EXPECT_EQ(a.run({C::ImportFile{block}}),
              "The import failed at the statement on line 3 (CREATE a:2;) after 0 statements "
              "were applied: Database record `a:2` already exists");
    EXPECT_EQ(a.query("SELECT VALUE id FROM b"), "[];");

    // A BEGIN inside an open transaction fails the block where it stands, not at the
    // statement after it.
    const auto nested = file("nested.nql");
    std::ofstream(nested) << "OPTION IMPORT;\nBEGIN;\nCREATE c:1;\nBEGIN;\nCREATE c:2;\nCOMMIT;\n";
    EXPECT_EQ(a.run({C::ImportFile{nested}}),
              "The import failed at the statement on line 4 (BEGIN;) after 0 statements were "
              "applied: The query was not executed due to a failed transaction. Tried to start a "
              "transaction while another transaction was open");
    EXPECT_EQ(a.query("SELECT VALUE id FROM c"), "[];");
}

// The count of a failed import is of the statements whose writes stay: none of a block that
// the failure ended, that a CANCEL undid or that failed before it; every statement outside a
// block before the failure. BEGIN, COMMIT, CANCEL and OPTION are not counted.
TEST_F(TransferTest, AFailedImportCountsOnlyTheStatementsItKept) {
    struct Case {
        const char* name;
        const char* text;
        int64_t line;
        uint64_t applied;
        const char* ids;  // what the store holds after it
    };
    const Case cases[] = {
        {"a parse error ends a second block",
         "OPTION IMPORT;\nBEGIN;\nINSERT [ { id: t:1 } ];\nINSERT [ { id: t:2 } ];\nCOMMIT;\n"
         "BEGIN;\nINSERT [ { id: t:3 } ];\nINSERT [ { id: t:4 } ];\nINSERT [ { id: t:5 }\n",
         9, 2, "[t:1, t:2]"},
        {"a parse error in a first block",
         "OPTION IMPORT;\nBEGIN;\nINSERT [ { id: t:1 } ];\nINSERT [ { id: t:2 } ];\n"
         "INSERT [ { id: t:3 } ];\nthis is no statement;\n",
         6, 0, "[]"},
        {"a failure outside any block",
         "OPTION IMPORT;\nINSERT [ { id: t:1 } ];\nBEGIN;\nINSERT [ { id: t:2 } ];\nCOMMIT;\n"
         "INSERT [ { id: t:3 } ];\nINSERT [ { id t:4 } ];\nINSERT [ { id: t:5 } ];\n",
         7, 3, "[t:1, t:2, t:3]"},
        {"a cancelled block before a failure",
         "INSERT [ { id: t:1 } ];\nBEGIN;\nINSERT [ { id: t:2 } ];\nINSERT [ { id: t:3 } ];\n"
         "CANCEL;\nINSERT [ { id: t:4 } ];\nCREATE t:1;\n",
         7, 2, "[t:1, t:4]"},
        {"a statement failing in a block answers before a later failure",
         "BEGIN;\nINSERT [ { id: t:1 } ];\nTHROW 'no';\nCOMMIT;\nINSERT [ { id: t:2 } ];\n"
         "BEGIN;\nINSERT [ { id: t:3 } ];\nINSERT [ { id: t:4 }\n",
         3, 0, "[t:2]"},
        // A block's RETURN answers for the block; the statements before it stay all the same,
        // and it counts as one of them. Those after it in the block do not run.
        {"a block's RETURN", "BEGIN;\nCREATE t:1;\nCREATE t:2;\nRETURN 1;\nCOMMIT;\nTHROW \"x\";\n",
         6, 3, "[t:1, t:2]"},
        {"statements after a block's RETURN",
         "BEGIN;\nCREATE t:1;\nRETURN 1;\nCREATE t:2;\nCOMMIT;\nRETURN 2;\nCREATE t:1;\n", 7, 3,
         "[t:1]"},
        {"a committed block among statements",
         "CREATE t:1;\nCREATE t:2;\nBEGIN;\nCREATE t:3;\nCOMMIT;\nCREATE t:1;\n", 6, 3,
         "[t:1, t:2, t:3]"},
        // LET and USE count as any statement: outside a block when they succeed, inside one
        // when it commits.
        {"LET and USE outside and inside a committed block",
         "LET $a = 1;\nUSE NS test_ns DB qvr_db;\nBEGIN;\nLET $b = 2;\nUSE NS test_ns DB qvr_db;\n"
         "CREATE t:1 SET a = $a, b = $b;\nCOMMIT;\nRETURN $b;\nTHROW 'x';\n",
         9, 6, "[t:1]"},
        {"LET and USE inside a cancelled block",
         "BEGIN;\nLET $b = 2;\nUSE NS test_ns DB qvr_db;\nCREATE t:1;\nCANCEL;\nCREATE t:2;\n"
         "THROW 'x';\n",
         7, 1, "[t:2]"},
        {"a failing LET", "LET $a = 1;\nLET $b = <int> 'x';\nCREATE t:1;\n", 2, 1, "[t:1]"},
    };
    for (const Case& c : cases) {
        Connection a;
        const std::optional<api::Error> e = failed_import(a, c.text);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->number, c.line) << c.name;
        EXPECT_EQ(e->count, c.applied) << c.name << ": " << e->message();
        EXPECT_EQ(a.query("SELECT VALUE id FROM t"), std::string(c.ids) + ";") << c.name;
    }
    expect_the_same_with_successes_skipped();
}

// A failure names the line where the failing statement's first token stands: blanks,
// semicolons and comments of every form before it are skipped as the parser skips them.
TEST_F(TransferTest, AFailureNamesTheFailingStatementPastEveryComment) {
    struct Case {
        const char* name;
        std::string text;
        int64_t line;
        std::string head;
    };
    const Case cases[] = {
        {"a block comment", "CREATE a:1;\n\n/* a block\ncomment */\n}}} bad;\n", 5, "}}} bad;"},
        {"every form", "CREATE a:1;\n-- one\n# two\n// three\n/* four */ ;; /* five\n*/ }}} bad;\n",
         6, "}}} bad;"},
        {"a comment longer than a read", "CREATE a:1; /*" + std::string(9000, '\n') + "*/ }}} bad;",
         9001, "}}} bad;"},
        {"comment marks inside the statement", "CREATE a:1;\n\nCREATE a:1 SET x = '/* -- #';\n", 3,
         "CREATE a:1 SET x = '/* -- #';"},
        {"a head cut at a character's end",
         "CREATE a:1;\nCREATE a:1 SET x = '" + std::string(59, 'x') + "\u00e9\u00e9\u00e9';\n", 2,
         "CREATE a:1 SET x = '" + std::string(59, 'x')},
    };
    for (const Case& c : cases) {
        Connection a;
        const std::optional<api::Error> e = failed_import(a, c.text);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->number, c.line) << c.name;
        EXPECT_EQ(e->text, c.head) << c.name;
        EXPECT_EQ(e->count, 1u) << c.name;
    }
}

// A statement that fails to parse with more of the file after it fails the import at once: the
// rest is not read. The file is a pipe that a writer goes on filling with 64 MiB of statements
// after the failing one; the import answers while the writer has handed over no more than the
// first read window and what the pipe holds, and the failure reads as the same text run as one
// query fails.
TEST_F(TransferTest, ABadStatementFailsTheImportBeforeTheRestOfTheFileIsRead) {
    struct Case {
        const char* name;
        std::string text;
        int64_t line;
        std::string head;
        uint64_t applied;
        // The error's message where it is not the one the text gives run as one query.
        std::string detail;
    };
    const Case cases[] = {
        {"a bad first statement", "}}} bad;\n", 1, "}}} bad;", 0, ""},
        {"after statements that ran", "CREATE a:1;\nCREATE a:2;\nRETURN (1 + ]);\n", 3,
         "RETURN (1 + ]);", 2, ""},
        {"invalid text in a string", "CREATE a:1;\nTHROW \"\xff\xfe bad\";\n", 2,
         "THROW \"\xef\xbf\xbd\xef\xbf\xbd bad\";", 1, ""},
        {"a missing semicolon", "CREATE a:1 CREATE a:2;\n", 1, "CREATE a:1 CREATE a:2;", 0,
         "Parse error: Unexpected token `CREATE` expected the query to end.\n --> [1:12]\n  |\n1 | "
         "CREATE a:1 CREATE a:2;\n  |            ^^^^^^ maybe forgot a semicolon after the "
         "previous statement?\n"},
    };
    // A write to a pipe that the import closed fails, not the process.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    const auto line = [](uint64_t n) { return ::fmt::format("CREATE t:{} SET name = 'line';\n", n); };
    constexpr size_t kTotal = size_t{64} << 20;
    for (const Case& c : cases) {
        Connection a;
        const auto path = file("pipe.nql");
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        std::atomic<size_t> written{0};
        std::thread writer([&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            std::string chunk = c.text;
            uint64_t n = 0;
            while (written < kTotal) {
                while (chunk.size() < 65536) chunk += line(n++);
                for (size_t at = 0; at < chunk.size();) {
                    const ssize_t w = ::write(fd, chunk.data() + at, chunk.size() - at);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) {
                        ::close(fd);
                        return;
                    }
                    at += static_cast<size_t>(w);
                    written += static_cast<size_t>(w);
                }
                chunk.clear();
            }
            ::close(fd);
        });
        const ClientResult<CommandReply> r = local::router({C::ImportFile{path}}, a.state);
        writer.join();
        ASSERT_FALSE(r) << c.name;
        ASSERT_TRUE(r.error().is_api(api::ErrorKind::ImportFailed)) << r.error().message();
        const api::Error e = r.error().api();
        EXPECT_EQ(e.number, c.line) << c.name;
        EXPECT_EQ(e.text, c.head) << c.name;
        EXPECT_EQ(e.count, c.applied) << c.name;
        const std::string one_query = a.query((c.text + line(0) + line(1)).c_str());
        EXPECT_EQ(e.detail, c.detail.empty() ? one_query : c.detail) << c.name;
        EXPECT_TRUE(is_utf8(e.message())) << c.name;
        EXPECT_LT(written.load(), size_t{4} << 20) << c.name << ": the import read on";
    }
    ::sigaction(SIGPIPE, &before, nullptr);
}

// A failure's head and message are valid text: bytes that are no UTF-8 are read as U+FFFD, as
// the error's own snippets show them, and each character of the first line up to the head's 80
// bytes is kept whole.
TEST_F(TransferTest, AFailureNamesItsStatementInValidText) {
    const std::string r = "\xef\xbf\xbd";
    std::string stray = "THROW \"";
    for (int i = 0; i < 24; ++i) stray += r;
    const struct {
        const char* name;
        std::string statement;
        std::string head;
    } cases[] = {
        {"invalid bytes in a string", "THROW \"\xff\xfe bad\";", "THROW \"" + r + r + " bad\";"},
        {"stray continuation bytes after a quote", "THROW \"" + std::string(100, '\x80') + "\";",
         stray},
        {"invalid bytes after a failing statement", "THROW 'stop'; -- \xc0\xaf",
         "THROW 'stop'; -- " + r + r},
        {"an emoji across the 80th byte", "THROW '" + std::string(70, 'a') + "\U0001F642';",
         "THROW '" + std::string(70, 'a')},
    };
    for (const auto& c : cases) {
        Connection a;
        const std::optional<api::Error> e = failed_import(a, "CREATE a:1;\n" + c.statement + "\n");
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->number, 2) << c.name;
        EXPECT_EQ(e->text, c.head) << c.name;
        EXPECT_EQ(e->count, 1u) << c.name;
        EXPECT_TRUE(is_utf8(e->message())) << c.name << ": " << e->message();
        EXPECT_NE(e->message().find("(" + c.head + ")"), std::string::npos) << e->message();
    }
}

// A last statement without its semicolon is read once, whole, whatever it ends in: nothing
// inside its last literal runs as statements, and the import stores what the same text stores
// run as one query.
TEST_F(TransferTest, ALastStatementWithoutItsSemicolonIsReadOnceWhole) {
    const char* const kLast[] = {
        "CREATE note:1 SET text = 'hello; DELETE t; CREATE t:9 SET by = \"string\"; RETURN '",
        "CREATE note:1 SET text = \"hello; DELETE t; CREATE t:9 SET by = 'string'; RETURN \"",
        "CREATE note:1 SET text = s'; DELETE t; CREATE t:9; '",
        "CREATE note:1 SET text = s\"; DELETE t; CREATE t:9; \"",
        "CREATE note:1 SET text = 'it\\'s; DELETE t; CREATE t:9; \\\\'",
        "CREATE note:1 SET at = d'2024-01-01T00:00:00Z'",
        "CREATE note:1 SET at = d\"2024-01-01T00:00:00.123456789+02:00\"",
        "CREATE note:1 SET u = u'0191b8ae-3c6a-7000-8000-000000000001'",
        "CREATE note:1 SET u = u\"0191b8ae-3c6a-7000-8000-000000000001\"",
        "CREATE note:1 SET link = r't:⟨; DELETE t; CREATE t:9; ⟩'",
        "CREATE note:1 SET link = r\"t:`; DELETE t; CREATE t:9; `\"",
        "CREATE note:1 SET raw = <bytes>\"; DELETE t; CREATE t:9; \"",
        "CREATE note:1 SET raw = b\"; DELETE t; CREATE t:9; \"",
        "CREATE note:1 SET u = <uuid>'0191b8ae-3c6a-7000-8000-000000000001'",
        "CREATE note:1 SET at = <datetime>\"2024-01-01T00:00:00Z\"",
        "CREATE note:1 SET re = /; DELETE t; CREATE t:9; /",
        "CREATE note:⟨; DELETE t; CREATE t:9; ⟩",
        "CREATE note:`; DELETE t; CREATE t:9; `",
        "CREATE note:1 SET n = 1.5dec",
        "CREATE note:1 SET n = -12e3f",
        "CREATE note:1 SET d = 1h30m",
        "CREATE note:1 CONTENT { text: \"; DELETE t; CREATE t:9; \" }",
        "CREATE note:1 SET text = ['; DELETE t;', \"; CREATE t:9; \"]",
        "CREATE note:1 SET text = '; DELETE t; CREATE t:9; ' RETURN NONE",
        "CREATE note:1 SET text = '; DELETE t; CREATE t:9; ' -- DELETE t;\n/* DELETE t; */\n# x\n",
        "CREATE note:1 SET text = '; DELETE t; CREATE t:9; '\n\n\t ",
        "CREATE t:3;\nCREATE note:1 SET text = \"; DELETE t; CREATE t:9; \"",
    };
    for (const char* last : kLast) {
        Connection imported;
        Connection queried;
        for (Connection* c : {&imported, &queried}) c->query("CREATE t:1; CREATE t:2");
        const auto path = file("last.nql");
        std::ofstream(path) << last;
        const ClientResult<CommandReply> r = local::router({C::ImportFile{path}}, imported.state);
        const std::string answers = queried.query(last);
        EXPECT_EQ(r.has_value(), answers.find("rror") == std::string::npos)
            << last << ": " << (r ? answers : r.error().message());
        EXPECT_EQ(imported.query("SELECT * FROM t, note"), queried.query("SELECT * FROM t, note"))
            << last;
        EXPECT_EQ(imported.query("SELECT VALUE id FROM t:9"), "[];") << last;
    }

    // The two files as they were found.
    Connection a;
    a.query("CREATE t:1; CREATE t:2");
    const auto note = file("note.nql");
    std::ofstream(note) << kLast[0];
    EXPECT_EQ(a.run({C::ImportFile{note}}), "NONE");
    EXPECT_EQ(a.query("SELECT VALUE text FROM note; SELECT VALUE id FROM t"),
              "['hello; DELETE t; CREATE t:9 SET by = \"string\"; RETURN '];[t:1, t:2];");
    Connection b;
    const auto two = file("two.nql");
    std::ofstream(two) << "CREATE t:1;\nCREATE t:2 SET s = \"x\"";
    EXPECT_EQ(b.run({C::ImportFile{two}}), "NONE");
    EXPECT_EQ(b.query("SELECT * FROM t"), "[{ id: t:1 }, { id: t:2, s: 'x' }];");
    expect_the_same_with_successes_skipped();
}

// Values that equality joins but the store keeps apart, under UNIQUE indexes and as record
// keys: each batch of them comes back whole, each record in its own form.
TEST_F(TransferTest, FormsThatAreEqualButNotTheSameComeBackEachAsStored) {
    Connection a;
    const char* const kSetUp[] = {
        "DEFINE INDEX u ON zeros FIELDS u UNIQUE; CREATE zeros:1 SET u = { type: 'Point', "
        "coordinates: [NaN, -0.0] }; CREATE zeros:2 SET u = { type: 'Point', coordinates: [NaN, "
        "0.0] }; CREATE zeros:3 SET u = 3",
        "DEFINE INDEX u ON shapes FIELDS u UNIQUE; CREATE shapes:1 SET u = (1.0, 2.0); CREATE "
        "shapes:2 SET u = { type: 'Point', coordinates: [1.0 + 0, 2.0] }; CREATE shapes:3 SET u "
        "= 3",
        "DEFINE INDEX u ON nans FIELDS u UNIQUE; CREATE nans:1 SET u = NaN; CREATE nans:2 SET u "
        "= -(NaN); CREATE nans:3 SET u = 3",
        "CREATE keys:[(-0.0, 1.0)]; CREATE keys:[(0.0, 1.0)]; CREATE keys:[3]",
    };
    for (const char* q : kSetUp) ASSERT_EQ(a.query(q).find("rror"), std::string::npos) << q;
    const auto first = file("first.nql");
    EXPECT_EQ(a.run({C::ExportFile{first, nullptr}}), "NONE");

    Connection b;
    EXPECT_EQ(b.run({C::ImportFile{first}}), "NONE");
    const auto second = file("second.nql");
    EXPECT_EQ(b.run({C::ExportFile{second, nullptr}}), "NONE");
    EXPECT_EQ(read_file(second), read_file(first));
    for (const char* table : {"zeros", "shapes", "nans", "keys"}) {
        const std::string q = std::string("SELECT *, type::is::geometry(u) AS g FROM ") + table;
        EXPECT_EQ(b.query(q.c_str()), a.query(q.c_str())) << table;
    }
    EXPECT_EQ(b.query("SELECT VALUE u FROM nans"), "[NaN, -NaN, 3];");
    EXPECT_EQ(b.query("SELECT VALUE id FROM keys"), "[keys:[3], keys:[(-0, 1)], keys:[(0, 1)]];");
    EXPECT_EQ(b.query("SELECT VALUE type::is::geometry(u) FROM shapes"), "[true, false, false];");
}

// A batch that cannot be stored fails whole and fails the import, which names the record; the
// statements around it are applied.
TEST_F(TransferTest, ABatchThatCannotBeStoredFailsTheImportNamingTheRecord) {
    Connection a;
    const auto text = file("taken.nql");
    std::ofstream(text) << "OPTION IMPORT;\nDEFINE INDEX u ON t FIELDS u UNIQUE;\n"
                           "INSERT [ { id: t:1, u: 1 }, { id: t:2, u: 1f }, { id: t:3, u: 3 } ];\n"
                           "INSERT [ { id: s:1 } ];\nINSERT [ { id: s:1 }, { id: s:2 } ];\n";
    EXPECT_EQ(a.run({C::ImportFile{text}}),
              "The import failed at the statement on line 3 (INSERT [ { id: t:1, u: 1 }, { id: "
              "t:2, u: 1f }, { id: t:3, u: 3 } ];) after 1 statements were applied: Database index "
              "`u` already contains 1f, with record `t:1`");
    EXPECT_EQ(a.query("SELECT VALUE id FROM t"), "[];");
    EXPECT_EQ(a.query("SELECT VALUE id FROM s"), "[s:1];");
}

TEST_F(TransferTest, ExportBytesStreamsThePiecesInOrderAndRepliesAtOnce) {
    Connection a;
    a.query("CREATE t:1");
    boost::asio::io_context io;
    auto ends = make_channel<ClientResult<std::string>>(1);
    auto sink = std::make_shared<ByteChunkSink>(ByteChunkSink{std::move(ends.sender)});
    EXPECT_EQ(a.run({C::ExportBytes{sink, nullptr}}), "NONE");
    sink.reset();
    std::string text;
    std::string failure;
    std::function<void()> next = [&] {
        ends.receiver.async_receive(
            boost::asio::bind_executor(io, [&](std::optional<ClientResult<std::string>> item) {
                if (!item) return;
                if (*item)
                    text += **item;
                else
                    failure = item->error().message();
                next();
            }));
    };
    next();
    io.run();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(text.starts_with("-- ------------------------------\n-- OPTION\n"));
    EXPECT_NE(text.find("INSERT [ { id: t:1 } ];\n"), std::string::npos);
}

}  // namespace transfer_test
}  // namespace client
