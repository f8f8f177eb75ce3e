#include "engine/sql/render/fmt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fmt_test {

namespace fmt = engine::sql::fmt;
using fmt::Formatter;

// A small tree rendered the way the value renderers use the framework: lists and objects are
// top-level entries that open a Pretty and follow the block pattern.
struct Node {
    enum class Kind { Leaf, List, Object } kind = Kind::Leaf;
    std::string text;         // Leaf
    std::string key;          // the key when the node is an object's entry
    std::vector<Node> items;  // List and Object
};

Node leaf(std::string t) {
    return Node{Node::Kind::Leaf, std::move(t), {}, {}};
}
Node list(std::vector<Node> items) {
    return Node{Node::Kind::List, {}, {}, std::move(items)};
}
Node object(std::vector<std::pair<std::string, Node>> entries) {
    Node n{Node::Kind::Object, {}, {}, {}};
    for (auto& [k, v] : entries) {
        v.key = k;
        n.items.push_back(std::move(v));
    }
    return n;
}

void display(const Node& n, Formatter& f) {
    fmt::Pretty pretty(f);
    switch (n.kind) {
        case Node::Kind::Leaf:
            f.write_str(n.text);
            return;
        case Node::Kind::List:
            f.write_char('[');
            if (!n.items.empty()) {
                auto indent = fmt::pretty_indent();
                fmt::pretty_comma_separated(n.items, f);
            }
            f.write_char(']');
            return;
        case Node::Kind::Object:
            f.write_str(fmt::is_pretty() ? "{" : "{ ");
            if (!n.items.empty()) {
                auto indent = fmt::pretty_indent();
                fmt::pretty_comma_separated(
                    n.items, f, [](const Node& e, Formatter& f) { f.write(e.key, ": ", e); });
            }
            f.write_str(fmt::is_pretty() ? "}" : " }");
            return;
    }
}

std::string compact(const Node& n) {
    return fmt::to_text(n);
}
std::string pretty(const Node& n) {
    return fmt::to_pretty_text(n);
}

TEST(FmtBlocks, CompactAndPrettyLayoutOfNestedLists) {
    struct Case {
        const char* name;
        Node node;
        std::string compact;
        std::string pretty;
    };
    const Case cases[] = {
        {"empty list", list({}), "[]", "[]"},
        {"one item", list({leaf("1")}), "[1]", "[\n\t1\n]"},
        {"two items", list({leaf("1"), leaf("2")}), "[1, 2]", "[\n\t1,\n\t2\n]"},
        {"empty list inside", list({list({})}), "[[]]", "[\n\t[]\n]"},
        {"two levels", list({list({leaf("1"), leaf("2")}), leaf("3")}), "[[1, 2], 3]",
         "[\n\t[\n\t\t1,\n\t\t2\n\t],\n\t3\n]"},
        {"three levels", list({list({list({leaf("x")})})}), "[[[x]]]",
         "[\n\t[\n\t\t[\n\t\t\tx\n\t\t]\n\t]\n]"},
        {"empty object", object({}), "{  }", "{}"},
        {"object holding a list", object({{"a", list({leaf("1"), leaf("2")})}, {"b", leaf("3")}}),
         "{ a: [1, 2], b: 3 }", "{\n\ta: [\n\t\t1,\n\t\t2\n\t],\n\tb: 3\n}"},
        {"list of objects", list({object({{"k", leaf("v")}}), object({})}), "[{ k: v }, {  }]",
         "[\n\t{\n\t\tk: v\n\t},\n\t{}\n]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(c.node), c.compact) << c.name;
        EXPECT_EQ(pretty(c.node), c.pretty) << c.name;
        EXPECT_FALSE(fmt::is_pretty()) << c.name;
    }
}

TEST(FmtBlocks, CompactAfterPrettyIsUnaffectedByTheLeftoverBreak) {
    Node n = list({list({leaf("1")}), leaf("2")});
    // The pretty rendering ends with a due break (its last guard closed); the compact one that
    // follows must not pick it up, and a second pretty one must start afresh.
    EXPECT_EQ(pretty(n), "[\n\t[\n\t\t1\n\t],\n\t2\n]");
    EXPECT_EQ(compact(n), "[[1], 2]");
    EXPECT_EQ(pretty(n), "[\n\t[\n\t\t1\n\t],\n\t2\n]");
}

TEST(FmtBlocks, NoTrailingBreakEvenWhenEmptyTextFollows) {
    std::string out;
    {
        Formatter f(out, true);
        fmt::Pretty p(f);
        display(list({leaf("1")}), f);
        f.write_str("");  // a break is due here; empty text must not produce it
    }
    EXPECT_EQ(out, "[\n\t1\n]");
}

TEST(FmtPretty, OnlyTheOutermostScopeOverAnAlternateFormatterIsActive) {
    std::string out;
    Formatter plain(out);
    {
        fmt::Pretty p(plain);
        EXPECT_FALSE(p.active());
        EXPECT_FALSE(fmt::is_pretty());
    }
    Formatter alt(out, true);
    {
        fmt::Pretty outer(alt);
        EXPECT_TRUE(outer.active());
        EXPECT_TRUE(fmt::is_pretty());
        fmt::Pretty inner(alt);
        EXPECT_FALSE(inner.active());
    }
    EXPECT_FALSE(fmt::is_pretty());
}

TEST(FmtPretty, NestedAlternateRenderingKeepsTheOuterIndentation) {
    std::string out;
    {
        Formatter f(out, true);
        fmt::Pretty p(f);
        f.write_char('{');
        auto indent = fmt::pretty_indent();
        // A nested top-level renderer with its own alternate formatter over the same text: its
        // scope stays inactive, so depth 1 carries on into its items.
        Formatter nested(out, true);
        display(list({leaf("a"), leaf("b")}), nested);
    }
    EXPECT_EQ(out, "{\n\t[\n\t\ta,\n\t\tb\n\t]");
}

TEST(FmtPretty, ScopesCloseOnEarlyExitAndLeaveTheThreadConsistent) {
    // A renderer that leaves in the middle (as on a failure): guards and the scope still close.
    auto interrupted = [](Formatter& f) {
        fmt::Pretty p(f);
        f.write_char('[');
        auto indent = fmt::pretty_indent();
        auto deeper = fmt::pretty_indent();
        f.write_str("x");
        return;  // never writes the closing brackets
    };
    std::string out;
    Formatter f(out, true);
    interrupted(f);
    EXPECT_EQ(out, "[\n\t\tx");
    EXPECT_FALSE(fmt::is_pretty());
    EXPECT_EQ(compact(list({leaf("1"), leaf("2")})), "[1, 2]");
    EXPECT_EQ(pretty(list({leaf("1")})), "[\n\t1\n]");
}

TEST(FmtPretty, BreaksNeverReachTextComposedInAnotherString) {
    // A renderer that composes a piece as its own text while a pretty rendering runs: the piece
    // sees pretty separators but no breaks, and the break stays due for the real output.
    std::string out;
    {
        Formatter f(out, true);
        fmt::Pretty p(f);
        f.write_char('[');
        auto indent = fmt::pretty_indent();
        std::string piece;
        Formatter pf(piece);
        fmt::pretty_comma_separated(std::vector<int>{1, 2}, pf);
        EXPECT_EQ(piece, "1,2");
        f.write_str(piece);
    }
    EXPECT_EQ(out, "[\n\t1,2");
}

TEST(FmtPretty, IndentationIsTakenWhenTheTextIsWrittenNotWhenTheBreakIsAsked) {
    std::string out;
    {
        Formatter f(out, true);
        fmt::Pretty p(f);
        f.write_char('a');
        {
            auto one = fmt::pretty_indent();
            auto two = fmt::pretty_indent();
        }
        f.write_char('b');
        fmt::pretty_sequence_item();
        auto one = fmt::pretty_indent();
        auto two = fmt::pretty_indent();
        f.write_fmt("{}-{}", 7, "c");
    }
    EXPECT_EQ(out, "a\nb\n\t\t7-c");
}

TEST(FmtPretty, StateIsPerThread) {
    std::string out;
    Formatter f(out, true);
    fmt::Pretty p(f);
    auto indent = fmt::pretty_indent();
    bool other_pretty = true;
    std::string other;
    std::thread([&] {
        other_pretty = fmt::is_pretty();
        other = fmt::to_pretty_text(list({leaf("1")}));
    }).join();
    EXPECT_FALSE(other_pretty);
    EXPECT_EQ(other, "[\n\t1\n]");
    EXPECT_TRUE(fmt::is_pretty());
}

// Statements of a query written inside a block at depth 1.
std::string query_at_depth_one(bool alternate) {
    std::string out;
    Formatter f(out, alternate);
    fmt::Pretty p(f);
    f.write_char('{');
    {
        auto indent = fmt::pretty_indent();
        fmt::query_list(std::vector<std::string>{"A", "B", "C"}, f);
    }
    f.write_char('}');
    return out;
}

TEST(FmtLists, SeparatorsPerMode) {
    EXPECT_EQ(query_at_depth_one(false), "{A;\nB;\nC;}");
    EXPECT_EQ(query_at_depth_one(true), "{\n\tA;\n\tB;\n\tC;\n}");

    const std::vector<int> nums{1, 2, 3};
    std::string out;
    {
        Formatter f(out, true);
        fmt::Pretty p(f);
        f.write_char('(');
        auto indent = fmt::pretty_indent();
        fmt::comma_separated(nums, f);  // call arguments stay on the line in pretty mode too
    }
    EXPECT_EQ(out, "(\n\t1, 2, 3");

    for (bool alternate : {false, true}) {
        std::string one, none;
        Formatter f1(one, alternate), f0(none, alternate);
        fmt::Pretty p1(f1);
        fmt::pretty_comma_separated(std::vector<int>{7}, f1);
        fmt::query_list(std::vector<std::string>{}, f0);
        EXPECT_EQ(one, "7");
        EXPECT_EQ(none, "");
    }
}

TEST(FmtPieces, WriteRendersEachKindOfPiece) {
    struct Member {
        void display(Formatter& f) const { f.write_str("member"); }
    };
    std::string s = "str";
    std::string_view sv = "view";
    auto fn = [](Formatter& f) { f.write_str("fn"); };
    std::string out;
    Formatter f(out);
    f.write("lit", ' ', s, ' ', sv, ' ', Member{}, ' ', fn, ' ', fmt::Fmt(fn), ' ', leaf("free"));
    EXPECT_EQ(out, "lit str view member fn fn free");
}

TEST(FmtPieces, IntegersInDecimal) {
    EXPECT_EQ(fmt::to_text(0), "0");
    EXPECT_EQ(fmt::to_text(-42), "-42");
    EXPECT_EQ(fmt::to_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(fmt::to_text(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(fmt::to_text(uint32_t{4294967295u}), "4294967295");
}

TEST(FmtPieces, FmtPieceListsInsideASequenceOfWrites) {
    const std::vector<std::string> args{"a", "b"};
    auto call = [&](Formatter& f) {
        f.write("f(", fmt::Fmt([&](Formatter& f) { fmt::comma_separated(args, f); }), ")");
    };
    std::string out;
    Formatter f(out);
    f.write(call, " + ", call);
    EXPECT_EQ(out, "f(a, b) + f(a, b)");
}

}  // namespace fmt_test
