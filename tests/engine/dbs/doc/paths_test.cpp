/*
 * Checks the functions that find, list, merge and patch places inside a value by path. The tests
 * are mainly tables of texts: a row is parsed, handed to the function, rendered back and compared,
 * so expected texts follow the renderer, which writes an empty object as `{  }`. merge_paths and
 * patch change their first argument in place and report failure in their result, so their tests
 * also look at the target after a failure. Rows share no state, as every value is parsed anew.
 */
#include "engine/dbs/doc/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "shape_test_util.hpp"

namespace shape_test {
namespace {

using engine::doc::ArrayPaths;

// ASSERT macros cannot be used in a function that returns a value, so a bad path is reported with
// EXPECT and replaced by an empty idiom. The test then goes on and may report a second failure for
// the same row.
sql::Idiom idiom(const std::string& text) {
    auto i = syn::idiom(text);
    EXPECT_TRUE(i.has_value()) << text;
    return i.has_value() ? std::move(i).value() : sql::Idiom();
}

// An empty list gives an empty string, so "" as an expected text means that no path was found. The
// order of the list is kept and is therefore part of what is compared.
std::string join(const std::vector<sql::Idiom>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : " ") + sql::to_text(p);
    return out;
}

struct WalkCase {
    const char* value;
    const char* path;
    const char* expected;  // "path=value" pairs
};

// A missing field still counts as a place, with the value NONE and its full path, even when its
// parent is missing too (`x.y`) or is a string (`t.u`). An index past the end or a wildcard over
// something that has no elements gives no place at all. Members of an object come in key order,
// whatever order the text has.
TEST(DocPaths, WalkReachesEveryConcretePlace) {
    const WalkCase cases[] = {
        {"{ a: { b: 1 } }", "a.b", "a.b=1"},
        {"{ a: { b: 1 } }", "a.c", "a.c=NONE"},
        {"{ a: { b: 1 } }", "x.y", "x.y=NONE"},
        {"{ tags: [{ n: 1 }, { n: 2 }] }", "tags[*].n", "tags[0].n=1 tags[1].n=2"},
        // A field step met at an array is used up by it.
        {"{ tags: [{ n: 1 }, { n: 2 }] }", "tags.n", "tags[0]={ n: 1 } tags[1]={ n: 2 }"},
        {"{ o: { b: 2, a: 1 } }", "o.*", "o.a=1 o.b=2"},
        {"{ t: [10, 20] }", "t[5]", ""},
        {"{ t: [10, 20] }", "t[1]", "t[1]=20"},
        {"{ t: [] }", "t[*]", ""},
        {"{ t: 'x' }", "t[*]", ""},
        {"{ t: 'x' }", "t.u", "t.u=NONE"},
    };
    for (const auto& c : cases) {
        std::string got;
        // The parsed value and idiom are temporaries of the range expression, so what `walk`
        // returns must not point into them.
        for (const auto& [p, v] : engine::doc::walk(value(c.value), idiom(c.path).parts))
            got += (got.empty() ? "" : " ") + sql::to_text(p) + "=" + v.to_string();
        EXPECT_EQ(got, c.expected) << c.value << " along " << c.path;
    }
}

struct ExpandCase {
    const char* value;
    const char* path;
    const char* expected;
};

// Unlike `walk`, a missing field gives nothing here instead of a place holding NONE. Positions
// must lie in the array: for two elements both -1 and 2 give nothing. The last-element step `[$]`
// stays as written and is not turned into `[1]`.
TEST(DocPaths, ExpandPathsListsOnlyWhatExists) {
    const ExpandCase cases[] = {
        {"{ tags: [{ name: 'x' }, { name: 'y' }] }", "tags[*].name", "tags[0].name tags[1].name"},
        {"{ tags: [{ name: 'x' }, { name: 'y' }] }", "tags.name", "tags[0] tags[1]"},
        {"{ a: 1 }", "b", ""},
        {"{ a: 1 }", "a.b", ""},
        {"{ a: {} }", "a[*]", ""},
        {"{ a: [1, 2] }", "a[-1]", ""},
        {"{ a: [1, 2] }", "a[2]", ""},
        {"{ a: [1, 2] }", "a[$]", "a[$]"},
        {"{ a: { y: 1, x: 2 } }", "a.*", "a.x a.y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join(engine::doc::expand_paths(value(c.value), idiom(c.path).parts)), c.expected)
            << c.value << " along " << c.path;
}

// The flag says whether objects on the way are listed along with what they contain: with false,
// `b` disappears and `b.c` stays, as the array counts as a leaf. InnerOnly lists fields inside
// elements (`b.c[1].d`) but not the elements themselves, and WithElements lists both.
TEST(DocPaths, ListPathsByArrayMode) {
    const Value v = value("{ a: 1, b: { c: [1, { d: 2 }] } }");
    EXPECT_EQ(join(engine::doc::list_paths(v, true, ArrayPaths::AsLeaf)), "a b b.c");
    EXPECT_EQ(join(engine::doc::list_paths(v, true, ArrayPaths::InnerOnly)), "a b b.c b.c[1].d");
    // Elements from the last to the first, so removals in list order keep positions valid.
    EXPECT_EQ(join(engine::doc::list_paths(v, true, ArrayPaths::WithElements)),
              "a b b.c b.c[1] b.c[1].d b.c[0]");
    EXPECT_EQ(join(engine::doc::list_paths(v, false, ArrayPaths::AsLeaf)), "a b.c");
    EXPECT_EQ(join(engine::doc::list_paths(value("{}"), true, ArrayPaths::AsLeaf)), "");
    // With a prefix the container is listed under that name, so an empty object gives `a`. Without
    // one the root has no path to show and the list is empty.
    EXPECT_EQ(join(engine::doc::list_paths(value("{}"), true, ArrayPaths::AsLeaf, idiom("a"))),
              "a");
    // A trailing wildcard of the prefix names the container itself.
    EXPECT_EQ(join(engine::doc::list_paths(value("[1, 2]"), true, ArrayPaths::WithElements,
                                           idiom("tags[*]"))),
              "tags tags[1] tags[0]");
}

struct MergeCase {
    const char* target;
    const char* merged;
    const char* expected;
};

// NONE in the merged value removes the field. An empty object leaves an existing object as it is
// but replaces a plain value such as 5. Arrays are replaced whole, not joined. In the nested row
// `d` is removed, `e` is added and `c`, which the merged value does not mention, stays.
TEST(DocPaths, MergeJoinsObjectsAndReplacesTheRest) {
    const MergeCase cases[] = {
        {"{ a: { c: 2 } }", "{ a: { b: 1 } }", "{ a: { b: 1, c: 2 } }"},
        {"{ a: 1, b: 2 }", "{ a: NONE }", "{ b: 2 }"},
        {"{ a: [2, 3] }", "{ a: [1] }", "{ a: [1] }"},
        {"{ a: { x: 1 } }", "{ a: {} }", "{ a: { x: 1 } }"},
        {"{ a: 5 }", "{ a: {} }", "{ a: {  } }"},
        {"{ a: { b: { c: 1, d: 2 } } }", "{ a: { b: { d: NONE, e: 3 } } }",
         "{ a: { b: { c: 1, e: 3 } } }"},
        {"{ a: 1 }", "{ a: { b: 1 } }", "{ a: { b: 1 } }"},
    };
    for (const auto& c : cases) {
        Value t = value(c.target);
        ASSERT_TRUE(engine::doc::merge_paths(t, value(c.merged)).has_value());
        EXPECT_EQ(t.to_string(), c.expected) << c.target << " merged with " << c.merged;
    }
    // Only an object can be merged. The refusal must come before any change, so the target is
    // compared after the error as well.
    Value t = value("{ a: 1 }");
    auto r = engine::doc::merge_paths(t, Value(5));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Can not use 5 in a MERGE clause");
    EXPECT_EQ(t.to_string(), "{ a: 1 }");
}

struct PatchCase {
    const char* target;
    const char* ops;
    const char* expected;  // the patched value, or the error message
};

// Adding to an array without a position joins an array value element by element, while `/-`
// appends it as one element. A position past the end or negative appends. Operations run in order
// on the changed value: removing position 1 of ['a', 'b', 'c'] leaves ['a', 'c'], and removing it
// again leaves ['a']. A missing path is reported before an unknown op, as the two 'nope' rows
// show.
TEST(DocPaths, PatchAppliesAllOrNothing) {
    const PatchCase cases[] = {
        {"{ a: 1 }", "[]", "{ a: 1 }"},
        {"{ tags: ['a'] }", "[{ op: 'add', path: '/tags', value: 'x' }]", "{ tags: ['a', 'x'] }"},
        {"{ tags: ['a'] }", "[{ op: 'add', path: '/tags', value: ['x', 'y'] }]",
         "{ tags: ['a', 'x', 'y'] }"},
        {"{ tags: 'a' }", "[{ op: 'add', path: '/tags', value: 'x' }]", "{ tags: 'x' }"},
        {"{ tags: ['a'] }", "[{ op: 'add', path: '/tags/0', value: 'x' }]", "{ tags: ['x', 'a'] }"},
        {"{ tags: ['a'] }", "[{ op: 'add', path: '/tags/9', value: 'x' }]", "{ tags: ['a', 'x'] }"},
        {"{ tags: ['a'] }", "[{ op: 'add', path: '/tags/-1', value: 'x' }]",
         "{ tags: ['a', 'x'] }"},
        {"{ tags: ['a'] }", "[{ op: 'add', path: '/tags/-', value: ['x'] }]",
         "{ tags: ['a', ['x']] }"},
        {"{ a: { b: 1 } }", "[{ op: 'add', path: '/a/0', value: 2 }]", "{ a: 2 }"},
        {"{}", "[{ op: 'add', path: '/name', value: 'x' }]", "{ name: 'x' }"},
        {"{}", "[{ op: 'replace', path: 'a.b', value: 1 }]", "{ a: { b: 1 } }"},
        {"{ tags: ['a', 'b', 'c'] }",
         "[{ op: 'remove', path: '/tags/1' }, { op: 'remove', path: '/tags/1' }]",
         "{ tags: ['a'] }"},
        {"{ a: 1 }", "[{ op: 'copy', from: '/a', path: '/b' }]", "{ a: 1, b: 1 }"},
        {"{ a: 1 }", "[{ op: 'move', from: '/a', path: '/b' }]", "{ b: 1 }"},
        {"{ a: 1 }", "[{ op: 'test', path: '/a', value: 1 }, { op: 'remove', path: '/a' }]",
         "{  }"},
        {"{ a: 1 }", "[{ op: 'remove', path: '/a', value: 3, from: '/x' }]", "{  }"},
        {"{ a: 1 }", "[{ op: 'change', path: '/a', value: 'x' }]", "{ a: 1 }"},
        {"{ a: 1 }", "{ op: 'remove', path: '/a' }",
         "The JSON Patch contains invalid operations. Operations must be an array"},
        {"{ a: 1 }", "[1]",
         "The JSON Patch contains invalid operations. Operation must be an object"},
        {"{ a: 1 }", "[{ path: '/a' }]",
         "The JSON Patch contains invalid operations. 'op' key missing"},
        {"{ a: 1 }", "[{ op: 'nope' }]",
         "The JSON Patch contains invalid operations. 'path' key missing"},
        {"{ a: 1 }", "[{ op: 'nope', path: '/a' }]",
         "The JSON Patch contains invalid operations. unknown op 'nope'"},
        {"{ a: 1 }", "[{ op: 'copy', path: '/a' }]",
         "The JSON Patch contains invalid operations. 'from' key missing"},
        {"{ a: 1 }", "[{ op: 'add', path: '/a' }]",
         "The JSON Patch contains invalid operations. 'value' key missing"},
        // A failed test undoes the operations before it.
        {"{ a: 1 }",
         "[{ op: 'remove', path: '/a' }, { op: 'add', path: '/b', value: 2 }, "
         "{ op: 'test', path: '/c', value: 'x' }]",
         "Given test operation failed for JSON Patch. Expected `'x'`, but got `NONE` instead."},
    };
    for (const auto& c : cases) {
        Value t = value(c.target);
        auto r = engine::doc::patch(t, value(c.ops));
        // One column holds either outcome, so a row that fails unexpectedly shows its message in
        // place of the value.
        const std::string got = r.has_value() ? t.to_string() : r.error().message();
        EXPECT_EQ(got, c.expected) << c.target << " patched with " << c.ops;
        if (!r.has_value()) {
            // The target is parsed again for this check, because `t` is the very value that may
            // have been changed.
            EXPECT_EQ(t.to_string(), value(c.target).to_string()) << "a failed patch changed it";
        }
    }
}

// Slashes and dots both separate steps, and empty steps are skipped. A step that reads as a signed
// 64-bit integer becomes a position, so `007` and `+7` both give 7 and `-0` gives 0.
// 9223372036854775807 is the largest that fits; one more stays a field name and is rendered in
// backticks, as is a lone `-`.
TEST(DocPaths, PatchPathTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/0", "a.b[0]"},
        {"a.b.0", "a.b[0]"},
        {"a/b.0", "a.b[0]"},
        {"//a", "a"},
        {"/t/007", "t[7]"},
        {"/t/+7", "t[7]"},
        {"/t/-0", "t[0]"},
        {"/t/9223372036854775807", "t[9223372036854775807]"},
        {"/t/9223372036854775808", "t.`9223372036854775808`"},
        {"/t/-", "t.`-`"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(sql::to_text(engine::doc::patch_path(Value(text))), expected) << text;
}

}  // namespace
}  // namespace shape_test
