// Ranges next to operators, drawn: texts built from ranges open or closed at either end, binary
// and prefix operators, casts and operands whose text runs into a neighbouring ".." or ">"
// (record ids, paths from "@", graph edges), with and without blanks between their tokens.
// Whatever of them parses whole renders to text that parses back whole to the same tree, as
// the parser's fuzz target checks.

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
#include "engine/syn/parser/parser.hpp"
#include "tests/drawn_seed.hpp"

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

class Texts {
  public:
    explicit Texts(uint64_t seed) : rng_(seed) {}

    std::string expression(int depth) {
        if (depth == 0 || pick(10) < 3) return atom();
        switch (pick(9)) {
            case 0:
            case 1:
            case 2:
                return range(depth);
            case 3:
            case 4:
            case 5:
                return expression(depth - 1) + gap() + pick_of(kOperators) + gap() +
                       expression(depth - 1);
            case 6:
                return pick_of(kPrefixes) + gap() + expression(depth - 1);
            case 7:
                return "<int>" + gap() + expression(depth - 1);
            default:
                return "(" + expression(depth - 1) + ")";
        }
    }

  private:
    static constexpr std::string_view kOperators[] = {
        "??", "?:", "+", "-",  "*",  "/",  "**", "%",        "=",  "!=",
        "==", ">",  "<", ">=", "<=", "&&", "||", "CONTAINS", "IN", "~",
    };
    static constexpr std::string_view kPrefixes[] = {"-", "+", "!"};
    static constexpr std::string_view kAtoms[] = {
        "0",       "1",      "-2",     "1.5",   "a",        "a.b",  "$x",   "t:1",
        "t:a",     "t:[1]",  "t:1..2", "'a'",   "@a",       "@.a",  "@*",   "math::PI",
        "fn::x()", "t:1->e", "K:e->p", "[1]",   "{ a: 1 }", "NONE", "NULL", "true",
        "1s",      "|a:1|",  "/a/",    "t:1.n", "a[0]",
    };

    std::string range(int depth) {
        std::string out;
        const bool start = pick(4) != 0;
        if (start) out += expression(depth - 1) + gap();
        if (start && pick(3) == 0) out += ">";
        out += "..";
        if (pick(4) != 0) {
            if (pick(3) == 0) out += "=";
            out += gap() + expression(depth - 1);
        }
        return out;
    }

    std::string atom() { return pick_of(kAtoms); }
    std::string gap() { return pick(2) == 0 ? "" : " "; }

    template <size_t N>
    std::string pick_of(const std::string_view (&options)[N]) {
        return std::string(options[pick(N)]);
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::mt19937_64 rng_;
};

// The parser fuzz target's finding (also in fuzz/corpus/parser): an open range ending with a
// record id, then an excluded range over the whole: its blank before ">" was lost, so that
// "t:1>..0" read as a key range. Beside it what the draw below found: a step after a key range
// open at its end read as the range's end, and a mock's "|" before ">".
TEST(RangeOperatorRoundTrip, TheFuzzFindingReadsBackAsItself) {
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

TEST(RangeOperatorRoundTrip, DrawnTextsThatParseReadBackAsTheSameTree) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_RANGE_TEXT_SEED");
    const char* rounds_var = std::getenv("QVR_RANGE_TEXT_ROUNDS");
    const int rounds = rounds_var != nullptr ? std::atoi(rounds_var) : 20000;
    Texts texts(seed);
    int parsed = 0;
    int faults = 0;
    for (int i = 0; i < rounds && faults < 10; ++i) {
        const std::string text = texts.expression(4);
        for (const bool tables : {false, true}) {
            if (parse_whole(text, tables)) ++parsed;
            if (const std::optional<std::string> fault = round_trip_fault(text, tables)) {
                ++faults;
                ADD_FAILURE() << text << " (tables " << tables << "): " << *fault << "\n"
                              << qvr_test::replay_note("QVR_RANGE_TEXT_SEED", seed);
            }
        }
    }
    // The draw must reach the parser's ranges, not only its refusals.
    EXPECT_GT(parsed, rounds / 10) << qvr_test::replay_note("QVR_RANGE_TEXT_SEED", seed);
}

}  // namespace
