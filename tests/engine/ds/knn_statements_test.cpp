// Statements whose condition holds a nearest-neighbour operator: they write, delete, project
// and tell events of the k nearest records alone, on every road that finds them.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/live_test_util.hpp"

namespace catalogue_test {
namespace knn_statements_test {

std::string joined(const std::vector<std::string>& outs) {
    std::string s;
    for (const std::string& o : outs) s += (s.empty() ? "" : " | ") + o;
    return s;
}

class KnnStatements : public SignedUpUser {
  protected:
    void define_as_root(const std::string& text) {
        for (const std::string& out : live_run(text, root)) ASSERT_EQ(out, "NONE") << text;
    }
    std::string as(const iam::Session& who, const std::string& text) {
        return joined(live_run(text, who));
    }
    // Five records t:1 … t:5 with v = [i, 0], a log of each event and each call of fn::mark.
    void reset(const std::string& extra = "") {
        define_as_root(
            "REMOVE TABLE IF EXISTS t; REMOVE TABLE IF EXISTS log;"
            "DEFINE TABLE t PERMISSIONS FULL; DEFINE TABLE log PERMISSIONS FULL;"
            "DEFINE EVENT e ON t THEN (CREATE log SET ev = $event, of = $value.id);"
            "DEFINE FUNCTION OVERWRITE fn::mark($id: record) { CREATE log SET call = 'mark', of = "
            "$id; "
            "RETURN $id; } PERMISSIONS FULL; DEFINE INDEX ni ON t FIELDS n;" +
            extra);
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(as(root, "CREATE t:" + std::to_string(i) + " SET v = [" + std::to_string(i) +
                                   ", 0], n = " + std::to_string(i) + " RETURN NONE"),
                      "[]");
        ASSERT_EQ(as(root, "DELETE log"), "[]");
    }
    // The log as (ev or fn, of) rows in id order of what they name.
    std::string log() {
        return as(root, "RETURN array::sort((SELECT VALUE [of, ev ?? call] FROM log))");
    }

    // A statement, what it answers, and afterwards what `after_query` finds and the log.
    struct Row {
        std::string statement;
        std::string answer;
        std::string after_query;
        std::string after;
        std::string log;
    };
    // Each row from the five records as they were made, run as `who`.
    void check_rows(const iam::Session& who, const std::vector<Row>& rows,
                    const std::string& extra = "") {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.statement);
            ASSERT_NO_FATAL_FAILURE(reset(extra));
            EXPECT_EQ(as(who, r.statement), r.answer);
            EXPECT_EQ(as(root, r.after_query), r.after);
            EXPECT_EQ(log(), r.log);
        }
    }
};

TEST_F(KnnStatements, BruteForceStatementsTouchTheNearestAlone) {
    const std::string hits = "SELECT VALUE id FROM t WHERE hit OR up";
    const std::string left = "SELECT VALUE id FROM t";
    const std::vector<Row> rows = {
        {"UPDATE t SET hit = true WHERE v <|1,EUCLIDEAN|> [0, 0] RETURN VALUE record::id(id)",
         "[1]", hits, "[t:1]", "[[t:1, 'UPDATE']]"},
        {"UPDATE t SET hit = true WHERE v <|2,MANHATTAN|> [5, 0] RETURN NONE", "[]", hits,
         "[t:4, t:5]", "[[t:4, 'UPDATE'], [t:5, 'UPDATE']]"},
        {"DELETE t WHERE v <|2,EUCLIDEAN|> [0, 0]", "[]", left, "[t:3, t:4, t:5]",
         "[[t:1, 'DELETE'], [t:2, 'DELETE']]"},
        {"UPSERT t SET up = true WHERE v <|1,EUCLIDEAN|> [0, 0] RETURN VALUE id", "[t:1]", hits,
         "[t:1]", "[[t:1, 'UPDATE']]"},
        {"SELECT VALUE fn::mark(id) FROM t WHERE v <|1,EUCLIDEAN|> [0, 0]", "[t:1]", left,
         "[t:1, t:2, t:3, t:4, t:5]", "[[t:1, 'mark']]"},
        // The rest of the condition picks the candidates; the kept record alone is written.
        {"UPDATE t SET hit = true WHERE v[0] > 2 AND v <|1,EUCLIDEAN|> [0, 0] RETURN NONE", "[]",
         hits, "[t:3]", "[[t:3, 'UPDATE']]"},
        // An index reads the records the rest of the condition lets through; the nearest
        // among them are measured all the same.
        {"UPDATE t SET hit = true WHERE n > 2 AND v <|1,EUCLIDEAN|> [0, 0] RETURN VALUE id",
         "[t:3]", hits, "[t:3]", "[[t:3, 'UPDATE']]"},
        {"SELECT VALUE fn::mark(id) FROM t WHERE n < 4 AND v <|2,EUCLIDEAN|> [5, 0]", "[t:2, t:3]",
         left, "[t:1, t:2, t:3, t:4, t:5]", "[[t:2, 'mark'], [t:3, 'mark']]"},
        // A LIMIT ends the pass that keeps records, never the one that measures them.
        {"SELECT VALUE id FROM t WHERE v <|1,EUCLIDEAN|> [5, 0] LIMIT 1", "[t:5]", left,
         "[t:1, t:2, t:3, t:4, t:5]", "[]"},
        {"SELECT id, fn::mark(id) AS m FROM t WHERE v <|2,EUCLIDEAN|> [5, 0] ORDER BY id DESC "
         "LIMIT 1",
         "[{ id: t:5, m: t:5 }]", left, "[t:1, t:2, t:3, t:4, t:5]",
         "[[t:4, 'mark'], [t:5, 'mark']]"},
    };
    check_rows(root, rows);
    check_rows(alice, rows);
}

// Her field permission on `v` sends her searches to be measured on her view of each record;
// root's are answered by the index. Either touches the nearest alone.
TEST_F(KnnStatements, MeasuredIndexSearchesTouchTheNearestAlone) {
    const std::string indexes =
        "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE $auth != NONE OR true;"
        "DEFINE INDEX vm ON t FIELDS v MTREE DIMENSION 2 DIST EUCLIDEAN;"
        "DEFINE INDEX vh ON t FIELDS w HNSW DIMENSION 2 DIST EUCLIDEAN;"
        "DEFINE FIELD w ON t VALUE v PERMISSIONS FOR select WHERE $auth != NONE OR true;";
    const std::string hits = "SELECT VALUE id FROM t WHERE hit";
    const std::string left = "SELECT VALUE id FROM t";
    std::vector<Row> rows;
    for (const std::string knn : {"v <|1|> [0, 0]", "w <|1,40|> [0, 0]"}) {
        rows.push_back({"UPDATE t SET hit = true WHERE " + knn + " RETURN VALUE id", "[t:1]", hits,
                        "[t:1]", "[[t:1, 'UPDATE']]"});
        rows.push_back(
            {"DELETE t WHERE " + knn, "[]", left, "[t:2, t:3, t:4, t:5]", "[[t:1, 'DELETE']]"});
        rows.push_back({"UPSERT t SET hit = true WHERE " + knn + " RETURN VALUE id", "[t:1]", hits,
                        "[t:1]", "[[t:1, 'UPDATE']]"});
        rows.push_back({"SELECT VALUE fn::mark(id) FROM t WHERE " + knn, "[t:1]", left,
                        "[t:1, t:2, t:3, t:4, t:5]", "[[t:1, 'mark']]"});
    }
    check_rows(root, rows, indexes);
    check_rows(alice, rows, indexes);
    // A target whose index answers her does not spare another the pass that measures it.
    define_as_root(
        "DEFINE TABLE u PERMISSIONS FULL;"
        "DEFINE INDEX um ON u FIELDS v MTREE DIMENSION 2 DIST EUCLIDEAN;");
    ASSERT_EQ(
        as(root, "CREATE u:1 SET v = [1, 1] RETURN NONE; CREATE u:2 SET v = [2, 2] RETURN NONE"),
        "[] | []");
    ASSERT_NO_FATAL_FAILURE(reset(indexes));
    for (const iam::Session* who : {&root, static_cast<const iam::Session*>(&alice)})
        EXPECT_EQ(as(*who, "SELECT VALUE id FROM t, u WHERE v <|1|> [0, 0]"), "[t:1, u:1]");
    // Her plan measures by scanning the table; root's reads the index.
    ASSERT_NO_FATAL_FAILURE(reset(indexes));
    const std::string explain = "SELECT * FROM t WHERE v <|1|> [0, 0] EXPLAIN";
    EXPECT_NE(as(root, explain).find("index: 'vm'"), std::string::npos) << as(root, explain);
    EXPECT_NE(as(alice, explain).find("Iterate Table"), std::string::npos) << as(alice, explain);
}

// u and m hold the same five records, m under an M-tree; cfg names the b that rows pick. A
// condition finds the same records on every road and wherever its nearest-neighbour operator
// stands: inside parentheses, beside a subquery, under OR or NOT, with a subquery or a record's
// field as its query; the records tied at the k-th distance (u:1 and u:5) stay. SELECT,
// UPDATE and DELETE find them alike, and the M-tree's condition WITH NOINDEX too.
TEST_F(KnnStatements, EveryRoadAndEveryPlaceInTheConditionFindsTheSameNearest) {
    const auto fresh = [&] {
        define_as_root(
            "REMOVE TABLE IF EXISTS u; REMOVE TABLE IF EXISTS m; REMOVE TABLE IF EXISTS cfg;"
            "DEFINE TABLE u PERMISSIONS FULL; DEFINE TABLE m PERMISSIONS FULL;"
            "DEFINE TABLE cfg PERMISSIONS FULL; DEFINE INDEX mt ON m FIELDS v MTREE DIMENSION 2;"
            "DEFINE ANALYZER OVERWRITE a TOKENIZERS blank FILTERS lowercase;"
            "DEFINE INDEX ms ON m FIELDS s SEARCH ANALYZER a BM25;");
        for (const char* tb : {"u", "m"})
            ASSERT_EQ(
                as(root, fmt::format("CREATE {0}:1 SET b = 2, v = [1, 0], s = 'far' RETURN NONE;"
                                     "CREATE {0}:2 SET b = 2, v = [2, 0] RETURN NONE;"
                                     "CREATE {0}:3 SET b = 1, v = [0, 0] RETURN NONE;"
                                     "CREATE {0}:4 SET b = 1, v = [0.5, 0] RETURN NONE;"
                                     "CREATE {0}:5 SET b = 3, v = [0, 1] RETURN NONE",
                                     tb)),
                "[] | [] | [] | [] | []");
        ASSERT_EQ(as(root, "CREATE cfg:1 SET b = 2 RETURN NONE"), "[]");
    };
    struct Row {
        const char* tb;
        const char* cond;
        std::vector<int> found;  // none: `error` is the answer
        const char* error = "";
    };
    const std::vector<Row> rows = {
        {"m", "(b = 2) AND v <|1|> [0, 0]", {1}},
        {"m", "(b = 2 OR b = 9) AND v <|1|> [0, 0]", {1}},
        {"m", "b = 2 AND v <|1|> [0, 0]", {1}},
        {"m", "v <|1|> [0, 0] AND (b = 2)", {1}},
        {"u", "v <|1,EUCLIDEAN|> [0, 0] AND (b = 2)", {1}},
        {"u", "(b = 2) AND v <|1,EUCLIDEAN|> [0, 0]", {1}},
        {"u", "b = 2 AND v <|1,EUCLIDEAN|> [0, 0]", {1}},
        {"m", "b IN (SELECT VALUE b FROM cfg) AND v <|1|> [0, 0]", {1}},
        {"u", "v <|1,EUCLIDEAN|> [0, 0] AND b IN (SELECT VALUE b FROM cfg)", {1}},
        {"m", "b IN [2] AND v <|1|> [0, 0]", {1}},
        // The index search checks a MATCHES beside it as the scan does.
        {"m", "s @@ 'far' AND v <|1|> [0, 0]", {1}},
        {"u", "v <|1,EUCLIDEAN|> (SELECT VALUE v FROM ONLY u:2)", {2}},
        {"u", "v <|1,EUCLIDEAN|> u:2.v", {2}},
        {"m", "v <|1|> (SELECT VALUE v FROM ONLY m:2)", {2}},
        {"m", "v <|1|> m:2.v", {2}},
        {"u", "v <|1,EUCLIDEAN|> [2, 0]", {2}},
        {"u", "b = 1 OR v <|2,EUCLIDEAN|> [0, 0]", {3, 4}},
        {"m", "b = 1 OR v <|2|> [0, 0]", {3, 4}},
        {"u", "v <|2,EUCLIDEAN|> [0, 0] OR b = 3", {3, 4, 5}},
        {"u", "v <|3,EUCLIDEAN|> [0, 0]", {1, 3, 4, 5}},
        {"m", "v <|3|> [0, 0]", {1, 3, 4, 5}},
        {"u", "!(v <|2,EUCLIDEAN|> [0, 0])", {1, 2, 5}},
        {"m", "!(v <|2|> [0, 0])", {1, 2, 5}},
        {"u", "(v <|2,EUCLIDEAN|> [0, 0]) = false", {1, 2, 5}},
        {"m", "b != 3 AND !(v <|1|> [0, 0])", {1, 2, 4}},
        // No index to measure by, or a query the record decides: refused, not answered empty.
        {"u",
         "v <|2|> [0, 0]",
         {},
         "There was no suitable index supporting the expression: v <|2|> [0, 0]"},
        {"u",
         "v <|2,EUCLIDEAN|> v",
         {},
         "Unimplemented functionality: a nearest-neighbour query vector that depends on the "
         "record: v <|2,EUCLIDEAN|> v"},
    };
    const auto ids = [](const char* tb, const std::vector<int>& of) {
        std::string out;
        for (int i : of) out += fmt::format("{}{}:{}", out.empty() ? "" : ", ", tb, i);
        return "[" + out + "]";
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(fmt::format("{}: {}", r.tb, r.cond));
        const std::string found = *r.error != '\0' ? r.error : ids(r.tb, r.found);
        std::vector<int> rest;
        for (int i = 1; i <= 5; ++i)
            if (std::find(r.found.begin(), r.found.end(), i) == r.found.end()) rest.push_back(i);
        const std::string left = *r.error != '\0' ? ids(r.tb, {1, 2, 3, 4, 5}) : ids(r.tb, rest);
        ASSERT_NO_FATAL_FAILURE(fresh());
        EXPECT_EQ(
            as(root, fmt::format("SELECT VALUE id FROM {} WHERE {} ORDER BY id", r.tb, r.cond)),
            found);
        if (std::string(r.tb) == "m") {
            EXPECT_EQ(
                as(root,
                   fmt::format("SELECT VALUE id FROM m WITH NOINDEX WHERE {} ORDER BY id", r.cond)),
                found);
        }
        const std::string update =
            fmt::format("UPDATE {} SET hit = true WHERE {} RETURN NONE", r.tb, r.cond);
        EXPECT_EQ(as(root, update), *r.error != '\0' ? r.error : "[]");
        EXPECT_EQ(as(root, fmt::format("SELECT VALUE id FROM {} WHERE hit ORDER BY id", r.tb)),
                  *r.error != '\0' ? "[]" : found);
        ASSERT_NO_FATAL_FAILURE(fresh());
        EXPECT_EQ(as(root, fmt::format("DELETE {} WHERE {}", r.tb, r.cond)),
                  *r.error != '\0' ? r.error : "[]");
        EXPECT_EQ(as(root, fmt::format("SELECT VALUE id FROM {} ORDER BY id", r.tb)), left);
    }
}

// ---- the drawn check ----

// What a statement did: its answer, the records of t it left (those it made under drawn ids
// apart), the records it made in c and likes, and the log of events and calls, each a
// sorted list where no order is asked for.
struct Effects {
    std::string answer;
    std::string kept;
    std::string made;
    std::string copies;
    std::string edges;
    std::string log;
    bool operator==(const Effects&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Effects& e) {
    return os << "answer " << e.answer << "\n t " << e.kept << "\n made " << e.made << "\n c "
              << e.copies << "\n likes " << e.edges << "\n log " << e.log;
}

// An answer as a sorted list of its rows' texts, or as it is when it is no array.
std::string sorted(const std::string& answer) {
    const auto v = syn::value(answer);
    if (!v || v->array() == nullptr) return answer;
    std::vector<std::string> rows;
    for (const sql::Value& row : v->array()->items) rows.push_back(row.to_string());
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ", ") + r;
    return "[" + out + "]";
}

// One drawn record of t.
struct Drawn {
    std::optional<int> n, u;
    std::optional<std::string> s;
    std::optional<std::pair<int, int>> v;
};

// Who reads: whether the record user reads, and what her definitions cut.
struct Reader {
    bool her = false;
    bool rows_cut = false;     // her table permission hides the records whose n is 2
    bool vectors_cut = false;  // her field permission hides v where v[0] <= 3
};

// A point in quarter units, so that every distance below is compared exactly.
struct Quarter {
    int x = 0, y = 0;
};

// A drawn condition as a tree: its text, its nearest-neighbour operators and what the model
// says of it.
struct Node;
using NodeRef = std::shared_ptr<const Node>;
struct Node {
    enum class Kind { Leaf, Knn, And, Or, Not, Paren } kind = Kind::Leaf;
    // A leaf: its text and what it says of a record (as anyone sees it: only v is cut).
    std::string text;
    std::function<bool(const Drawn&)> holds;
    // A nearest-neighbour operator: k, its operator as written and as its twin by the index's
    // own distance writes it, how it measures and its query as written.
    uint32_t k = 0;
    std::string op, twin_op;
    bool manhattan = false;
    bool hnsw = false;
    Quarter q;
    std::string query;
    // Not written `!(…)` but `(…) = false`.
    bool as_comparison = false;
    std::vector<NodeRef> kids;
};

std::string render(const Node& n, bool twin) {
    const auto inner = [&](const NodeRef& c) {
        const std::string t = render(*c, twin);
        return c->kind == Node::Kind::And || c->kind == Node::Kind::Or ? "(" + t + ")" : t;
    };
    switch (n.kind) {
        case Node::Kind::Leaf:
            return n.text;
        case Node::Kind::Knn:
            return "v " + (twin ? n.twin_op : n.op) + " " + n.query;
        case Node::Kind::And:
            return inner(n.kids[0]) + " AND " + inner(n.kids[1]);
        case Node::Kind::Or:
            return inner(n.kids[0]) + " OR " + inner(n.kids[1]);
        case Node::Kind::Not:
            return n.as_comparison ? "(" + render(*n.kids[0], twin) + ") = false"
                                   : "!(" + render(*n.kids[0], twin) + ")";
        case Node::Kind::Paren:
            return "(" + render(*n.kids[0], twin) + ")";
    }
    return "";
}

bool holds_knn(const Node& n) {
    return n.kind == Node::Kind::Knn || std::any_of(n.kids.begin(), n.kids.end(),
                                                    [](const NodeRef& c) { return holds_knn(*c); });
}

// The model of the nearest-neighbour operators: each finds the k nearest, and every record
// tied with the k-th, of the records whose vector the reader sees and that satisfy the
// conditions AND-ed with a part of the condition holding the operator (those that hold an
// operator themselves apart). Distances by brute force, in quarter units squared (Euclidean)
// or summed (Manhattan).
class Model {
  public:
    Model(const std::vector<Drawn>& records, Reader reader) : records_(records), reader_(reader) {}

    // The records (by position) the condition holds for and the reader may see.
    std::set<size_t> found(const Node& root) {
        std::vector<const Node*> factors;
        walk(root, factors);
        std::set<size_t> out;
        for (size_t i = 0; i < records_.size(); ++i)
            if (eval(root, i) && !(reader_.rows_cut && records_[i].n == 2)) out.insert(i);
        return out;
    }

  private:
    static void conjuncts(const Node& n, std::vector<const Node*>& out) {
        if (n.kind == Node::Kind::Paren) return conjuncts(*n.kids[0], out);
        if (n.kind == Node::Kind::And) {
            conjuncts(*n.kids[0], out);
            conjuncts(*n.kids[1], out);
            return;
        }
        out.push_back(&n);
    }

    void walk(const Node& n, std::vector<const Node*>& factors) {
        if (n.kind == Node::Kind::Knn) {
            nearest_[&n] = nearest(n, factors);
            return;
        }
        if (n.kind != Node::Kind::And) {
            for (const NodeRef& c : n.kids) walk(*c, factors);
            return;
        }
        for (size_t side = 0; side < 2; ++side) {
            const size_t mark = factors.size();
            conjuncts(*n.kids[1 - side], factors);
            walk(*n.kids[side], factors);
            factors.resize(mark);
        }
    }

    std::optional<int64_t> key(const Node& knn, size_t i) const {
        const Drawn& d = records_[i];
        if (!d.v || (reader_.vectors_cut && d.v->first <= 3)) return std::nullopt;
        const int64_t dx = 4 * d.v->first - knn.q.x, dy = 4 * d.v->second - knn.q.y;
        return knn.manhattan ? std::abs(dx) + std::abs(dy) : dx * dx + dy * dy;
    }

    std::set<size_t> nearest(const Node& knn, const std::vector<const Node*>& factors) {
        std::vector<std::pair<int64_t, size_t>> measured;
        for (size_t i = 0; i < records_.size(); ++i) {
            const std::optional<int64_t> d = key(knn, i);
            if (!d) continue;
            const bool passes = std::all_of(factors.begin(), factors.end(), [&](const Node* f) {
                return holds_knn(*f) || eval(*f, i);
            });
            if (passes) measured.emplace_back(*d, i);
        }
        std::sort(measured.begin(), measured.end());
        std::set<size_t> out;
        for (size_t p = 0; p < measured.size(); ++p)
            if (p < knn.k || (knn.k > 0 && measured[p].first == measured[knn.k - 1].first))
                out.insert(measured[p].second);
        return out;
    }

    bool eval(const Node& n, size_t i) const {
        switch (n.kind) {
            case Node::Kind::Leaf:
                return n.holds(records_[i]);
            case Node::Kind::Knn:
                return nearest_.at(&n).contains(i);
            case Node::Kind::And:
                return eval(*n.kids[0], i) && eval(*n.kids[1], i);
            case Node::Kind::Or:
                return eval(*n.kids[0], i) || eval(*n.kids[1], i);
            case Node::Kind::Not:
                return !eval(*n.kids[0], i);
            case Node::Kind::Paren:
                return eval(*n.kids[0], i);
        }
        return false;
    }

    const std::vector<Drawn>& records_;
    Reader reader_;
    std::map<const Node*, std::set<size_t>> nearest_;
};

class DrawnKnnStatements : public KnnStatements {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KnnStatements::SetUp());
        seed_ = qvr_test::drawn_seed("QVR_KNN_STATEMENTS_SEED");
        rng_.seed(seed_);
    }

    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    int upto(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[static_cast<size_t>(upto(static_cast<int>(from.size()) - 1))];
    }

    // The schema: every index kind on t, events on each table written, a function that logs,
    // drawn table and field permissions for the record user, the n values cfg names and the
    // query points q holds.
    void define() {
        const std::vector<std::string> table_perms = {
            "FULL", "FOR select, update, delete WHERE n != 2 FOR create FULL"};
        // None, one that cuts nothing but sends her searches to be measured, or one that cuts
        // some vectors from her view.
        const std::vector<std::string> field_perms = {
            "", "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE $auth != NONE OR true;",
            "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE $value[0] > 3;"};
        const size_t table_perm = static_cast<size_t>(upto(1));
        const size_t field_perm = static_cast<size_t>(upto(2));
        her_ = Reader{true, table_perm == 1, field_perm == 2};
        her_measured_ = field_perm != 0;
        schema_ = "table " + table_perms[table_perm] + "; field " + field_perms[field_perm];
        define_as_root(
            "DEFINE ANALYZER a TOKENIZERS blank FILTERS lowercase;"
            "DEFINE TABLE t PERMISSIONS " +
            table_perms[table_perm] + ";" + field_perms[field_perm] +
            "DEFINE INDEX ni ON t FIELDS n;"
            "DEFINE INDEX ui ON t FIELDS u UNIQUE;"
            "DEFINE INDEX si ON t FIELDS s SEARCH ANALYZER a BM25;"
            "DEFINE INDEX vm ON t FIELDS v MTREE DIMENSION 2 DIST EUCLIDEAN;"
            "DEFINE INDEX vh ON t FIELDS v HNSW DIMENSION 2 DIST EUCLIDEAN;"
            "DEFINE TABLE log PERMISSIONS FULL; DEFINE TABLE c PERMISSIONS FULL;"
            "DEFINE TABLE likes PERMISSIONS FULL; DEFINE TABLE cfg PERMISSIONS FULL;"
            "DEFINE TABLE q PERMISSIONS FULL;"
            "DEFINE EVENT e ON t THEN (CREATE log SET ev = $event, of = $value.id);"
            "DEFINE EVENT e ON c THEN (CREATE log SET ev = 'c ' + $event, of = $after.src);"
            "DEFINE EVENT e ON likes THEN (CREATE log SET ev = 'likes ' + $event, of = "
            "$after.out);"
            "DEFINE FUNCTION fn::mark($id: record) { CREATE log SET call = 'mark', of = $id; "
            "RETURN $id; } PERMISSIONS FULL;");
        const int count = 8 + upto(10);
        std::vector<std::pair<int, int>> points;
        for (int i = 1; i <= count; ++i) {
            Drawn d;
            if (chance(0.9)) d.n = upto(4);
            if (chance(0.9)) d.u = 100 + 2 * i + upto(1);
            if (chance(0.85))
                d.s = pick(std::vector<std::string>{"red apple", "green apple", "red car",
                                                    "blue sky", "Red sea"});
            if (chance(0.9)) {
                // A small grid, and records that share a vector: distances tie at the k-th
                // place often.
                d.v = !points.empty() && chance(0.3) ? pick(points)
                                                     : std::pair{upto(kSpan), upto(kSpan)};
                points.push_back(*d.v);
            }
            records_.push_back(d);
        }
        std::string fixed;
        for (int i = 0; i < 2; ++i) {
            const int n = upto(4);
            cfg_.insert(n);
            fixed += "CREATE cfg:" + std::to_string(i + 1) + " SET n = " + std::to_string(n) +
                     " RETURN NONE;";
        }
        for (int i = 0; i < 3; ++i) {
            const auto [q, text] = point();
            stored_.push_back(q);
            fixed += "CREATE q:" + std::to_string(i + 1) + " SET v = " + text + " RETURN NONE;";
        }
        for (const std::string& out : live_run(fixed, root)) ASSERT_EQ(out, "[]") << fixed;
        create_ = "DELETE t; DELETE c; DELETE likes;";
        for (size_t i = 0; i < records_.size(); ++i) {
            const Drawn& d = records_[i];
            std::string set = "hit = 0";
            if (d.n) set += ", n = " + std::to_string(*d.n);
            if (d.u) set += ", u = " + std::to_string(*d.u);
            if (d.s) set += ", s = '" + *d.s + "'";
            if (d.v)
                set += ", v = [" + std::to_string(d.v->first) + ", " + std::to_string(d.v->second) +
                       "]";
            create_ += "CREATE t:" + std::to_string(i + 1) + " SET " + set + " RETURN NONE;";
        }
        create_ += "DELETE log;";
    }

    // The records as drawn, nothing else in t, c, likes or the log.
    void restore() {
        for (const std::string& out : live_run(create_, root)) ASSERT_EQ(out, "[]") << create_;
    }

    Effects observe(const std::string& answer, bool ordered) {
        const auto out = live_run(
            "SELECT * FROM t WHERE type::is::int(record::id(id)) ORDER BY id;"
            "SELECT * OMIT id FROM t WHERE !type::is::int(record::id(id));"
            "SELECT VALUE src FROM c; SELECT VALUE [in, out] FROM likes;"
            "SELECT VALUE [IF type::is::int(record::id(of)) THEN of ELSE 'a drawn id' END, ev ?? "
            "call] FROM log",
            root);
        EXPECT_EQ(out.size(), 5u);
        if (out.size() != 5) return {};
        return Effects{ordered ? answer : sorted(answer),
                       out[0],
                       sorted(out[1]),
                       sorted(out[2]),
                       sorted(out[3]),
                       sorted(out[4])};
    }

    Effects run(const iam::Session& who, const std::string& statement, bool ordered) {
        restore();
        return observe(as(who, statement), ordered);
    }

    // A query point on the grid of the drawn vectors (ties at the k-th place are likely) or
    // off it, in quarter units and as written.
    std::pair<Quarter, std::string> point() {
        const int x = upto(kSpan), y = upto(kSpan);
        if (chance(0.7))
            return {Quarter{4 * x, 4 * y},
                    "[" + std::to_string(x) + ", " + std::to_string(y) + "]"};
        return {Quarter{4 * x + 1, 4 * y + 2},
                "[" + std::to_string(x) + ".25, " + std::to_string(y) + ".5]"};
    }

    NodeRef leaf() {
        const int a = upto(4), b = upto(4);
        auto n = std::make_shared<Node>();
        switch (upto(8)) {
            case 0:
                n->text = "n = " + std::to_string(a);
                n->holds = [a](const Drawn& d) { return d.n == a; };
                break;
            case 1:
                n->text = "n > " + std::to_string(a);
                n->holds = [a](const Drawn& d) { return d.n && *d.n > a; };
                break;
            case 2:
                n->text = "n != " + std::to_string(a);
                n->holds = [a](const Drawn& d) { return d.n != a; };
                break;
            case 3:
                n->text = "n IN [" + std::to_string(a) + ", " + std::to_string(b) + "]";
                n->holds = [a, b](const Drawn& d) { return d.n == a || d.n == b; };
                break;
            case 4: {
                const int x = 100 + upto(40);
                n->text = "u > " + std::to_string(x);
                n->holds = [x](const Drawn& d) { return d.u && *d.u > x; };
                break;
            }
            case 5:
            case 6: {
                const std::string word = pick(std::vector<std::string>{"red", "apple", "sky"});
                n->text = "s @@ '" + word + "'";
                n->holds = [word](const Drawn& d) {
                    if (!d.s) return false;
                    std::string s = *d.s;
                    std::transform(s.begin(), s.end(), s.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
                    return (" " + s + " ").find(" " + word + " ") != std::string::npos;
                };
                break;
            }
            default: {
                // A subquery the condition reads for each record.
                const std::set<int> cfg = cfg_;
                n->text = "n IN (SELECT VALUE n FROM cfg)";
                n->holds = [cfg](const Drawn& d) { return d.n && cfg.contains(*d.n); };
                break;
            }
        }
        return n;
    }

    // A nearest-neighbour operator: by the M-tree, by HNSW or by a named distance, its query
    // written out, read by a subquery or read from a record's path.
    NodeRef knn(std::vector<uint32_t>& ks) {
        auto n = std::make_shared<Node>();
        n->kind = Node::Kind::Knn;
        n->k = ks.back();
        ks.pop_back();
        const std::string k = std::to_string(n->k);
        switch (upto(4)) {
            case 0:
            case 1:
                n->op = "<|" + k + "|>";
                n->twin_op = "<|" + k + ",EUCLIDEAN|>";
                break;
            case 2:
                n->op = "<|" + k + ",40|>";
                n->twin_op = "<|" + k + ",EUCLIDEAN|>";
                n->hnsw = true;
                break;
            case 3:
                n->op = n->twin_op = "<|" + k + ",EUCLIDEAN|>";
                break;
            default:
                n->op = n->twin_op = "<|" + k + ",MANHATTAN|>";
                n->manhattan = true;
        }
        const int form = upto(3);
        if (form < 2) {
            std::tie(n->q, n->query) = point();
        } else {
            const size_t i = static_cast<size_t>(upto(2));
            n->q = stored_[i];
            const std::string id = "q:" + std::to_string(i + 1);
            n->query = chance(0.5) ? "(SELECT VALUE v FROM ONLY " + id + ")" : id + ".v";
        }
        return n;
    }

    // A condition: a plain one, or one or two nearest-neighbour operators with leaves around
    // them under AND, OR, NOT and parentheses.
    NodeRef condition() {
        if (chance(0.3)) {
            NodeRef c = leaf();
            if (chance(0.4)) {
                auto both = std::make_shared<Node>();
                both->kind = chance(0.6) ? Node::Kind::And : Node::Kind::Or;
                both->kids = {c, leaf()};
                c = both;
            }
            return c;
        }
        // Distinct k: one operator written twice under two conditions is refused.
        std::vector<uint32_t> ks = {1, 2, 3, 4, 5};
        std::shuffle(ks.begin(), ks.end(), rng_);
        NodeRef c = knn(ks);
        const int steps = upto(3);
        for (int s = 0; s < steps; ++s) {
            auto up = std::make_shared<Node>();
            const int op = upto(9);
            if (op < 6) {
                up->kind = op < 4 ? Node::Kind::And : Node::Kind::Or;
                const NodeRef other = op == 0 && ks.size() == 4 ? knn(ks) : leaf();
                up->kids =
                    chance(0.5) ? std::vector<NodeRef>{c, other} : std::vector<NodeRef>{other, c};
            } else if (op < 8) {
                up->kind = Node::Kind::Not;
                up->as_comparison = chance(0.3);
                up->kids = {c};
            } else {
                up->kind = Node::Kind::Paren;
                up->kids = {c};
            }
            c = up;
        }
        return c;
    }

    // A statement of kind `kind` over `from` (its target and WITH clause) under `cond`, and
    // whether its answer comes in an order it asks for.
    std::pair<std::string, bool> statement(int kind, const std::string& from,
                                           const std::string& cond, const std::string& tail) {
        const std::string where = " WHERE " + cond;
        switch (kind) {
            case 0:
                return {"SELECT id, fn::mark(id) AS m FROM " + from + where + tail, !tail.empty()};
            case 1:
                return {"UPDATE " + from + " SET hit += 1" + where + " RETURN VALUE id", false};
            case 2:
                return {"UPSERT " + from + " SET hit += 1" + where + " RETURN VALUE hit", false};
            case 3:
                return {"DELETE " + from + where + " RETURN VALUE id", false};
            case 4:
                return {"INSERT INTO c (SELECT fn::mark(id) AS src FROM " + from + where +
                            ") RETURN VALUE src",
                        false};
            case 5:
                return {"RELATE person:1->likes->(SELECT VALUE fn::mark(id) FROM " + from + where +
                            ") RETURN VALUE out",
                        false};
            default:
                return {"FOR $r IN (SELECT VALUE id FROM " + from + where +
                            ") { UPDATE $r SET hit += 1; }",
                        false};
        }
    }

    // Vectors' coordinates run from 0 to this.
    static constexpr int kSpan = 8;
    std::mt19937_64 rng_;
    uint64_t seed_ = 0;
    std::string schema_;
    std::vector<Drawn> records_;
    std::set<int> cfg_;
    std::vector<Quarter> stored_;
    Reader her_;
    // Whether her vector searches are measured on her views, in the index's stead.
    bool her_measured_ = false;
    std::string create_;
};

bool holds_hnsw(const Node& n) {
    return n.hnsw || std::any_of(n.kids.begin(), n.kids.end(),
                                 [](const NodeRef& c) { return holds_hnsw(*c); });
}

// Every statement that iterates, over every road its condition may take, as root and as a
// record user: the records its condition finds are those the model of the k nearest finds, and
// it answers, writes, deletes, projects and logs as the statement with those records listed as
// its targets and as its twin by the index's own distance WITH NOINDEX. An approximate HNSW
// search is held to its own answer alone.
TEST_F(DrawnKnnStatements, StatementsTouchWhatTheirTwinsTouch) {
    const char* cases_env = std::getenv("QVR_KNN_STATEMENTS_CASES");
    const int cases = cases_env != nullptr ? std::atoi(cases_env) : 42;
    ASSERT_NO_FATAL_FAILURE(define());
    SCOPED_TRACE(qvr_test::replay_note("QVR_KNN_STATEMENTS_SEED", seed_) + "; " + schema_);
    for (int i = 0; i < cases; ++i) {
        const int kind = i % 7;
        const bool her = (i / 7) % 2 == 1;
        const iam::Session& who = her ? alice : root;
        const NodeRef cond = condition();
        const std::string text_of = render(*cond, false);
        const bool knn = holds_knn(*cond);
        // HNSW answers by its index, approximately, unless her views send it to be measured.
        const bool exact = !holds_hnsw(*cond) || (her && her_measured_);
        std::string tail;
        if (kind == 0 && chance(0.5)) {
            tail = " ORDER BY id";
            if (chance(0.5)) tail += " START " + std::to_string(upto(3));
            if (chance(0.7)) tail += " LIMIT " + std::to_string(1 + upto(3));
        }
        // A range of record ids takes another road; its nearest-neighbour operator finds none.
        const std::string target = !knn && chance(0.2) ? "t:" + std::to_string(1 + upto(6)) +
                                                             "..=" + std::to_string(6 + upto(10))
                                                       : "t";
        const auto [text, ordered] = statement(kind, target, text_of, tail);
        SCOPED_TRACE(std::string(her ? "record user: " : "root: ") + text);
        const Effects road = run(who, text, ordered);
        if (exact) {
            const auto twin =
                statement(kind, target + " WITH NOINDEX", render(*cond, true), tail).first;
            EXPECT_EQ(road, run(who, twin, ordered)) << twin;
        }
        if (!knn) continue;
        // The records this road finds, by a plain SELECT of the same condition, and those the
        // model finds.
        restore();
        const auto found = syn::value(as(who, "SELECT VALUE id FROM t WHERE " + text_of));
        ASSERT_TRUE(found && found->array()) << text_of;
        std::vector<std::string> ids;
        for (const sql::Value& id : found->array()->items) ids.push_back(id.to_string());
        std::sort(ids.begin(), ids.end());
        if (exact) {
            std::vector<std::string> model;
            for (size_t r : Model(records_, her ? her_ : Reader{}).found(*cond))
                model.push_back("t:" + std::to_string(r + 1));
            std::sort(model.begin(), model.end());
            EXPECT_EQ(ids, model) << text_of;
            ids = model;
        }
        std::string listed_ids;
        for (const std::string& id : ids) listed_ids += (listed_ids.empty() ? "" : ", ") + id;
        // An UPSERT that finds nothing in its table makes a record; listed targets make none.
        if (ids.empty() && kind == 2) continue;
        const auto listed = statement(kind, ids.empty() ? "t:0" : listed_ids, "true", tail).first;
        EXPECT_EQ(road, run(who, listed, ordered)) << listed;
    }
}

}  // namespace knn_statements_test
}  // namespace catalogue_test
