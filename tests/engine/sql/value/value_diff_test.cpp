/*
 * Checks that the operations found between two values, patched onto the first, give the second,
 * and pins down how operations, paths and errors look in text. Most tests are tables: a value goes
 * through diff, the operations are turned into a value, and the rendered text is compared, so the
 * order of operations counts too. Helpers here build that object form by hand, which lets patch be
 * tested on operations that no diff made. The later tests draw nested values from seeded
 * generators, pair each with an unrelated or a slightly altered one, and also run the diff under a
 * limit on its steps.
 */
#include "engine/sql/value/value_diff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/operation.hpp"
#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_diff_test {

using namespace pt;

// Leaving out the third argument leaves the "value" key out, which is not the same as passing an
// empty one: op("remove", "/a") has two keys, while op("replace", "/", Value()) is given a value
// to insert, and that value is none.
Value op(const char* name, const char* path, std::optional<Value> value = std::nullopt) {
    Object o;
    o.insert("op", str(name));
    o.insert("path", str(path));
    if (value) o.insert("value", std::move(*value));
    return Value(std::move(o));
}

// Gives the unbounded diff in the form that patch reads, so one result serves both for comparing
// text and for applying.
Value ops_between(const Value& a, const Value& b) {
    return operations_into_value(diff(a, b));
}

// The name is printed when a case fails; ops is the full expected list in order, not a set of
// operations that must occur.
struct DiffCase {
    const char* name;
    Value before;
    Value after;
    Value ops;
};

// The order matters because each operation acts on what the ones before it left. In an array the
// shared positions are changed first and the tail is then removed from the end: [1, 2, 3] to [5]
// replaces /t/0, removes /t/2, then /t/1. Removing /t/1 first would move 3 down to position 1, and
// /t/2 would name nothing.
TEST(ValueDiff, GivesTheOperationsInApplicationOrder) {
    // Two strings give a "change" with a text patch; any other difference of kinds gives a
    // "replace". The patches work by character: from "cat" to "cut" the hunk keeps c, drops a,
    // adds u and keeps t, hence three characters from position 1 on both sides. A count of one is
    // left out, as in "@@ -1 +1 @@".
    const std::vector<DiffCase> cases = {
        {"equal scalars", Value(1), Value(1), arr({})},
        {"equal objects", obj({{"a", arr({1, str("x")})}}), obj({{"a", arr({1, str("x")})}}),
         arr({})},
        {"removed keys first, then changes and additions in key order", obj({{"a", 1}, {"b", 2}}),
         obj({{"b", 3}, {"c", 4}}),
         arr({op("remove", "/a"), op("replace", "/b", Value(3)), op("add", "/c", Value(4))})},
        {"nested change", obj({{"a", obj({{"b", arr({1})}})}}),
         obj({{"a", obj({{"b", arr({2})}})}}), arr({op("replace", "/a/b/0", Value(2))})},
        {"array grows", arr({1}), arr({1, 2, 3}),
         arr({op("add", "/1", Value(2)), op("add", "/2", Value(3))})},
        {"array shrinks, last position first", arr({1, 2, 3}), arr({1}),
         arr({op("remove", "/2"), op("remove", "/1")})},
        {"array changes and shrinks", obj({{"t", arr({1, 2, 3})}}), obj({{"t", arr({5})}}),
         arr({op("replace", "/t/0", Value(5)), op("remove", "/t/2"), op("remove", "/t/1")})},
        {"a changed string is a text patch at the root", str("a"), str("b"),
         arr({op("change", "/", str("@@ -1 +1 @@\n-a\n+b\n"))})},
        {"a changed member string", obj({{"s", str("cat")}, {"n", 1}}),
         obj({{"s", str("cut")}, {"n", 1}}),
         arr({op("change", "/s", str("@@ -1,3 +1,3 @@\n c\n-a\n+u\n t\n"))})},
        {"string against number", str("1"), Value(1), arr({op("replace", "/", Value(1))})},
        {"object against array", obj({{"a", 1}}), arr({1}), arr({op("replace", "/", arr({1}))})},
        {"none against a value", Value(), Value(true), arr({op("replace", "/", Value(true))})},
        {"a value against none", Value(true), Value(), arr({op("replace", "/", Value())})},
        {"added container is copied whole", obj({}), obj({{"a", obj({{"b", arr({1})}})}}),
         arr({op("add", "/a", obj({{"b", arr({1})}}))})},
    };
    for (const DiffCase& c : cases)
        EXPECT_EQ(to_text(ops_between(c.before, c.after)), to_text(c.ops)) << c.name;
}

// The base path is only a prefix for the operations. The diff still compares the two values from
// their own roots, so the change of key a is reported at /doc/2/a although neither value has a key
// doc.
TEST(ValueDiff, PathsStartBelowTheGivenPath) {
    const Idiom base = idiom({f("doc"), ix(Number(int64_t{2}))});
    EXPECT_EQ(to_text(operations_into_value(diff(obj({{"a", 1}}), obj({{"a", 2}}), base))),
              to_text(arr({op("replace", "/doc/2/a", Value(2))})));
}

struct PointerCase {
    std::vector<Part> path;
    const char* text;
};

// The empty path is written as a lone slash, not as empty text, and an index appears as a bare
// number. A name therefore needs its backticks wherever it could be read as something else.
TEST(ValueDiff, PointerTextOfPaths) {
    const std::vector<PointerCase> cases = {
        {{}, "/"},
        {{f("a")}, "/a"},
        {{f("a"), f("b"), ix(Number(int64_t{0}))}, "/a/b/0"},
        {{ix(Number(int64_t{1})), f("name")}, "/1/name"},
        {{f("tags"), ix(Number(int64_t{1})), f("name")}, "/tags/1/name"},
        // Names that query text quotes keep their backticks.
        {{f("value")}, "/`value`"},
        {{f("a b")}, "/`a b`"},
    };
    for (const PointerCase& c : cases) EXPECT_EQ(to_json_pointer(idiom(c.path)), c.text) << c.text;
}

struct PathTextCase {
    const char* text;
    std::vector<Part> path;
};

// Three spellings stand for the empty path, and both a dot and a slash split pieces, so "a.b/0"
// gives a, b and index 0. A piece of digits is an index unless backticks make it a name. Inside
// backticks, a backslash before a backtick or t is an escape; with an unknown one such as \q, or
// with a bare backtick in the middle, the whole piece is taken literally, outer backticks
// included.
TEST(ValuePatch, PathTextsReadAsPaths) {
    const std::vector<PathTextCase> cases = {
        {"", {}},
        {"/", {}},
        {"//", {}},
        {"/a/b/0", {f("a"), f("b"), ix(Number(int64_t{0}))}},
        {"a.b/0", {f("a"), f("b"), ix(Number(int64_t{0}))}},
        {"/`value`", {f("value")}},
        {"/`a b`/0", {f("a b"), ix(Number(int64_t{0}))}},
        {"/`123`", {f("123")}},
        {"/`a\\`b`", {f("a`b")}},
        {"/`a\\tb`", {f("a\tb")}},
        // Not one quoted name: the piece names what it spells.
        {"/`x", {f("`x")}},
        {"/`a`b`", {f("`a`b`")}},
        {"/`a\\qb`", {f("`a\\qb`")}},
    };
    for (const PathTextCase& c : cases)
        EXPECT_EQ(to_text(patch_path(str(c.text))), to_text(idiom(c.path))) << c.text;
}

// Writing a path and reading it back must agree, or a diff would be patched onto the wrong member.
// The names cover a blank, a leading digit, a backtick, a tab and a lone dash, which in JSON
// Pointer means the place after an array's last element but here has to stay a field.
TEST(ValuePatch, PointerTextsOfDiffsReadBackAsTheirPaths) {
    for (const char* name : {"x", "value", "ALL", "a b", "1st", "a`b", "tab\there", "-"}) {
        // The tested name stands between a field and an index, so a name that splits, or swallows
        // its neighbour, changes the path as a whole.
        const Idiom path = idiom({f("top"), f(name), ix(Number(int64_t{2}))});
        EXPECT_EQ(to_text(patch_path(str(to_json_pointer(path)))), to_text(path)) << name;
    }
}

TEST(ValueDiff, ObjectFormCarriesFromForCopyAndMoveAndNoValueForRemove) {
    std::vector<Operation> ops;
    // The destination comes first and the source second: Copy{b, a} is written with path "/b" and
    // from "/a". Swapping them still compiles, as both are idioms.
    ops.push_back({Operation::Copy{idiom({f("b")}), idiom({f("a")})}});
    ops.push_back({Operation::Move{idiom({f("c")}), idiom({f("b")})}});
    ops.push_back({Operation::Test{idiom({f("c")}), Value(1)}});
    ops.push_back({Operation::Remove{idiom({f("c")})}});
    const Value want = arr({
        obj({{"op", str("copy")}, {"path", str("/b")}, {"from", str("/a")}}),
        obj({{"op", str("move")}, {"path", str("/c")}, {"from", str("/b")}}),
        op("test", "/c", Value(1)),
        op("remove", "/c"),
    });
    EXPECT_EQ(to_text(operations_into_value(std::move(ops))), to_text(want));
}

struct ChangeCase {
    const char* name;
    Value before;
    Value ops;
    Value after;
};

// Patches a copy of each value and expects success. A failed patch ends the helper at once and
// skips the cases left, since ASSERT returns from the function it stands in; a wrong result is
// reported and the loop goes on.
void expect_patched(const std::vector<ChangeCase>& cases) {
    for (const ChangeCase& c : cases) {
        Value target = c.before;
        const Status st = patch(target, c.ops);
        ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
        EXPECT_EQ(to_text(target), to_text(c.after)) << c.name;
    }
}

// A "change" that cannot apply is skipped without an error. This holds for a target that is not a
// string, an operand that is not a string, and a hunk whose text is not found, such as the one for
// "cat" against "zzzzzzzz". In each the patch succeeds and the value stays as it was.
TEST(ValuePatch, ChangeAppliesATextPatchToAString) {
    const std::vector<ChangeCase> cases = {
        {"member string", obj({{"s", str("cat")}}),
         arr({op("change", "/s", str("@@ -1,3 +1,3 @@\n c\n-a\n+u\n t\n"))}),
         obj({{"s", str("cut")}})},
        {"root string", str("a"), arr({op("change", "", str("@@ -1 +1 @@\n-a\n+b\n"))}), str("b")},
        {"target not a string", obj({{"s", Value(1)}}),
         arr({op("change", "/s", str("@@ -1 +1 @@\n-a\n+b\n"))}), obj({{"s", Value(1)}})},
        {"operand not a string", obj({{"s", str("a")}}), arr({op("change", "/s", Value(1))}),
         obj({{"s", str("a")}})},
        {"hunk with no place", obj({{"s", str("zzzzzzzz")}}),
         arr({op("change", "/s", str("@@ -1,3 +1,3 @@\n c\n-a\n+u\n t\n"))}),
         obj({{"s", str("zzzzzzzz")}})},
    };
    expect_patched(cases);
}

// What "add" does at the root depends on the value there: on an array it appends, so [1] becomes
// [1, 2], and on a scalar it puts the new value in its place. In the last case the test has to
// pass for the replace after it to run.
TEST(ValuePatch, AnEmptyPathOrALoneSlashIsTheWholeValue) {
    const std::vector<ChangeCase> cases = {
        {"replace the whole value", Value(1), arr({op("replace", "/", obj({{"a", 1}}))}),
         obj({{"a", 1}})},
        {"add to a whole array", arr({1}), arr({op("add", "", Value(2))}), arr({1, 2})},
        {"add over a whole scalar", Value(1), arr({op("add", "//", Value(2))}), Value(2)},
        {"test of the whole value", Value(1),
         arr({op("test", "/", Value(1)), op("replace", "/", Value(3))}), Value(3)},
    };
    expect_patched(cases);
}

// A patch applies as a whole or not at all. The replace of n is valid and comes first, yet after
// the second operation fails n must still be 1. Unlike a hunk that finds no place, text that
// cannot be read as a patch is an error.
TEST(ValuePatch, AnUnreadableTextPatchFailsAndLeavesTheTargetAsItWas) {
    const Value before = obj({{"n", 1}, {"s", str("abc")}});
    Value target = before;
    const Status st =
        patch(target, arr({op("replace", "/n", Value(2)), op("change", "/s", str("not a patch"))}));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "The JSON Patch contains invalid operations. InvalidInput");
    EXPECT_EQ(to_text(target), to_text(before));
}

// ---- Round trips from generated values ----

struct Gen {
    // Each draw moves this state on, so adding, dropping or reordering a call changes every value
    // drawn after it in the test.
    std::mt19937 rng;

    // Uniform from 0 to n - 1. n must be at least 1, as n - 1 would wrap round for 0.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    // Joins 0 to 11 pieces. The multi-byte characters are whole pieces, so a drawn string is valid
    // UTF-8 and a text patch that cut one apart would show up as a wrong result.
    std::string text() {
        static const std::vector<std::string> kPieces = {
            "a", "b", " ", "\n", "word ", "\xc3\xa9", "\xf0\x9f\x98\x80", "%"};
        std::string s;
        for (size_t n = below(12); n > 0; --n) s += kPieces[below(kPieces.size())];
        return s;
    }

    // Keys with and without quoting in query text; none with "." or "/", which path texts split at.
    std::string key() {
        static const std::vector<std::string> kKeys = {"a",   "b",     "c",   "name",
                                                       "x_1", "value", "a b", "1st"};
        return kKeys[below(kKeys.size())];
    }

    // The ranges are small so that separate draws often meet. Integers run from 0 to 4 and floats
    // are 0, 0.5, 1 or 1.5, which yields pairs such as 1 and 1.0 that are equal by value but not
    // of the same kind.
    Value scalar() {
        switch (below(5)) {
            case 0:
                return Value(static_cast<int64_t>(below(5)));
            case 1:
                return Value(below(2) == 0);
            case 2:
                return Value(Null{});
            case 3:
                return Value(0.5 * static_cast<double>(below(4)));
            default:
                return Value(text());
        }
    }

    Value any(int depth) {
        // At depth 0 a scalar is the only choice, which ends the recursion. Above it, picks 0 and
        // 3 both fall through to a scalar, so about half of the values are scalars.
        const size_t pick = depth <= 0 ? 0 : below(4);
        if (pick == 1) {
            Array a;
            for (size_t n = below(5); n > 0; --n) a.items.push_back(any(depth - 1));
            return Value(std::move(a));
        }
        if (pick == 2) {
            Object o;
            for (size_t n = below(5); n > 0; --n) o.insert(key(), any(depth - 1));
            return Value(std::move(o));
        }
        return scalar();
    }

    // A value close to `v`: members kept, changed, dropped or added, elements likewise.
    Value near(const Value& v, int depth) {
        // One time in six the likeness is dropped, which also brings in changes of kind deep
        // inside a value. Otherwise the recursion follows the nesting of v, and depth limits just
        // the newly drawn parts.
        if (below(6) == 0) return any(depth);
        if (const Object* o = v.object()) {
            Object out;
            for (const auto& [k, m] : o->entries) {
                // Of five rolls, 0 drops the member, 1 alters it and the other three keep it.
                const size_t roll = below(5);
                if (roll == 0) continue;
                out.insert(k, roll == 1 ? near(m, depth - 1) : m);
            }
            if (below(3) == 0) out.insert(key(), any(depth - 1));
            return Value(std::move(out));
        }
        if (const Array* a = v.array()) {
            Array out;
            // An element goes one time in four, and of those kept one in three is altered.
            // Dropping one in the middle moves the later ones down, so a diff by position sees
            // changes as well as a shorter array.
            for (const Value& e : a->items)
                if (below(4) != 0) out.items.push_back(below(3) == 0 ? near(e, depth - 1) : e);
            for (size_t n = below(3); n > 0; --n) out.items.push_back(any(depth - 1));
            return Value(std::move(out));
        }
        // Adds text at the front or the back, so the old string remains as a shared run for the
        // text patch. The added text may be empty, which leaves the string equal.
        if (const Strand* s = v.strand())
            return below(2) == 0 ? Value(text() + *s) : Value(*s + text());
        return any(depth);
    }
};

TEST(ValueDiff, PatchingTheOperationsOntoTheFirstValueGivesTheSecond) {
    Gen g{std::mt19937(61216)};
    for (int i = 0; i < 500; ++i) {
        const Value a = g.any(3);
        // Every third pair is unrelated; the others are near, since two separate draws would
        // seldom reach the nested changes.
        const Value b = i % 3 == 0 ? g.any(3) : g.near(a, 3);
        Value target = a;
        const Value ops = ops_between(a, b);
        const Status st = patch(target, ops);
        ASSERT_TRUE(st.has_value()) << st.error().message();
        ASSERT_TRUE(target.eq(b)) << "from " << to_text(a) << "\nto " << to_text(b) << "\nby "
                                  << to_text(ops) << "\ngot " << to_text(target);
        // Pairs can turn out equal, even across number kinds, and must then give no operations.
        // The check above would not notice a needless one, as replacing 1 by 1.0 still leaves
        // equal values.
        if (a.eq(b)) {
            EXPECT_EQ(to_text(ops), "[]");
        }
    }
}

TEST(ValueDiff, HandWrittenRoundTrips) {
    // Arrays are matched by position, not by content: ["a", "b", "c"] to ["b"] changes position 0
    // and removes positions 2 and 1, instead of removing "a" and "c".
    const std::vector<std::pair<Value, Value>> cases = {
        {arr({1, 2, 3}), arr({1})},
        {arr({1, 2, 3, 4}), arr({})},
        {obj({{"tags", arr({str("a"), str("b"), str("c")})}}), obj({{"tags", arr({str("b")})}})},
        {obj({{"a", arr({obj({{"x", str("hello")}})})}}),
         obj({{"a", arr({obj({{"x", str("help")}}), arr({1})})}})},
        {obj({{"a", arr({1})}}), obj({{"a", obj({{"b", arr({1, 2})}})}})},
        {arr({arr({1, 2}), arr({3})}), arr({arr({1}), arr({3, arr({4})})})},
        {str("multi\nline\ntext\n"), str("multi\nlines\ntext\nmore\n")},
    };
    for (const auto& [a, b] : cases) {
        Value target = a;
        ASSERT_TRUE(patch(target, ops_between(a, b)).has_value()) << to_text(a);
        EXPECT_EQ(to_text(target), to_text(b)) << to_text(a);
    }
}

// Bounded, the operations are the unbounded ones wherever the texts' patches fit the bound, and
// still turn the first value into the second where they do not: each text met past it is
// replaced whole, as is each after it. Drawn values, and a record holding a short text before two
// long unrelated ones.
TEST(ValueDiff, BoundedTextWorkGivesTheSameOperationsOrReplacesTheTextsPastIt) {
    Gen g{std::mt19937(70114)};
    for (int i = 0; i < 300; ++i) {
        const Value a = g.any(3);
        const Value b = i % 3 == 0 ? g.any(3) : g.near(a, 3);
        Watch watch;
        // The diff takes its work off this counter, so it is set anew for each pair. 2^26 steps
        // are far more than these small values need, and the bounded result has to match the
        // unbounded one.
        uint64_t steps = uint64_t{1} << 26;
        const Result<std::vector<Operation>> bounded = diff_bounded(a, b, watch, steps);
        ASSERT_TRUE(bounded);
        EXPECT_EQ(to_text(operations_into_value(*bounded)), to_text(ops_between(a, b)));
    }
    std::mt19937 rng(70115);
    const auto letters = [&](size_t n) {
        std::string out;
        for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>('a' + rng() % 26));
        return out;
    };
    // Members are compared in key order, so the short text under a is met while the bound is still
    // whole. The first long pair uses up the rest, and c finds nothing left.
    Object before, after;
    before.insert("a", str("one short text"));
    after.insert("a", str("one shorter text"));
    before.insert("b", str(letters(100000).c_str()));
    after.insert("b", str(letters(100000).c_str()));
    before.insert("c", str(letters(100000).c_str()));
    after.insert("c", str(letters(100000).c_str()));
    const Value a(std::move(before));
    const Value b(std::move(after));
    Watch watch;
    // 2^20 is 1,048,576 steps: enough for the short pair, but not for two unrelated texts of
    // 100,000 letters.
    uint64_t steps = uint64_t{1} << 20;
    const Result<std::vector<Operation>> ops = diff_bounded(a, b, watch, steps);
    ASSERT_TRUE(ops);
    // The bound is spent, and a diff that goes on with what is left replaces its texts at once.
    EXPECT_EQ(steps, 0u);
    // These are the texts that gave a "change" under key a above, only swapped. Now they give a
    // "replace", which shows that the steps left decide and not the length of the text.
    const Value c = obj({{"a", str("one shorter text")}});
    const Value d = obj({{"a", str("one short text")}});
    const Result<std::vector<Operation>> after_spent = diff_bounded(c, d, watch, steps);
    ASSERT_TRUE(after_spent);
    EXPECT_EQ(to_text(operations_into_value(*after_spent)),
              "[{ op: 'replace', path: '/a', value: 'one short text' }]");
    const Value shown = operations_into_value(*ops);
    const std::string text = to_text(shown);
    // The rendered operations hold the long texts, so a failure prints just the first 200
    // characters.
    EXPECT_NE(text.find("op: 'change', path: '/a'"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("op: 'replace', path: '/b'"), std::string::npos);
    EXPECT_NE(text.find("op: 'replace', path: '/c'"), std::string::npos);
    Value patched = a;
    const Status st = patch(patched, shown);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_TRUE(patched.eq(b));
}

}  // namespace value_diff_test
}  // namespace engine::sql
