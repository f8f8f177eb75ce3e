// A write made on a session's cut view, landed on the whole record through it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/doc/hidden_parts.hpp"
#include "shape_test_util.hpp"

namespace shape_test {
namespace {

struct ThroughCase {
    const char* whole;
    std::vector<const char*> hidden;      // concrete paths
    const char* seen;                     // the view after the write
    std::string expected;                 // the record, or the error message
    std::vector<const char*> named = {};  // members her removals named, by her positions
    // Where her write may have moved elements: paths it wrote whole with the record's own
    // values, and removals, by her positions.
    std::vector<const char*> replaced = {};
    std::vector<const char*> removed = {};
};

std::string through(const ThroughCase& c) {
    HiddenParts hidden;
    for (const char* path : c.hidden) {
        auto parsed = syn::idiom(path);
        EXPECT_TRUE(parsed.has_value()) << path;
        hidden.hide(*parsed);
    }
    sql::NamedMembers named;
    for (const char* path : c.named) {
        auto parsed = syn::idiom(path);
        EXPECT_TRUE(parsed.has_value()) << path;
        named.paths.push_back(*parsed);
    }
    engine::doc::Reshaped reshaped;
    // "" is the whole record.
    for (const char* path : c.replaced) reshaped.replaced(*path ? *syn::idiom(path) : sql::Idiom());
    for (const char* path : c.removed) reshaped.removed(*syn::idiom(path));
    Value whole = value(c.whole);
    const Status s =
        write_through_view(whole, hidden, value(c.seen), named, thing("t:1"), reshaped);
    return s ? whole.to_string() : "error: " + s.error().message();
}

TEST(DocViewWrite, HiddenPartsStayAsAndWhereTheyAre) {
    const std::string moves = "error: Found changed value for field `";
    const std::string rest =
        "`, with record `t:1`, but the change would move or remove parts of it that the session "
        "may not see";
    const ThroughCase cases[] = {
        // Nothing hidden: the view is the record.
        {"{ a: 1 }", {}, "{ b: 2 }", "{ b: 2 }"},
        // A hidden member stays, unless the session wrote it itself.
        {"{ a: 1, s: 2 }", {"s"}, "{ a: 3 }", "{ a: 3, s: 2 }"},
        {"{ a: 1, s: 2 }", {"s"}, "{ a: 1, s: 9 }", "{ a: 1, s: 9 }"},
        {"{ o: { h: 1, v: 2 } }", {"o.h"}, "{}", "{ o: { h: 1 } }"},
        // One her removals named goes; naming the object holding it is not naming it.
        {"{ a: 1, s: 2 }", {"s"}, "{ a: 1 }", "{ a: 1 }", {"s"}},
        {"{ a: 1, s: 2 }", {"s"}, "{ a: 1, s: 9 }", "{ a: 1, s: 9 }", {"s"}},
        {"{ o: { h: 1, v: 2 } }", {"o.h"}, "{ o: { v: 2 } }", "{ o: { v: 2 } }", {"o.h"}},
        {"{ o: { h: 1, v: 2 } }", {"o.h"}, "{}", "{ o: { h: 1 } }", {"o"}},
        {"{ l: ['H', { p: 1, v: 1 }, { p: 2 }] }",
         {"l[0]", "l[1].p", "l[2].p"},
         "{ l: [{ v: 1 }, {}] }",
         "{ l: ['H', { v: 1 }, { p: 2 }] }",
         {"l[0].p"}},
        // Elements: hers land on the places she saw, in order; more go at the end.
        {"{ l: ['a', 'H', 'b'] }", {"l[1]"}, "{ l: ['a', 'b'] }", "{ l: ['a', 'H', 'b'] }"},
        {"{ l: ['a', 'H', 'b'] }", {"l[1]"}, "{ l: ['b', 'a'] }", "{ l: ['b', 'H', 'a'] }"},
        {"{ l: ['a', 'H', 'b'] }",
         {"l[1]"},
         "{ l: ['x', 'y', 'z'] }",
         "{ l: ['x', 'H', 'y', 'z'] }"},
        {"{ l: ['H', 'a', 'b'] }", {"l[0]"}, "{ l: [] }", "{ l: ['H'] }"},
        {"{ l: ['H', 'a', 'b'] }", {"l[0]"}, "{}", "{ l: ['H'] }"},
        {"{ l: ['a', 'H', 'b'] }", {"l[1]"}, "{ l: ['b'] }", "{ l: ['b', 'H'] }"},
        // Inside an element she sees, its hidden parts stay with the place.
        {"{ l: [{ p: 1, v: 1 }, { v: 2 }] }",
         {"l[0].p"},
         "{ l: [{ v: 5 }, { v: 2 }] }",
         "{ l: [{ p: 1, v: 5 }, { v: 2 }] }"},
        // Refused: a hidden element would move, one holding hidden parts would go, or a value of
        // another kind would stand over hidden parts.
        {"{ l: ['a', 'H', 'b'] }", {"l[1]"}, "{ l: [] }", (moves + "l" + rest)},
        {"{ l: [{ p: 1, v: 1 }] }", {"l[0].p"}, "{ l: [] }", (moves + "l" + rest)},
        {"{ l: ['H'] }", {"l[0]"}, "{ l: 5 }", (moves + "l" + rest)},
        {"{ o: { h: 1 } }", {"o.h"}, "{ o: [1] }", (moves + "o" + rest)},
        // Named by her own positions.
        {"{ l: ['H', { m: ['b', 'H'] }] }",
         {"l[0]", "l[1].m[1]"},
         "{ l: [{ m: [] }] }",
         moves + "l[0].m" + rest},
    };
    for (const ThroughCase& c : cases)
        EXPECT_EQ(through(c), c.expected) << c.whole << " / " << c.seen;
}

// Where her write may have moved her elements, an element holding hidden parts keeps them only
// on hers that is it unchanged and like no other she saw; elsewhere her edits land.
TEST(DocViewWrite, HiddenPartsGoWithNoElementAMoveMayHavePutThere) {
    const std::string moves = "error: Found changed value for field `";
    const std::string rest =
        "`, with record `t:1`, but the change would move or remove parts of it that the session "
        "may not see";
    const char* whole = "{ l: [{ h: 1, u: 0 }, { u: 1 }, { u: 2 }] }";
    const ThroughCase cases[] = {
        // Edited where a move may have put another: refused, by removal or by a whole value.
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 1 }, { u: 2 }] }",
         moves + "l" + rest,
         {},
         {},
         {"l[0]"}},
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 0 }, { u: 1 }, { u: 2 }] }",
         moves + "l" + rest,
         {},
         {"l"}},
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 0 }, { u: 1 }, { u: 2 }] }",
         moves + "l" + rest,
         {},
         {""}},
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 0 }, { u: 1 }, { u: 2 }] }",
         moves + "l" + rest,
         {},
         {"l[*]"}},
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 0 }, { u: 1 }, { u: 2 }] }",
         moves + "l" + rest,
         {},
         {"l[0]"}},
        // A member one level down that a move may have taken elsewhere.
        {"{ o: [{ l: [{ h: 1, u: 0 }, { u: 1 }] }] }",
         {"o[0].l[0].h"},
         "{ o: [{ l: [{ n: 5, u: 0 }, { u: 1 }] }] }",
         moves + "o" + rest,
         {},
         {"o"}},
        {"{ o: [{ l: [{ h: 1, u: 0 }, { u: 1 }] }] }",
         {"o[0].l[0].h"},
         "{ o: [{ l: [{ n: 5, u: 0 }, { u: 1 }] }] }",
         moves + "o[0].l" + rest,
         {},
         {"o[0].l"}},
        // Unchanged, though like no other: it stays with its own.
        {whole,
         {"l[0].h"},
         "{ l: [{ u: 0 }, { u: 1 }, { n: 5, u: 2 }] }",
         "{ l: [{ h: 1, u: 0 }, { u: 1 }, { n: 5, u: 2 }] }",
         {},
         {"l"}},
        // Unchanged, beside one that looks the same: which is which is not known.
        {"{ l: [{ h: 1, u: 0 }, { u: 0 }] }",
         {"l[0].h"},
         "{ l: [{ u: 0 }, { u: 0 }] }",
         moves + "l" + rest,
         {},
         {"l"}},
        // Before every shifted position, and under other places, her edits land.
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 0 }, { u: 1 }] }",
         "{ l: [{ h: 1, n: 5, u: 0 }, { u: 1 }] }",
         {},
         {},
         {"l[2]"}},
        {whole,
         {"l[0].h"},
         "{ l: [{ n: 5, u: 0 }, { u: 1 }, { u: 2 }] }",
         "{ l: [{ h: 1, n: 5, u: 0 }, { u: 1 }, { u: 2 }] }",
         {},
         {"l[1]", "m", "l[0].u"},
         {"l[0].u"}},
    };
    for (const ThroughCase& c : cases)
        EXPECT_EQ(through(c), c.expected) << c.whole << " / " << c.seen;
}

}  // namespace
}  // namespace shape_test
