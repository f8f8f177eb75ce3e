// The statement stream: statements come out one at a time as the bytes arrive, and the errors
// of later statements are placed in the whole input.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/syn/error/rendered_error.hpp"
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
            return {StreamRead::Kind::Data, n, {}};
        }
        return r;
    }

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
