// Query texts drawn from the grammar (tests/query_texts.hpp: ranges beside operators, casts,
// record ids, mocks, graph steps and paths, recursion and "@" forms, blocks, closures with and
// without a return type, futures, prefix and postfix operators, with and without blanks between
// their tokens), as expressions and as whole queries. Whatever of them parses whole renders to
// text that parses back whole to the same tree and renders again to the same text, as the
// parser's fuzz target checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/parser.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/query_texts.hpp"

namespace {

using namespace engine;

// The expression of the whole text read as the fuzz target reads it, or none.
std::optional<sql::Value> parse_whole(std::string_view text, bool tables) {
    syn::ParserSettings s;
    s.loose_record_keys = true;
    syn::Parser p(text, s);
    auto r = tables ? p.parse_expression_tables() : p.parse_expression_fields();
    if (!r || !p.next().is(syn::TokenTag::Eof)) return std::nullopt;
    return std::move(r).value();
}

// Why `text` fails the round trip, or none when it does not parse or passes.
std::optional<std::string> round_trip_fault(std::string_view text, bool tables) {
    const std::optional<sql::Value> first = parse_whole(text, tables);
    if (!first) return std::nullopt;
    const std::string rendered = sql::to_text(*first);
    const std::optional<sql::Value> second = parse_whole(rendered, tables);
    if (!second) return "does not parse back: " + rendered;
    if (!(*second == *first)) return "parses back as another tree: " + rendered;
    if (const std::string again = sql::to_text(*second); again != rendered)
        return "renders again as " + again + " from " + rendered;
    const std::string pretty = sql::to_pretty_text(*first);
    const std::optional<sql::Value> third = parse_whole(pretty, tables);
    if (!third || !(*third == *first)) return "pretty text reads back otherwise: " + pretty;
    return std::nullopt;
}

// Why the statements of `text` fail the round trip, or none when it does not parse or passes.
std::optional<std::string> query_round_trip_fault(std::string_view text) {
    const Result<sql::Query> first = syn::parse(text);
    if (!first) return std::nullopt;
    const std::string rendered = sql::to_text(*first);
    const Result<sql::Query> second = syn::parse(rendered);
    if (!second) return "does not parse back: " + rendered + "\n" + second.error().message();
    if (!(*second == *first)) return "parses back as other statements: " + rendered;
    if (const std::string again = sql::to_text(*second); again != rendered)
        return "renders again as " + again + " from " + rendered;
    return std::nullopt;
}

// The parser fuzz target's finding (also in fuzz/corpus/parser): an open range ending with a
// record id, then an excluded range over the whole: its blank before ">" was lost, so that
// "t:1>..0" read as a key range. Beside it what the draw below found: a step after a key range
// open at its end read as the range's end, and a mock's "|" before ">".
TEST(QueryTextRoundTrip, TheFuzzFindingReadsBackAsItself) {
    for (const bool tables : {false, true})
        for (std::string_view text :
             {"{ x: @a..b, type: 'a'[q], y: @*.. ?? ..t:1 >..0 }", "@*.. ?? ..t:1 >..0",
              "a ?? ..t:1 ..", "-..t:1 >..", "<int> (..t:[1]) >..2", "1 + 1..t:1 >..",
              "[1]..(t:[1]>.. [1] >..)", "- (@*>..t:1.. [1])", "-<int> |a:1| >..",
              "|a:1| >..<int> 'a'"}) {
            EXPECT_NE(parse_whole(text, tables), std::nullopt) << text;
            EXPECT_EQ(round_trip_fault(text, tables), std::nullopt) << text;
        }
}

// Shapes that read back as another tree or not at all, each with the text it renders as now:
// a step after a graph step or a record id open at the end of its key range keeps its blank;
// a "@.@" straight after a range's ".." keeps its "." in a range's start too (`..@@` reads as
// a MATCHES operator), where the other paths from "@" take the short form; a future and a closure
// with a return type end at their "}"; a block led by a record id keeps a ";" before it, or it
// reads as an object; a bare "@" before "<" keeps the "-" of the zero after it. Beside them
// renderings that read back already and stay.
TEST(QueryTextRoundTrip, EachShapeRendersAsTextThatReadsBackAsItsTree) {
    struct Case {
        std::string_view text;
        std::string_view rendered;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"x:1->e->t:1.. [0]", "x:1->e->t:1.. [0]"},
             {"->t:1.. .v", "->t:1.. .v"},
             {"->t:1.. .*", "->t:1.. [*]"},
             {"->t:1.. .b()", "->t:1.. .b()"},
             {"a->t:1.. [$]", "a->t:1.. [$]"},
             {"a->t:1.. ?", "a->t:1..?"},
             {"->t:1.. ->e", "->t:1..->e"},
             {"->? ?", "->? ?"},
             {"a? ?", "a? ?"},
             {"[..@.@]..", "[..@.@].."},
             {"{ b: ..@.@ }..", "{ b: ..@.@ }.."},
             {"|$a| [..@.@]..", "|$a: any| [..@.@].."},
             {"<future> { [..@.@].. }", "<future> { [..@.@].. }"},
             {"[@.@, @@]..", "[@@, @@].."},
             {"[..@.a]..", "[..@a].."},
             {"'a'>..@.@ >..", "'a'>..@.@>.."},
             {"..=@@ ..", "..=@@.."},
             {"@@..", "@@.."},
             {"-@@..", "-@@.."},
             {"a ?? @a..", "a ?? @a.."},
             {"<future> { 1 }..2", "<future> { 1 }..2"},
             {"<future> { 1 } + 1", "<future> { 1 } + 1"},
             {"|$a: int| -> int { 1 } + 1", "|$a: int| -> int { 1 } + 1"},
             {"|$a: int| -> int { 1 }..2", "|$a: int| -> int { 1 }..2"},
             {"|$a: int| 1 + 1", "|$a: int| 1 + 1"},
             {"(|$a: int| 1) + 1", "(|$a: int| 1) + 1"},
             {"{ r't:1' }", "{; t:1 }"},
             {"{ r't:1'.v }", "{; t:1.v }"},
             {"{ r't:1' + 1 }", "{; t:1 + 1 }"},
             {"{ r't:1'; 2 }", "{;\nt:1;\n2;\n}"},
             {"{ r't:1'->e }", "{; t:1->e }"},
             {"{ 1 }", "{ 1 }"},
             {"{ a }", "{ a }"},
             {"@< -0", "@ < -0"},
             {"@< -0 + 1", "@ < -0 + 1"},
             {"1..@< -0..", "1..@ < -0.."},
             {"@< -1", "@ < -1"},
             {"@< ->e", "@ < ->e"},
             {"1 < 0", "1 < 0"},
         }) {
        for (const bool tables : {false, true}) {
            const std::optional<sql::Value> v = parse_whole(c.text, tables);
            ASSERT_NE(v, std::nullopt) << c.text;
            EXPECT_EQ(sql::to_text(*v), c.rendered) << c.text;
            EXPECT_EQ(round_trip_fault(c.text, tables), std::nullopt) << c.text;
        }
        EXPECT_EQ(query_round_trip_fault("RETURN " + std::string(c.text)), std::nullopt) << c.text;
    }
}

// Draws alternate between expressions, read with names as fields and as tables, and whole
// queries. A default run takes seconds; QVR_QUERY_TEXT_ROUNDS sets a longer one.
TEST(QueryTextRoundTrip, DrawnTextsThatParseReadBackAsTheSameTree) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_QUERY_TEXT_SEED");
    const char* rounds_var = std::getenv("QVR_QUERY_TEXT_ROUNDS");
    constexpr int kDefaultRounds = 20000;
    const int rounds = rounds_var != nullptr ? std::atoi(rounds_var) : kDefaultRounds;
    std::mt19937_64 rng(seed);
    auto choices = [&rng](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    qvr_test::QueryTexts texts(choices);
    constexpr size_t kShapes = static_cast<size_t>(qvr_test::TextShape::Count);
    size_t shapes[kShapes] = {};
    int drawn = 0;
    int parsed = 0;
    int faults = 0;
    for (int i = 0; i < rounds && faults < 10; ++i) {
        texts.begin();
        const bool as_query = i % 4 == 3;
        const std::string text = as_query ? texts.query(3) : texts.expression(4);
        bool reads = false;
        const auto report = [&](const std::optional<std::string>& fault, const char* how) {
            if (!fault) return;
            ++faults;
            ADD_FAILURE() << text << " (" << how << "): " << *fault << "\n"
                          << qvr_test::replay_note("QVR_QUERY_TEXT_SEED", seed);
        };
        if (as_query) {
            ++drawn;
            reads = syn::parse(text).has_value();
            parsed += reads;
            report(query_round_trip_fault(text), "query");
        } else {
            for (const bool tables : {false, true}) {
                ++drawn;
                const bool whole = parse_whole(text, tables).has_value();
                parsed += whole;
                reads = reads || whole;
                report(round_trip_fault(text, tables), tables ? "tables" : "fields");
            }
        }
        if (!reads) continue;
        for (size_t s = 0; s < kShapes; ++s)
            shapes[s] += texts.holds(static_cast<qvr_test::TextShape>(s));
    }
    std::string seen;
    for (size_t s = 0; s < kShapes; ++s)
        seen += std::string(qvr_test::kTextShapeNames[s]) + " " + std::to_string(shapes[s]) + "; ";
    std::printf("%d texts, %d parsed; parsed texts holding %s\n", drawn, parsed, seen.c_str());
    // The draw must reach the parser's forms, not only its refusals, and among them each shape
    // that once failed.
    EXPECT_GT(parsed, drawn / 10) << qvr_test::replay_note("QVR_QUERY_TEXT_SEED", seed);
    if (rounds < kDefaultRounds) return;
    for (size_t s = 0; s < kShapes; ++s)
        EXPECT_GT(shapes[s], 0u) << qvr_test::kTextShapeNames[s] << "\n"
                                 << qvr_test::replay_note("QVR_QUERY_TEXT_SEED", seed);
}

}  // namespace
