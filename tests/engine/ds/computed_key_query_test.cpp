// A record id whose key is computed is computed wherever it stands, before a graph step too:
// the issue's rows, then a drawn check of every computed key form against its literal twin, in
// each graph step, idiom and statement position, each pair on two fresh stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace computed_key_query_test {

using Lines = std::vector<std::string>;

// The answers of `text` on a fresh store holding `fixture`.
Lines on_fresh_store(const std::string& fixture, const std::string& text) {
    query_table::Store s;
    query_table::load_fixture(s.ds, fixture);
    return query_table::run(s.ds, text);
}

// src:[1] ... src:[3], each with an edge knows:[j] to itself.
constexpr const char* kSelfEdges =
    "CREATE src:[1], src:[2], src:[3] RETURN NONE; "
    "RELATE src:[1]->knows:[1]->src:[1] RETURN NONE; "
    "RELATE src:[2]->knows:[2]->src:[2] RETURN NONE; "
    "RELATE src:[3]->knows:[3]->src:[3] RETURN NONE; "
    "DEFINE FUNCTION fn::two() { RETURN 2 }";

struct Twin {
    const char* computed;
    const char* literal;
    Lines answers;
};

// Each computed form answers as its literal twin does, and as it says.
TEST(ComputedKeys, TheIssuesRowsAnswerAsTheLiteralKey) {
    const Twin rows[] = {
        {"LET $i = 2; RETURN src:[$i]->knows->src",
         "LET $i = 2; RETURN src:[2]->knows->src",
         {"NONE", "[src:[2]]"}},
        {"LET $i = 2; RETURN (src:[$i])->knows->src",
         "LET $i = 2; RETURN src:[2]->knows->src",
         {"NONE", "[src:[2]]"}},
        {"LET $i = 2; RETURN src:[$i]->knows",
         "LET $i = 2; RETURN src:[2]->knows",
         {"NONE", "src:[2]->knows"}},
        {"RETURN src:[1 + 1]<-knows", "RETURN src:[2]<-knows", {"src:[2]<-knows"}},
        {"RETURN src:[fn::two()]<->knows", "RETURN src:[2]<->knows", {"src:[2]<->knows"}},
        {"LET $p = 3; DELETE src:[$p]->knows; SELECT VALUE id FROM knows",
         "LET $p = 3; DELETE src:[3]->knows; SELECT VALUE id FROM knows",
         {"NONE", "[]", "[knows:[1], knows:[2]]"}},
        {"LET $p = 1; UPDATE src:[$p]->knows SET w = 1",
         "LET $p = 1; UPDATE src:[1]->knows SET w = 1",
         {"NONE", "[{ id: knows:[1], in: src:[1], out: src:[1], w: 1 }]"}},
        {"LET $a = 1; CREATE x:1 SET l = t:[$a]->e",
         "LET $a = 1; CREATE x:1 SET l = t:[1]->e",
         {"NONE", "[{ id: x:1, l: t:[1]->e }]"}},
        // The VALUE is applied once: a key that is computed is no static DEFAULT.
        {"DEFINE FIELD l ON x VALUE src:[$value]; CREATE x:3",
         "DEFINE FIELD l ON x VALUE src:[NONE]; CREATE x:3",
         {"NONE", "[{ id: x:3, l: src:[NONE] }]"}},
    };
    for (const Twin& row : rows) {
        EXPECT_EQ(on_fresh_store(kSelfEdges, row.computed), row.answers) << row.computed;
        EXPECT_EQ(on_fresh_store(kSelfEdges, row.literal), row.answers) << row.literal;
    }
}

// A generated key is drawn when the start is computed: two of them are two values, each a
// record id of its own, and a UNIQUE index takes both.
TEST(ComputedKeys, GeneratedKeysBeforeAGraphStepAreDrawnEachTime) {
    const Lines got = on_fresh_store(
        kSelfEdges,
        "DEFINE INDEX u ON x FIELDS l UNIQUE; CREATE x:1 SET l = t:rand()->e RETURN NONE; "
        "CREATE x:2 SET l = t:rand()->e RETURN NONE; CREATE x:3 SET l = t:ulid()->e RETURN NONE; "
        "CREATE x:4 SET l = t:uuid()->e RETURN NONE; "
        "RETURN array::len(array::distinct((SELECT VALUE <string> l FROM x))); "
        "RETURN (SELECT VALUE <string> l FROM x).any(|$s| $s.contains('()'))");
    EXPECT_EQ(got, (Lines{"NONE", "[]", "[]", "[]", "[]", "4", "false"}));
}

// ---- drawn: computed key forms against their literal twins ----

// Keys of every kind a record id's key holds.
constexpr std::string_view kKeys[] = {
    "2",
    "-3.5",
    "'b'",
    "[1, 'x']",
    "{ a: 1 }",
    "u'0191a1a5-0000-7000-8000-000000000000'",
    "[[1, 2], { b: 'c' }]",
    "d'2020-01-01T00:00:00Z'",
    "NULL",
    "true",
};

// Forms that compute the key `L` (placeholder `L`), with what each case defines first.
constexpr std::string_view kPreamble =
    "LET $k = L; LET $o = { n: L }; DEFINE FUNCTION fn::id($x: any) { RETURN $x }; ";
constexpr std::string_view kForms[] = {
    "$k",        "$o.n",
    "fn::id(L)", "array::first([L])",
    "[L][0]",    "NONE ?? L",
    "<any> $k",  "(SELECT VALUE n FROM ONLY { n: L })",
    "{ L }",     "(|$x: any| $x)(L)",
};

// Where the key stands in the record id (`X` for it).
constexpr std::string_view kShapes[] = {
    "src:[X]",
    "src:[X, 'z']",
    "src:{ a: X }",
    "src:{ a: [X] }",
};

// The graph step after the id, and what an idiom reads after it (`G` for id and step).
constexpr std::string_view kSteps[] = {"->knows", "<-knows", "<->knows"};
constexpr std::string_view kIdioms[] = {"G", "G->src", "G.out", "G->src.n", "[G]", "G->src->knows"};

// The statement that holds it (`I` for the idiom).
constexpr std::string_view kStatements[] = {
    "RETURN I",
    "LET $g = I; RETURN $g",
    "SELECT VALUE I FROM ONLY x:1",
    "SELECT * FROM I",
    "DELETE I RETURN BEFORE; SELECT VALUE id FROM knows",
    "UPDATE I SET w = 1",
    "CREATE y:1 SET l = I; SELECT VALUE l FROM y:1",
    "DEFINE FIELD l ON y VALUE I; CREATE y:1 RETURN VALUE l",
    "DEFINE FUNCTION fn::g() { RETURN I }; RETURN fn::g()",
    "LET $f = || I; RETURN $f()",
    "FOR $x IN [1] { CREATE y:1 SET l = I }; SELECT VALUE l FROM y:1",
    "RETURN <future> { I }",
    "RETURN IF true { I } ELSE { NONE }",
};

std::string replaced(std::string_view text, std::string_view mark, std::string_view by) {
    std::string out;
    for (size_t at = 0;;) {
        const size_t next = text.find(mark, at);
        out += text.substr(at, next - at);
        if (next == std::string_view::npos) return out;
        out += by;
        at = next + mark.size();
    }
}

// Each key under each shape, an edge from it to itself and one to the next key's record.
std::string drawn_fixture() {
    std::string out = "CREATE x:1 RETURN NONE; ";
    const size_t n = std::size(kKeys);
    for (std::string_view shape : kShapes) {
        for (size_t i = 0; i < n; ++i) {
            const std::string id = replaced(shape, "X", kKeys[i]);
            const std::string next = replaced(shape, "X", kKeys[(i + 1) % n]);
            out += "CREATE " + id + " SET n = " + std::to_string(i) + " RETURN NONE; ";
            out += "RELATE " + id + "->knows->" + id + " RETURN NONE; ";
            out += "RELATE " + id + "->knows->" + next + " RETURN NONE; ";
        }
    }
    return out;
}

// Answers that hold the ids of edges created with random keys: the same edges under their
// ids' places, in order.
TEST(ComputedKeys, DrawnKeyFormsAnswerAsTheirLiteralTwinsInEveryPosition) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_COMPUTED_KEY_SEED");
    const char* cases_var = std::getenv("QVR_COMPUTED_KEY_CASES");
    const int cases = cases_var != nullptr ? std::atoi(cases_var) : 40;
    std::mt19937_64 rng(seed);
    const auto pick = [&rng](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    // One store holds the fixture; each case runs on a copy of it made by running it again,
    // so that a write of one case cannot reach another's.
    const std::string fixture = drawn_fixture();
    for (int c = 0; c < cases; ++c) {
        const std::string_view key = kKeys[pick(std::size(kKeys))];
        const std::string_view form = kForms[pick(std::size(kForms))];
        const std::string_view shape = kShapes[pick(std::size(kShapes))];
        const std::string_view step = kSteps[pick(std::size(kSteps))];
        const std::string_view idiom = kIdioms[pick(std::size(kIdioms))];
        const std::string_view statement = kStatements[pick(std::size(kStatements))];
        const auto text = [&](std::string_view at_key) {
            const std::string id = replaced(shape, "X", at_key);
            const std::string g = replaced(idiom, "G", id + std::string(step));
            return replaced(kPreamble, "L", key) + replaced(statement, "I", g);
        };
        const std::string computed = text(replaced(form, "L", key));
        const std::string literal = text(key);
        const Lines want = on_fresh_store(fixture, literal);
        const Lines got = on_fresh_store(fixture, computed);
        EXPECT_EQ(got, want) << computed << "\nagainst " << literal << "\n"
                             << qvr_test::replay_note("QVR_COMPUTED_KEY_SEED", seed);
    }
}

}  // namespace computed_key_query_test
}  // namespace engine::ds
