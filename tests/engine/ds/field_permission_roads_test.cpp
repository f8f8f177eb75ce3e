// What record users are shown of records whose array fields hold elements and fields they may
// not select: every road (the fields and VALUE of SELECT, its WHERE, ORDER and GROUP, RETURN
// AFTER, BEFORE, DIFF and field lists, FETCH, live payloads) shows the same view, each element
// and each field inside it judged by its own value in the record, while root sees the whole.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/ctx/capabilities.hpp"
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

// Full-text, vector and plain indexes over fields a record user may not select, wholly or in
// part: her matches, scores, highlights, offsets, nearest neighbours, counts and plain
// conditions answer what her view of each record holds, whichever plan serves them, while root
// is answered from the whole record, by the same indexes as before.
TEST_F(Roads, IndexesAnswerWhatTheReadersViewHolds) {
    define_as_root(
        "DEFINE TABLE t SCHEMALESS PERMISSIONS FULL;"
        "DEFINE FIELD secret ON t PERMISSIONS FOR select NONE;"
        "DEFINE FIELD items[*].pin ON t PERMISSIONS FOR select WHERE $value = 'public';"
        "DEFINE FIELD emb ON t PERMISSIONS FOR select NONE;"
        "DEFINE FIELD vis ON t PERMISSIONS FOR select WHERE $value[0] < 5;"
        "DEFINE ANALYZER simple TOKENIZERS blank;"
        "DEFINE INDEX ft ON t FIELDS secret SEARCH ANALYZER simple BM25 HIGHLIGHTS;"
        "DEFINE INDEX fp ON t FIELDS items.pin SEARCH ANALYZER simple BM25 HIGHLIGHTS;"
        "DEFINE INDEX fn ON t FIELDS note SEARCH ANALYZER simple BM25 HIGHLIGHTS;"
        "DEFINE INDEX si ON t FIELDS secret;"
        "DEFINE INDEX pp ON t FIELDS items.pin;"
        "DEFINE INDEX ni ON t FIELDS n;"
        "DEFINE INDEX he ON t FIELDS emb HNSW DIMENSION 2 DIST EUCLIDEAN;"
        "DEFINE INDEX hv ON t FIELDS vis HNSW DIMENSION 2 DIST EUCLIDEAN;"
        "DEFINE INDEX mv ON t FIELDS vis MTREE DIMENSION 2 DIST EUCLIDEAN");
    ASSERT_EQ(as(root,
                 "CREATE t:1 SET secret = 'hx_sec word', items = [{ pin: 'hx_1234' }, { pin: "
                 "'public' }], emb = [1.0, 1.0], vis = [1.0, 1.0], note = 'a b', n = 1 RETURN "
                 "NONE;"
                 "CREATE t:2 SET secret = 'other', items = [{ pin: 'public' }], emb = [8.0, "
                 "8.0], vis = [8.0, 8.0], note = 'b', n = 2 RETURN NONE"),
              "[] | []");
    // t:2's pins are wholly public: its score is the same for both, and alice's t:1, whose
    // view holds one pin as t:2 does, scores as t:2.
    const std::string pin_scores = as(root,
                                      "SELECT VALUE search::score(1) FROM t WHERE items.pin "
                                      "@1@ 'public'");
    const auto scores = syn::value(pin_scores);
    ASSERT_TRUE(scores && scores->array() && scores->array()->size() == 2) << pin_scores;
    const std::string t1 = scores->array()->items[0].to_string();
    const std::string t2 = scores->array()->items[1].to_string();
    EXPECT_NE(t1, t2);
    const Road roads[] = {
        {"SELECT VALUE id FROM t WHERE secret @@ 'hx_sec'", "[]", "[t:1]"},
        {"SELECT VALUE id FROM t WHERE secret @@ 'other'", "[]", "[t:2]"},
        {"SELECT VALUE id FROM t WHERE secret @@ 'nothere'", "[]", "[]"},
        {"SELECT VALUE id FROM t WHERE items.pin @@ 'hx_1234'", "[]", "[t:1]"},
        {"SELECT VALUE id FROM t WHERE items.pin @@ 'public'", "[t:1, t:2]", "[t:1, t:2]"},
        {"SELECT VALUE id FROM t WHERE items.pin @@ 'public' AND secret @@ 'other'", "[]", "[t:2]"},
        {"SELECT VALUE id FROM t WHERE items.pin @@ 'hx_1234' OR note @@ 'b'", "[t:1, t:2]",
         "[t:1, t:2]"},
        {"SELECT VALUE type::is::number(search::score(1)) FROM t WHERE secret @1@ 'word'", "[]",
         "[true]"},
        {"SELECT VALUE search::score(1) FROM t WHERE items.pin @1@ 'public'",
         "[" + t2 + ", " + t2 + "]", pin_scores},
        {"SELECT VALUE search::highlight('<', '>', 1) FROM t WHERE items.pin @1@ 'public'",
         "['<public>', '<public>']", "[['hx_1234', '<public>'], '<public>']"},
        {"SELECT VALUE search::offsets(1) FROM t WHERE items.pin @1@ 'public'",
         R"([{ "0": [{ e: 6, s: 0 }] }, { "0": [{ e: 6, s: 0 }] }])",
         R"([{ "1": [{ e: 6, s: 0 }] }, { "0": [{ e: 6, s: 0 }] }])"},
        {"SELECT VALUE search::highlight('<', '>', 1) FROM t WHERE secret @1@ 'word'", "[]",
         "['hx_sec <word>']"},
        // Served in score order for root; sorted on her view's scores for her.
        {"SELECT id, search::score(1) AS s FROM t WHERE items.pin @1@ 'public' ORDER BY s DESC",
         "[{ id: t:1, s: " + t2 + " }, { id: t:2, s: " + t2 + " }]",
         "[{ id: t:1, s: " + t1 + " }, { id: t:2, s: " + t2 + " }]"},
        {"SELECT VALUE id FROM t WHERE note @@ 'a'", "[t:1]", "[t:1]"},
        {"SELECT id, vector::distance::knn() AS d FROM t WHERE emb <|1,40|> [9.0, 9.0]", "[]",
         "[{ d: 1.4142135623730951f, id: t:2 }]"},
        {"SELECT id, vector::distance::knn() AS d FROM t WHERE vis <|1,40|> [9.0, 9.0]",
         "[{ d: 11.313708498984761f, id: t:1 }]", "[{ d: 1.4142135623730951f, id: t:2 }]"},
        {"SELECT VALUE id FROM t WHERE vis <|1|> [9.0, 9.0]", "[t:1]", "[t:2]"},
        {"SELECT VALUE id FROM t WHERE emb <|2,EUCLIDEAN|> [9.0, 9.0]", "[]", "[t:1, t:2]"},
        {"SELECT VALUE id FROM t WHERE secret = NONE", "[t:1, t:2]", "[]"},
        {"SELECT VALUE id FROM t WITH NOINDEX WHERE secret = NONE", "[t:1, t:2]", "[]"},
        {"SELECT VALUE id FROM t WHERE secret = 'other'", "[]", "[t:2]"},
        {"SELECT count() FROM t WHERE secret = 'other' GROUP ALL", "[]", "[{ count: 1 }]"},
        {"SELECT count() FROM t WHERE secret = NONE GROUP ALL", "[{ count: 2 }]", "[]"},
        {"SELECT VALUE id FROM t WHERE items.pin CONTAINS 'hx_1234'", "[]", "[t:1]"},
        {"SELECT VALUE id FROM t WHERE items.pin CONTAINS 'public'", "[t:1, t:2]", "[t:1, t:2]"},
        {"SELECT count() FROM t WHERE n = 1 GROUP ALL", "[{ count: 1 }]", "[{ count: 1 }]"},
    };
    for (const Road& r : roads) {
        EXPECT_EQ(as(alice, r.query), r.user) << r.query;
        EXPECT_EQ(as(root, r.query), r.root) << r.query;
    }
    // Root's plans stay on the indexes, and so do hers where no permission reaches the field.
    const std::string by_index = "[{ detail: { plan: { index: ";
    for (const char* q : {"SELECT * FROM t WHERE secret = 'other' EXPLAIN",
                          "SELECT * FROM t WHERE secret @@ "
                          "'other' EXPLAIN",
                          "SELECT * FROM t WHERE emb <|1,40|> [9.0, 9.0] EXPLAIN"})
        EXPECT_EQ(as(root, q).rfind(by_index, 0), 0u) << q << ": " << as(root, q);
    for (const char* q :
         {"SELECT * FROM t WHERE n = 1 EXPLAIN", "SELECT * FROM t WHERE note @@ 'b' EXPLAIN"}) {
        EXPECT_EQ(as(alice, q), as(root, q)) << q;
        EXPECT_EQ(as(alice, q).rfind(by_index, 0), 0u) << q << ": " << as(alice, q);
    }
}

// A record user who may see the vectors whole is answered by her view's measurement as root is
// by the index: each vector converted to the index's type (integers truncated) and measured by
// the index's own distance (Jaccard over F64 is 1 - common / union; the M-tree takes equal
// vectors as 0 apart), the query refused as the index's search refuses it.
TEST_F(Roads, AVectorSeenWholeIsMeasuredAsItsIndexMeasuresIt) {
    struct Case {
        std::string index;
        std::vector<std::string> vectors;  // of t:1, t:2, ...; empty: no record
        std::string knn;
        std::string answer;
    };
    const std::vector<std::string> near = {"[1, 2, 3]", "[1, 2, 4]", "[7, 8, 9]"};
    const std::vector<std::string> truncated = {"[2.9, 0, 0]", "", "[3.0, 0.8, 0]"};
    const std::string t1 = "[{ d: 0f, id: t:1 }]";
    const std::string t3 = "[{ d: 0f, id: t:3 }]";
    const Case cases[] = {
        {"MTREE DIMENSION 3 DIST JACCARD TYPE F64", near, "<|1|> [1, 2, 3]", t1},
        {"HNSW DIMENSION 3 DIST JACCARD TYPE F64", near, "<|1,10|> [1, 2, 3]", t1},
        {"MTREE DIMENSION 3 DIST EUCLIDEAN TYPE I16", truncated, "<|1|> [3, 0, 0]", t3},
        {"HNSW DIMENSION 3 DIST EUCLIDEAN TYPE I16", truncated, "<|1,10|> [3, 0, 0]", t3},
        {"MTREE DIMENSION 3 DIST EUCLIDEAN TYPE I16", truncated, "<|2|> [3, 0, 0]",
         "[{ d: 1f, id: t:1 }, { d: 0f, id: t:3 }]"},
        // Integer Jaccard is common / union, which the M-tree takes as 0 for equal vectors.
        {"MTREE DIMENSION 3 DIST JACCARD TYPE I16", near, "<|3|> [1, 2, 3]",
         "[{ d: 0f, id: t:1 }, { d: 0.5f, id: t:2 }, { d: 0f, id: t:3 }]"},
        {"HNSW DIMENSION 3 DIST JACCARD TYPE I16", near, "<|3,10|> [1, 2, 3]",
         "[{ d: 1f, id: t:1 }, { d: 0.5f, id: t:2 }, { d: 0f, id: t:3 }]"},
        {"MTREE DIMENSION 3 DIST EUCLIDEAN TYPE I16", near, "<|1|> [40000, 0, 0]",
         "Expected a i16 but cannot convert 40000 into a i16"},
        {"HNSW DIMENSION 3 DIST EUCLIDEAN TYPE I16", near, "<|1,10|> [1, 2]",
         "Incorrect vector dimension (2). Expected a vector of 3 dimension."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        define_as_root(
            "DEFINE TABLE t PERMISSIONS FULL;"
            "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE true;"
            "DEFINE INDEX ix ON t FIELDS v " +
            c.index);
        for (size_t i = 0; i < c.vectors.size(); ++i) {
            if (c.vectors[i].empty()) continue;
            ASSERT_EQ(as(root, "CREATE t:" + std::to_string(i + 1) + " SET v = " + c.vectors[i] +
                                   " RETURN NONE"),
                      "[]");
        }
        const std::string query =
            "SELECT id, vector::distance::knn() AS d FROM t WHERE v " + c.knn + " ORDER BY id";
        EXPECT_EQ(as(root, query), c.answer) << query;
        EXPECT_EQ(as(alice, query), c.answer) << query;
        define_as_root("REMOVE TABLE t");
    }
}

// ---- the drawn check ----

// The checks of `items` and `meta` that the drawn writes of the users may fail.
constexpr const char* kItemsAssert = "$value = NONE OR $value.kind CONTAINSNOT 'bad'";
constexpr const char* kMetaType = "option<{ a: option<string>, b: option<string> }>";

// A step of a concrete path: a member's key, or an element's position.
struct Step {
    bool element = false;
    std::string key;
    size_t at = 0;
};
using Path = std::vector<Step>;

std::string path_text(const Path& path) {
    std::string s;
    for (const Step& st : path)
        s += st.element ? "[" + std::to_string(st.at) + "]" : (s.empty() ? "" : ".") + st.key;
    return s;
}

sql::Value parsed(const std::string& text) {
    auto v = syn::value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : sql::Value();
}

const sql::Value* member(const sql::Value& v, const char* key) {
    const sql::Object* o = v.object();
    return o ? o->get(key) : nullptr;
}

// A member's value as query text, NONE when it is not there.
std::string member_text(const sql::Value& v, const char* key) {
    const sql::Value* m = member(v, key);
    return m ? m->to_string() : "NONE";
}

// A permission a definition may be drawn with: its query text, and whether it lets the value
// judged through for the reader `auth` (its record id as query text).
struct Rule {
    const char* text;
    bool (*holds)(const sql::Value& v, const std::string& auth);
};

bool never(const sql::Value&, const std::string&) {
    return false;
}
bool not_junk(const sql::Value& v, const std::string&) {
    return member_text(v, "kind") != "'junk'";
}
bool by_none_or_reader(const sql::Value& v, const std::string& auth) {
    const std::string by = member_text(v, "by");
    return by == "NONE" || by == auth;
}

// The names a table's definitions are drawn from, each with the rules it may have. `*` stands
// for any member or element.
struct Candidate {
    const char* name;
    std::vector<std::string> pattern;
    std::vector<Rule> rules;
};

const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> all = {
        {"items[*]",
         {"items", "*"},
         {{"$value.kind != 'junk'", not_junk},
          {"$value.by = NONE OR $value.by = $auth", by_none_or_reader},
          {"$value.kind != 'junk' AND ($value.by = NONE OR $value.by = $auth)",
           [](const sql::Value& v, const std::string& auth) {
               return not_junk(v, auth) && by_none_or_reader(v, auth);
           }},
          {"NONE", never}}},
        {"items[*].pin",
         {"items", "*", "pin"},
         {{"$value = NONE OR $value = 'public'",
           [](const sql::Value& v, const std::string&) { return v.to_string() == "'public'"; }},
          {"NONE", never}}},
        {"items[*].by",
         {"items", "*", "by"},
         {{"$value = $auth",
           [](const sql::Value& v, const std::string& auth) { return v.to_string() == auth; }}}},
        {"items[*].subs",
         {"items", "*", "subs"},
         {{"$value[0].lvl != 'shut'",
           [](const sql::Value& v, const std::string&) {
               const sql::Array* a = v.array();
               return !a || a->empty() || member_text(a->items[0], "lvl") != "'shut'";
           }}}},
        {"items[*].subs[*]",
         {"items", "*", "subs", "*"},
         {{"$value.lvl != 'shut'",
           [](const sql::Value& v, const std::string&) {
               return member_text(v, "lvl") != "'shut'";
           }},
          {"$value.by = NONE OR $value.by = $auth", by_none_or_reader}}},
        {"items[*].subs[*].v",
         {"items", "*", "subs", "*", "v"},
         {{"$value < 50",
           [](const sql::Value& v, const std::string&) { return std::stoi(v.to_string()) < 50; }}}},
        {"items[*].tags[*]",
         {"items", "*", "tags", "*"},
         {{"$value != 'x'",
           [](const sql::Value& v, const std::string&) { return v.to_string() != "'x'"; }}}},
        {"meta",
         {"meta"},
         {{"$value.a != 'x'",
           [](const sql::Value& v, const std::string&) { return member_text(v, "a") != "'x'"; }}}},
        {"meta.*",
         {"meta", "*"},
         {{"$value != 'x'",
           [](const sql::Value& v, const std::string&) { return v.to_string() != "'x'"; }}}},
        {"secret",
         {"secret"},
         {{"NONE", never},
          {"$value = 's_1'",
           [](const sql::Value& v, const std::string&) { return v.to_string() == "'s_1'"; }}}},
        {"emb",
         {"emb"},
         {{"NONE", never},
          {"$value[0] < 20",
           [](const sql::Value& v, const std::string&) {
               const sql::Array* a = v.array();
               return a && !a->empty() && a->items[0].number() &&
                      a->items[0].number()->to_float() < 20;
           }}}},
    };
    return all;
}

struct Definition {
    const Candidate* candidate;
    const Rule* rule;
};

bool same_step(const Step& a, const Step& b) {
    return a.element == b.element && (a.element ? a.at == b.at : a.key == b.key);
}

// Where a drawn write may have put another of the reader's elements on a position she saw:
// under a place it wrote whole with values made of the record itself, and in an array from the
// first position its removals or insertions shift. Paths by the reader's own positions.
struct Unsure {
    std::vector<Path> whole;
    std::vector<std::pair<Path, size_t>> shifted;

    bool covers(const Path& element) const {
        const auto under = [&](const Path& p) {
            return p.size() <= element.size() &&
                   std::equal(p.begin(), p.end(), element.begin(), same_step);
        };
        for (const Path& p : whole)
            if (under(p)) return true;
        for (const auto& [p, from] : shifted)
            if (p.size() < element.size() && under(p) && element[p.size()].element &&
                element[p.size()].at >= from)
                return true;
        return false;
    }
};

// What the reader `auth` may see of `v`, built from the definitions alone, member by member and
// element by element, each judged by its own value where it lies in the record. `auth` empty:
// a reader whom permissions do not bind.
class Cut {
  public:
    explicit Cut(std::vector<Definition> defs) : defs_(std::move(defs)) {}

    sql::Value view(const sql::Value& v, const std::string& auth) const {
        if (auth.empty()) return v;
        Path path;
        return view(v, auth, path);
    }
    // Whether the reader may not see the value at `path` itself.
    bool refused(const Path& path, const sql::Value& v, const std::string& auth) const {
        if (auth.empty()) return false;
        for (const Definition& d : defs_) {
            const std::vector<std::string>& pat = d.candidate->pattern;
            if (pat.size() != path.size()) continue;
            bool matches = true;
            for (size_t i = 0; i < pat.size() && matches; ++i)
                matches = pat[i] == "*" || (!path[i].element && path[i].key == pat[i]);
            if (matches && !d.rule->holds(v, auth)) return true;
        }
        return false;
    }

    // A reader's write, made on its view and giving `seen`, as the record `whole` then stands:
    // what is hidden from the reader stays as and where it is, unless the reader wrote it or
    // removed it by its name (`named`, paths by the reader's own positions); none where that
    // cannot be. Where the write may have moved her elements (`unsure`), hers keeps the hidden
    // parts of the one she saw there only where it is that one, unchanged and like no other.
    std::optional<sql::Value> through(const sql::Value& whole, const sql::Value& seen,
                                      const std::string& auth, const std::set<std::string>& named,
                                      const Unsure& unsure) const {
        if (auth.empty()) return seen;
        Path path;
        named_ = &named;
        unsure_ = &unsure;
        return through(whole, seen, auth, path);
    }
    // The text of every value hidden from the reader in `v`, as a whole.
    void hidden_texts(const sql::Value& v, const std::string& auth,
                      std::vector<std::string>& out) const {
        Path path;
        hidden_texts(v, auth, path, out);
    }
    // Where the last `through` that found none could not keep what is hidden: the place, with
    // the reader's own positions on the way.
    const std::string& refused_at() const { return refused_at_; }

  private:
    // Whether anything under `path` (not the value there itself) is hidden from the reader.
    bool hides_inside(const sql::Value& v, const std::string& auth, Path& path) const {
        bool found = false;
        const auto step = [&](Step st, const sql::Value& m) {
            path.push_back(std::move(st));
            found = found || refused(path, m, auth) || hides_inside(m, auth, path);
            path.pop_back();
        };
        if (const sql::Object* o = v.object())
            for (const auto& [key, m] : *o) step(Step{false, key, 0}, m);
        if (const sql::Array* a = v.array())
            for (size_t i = 0; i < a->items.size(); ++i) step(Step{true, {}, i}, a->items[i]);
        return found;
    }

    std::optional<sql::Value> through(const sql::Value& whole, const sql::Value& seen,
                                      const std::string& auth, Path& path) const {
        if (!hides_inside(whole, auth, path)) return seen;
        const auto refuse = [&] {
            refused_at_ = path_text(path);
            return std::nullopt;
        };
        if (const sql::Object* o = whole.object()) {
            const sql::Object* so = seen.object();
            if (!so && !seen.is_none()) return refuse();
            sql::Object out;
            for (const auto& [key, m] : *o) {
                path.push_back(Step{false, key, 0});
                const sql::Value* written = so ? so->get(key) : nullptr;
                if (refused(path, m, auth)) {
                    // Hidden: kept, unless the reader wrote it itself or removed it by name.
                    if (written)
                        out.insert(key, *written);
                    else if (!named_->contains(path_text(path)))
                        out.insert(key, m);
                } else if (hides_inside(m, auth, path)) {
                    auto kept = through(m, written ? *written : sql::Value(), auth, path);
                    if (!kept) return std::nullopt;
                    if (!kept->is_none()) out.insert(key, std::move(*kept));
                } else if (written) {
                    out.insert(key, *written);
                }
                path.pop_back();
            }
            if (so)
                for (const auto& [key, m] : *so)
                    if (!o->contains(key)) out.insert(key, m);
            // Removed by her, with every hidden member in it named: gone whole.
            if (!so && out.empty()) return sql::Value();
            return sql::Value(std::move(out));
        }
        const sql::Array* a = whole.array();
        const sql::Array* sa = seen.array();
        if (!sa && !seen.is_none()) return refuse();
        const std::vector<sql::Value> mine = sa ? sa->items : std::vector<sql::Value>{};
        // The positions the reader saw, in order, and the last hidden one.
        std::vector<size_t> shown;
        std::optional<size_t> last_hidden;
        for (size_t i = 0; i < a->items.size(); ++i) {
            path.push_back(Step{true, {}, i});
            if (refused(path, a->items[i], auth))
                last_hidden = i;
            else
                shown.push_back(i);
            path.pop_back();
        }
        // What she saw of each element she saw, and whether her j-th is another than the j-th
        // she saw: one she saw elsewhere, or hers now elsewhere, or, in a list whose length she
        // changed, her unchanged one beside its equal. Hidden parts go only with their own.
        std::vector<sql::Value> saw;
        for (const size_t i : shown) {
            path.push_back(Step{true, {}, i});
            saw.push_back(view(a->items[i], auth, path));
            path.pop_back();
        }
        const auto another = [&](size_t j) {
            const auto twin = [&](const std::vector<sql::Value>& in, const sql::Value& v) {
                for (size_t k = 0; k < in.size(); ++k)
                    if (k != j && in[k].eq(v)) return true;
                return false;
            };
            if (unsure_->covers(path)) return !mine[j].eq(saw[j]) || twin(saw, saw[j]);
            if (mine[j].eq(saw[j])) return mine.size() != saw.size() && twin(saw, saw[j]);
            return twin(saw, mine[j]) || twin(mine, saw[j]);
        };
        std::vector<sql::Value> out = a->items;
        std::vector<bool> gone(out.size(), false);
        for (size_t j = 0; j < shown.size(); ++j) {
            const size_t i = shown[j];
            path.push_back(Step{true, {}, j});
            if (j < mine.size()) {
                if (hides_inside(a->items[i], auth, path) && another(j)) {
                    // The list names the refusal, as where an element would go.
                    path.pop_back();
                    return refuse();
                }
                auto kept = through(a->items[i], mine[j], auth, path);
                if (!kept) return std::nullopt;
                out[i] = std::move(*kept);
                path.pop_back();
                continue;
            }
            const bool holds = hides_inside(a->items[i], auth, path);
            path.pop_back();
            // An element holding hidden parts would go, or a hidden one would move.
            if (holds || (last_hidden && *last_hidden > i)) return refuse();
            gone[i] = true;
        }
        std::vector<sql::Value> result;
        for (size_t i = 0; i < out.size(); ++i)
            if (!gone[i]) result.push_back(std::move(out[i]));
        for (size_t j = shown.size(); j < mine.size(); ++j) result.push_back(mine[j]);
        return sql::Value(sql::Array(std::move(result)));
    }

    sql::Value view(const sql::Value& v, const std::string& auth, Path& path) const {
        if (const sql::Object* o = v.object()) {
            sql::Object out;
            for (const auto& [key, m] : *o) {
                path.push_back(Step{false, key, 0});
                if (!refused(path, m, auth)) out.insert(key, view(m, auth, path));
                path.pop_back();
            }
            return sql::Value(std::move(out));
        }
        if (const sql::Array* a = v.array()) {
            std::vector<sql::Value> out;
            for (size_t i = 0; i < a->items.size(); ++i) {
                path.push_back(Step{true, {}, i});
                if (!refused(path, a->items[i], auth)) out.push_back(view(a->items[i], auth, path));
                path.pop_back();
            }
            return sql::Value(sql::Array(std::move(out)));
        }
        return v;
    }

    void hidden_texts(const sql::Value& v, const std::string& auth, Path& path,
                      std::vector<std::string>& out) const {
        const auto step = [&](Step st, const sql::Value& m) {
            path.push_back(std::move(st));
            if (refused(path, m, auth))
                out.push_back(m.to_string());
            else
                hidden_texts(m, auth, path, out);
            path.pop_back();
        };
        if (const sql::Object* o = v.object())
            for (const auto& [key, m] : *o) step(Step{false, key, 0}, m);
        if (const sql::Array* a = v.array())
            for (size_t i = 0; i < a->items.size(); ++i) step(Step{true, {}, i}, a->items[i]);
    }

    std::vector<Definition> defs_;
    mutable std::string refused_at_;
    mutable const std::set<std::string>* named_ = nullptr;
    mutable const Unsure* unsure_ = nullptr;
};

// The value at `path` in `v`, NONE where it is not there.
sql::Value at(const sql::Value& v, const Path& path) {
    const sql::Value* here = &v;
    for (const Step& st : path) {
        if (st.element) {
            const sql::Array* a = here->array();
            if (!a || st.at >= a->items.size()) return sql::Value();
            here = &a->items[st.at];
        } else {
            here = member(*here, st.key.c_str());
            if (!here) return sql::Value();
        }
    }
    return *here;
}

sql::Value array_of(std::vector<sql::Value> items) {
    return sql::Value(sql::Array(std::move(items)));
}

std::string diff_text(const sql::Value& before, const sql::Value& after) {
    return sql::operations_into_value(sql::diff(before, after)).to_string();
}

std::string texts(const std::vector<sql::Value>& vs) {
    return array_of(vs).to_string();
}

// Records drawn with arrays of objects holding arrays of their own, fields present or not, and
// references to the readers, in the tables `d0`.., each under definitions drawn for it: read
// and written by root, two record users and the users' live queries, round after round.
class DrawnRoads : public Roads {
  protected:
    static constexpr int kTables = 3;
    static constexpr int kRecords = 4;

    struct Reader {
        const char* name;
        const iam::Session* session;
        std::string auth;  // empty for root
    };

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Roads::SetUp());
        readers_ = {{"alice", &alice, alice.rd->to_string()},
                    {"bob", &bob, bob.rd->to_string()},
                    {"root", &root, ""}};
        refs_ = {parsed(readers_[0].auth), parsed(readers_[1].auth), parsed("user:nobody")};
        // The probes of errors draw references' ON DELETE.
        ds.with_capabilities(sql::Capabilities().allow_experimental(
            sql::Targets::some({std::string(sql::kExperimentalRecordReferences)})));
    }

    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    int upto(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }

    sql::Value sub() {
        sql::Object o;
        if (chance(0.8)) o.insert("v", sql::Value(upto(99)));
        if (chance(0.6)) o.insert("lvl", sql::Value(chance(0.5) ? "open" : "shut"));
        if (chance(0.4)) o.insert("by", pick(refs_));
        return sql::Value(std::move(o));
    }
    sql::Value item() {
        sql::Object o;
        if (chance(0.9))
            o.insert("kind",
                     sql::Value(pick(std::vector<const char*>{"junk", "card", "note", "lock"})));
        if (chance(0.6))
            o.insert("pin", sql::Value(chance(0.4) ? std::string("public")
                                                   : "p_" + std::to_string(upto(9))));
        if (chance(0.6)) o.insert("by", pick(refs_));
        if (chance(0.6)) {
            std::vector<sql::Value> subs;
            for (int i = upto(3); i > 0; --i) subs.push_back(sub());
            o.insert("subs", array_of(std::move(subs)));
        }
        if (chance(0.4)) {
            std::vector<sql::Value> tags;
            for (int i = upto(3); i > 0; --i)
                tags.push_back(sql::Value(pick(std::vector<const char*>{"a", "x", "b"})));
            o.insert("tags", array_of(std::move(tags)));
        }
        return sql::Value(std::move(o));
    }
    sql::Value items() {
        std::vector<sql::Value> out;
        for (int i = upto(4); i > 0; --i) out.push_back(item());
        return array_of(std::move(out));
    }
    // Record i of table t's content without its id. Its `emb` lies on a line, apart from every
    // other record's: no two lie as far from a query point a quarter off the whole numbers. Its
    // `vec` is drawn near the other records' or afresh.
    sql::Value content(int t, int i) {
        sql::Object o;
        if (chance(0.9)) o.insert("items", items());
        if (chance(0.6)) {
            sql::Object meta;
            meta.insert("a", sql::Value(chance(0.5) ? "x" : "y"));
            meta.insert("b", sql::Value(chance(0.5) ? "x" : "y"));
            o.insert("meta", sql::Value(std::move(meta)));
        }
        if (chance(0.5)) o.insert("secret", sql::Value("s_" + std::to_string(upto(2))));
        if (chance(0.8))
            o.insert("emb",
                     array_of({sql::Value(sql::Number(static_cast<double>(10 * i + upto(9)))),
                               sql::Value(sql::Number(0.0))}));
        if (chance(0.8)) o.insert("vec", parsed(near_vector(dims_[t], vectors(t))));
        o.insert("n", sql::Value(++n_));
        return sql::Value(std::move(o));
    }

    // The `vec` of table t's records that hold one.
    std::vector<sql::Value> vectors(int t) const {
        std::vector<sql::Value> out;
        for (const sql::Value& rec : full_[t])
            if (const sql::Value* v = member(rec, "vec")) out.push_back(*v);
        return out;
    }

    static std::string table(int t) { return "d" + std::to_string(t); }
    static sql::Value id_of(int t, int i) { return parsed(table(t) + ":" + std::to_string(i + 1)); }
    // Record i of table t as root wrote it, whole.
    sql::Value record(int t, int i) const {
        sql::Value v = full_[t][i];
        if (sql::Object* o = v.object()) o->insert("id", id_of(t, i));
        return v;
    }
    sql::Value view(int t, int i, const Reader& who) const {
        return cuts_[t].view(record(t, i), who.auth);
    }

    // Draws each table's definitions, defines them, and starts each user's live queries.
    void define_tables() {
        std::string defs =
            "DEFINE TABLE l PERMISSIONS FULL; DEFINE ANALYZER blank TOKENIZERS blank;";
        for (int t = 0; t < kTables; ++t) {
            defs += "DEFINE TABLE " + table(t) + " PERMISSIONS FULL;";
            // Every field a definition may refuse, wholly or in part, is indexed.
            const std::pair<const char*, const char*> indexes[] = {
                {"fs", "secret SEARCH ANALYZER blank BM25 HIGHLIGHTS"},
                {"fp", "items.pin SEARCH ANALYZER blank BM25 HIGHLIGHTS"},
                {"ps", "secret"},
                {"pp", "items.pin"},
                {"pa", "meta.a"},
                {"he", "emb HNSW DIMENSION 2 DIST EUCLIDEAN"},
                {"me", "emb MTREE DIMENSION 2 DIST EUCLIDEAN"}};
            for (const auto& [name, what] : indexes)
                defs += std::string("DEFINE INDEX ") + name + " ON " + table(t) + " FIELDS " +
                        what + ";";
            dims_.push_back(1 + upto(3));
            defs += vector_indexes(table(t), dims_[t],
                                   measure_text(pick(distances()), pick(vector_types())),
                                   measure_text(pick(distances()), pick(vector_types())));
            std::vector<Definition> drawn;
            // The users may change or remove no element of kind 'lock', or any element; nor,
            // drawn apart, a secret 's_2'.
            const bool locks = chance(0.5);
            const bool kept_secret = chance(0.5);
            const std::map<std::string, std::string> guards = {
                {"items[*]", locks ? " FOR update WHERE $before.kind != 'lock'" : ""},
                {"secret", kept_secret ? " FOR update WHERE $before != 's_2'" : ""}};
            // Refusals of the users' writes over parts hidden from them: an element of kind
            // 'bad' in the list, a member of the object other than its own two.
            const std::map<std::string, std::string> checks = {
                {"items", std::string(" ASSERT ") + kItemsAssert},
                {"meta", std::string(" TYPE ") + kMetaType}};
            std::set<std::string> defined;
            // The field definitions, on a table named `TB`: the probes of errors define them
            // again on tables of their own.
            std::string fields;
            for (const Candidate& c : candidates()) {
                if (!chance(0.6)) continue;
                const Rule& rule = pick(c.rules);
                drawn.push_back({&c, &rule});
                defined.insert(c.name);
                const auto check = checks.find(c.name);
                const auto guard = guards.find(c.name);
                fields += std::string("DEFINE FIELD ") + c.name + " ON TB" +
                          (check == checks.end() ? "" : check->second) +
                          " PERMISSIONS FOR select " +
                          (rule.holds == never ? "NONE" : std::string("WHERE ") + rule.text) +
                          (guard == guards.end() ? "" : guard->second) + ";";
            }
            for (const auto& [name, check] : checks)
                if (!defined.contains(name))
                    fields += "DEFINE FIELD " + name + " ON TB" + check + ";";
            for (const auto& [name, guard] : guards)
                if (!guard.empty() && !defined.contains(name))
                    fields += "DEFINE FIELD " + name + " ON TB PERMISSIONS" + guard + ";";
            defs += on_table(fields, table(t));
            field_texts_.push_back(fields);
            locks_.push_back(locks);
            kept_secrets_.push_back(kept_secret);
            cuts_.emplace_back(std::move(drawn));
            full_.emplace_back(kRecords, sql::Value());
        }
        SCOPED_TRACE(defs);
        define_as_root(defs);
        for (int t = 0; t < kTables; ++t)
            for (size_t r = 0; r < 2; ++r) {
                const Reader& who = readers_[r];
                start(table(t) + " star " + who.name, "LIVE SELECT * FROM " + table(t),
                      *who.session);
                start(table(t) + " diff " + who.name, "LIVE SELECT DIFF FROM " + table(t),
                      *who.session);
            }
    }

    // Record i of table t is made `now`: what each user's live queries are to be told of it.
    void change(int t, int i, sql::Value now) {
        const sql::Value before = record(t, i);
        full_[t][i] = std::move(now);
        const sql::Value after = record(t, i);
        // A write that changes nothing tells nobody.
        if (after.to_string() == before.to_string()) return;
        const std::string what =
            (before.is_none() ? "create " : "update ") + id_of(t, i).to_string() + " ";
        for (size_t r = 0; r < 2; ++r) {
            const Reader& who = readers_[r];
            const sql::Value seen = cuts_[t].view(after, who.auth);
            told_[table(t) + " star " + who.name].push_back(what + seen.to_string());
            told_[table(t) + " diff " + who.name].push_back(
                what + diff_text(cuts_[t].view(before, who.auth), seen));
            pending_ += 2;
        }
    }

    // A projection by name of `view`, record i's view: a field the view lacks is missing
    // where the record's own was refused, NONE where the record has none.
    sql::Value named(int t, int i, const Reader& who, const sql::Value& view,
                     std::vector<std::pair<std::string, sql::Value>> extra) const {
        const sql::Value rec = record(t, i);
        sql::Object o;
        for (const char* name : {"items", "meta", "secret"}) {
            const sql::Value* own = member(rec, name);
            if (const sql::Value* m = member(view, name))
                o.insert(name, *m);
            else if (!own || !cuts_[t].refused(Path{Step{false, name, 0}}, *own, who.auth))
                o.insert(name, sql::Value());
        }
        for (auto& [k, v] : extra) o.insert(k, std::move(v));
        return sql::Value(std::move(o));
    }

    // Paths and values that the records of table t hold, shown to a reader or not.
    std::vector<std::pair<Path, sql::Value>> probes(int t) {
        std::vector<std::pair<Path, sql::Value>> out;
        for (int k = 0; k < 4; ++k) {
            const sql::Value& rec = full_[t][static_cast<size_t>(upto(kRecords - 1))];
            Path path;
            const sql::Value* here = &rec;
            for (;;) {
                if (const sql::Object* o = here->object(); o && !o->empty()) {
                    const auto& e =
                        o->entries[static_cast<size_t>(upto(static_cast<int>(o->size()) - 1))];
                    // `vec` holds numbers of several kinds, equal where their texts differ.
                    if (path.empty() && (e.first == "n" || e.first == "vec")) break;
                    path.push_back(Step{false, e.first, 0});
                    here = &e.second;
                } else if (const sql::Array* a = here->array(); a && !a->empty()) {
                    const size_t i = static_cast<size_t>(upto(static_cast<int>(a->size()) - 1));
                    path.push_back(Step{true, {}, i});
                    here = &a->items[i];
                } else {
                    break;
                }
                if (chance(0.25)) break;
            }
            if (!path.empty()) out.emplace_back(path, *here);
        }
        return out;
    }

    // Every read of table t, by `who`, against its views.
    void check_reads(int t, const Reader& who,
                     const std::vector<std::pair<Path, sql::Value>>& probes) {
        SCOPED_TRACE(who.name);
        const std::string tb = table(t);
        std::vector<sql::Value> seen, items, named_rows;
        for (int i = 0; i < kRecords; ++i) {
            seen.push_back(view(t, i, who));
            const sql::Value* it = member(seen.back(), "items");
            items.push_back(it ? *it : sql::Value());
            named_rows.push_back(named(t, i, who, seen.back(), {}));
        }
        EXPECT_EQ(as(*who.session, "SELECT * FROM " + tb), texts(seen));
        EXPECT_EQ(as(*who.session, "SELECT VALUE items FROM " + tb), texts(items));
        EXPECT_EQ(as(*who.session, "SELECT items, meta, secret FROM " + tb), texts(named_rows));
        EXPECT_EQ(as(*who.session, "SELECT VALUE refs FROM l:" + std::to_string(t) + " FETCH refs"),
                  texts({array_of(seen)}));
        for (const auto& [path, value] : probes) {
            const std::string q = "SELECT VALUE id FROM " + tb + " WHERE " + path_text(path) +
                                  " = " + value.to_string();
            std::vector<sql::Value> ids;
            for (int i = 0; i < kRecords; ++i)
                if (at(seen[i], path).to_string() == value.to_string()) ids.push_back(id_of(t, i));
            EXPECT_EQ(as(*who.session, q), texts(ids)) << q;
        }

        // ORDER and GROUP over what the projection reads of the views.
        const Path first_v = {Step{false, "items", 0}, Step{true, {}, 0}, Step{false, "subs", 0},
                              Step{true, {}, 0}, Step{false, "v", 0}};
        std::vector<std::pair<sql::Value, int>> keyed;
        for (int i = 0; i < kRecords; ++i) keyed.emplace_back(at(seen[i], first_v), i);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            // Descending: a missing value comes last.
            const bool an = a.first.is_none(), bn = b.first.is_none();
            if (an || bn) return bn && !an;
            return std::stoi(a.first.to_string()) > std::stoi(b.first.to_string());
        });
        std::vector<sql::Value> ordered;
        for (const auto& [v, i] : keyed) {
            sql::Object o;
            o.insert("id", id_of(t, i));
            o.insert("v", v);
            ordered.push_back(sql::Value(std::move(o)));
        }
        EXPECT_EQ(as(*who.session,
                     "SELECT id, items[0].subs[0].v AS v FROM " + tb + " ORDER BY v DESC, id"),
                  texts(ordered));
        const Path first_kind = {Step{false, "items", 0}, Step{true, {}, 0},
                                 Step{false, "kind", 0}};
        std::map<std::string, std::pair<sql::Value, int>> groups;
        for (int i = 0; i < kRecords; ++i) {
            const sql::Value k = at(seen[i], first_kind);
            // NONE first, then the kinds by their text.
            auto& g = groups[(k.is_none() ? "0" : "1") + k.to_string()];
            g.first = k;
            ++g.second;
        }
        std::vector<sql::Value> grouped;
        for (const auto& [key, g] : groups) {
            sql::Object o;
            o.insert("c", sql::Value(g.second));
            o.insert("k", g.first);
            grouped.push_back(sql::Value(std::move(o)));
        }
        EXPECT_EQ(
            as(*who.session, "SELECT items[0].kind AS k, count() AS c FROM " + tb + " GROUP BY k"),
            texts(grouped));
    }

    // The texts of a field's value in the order the full-text index numbers them; a drawn
    // text is one token of the blank tokenizer.
    static void texts_of(const sql::Value& v, std::vector<std::string>& out) {
        if (const sql::Strand* s = v.strand()) out.push_back(*s);
        if (const sql::Array* a = v.array())
            for (const sql::Value& e : a->items) texts_of(e, out);
    }
    // The value of `field` (`secret`, `items.pin` or `meta.a`) in a record or its view.
    static sql::Value field_value(const sql::Value& v, const std::string& field) {
        if (field == "secret") return member(v, "secret") ? *member(v, "secret") : sql::Value();
        if (field == "meta.a") {
            const sql::Value* meta = member(v, "meta");
            return meta && member(*meta, "a") ? *member(*meta, "a") : sql::Value();
        }
        const sql::Value* items = member(v, "items");
        if (!items || !items->array()) return sql::Value();
        std::vector<sql::Value> pins;
        for (const sql::Value& item : items->array()->items)
            pins.push_back(member(item, "pin") ? *member(item, "pin") : sql::Value());
        return array_of(std::move(pins));
    }
    static std::vector<std::string> field_texts(const sql::Value& v, const std::string& field) {
        std::vector<std::string> out;
        texts_of(field_value(v, field), out);
        return out;
    }

    // An answer's items in the order of their texts: a read through an index gives its
    // records in the index's order.
    static std::string sorted(const std::string& answer) {
        sql::Value v = parsed(answer);
        sql::Array* a = v.array();
        if (!a) return answer;
        std::sort(a->items.begin(), a->items.end(), [](const sql::Value& x, const sql::Value& y) {
            return x.to_string() < y.to_string();
        });
        return v.to_string();
    }

    // Full-text matches with their BM25 scores, offsets and highlights, worked out from the
    // texts of `who`'s views and, for the index's statistics, of the whole records; plain
    // conditions on indexed fields, their counts and the same read WITH NOINDEX; and nearest
    // neighbours by an HNSW index, an M-tree and a named distance, measured on the views.
    void check_indexed(int t, const Reader& who) {
        SCOPED_TRACE(who.name);
        const std::string tb = table(t);
        std::vector<sql::Value> seen;
        for (int i = 0; i < kRecords; ++i) seen.push_back(view(t, i, who));

        for (const std::string field : {"secret", "items.pin"}) {
            std::map<std::string, int> df;
            uint64_t total = 0;
            for (int i = 0; i < kRecords; ++i) {
                const std::vector<std::string> whole = field_texts(full_[t][i], field);
                total += whole.size();
                for (const std::string& w : std::set<std::string>(whole.begin(), whole.end()))
                    ++df[w];
            }
            const float n = static_cast<float>(kRecords);
            const float avg = static_cast<float>(total) / n;
            for (int k = 0; k < 2; ++k) {
                const std::string p = "p_" + std::to_string(upto(9));
                const std::vector<std::string> pool[] = {
                    {"public"}, {p}, {"s_" + std::to_string(upto(2))}, {p, "public"}, {"nothere"}};
                const std::vector<std::string>& terms = pool[upto(4)];
                std::string query;
                for (const std::string& w : terms) query += (query.empty() ? "" : " ") + w;
                std::vector<sql::Value> ids, rows;
                for (int i = 0; i < kRecords; ++i) {
                    const std::vector<std::string> texts = field_texts(seen[i], field);
                    bool all = true;
                    for (const std::string& w : terms)
                        all = all && std::find(texts.begin(), texts.end(), w) != texts.end();
                    if (!all) continue;
                    ids.push_back(id_of(t, i));
                    float score = 0.0f;
                    for (const std::string& w : terms) {
                        const auto tf = std::count(texts.begin(), texts.end(), w);
                        if (tf == 0) continue;
                        const float idf = std::log(((n - static_cast<float>(df[w])) + 0.5f) /
                                                   (static_cast<float>(df[w]) + 0.5f));
                        score +=
                            ((idf * (1.2f + 1.0f)) * (std::log(static_cast<float>(tf)) + 1.0f)) /
                            (1.2f * ((static_cast<float>(texts.size()) / avg) * 0.75f +
                                     (1.0f - 0.75f)) +
                             1.0f);
                    }
                    sql::Object offsets;
                    std::vector<sql::Value> marked;
                    for (size_t li = 0; li < texts.size(); ++li) {
                        const bool hit =
                            std::find(terms.begin(), terms.end(), texts[li]) != terms.end();
                        marked.push_back(sql::Value(hit ? "<" + texts[li] + ">" : texts[li]));
                        if (!hit) continue;
                        sql::Object range;
                        range.insert("e", sql::Value(static_cast<int64_t>(texts[li].size())));
                        range.insert("s", sql::Value(int64_t{0}));
                        offsets.insert(std::to_string(li),
                                       array_of({sql::Value(std::move(range))}));
                    }
                    sql::Object row;
                    row.insert("h", marked.empty()       ? sql::Value()
                                    : marked.size() == 1 ? marked.front()
                                                         : array_of(std::move(marked)));
                    row.insert("id", id_of(t, i));
                    row.insert("o",
                               offsets.empty() ? sql::Value() : sql::Value(std::move(offsets)));
                    row.insert("s", sql::Value(sql::Number(static_cast<double>(score))));
                    rows.push_back(sql::Value(std::move(row)));
                }
                const std::string where =
                    " FROM " + tb + " WHERE " + field + " @1@ '" + query + "'";
                EXPECT_EQ(sorted(as(*who.session, "SELECT VALUE id" + where)), texts(ids)) << where;
                EXPECT_EQ(as(*who.session,
                             "SELECT id, search::score(1) AS s, search::offsets(1) AS "
                             "o, search::highlight('<', '>', 1) AS h" +
                                 where + " ORDER BY id"),
                          texts(rows))
                    << where;
            }
        }

        struct Condition {
            std::string text;
            std::function<bool(const sql::Value&)> holds;
        };
        const auto text_of = [](const sql::Value& v, const std::string& field) {
            return field_value(v, field).to_string();
        };
        const auto pins_hold = [&](const sql::Value& v, const std::vector<std::string>& any) {
            const std::vector<std::string> pins = field_texts(v, "items.pin");
            return std::any_of(any.begin(), any.end(), [&](const std::string& w) {
                return std::find(pins.begin(), pins.end(), w) != pins.end();
            });
        };
        const std::string s = "s_" + std::to_string(upto(2));
        const std::string p = "p_" + std::to_string(upto(9));
        const Condition conditions[] = {
            {"secret = '" + s + "'",
             [&](const sql::Value& v) { return text_of(v, "secret") == "'" + s + "'"; }},
            {"secret = NONE", [&](const sql::Value& v) { return text_of(v, "secret") == "NONE"; }},
            {"secret IN ['s_0', 's_2']",
             [&](const sql::Value& v) {
                 const std::string x = text_of(v, "secret");
                 return x == "'s_0'" || x == "'s_2'";
             }},
            {"secret > 's_0'",
             [&](const sql::Value& v) {
                 const std::string x = text_of(v, "secret");
                 return x == "'s_1'" || x == "'s_2'";
             }},
            {"meta.a = 'x'", [&](const sql::Value& v) { return text_of(v, "meta.a") == "'x'"; }},
            {"items.pin CONTAINS '" + p + "'",
             [&](const sql::Value& v) { return pins_hold(v, {p}); }},
            {"items.pin CONTAINSANY ['public', '" + p + "']",
             [&](const sql::Value& v) {
                 return pins_hold(v, {"public", p});
             }},
        };
        for (const Condition& c : conditions) {
            std::vector<sql::Value> ids;
            for (int i = 0; i < kRecords; ++i)
                if (c.holds(seen[i])) ids.push_back(id_of(t, i));
            for (const char* with : {"", " WITH NOINDEX"})
                EXPECT_EQ(sorted(as(*who.session,
                                    "SELECT VALUE id FROM " + tb + with + " WHERE " + c.text)),
                          texts(ids))
                    << c.text << with;
            EXPECT_EQ(
                as(*who.session, "SELECT count() FROM " + tb + " WHERE " + c.text + " GROUP ALL"),
                ids.empty() ? "[]" : "[{ count: " + std::to_string(ids.size()) + " }]")
                << c.text;
        }

        const double q = upto(39) + 0.25;
        const int k = 1 + upto(2);
        std::vector<std::pair<double, int>> near;
        for (int i = 0; i < kRecords; ++i) {
            const sql::Value* emb = member(seen[i], "emb");
            const sql::Array* a = emb ? emb->array() : nullptr;
            if (a && a->size() == 2)
                near.emplace_back(std::abs(a->items[0].number()->to_float() - q), i);
        }
        std::sort(near.begin(), near.end());
        near.resize(std::min(near.size(), static_cast<size_t>(k)));
        std::sort(near.begin(), near.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        std::vector<sql::Value> nearest;
        for (const auto& [d, i] : near) {
            sql::Object row;
            row.insert("d", sql::Value(sql::Number(d)));
            row.insert("id", id_of(t, i));
            nearest.push_back(sql::Value(std::move(row)));
        }
        const std::string point = "[" + sql::Value(sql::Number(q)).to_string() + ", 0.0]";
        for (const std::string op : {"<|K,40|>", "<|K|>", "<|K,EUCLIDEAN|>"}) {
            std::string knn = op;
            knn.replace(knn.find('K'), 1, std::to_string(k));
            const std::string query = "SELECT id, vector::distance::knn() AS d FROM " + tb +
                                      " WHERE emb " + knn + " " + point + " ORDER BY id";
            EXPECT_EQ(as(*who.session, query), texts(nearest)) << query;
        }
    }

    // ---- vectors the readers see whole ----

    // An element of a drawn vector as query text: an integer, a float or a decimal with the
    // integral part `whole`.
    std::string element_like(int64_t whole) {
        const std::string w = (whole < 0 ? "-" : "") + std::to_string(std::abs(whole));
        const std::string fraction = pick(std::vector<std::string>{"25", "5", "75"});
        switch (upto(2)) {
            case 0:
                return w;
            case 1:
                return w + "." + fraction;
            default:
                return w + "." + fraction + "dec";
        }
    }
    // A vector of `dimension` drawn elements whose integral parts are 1 to 9, or now and then
    // up to 300 (where integer measures wrap around), on either side of 0: none truncates to
    // zeros, so every measure is a finite number.
    std::string drawn_vector(int dimension) {
        std::string out;
        for (int i = 0; i < dimension; ++i) {
            const int64_t whole =
                (chance(0.1) ? 10 + upto(290) : 1 + upto(8)) * (chance(0.5) ? -1 : 1);
            out += (out.empty() ? "" : ", ") + element_like(whole);
        }
        return "[" + out + "]";
    }
    // A vector near one of `near` (a copy, or the same integral parts in other forms, equal
    // once truncated), or a fresh one.
    std::string near_vector(int dimension, const std::vector<sql::Value>& near) {
        if (near.empty() || chance(0.4)) return drawn_vector(dimension);
        const sql::Value& v = pick(near);
        if (chance(0.3)) return v.to_string();
        std::string out;
        for (const sql::Value& e : v.array()->items)
            out += (out.empty() ? "" : ", ") +
                   element_like(static_cast<int64_t>(std::trunc(e.number()->to_float())));
        return "[" + out + "]";
    }
    // A query: mostly a vector near one of `near`; now and then one that no index takes (too
    // short, or beyond 16 bits).
    std::string query_vector(int dimension, const std::vector<sql::Value>& near) {
        if (chance(0.05)) return drawn_vector(dimension - 1);
        if (chance(0.05))
            return "[" + std::string(dimension > 1 ? "1, " : "") + "40000" +
                   std::string(dimension > 2 ? ", 1" : "") + "]";
        return near_vector(dimension, near);
    }
    // The two vector indexes of field `vec` on `tb`, an M-tree and an HNSW index, each of a
    // distance and element type: its DEFINE statements.
    std::string vector_indexes(const std::string& tb, int dimension, const std::string& mtree,
                               const std::string& hnsw) {
        // Readers are bound by the permission, which lets every vector through whole.
        const std::string rule = pick(std::vector<std::string>{"true", "$auth != NONE"});
        const std::string dim = " DIMENSION " + std::to_string(dimension) + " DIST ";
        return "DEFINE FIELD vec ON " + tb + " PERMISSIONS FOR select WHERE " + rule +
               "; DEFINE INDEX vm ON " + tb + " FIELDS vec MTREE" + dim + mtree + " CAPACITY " +
               std::to_string(2 + upto(3)) + "; DEFINE INDEX vh ON " + tb + " FIELDS vec HNSW" +
               dim + hnsw + ";";
    }
    // A distance and an element type as an index definition gives them, Minkowski's order
    // drawn.
    std::string measure_text(const std::string& distance, const std::string& type) {
        const std::string order = distance == "MINKOWSKI"
                                      ? " " + pick(std::vector<std::string>{"1", "2", "3", "0.5"})
                                      : "";
        return distance + order + " TYPE " + type;
    }
    static const std::vector<std::string>& distances() {
        static const std::vector<std::string> all = {"CHEBYSHEV", "COSINE",  "EUCLIDEAN",
                                                     "HAMMING",   "JACCARD", "MANHATTAN",
                                                     "MINKOWSKI", "PEARSON"};
        return all;
    }
    static const std::vector<std::string>& vector_types() {
        static const std::vector<std::string> all = {"F64", "F32", "I64", "I32", "I16"};
        return all;
    }

    // An answer's rows as (id, distance) texts; none for an answer that is no array (an
    // error's message).
    static std::optional<std::vector<std::pair<std::string, sql::Value>>> rows_of(
        const std::string& answer) {
        const auto v = syn::value(answer);
        if (!v || !v->array()) return std::nullopt;
        std::vector<std::pair<std::string, sql::Value>> rows;
        for (const sql::Value& row : v->array()->items)
            rows.emplace_back(member_text(row, "id"),
                              member(row, "d") ? *member(row, "d") : sql::Value());
        return rows;
    }
    static std::vector<std::string> sorted_distances(
        const std::vector<std::pair<std::string, sql::Value>>& rows) {
        std::vector<sql::Number> ds;
        for (const auto& [id, d] : rows) ds.push_back(d.number() ? *d.number() : sql::Number());
        std::sort(ds.begin(), ds.end());
        std::vector<std::string> out;
        for (const sql::Number& d : ds) out.push_back(sql::Value(d).to_string());
        return out;
    }

    // Drawn queries of `vec` on `tb` (which holds at most `records` records) by its M-tree and
    // its HNSW index, each reader's answer against root's, the index's: for a k that takes
    // every record, the same records at the same distances; for a smaller k, as many at the
    // same distances, each the distance root's whole answer gives its record (records tied at
    // the k-th place may be taken in another order). A query no index takes fails alike.
    void check_measured(const std::string& tb, int dimension, int records,
                        const std::vector<sql::Value>& near) {
        for (int n = 0; n < 3; ++n) {
            const std::string point = query_vector(dimension, near);
            for (const std::string shape : {"<|K|>", "<|K,40|>"}) {
                SCOPED_TRACE(tb + " vec " + shape + " " + point);
                const auto ask = [&](int k, const iam::Session& who) {
                    std::string knn = shape;
                    knn.replace(knn.find('K'), 1, std::to_string(k));
                    return as(who, "SELECT id, vector::distance::knn() AS d FROM " + tb +
                                       " WHERE vec " + knn + " " + point + " ORDER BY id");
                };
                const std::string whole = ask(records, root);
                const int k = 1 + upto(records - 1);
                const std::string some = ask(k, root);
                const auto all_rows = rows_of(whole);
                const auto root_rows = rows_of(some);
                std::map<std::string, std::string> at;
                if (all_rows)
                    for (const auto& [id, d] : *all_rows) at[id] = d.to_string();
                for (size_t r = 0; r < 2; ++r) {
                    SCOPED_TRACE(readers_[r].name);
                    EXPECT_EQ(ask(records, *readers_[r].session), whole);
                    const std::string mine = ask(k, *readers_[r].session);
                    const auto my_rows = rows_of(mine);
                    if (!root_rows || !my_rows) {
                        EXPECT_EQ(mine, some) << "k " << k;
                        continue;
                    }
                    EXPECT_EQ(sorted_distances(*my_rows), sorted_distances(*root_rows))
                        << "k " << k << ": " << mine << " against " << some;
                    for (const auto& [id, d] : *my_rows)
                        EXPECT_EQ(d.to_string(), at[id]) << id << " in " << mine;
                }
            }
        }
    }

    // A user's own writes to table t, and what they return: a field of every record, by one
    // drawn RETURN clause, then the array of one record.
    void check_writes(int t, const Reader& who) {
        SCOPED_TRACE(who.name);
        std::vector<sql::Value> before, after, diffs, fields;
        for (int i = 0; i < kRecords; ++i) before.push_back(view(t, i, who));
        const int value = ++n_;
        for (int i = 0; i < kRecords; ++i) {
            sql::Value now = full_[t][i];
            now.object()->insert("n", sql::Value(value));
            change(t, i, std::move(now));
            after.push_back(view(t, i, who));
            diffs.push_back(parsed(diff_text(before[i], after[i])));
            const sql::Value* old_items = member(before[i], "items");
            fields.push_back(
                named(t, i, who, after[i], {{"b", old_items ? *old_items : sql::Value()}}));
        }
        const std::pair<const char*, const std::vector<sql::Value>*> forms[] = {
            {" RETURN BEFORE", &before},
            {" RETURN AFTER", &after},
            {" RETURN DIFF", &diffs},
            {" RETURN items, meta, secret, $before.items AS b", &fields}};
        const auto& [clause, returned] = forms[upto(3)];
        EXPECT_EQ(
            as(*who.session, "UPDATE " + table(t) + " SET n = " + std::to_string(value) + clause),
            texts(*returned))
            << clause;

        for (int k = 0; k < 6; ++k) ASSERT_NO_FATAL_FAILURE(check_drawn_write(t, who));
    }

    // A write the reader makes to its view, drawn from every road: the statement and the
    // reader's view of the record afterwards.
    struct Write {
        std::string statement;
        sql::Value seen;
        // The members its removals named, hidden from the reader or not, by its positions.
        std::set<std::string> named = {};
        Unsure unsure = {};
    };

    // A removal of members, some of which the reader may not see, on a drawn road: `targets`
    // by the reader's own positions, removed from its view `seen`. MERGE, which reaches no
    // element and would write an object the view lacks, only where `mergeable`.
    Write removal(const std::string& tb, const std::string& rid, sql::Value seen,
                  const std::vector<Path>& targets, bool mergeable) {
        std::set<std::string> named;
        for (const Path& p : targets) {
            // A removal names the member where it reaches the object that holds it.
            sql::Value* holder = &seen;
            for (size_t k = 0; holder && k + 1 < p.size(); ++k) {
                if (p[k].element) {
                    sql::Array* a = holder->array();
                    holder = a && p[k].at < a->items.size() ? &a->items[p[k].at] : nullptr;
                } else {
                    sql::Object* o = holder->object();
                    holder = o ? o->get(p[k].key) : nullptr;
                }
            }
            sql::Object* o = holder ? holder->object() : nullptr;
            // Under a member removed before it, a path of members alone still names its end.
            const bool members_only =
                std::none_of(p.begin(), p.end(), [](const Step& st) { return st.element; });
            if (!o) {
                if (!holder && members_only) named.insert(path_text(p));
                continue;
            }
            (void)o->remove(p.back().key);
            named.insert(path_text(p));
        }
        std::string listed, set, patch;
        for (const Path& p : targets) {
            const std::string text = path_text(p);
            listed += (listed.empty() ? "" : ", ") + text;
            set += (set.empty() ? "" : ", ") + text + " = NONE";
            std::string pointer;
            for (const Step& st : p) pointer += "/" + (st.element ? std::to_string(st.at) : st.key);
            patch += std::string(patch.empty() ? "" : ", ") + "{ op: 'remove', path: '" + pointer +
                     "' }";
        }
        switch (upto(mergeable ? 3 : 2)) {
            case 0:
                switch (upto(2)) {
                    case 0:
                        return {"UPDATE " + rid + " SET " + set, seen, named};
                    case 1:
                        return {"UPSERT " + rid + " SET " + set, seen, named};
                    default:
                        return {"INSERT INTO " + tb + " { id: " + rid +
                                    " } ON DUPLICATE KEY UPDATE " + set,
                                seen, named};
                }
            case 1:
                return {"UPDATE " + rid + " UNSET " + listed, seen, named};
            case 2:
                return {"UPDATE " + rid + " PATCH [" + patch + "]", seen, named};
            default: {
                std::string merged, inner;
                for (const Path& p : targets) {
                    if (p.size() == 1)
                        merged += (merged.empty() ? "" : ", ") + p[0].key + ": NONE";
                    else
                        inner += (inner.empty() ? "" : ", ") + p[1].key + ": NONE";
                }
                if (!inner.empty())
                    merged += (merged.empty() ? "" : ", ") + std::string("meta: { ") + inner + " }";
                return {"UPDATE " + rid + " MERGE { " + merged + " }", seen, named};
            }
        }
    }

    // An element for a write: one of the reader's own, or a fresh one.
    sql::Value element_for(const std::vector<sql::Value>& own) {
        if (!own.empty() && chance(0.5)) return pick(own);
        return item();
    }

    Write draw_write(int t, int i, const sql::Value& view) {
        const std::string rid = id_of(t, i).to_string();
        sql::Value seen = view;
        sql::Object& o = *seen.object();
        const sql::Value* listed = o.get("items");
        std::vector<sql::Value> own;
        if (listed && listed->array()) own = listed->array()->items;
        const int at = own.empty() ? 0 : upto(static_cast<int>(own.size()) - 1);
        const std::string at_text = std::to_string(at);
        // A list written whole: some of the reader's elements in another order, and fresh ones.
        std::vector<sql::Value> list;
        for (int k = upto(4); k > 0; --k) list.push_back(element_for(own));
        const sql::Value whole = array_of(list);
        const int v = upto(99);
        const auto set_items = [&](sql::Value to) {
            if (to.is_none())
                (void)o.remove("items");
            else
                o.insert("items", std::move(to));
        };
        const Path list_path = {Step{false, "items", 0}};
        const auto shifting = [&](std::string statement, size_t from) {
            return Write{std::move(statement), seen, {}, Unsure{{}, {{list_path, from}}}};
        };
        const auto made_whole = [&](std::string statement) {
            return Write{std::move(statement), seen, {}, Unsure{{list_path}, {}}};
        };
        // One of her elements, after the list's change, given a fresh `v`: the edit of a moved
        // element that would take another's hidden parts.
        const auto edit_one = [&](std::vector<sql::Value>& list, const std::string& form) {
            if (list.empty()) return std::string();
            const size_t j = static_cast<size_t>(upto(static_cast<int>(list.size()) - 1));
            list[j].object()->insert("v", sql::Value(v));
            const std::string js = std::to_string(j), vs = std::to_string(v);
            return form == "patch"
                       ? ", { op: 'replace', path: '/items/" + js + "/v', value: " + vs + " }"
                       : ", items[" + js + "].v = " + vs;
        };
        switch (upto(18)) {
            case 0:
                if (own.empty()) break;
                own[at] = element_for(own);
                set_items(array_of(own));
                return {"UPDATE " + rid + " SET items[" + at_text + "] = " + own[at].to_string(),
                        seen};
            case 1:
                if (own.empty()) break;
                own[at].object()->insert("v", sql::Value(v));
                set_items(array_of(own));
                return {(chance(0.5) ? "UPDATE " : "UPSERT ") + rid + " SET items[" + at_text +
                            "].v = " + std::to_string(v),
                        seen};
            case 2:
                if (own.empty()) break;
                own.erase(own.begin() + at);
                set_items(array_of(own));
                return shifting(chance(0.5)
                                    ? "UPDATE " + rid + " UNSET items[" + at_text + "]"
                                    : "UPDATE " + rid + " PATCH [{ op: 'remove', path: '/items/" +
                                          at_text + "' }]",
                                static_cast<size_t>(at));
            case 3: {
                if (own.empty()) break;
                // `-=` takes the first element equal to what it is given.
                const sql::Value gone = own[at];
                own.erase(std::find_if(own.begin(), own.end(),
                                       [&](const sql::Value& e) { return e.eq(gone); }));
                set_items(array_of(own));
                return shifting("UPDATE " + rid + " SET items -= " + gone.to_string(), 0);
            }
            case 4: {
                const sql::Value added = item();
                own.push_back(added);
                set_items(array_of(own));
                return {"UPDATE " + rid + " SET items += " + added.to_string(), seen};
            }
            case 5:
                set_items(sql::Value());
                return {"UPDATE " + rid + " UNSET items", seen};
            case 6:
                return made_whole("UPDATE " + rid + " SET items = items");
            case 7: {
                // CONTENT and REPLACE: the whole view, the list written whole, `n` given anew.
                sql::Object content;
                content.insert("items", whole);
                content.insert("n", sql::Value(v));
                seen = sql::Value(content);
                seen.object()->insert("id", id_of(t, i));
                return {"UPDATE " + rid + (chance(0.5) ? " CONTENT " : " REPLACE ") +
                            sql::Value(std::move(content)).to_string(),
                        seen};
            }
            case 8:
                set_items(whole);
                return {"UPDATE " + rid + " MERGE { items: " + whole.to_string() + " }", seen};
            case 9:
                set_items(whole);
                return {"INSERT INTO " + table(t) + " { id: " + rid +
                            " } ON DUPLICATE KEY UPDATE items = " + whole.to_string(),
                        seen};
            case 10: {
                // Fields and members removed by name, whether she sees them or not.
                std::vector<Path> targets;
                if (chance(0.6)) targets.push_back({Step{false, "secret", 0}});
                for (const char* k : {"a", "b"})
                    if (chance(0.4)) targets.push_back({Step{false, "meta", 0}, Step{false, k, 0}});
                if (!own.empty() && chance(0.6))
                    for (const char* k : {"pin", "by", "kind", "subs", "tags"})
                        if (chance(0.4))
                            targets.push_back({Step{false, "items", 0},
                                               Step{true, {}, static_cast<size_t>(at)},
                                               Step{false, k, 0}});
                if (targets.empty()) targets.push_back({Step{false, "secret", 0}});
                // Now and then the object itself first, then members under it.
                const bool parent_first = o.get("meta") && chance(0.3);
                if (parent_first) targets.insert(targets.begin(), {Step{false, "meta", 0}});
                bool mergeable = !parent_first;
                for (const Path& p : targets)
                    mergeable = mergeable && (p.size() == 1 || (p.size() == 2 && o.get("meta")));
                return removal(table(t), rid, seen, targets, mergeable);
            }
            case 11: {
                // An element of kind 'bad', which the list's ASSERT refuses.
                sql::Value bad = item();
                bad.object()->insert("kind", sql::Value("bad"));
                if (!own.empty() && chance(0.5)) {
                    own[at].object()->insert("kind", sql::Value("bad"));
                    set_items(array_of(own));
                    return {"UPDATE " + rid + " SET items[" + at_text + "].kind = 'bad'", seen};
                }
                own.push_back(bad);
                set_items(array_of(own));
                return {"UPDATE " + rid + " SET items += " + bad.to_string(), seen};
            }
            case 12: {
                // A member that the object's TYPE does not name.
                sql::Value* meta = o.get("meta");
                if (!meta || !meta->object()) {
                    o.insert("meta", sql::Value(sql::Object()));
                    meta = o.get("meta");
                }
                meta->object()->insert("c", sql::Value(v));
                return {chance(0.5)
                            ? "UPDATE " + rid + " SET meta.c = " + std::to_string(v)
                            : "UPDATE " + rid + " MERGE { meta: { c: " + std::to_string(v) + " } }",
                        seen};
            }
            case 13:
            case 14:
            case 15:
            case 16: {
                // Elements removed, reordered, spliced in or picked, then one edited, in one
                // statement.
                if (own.empty()) break;
                const int form = upto(3);
                std::string made;
                if (form == 0) {
                    own.erase(own.begin() + at);
                    made = "array::remove(items, " + at_text + ")";
                } else if (form == 1) {
                    std::reverse(own.begin(), own.end());
                    made = "array::reverse(items)";
                } else if (form == 2) {
                    const sql::Value added = item();
                    own.insert(own.begin() + at, added);
                    made = "array::insert(items, " + added.to_string() + ", " + at_text + ")";
                } else {
                    const int other = upto(static_cast<int>(own.size()) - 1);
                    own = {own[static_cast<size_t>(other)], own[static_cast<size_t>(at)]};
                    made = "[items[" + std::to_string(other) + "], items[" + at_text + "]]";
                }
                const std::string edit = edit_one(own, "set");
                set_items(array_of(own));
                return made_whole("UPDATE " + rid + " SET items = " + made + edit);
            }
            case 17:
            case 18: {
                // A patch that removes or inserts an element, then edits one.
                if (own.empty()) break;
                std::string ops;
                if (chance(0.5)) {
                    own.erase(own.begin() + at);
                    ops = "{ op: 'remove', path: '/items/" + at_text + "' }";
                } else {
                    const sql::Value added = item();
                    own.insert(own.begin() + at, added);
                    ops = "{ op: 'add', path: '/items/" + at_text +
                          "', value: " + added.to_string() + " }";
                }
                ops += edit_one(own, "patch");
                set_items(array_of(own));
                return shifting("UPDATE " + rid + " PATCH [" + ops + "]", static_cast<size_t>(at));
            }
            default:
                break;
        }
        set_items(whole);
        return {"UPDATE " + rid + " SET items = " + whole.to_string(), seen};
    }

    // Positions of `items` whose change or removal the update permission refuses get their
    // stored element back, a removed one after what the array still holds.
    sql::Value judged(int t, const sql::Value& before, sql::Value after) const {
        if (kept_secrets_[t] && member_text(before, "secret") == "'s_2'")
            after.object()->insert("secret", sql::Value("s_2"));
        if (!locks_[t]) return after;
        const auto locked = [](const sql::Value& e) { return member_text(e, "kind") == "'lock'"; };
        const sql::Value* was = member(before, "items");
        const sql::Array* old = was ? was->array() : nullptr;
        if (!old) return after;
        sql::Value* now = after.object()->get("items");
        sql::Array* list = now ? now->array() : nullptr;
        size_t kept = 0;
        if (list) {
            kept = list->items.size();
            for (size_t i = 0; i < kept && i < old->items.size(); ++i)
                if (!list->items[i].eq(old->items[i]) && locked(old->items[i]))
                    list->items[i] = old->items[i];
        }
        for (size_t i = kept; i < old->items.size(); ++i) {
            if (!locked(old->items[i])) continue;
            if (!list) {
                after.object()->insert("items", array_of({}));
                list = after.object()->get("items")->array();
            }
            list->items.push_back(old->items[i]);
        }
        return after;
    }

    // One drawn write of the reader's to one record, against the model: applied to its view,
    // landed through it, then judged by the update permission; or refused, changing nothing.
    void check_drawn_write(int t, const Reader& who) {
        const int i = upto(kRecords - 1);
        const sql::Value before = record(t, i);
        const sql::Value old = view(t, i, who);
        Write w = draw_write(t, i, old);
        SCOPED_TRACE(w.statement);
        const std::optional<sql::Value> landed =
            cuts_[t].through(before, w.seen, who.auth, w.named, w.unsure);
        const std::string rid = id_of(t, i).to_string();
        if (!landed) {
            EXPECT_EQ(as(*who.session, w.statement + " RETURN AFTER"),
                      "Found changed value for field `" + cuts_[t].refused_at() +
                          "`, with record `" + rid +
                          "`, but the change would move or remove parts of it that the session "
                          "may not see");
        } else if (const std::optional<std::string> refusal = refusal_of(t, *landed, who, rid)) {
            // Refused, quoting the value as her view of the record it would leave holds it:
            // nothing hidden from her, before or after, shows.
            const std::string answer = as(*who.session, w.statement + " RETURN AFTER");
            EXPECT_EQ(answer, *refusal);
            std::vector<std::string> hidden;
            cuts_[t].hidden_texts(before, who.auth, hidden);
            cuts_[t].hidden_texts(*landed, who.auth, hidden);
            const std::string shown = cuts_[t].view(*landed, who.auth).to_string() +
                                      cuts_[t].view(before, who.auth).to_string();
            for (const std::string& h : hidden) {
                if (shown.find(h) != std::string::npos) continue;
                EXPECT_EQ(answer.find(h), std::string::npos) << h << " shows in " << answer;
            }
        } else {
            sql::Value now = judged(t, before, *landed);
            now.object()->remove("id");
            change(t, i, std::move(now));
            EXPECT_EQ(as(*who.session, w.statement + " RETURN AFTER"), texts({view(t, i, who)}));
        }
        EXPECT_EQ(as(root, "SELECT * FROM " + id_of(t, i).to_string()), texts({record(t, i)}));
    }

    // The refusal the field stage gives a write that would leave `landed`, by the list's ASSERT
    // or the object's TYPE, quoting each as the reader's view of `landed` holds it; none where
    // both pass.
    std::optional<std::string> refusal_of(int t, const sql::Value& landed, const Reader& who,
                                          const std::string& rid) const {
        const sql::Value shown = cuts_[t].view(landed, who.auth);
        const auto quoted = [&](const char* field) {
            const sql::Value* m = member(shown, field);
            return m ? m->to_string() : std::string("a value the session may not see");
        };
        const sql::Value* list = member(landed, "items");
        if (list && list->array())
            for (const sql::Value& e : list->array()->items)
                if (member_text(e, "kind") == "'bad'")
                    return "Found " + quoted("items") + " for field `items`, with record `" + rid +
                           "`, but field must conform to: " + kItemsAssert;
        const sql::Value* meta = member(landed, "meta");
        if (meta && meta->object())
            for (const auto& [key, m] : *meta->object())
                if (key != "a" && key != "b")
                    return "Found " + quoted("meta") + " for field `meta`, with record `" + rid +
                           "`, but expected a " + kMetaType;
        return std::nullopt;
    }

    // `text` with its table `TB` named `tb`.
    static std::string on_table(std::string text, const std::string& tb) {
        for (size_t at = 0; (at = text.find("TB", at)) != std::string::npos; at += tb.size())
            text.replace(at, 2, tb);
        return text;
    }

    // The value of `v` an index column names: a field or a member.
    static sql::Value column_value(const sql::Value& v, const std::string& col) {
        if (col == "secret" || col == "meta.a") return field_value(v, col);
        const sql::Value* m = member(v, col.c_str());
        return m ? *m : sql::Value();
    }

    // A write of the reader's that a definition's code fails on, over a copy of record i of
    // table t on a table of its own under the same field definitions: a VALUE, an ASSERT, a
    // field's or the table's update permission or an event that casts a drawn part of the
    // record, a unique index over a drawn column, or a reference's ON DELETE (each strategy)
    // that meets such code on the copy when she deletes the record it refers to; or a clause of
    // her own statement (SET, MERGE, or the WHERE of an UPDATE, DELETE or SELECT) that casts a
    // drawn part, on the copy listed, scanned, read through an index or found by a pass for the
    // nearest neighbours. The table's SELECT permission is drawn too: FULL, one that keeps some
    // copies from her, or one that fails on some (on a marker of its own). Where anything of the
    // record is hidden from her, the whole of it where she may not select it, the error names
    // the definition alone (a unique refusal quotes its values where her view gives the index
    // the same); elsewhere she is told what root is told. Her own clause names alone what her
    // statement did to a copy she may not select, and elsewhere fails as it would on her view
    // of the copy. Nothing hidden from her shows, and nothing is written.
    void check_errors(int t, const Reader& who) {
        const int i = upto(kRecords - 1);
        const std::string tb = "x" + std::to_string(++probe_tables_);
        SCOPED_TRACE(who.name + std::string(" probe ") + tb);
        const std::string part = pick(std::vector<std::string>{"", ".items", ".meta", ".secret"});
        // Columns of one value each: an array's elements are entries of their own, which two
        // copies of a record need not share.
        const std::string col = pick(std::vector<std::string>{"meta", "secret", "meta.a"});
        const int kind = upto(7);
        sql::Value content = full_[t][i];
        // The SELECT permission, and whether it keeps the copy from her or fails on it.
        std::string select = "FULL";
        bool shut = false;
        switch (upto(2)) {
            case 1:
                select = "WHERE $this.hide != true";
                shut = chance(0.5);
                if (shut || chance(0.5)) content.object()->insert("hide", sql::Value(shut));
                break;
            case 2: {
                select = "WHERE $this.sel = NONE OR <int> $this.sel > 0";
                const std::string sel =
                    pick(std::vector<std::string>{"NONE", "'HX_sel'", "5", "-1"});
                shut = sel == "'HX_sel'" || sel == "-1";
                if (sel != "NONE") content.object()->insert("sel", parsed(sel));
                break;
            }
            default:
                break;
        }
        std::string table = "DEFINE TABLE TB PERMISSIONS FOR select " + select +
                            " FOR create, update, delete FULL;";
        std::string clause, what, name, strategy;
        switch (kind) {
            case 0:
                clause = "DEFINE FIELD calc ON TB VALUE IF $this.trip THEN <int> $this" + part +
                         " ELSE NONE END;";
                what = "field", name = "calc";
                break;
            case 1:
                clause =
                    "DEFINE FIELD trip ON TB ASSERT $value = NONE OR <int> $this" + part + " > 0;";
                what = "field", name = "trip";
                break;
            case 2:
                clause = "DEFINE FIELD trip ON TB PERMISSIONS FOR update WHERE <int> $this" + part +
                         " > 0;";
                what = "field", name = "trip";
                break;
            case 3:
                table = "DEFINE TABLE TB PERMISSIONS FOR select " + select +
                        " FOR create, delete FULL FOR update WHERE <int> $this" + part + " > 0;";
                what = "permissions of table", name = tb;
                break;
            case 4:
                clause = "DEFINE EVENT ev ON TB WHEN $after.trip THEN { LET $x = <int> $after" +
                         part + " };";
                what = "event", name = "ev";
                break;
            case 5:
                clause = "DEFINE INDEX u ON TB FIELDS trip, " + col + " UNIQUE;";
                break;
            case 7:
                // Her own clause fails: the index, and a point no definition hides from her for
                // the nearest neighbours, are among the roads it is met on.
                clause = "DEFINE INDEX pn ON TB FIELDS n;";
                content.object()->insert(
                    "pt", array_of({sql::Value(sql::Number(static_cast<double>(upto(9)))),
                                    sql::Value(sql::Number(0.0))}));
                break;
            default: {
                // The copy refers to a record of a table of its own, which she deletes.
                strategy =
                    pick(std::vector<std::string>{"UNSET", "CASCADE", "THEN", "REJECT", "IGNORE"});
                std::string on_delete = strategy;
                if (strategy == "UNSET") {
                    clause = "DEFINE FIELD calc ON TB VALUE IF $this.ref = NONE THEN <int> $this" +
                             part + " END;";
                    what = "field", name = "calc";
                } else if (strategy == "CASCADE") {
                    clause =
                        "DEFINE EVENT ev ON TB WHEN $event = 'DELETE' THEN { LET $x = <int> "
                        "$before" +
                        part + " };";
                    what = "event", name = "ev";
                } else if (strategy == "THEN") {
                    on_delete = "THEN { LET $x = <int> $this" + part + " }";
                    what = "field", name = "ref";
                }
                clause =
                    "DEFINE TABLE TBw PERMISSIONS FULL; DEFINE FIELD ref ON TB TYPE "
                    "option<record<TBw>> REFERENCE ON DELETE " +
                    on_delete + ";" + clause;
                content.object()->insert("ref", parsed(tb + "w:1"));
                break;
            }
        }
        SCOPED_TRACE(clause + table);
        ASSERT_NO_FATAL_FAILURE(define_as_root(on_table(table + field_texts_[t] + clause, tb)));
        const bool unique = kind == 5;
        const bool refers = kind == 6;
        // A unique refusal is met by the second record, which the first holds the entry of.
        std::string records = "CREATE " + tb + ":1 CONTENT " + content.to_string() + ";";
        if (unique) {
            sql::Value first = content;
            first.object()->insert("trip", sql::Value(true));
            records = "CREATE " + tb + ":1 CONTENT " + first.to_string() + "; CREATE " + tb +
                      ":2 CONTENT " + content.to_string() + ";";
        }
        if (refers) records = "CREATE " + tb + "w:1;" + records;
        for (const std::string& out : live_run(records, root))
            ASSERT_EQ(out.find("Found"), std::string::npos) << out;
        const std::string rid = tb + (unique ? ":2" : ":1");
        std::string write = refers ? "DELETE " + tb + "w:1 RETURN NONE"
                                   : "UPDATE " + rid + " SET trip = true RETURN NONE";
        const bool own = kind == 7;
        // Her own statement: its keyword, and the part of the copy her failing clause casts.
        std::string keyword = "UPDATE";
        std::string cast = part;
        if (own) {
            // The copy listed, the table scanned, the index read, or the nearest neighbours
            // found by brute force.
            const int road = upto(3);
            const std::string target = road == 0 ? rid : tb;
            const std::string at =
                road == 3 ? "pt <|1,EUCLIDEAN|> [1.0, 1.0]" : "n = " + member_text(content, "n");
            const std::string by_index = road >= 2 ? " WHERE " + at : "";
            // A condition read by leaves a method of a field to each record it reads.
            if (road >= 2 && cast.empty()) cast = ".meta";
            const std::string cond = road >= 2 ? at + " AND " + cast.substr(1) + ".to_int() > 0"
                                               : "<int> $this" + cast + " > 0";
            switch (upto(4)) {
                case 0:
                    write = "UPDATE " + target + " SET trip = <int> $this" + cast + by_index;
                    break;
                case 1:
                    write =
                        "UPDATE " + target + " MERGE { trip: <int> $this" + cast + " }" + by_index;
                    break;
                case 2:
                    write = "UPDATE " + target + " SET trip = true WHERE " + cond;
                    break;
                case 3:
                    keyword = "DELETE";
                    write = "DELETE " + target + " WHERE " + cond;
                    break;
                default:
                    keyword = "SELECT";
                    write = "SELECT * FROM " + target + " WHERE " + cond;
                    break;
            }
            if (keyword != "SELECT") write += " RETURN NONE";
        }
        SCOPED_TRACE(write);
        const std::string all = "SELECT * FROM " + tb;
        const std::string before = as(root, all);
        const std::string answer = as(*who.session, write);
        EXPECT_EQ(as(root, all), before);
        EXPECT_EQ(answer.find("HX_"), std::string::npos) << answer;

        sql::Value record = content;
        record.object()->insert("id", parsed(rid));
        if (!refers && !own) record.object()->insert("trip", sql::Value(true));
        const sql::Value seen = cuts_[t].view(record, who.auth);
        std::vector<std::string> hidden;
        cuts_[t].hidden_texts(record, who.auth, hidden);
        for (const std::string& h : hidden) {
            if (seen.to_string().find(h) != std::string::npos) continue;
            EXPECT_EQ(answer.find(h), std::string::npos) << h << " shows in " << answer;
        }
        const std::string roots = as(root, write);
        if (own) {
            // On her view, her clause casts what the view holds there.
            const sql::Value* her = cast.empty() ? &seen : member(seen, cast.substr(1).c_str());
            EXPECT_EQ(
                answer,
                shut ? "Found an error in the statement `" + keyword + "`, with record `" + rid +
                           "`, but the error would show a value that the "
                           "session may not see"
                     : as(root, "RETURN <int> " + (her ? her->to_string() : std::string("NONE"))));
            return;
        }
        if (unique) {
            const bool shown = !shut && column_value(seen, col).to_string() ==
                                            column_value(record, col).to_string();
            EXPECT_EQ(answer, shown ? roots
                                    : "Database index `u` already contains a value the session "
                                      "may not see, with record `" +
                                          tb + ":1`");
            return;
        }
        const std::string unseen = "Found an error in the " + what + " `" + name +
                                   "`, with record `" + rid +
                                   "`, but the error would show a value that the session may "
                                   "not see";
        if (refers) {
            // What a rejection or an ignored reference tells her holds nothing of the copy.
            if (strategy == "REJECT" || strategy == "IGNORE")
                EXPECT_EQ(answer, roots);
            else
                EXPECT_EQ(answer, shut || seen.to_string() != record.to_string()
                                      ? "An error occured while updating references for `" + tb +
                                            "w:1`: " + unseen
                                      : roots);
            return;
        }
        if (shut || seen.to_string() != record.to_string()) {
            EXPECT_EQ(answer, unseen);
        } else if (kind == 2 || kind == 3) {
            // Root, whom the permission does not bind, writes it.
            EXPECT_EQ(roots, "[]");
            EXPECT_TRUE(answer.starts_with("Expected a int but cannot convert")) << answer;
        } else {
            EXPECT_EQ(answer, roots);
        }
    }

    // Every live query was told each change as its owner sees the record.
    void check_told() {
        const Heard heard_now = heard(pending_);
        for (const auto& [label, notes] : told_) {
            const auto found = heard_now.find(label);
            ASSERT_NE(found, heard_now.end()) << label;
            EXPECT_EQ(found->second, notes) << label;
        }
        EXPECT_EQ(heard_now.size(), told_.size());
        told_.clear();
        pending_ = 0;
    }

    std::mt19937_64 rng_;
    std::vector<Reader> readers_;
    std::vector<sql::Value> refs_;
    std::vector<Cut> cuts_;
    std::vector<bool> locks_;
    std::vector<int> dims_;  // of each table's `vec`
    std::vector<bool> kept_secrets_;
    std::vector<std::string> field_texts_;  // each table's field definitions, on `TB`
    int probe_tables_ = 0;
    std::vector<std::vector<sql::Value>> full_;
    int n_ = 0;
    std::map<std::string, std::vector<std::string>> told_;
    size_t pending_ = 0;
};

TEST_F(DrawnRoads, EachReaderIsShownTheCutOfTheDefinitionsOnEveryRoad) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_FIELD_ROADS_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_FIELD_ROADS_SEED", seed));
    rng_.seed(seed);
    int rounds = 3;
    if (const char* r = std::getenv("QVR_FIELD_ROADS_ROUNDS")) rounds = std::max(1, std::atoi(r));
    ASSERT_NO_FATAL_FAILURE(define_tables());
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Root writes every record afresh, and the list of each table's records to fetch.
        std::string writes;
        for (int t = 0; t < kTables; ++t) {
            std::vector<sql::Value> refs;
            for (int i = 0; i < kRecords; ++i) {
                change(t, i, content(t, i));
                writes += (round == 0 ? "CREATE " : "UPDATE ") + id_of(t, i).to_string() +
                          " CONTENT " + full_[t][i].to_string() + " RETURN NONE;";
                refs.push_back(id_of(t, i));
            }
            writes += "UPSERT l:" + std::to_string(t) +
                      " SET refs = " + array_of(refs).to_string() + " RETURN NONE;";
        }
        for (const std::string& out : live_run(writes, root)) ASSERT_EQ(out, "[]");
        for (int t = 0; t < kTables; ++t) {
            SCOPED_TRACE(table(t));
            const auto drawn = probes(t);
            for (const Reader& who : readers_) check_reads(t, who, drawn);
            for (const Reader& who : readers_) check_indexed(t, who);
            ASSERT_NO_FATAL_FAILURE(check_measured(table(t), dims_[t], kRecords, vectors(t)));
            for (size_t r = 0; r < 2; ++r) check_writes(t, readers_[r]);
            for (size_t r = 0; r < 2; ++r) ASSERT_NO_FATAL_FAILURE(check_errors(t, readers_[r]));
        }
        ASSERT_NO_FATAL_FAILURE(check_told());
    }
}

// Every index kind, distance and element type: tables whose vectors every reader may see whole,
// each with an M-tree and an HNSW index of one distance and type, drawn records (copies and
// vectors equal once truncated among them) and drawn queries, each reader answered on her
// views as root is by the index.
TEST_F(DrawnRoads, AReaderWhoSeesTheVectorsWholeIsAnsweredAsRootOnEveryIndex) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_FIELD_ROADS_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_FIELD_ROADS_SEED", seed));
    rng_.seed(seed);
    int n = 0;
    for (const std::string& distance : distances())
        for (const std::string& type : vector_types()) {
            const std::string tb = "w" + std::to_string(n++);
            const int dimension = 1 + upto(3);
            const std::string measure = measure_text(distance, type);
            SCOPED_TRACE(measure + ", dimension " + std::to_string(dimension));
            std::string defs = "DEFINE TABLE " + tb + " PERMISSIONS FULL;" +
                               vector_indexes(tb, dimension, measure, measure);
            ASSERT_NO_FATAL_FAILURE(define_as_root(defs));
            const int records = 3 + upto(6);
            std::vector<sql::Value> vecs;
            std::string writes;
            for (int i = 0; i < records; ++i) {
                std::string content = "{ n: " + std::to_string(i) + " }";
                if (chance(0.85)) {
                    const std::string v = near_vector(dimension, vecs);
                    vecs.push_back(parsed(v));
                    content = "{ n: " + std::to_string(i) + ", vec: " + v + " }";
                }
                writes += "CREATE " + tb + ":" + std::to_string(i + 1) + " CONTENT " + content +
                          " RETURN NONE;";
            }
            for (const std::string& out : live_run(writes, root)) ASSERT_EQ(out, "[]") << writes;
            ASSERT_NO_FATAL_FAILURE(check_measured(tb, dimension, records, vecs));
        }
}

}  // namespace field_permission_roads_test
}  // namespace catalogue_test
