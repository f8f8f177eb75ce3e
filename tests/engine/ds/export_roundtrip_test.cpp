// Export, import into a fresh store, export again, on generated stores: every definition kind
// with generated clauses, and records holding every value kind at its edges. The two texts
// must match byte for byte, every record of the copy must be stored as its original, byte for
// byte, and both stores must answer the same reads (records, INFO at each level, index, graph,
// search and reference queries). A second generator fills stores with the forms that equality
// joins but a store keeps apart (the kinds of one number, both zeros and both NaNs in numbers
// and coordinates, objects of a geometry's shape, ranges and record ids holding them), under
// UNIQUE indexes and in record ids. A failure names its seed; set QVR_EXPORT_ROUNDTRIP_STORES to
// a number of stores for a longer run, QVR_EXPORT_ROUNDTRIP_SEED to the seed of a failure to
// replay it, and QVR_EXPORT_ROUNDTRIP_RECORDS to the records of each store of forms.
//
// Each generated store's text is imported again with drawn statements, a failing one and a last
// statement without its semicolon after it, ending in a drawn literal kind whose body would
// change the store if it ran as statements: the copy must hold what the source holds once it
// ran the same statements as one query, and the failure must count every statement whose
// effects stayed. Each is imported again with a drawn statement that fails to parse and a long
// text after it: the import must stop there, having read no more than a bound of what came
// before, with the failure the same text gives run as one query, named by its line and head.
// The draw is printed; QVR_IMPORT_END_SEED replays it. The test runs again in a child with
// NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/wait.h>

#include "engine/cnf/settings.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/stream.hpp"
#include "export_store_generator.hpp"
#include "export_test_util.hpp"
#include "tests/drawn_seed.hpp"

namespace export_roundtrip_test {

using namespace engine;
using export_gen::Built;
using export_gen::env_or;
using export_gen::Generator;
using export_gen::Store;
using export_test::export_text;
using export_test::in_nd;

// Hands the text over in pieces of a few kilobytes, as a file would.
struct TextReader final : syn::StreamReader {
    explicit TextReader(const std::string& t) : text(t) {}
    syn::StreamRead read(std::span<char> room) override {
        const size_t n = std::min({room.size(), size_t{4093}, text.size() - at});
        std::memcpy(room.data(), text.data() + at, n);
        at += n;
        return {syn::StreamRead::Kind::Data, n, {}};
    }
    const std::string& text;
    size_t at = 0;
};

// The 1-based line `n` of `text`, its first thousand bytes: a batch is one line.
std::string_view line_of(std::string_view text, uint64_t n) {
    for (; n > 1 && !text.empty(); --n) {
        const size_t end = text.find('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return text.substr(0, std::min<size_t>(text.find('\n'), 1000));
}

// Every statement of the import must succeed; the first failure is reported with its line.
void import_into(const Store& target, const std::string& text) {
    TextReader reader(text);
    std::vector<ds::ImportedStatement> notes;
    auto imported = target.ds.execute_import(in_nd(), {}, reader, &notes);
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    for (size_t i = 0; i < imported->size(); ++i)
        ASSERT_TRUE((*imported)[i].result) << (*imported)[i].result.error().message() << " at line "
                                           << notes[i].line << ": " << line_of(text, notes[i].line);
}

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// What a store holds, as stored: the key and value bytes of every record of every table, and
// the stored form of every parameter's value.
struct Stored {
    std::vector<kvs::KeyVal> records;
    std::vector<std::pair<std::string, std::string>> params;
};

Stored stored(const Store& s) {
    Stored out;
    auto tx = s.ds.transaction(false, ds::LockKind::Optimistic).value();
    for (const auto& tb : *tx->all_tb("n", "d").value()) {
        auto rows =
            tx->getr(kvs::KeyRange{kvs::to_key(key::thing::prefix("n", "d", tb.name).value()),
                                   kvs::to_key(key::thing::suffix("n", "d", tb.name).value())})
                .value();
        out.records.insert(out.records.end(), rows.begin(), rows.end());
    }
    for (const auto& p : *tx->all_db_params("n", "d").value()) {
        const auto bytes = revision::to_bytes(p.value).value();
        out.params.emplace_back(p.name, std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_TRUE(tx->cancel().has_value());
    return out;
}

std::string record_text(const std::string& bytes) {
    auto v = revision::from_bytes<sql::Value>(bytes_of(bytes));
    return v ? v->to_string() : "unreadable: " + v.error().message();
}

// The copy holds every record and parameter of the source in the same stored form; the first
// difference is shown as both records' texts.
void expect_stored_alike(const Store& source, const Store& copy) {
    const Stored a = stored(source);
    const Stored b = stored(copy);
    for (size_t i = 0; i < std::max(a.records.size(), b.records.size()); ++i) {
        if (i >= a.records.size() || i >= b.records.size()) {
            const auto& extra = i < a.records.size() ? a.records[i] : b.records[i];
            FAIL() << (i < a.records.size() ? "the copy lacks " : "the copy adds ")
                   << record_text(extra.second) << " (" << a.records.size() << " records, "
                   << b.records.size() << " in the copy)";
        }
        if (a.records[i] != b.records[i])
            FAIL() << "record " << i << " is stored as\n  " << record_text(a.records[i].second)
                   << "\nand comes back as\n  " << record_text(b.records[i].second);
    }
    EXPECT_EQ(a.params, b.params) << "a parameter's value came back in another form";
}

// ---- The end of an import's text ----

// The statements of `text` as the import's stream reads them, but for BEGIN, COMMIT, CANCEL and
// OPTION: those whose effects stay when each succeeds and no block holds one after a RETURN.
uint64_t statements_that_stay(const std::string& text) {
    TextReader reader(text);
    syn::ParserSettings features;
    features.nul_escapes = true;
    features.record_references_enabled = true;
    features.bearer_access_enabled = true;
    syn::ParseStream stream(reader, features, revision::kDepthLimit + 1);
    uint64_t n = 0;
    for (;;) {
        syn::StreamItem item = stream.poll();
        if (std::holds_alternative<syn::StreamEnd>(item)) return n;
        if (const auto* e = std::get_if<Error>(&item)) {
            ADD_FAILURE() << "the text does not parse: " << e->message();
            return n;
        }
        const auto& v = std::get<sql::Statement>(item).v;
        if (!std::holds_alternative<sql::BeginStatement>(v) &&
            !std::holds_alternative<sql::CommitStatement>(v) &&
            !std::holds_alternative<sql::CancelStatement>(v) &&
            !std::holds_alternative<sql::OptionStatement>(v))
            ++n;
    }
}

// `text` with a backslash before each backslash and each `quote`.
std::string escaped(const std::string& text, std::string_view quote) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' || text.compare(i, quote.size(), quote) == 0) out += '\\';
        out += text[i];
    }
    return out;
}

struct EndDraw {
    explicit EndDraw(uint64_t seed) : rng(seed) {}
    std::mt19937_64 rng;
    // Record ids of the statements before the failure, each taken once.
    uint64_t next_id = 10;
    uint64_t below(uint64_t n) { return rng() % n; }

    // Text that would change the store if it ran as statements.
    std::string body(bool for_regex = false) {
        static const char* const kPieces[] = {"; DELETE person; ",
                                              "; REMOVE TABLE person; ",
                                              "CREATE tail:9; ",
                                              "RETURN ",
                                              "; THROW 'x'; ",
                                              "'",
                                              "\"",
                                              "\\",
                                              "`",
                                              "⟨",
                                              "⟩",
                                              "/",
                                              "--",
                                              "/*",
                                              "*/",
                                              "#",
                                              "\n",
                                              " ",
                                              "🙂",
                                              "é",
                                              "a",
                                              "}",
                                              ";",
                                              "{"};
        static const char* const kRegexPieces[] = {"; DELETE person; ",
                                                   "CREATE tail:9; ",
                                                   "RETURN ",
                                                   "'",
                                                   "\"",
                                                   "\\/",
                                                   "--",
                                                   "#",
                                                   " ",
                                                   "é",
                                                   "a",
                                                   ";"};
        std::string s;
        for (uint64_t n = 1 + below(8); n > 0; --n)
            s += for_regex ? kRegexPieces[below(std::size(kRegexPieces))]
                           : kPieces[below(std::size(kPieces))];
        return s;
    }
    std::string datetime() {
        return ::fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", 1 + below(9999),
                             1 + below(12), 1 + below(28), below(24), below(60), below(60),
                             below(2) ? ::fmt::format(".{:09}", below(1'000'000'000)) : "",
                             below(2) ? "Z" : "+02:00");
    }
    std::string uuid() {
        return ::fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", below(1ull << 32),
                             below(1 << 16), below(1 << 12), below(1 << 12), below(1ull << 48));
    }

    static constexpr int kKinds = 19;
    // `CREATE tail:1 SET v = <literal>`, or `CREATE <record id>`, ending in literal kind `kind`.
    std::string last_statement(int kind) {
        const std::string set = "CREATE tail:1 SET v = ";
        switch (kind) {
            case 0:
                return set + "'" + escaped(body(), "'") + "'";
            case 1:
                return set + "\"" + escaped(body(), "\"") + "\"";
            case 2:
                return set + "s'" + escaped(body(), "'") + "'";
            case 3:
                return set + "s\"" + escaped(body(), "\"") + "\"";
            case 4:
                return set + "<bytes>\"" + escaped(body(), "\"") + "\"";
            case 5:
                return set + "<bytes>'" + escaped(body(), "'") + "'";
            case 6:
                return set + "r\"tail:⟨" + escaped(body(), "⟩") + "⟩\"";
            case 7:
                return set + "r'tail:`" + escaped(body(), "`") + "`'";
            case 8:
                return set + "d'" + datetime() + "'";
            case 9:
                return set + "d\"" + datetime() + "\"";
            case 10:
                return set + "u'" + uuid() + "'";
            case 11:
                return set + "u\"" + uuid() + "\"";
            case 12:
                return set + "/" + body(true) + "/";
            case 13:
                return "CREATE tail:⟨" + escaped(body(), "⟩") + "⟩";
            case 14:
                return "CREATE tail:`" + escaped(body(), "`") + "`";
            case 15: {
                static const char* const kNumbers[] = {
                    "12345", "-9223372036854775808", "1.5dec", "-12e3f", "0.5", "-0.0", "7f"};
                return set + kNumbers[below(std::size(kNumbers))];
            }
            case 16: {
                static const char* const kDurations[] = {"1h30m", "5ns", "2w3d", "1y"};
                return set + kDurations[below(std::size(kDurations))];
            }
            case 17:
                return set + "{ k: \"" + escaped(body(), "\"") + "\" }";
            default:
                return set + "['" + escaped(body(), "'") + "', \"" + escaped(body(), "\"") + "\"]";
        }
    }
    // Blanks and comments that may follow the last statement.
    std::string trailer() {
        static const char* const kTrailers[] = {
            "", "\n", "\n\t ", " -- ; DELETE person;\n", "/* ; DELETE person; */", "# ;\n// ;"};
        return kTrailers[below(std::size(kTrailers))];
    }
    static constexpr int kFailures = 10;
    // A statement that fails to parse, ending its line, as pieces of its text each with the
    // text its head shows for it (bytes that are no UTF-8 read as U+FFFD).
    std::vector<std::pair<std::string, std::string>> failure(int kind) {
        static const std::string r = "\xef\xbf\xbd";
        using Pieces = std::vector<std::pair<std::string, std::string>>;
        const auto plain = [](std::string t) { return Pieces{{t, t}}; };
        switch (kind) {
            case 0:
                return plain("}}} bad;");
            case 1:
                return plain("RETURN (1 + ]);");
            case 2:
                return plain("CREATE tail:1 SET v = d'2024-13-45T00:00:00Z';");
            case 3:
                return plain("CREATE tail:1 SET v = u'0191b8ae-zz';");
            case 4:
                return {{"THROW \"", "THROW \""}, {"\xff", r}, {"\xfe", r}, {" bad\";", " bad\";"}};
            case 5: {
                // Stray continuation bytes, each read as one U+FFFD.
                Pieces p{{"CREATE tail:1 SET v = '", "CREATE tail:1 SET v = '"}};
                for (uint64_t n = 1 + below(40); n > 0; --n) p.emplace_back("\x80", r);
                p.emplace_back("';", "';");
                return p;
            }
            case 6: {
                // The failure on a later line of the statement.
                Pieces p = plain("CREATE tail:1 CONTENT {");
                p.emplace_back("\n  a: 1,\n  b: ]\n};", "");
                return p;
            }
            case 7: {
                // The failure far into a long line.
                Pieces p = plain("INSERT INTO tail [");
                for (uint64_t n = below(3000); n > 0; --n) p.emplace_back("{ v: 'x' }, ", "{ v: 'x' }, ");
                p.emplace_back("}}}];", "}}}];");
                return p;
            }
            case 8:
                return plain("CREATE tail:\u27e8a\\qb\u27e9;");
            default: {
                // Characters of every length and bytes that are none, about the head's cut.
                static const char* const kChars[] = {"a", "\u00e9", "\u20ac", "\U0001F642"};
                Pieces p = plain("THROW '");
                for (uint64_t n = 1 + below(40); n > 0; --n) {
                    switch (below(6)) {
                        case 0:
                            p.emplace_back("\xff", r);
                            break;
                        case 1:
                            // A sequence cut short: one U+FFFD for the lead and its follower.
                            p.emplace_back("\xe2\x82", r);
                            break;
                        default: {
                            const std::string c = kChars[below(std::size(kChars))];
                            p.emplace_back(c, c);
                        }
                    }
                }
                p.emplace_back("' + ;", "' + ;");
                return p;
            }
        }
    }
    // What may stand before a failure: nothing, a comment line or a comment on its line.
    std::string before_failure() {
        switch (below(3)) {
            case 0:
                return "";
            case 1:
                return "-- " + std::string(below(6000), 'x') + "\n";
            default:
                return "/* " + std::string(below(6000), 'y') + " */ ";
        }
    }
    // Statements that stay when they run (a block's RETURN last in it).
    std::string statements() {
        std::string s;
        for (uint64_t n = below(4); n > 0; --n) {
            switch (below(4)) {
                case 0:
                    s += ::fmt::format(
                        "BEGIN;\nCREATE tail:{0};\nLET $v = {0};\nRETURN $v;\nCOMMIT;\n",
                        next_id++);
                    break;
                case 1:
                    s += ::fmt::format("CREATE tail:{};\n", next_id++);
                    break;
                case 2:
                    s += "USE NS n DB d;\nLET $w = 1;\n";
                    break;
                default:
                    s += "RETURN 1;\n";
                    break;
            }
        }
        return s;
    }
};

// An import of `whole` into `copy`: the messages of the statements that failed, the note of the
// last of them, and the bytes the import read.
struct ImportRun {
    std::vector<std::string> failures;
    std::optional<ds::ImportedStatement> failed;
    size_t read = 0;
};

ImportRun import_run(const Store& copy, const std::string& whole) {
    ImportRun out;
    TextReader reader(whole);
    std::vector<ds::ImportedStatement> notes;
    auto imported = copy.ds.execute_import(in_nd(), {}, reader, &notes);
    if (!imported) {
        ADD_FAILURE() << imported.error().message();
        return out;
    }
    for (size_t i = 0; i < imported->size(); ++i) {
        if ((*imported)[i].result) continue;
        out.failures.push_back((*imported)[i].result.error().message());
        out.failed = notes[i];
    }
    out.read = reader.at;
    return out;
}

// Imports the export `text` of `source` into a fresh store, followed by drawn statements, a
// failure and a last statement without its semicolon for each literal kind; the source runs the
// same as one query, and both must hold the same.
void expect_the_end_of_the_text_read_once(Store& source, const std::string& text, EndDraw& draw) {
    const uint64_t in_export = statements_that_stay(text);
    for (int kind = 0; kind < EndDraw::kKinds; ++kind) {
        const std::string before = draw.statements() + "THROW 'stop';\n";
        const std::string last = draw.last_statement(kind) + draw.trailer();
        SCOPED_TRACE(::fmt::format("literal kind {}, after the export:\n{}{}", kind, before, last));
        Store copy;
        const std::string whole = text + before + last;
        const ImportRun run = import_run(copy, whole);
        ASSERT_EQ(run.failures, std::vector<std::string>{"An error occurred: stop"});
        EXPECT_EQ(run.failed->head, "THROW 'stop';");
        EXPECT_EQ(run.failed->stayed_before, in_export + statements_that_stay(before) - 1);

        const std::vector<std::string> ran = source.run(before + last);
        EXPECT_EQ(std::count(ran.begin(), ran.end(), "An error occurred: stop"), 1);
        EXPECT_EQ(export_text(copy.ds).value(), export_text(source.ds).value());
        ASSERT_NO_FATAL_FAILURE(expect_stored_alike(source, copy));
        ASSERT_EQ(source.run("DELETE tail"), std::vector<std::string>{"[]"});
    }
}

// The head a failure shows for `pieces`: their shown texts, as many whole as fit in 80 bytes,
// up to the first line feed.
std::string head_of(const std::vector<std::pair<std::string, std::string>>& pieces) {
    std::string head;
    for (const auto& [text, shown] : pieces) {
        if (text.find('\n') != std::string::npos) break;
        if (head.size() + shown.size() > 80) {
            // Plain ASCII is characters of a byte each: those that fit are shown.
            if (std::all_of(shown.begin(), shown.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                head += shown.substr(0, 80 - head.size());
            break;
        }
        head += shown;
    }
    return head;
}

// Imports the export `text` of `source` into a fresh store, followed by drawn statements and a
// statement that fails to parse with many more after it: the import stops there having read no
// more than a bound of the text before the failure's line, its failure is the same text's run as
// one query, named by its line and head, and counts the statements that stayed; the copy holds
// what the source holds once it ran the statements before the failure.
void expect_a_failure_to_end_the_import_at_once(Store& source, const std::string& text,
                                                EndDraw& draw) {
    ASSERT_TRUE(text.ends_with("\n"));
    const uint64_t in_export = statements_that_stay(text);
    for (int kind = 0; kind < EndDraw::kFailures; ++kind) {
        // The source as its export left it, without the table earlier checks wrote in.
        ASSERT_EQ(source.run("REMOVE TABLE IF EXISTS tail"), std::vector<std::string>{"NONE"});
        const std::string before = draw.statements() + draw.before_failure();
        const auto pieces = draw.failure(kind);
        std::string bad;
        for (const auto& piece : pieces) bad += piece.first;
        bad += "\n";
        const std::string after = "CREATE tail:9;\nDELETE person;\nREMOVE TABLE person;\n";
        const std::string lead = text + before;
        const size_t line_end = lead.size() + bad.size();
        // Far more than the bound on what may be read.
        std::string rest = after;
        while (rest.size() < 3 * line_end + (size_t{64} << 10)) rest += after;
        const std::string whole = lead + bad + rest;
        SCOPED_TRACE(::fmt::format("failure kind {}, after the export:\n{}{}", kind, before, bad));
        Store copy;
        const ImportRun run = import_run(copy, whole);
        // The same failure as the text gives run as one query, its lines kept in place.
        const uint64_t lines = static_cast<uint64_t>(std::count(lead.begin(), lead.end(), '\n'));
        const size_t last_line = lead.rfind('\n') + 1;
        const std::vector<std::string> one_query =
            source.run(std::string(lines, '\n') + lead.substr(last_line) + bad + after);
        ASSERT_EQ(one_query.size(), 1u);
        ASSERT_TRUE(one_query[0].starts_with("call failed: Parse error: ")) << one_query[0];
        ASSERT_EQ(run.failures, std::vector<std::string>{one_query[0].substr(13)});
        EXPECT_EQ(run.failed->line, 1 + lines);
        EXPECT_EQ(run.failed->head, head_of(pieces));
        EXPECT_EQ(run.failed->stayed_before, in_export + statements_that_stay(before));
        EXPECT_LE(run.read, 3 * (line_end + 100) + 8192) << "of " << whole.size() << " bytes";

        source.run(before);
        EXPECT_EQ(export_text(copy.ds).value(), export_text(source.ds).value());
        ASSERT_NO_FATAL_FAILURE(expect_stored_alike(source, copy));
        ASSERT_EQ(source.run("DELETE tail"), std::vector<std::string>{"[]"});
    }
}

TEST(ExportRoundTrip, GeneratedStoresExportImportAndExportAgainAsTheSame) {
    const uint64_t end_seed = qvr_test::drawn_seed("QVR_IMPORT_END_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_IMPORT_END_SEED", end_seed));
    EndDraw draw(end_seed);
    // QVR_EXPORT_ROUNDTRIP_SEED replays a store that failed.
    const uint64_t base = env_or("QVR_EXPORT_ROUNDTRIP_SEED", 20260101);
    for (uint64_t i = 0, n = env_or("QVR_EXPORT_ROUNDTRIP_STORES", 3); i < n; ++i) {
        const uint64_t seed = base + i;
        SCOPED_TRACE(::fmt::format("seed {}", seed));
        Generator g(seed);
        Store source;
        const Built built = build(source, g);
        if (HasFailure()) return;
        const std::string first = export_text(source.ds).value();
        Store copy;
        ASSERT_NO_FATAL_FAILURE(import_into(copy, first));
        const std::string second = export_text(copy.ds).value();
        EXPECT_EQ(first.size(), second.size());
        EXPECT_TRUE(first == second) << "the exports differ";
        ASSERT_NO_FATAL_FAILURE(expect_stored_alike(source, copy));
        for (const std::string& q : built.queries) EXPECT_EQ(source.run(q), copy.run(q)) << q;
        if (HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(expect_the_end_of_the_text_read_once(source, first, draw));
        ASSERT_NO_FATAL_FAILURE(expect_a_failure_to_end_the_import_at_once(source, first, draw));
    }
    if (cnf::SKIP_IMPORT_SUCCESS_RESULTS()) return;
    // The same draws with only the failures answering (a process reads the variable once).
    kvs_test::TempDir logs;
    const std::string log = logs.path() + "/skipping.log";
    const pid_t pid = kvs_test::spawn_this_test(
        "ExportRoundTrip.GeneratedStoresExportImportAndExportAgainAsTheSame",
        {"NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS=1",
         ::fmt::format("QVR_IMPORT_END_SEED={}", end_seed)},
        log);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                output.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "with NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS set:\n"
        << output;
}

// ---- Forms that equality joins ----

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values drawn so that forms a text could join meet often: the kinds of one number, both zeros
// and both NaNs, in numbers and in coordinates, geometries and the objects of their shape.
class FormGenerator {
  public:
    FormGenerator(uint64_t seed, std::vector<sql::Value> decimals)
        : rng_(seed), decimals_(std::move(decimals)) {}

    uint64_t below(uint64_t n) { return rng_() % n; }
    bool chance(uint64_t in) { return below(in) == 0; }

    double real() {
        static const double kFloats[] = {0.0,
                                         -0.0,
                                         kNaN,
                                         -kNaN,
                                         1.0,
                                         -1.0,
                                         kInf,
                                         -kInf,
                                         0.5,
                                         1e19,
                                         123456789012345680.0,
                                         9223372036854775808.0,
                                         -9223372036854775808.0,
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max(),
                                         -std::numeric_limits<double>::max()};
        if (!chance(6)) return kFloats[below(std::size(kFloats))];
        double d;
        const uint64_t bits = rng_();
        std::memcpy(&d, &bits, sizeof d);
        // A NaN's payload has no text; what the engine computes is the quiet NaN of either sign.
        return std::isnan(d) ? std::copysign(kNaN, d) : d;
    }

    // The same few numbers in each kind, and the edges of each.
    sql::Number number() {
        static const int64_t kInts[] = {0, 1, -1, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max()};
        switch (below(3)) {
            case 0:
                return sql::Number(kInts[below(std::size(kInts))]);
            case 1:
                return sql::Number(real());
            default:
                return *decimals_[below(decimals_.size())].number();
        }
    }

    // A coordinate as a shape's object holds it: a float, or a whole one as an integer or a
    // decimal.
    sql::Value coordinate_value(double c) {
        if (c == std::trunc(c) && std::fabs(c) < 1e15 && chance(2))
            return chance(2) ? sql::Value(static_cast<int64_t>(c)) : sql::Value(number());
        return sql::Value(c);
    }

    sql::Coord coord() { return {real(), real()}; }
    std::vector<sql::Coord> coords(uint64_t most) {
        std::vector<sql::Coord> out(below(most + 1));
        for (auto& c : out) c = coord();
        return out;
    }
    sql::Polygon polygon() {
        std::vector<sql::Line> interiors(below(2));
        for (auto& r : interiors) r.coords = coords(4);
        return sql::Polygon(sql::Line{coords(4)}, std::move(interiors));
    }

    sql::Geometry geometry(int depth) {
        switch (below(depth > 0 ? 7 : 6)) {
            case 0:
            case 1:
                return sql::Geometry(coord());
            case 2:
                return sql::Geometry(sql::Line{coords(3)});
            case 3:
                return sql::Geometry(polygon());
            case 4:
                return sql::Geometry(sql::MultiPoint{coords(2)});
            case 5: {
                if (chance(2)) {
                    sql::MultiLine m;
                    for (uint64_t n = below(3); n > 0; --n) m.lines.push_back(sql::Line{coords(2)});
                    return sql::Geometry(std::move(m));
                }
                sql::MultiPolygon m;
                for (uint64_t n = below(3); n > 0; --n) m.polygons.push_back(polygon());
                return sql::Geometry(std::move(m));
            }
            default: {
                sql::Collection c;
                for (uint64_t n = below(3); n > 0; --n) c.geometries.push_back(geometry(depth - 1));
                return sql::Geometry(std::move(c));
            }
        }
    }

    // Coordinates as a shape's object holds them; rings need not be closed.
    sql::Value pair_value(sql::Coord c) {
        sql::Array a;
        a.items.push_back(coordinate_value(c.x));
        a.items.push_back(coordinate_value(c.y));
        return sql::Value(std::move(a));
    }
    sql::Value list_value(const std::vector<sql::Coord>& cs) {
        sql::Array a;
        for (const sql::Coord& c : cs) a.items.push_back(pair_value(c));
        return sql::Value(std::move(a));
    }
    sql::Value rings_value() {
        sql::Array a;
        for (uint64_t n = 1 + below(2); n > 0; --n) a.items.push_back(list_value(coords(4)));
        return sql::Value(std::move(a));
    }

    // An object of a geometry's shape, which stays an object: two entries, "type" naming the
    // shape and "coordinates" (or "geometries") holding it; now and then one that misses the
    // shape by a little.
    sql::Object shaped_object(int depth) {
        static const char* const kTypes[] = {
            "Point",           "LineString",   "Polygon",           "MultiPoint",
            "MultiLineString", "MultiPolygon", "GeometryCollection"};
        const std::string type = kTypes[below(std::size(kTypes))];
        sql::Object o;
        o.insert("type", sql::Value(type));
        sql::Value shape;
        if (type == "Point") {
            shape = pair_value(coord());
        } else if (type == "LineString" || type == "MultiPoint") {
            shape = list_value(coords(3));
        } else if (type == "Polygon") {
            shape = rings_value();
        } else if (type == "MultiLineString") {
            sql::Array a;
            for (uint64_t n = below(3); n > 0; --n) a.items.push_back(list_value(coords(2)));
            shape = sql::Value(std::move(a));
        } else if (type == "MultiPolygon") {
            sql::Array a;
            for (uint64_t n = below(3); n > 0; --n) a.items.push_back(rings_value());
            shape = sql::Value(std::move(a));
        } else {
            sql::Array a;
            for (uint64_t n = below(3); n > 0; --n) a.items.push_back(sql::Value(geometry(depth)));
            shape = sql::Value(std::move(a));
        }
        switch (below(8)) {
            case 0:  // one coordinate too many
                if (sql::Array* a = shape.array()) a->items.push_back(sql::Value(number()));
                break;
            case 1:
                o.insert("id", sql::Value(number()));
                break;
            default:
                break;
        }
        o.insert(type == "GeometryCollection" ? "geometries" : "coordinates", std::move(shape));
        return o;
    }

    sql::Bound<sql::Value> bound(int depth) {
        switch (below(3)) {
            case 0:
                return sql::Bound<sql::Value>::unbounded();
            case 1:
                return sql::Bound<sql::Value>::included(scalar(depth));
            default:
                return sql::Bound<sql::Value>::excluded(scalar(depth));
        }
    }

    sql::Id id(int depth) {
        switch (below(depth > 0 ? 4 : 2)) {
            case 0:
                return sql::Id::number(static_cast<int64_t>(below(3)));
            case 1:
                return sql::Id::string(chance(2) ? "NaN" : "-0");
            case 2: {
                sql::Array a;
                for (uint64_t n = 1 + below(3); n > 0; --n) a.items.push_back(value(depth - 1));
                return sql::Id{std::move(a)};
            }
            default: {
                sql::Object o;
                o.insert(chance(2) ? "k" : "type", value(depth - 1));
                return sql::Id{std::move(o)};
            }
        }
    }

    sql::Thing thing(int depth) { return sql::Thing{chance(2) ? "forms" : "elsewhere", id(depth)}; }

    // A value that holds no arrays or objects of its own but for a geometry's shape.
    sql::Value scalar(int depth) {
        switch (below(4)) {
            case 0:
            case 1:
                return sql::Value(number());
            case 2:
                return sql::Value(geometry(depth));
            default:
                return sql::Value(shaped_object(depth));
        }
    }

    sql::Value value(int depth) {
        switch (below(depth > 0 ? 10 : 5)) {
            case 0:
            case 1:
            case 2:
            case 3:
                return scalar(depth);
            case 4:
                // Texts of the names of forms.
                return sql::Value(chance(2) ? "NaN" : "Point");
            case 5:
                return sql::Value::from_range(sql::Range{bound(depth - 1), bound(depth - 1)});
            case 6:
                return sql::Value(thing(depth - 1));
            case 7:
            case 8: {
                sql::Array a;
                for (uint64_t n = below(3); n > 0; --n) a.items.push_back(value(depth - 1));
                return sql::Value(std::move(a));
            }
            default: {
                sql::Object o;
                for (uint64_t n = below(3); n > 0; --n)
                    o.insert(chance(2) ? "type" : "coordinates", value(depth - 1));
                return sql::Value(std::move(o));
            }
        }
    }

    // A record's key: an array or an object of values, which forms of one text would join.
    sql::Value key(int depth) {
        const sql::Id k = id(depth);
        if (const auto* a = std::get_if<sql::Array>(&k.v)) return sql::Value(*a);
        if (const auto* o = std::get_if<sql::Object>(&k.v)) return sql::Value(*o);
        sql::Array a;
        a.items.push_back(value(depth));
        return sql::Value(std::move(a));
    }

  private:
    std::mt19937_64 rng_;
    std::vector<sql::Value> decimals_;
};

// Tables of generated forms under UNIQUE indexes of one and two fields, keyed by generated
// arrays and objects, and parameters holding them. Gives how many records were stored: a
// record whose unique field equals a stored one's is refused by the source already.
size_t build_forms(const Store& s, FormGenerator& g, uint64_t records) {
    for (const char* d :
         {"DEFINE INDEX one ON forms FIELDS u UNIQUE",
          "DEFINE INDEX two ON forms FIELDS a, b UNIQUE", "DEFINE INDEX any ON forms FIELDS v",
          "DEFINE INDEX one ON elsewhere FIELDS u UNIQUE"})
        EXPECT_EQ(s.run(d), std::vector<std::string>{"NONE"}) << d;
    for (int i = 0; i < 4; ++i) {
        sql::Object vars;
        vars.insert("v", g.value(3));
        const std::string d = ::fmt::format("DEFINE PARAM $p{} VALUE $v", i);
        EXPECT_EQ(s.run(d, vars), std::vector<std::string>{"NONE"}) << d;
    }
    size_t stored = 0;
    for (uint64_t i = 0; i < records; ++i) {
        sql::Object content;
        content.insert("u", g.value(2));
        content.insert("a", g.scalar(1));
        content.insert("b", g.scalar(1));
        content.insert("v", g.value(3));
        // Unindexed: a geometry no index key can hold is stored here.
        content.insert("w", g.value(3));
        sql::Object vars;
        vars.insert("tb", sql::Value(g.chance(4) ? "elsewhere" : "forms"));
        vars.insert("id", g.key(3));
        vars.insert("v", sql::Value(std::move(content)));
        const auto r = s.run("CREATE type::thing($tb, $id) CONTENT $v RETURN NONE", vars);
        if (r == std::vector<std::string>{"[]"}) ++stored;
    }
    return stored;
}

TEST(ExportRoundTrip, FormsThatEqualityJoinsComeBackEachAsStored) {
    const uint64_t base = env_or("QVR_EXPORT_ROUNDTRIP_SEED", 20260101);
    const uint64_t records = env_or("QVR_EXPORT_ROUNDTRIP_RECORDS", 120);
    for (uint64_t i = 0, n = env_or("QVR_EXPORT_ROUNDTRIP_STORES", 3); i < n; ++i) {
        const uint64_t seed = base + i;
        SCOPED_TRACE(::fmt::format("seed {}", seed));
        Store source;
        const sql::Value decimals = source.value(
            "RETURN [0dec, -0dec, 1dec, 1.50dec, -0.00dec, 0.5dec, "
            "79228162514264337593543950335dec, -79228162514264337593543950335dec, "
            "0.0000000000000000000000000001dec]");
        FormGenerator g(seed, decimals.array()->items);
        const size_t kept = build_forms(source, g, records);
        if (HasFailure()) return;
        // The source itself refuses some records: their unique fields or keys are taken, or
        // hold a geometry that no key can hold.
        EXPECT_GT(kept, records / 4);
        const std::string first = export_text(source.ds).value();
        Store copy;
        ASSERT_NO_FATAL_FAILURE(import_into(copy, first));
        const std::string second = export_text(copy.ds).value();
        EXPECT_TRUE(first == second) << "the exports differ";
        ASSERT_NO_FATAL_FAILURE(expect_stored_alike(source, copy));
        if (HasFailure()) return;
    }
}

}  // namespace export_roundtrip_test
