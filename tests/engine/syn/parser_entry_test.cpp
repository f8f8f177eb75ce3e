// The single-value parse entries: record ids (with ranges), values, idioms, blocks,
// datetimes and durations, their trailing-token check and the InvalidQuery text.

#include "engine/sql/ctx/capabilities.hpp"
#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

// Gives the whole text of an engine error, including the `Parse error:` prefix and the rendered
// source snippet, so the comparisons below also pin down positions.
std::string message(const engine::Error& e) {
    return e.message();
}

TEST(ParserEntry, RecordIdsWithRanges) {
    auto t = thing_with_range("person:1");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->tb, "person");
    EXPECT_TRUE(t->id == sql::Id::number(1));
    // Trailing whitespace is not a trailing token. `person:1 2` in the table below fails because a
    // real token follows the key.
    EXPECT_TRUE(thing_with_range("person:1 ").has_value());
    const auto range = thing_with_range("person:1..5");
    ASSERT_TRUE(range.has_value());
    // A range is stored in the id itself: the result is still a record id with a table, and only
    // the kind of its key differs.
    EXPECT_EQ(range->id.kind(), sql::Id::Kind::Range);
    const auto open = thing_with_range("person:..");
    ASSERT_TRUE(open.has_value());
    // The range sits in a box inside the id's variant, so this reference points into `open` and is
    // valid only while `open` lives.
    const auto& r = *std::get<sql::Box<sql::IdRange>>(open->id.v);
    EXPECT_TRUE(r.beg.is_unbounded() && r.end.is_unbounded());
    // The same text that thing_with_range accepted is refused here, because this entry takes a
    // single record id and treats the range as an error.
    EXPECT_FALSE(thing("person:1..5").has_value());
}

// One refused text with its exact message. The message is compared as a whole, so a change in
// wording, column or caret position breaks the case.
struct EntryFailure {
    const char* text;
    const char* message;
};

class RecordIdFailure : public ::testing::TestWithParam<EntryFailure> {};

TEST_P(RecordIdFailure, IsInvalidQuery) {
    auto r = thing_with_range(GetParam().text);
    ASSERT_FALSE(r.has_value()) << GetParam().text;
    // The kind is checked apart from the text, as callers can tell a malformed query from an
    // oversized one by kind alone.
    EXPECT_TRUE(r.error().is(engine::ErrorKind::InvalidQuery));
    EXPECT_EQ(message(r.error()), GetParam().message) << GetParam().text;
}

// Columns count from 1: in `person:1 2` the second number is at byte offset 9 and is reported at
// [1:10]. When the text ends too early, the position is that of its last byte, as with
// `person:1>`, which is 9 bytes long and reported at [1:9]. The two whitespace cases point at the
// blank itself: no blank may stand between the colon and the key, or between a sign and its
// digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, RecordIdFailure,
    ::testing::Values(
        EntryFailure{"person:1 2",
                     "Parse error: Unexpected token `a number`, expected no more tokens\n --> "
                     "[1:10]\n  |\n1 | person:1 2\n  |          ^ \n"},
        EntryFailure{
            "",
            "Parse error: Unexpected end of file, expected an identifier\n --> [1:1]\n  |\n1 "
            "| \n  | ^ \n"},
        EntryFailure{"person:+ 5",
                     "Parse error: Unexpected whitespace, expected token an integer to "
                     "continue\n --> [1:9]\n  |\n1 | person:+ 5\n  |         ^ \n"},
        EntryFailure{
            "person:+1.5",
            "Parse error: Unexpected token `.`, expected an integer\n --> [1:10]\n  |\n1 | "
            "person:+1.5\n  |          ^ Numeric Record-id keys can only be integers\n"},
        EntryFailure{"person:+12abc",
                     "Parse error: Unexpected token `an identifier` expected an "
                     "integer\n --> [1:8]\n  |\n1 | person:+12abc\n  |        ^^^^^^ \n"},
        EntryFailure{"person:'marta'",
                     "Parse error: Unexpected token `a strand`, expected an "
                     "identifier\n --> [1:8]\n  |\n1 | person:'marta'\n  |        ^ \n"},
        EntryFailure{"person: marta",
                     "Parse error: Unexpected whitespace, expected token a record-id "
                     "key to continue\n --> [1:8]\n  |\n1 | person: marta\n  |        ^ \n"},
        EntryFailure{
            "person:$id",
            "Parse error: Unexpected token `$param` expected a record-id key\n --> [1:8]\n  |\n1 | "
            "person:$id\n  |        ^^^ Record-id's can be create from a param with "
            "`type::thing(\"person\",$id)`\n"},
        EntryFailure{"person:1>",
                     "Parse error: Unexpected end of file, expected the range operator "
                     "`..`\n --> [1:9]\n  |\n1 | person:1>\n  |         ^ \n"},
        EntryFailure{"person:rand( x",
                     "Parse error: Unexpected token `an identifier`, expected )\n --> "
                     "[1:14]\n  |\n1 | person:rand( x\n  |              ^ \n"},
        EntryFailure{"person:..=",
                     "Parse error: Unexpected end of file, expected an identifier\n --> "
                     "[1:10]\n  |\n1 | person:..=\n  |          ^ \n"}));

TEST(ParserEntry, ObjectKeysObeyTheObjectDepth) {
    // One level of braces is all an object key may spend at depth 1.
    ParserSettings s = loose();
    // With the limit at 0 the first brace already goes over it, so the key fails although `{a: 1}`
    // is well formed.
    s.object_recursion_limit = 0;
    Parser p("person:{a: 1}", s);
    // This calls the parser method directly instead of the entry, so the error is the parser's own
    // and its message has no prefix or snippet.
    auto r = p.parse_record_id_or_range();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Exceeded query recursion depth limit");
}

TEST(ParserEntry, ValueIdiomBlockAndDatetime) {
    auto v = value("'person:one'");
    ASSERT_TRUE(v.has_value());
    // The quoted text has the form of a record id, and the value entry turns it into a Thing
    // instead of keeping a plain string.
    EXPECT_TRUE(v->is<sql::Box<sql::Thing>>());
    auto i = idiom("a.b[0]");
    ASSERT_TRUE(i.has_value());
    // The parts are `a`, `.b` and `[0]`; the index counts as a part of its own.
    EXPECT_EQ(i->parts.size(), 3u);
    EXPECT_EQ(message(idiom("a b").error()),
              "Parse error: Unexpected token `an identifier`, expected no more tokens\n --> "
              "[1:3]\n  |\n1 "
              "| a b\n  |   ^ \n");
    // A leading `<` can only open an edge here, so the error lists the arrows instead of reading a
    // comparison.
    EXPECT_EQ(
        message(idiom("<x").error()),
        "Parse error: Unexpected token `<`, expected either `<-` `<->` or `->`\n --> [1:1]\n  |\n1 "
        "| <x\n  | ^ \n");
    EXPECT_EQ(
        message(idiom("a..b").error()),
        "Parse error: Unexpected token `..` expected and idiom\n --> [1:1]\n  |\n1 | a..b\n  | ^ "
        "Did you maybe intent to use the flatten operator `...`\n");
    auto b = block("{ 1 + 1 }");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->entries.size(), 1u);
    EXPECT_EQ(
        message(block("1 + 1").error()),
        "Parse error: Unexpected token `a number` expected `{`\n --> [1:1]\n  |\n1 | 1 + 1\n  | ^ "
        "\n");
    // The block itself is complete; it is the number after the closing brace that makes the entry
    // fail.
    EXPECT_FALSE(block("{ 1 } 2").has_value());
    auto d = datetime("2024-01-01T10:00:00Z");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->to_rfc3339(), "2024-01-01T10:00:00Z");
    // Unlike the record id and duration entries, this one does not skip a trailing blank. The
    // datetime takes 20 bytes, so the blank is reported at column 21.
    EXPECT_EQ(
        message(datetime("2024-01-01T10:00:00Z ").error()),
        "Parse error: Trailing characters\n --> [1:21]\n  |\n1 | 2024-01-01T10:00:00Z\n  |      "
        "               ^ \n");
}

TEST(ParserEntry, Duration) {
    // Expected values are seconds and nanoseconds: 1h30m is 3600 + 1800 = 5400 seconds, 2d is 2 *
    // 86400 = 172800, and 500ms becomes 500,000,000 nanoseconds beside the one whole second. The
    // second text also shows that blanks on both sides are accepted.
    const std::pair<std::string_view, sql::Duration> read[] = {
        {"1h30m", {5400, 0}},
        {" 2d ", {172800, 0}},
        {"1s500ms", {1, 500'000'000}},
    };
    for (const auto& [text, d] : read) {
        auto r = duration(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(*r, d) << text;
    }
    EXPECT_EQ(message(duration("1h x").error()),
              "Parse error: Unexpected token `an identifier`, expected no more tokens\n --> "
              "[1:4]\n  |\n1 | 1h x\n  |    ^ \n");
    // In turn: no text, a number without a unit, a unit without a number, a valid start followed
    // by digits that lack a unit, a sign, and a duration inside quotes.
    for (std::string_view bad : {"", "1", "h", "1h30", "-1h", "'1h'"}) {
        auto r = duration(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_TRUE(r.error().is(engine::ErrorKind::InvalidQuery)) << bad;
    }
}

TEST(ParserEntry, TooLargeTextIsRefusedUnread) {
    // A view longer than any source: nothing is read before the size check.
    const std::string small(16, 'a');
    // The length is 2^32, one more than 32 bits can hold, while only 16 bytes exist behind the
    // view. Reading before the size check would run past the end of `small`. The constant needs a
    // 64-bit size_t.
    const std::string_view huge(small.data(), size_t{4294967296});
    auto r = value(huge);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(engine::ErrorKind::QueryTooLarge));
}

}  // namespace

namespace {

using namespace parser_test;

TEST(ParserIdiom, SimpleAndLocalIdioms) {
    Parser simple("started[$].a[2]", loose());
    auto s = simple.parse_simple_idiom();
    ASSERT_TRUE(s.has_value());
    // Rendering gives back the input text, which shows that `$`, the field and the number were
    // each kept as parts.
    EXPECT_EQ(sql::to_text(*s), "started[$].a[2]");
    // A touching `-1` and a separated `- 1` are both refused, but with differently worded
    // messages, so both spellings are kept as cases.
    EXPECT_EQ(shape_of(Parser("started[-1]").parse_simple_idiom()),
              "Unexpected token `-` expected $, *, or a number");
    EXPECT_EQ(shape_of(Parser("started[- 1]").parse_simple_idiom()),
              "Unexpected token `-`, expected $, * or a number");
    EXPECT_EQ(shape_of(Parser("started[WHERE x]").parse_simple_idiom()),
              "Unexpected token `WHERE`, expected $, * or a number");
    Parser local("tags[*]...", loose());
    auto l = local.parse_local_idiom();
    ASSERT_TRUE(l.has_value());
    // `tags`, `[*]` and the flatten `...` make three parts. The flatten has to come last, which
    // the next failure shows by putting an index behind it.
    EXPECT_EQ(l->parts.size(), 3u);
    EXPECT_EQ(shape_of(Parser("tags...[0]").parse_local_idiom()),
              "Unexpected token `...` expected a local idiom to end.");
    Parser list("a, b.c", loose());
    auto idioms = list.parse_idioms();
    ASSERT_TRUE(idioms.has_value());
    EXPECT_EQ(idioms->size(), 2u);
}

TEST(ParserIdiom, GraphSelections) {
    auto selected = parse_value("->(SELECT a, * FROM knows, likes:1.. WHERE x AS k)");
    ASSERT_TRUE(selected.has_value());
    // The edge is the first part of an idiom, boxed inside the part's variant. The reference stays
    // valid only as long as `selected` does.
    const auto& g = *std::get<sql::Box<sql::Graph>>(selected->get_if<sql::Idiom>()->parts[0].v);
    ASSERT_TRUE(g.expr.has_value());
    EXPECT_EQ(g.expr->items.size(), 2u);
    // The two sources are the table `knows` and the open range `likes:1..`; a record id in this
    // place needs a range.
    EXPECT_EQ(g.what.items.size(), 2u);
    EXPECT_TRUE(g.cond.has_value());
    EXPECT_EQ(sql::to_text(*g.alias), "k");
    EXPECT_EQ(shape_of(parse_value("->(SELECT a knows)")),
              "Unexpected token `an identifier`, expected FROM");
    // Without a SELECT the parentheses do not take an ORDER clause, so the parser asks for the
    // closing delimiter instead.
    EXPECT_EQ(shape_of(parse_value("->(knows ORDER BY a)")),
              "Unexpected token `ORDER` expected delimiter `)`");
    EXPECT_EQ(shape_of(parse_value("-> 1")),
              "Unexpected token `a number`, expected `?`, `(` or an identifier");
    // After a table and key in an edge the range operator is required, so a plain `likes:1` fails
    // at whatever token follows.
    EXPECT_EQ(shape_of(parse_value("->likes:1)")), "Unexpected token `)`, expected ..");
}

TEST(ParserIdiom, RecordIdsFoldIntoEdges) {
    auto alone = parse_value("person:marta->knows");
    ASSERT_TRUE(alone.has_value());
    // A record id followed by one plain edge becomes an Edges value and not an idiom.
    EXPECT_TRUE(alone->is<sql::Box<sql::Edges>>());
    auto chained = parse_value("person:marta->knows->person");
    ASSERT_TRUE(chained.has_value());
    const auto& parts = chained->get_if<sql::Idiom>()->parts;
    // The first edge is folded into the start, so `person:marta->knows` counts as one part and
    // `->person` as the second.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(std::get<sql::Part::Start>(parts[0].v).value.is<sql::Box<sql::Edges>>());
    auto conditioned = parse_value("person:marta->(knows WHERE x)");
    ASSERT_TRUE(conditioned.has_value());
    // A condition on the edge prevents the folding: the start stays the bare record id and the
    // edge remains a separate part.
    EXPECT_TRUE(std::get<sql::Part::Start>(conditioned->get_if<sql::Idiom>()->parts[0].v)
                    .value.is<sql::Box<sql::Thing>>());
}

// ---- The query-text entry ----

TEST(ParserQueryEntry, ParsesOnAnEngineThread) {
    auto q =
        engine::syn::parse("SELECT * FROM execution; SELECT * FROM suite; SELECT * FROM test;");
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->statements.size(), 3u);
    auto empty = engine::syn::parse("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->statements.empty());
    // Semicolons only separate statements, so repeated ones add no empty statements to the list.
    EXPECT_TRUE(engine::syn::parse(" ; ;; ")->statements.empty());
}

TEST(ParserQueryEntry, ErrorsAreRenderedIntoInvalidQuery) {
    // The first statement is valid, yet one broken statement fails the whole text. The text is 30
    // bytes long and ends too early, hence the position [1:30].
    auto r = engine::syn::parse("SELECT 1 FROM t; SELECT * FROM");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(engine::ErrorKind::InvalidQuery));
    EXPECT_EQ(message(r.error()),
              "Parse error: Unexpected end of file, expected an expression\n --> [1:30]\n  |\n1 | "
              "SELECT 1 FROM t; SELECT * FROM\n  |                              ^ \n");
}

TEST(ParserQueryEntry, OversizedTextIsRefusedBeforeParsing) {
    // Only the length is looked at: the bytes behind the view are never read.
    const char byte = ';';
    const std::string_view huge(&byte, size_t{4294967296});
    auto r = engine::syn::parse(huge);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(engine::ErrorKind::QueryTooLarge));
}

TEST(ParserQueryEntry, CapabilitiesGateAccess) {
    auto off = engine::syn::parse("ACCESS a");
    ASSERT_FALSE(off.has_value());
    // Only a fragment is searched for, since the rest of the message is not what this test is
    // about.
    EXPECT_NE(message(off.error()).find("experimental bearer access feature"), std::string::npos);
    engine::sql::Capabilities caps;
    // With the feature allowed, the same incomplete text gets past the gate and fails later, on
    // the missing verb. The changed error is the proof that the capability was honoured.
    caps.allow_experimental(engine::sql::Targets::some({"bearer_access"}));
    auto on = engine::syn::parse_with_capabilities("ACCESS a", caps);
    ASSERT_FALSE(on.has_value());
    EXPECT_NE(message(on.error()).find("expected one of GRANT, SHOW, REVOKE or PURGE"),
              std::string::npos);
}

// The entry runs the parse on a big stack, so nesting is bounded only by the depth errors.
TEST(ParserQueryEntry, DeepNestingFailsWithTheDepthError) {
    const std::string deep = std::string(300000, '!') + "x";
    auto r = engine::syn::parse(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(message(r.error()).find("Exceeded query recursion depth limit"), std::string::npos);
    // Four hundred prefixes still parse, so the limit must lie above that; this keeps the guard
    // from being tightened until ordinary nesting fails.
    EXPECT_TRUE(engine::syn::parse(std::string(400, '!') + "x").has_value());
}

}  // namespace
