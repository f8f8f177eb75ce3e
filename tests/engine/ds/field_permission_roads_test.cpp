// What record users are shown of records whose array fields hold elements and fields they may
// not select: every road (the fields and VALUE of SELECT, its WHERE, ORDER and GROUP, RETURN
// AFTER, BEFORE, DIFF and field lists, FETCH, live payloads) shows the same view, each element
// and each field inside it judged by its own value in the record, while root sees the whole.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/value/value_diff.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/live_test_util.hpp"

namespace catalogue_test {
namespace field_permission_roads_test {

// One statement's answer: its one response, or every response joined by " | ".
std::string joined(const std::vector<std::string>& outs) {
    std::string s;
    for (const std::string& o : outs) s += (s.empty() ? "" : " | ") + o;
    return s;
}

class Roads : public SignedUpUser {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignedUpUser::SetUp());
        ASSERT_NO_FATAL_FAILURE(sign_up("bob", bob));
    }
    void define_as_root(const std::string& text) {
        for (const std::string& out : live_run(text, root)) ASSERT_EQ(out, "NONE") << text;
    }
    std::string as(const iam::Session& who, const std::string& text) {
        return joined(live_run(text, who));
    }

    iam::Session bob;
};

// A road and what each session is shown on it.
struct Road {
    std::string query;
    std::string user;
    std::string root;
};

TEST_F(Roads, EachElementAndEachOfItsFieldsIsJudgedByItsOwnValue) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'junk';"
        "DEFINE FIELD items[*].pin ON t PERMISSIONS FOR select WHERE $value = NONE OR $value = "
        "'public';"
        "DEFINE TABLE o PERMISSIONS FULL");
    start("star", "LIVE SELECT * FROM t", alice);
    start("items", "LIVE SELECT items FROM t", alice);
    start("diff", "LIVE SELECT DIFF FROM t", alice);
    start("root", "LIVE SELECT * FROM t", root);
    const std::string all =
        "[{ kind: 'junk' }, { kind: 'card', pin: 'hx_1234' }, { kind: 'card', pin: 'public' }]";
    const std::string seen = "[{ kind: 'card' }, { kind: 'card', pin: 'public' }]";
    ASSERT_EQ(as(root, "CREATE t:1 SET items = " + all +
                           " RETURN NONE; CREATE o:1 SET ref = t:1 "
                           "RETURN NONE"),
              "[] | []");
    const Road reads[] = {
        {"SELECT * FROM t", "[{ id: t:1, items: " + seen + " }]",
         "[{ id: t:1, items: " + all + " }]"},
        {"SELECT items FROM t", "[{ items: " + seen + " }]", "[{ items: " + all + " }]"},
        {"SELECT VALUE items FROM t", "[" + seen + "]", "[" + all + "]"},
        {"SELECT VALUE items.pin FROM t", "[[NONE, 'public']]", "[[NONE, 'hx_1234', 'public']]"},
        {"SELECT VALUE items[1] FROM t", "[{ kind: 'card', pin: 'public' }]",
         "[{ kind: 'card', pin: 'hx_1234' }]"},
        {"SELECT * FROM t WHERE items[0].pin = 'hx_1234'", "[]", "[]"},
        {"SELECT VALUE id FROM t WHERE items[1].pin = 'hx_1234'", "[]", "[t:1]"},
        {"SELECT VALUE id FROM t WHERE items[1].pin = 'public'", "[t:1]", "[]"},
        {"SELECT VALUE id FROM t WHERE items.pin CONTAINS 'hx_1234'", "[]", "[t:1]"},
        {"SELECT VALUE id FROM t WHERE array::len(items) = 2", "[t:1]", "[]"},
        {"SELECT * FROM t ORDER BY items[1].pin", "[{ id: t:1, items: " + seen + " }]",
         "[{ id: t:1, items: " + all + " }]"},
        {"SELECT items[1].pin AS p, count() AS n FROM t GROUP BY p", "[{ n: 1, p: 'public' }]",
         "[{ n: 1, p: 'hx_1234' }]"},
        {"SELECT VALUE ref FROM o FETCH ref", "[{ id: t:1, items: " + seen + " }]",
         "[{ id: t:1, items: " + all + " }]"},
    };
    for (const Road& r : reads) {
        EXPECT_EQ(as(alice, r.query), r.user) << r.query;
        EXPECT_EQ(as(root, r.query), r.root) << r.query;
    }

    // The user's own writes return its view of the record, before and after.
    const std::string more =
        "[{ kind: 'card' }, { kind: 'card', pin: 'public' }, { kind: 'card' }]";
    const std::pair<std::string, std::string> writes[] = {
        {"UPDATE t:1 SET n = 1 RETURN AFTER", "[{ id: t:1, items: " + seen + ", n: 1 }]"},
        {"UPDATE t:1 SET n = 2 RETURN BEFORE", "[{ id: t:1, items: " + seen + ", n: 1 }]"},
        {"UPDATE t:1 SET n = 3 RETURN items, $before.items AS b, $after.items[1].pin AS p",
         "[{ b: " + seen + ", items: " + seen + ", p: 'public' }]"},
        {"UPDATE t:1 SET items += { kind: 'card', pin: 'hx_9' } RETURN DIFF",
         "[[{ op: 'add', path: '/items/2', value: { kind: 'card' } }]]"},
        {"UPSERT t:1 SET n = 4 RETURN AFTER", "[{ id: t:1, items: " + more + ", n: 4 }]"},
        {"CREATE t:2 SET items = " + all + " RETURN AFTER", "[{ id: t:2, items: " + seen + " }]"},
        {"DELETE t:2 RETURN BEFORE", "[{ id: t:2, items: " + seen + " }]"},
    };
    for (const auto& [query, shown] : writes) EXPECT_EQ(as(alice, query), shown) << query;
    EXPECT_EQ(as(root, "SELECT VALUE items FROM t:1"),
              "[[{ kind: 'junk' }, { kind: 'card', pin: 'hx_1234' }, { kind: 'card', pin: "
              "'public' }, { kind: 'card', pin: 'hx_9' }]]");

    // Root's create and the user's seven changes, to each of the four live queries.
    const Heard told = heard(4 * 8);
    ASSERT_EQ(told.count("star"), 1u);
    ASSERT_EQ(told.at("star").size(), 8u);
    EXPECT_EQ(told.at("star")[0], "create t:1 { id: t:1, items: " + seen + " }");
    EXPECT_EQ(told.at("star")[4], "update t:1 { id: t:1, items: " + more + ", n: 3 }");
    ASSERT_EQ(told.count("items"), 1u);
    EXPECT_EQ(told.at("items")[0], "create t:1 { items: " + seen + " }");
    ASSERT_EQ(told.count("diff"), 1u);
    EXPECT_EQ(told.at("diff")[4],
              "update t:1 [{ op: 'add', path: '/items/2', value: { kind: 'card' } }]");
    for (const char* label : {"star", "items", "diff"}) {
        ASSERT_EQ(told.count(label), 1u) << label;
        for (const std::string& n : told.at(label))
            EXPECT_EQ(n.find("hx_"), std::string::npos) << label << ": " << n;
    }
    ASSERT_EQ(told.count("root"), 1u);
    EXPECT_EQ(told.at("root")[0], "create t:1 { id: t:1, items: " + all + " }");
}

// An element after a removed one is judged by its own value, not its neighbour's.
TEST_F(Roads, AnElementAfterARemovedOneKeepsItsPlaceInEveryRoad) {
    define_as_root(
        "DEFINE TABLE t PERMISSIONS FULL;"
        "DEFINE FIELD tags[*] ON t PERMISSIONS FOR select WHERE $value.public = true");
    start("star", "LIVE SELECT * FROM t", alice);
    start("value", "LIVE SELECT VALUE tags FROM t", alice);
    const std::string all = "[{ public: false, v: 'x' }, { public: true, v: 'y' }]";
    const std::string seen = "[{ public: true, v: 'y' }]";
    ASSERT_EQ(as(root, "CREATE t:1 SET tags = " + all + " RETURN NONE"), "[]");
    const Road roads[] = {
        {"SELECT * FROM t", "[{ id: t:1, tags: " + seen + " }]",
         "[{ id: t:1, tags: " + all + " }]"},
        {"SELECT tags FROM t", "[{ tags: " + seen + " }]", "[{ tags: " + all + " }]"},
        {"SELECT VALUE tags FROM t", "[" + seen + "]", "[" + all + "]"},
        {"SELECT VALUE id FROM t WHERE tags[0].v = 'y'", "[t:1]", "[]"},
        {"UPDATE t:1 SET n = 1 RETURN AFTER", "[{ id: t:1, n: 1, tags: " + seen + " }]",
         "[{ id: t:1, n: 1, tags: " + all + " }]"},
        {"UPDATE t:1 SET n = 1 RETURN tags", "[{ tags: " + seen + " }]", "[{ tags: " + all + " }]"},
    };
    for (const Road& r : roads) {
        EXPECT_EQ(as(alice, r.query), r.user) << r.query;
        EXPECT_EQ(as(root, r.query), r.root) << r.query;
    }
    // Root's create and alice's update: the later updates change nothing.
    const Heard told = heard(4);
    EXPECT_EQ(told.at("star"),
              (std::vector<std::string>{"create t:1 { id: t:1, tags: " + seen + " }",
                                        "update t:1 { id: t:1, n: 1, tags: " + seen + " }"}));
    EXPECT_EQ(told.at("value"),
              (std::vector<std::string>{"create t:1 " + seen, "update t:1 " + seen}));
}

// A permission that depends on who reads, on elements and on the elements inside them: each
// user is shown its own, and the database owner, whom permissions do not bind, everything.
TEST_F(Roads, ElementsOfElementsAreShownToTheirOwnReaders) {
    define_as_root(
        "DEFINE TABLE p PERMISSIONS FULL;"
        "DEFINE FIELD notes[*] ON p PERMISSIONS FOR select WHERE $value.by = $auth;"
        "DEFINE FIELD notes[*].subs[*] ON p PERMISSIONS FOR select WHERE $value.by = NONE OR "
        "$value.by = $auth");
    const std::string a = alice.rd->to_string(), b = bob.rd->to_string();
    const std::string all = "[{ by: " + b + ", subs: [{ by: " + a +
                            ", v: 1 }], t: 'b1' }, { by: " + a + ", subs: [{ by: " + b +
                            ", v: 2 }, { v: 3 }, { by: " + a + ", v: 4 }], t: 'a1' }]";
    ASSERT_EQ(as(root, "CREATE p:1 SET notes = " + all + " RETURN NONE"), "[]");
    const std::string alices =
        "[{ by: " + a + ", subs: [{ v: 3 }, { by: " + a + ", v: 4 }], t: 'a1' }]";
    const std::string bobs = "[{ by: " + b + ", subs: [], t: 'b1' }]";
    struct Case {
        std::string query;
        std::string alice, bob, whole;
    };
    const Case cases[] = {
        {"SELECT VALUE notes FROM p", "[" + alices + "]", "[" + bobs + "]", "[" + all + "]"},
        {"SELECT notes FROM p", "[{ notes: " + alices + " }]", "[{ notes: " + bobs + " }]",
         "[{ notes: " + all + " }]"},
        {"SELECT VALUE notes.subs.v FROM p", "[[[3, 4]]]", "[[[]]]", "[[[1], [2, 3, 4]]]"},
        {"SELECT VALUE id FROM p WHERE notes[0].t = 'a1'", "[p:1]", "[]", "[]"},
        {"SELECT VALUE id FROM p WHERE notes[0].subs[0].v = 3", "[p:1]", "[]", "[]"},
        {"UPDATE p:1 SET n = 1 RETURN AFTER", "[{ id: p:1, n: 1, notes: " + alices + " }]",
         "[{ id: p:1, n: 1, notes: " + bobs + " }]", "[{ id: p:1, n: 1, notes: " + all + " }]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as(alice, c.query), c.alice) << c.query;
        EXPECT_EQ(as(bob, c.query), c.bob) << c.query;
        EXPECT_EQ(as(db_owner, c.query), c.whole) << c.query;
    }
}

}  // namespace field_permission_roads_test
}  // namespace catalogue_test
