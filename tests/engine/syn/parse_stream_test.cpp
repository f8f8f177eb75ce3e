// The statement stream: statements come out one at a time as the bytes arrive, and the errors
// of later statements are placed in the whole input.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/syn/error/rendered_error.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/stream.hpp"

namespace {

using namespace engine;
using syn::ParseStream;
using syn::StreamRead;

// Hands out scripted reads, then the end of the source.
class ScriptedReader final : public syn::StreamReader {
  public:
    explicit ScriptedReader(std::vector<StreamRead> script)
        : script_(script.begin(), script.end()) {}
    StreamRead read(std::span<char> room) override {
        if (script_.empty()) return {StreamRead::Kind::Data, 0, {}};
        StreamRead r = std::move(script_.front());
        script_.pop_front();
        if (r.kind == StreamRead::Kind::Data) {
            // Data larger than the room comes in several reads.
            const size_t n = std::min(r.error.size(), room.size());
            std::copy_n(r.error.data(), n, room.data());
            if (n < r.error.size())
                script_.push_front({StreamRead::Kind::Data, 0, r.error.substr(n)});
            handed += n;
            return {StreamRead::Kind::Data, n, {}};
        }
        return r;
    }

    // The bytes handed out so far.
    size_t handed = 0;

  private:
    std::deque<StreamRead> script_;
};

StreamRead data(std::string text) {
    return {StreamRead::Kind::Data, 0, std::move(text)};
}
StreamRead pending() {
    return {StreamRead::Kind::Pending, 0, {}};
}

// Each poll's result as text: "pending", "end", the statement's text, or "error: " + message.
std::string describe(const syn::StreamItem& item) {
    if (std::holds_alternative<syn::StreamPending>(item)) return "pending";
    if (std::holds_alternative<syn::StreamEnd>(item)) return "end";
    if (const auto* s = std::get_if<sql::Statement>(&item)) return sql::to_text(*s);
    return "error: " + std::string(std::get<Error>(item).message());
}

std::vector<std::string> drain(ParseStream& s, size_t max_polls = 64) {
    std::vector<std::string> out;
    for (size_t i = 0; i < max_polls; ++i) {
        out.push_back(describe(s.poll()));
        if (out.back() == "end" || out.back().starts_with("error")) break;
    }
    return out;
}

const syn::RenderedError& rendered(const syn::StreamItem& item) {
    const Error& e = std::get<Error>(item);
    return dynamic_cast<const syn::RenderedError&>(*e.detail(0));
}

using Lines = std::vector<std::string>;

TEST(ParseStream, StatementsComeOutInOrderThenTheEnd) {
    struct Case {
        std::string name;
        std::vector<StreamRead> script;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {"end"}},
        {"only blanks, comments and semicolons", {data(" ;; -- note\n ; /* c */ ;")}, {"end"}},
        {"two statements in one small chunk",
         {data("SELECT 1 FROM a; SELECT 2 FROM b")},
         {"SELECT 1 FROM a", "SELECT 2 FROM b", "end"}},
        {"final semicolon", {data("RETURN 1;")}, {"RETURN 1", "end"}},
        {"split across chunks with a pause",
         {data("RETURN 1"), pending(), data("2;")},
         {"pending", "RETURN 12", "end"}},
        // A last statement goes whole, whatever it ends in: nothing of a literal is read again.
        {"a last string", {data("RETURN 'a; RETURN 2; '")}, {"RETURN 'a; RETURN 2; '", "end"}},
        {"a last double-quoted string and a comment",
         {data("RETURN \"a; RETURN 2; \" -- ; RETURN 3\n")},
         {"RETURN 'a; RETURN 2; '", "end"}},
        {"a last datetime",
         {data("RETURN d\"2024-01-01T00:00:00Z\"")},
         {"RETURN d'2024-01-01T00:00:00Z'", "end"}},
        {"a last uuid",
         {data("RETURN u'0191b8ae-3c6a-7000-8000-000000000001'")},
         {"RETURN u'0191b8ae-3c6a-7000-8000-000000000001'", "end"}},
        {"a last record key", {data("RETURN t:⟨a; RETURN 2⟩")}, {"RETURN t:`a; RETURN 2`", "end"}},
        {"a last cast string split across chunks",
         {data("RETURN 1; RETURN <bytes>\"a; "), pending(), data("RETURN 2\"")},
         {"pending", "RETURN 1", "RETURN <bytes> 'a; RETURN 2'", "end"}},
    };
    for (const Case& c : cases) {
        ScriptedReader reader(c.script);
        ParseStream s(reader, {});
        EXPECT_EQ(drain(s), c.expected) << c.name;
        // After the end, the end again.
        EXPECT_EQ(describe(s.poll()), "end") << c.name;
    }
}

// Where each statement begins is its first token's line, past blanks, semicolons and comments
// of every form, with that line's text from the token on.
TEST(ParseStream, EachStatementBeginsAtItsFirstToken) {
    ScriptedReader reader(
        {data("RETURN 1;\n-- a ;\n/* b ;\n*/ ;; RETURN 2; # c\n\n# d\n"
              "RETURN 'x\ny';\n // e\n  }}} bad;")});
    ParseStream s(reader, {});
    std::vector<std::string> starts;
    for (int i = 0; i < 5; ++i) {
        const std::string item = describe(s.poll());
        starts.push_back(::testing::PrintToString(s.last_start().line) + " " + s.last_start().head);
        if (item.starts_with("error")) break;
    }
    EXPECT_EQ(starts, (Lines{"1 RETURN 1;", "4 RETURN 2; # c", "7 RETURN 'x", "10 }}} bad;"}));
}

TEST(ParseStream, ALiteralCutWhereTheFirstAttemptEndsWaitsForItsRest) {
    // The first attempt sees the first 4096 bytes, which end inside the datetime literal.
    std::string head = "RETURN ['" + std::string(4096 - 9 - 3 - 7, 'x') + "', ";
    const std::string text = head + "d'2024-05-01T12:00:00Z'];RETURN 2;";
    ASSERT_EQ(text.substr(4089, 7), "d'2024-");
    ScriptedReader reader({data(text.substr(0, 4096)), pending(), data(text.substr(4096))});
    ParseStream s(reader, {});
    EXPECT_EQ(describe(s.poll()), "pending");
    const std::string first = describe(s.poll());
    EXPECT_TRUE(first.ends_with("d'2024-05-01T12:00:00Z']")) << first;
    EXPECT_EQ(describe(s.poll()), "RETURN 2");
    EXPECT_EQ(describe(s.poll()), "end");
}

TEST(ParseStream, AWordCutWhereAnAttemptEndsWaitsForItsRest) {
    // The cut falls inside VALUE, after a statement that could end before it: cut there, the
    // statement would end at READONLY and "VAL" would follow it.
    const std::string cut = "DEFINE FIELD made ON `ünï🙂` READONLY VAL";
    const std::string text = "RETURN '" + std::string(4096 - 11 - cut.size(), 'x') + "';\n" + cut +
                             "UE time::now();RETURN 2;";
    ASSERT_EQ(text.substr(4093, 3), "VAL");
    ScriptedReader reader({data(text.substr(0, 4096)), pending(), data(text.substr(4096))});
    ParseStream s(reader, {});
    const Lines out = drain(s);
    ASSERT_EQ(out.size(), 5u) << ::testing::PrintToString(out);
    EXPECT_TRUE(out[0].starts_with("RETURN 'xxx")) << out[0];
    EXPECT_EQ(out[1], "pending");
    EXPECT_TRUE(out[2].starts_with("DEFINE FIELD made ON `ünï🙂` READONLY VALUE time::now()"))
        << out[2];
    EXPECT_EQ(out[3], "RETURN 2");
    EXPECT_EQ(out[4], "end");
}

// The statements `text` holds as one query, each as text, or its error's message.
Lines one_query(std::string_view text) {
    Result<sql::Query> q = syn::parse(text);
    if (!q) return {"error: " + std::string(q.error().message())};
    Lines out;
    for (const sql::Statement& st : q->statements) out.push_back(sql::to_text(st));
    return out;
}

// Statements of every literal kind and of words and operators that a cut can shorten into
// another valid text, then a failing statement with more after it on its line and below.
struct CutText {
    std::string good;
    std::string bad;
    std::string head;
    std::string after;
};

const std::string kGoodStatements =
    "RETURN d'2024-05-01T12:00:00.123456789Z' + 1h30m + 5ns;\n"
    "RETURN 1.5e3 + 12dec + 7f + -0.0 + 0.5;\n"
    "CREATE t:\u27e8a; \u00e9\U0001F642\u27e9 SET v = u\"0191b8ae-3c6a-7000-8000-000000000001\", "
    "w = r'a:`b; c`';\n"
    "RETURN /a\\/b;c/; RETURN 'it\\'s; \\u{1F642} \u00e9' + \"x\\\"y\"; /* a; comment */\n"
    "-- and; another\n# more; still\n"
    "DEFINE FIELD made ON t READONLY VALUE time::now();\n"
    "RETURN [1, 2] \u220b 2; RETURN $param ?? 'x'; LET $x = { a: 1, 'b c': [2, 3] };\n"
    "RETURN function() { return '}'; }; UPDATE t SET n += 1, m -= 2 WHERE a \u2208 [1, 2];\n"
    "SELECT * FROM t WHERE a = 1 LIMIT 3 START 1;;; ;\n"
    // Literals and words longer than a snippet shows, failing where they begin when cut.
    "RETURN 0." + std::string(90, '5') + "f + 2;\n"
    "RETURN " + std::string(90, 'w') + " + 1;\n"
    "RETURN 1h" + std::string(90, '0') + "ns + 1;\n";

// `text` fed with its first 4096 bytes in one read and the rest after a pause; each poll's
// result as described, up to the error or the end. `first_head` receives the place of the
// error or of the statement after the first.
Lines fed_cut(const std::string& text, syn::StatementStart* error_start) {
    ScriptedReader reader({data(text.substr(0, 4096)), pending(), data(text.substr(4096))});
    ParseStream s(reader, {});
    Lines out = drain(s);
    if (error_start) *error_start = s.last_start();
    return out;
}

// However the first read window cuts the text, each statement comes out as the text parsed
// as one query gives it, and the failing one with the error that text gives, its line and head.
// A failure with its line arrived comes out before the rest is read.
TEST(ParseStream, WhereverTheWindowCutsEachStatementAndFailureIsAsTheWholeTextGivesIt) {
    const std::vector<CutText> texts = {
        {kGoodStatements, "}}} bad;", "}}} bad; RETURN 9;", " RETURN 9;\nRETURN 10;"},
        {"", "RETURN (1 + ]) ;", "RETURN (1 + ]) ; RETURN 9;", " RETURN 9;\nRETURN 10;"},
        {"", "RETURN d'2024-13-45T00:00:00Z';", "RETURN d'2024-13-45T00:00:00Z';", "\nRETURN 9;"},
        {"", "RETURN u'0191b8ae-zz';", "RETURN u'0191b8ae-zz'; CREATE t:1;", " CREATE t:1;\n"},
        {"RETURN 1;\n", "THROW \"\xff\xfe bad\";", "THROW \"\xef\xbf\xbd\xef\xbf\xbd bad\";",
         "\nRETURN 9;"},
        {"", "CREATE t SET a = 'x' + [1, 2, ;", "CREATE t SET a = 'x' + [1, 2, ; RETURN 'y';",
         " RETURN 'y';\n"},
    };
    for (const CutText& t : texts) {
        const std::string stmts = t.good + t.bad + t.after;
        const Lines good = one_query(t.good);
        ASSERT_FALSE(!good.empty() && good[0].starts_with("error")) << good[0];
        Lines expected = good;
        const Lines whole = one_query("\n" + stmts);
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_TRUE(whole[0].starts_with("error")) << t.bad;
        expected.push_back(whole[0]);
        const uint64_t line = 2 + static_cast<uint64_t>(std::count(t.good.begin(), t.good.end(), '\n'));
        // Past the failing statement's line and what a read looks at beyond it.
        const size_t settled = t.good.size() + t.bad.size() + t.after.find('\n') + 8;
        for (size_t cut = 0; cut < stmts.size(); ++cut) {
            const std::string pad = "RETURN '" + std::string(4096 - cut - 11, 'x') + "';\n";
            syn::StatementStart at;
            Lines out = fed_cut(pad + stmts, &at);
            SCOPED_TRACE(::testing::Message() << t.bad << " cut before byte " << cut << ": "
                                              << ::testing::PrintToString(out));
            ASSERT_GE(out.size(), 2u);
            EXPECT_EQ(out.front(), sql::to_text(syn::parse(pad).value().statements.at(0)));
            out.erase(out.begin());
            const bool paused = std::erase(out, "pending") > 0;
            EXPECT_EQ(out, expected);
            EXPECT_EQ(at.line, line);
            EXPECT_EQ(at.head, t.head);
            if (cut >= settled) {
                EXPECT_FALSE(paused) << "the failure waited for the rest";
            }
            if (HasFailure()) return;
        }
    }
}

// A failure with more text after it answers from the first read window: the rest is never
// asked for, however long it is, and the buffer holds no more than that window.
// Statements generated as they are read, 64 MiB of them after a first line.
class GeneratedLines final : public syn::StreamReader {
  public:
    explicit GeneratedLines(std::string first) : pending_(std::move(first)) {}
    StreamRead read(std::span<char> room) override {
        if (handed >= kTotal) return {StreamRead::Kind::Data, 0, {}};
        while (pending_.size() < room.size())
            pending_ += "CREATE t:" + std::to_string(next_++) + " SET name = 'line';\n";
        std::copy_n(pending_.data(), room.size(), room.data());
        pending_.erase(0, room.size());
        handed += room.size();
        return {StreamRead::Kind::Data, room.size(), {}};
    }
    static constexpr size_t kTotal = size_t{64} << 20;
    size_t handed = 0;

  private:
    std::string pending_;
    uint64_t next_ = 0;
};

// A failure with more text after it answers from the first read window: the rest is never
// asked for, however long it is, and the buffer holds no more than that window.
TEST(ParseStream, AFailureBeforeALongTextReadsNoFurtherThanItsWindow) {
    for (const std::string first : {"}}} bad;\n", "RETURN (1 + ]);\n", "THROW \"\xff\xfe bad\";\n",
                                    "RETURN 1 RETURN 2;\n"}) {
        GeneratedLines reader(first);
        ParseStream s(reader, {});
        const std::string item = describe(s.poll());
        EXPECT_TRUE(item.starts_with("error: Parse error:")) << first << item;
        EXPECT_LE(reader.handed, ParseStream::kInitialRequiredLength) << first;
        EXPECT_LE(s.buffered().size(), ParseStream::kInitialRequiredLength) << first;
        EXPECT_EQ(s.last_start().line, 1u) << first;
    }
}

// The head of a statement is its line's text from its first token, as valid UTF-8 in whole
// characters within 80 bytes, however the line's bytes arrive.
TEST(ParseStream, AHeadIsItsLinesTextInWholeValidCharacters) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    std::string replacements;
    for (int i = 0; i < 24; ++i) replacements += r;
    struct Case {
        std::string name;
        std::string line;
        std::string head;
    };
    const std::vector<Case> cases = {
        {"invalid bytes", "RETURN \"\xff\xfe bad\";", "RETURN \"" + r + r + " bad\"; RETURN 1;"},
        {"stray continuation bytes after a quote", "RETURN \"" + std::string(100, '\x80') + "\";",
         "RETURN \"" + replacements},
        {"a sequence cut short is one replacement", "RETURN '\xe2\x82x';",
         "RETURN '" + r + "x'; RETURN 1;"},
        {"an emoji across the 80th byte", "RETURN '" + std::string(70, 'a') + "\U0001F642';",
         "RETURN '" + std::string(70, 'a')},
        {"an emoji ending on the 80th byte", "RETURN '" + std::string(68, 'a') + "\U0001F642';",
         "RETURN '" + std::string(68, 'a') + "\U0001F642"},
        {"a replacement ending on the 80th byte", "RETURN '" + std::string(69, 'a') + "\xff';",
         "RETURN '" + std::string(69, 'a') + r},
        {"a replacement across the 80th byte", "RETURN '" + std::string(71, 'a') + "\xff\xff';",
         "RETURN '" + std::string(71, 'a')},
        {"a short line", "RETURN 1;", "RETURN 1; RETURN 1;"},
    };
    // The line first in the text, and beginning 20 bytes before the end of the first read
    // window, the rest of it arriving after a pause.
    const std::string pad = "RETURN '" + std::string(4096 - 20 - 11, 'x') + "';\n";
    for (const Case& c : cases) {
        for (const std::string& before : {std::string(), pad}) {
            const std::string text = before + c.line + " RETURN 1;\n";
            ScriptedReader fed({data(text.substr(0, std::min<size_t>(4096, text.size()))),
                                pending(), data(text.size() > 4096 ? text.substr(4096) : "")});
            ParseStream s(fed, {});
            if (!before.empty()) {
                ASSERT_TRUE(describe(s.poll()).starts_with("RETURN 'xxx"));
            }
            if (describe(s.poll()) == "pending") s.poll();
            EXPECT_EQ(s.last_start().head, c.head) << c.name << (before.empty() ? "" : ", late");
        }
    }
}

TEST(ParseStream, ParsesBeforeTheEndOnceEnoughHasArrived) {
    // A first statement followed by more than the first attempt's 4096 bytes: it comes out
    // while the reader still holds the rest.
    std::string big = "RETURN 1;\nRETURN '" + std::string(5000, 'x') + "'";
    ScriptedReader reader({data(big), pending(), data(";")});
    ParseStream s(reader, {});
    EXPECT_EQ(describe(s.poll()), "RETURN 1");
    // The rest is incomplete until its semicolon: the next attempt waits for twice as much.
    EXPECT_EQ(describe(s.poll()), "pending");
    EXPECT_EQ(s.required_length(), 8192u);
    EXPECT_EQ(s.line_offset(), 0u);
    EXPECT_EQ(s.column_offset(), 9u);
    const std::string second = describe(s.poll());
    EXPECT_TRUE(second.starts_with("RETURN 'xxx")) << second;
    EXPECT_EQ(describe(s.poll()), "end");
}

TEST(ParseStream, AFailedStatementBeforeItsSemicolonsIsConsumed) {
    std::string big = "RETURN 1 +; ;\nRETURN '" + std::string(5000, 'x') + "'";
    ScriptedReader reader({data(big), pending(), data(";")});
    ParseStream s(reader, {});
    const std::string first = describe(s.poll());
    EXPECT_TRUE(first.starts_with("error: Parse error: Unexpected token `;`")) << first;
    EXPECT_EQ(s.line_offset(), 0u);
    EXPECT_EQ(s.column_offset(), 13u);
    EXPECT_EQ(describe(s.poll()), "pending");
    EXPECT_TRUE(describe(s.poll()).starts_with("RETURN 'xxx"));
    EXPECT_EQ(describe(s.poll()), "end");
}

TEST(ParseStream, MissingSemicolonIsTheExpectedEndError) {
    ScriptedReader reader({data("SELECT * FROM a SELECT * FROM b")});
    ParseStream s(reader, {});
    const syn::StreamItem item = s.poll();
    ASSERT_TRUE(std::holds_alternative<Error>(item));
    const auto& r = rendered(item);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0], "Unexpected token `SELECT` expected the query to end.");
    ASSERT_FALSE(r.snippets.empty());
    EXPECT_EQ(r.snippets[0].label, "maybe forgot a semicolon after the previous statement?");
    EXPECT_EQ(r.snippets[0].location.column, 17u);
    // The buffer is kept: the same error again.
    EXPECT_EQ(describe(s.poll()), describe(item));
}

TEST(ParseStream, ErrorsOfLaterStatementsArePlacedInTheWholeInput) {
    // The second statement starts on line 10; its error is on its own line 3.
    std::string text = "RETURN 1;";
    for (int i = 0; i < 9; ++i) text += "\n";
    text += "RETURN\n1\n+ );";
    ScriptedReader reader({data(text)});
    ParseStream s(reader, {});
    EXPECT_EQ(describe(s.poll()), "RETURN 1");
    const syn::StreamItem item = s.poll();
    ASSERT_TRUE(std::holds_alternative<Error>(item)) << describe(item);
    const auto& r = rendered(item);
    ASSERT_FALSE(r.snippets.empty());
    EXPECT_EQ(r.snippets[0].location.line, 12u);
    EXPECT_EQ(r.snippets[0].location.column, 3u);
    // The final parse keeps the buffer: the same error again.
    EXPECT_EQ(describe(s.poll()), describe(item));

    // A statement that starts mid-line: errors on its first line shift by what came before.
    ScriptedReader mid({data("RETURN 1; RETURN );")});
    ParseStream m(mid, {});
    EXPECT_EQ(describe(m.poll()), "RETURN 1");
    const syn::StreamItem err = m.poll();
    ASSERT_TRUE(std::holds_alternative<Error>(err)) << describe(err);
    const auto& mr = rendered(err);
    ASSERT_FALSE(mr.snippets.empty());
    EXPECT_EQ(mr.snippets[0].location.line, 1u);
    EXPECT_EQ(mr.snippets[0].location.column, 18u);
}

TEST(ParseStream, ReaderFailureIsTheStreamError) {
    ScriptedReader reader({data("RETURN 1;"), {StreamRead::Kind::Failed, 0, "connection reset"}});
    ParseStream s(reader, {});
    EXPECT_EQ(describe(s.poll()), "error: Received error while streaming query: connection reset.");
}

TEST(ParseStream, AdvanceLocationCountsLinesAndCharacters) {
    struct Case {
        std::string_view consumed;
        uint64_t lines;
        uint64_t columns;
    };
    const std::vector<Case> cases = {
        {"", 0, 5},
        {"123456789", 0, 14},
        {"a\nbc", 1, 2},
        {"a\r\nbc", 1, 2},
        {"ab\n\n", 2, 0},
        // Characters, not bytes.
        {"é€😀", 0, 8},
        {"x\n\xff"
         "a",
         1, 2},
        // The next statement starts at the beginning of the next line.
        {"abc\n", 1, 0},
    };
    for (const Case& c : cases) {
        ScriptedReader reader({});
        ParseStream s(reader, {});
        s.advance_location("abcde");
        s.advance_location(c.consumed);
        EXPECT_EQ(s.line_offset(), c.lines) << c.consumed;
        EXPECT_EQ(s.column_offset(), c.columns) << c.consumed;
    }
}

}  // namespace
