// What writes leave of records whose fields, elements and members field permissions guard: a
// removed element or member is a change of it to NONE, judged by its update permission and by
// READONLY on every write road; and a record user's write is worked on the view she is shown
// and lands on the record through it, keeping what is hidden from her as and where it is.
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/ctx/capabilities.hpp"
#include "tests/engine/ds/live_test_util.hpp"

namespace catalogue_test {
namespace field_permission_writes_test {

class Writes : public SignedUpUser {
  protected:
    void define_as_root(const std::string& text) {
        for (const std::string& out : live_run(text, root)) ASSERT_EQ(out, "NONE") << text;
    }
    // One statement's answer: its one response, or every response joined by " | ".
    std::string as(const iam::Session& who, const std::string& text) {
        std::string s;
        for (const std::string& o : live_run(text, who)) s += (s.empty() ? "" : " | ") + o;
        return s;
    }
};

struct WriteCase {
    std::string write;
    std::string stored;  // what root reads afterwards
};

// Every road that can remove an element or a member, as the record user writes it: the
// protected ones stay, in place and in order.
TEST_F(Writes, RemovedElementsAndMembersAreJudgedByTheirUpdatePermission) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD items[*] ON t PERMISSIONS FOR update NONE;"
        "DEFINE FIELD tags[*].v ON t PERMISSIONS FOR update NONE;"
        "DEFINE FIELD o.* ON t PERMISSIONS FOR update NONE;"
        "DEFINE FIELD some[*] ON t PERMISSIONS FOR update WHERE $before != 'B'");
    const std::string kept =
        "[{ items: ['A', 'B', 'C'], o: { p: 1, q: 2 }, some: ['A', 'B', 'C'], tags: [{ v: 1 }, { "
        "v: 2 }] }]";
    const std::string content =
        "{ items: ['A', 'B', 'C'], tags: [{ v: 1 }, { v: 2 }], o: { p: 1, q: 2 }, some: ['A', "
        "'B', 'C'] }";
    const WriteCase cases[] = {
        {"UPDATE t:1 SET items[0] = 'X', tags[0].v = 9, o.p = 9, some[1] = 'X'", kept},
        {"UPDATE t:1 SET items = [], tags = [], o = {}", kept},
        {"UPDATE t:1 UNSET items[2], tags[1], o.q", kept},
        {"UPDATE t:1 UNSET items, tags, o", kept},
        {"UPDATE t:1 SET items = ['B']", kept},
        // An addition is a change from NONE, refused as well: the element `tags[*].v` is in
        // may come, without it.
        {"UPDATE t:1 SET items += 'D', tags += { v: 3 }, o.r = 3",
         "[{ items: ['A', 'B', 'C'], o: { p: 1, q: 2 }, some: ['A', 'B', 'C'], tags: [{ v: 1 }, { "
         "v: 2 }, {  }] }]"},
        {"UPDATE t:1 SET items -= 'A', tags -= { v: 1 }", kept},
        {"UPDATE t:1 CONTENT { n: 1 }",
         "[{ items: ['A', 'B', 'C'], o: { p: 1, q: 2 }, some: ['B'], tags: [{ v: 1 }, { v: 2 }] "
         "}]"},
        {"UPDATE t:1 REPLACE { n: 1 }",
         "[{ items: ['A', 'B', 'C'], o: { p: 1, q: 2 }, some: ['B'], tags: [{ v: 1 }, { v: 2 }] "
         "}]"},
        {"UPDATE t:1 MERGE { items: [], tags: NONE, o: { q: NONE } }", kept},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/items/0' }, { op: 'remove', path: "
         "'/tags/1' }, { op: 'remove', path: '/o/p' }]",
         kept},
        {"UPSERT t:1 SET items = [], tags = [], o = {}", kept},
        {"INSERT INTO t { id: t:1 } ON DUPLICATE KEY UPDATE items = [], tags = [], o = {}", kept},
        // A removal its permission allows goes; the refused one stays, after what is kept.
        {"UPDATE t:1 SET some = []",
         "[{ items: ['A', 'B', 'C'], o: { p: 1, q: 2 }, some: ['B'], tags: [{ v: 1 }, { v: 2 }] "
         "}]"},
        {"UPDATE t:1 SET some = ['B', 'X']",
         "[{ items: ['A', 'B', 'C'], o: { p: 1, q: 2 }, some: ['B', 'B'], tags: [{ v: 1 }, { v: "
         "2 }] }]"},
    };
    for (const WriteCase& c : cases) {
        ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
        const std::string answer = as(alice, c.write + " RETURN NONE");
        EXPECT_EQ(answer, "[]") << c.write;
        EXPECT_EQ(as(root, "SELECT items, tags, o, some FROM t:1"), c.stored) << c.write;
    }
    // Root, whom permissions do not bind, removes them.
    EXPECT_EQ(as(root, "UPDATE t:1 SET items = [], tags = [], o = NONE RETURN items, tags, o"),
              "[{ items: [], o: NONE, tags: [] }]");
}

// An element without an optional field hides the definitions nested under that field in
// itself alone: in the elements holding it, they guard it as anywhere else.
TEST_F(Writes, AnElementWithoutAnOptionalFieldLeavesTheOthersGuarded) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD l ON t TYPE array<object>;"
        "DEFINE FIELD l[*].v ON t TYPE option<object>;"
        "DEFINE FIELD l[*].v.k ON t TYPE option<int> PERMISSIONS FOR update NONE");
    const WriteCase cases[] = {
        {"UPDATE t:1 SET l[1].v.k = 9", "[{ l: [{  }, { v: { k: 1 } }] }]"},
        {"UPDATE t:1 SET l[1].v = {}", "[{ l: [{  }, { v: { k: 1 } }] }]"},
        {"UPDATE t:1 UNSET l[1].v.k", "[{ l: [{  }, { v: { k: 1 } }] }]"},
        // The field holding it goes whole, as its own permission lets it.
        {"UPDATE t:1 SET l[1].v = NONE", "[{ l: [{  }, {  }] }]"},
        // In the element without it, it may not come either.
        {"UPDATE t:1 SET l[0].v = { k: 2 }", "[{ l: [{ v: {  } }, { v: { k: 1 } }] }]"},
    };
    for (const WriteCase& c : cases) {
        ASSERT_EQ(as(root, "UPSERT t:1 CONTENT { l: [{}, { v: { k: 1 } }] } RETURN NONE"), "[]");
        EXPECT_EQ(as(alice, c.write + " RETURN NONE"), "[]") << c.write;
        EXPECT_EQ(as(root, "SELECT l FROM t:1"), c.stored) << c.write;
    }
}

TEST_F(Writes, ReadonlyElementsRefuseTheirRemovalToEveryone) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD items[*] ON t READONLY;"
        "DEFINE FIELD o.* ON t READONLY");
    ASSERT_EQ(as(root, "CREATE t:1 SET items = ['A', 'B', 'C'], o = { p: 1 } RETURN NONE"), "[]");
    const std::string item_refused =
        "Found changed value for field `items[*]`, with record `t:1`, but field is readonly";
    const std::string member_refused =
        "Found changed value for field `o[*]`, with record `t:1`, but field is readonly";
    const std::pair<std::string, std::string> refused[] = {
        {"UPDATE t:1 SET items = ['A']", item_refused},
        {"UPDATE t:1 SET items = []", item_refused},
        {"UPDATE t:1 UNSET items[0]", item_refused},
        {"UPDATE t:1 SET items[0] = 'X'", item_refused},
        {"UPDATE t:1 SET items -= 'C'", item_refused},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/items/2' }]", item_refused},
        {"UPDATE t:1 MERGE { o: {} }", "[]"},
        {"UPDATE t:1 UNSET o.p", member_refused},
        {"UPDATE t:1 SET o = {}", member_refused},
    };
    for (const iam::Session* who : std::vector<const iam::Session*>{&root, &alice})
        for (const auto& [write, error] : refused) {
            EXPECT_EQ(as(*who, write + " RETURN NONE"), error) << write;
            EXPECT_EQ(as(root, "SELECT items, o FROM t:1"),
                      "[{ items: ['A', 'B', 'C'], o: { p: 1 } }]")
                << write;
        }
    // CONTENT that leaves them out keeps them, and writing them back as they are is no change.
    EXPECT_EQ(as(alice, "UPDATE t:1 CONTENT { n: 1 } RETURN items, o"),
              "[{ items: ['A', 'B', 'C'], o: { p: 1 } }]");
    EXPECT_EQ(as(root, "UPDATE t:1 SET items = items, o = o RETURN items, o"),
              "[{ items: ['A', 'B', 'C'], o: { p: 1 } }]");
}

TEST_F(Writes, ARecordUsersWriteLandsOnTheElementsSheSees) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'junk' FOR "
        "update WHERE $before.kind != 'junk';"
        "DEFINE FIELD list[*] ON t PERMISSIONS FOR select WHERE $value != 'hid';"
        "DEFINE FIELD secret ON t PERMISSIONS FOR select NONE;"
        "DEFINE FIELD o.hid ON t PERMISSIONS FOR select NONE");
    const std::string j = "{ kind: 'junk' }", c = "{ kind: 'card' }", p = "{ kind: 'card', n: 2 }";
    const std::string content = "{ items: [" + j + ", " + c + ", " + p +
                                "], list: ['a', 'hid', 'b'], o: { hid: 1, v: 2 }, secret: 's' }";
    const std::string all_of = "[" + j + ", " + c + ", " + p + "]";
    const auto stored = [&](const std::string& items, const std::string& list = "['a', 'hid', 'b']",
                            const std::string& o = "{ hid: 1, v: 2 }",
                            const std::string& secret = "'s'") {
        return "[{ items: " + items + ", list: " + list + ", o: " + o + ", secret: " + secret +
               " }]";
    };
    const std::string unchanged = stored(all_of);
    const WriteCase cases[] = {
        {"UPDATE t:1 SET items = items, list = list, o = o", unchanged},
        {"UPDATE t:1 SET items[0] = { kind: 'card', pin: 'mine' }",
         stored("[" + j + ", { kind: 'card', pin: 'mine' }, " + p + "]")},
        {"UPDATE t:1 SET items[0].pin = 'mine'",
         stored("[" + j + ", { kind: 'card', pin: 'mine' }, " + p + "]")},
        {"UPDATE t:1 UNSET items[0]", stored("[" + j + ", " + p + "]")},
        {"UPDATE t:1 SET items -= " + p, stored("[" + j + ", " + c + "]")},
        {"UPDATE t:1 SET items += { kind: 'x' }",
         stored("[" + j + ", " + c + ", " + p + ", { kind: 'x' }]")},
        // Written whole: in her order on the places she sees, more at the end, fewer from it.
        {"UPDATE t:1 SET items = [" + p + ", " + c + "]",
         stored("[" + j + ", " + p + ", " + c + "]")},
        {"UPDATE t:1 SET items = [{ kind: 'x' }]", stored("[" + j + ", { kind: 'x' }]")},
        {"UPDATE t:1 SET items = []", stored("[" + j + "]")},
        {"UPDATE t:1 UNSET items", stored("[" + j + "]")},
        {"UPDATE t:1 SET list = ['x', 'y', 'z']", stored(all_of, "['x', 'hid', 'y', 'z']")},
        {"UPDATE t:1 SET list[1] = 'x'", stored(all_of, "['a', 'hid', 'x']")},
        {"UPDATE t:1 SET list = ['a']", stored(all_of, "['a', 'hid']")},
        {"UPDATE t:1 SET o = { w: 3 }", stored(all_of, "['a', 'hid', 'b']", "{ hid: 1, w: 3 }")},
        {"UPDATE t:1 CONTENT { n: 1, list: ['a', 'b'] }",
         stored("[" + j + "]", "['a', 'hid', 'b']", "{ hid: 1 }")},
        // Fewer elements drop the places she saw last, here after the hidden one.
        {"UPDATE t:1 UNSET list[0]", stored(all_of, "['b', 'hid']")},
        {"UPDATE t:1 SET list -= 'a'", stored(all_of, "['b', 'hid']")},
        {"UPDATE t:1 MERGE { items: [" + c + "], o: { v: NONE } }",
         stored("[" + j + ", " + c + "]", "['a', 'hid', 'b']", "{ hid: 1 }")},
        {"UPDATE t:1 PATCH [{ op: 'replace', path: '/items/0', value: { kind: 'card', pin: 'mine' "
         "} }]",
         stored("[" + j + ", { kind: 'card', pin: 'mine' }, " + p + "]")},
        {"UPSERT t:1 SET items[1].n = 3", stored("[" + j + ", " + c + ", { kind: 'card', n: 3 }]")},
        {"INSERT INTO t { id: t:1 } ON DUPLICATE KEY UPDATE items[0].pin = 'mine'",
         stored("[" + j + ", { kind: 'card', pin: 'mine' }, " + p + "]")},
        // A field she may not see but may update takes what she writes.
        {"UPDATE t:1 SET secret = 't'",
         stored(all_of, "['a', 'hid', 'b']", "{ hid: 1, v: 2 }", "'t'")},
    };
    for (const WriteCase& c : cases) {
        ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
        EXPECT_EQ(as(alice, c.write + " RETURN NONE"), "[]") << c.write;
        EXPECT_EQ(as(root, "SELECT items, list, o, secret FROM t:1"), c.stored) << c.write;
    }

    // Writes that could not keep a hidden element where it is write nothing and say so.
    ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
    const std::string moves =
        "Found changed value for field `list`, with record `t:1`, but the change would move or "
        "remove parts of it that the session may not see";
    const std::pair<std::string, std::string> refused[] = {
        {"UPDATE t:1 SET list = []", moves},
        {"UPDATE t:1 UNSET list", moves},
        {"UPDATE t:1 CONTENT { n: 1 }", moves},
        {"UPDATE t:1 SET list = 'x'", moves},
        {"UPDATE t:1 SET o = 5",
         "Found changed value for field `o`, with record `t:1`, but the change would move or "
         "remove parts of it that the session may not see"},
    };
    for (const auto& [write, error] : refused) {
        EXPECT_EQ(as(alice, write + " RETURN NONE"), error) << write;
        EXPECT_EQ(as(root, "SELECT items, list, o, secret FROM t:1"), unchanged) << write;
    }
}

// A field or member she may update but not select goes when a removal of hers names it, on
// every road; its update permission and READONLY judge it as any removal, and what she does
// not name stays. A guest is bound alike.
TEST_F(Writes, HerRemovalOfWhatSheMayUpdateButNotSeeLands) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD secret ON t PERMISSIONS FOR select NONE FOR update FULL;"
        "DEFINE FIELD o.h ON t PERMISSIONS FOR select NONE FOR update FULL;"
        "DEFINE FIELD kept ON t PERMISSIONS FOR select NONE FOR update NONE;"
        "DEFINE FIELD ro ON t READONLY PERMISSIONS FOR select NONE;"
        "DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'j';"
        "DEFINE FIELD items[*].pin ON t PERMISSIONS FOR select NONE FOR update FULL");
    const std::string content =
        "{ items: [{ kind: 'j', pin: 'J' }, { kind: 'c', pin: 'C' }], kept: 'k', o: { h: 'hx', "
        "v: 1 }, ro: 'r', secret: 's' }";
    const auto stored = [](const std::string& secret, const std::string& o,
                           const std::string& pin) {
        return "[{ items: [{ kind: 'j', pin: 'J' }, { kind: 'c'" + pin + " }], kept: 'k', o: " + o +
               ", ro: 'r', secret: " + secret + " }]";
    };
    const std::string gone = stored("NONE", "{ v: 1 }", "");
    const std::string unchanged = stored("'s'", "{ h: 'hx', v: 1 }", ", pin: 'C'");
    const WriteCase cases[] = {
        {"UPDATE t:1 SET secret = NONE, o.h = NONE, kept = NONE, items[0].pin = NONE", gone},
        {"UPDATE t:1 UNSET secret, o.h, kept, items[0].pin", gone},
        {"UPDATE t:1 UNSET secret, o.h, items[*].pin", gone},
        {"UPDATE t:1 UNSET secret, o.h, items[WHERE kind = 'c'].pin", gone},
        {"UPDATE t:1 MERGE { secret: NONE, o: { h: NONE }, kept: NONE }",
         stored("NONE", "{ v: 1 }", ", pin: 'C'")},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/secret' }, { op: 'remove', path: '/o/h' }, "
         "{ op: 'remove', path: '/kept' }, { op: 'remove', path: '/items/0/pin' }]",
         gone},
        {"UPSERT t:1 UNSET secret, o.h, items[0].pin", gone},
        {"INSERT INTO t { id: t:1 } ON DUPLICATE KEY UPDATE secret = NONE, o.h = NONE, "
         "items[0].pin = NONE",
         gone},
        // The last write of a place is what lands.
        {"UPDATE t:1 SET secret = 'n', secret = NONE",
         stored("NONE", "{ h: 'hx', v: 1 }", ", pin: 'C'")},
        {"UPDATE t:1 SET secret = NONE, o.h = NONE, secret = 'n'",
         stored("'n'", "{ v: 1 }", ", pin: 'C'")},
        // What her removals do not name stays, the object holding it removed or not.
        {"UPDATE t:1 UNSET o.v", stored("'s'", "{ h: 'hx' }", ", pin: 'C'")},
        {"UPDATE t:1 UNSET o", stored("'s'", "{ h: 'hx' }", ", pin: 'C'")},
        {"UPDATE t:1 UNSET items[0].kind",
         "[{ items: [{ kind: 'j', pin: 'J' }, { pin: 'C' }], kept: 'k', o: { h: 'hx', v: 1 }, "
         "ro: 'r', secret: 's' }]"},
        {"UPDATE t:1 MERGE { o: { v: NONE } }", stored("'s'", "{ h: 'hx' }", ", pin: 'C'")},
    };
    ds.with_capabilities(sql::Capabilities(ds.capabilities()).with_guest_access(true));
    iam::Session guest;
    guest.ns = "n";
    guest.db = "d";
    for (const iam::Session* who : {&alice, &guest})
        for (const WriteCase& c : cases) {
            ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
            EXPECT_EQ(as(*who, c.write + " RETURN NONE"), "[]") << c.write;
            EXPECT_EQ(as(root, "SELECT items, kept, o, ro, secret FROM t:1"), c.stored) << c.write;
        }
    ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
    EXPECT_EQ(as(alice, "UPDATE t:1 UNSET ro RETURN NONE"),
              "Found changed value for field `ro`, with record `t:1`, but field is readonly");
    EXPECT_EQ(as(root, "SELECT items, kept, o, ro, secret FROM t:1"), unchanged);
}

// Her removal of a member names what she removes under it though an earlier removal of the
// same statement took the member first: on every road, in either order, what she names goes,
// and an object whose hidden members all go with it goes whole.
TEST_F(Writes, HerRemovalsUnderWhatSheRemovedFirstLand) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD o.h ON t PERMISSIONS FOR select NONE FOR update FULL;"
        "DEFINE FIELD o.p.h ON t PERMISSIONS FOR select NONE FOR update FULL");
    const std::string content = "{ n: 1, o: { h: 'HX_h', p: { h: 'HX_ph', v: 1 }, v: 1 } }";
    const std::string gone = "[{ n: 1, o: NONE }]";
    const WriteCase cases[] = {
        {"UPDATE t:1 UNSET o, o.h, o.p.h", gone},
        {"UPDATE t:1 UNSET o.p.h, o.h, o", gone},
        {"UPDATE t:1 UNSET o, o.p, o.p.h, o.h", gone},
        {"UPDATE t:1 SET o = NONE, o.h = NONE, o.p.h = NONE", gone},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/o' }, { op: 'remove', path: '/o/h' }, { op: "
         "'remove', path: '/o/p/h' }]",
         gone},
        {"UPSERT t:1 UNSET o, o.h, o.p.h", gone},
        {"INSERT INTO t { id: t:1 } ON DUPLICATE KEY UPDATE o = NONE, o.h = NONE, o.p.h = NONE",
         gone},
        // What she does not name stays, and the objects on its way.
        {"UPDATE t:1 UNSET o, o.h", "[{ n: 1, o: { p: { h: 'HX_ph' } } }]"},
        {"UPDATE t:1 SET o = NONE, o.p.h = NONE", "[{ n: 1, o: { h: 'HX_h' } }]"},
        {"UPDATE t:1 UNSET o.p, o.p.h", "[{ n: 1, o: { h: 'HX_h', v: 1 } }]"},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/o/p' }, { op: 'remove', path: '/o/p/h' }]",
         "[{ n: 1, o: { h: 'HX_h', v: 1 } }]"},
    };
    for (const WriteCase& c : cases) {
        ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
        EXPECT_EQ(as(alice, c.write + " RETURN NONE"), "[]") << c.write;
        EXPECT_EQ(as(root, "SELECT n, o FROM t:1"), c.stored) << c.write;
        // Root's same statement leaves what hers leaves where she names all that it removes.
        if (c.stored != gone) continue;
        ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
        EXPECT_EQ(as(root, c.write + " RETURN NONE"), "[]") << c.write;
        EXPECT_EQ(as(root, "SELECT n, o FROM t:1"), gone) << c.write;
    }
}

// Where her write removes or reorders elements, a member hidden from her stays with the element
// that held it, or her write is refused and writes nothing: it is never kept on another one.
TEST_F(Writes, AHiddenMemberStaysWithItsOwnElement) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'j';"
        "DEFINE FIELD items[*].h ON t PERMISSIONS FOR select NONE");
    const std::string c0 = "{ h: 'HX_0', kind: 'c', n: 0 }", j = "{ kind: 'j', n: 1 }",
                      c2 = "{ h: 'HX_2', kind: 'c', n: 2 }", c3 = "{ kind: 'c', n: 3 }";
    const std::string content = "{ items: [" + c0 + ", " + j + ", " + c2 + ", " + c3 + "] }";
    const std::string unchanged = "[[" + c0 + ", " + j + ", " + c2 + ", " + c3 + "]]";
    const std::string moves =
        "Found changed value for field `items`, with record `t:1`, but the change would move or "
        "remove parts of it that the session may not see";
    const WriteCase cases[] = {
        // An element holding a hidden member would go, or another would take its place.
        {"UPDATE t:1 SET items -= { kind: 'c', n: 2 }", moves},
        {"UPDATE t:1 SET items -= { kind: 'c', n: 0 }", moves},
        {"UPDATE t:1 UNSET items[0]", moves},
        {"UPDATE t:1 UNSET items[1]", moves},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/items/1' }]", moves},
        {"UPDATE t:1 UNSET items[WHERE n = 2]", moves},
        {"UPDATE t:1 SET items = [{ kind: 'c', n: 2 }, { kind: 'c', n: 0 }, " + c3 + "]", moves},
        {"UPDATE t:1 SET items = [{ kind: 'c', n: 0 }, " + c3 + ", { kind: 'c', n: 2 }]", moves},
        {"UPDATE t:1 SET items = array::reverse(items)", moves},
        // Moved, then edited in the same statement: an edit leaves no moved element like the
        // one she saw, yet it is another.
        {"UPDATE t:1 SET items = array::remove(items, 0), items[0].n = 30", moves},
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/items/0' }, { op: 'replace', path: "
         "'/items/0/n', value: 30 }]",
         moves},
        {"UPDATE t:1 SET items = [items[1]], items[0].n = 30", moves},
        {"UPDATE t:1 SET items = array::reverse(items), items[0].n = 20, items[1].n = 21, "
         "items[2].n = 22",
         moves},
        {"UPDATE t:1 PATCH [{ op: 'add', path: '/items/0', value: { kind: 'c' } }, { op: "
         "'replace', path: '/items/1/n', value: 5 }]",
         moves},
        {"UPDATE t:1 SET items = array::insert(items, { kind: 'c' }, 1), items[2].n = 5", moves},
        // What keeps each element where it was lands.
        {"UPDATE t:1 SET items -= " + c3, "[[" + c0 + ", " + j + ", " + c2 + "]]"},
        {"UPDATE t:1 UNSET items[2]", "[[" + c0 + ", " + j + ", " + c2 + "]]"},
        {"UPDATE t:1 SET items[1].n = 9",
         "[[" + c0 + ", " + j + ", { h: 'HX_2', kind: 'c', n: 9 }, " + c3 + "]]"},
        {"UPDATE t:1 SET items += { kind: 'c', n: 4 }",
         "[[" + c0 + ", " + j + ", " + c2 + ", " + c3 + ", { kind: 'c', n: 4 }]]"},
        {"UPDATE t:1 SET items = items", unchanged},
        {"UPDATE t:1 SET items = array::reverse(array::reverse(items))", unchanged},
        // Edits and removals past every element holding hidden parts, in one statement.
        {"UPDATE t:1 PATCH [{ op: 'remove', path: '/items/2' }, { op: 'replace', path: "
         "'/items/0/n', value: 5 }]",
         "[[{ h: 'HX_0', kind: 'c', n: 5 }, " + j + ", " + c2 + "]]"},
        {"UPDATE t:1 SET items[0].n = 5, items[1].n = 6", "[[{ h: 'HX_0', kind: 'c', n: 5 }, " + j +
                                                              ", { h: 'HX_2', kind: 'c', n: 6 }, " +
                                                              c3 + "]]"},
        // A list she gives as it stands lands element by element on those she saw.
        {"UPDATE t:1 SET items = [{ kind: 'c', n: 5 }, { kind: 'c', n: 6 }, " + c3 + "]",
         "[[{ h: 'HX_0', kind: 'c', n: 5 }, " + j + ", { h: 'HX_2', kind: 'c', n: 6 }, " + c3 +
             "]]"},
    };
    for (const WriteCase& c : cases) {
        ASSERT_EQ(as(root, "UPSERT t:1 CONTENT " + content + " RETURN NONE"), "[]");
        const std::string answer = as(alice, c.write + " RETURN NONE");
        const bool refused = c.stored == moves;
        EXPECT_EQ(answer, refused ? moves : "[]") << c.write;
        EXPECT_EQ(as(root, "SELECT VALUE items FROM t:1"), refused ? unchanged : c.stored)
            << c.write;
    }
}

// A refusal of her write quotes the value as her view holds it: no element or member hidden
// from her shows, whichever clause refuses it; the field alone is named where she sees none of
// it. Root's refusals quote the record as it is.
TEST_F(Writes, ARefusalOfHerWriteQuotesHerView) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD items ON t TYPE array ASSERT array::len($value) <= 3;"
        "DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'j';"
        "DEFINE FIELD o ON t TYPE object ASSERT object::len($value) <= 2;"
        "DEFINE FIELD o.h ON t PERMISSIONS FOR select NONE;"
        "DEFINE FIELD p ON t TYPE { h: string, v: int } | { k: string };"
        "DEFINE FIELD p.h ON t PERMISSIONS FOR select NONE;"
        "DEFINE FIELD secret ON t TYPE string PERMISSIONS FOR select NONE FOR update FULL;"
        "DEFINE TABLE u PERMISSIONS FULL;"
        "DEFINE FIELD n[*] ON u PERMISSIONS FOR select WHERE $value != 'hx_n'");
    ASSERT_EQ(
        as(root,
           "CREATE t:1 CONTENT { items: [{ kind: 'j', pin: 'hx_pin' }, { kind: 'c', pin: "
           "'C' }], o: { h: 'hx_h', v: 1 }, p: { h: 'hx_p', v: 1 }, secret: 'hx_s' } RETURN NONE; "
           "CREATE u:1 SET n = [1, 'hx_n'] RETURN NONE"),
        "[] | []");
    // A type given after the record was stored, which its hidden element fails.
    define_as_root("DEFINE FIELD n ON u TYPE array<int>");
    const std::string items_rule = "array::len($value) <= 3";
    const std::pair<std::string, std::string> refused[] = {
        {"SET items += [{ kind: 'c', pin: 'N1' }, { kind: 'c', pin: 'N2' }]",
         "Found [{ kind: 'c', pin: 'C' }, { kind: 'c', pin: 'N1' }, { kind: 'c', pin: 'N2' }] "
         "for field `items`, with record `t:1`, but field must conform to: " +
             items_rule},
        {"SET o.w = 2",
         "Found { v: 1, w: 2 } for field `o`, with record `t:1`, but field must conform to: "
         "object::len($value) <= 2"},
        {"MERGE { o: { w: 2 } }",
         "Found { v: 1, w: 2 } for field `o`, with record `t:1`, but field must conform to: "
         "object::len($value) <= 2"},
        {"SET p.v = 'x'",
         "Found { v: 'x' } for field `p`, with record `t:1`, but expected a { h: string, v: "
         "int } | { k: string }"},
        {"PATCH [{ op: 'replace', path: '/p/v', value: 'x' }]",
         "Found { v: 'x' } for field `p`, with record `t:1`, but expected a { h: string, v: "
         "int } | { k: string }"},
        // A type that fails on a part she sees quotes that part; one that fails only on what
        // she cannot see quotes what she sees.
        {"u:1 SET n += 'bad'",
         "Found 'bad' for field `n`, with record `u:1`, but expected a array<int>"},
        {"u:1 SET n += 2",
         "Found [1, 2] for field `n`, with record `u:1`, but expected a array<int>"},
        {"SET secret = 5",
         "Found a value the session may not see for field `secret`, with record `t:1`, but "
         "expected a string"},
    };
    const std::string all = "SELECT items, n, o, p, secret FROM t:1, u:1";
    const std::string before = as(root, all);
    for (const auto& [write, error] : refused) {
        const std::string target = write.starts_with("u:1") ? "" : "t:1 ";
        const std::string answer = as(alice, "UPDATE " + target + write + " RETURN NONE");
        EXPECT_EQ(answer, error) << write;
        EXPECT_EQ(answer.find("hx"), std::string::npos) << answer;
        EXPECT_EQ(as(root, all), before) << write;
    }
    EXPECT_EQ(as(root, "UPDATE t:1 SET o.w = 2 RETURN NONE"),
              "Found { h: 'hx_h', v: 1, w: 2 } for field `o`, with record `t:1`, but field must "
              "conform to: object::len($value) <= 2");
    EXPECT_EQ(as(root, "UPDATE u:1 SET n += 2 RETURN NONE"),
              "Found 'hx_n' for field `n`, with record `u:1`, but expected a array<int>");
}

struct ErrorCase {
    std::string defs;     // beside the definitions every case of a test shares
    std::string records;  // root's
    std::string write;    // hers, and root's after
    std::string hers;     // her answer
    std::string roots;    // root's answer to the same write
};

// The error of a definition named by the definition alone.
std::string unseen(const std::string& what, const std::string& name, const std::string& rid) {
    return "Found an error in the " + what + " `" + name + "`, with record `" + rid +
           "`, but the error would show a value that the session may not see";
}

// The error of a statement's own clauses named by what it did to the record alone.
std::string own(const std::string& action) {
    return unseen("statement", action, "tb:1");
}

class Errors : public Writes {
  protected:
    // One case on a table `tb` of its own (every "tb" in its texts named `tb`), under `shared`
    // definitions beside its own, its write ended by `suffix`: her answer, which shows no
    // marker HX, root's, and nothing written by hers.
    void check_error(const ErrorCase& c, const std::string& tb, const std::string& shared,
                     const std::string& suffix) {
        const auto on = [&](std::string text) {
            for (size_t at; (at = text.find("tb")) != std::string::npos;) text.replace(at, 2, tb);
            return text;
        };
        // A case may define the table's permissions itself.
        const bool own_table = c.defs.starts_with("DEFINE TABLE tb ");
        define_as_root(
            on((own_table ? "" : "DEFINE TABLE tb PERMISSIONS FULL;") + c.defs + shared));
        SCOPED_TRACE(on(c.defs));
        const std::string made = as(root, on(c.records + " RETURN NONE"));
        ASSERT_EQ(made.find("Found"), std::string::npos) << made;
        const std::string all = on("SELECT * FROM tb");
        const std::string before = as(root, all);
        const std::string answer = as(alice, on(c.write + suffix));
        EXPECT_EQ(answer, on(c.hers)) << c.write;
        EXPECT_EQ(answer.find("HX"), std::string::npos) << answer;
        EXPECT_EQ(as(root, all), before) << c.write;
        EXPECT_EQ(as(root, on(c.write + suffix)), on(c.roots)) << c.write;
    }
};

// An error of any definition's code, or a unique refusal, that her write meets quotes nothing
// her SELECT permissions hide: a unique refusal quotes its values where her view shows them
// whole, and nothing else names the definition alone. Where nothing of the record is hidden
// from her, she is told what root is told.
TEST_F(Errors, NoErrorOfHerWriteQuotesWhatSheMayNotSee) {
    const std::string calc =
        "DEFINE FIELD calc ON tb VALUE IF a > 1 THEN <int> $this.secret ELSE 0 END;";
    const ErrorCase cases[] = {
        {"DEFINE INDEX u ON tb FIELDS a, secret UNIQUE;",
         "CREATE tb:1 SET a = 'x', secret = 'HX_c'; CREATE tb:2 SET a = 'y', secret = 'HX_c'",
         "UPDATE tb:2 SET a = 'x'",
         "Database index `u` already contains a value the session may not see, with record "
         "`tb:1`",
         "Database index `u` already contains ['x', 'HX_c'], with record `tb:1`"},
        {"DEFINE INDEX u ON tb FIELDS o UNIQUE;",
         "CREATE tb:1 SET o = { h: 'HX_o', v: 1 }; CREATE tb:2 SET o = { h: 'HX_o', v: 2 }",
         "UPDATE tb:2 SET o.v = 1",
         "Database index `u` already contains a value the session may not see, with record "
         "`tb:1`",
         "Database index `u` already contains { h: 'HX_o', v: 1 }, with record `tb:1`"},
        {"DEFINE INDEX u ON tb FIELDS items.h UNIQUE;",
         "CREATE tb:1 SET items = [{ h: 'HX_i' }]; CREATE tb:2 SET items = [{ kind: 'c' }]",
         "UPDATE tb:2 SET items = [{ kind: 'j', h: 'HX_i' }]",
         "Database index `u` already contains a value the session may not see, with record "
         "`tb:1`",
         "Database index `u` already contains 'HX_i', with record `tb:1`"},
        // A unique refusal over what she sees whole quotes it, hidden parts elsewhere or not.
        {"DEFINE INDEX u ON tb FIELDS a, o.v UNIQUE;",
         "CREATE tb:1 SET a = 'x', o = { h: 'HX_o', v: 1 }, secret = 'HX_s'; CREATE tb:2 SET "
         "a = 'y', o = { h: 'HX_p', v: 1 }",
         "UPDATE tb:2 SET a = 'x'",
         "Database index `u` already contains ['x', 1], with record `tb:1`",
         "Database index `u` already contains ['x', 1], with record `tb:1`"},
        {calc, "CREATE tb:1 SET a = 1, secret = 'HX_s'", "UPDATE tb:1 SET a = 2",
         unseen("field", "calc", "tb:1"), "Expected a int but cannot convert 'HX_s' into a int"},
        // Nothing of the record is hidden from her: she is told what root is told.
        {calc, "CREATE tb:1 SET a = 1", "UPDATE tb:1 SET a = 2",
         "Expected a int but cannot convert NONE into a int",
         "Expected a int but cannot convert NONE into a int"},
        {"DEFINE FIELD o ON tb ASSERT $value.v < 2 OR string::len($value) > 0;",
         "CREATE tb:1 SET o = { h: 'HX_h', v: 1 }", "UPDATE tb:1 SET o.v = 2",
         unseen("field", "o", "tb:1"),
         "Incorrect arguments for function string::len(). Argument 1 was the wrong type. "
         "Expected a string but found { h: 'HX_h', v: 2 }"},
        {"DEFINE FIELD a ON tb PERMISSIONS FOR update WHERE <int> $this.secret > 0;",
         "CREATE tb:1 SET a = 1, secret = 'HX_s'", "UPDATE tb:1 SET a = 5",
         unseen("field", "a", "tb:1"), "[]"},
        {"DEFINE TABLE tb PERMISSIONS FOR select, create FULL FOR update WHERE <int> "
         "$this.secret > 0;",
         "CREATE tb:1 SET a = 1, secret = 'HX_s'", "UPDATE tb:1 SET a = 5",
         unseen("permissions of table", "tb", "tb:1"), "[]"},
        {"DEFINE EVENT e ON tb WHEN $event = 'UPDATE' THEN { LET $x = <int> $after.secret };",
         "CREATE tb:1 SET a = 1, secret = 'HX_s'", "UPDATE tb:1 SET a = 5",
         unseen("event", "e", "tb:1"), "Expected a int but cannot convert 'HX_s' into a int"},
        {"DEFINE TABLE lg PERMISSIONS FULL; DEFINE FIELD n ON lg TYPE int; DEFINE EVENT e ON tb "
         "WHEN $event = 'UPDATE' THEN (CREATE lg:1 SET n = $after.o);",
         "CREATE tb:1 SET a = 1, o = { h: 'HX_h', v: 1 }", "UPDATE tb:1 SET a = 5",
         unseen("event", "e", "tb:1"),
         "Found { h: 'HX_h', v: 1 } for field `n`, with record `lg:1`, but expected a int"},
        {"DEFINE EVENT e ON tb WHEN $event = 'UPDATE' THEN { THROW $after.items[0].h };",
         "CREATE tb:1 SET items = [{ kind: 'c', h: 'HX_t' }]", "UPDATE tb:1 SET a = 5",
         unseen("event", "e", "tb:1"), "An error occurred: HX_t"},
    };
    int n = 0;
    for (const ErrorCase& c : cases)
        check_error(c, "e" + std::to_string(n++),
                    "DEFINE FIELD secret ON tb PERMISSIONS FOR select NONE;"
                    "DEFINE FIELD o.h ON tb PERMISSIONS FOR select NONE;"
                    "DEFINE FIELD items[*] ON tb PERMISSIONS FOR select WHERE $value.kind != 'j';"
                    "DEFINE FIELD items[*].h ON tb PERMISSIONS FOR select NONE;",
                    " RETURN NONE");
}

// A record her table's SELECT permission keeps from her hides all of it: no error of a
// definition's code, no refusal and no unique refusal her write meets quotes any of it, though
// no field permission cuts it; nor does an error of that permission's own condition, on any
// statement of hers; nor one of her own clauses (a failing WHERE, data clause or RETURN, which
// names alone what her statement did to the record), on a listed record, a table scan, an
// index and a nearest-neighbour pass. A record she may select is told her as root is told it.
TEST_F(Errors, NoErrorQuotesARecordHerTableHidesFromHer) {
    const std::string table =
        "DEFINE TABLE tb PERMISSIONS FOR select WHERE pub = true FOR create, update, delete FULL;";
    const std::string calc =
        table + "DEFINE FIELD calc ON tb VALUE IF a > 1 THEN <int> $this.secret ELSE 0 END;";
    const std::string hidden = "CREATE tb:1 SET pub = false, secret = 'HX_s', a = 1, k = 1";
    const std::string cast = "Expected a int but cannot convert 'HX_s' into a int";
    const std::string calc_unseen = unseen("field", "calc", "tb:1");
    const std::string failing =
        "DEFINE TABLE tb PERMISSIONS FOR select WHERE <int> secret > 0 FOR create, update, delete "
        "FULL;";
    const std::string failed = "CREATE tb:1 SET secret = 'HX_q'";
    const std::string failure = unseen("permissions of table", "tb", "tb:1");
    std::vector<ErrorCase> cases = {
        {calc, hidden, "UPDATE tb:1 SET a = 2", calc_unseen, cast},
        {calc, hidden, "UPDATE tb SET a = 2", calc_unseen, cast},
        {calc, hidden, "UPSERT tb:1 SET a = 2", calc_unseen, cast},
        {calc, hidden, "INSERT INTO tb { id: tb:1, a: 2 } ON DUPLICATE KEY UPDATE a = 2",
         calc_unseen, cast},
        // She may select it: she is told what root is.
        {calc, "CREATE tb:1 SET pub = true, secret = 'shown', a = 1", "UPDATE tb:1 SET a = 2",
         "Expected a int but cannot convert 'shown' into a int",
         "Expected a int but cannot convert 'shown' into a int"},
        {table + "DEFINE FIELD a ON tb ASSERT $value < 2 OR <int> $this.secret > 0;", hidden,
         "UPDATE tb:1 SET a = 2", unseen("field", "a", "tb:1"), cast},
        {table + "DEFINE FIELD b ON tb TYPE option<int> VALUE IF a > 1 THEN $this.secret END;",
         hidden, "UPDATE tb:1 SET a = 2", unseen("field", "b", "tb:1"),
         "Found 'HX_s' for field `b`, with record `tb:1`, but expected a option<int>"},
        {"DEFINE TABLE tb PERMISSIONS FOR select WHERE pub = true FOR create, delete FULL FOR "
         "update WHERE <int> secret > 0;",
         hidden, "UPDATE tb:1 SET a = 2 RETURN NONE", unseen("permissions of table", "tb", "tb:1"),
         "[]"},
        {table + "DEFINE EVENT e ON tb WHEN $event = 'UPDATE' THEN { LET $x = <int> "
                 "$after.secret };",
         hidden, "UPDATE tb:1 SET a = 2", unseen("event", "e", "tb:1"), cast},
        {table + "DEFINE INDEX u ON tb FIELDS k, secret UNIQUE;",
         hidden + "; CREATE tb:2 SET pub = false, secret = 'HX_s', k = 2", "UPDATE tb:2 SET k = 1",
         "Database index `u` already contains a value the session may not see, with record "
         "`tb:1`",
         "Database index `u` already contains [1, 'HX_s'], with record `tb:1`"},
        // A SELECT permission that fails on the record, on every statement of hers.
        {failing, failed, "SELECT * FROM tb", failure, "[{ id: tb:1, secret: 'HX_q' }]"},
        {failing, failed, "UPDATE tb:1 SET a = 1", failure, "[{ a: 1, id: tb:1, secret: 'HX_q' }]"},
        {failing, failed, "DELETE tb:1 RETURN BEFORE", failure, "[{ id: tb:1, secret: 'HX_q' }]"},
        {failing, failed, "UPDATE tb:1 SET a = <int> secret", own("UPDATE"),
         "Expected a int but cannot convert 'HX_q' into a int"},
        // What she would otherwise be told of the record names it alone, as root is told it.
        {table, hidden, "CREATE tb:1 SET a = 1", "Database record `tb:1` already exists",
         "Database record `tb:1` already exists"},
        {table, hidden, "INSERT INTO tb { id: tb:1, a: 1 }",
         "Database record `tb:1` already exists", "Database record `tb:1` already exists"},
    };
    // Her own clauses on the record, each also on one she may select.
    const std::string indexed = table + "DEFINE INDEX ik ON tb FIELDS k;";
    const std::string held = hidden + ", emb = [1.0, 1.0]";
    const std::string shown =
        "CREATE tb:1 SET pub = true, secret = 'shown', a = 1, k = 1, emb = [1.0, 1.0]";
    const std::string seen = "Expected a int but cannot convert 'shown' into a int";
    const std::string where = "WHERE <int> secret > 0";
    // The index reads the records, and the rest of the condition is computed on each.
    const std::string at_k = "WHERE k = 1 AND secret.to_int() > 0";
    // A pass of its own finds the nearest neighbours by brute force, computing the rest on each.
    const std::string near = "WHERE emb <|1,EUCLIDEAN|> [1.0, 1.0] AND secret.to_int() > 0";
    const std::pair<std::string, std::string> clauses[] = {
        {"UPDATE tb:1 SET a = <int> secret", "UPDATE"},
        {"UPDATE tb SET a = <int> secret", "UPDATE"},
        {"UPDATE tb SET a = <int> secret WHERE k = 1", "UPDATE"},
        {"UPDATE tb SET a = 1 " + where, "UPDATE"},
        {"UPDATE tb SET a = 1 " + at_k, "UPDATE"},
        {"UPDATE tb:1 SET a = 1 " + where, "UPDATE"},
        {"UPDATE tb:1 MERGE { a: <int> secret }", "UPDATE"},
        {"UPDATE tb:1 CONTENT { pub: false, a: <int> $this.secret }", "UPDATE"},
        {"UPDATE tb:1 REPLACE { pub: false, a: <int> secret }", "UPDATE"},
        {"UPDATE tb:1 PATCH [{ op: 'replace', path: '/a', value: <int> $this.secret }]", "UPDATE"},
        {"UPDATE tb:1 SET pub = true RETURN <int> $before.secret", "UPDATE"},
        {"UPSERT tb:1 SET a = <int> secret", "UPDATE"},
        {"UPSERT tb SET a = 1 " + where, "UPDATE"},
        {"UPSERT tb SET a = 1 " + at_k, "UPDATE"},
        {"INSERT INTO tb { id: tb:1, a: 2 } ON DUPLICATE KEY UPDATE a = <int> secret", "UPDATE"},
        {"DELETE tb:1 " + where, "DELETE"},
        {"DELETE tb " + where, "DELETE"},
        {"DELETE tb " + at_k, "DELETE"},
        {"SELECT * FROM tb " + where, "SELECT"},
        {"SELECT * FROM tb " + at_k, "SELECT"},
        {"SELECT * FROM tb:1 " + where, "SELECT"},
        {"SELECT * FROM tb " + near, "SELECT"},
        {"UPDATE tb SET a = 1 " + near, "UPDATE"},
        {"DELETE tb " + near, "DELETE"},
    };
    for (const auto& [write, action] : clauses) {
        cases.push_back({indexed, held, write, own(action), cast});
        cases.push_back({indexed, shown, write, seen, seen});
    }
    int n = 0;
    for (const ErrorCase& c : cases) check_error(c, "h" + std::to_string(n++), "", "");
    // A record of a table not defined yet hides nothing: what refuses her is told as it is.
    EXPECT_EQ(as(alice, "CREATE undefined SET a = <int> 'x'"),
              "IAM error: Not enough permissions to perform this action");
    // The index roads are the index's.
    for (const std::string& cond : {std::string("WHERE k = 1"), at_k}) {
        const std::string explained =
            as(root, "SELECT * FROM h" + std::to_string(n - 1) + " " + cond + " EXPLAIN");
        EXPECT_NE(explained.find("Iterate Index"), std::string::npos) << explained;
    }
}

// A reference's ON DELETE writes the referring record for her, whatever it may write: what it
// meets there is told her as her own write there would be, on every strategy that writes.
TEST_F(Errors, NoErrorAReferenceMeetsForHerQuotesWhatSheMayNotSee) {
    ds.with_capabilities(sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(sql::kExperimentalRecordReferences)})));
    const auto refs = [](const std::string& text) {
        return "An error occured while updating references for `tb:1`: " + text;
    };
    const std::string cast = "Expected a int but cannot convert 'HX_r' into a int";
    const std::string hidden = "DEFINE FIELD secret ON tbr PERMISSIONS FOR select NONE;";
    const std::string unset =
        "DEFINE FIELD ref ON tbr TYPE option<record<tb>> REFERENCE ON DELETE UNSET;"
        "DEFINE FIELD calc ON tbr VALUE IF ref = NONE THEN <int> $this.secret END;";
    const std::string cascade =
        "DEFINE FIELD ref ON tbr TYPE option<record<tb>> REFERENCE ON DELETE CASCADE;"
        "DEFINE EVENT e ON tbr WHEN $event = 'DELETE' THEN { LET $x = <int> $before.secret };";
    const std::string custom =
        "DEFINE FIELD ref ON tbr TYPE option<record<tb>> REFERENCE ON DELETE THEN { LET $x = "
        "<int> secret };";
    const std::string records = "CREATE tb:1; CREATE tbr:1 SET ref = tb:1, secret = 'HX_r'";
    const std::string full = "DEFINE TABLE tbr PERMISSIONS FULL;";
    const std::string closed =
        "DEFINE TABLE tbr PERMISSIONS FOR select WHERE false FOR create, update, delete FULL;";
    const ErrorCase cases[] = {
        {full + unset + hidden, records, "DELETE tb:1", refs(unseen("field", "calc", "tbr:1")),
         refs(cast)},
        {closed + unset, records, "DELETE tb:1", refs(unseen("field", "calc", "tbr:1")),
         refs(cast)},
        {full + cascade + hidden, records, "DELETE tb:1", refs(unseen("event", "e", "tbr:1")),
         refs(cast)},
        {closed + cascade, records, "DELETE tb:1", refs(unseen("event", "e", "tbr:1")), refs(cast)},
        {full + custom + hidden, records, "DELETE tb:1", refs(unseen("field", "ref", "tbr:1")),
         refs(cast)},
        {closed + custom, records, "DELETE tb:1", refs(unseen("field", "ref", "tbr:1")),
         refs(cast)},
        // A referring record she sees whole: she is told what root is.
        {full + unset, "CREATE tb:1; CREATE tbr:1 SET ref = tb:1, secret = 'shown'", "DELETE tb:1",
         refs("Expected a int but cannot convert 'shown' into a int"),
         refs("Expected a int but cannot convert 'shown' into a int")},
    };
    int n = 0;
    for (const ErrorCase& c : cases) check_error(c, "d" + std::to_string(n++), "", " RETURN NONE");
}

// With update permission FULL, writing back what she sees changes nothing she cannot see.
TEST_F(Writes, WritingBackHerViewChangesNothing) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD list[*] ON t PERMISSIONS FOR select WHERE $value.open = true;"
        "DEFINE FIELD list[*].pin ON t PERMISSIONS FOR select NONE");
    const std::string list =
        "[{ open: false, v: 1 }, { open: true, pin: 'x', v: 2 }, { open: false, v: 3 }, { open: "
        "true, v: 4 }]";
    ASSERT_EQ(as(root, "CREATE t:1 SET list = " + list + " RETURN NONE"), "[]");
    for (const std::string write : {"SET list = list", "CONTENT $this", "MERGE $this",
                                    "REPLACE $this", "SET list[0].v = 2, list[1].v = 4"}) {
        EXPECT_EQ(as(alice, "UPDATE t:1 " + write + " RETURN VALUE list"),
                  "[[{ open: true, v: 2 }, { open: true, v: 4 }]]")
            << write;
        EXPECT_EQ(as(root, "SELECT VALUE list FROM t:1"), "[" + list + "]") << write;
    }
    EXPECT_EQ(as(alice, "UPDATE t:1 SET list[0].v = 5 RETURN NONE"), "[]");
    EXPECT_EQ(as(root, "SELECT VALUE list FROM t:1"),
              "[[{ open: false, v: 1 }, { open: true, pin: 'x', v: 5 }, { open: false, v: 3 }, "
              "{ open: true, v: 4 }]]");
}

}  // namespace field_permission_writes_test
}  // namespace catalogue_test
