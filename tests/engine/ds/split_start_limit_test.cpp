// START and LIMIT count the rows SPLIT gives, whatever road reads the records: a table scan, an
// index, an index in ORDER BY order, index and record-id ranges, unions of indexes, WITH NOINDEX,
// plain values and listed records, by root and by a record user granted record by record. An
// UPSERT makes its fallback record only when it took no record, whatever its RETURN clause asks
// it to answer. Checked on written cases and on drawn tables against a model in the test.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/iam/auth.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::split_start_limit {
namespace {

using query_table::last;
using query_table::load_fixture;
using query_table::run;

// ---- written cases ----

TEST(SplitStartLimit, LimitAndStartCountTheSplitRows) {
    query_table::Store s;
    // Twelve records, the first six with nothing to split; b falls as the id rises.
    load_fixture(s.ds,
                 "DEFINE INDEX ib ON t FIELDS b; FOR $i IN 1..=12 { CREATE type::thing('t', $i) "
                 "SET b = 100 - $i, xs = IF $i <= 6 { [] } ELSE { [$i, $i + 100] }; };");
    const query_table::Row rows[] = {
        {"SELECT * FROM [{ xs: [] }, { xs: [1, 2] }] SPLIT xs LIMIT 1", {"[{ xs: 1 }]"}},
        {"SELECT id, xs FROM t SPLIT xs LIMIT 2", {"[{ id: t:7, xs: 7 }, { id: t:7, xs: 107 }]"}},
        {"SELECT id, xs FROM t SPLIT xs LIMIT 5 START 4",
         {"[{ id: t:9, xs: 9 }, { id: t:9, xs: 109 }, { id: t:10, xs: 10 }, { id: t:10, xs: 110 }, "
          "{ id: t:11, xs: 11 }]"}},
        {"SELECT id, xs FROM t SPLIT xs START 11", {"[{ id: t:12, xs: 112 }]"}},
        // The index gives the records in ORDER BY order, but not the rows.
        {"SELECT id, b, xs FROM t SPLIT xs ORDER BY b LIMIT 3",
         {"[{ b: 88, id: t:12, xs: 12 }, { b: 88, id: t:12, xs: 112 }, { b: 89, id: t:11, xs: 11 "
          "}]"}},
        {"SELECT id, b, xs FROM t WITH NOINDEX SPLIT xs ORDER BY b LIMIT 3",
         {"[{ b: 88, id: t:12, xs: 12 }, { b: 88, id: t:12, xs: 112 }, { b: 89, id: t:11, xs: 11 "
          "}]"}},
        {"SELECT b, xs FROM t SPLIT xs ORDER BY b DESC LIMIT 2 START 1",
         {"[{ b: 93, xs: 107 }, { b: 92, xs: 8 }]"}},
        {"SELECT xs FROM t WHERE b >= 90 AND b < 95 SPLIT xs LIMIT 3 START 1",
         {"[{ xs: 110 }, { xs: 9 }, { xs: 109 }]"}},
        {"SELECT xs FROM t:5..=9 SPLIT xs LIMIT 3 START 1",
         {"[{ xs: 107 }, { xs: 8 }, { xs: 108 }]"}},
    };
    for (const auto& row : rows) EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
    // Neither is applied before the split: the plan cancels nothing at LIMIT, skips nothing.
    const std::string plan = last(s.ds, "SELECT * FROM t SPLIT xs ORDER BY b LIMIT 3 EXPLAIN FULL");
    EXPECT_NE(plan.find("'Order'"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("CancelOnLimit"), std::string::npos) << plan;
    EXPECT_EQ(last(s.ds, "SELECT * FROM t SPLIT xs LIMIT 1 START 1 EXPLAIN FULL")
                  .find("StartLimitStrategy"),
              std::string::npos);
    // Without SPLIT both stay early.
    EXPECT_NE(last(s.ds, "SELECT * FROM t ORDER BY b LIMIT 3 EXPLAIN FULL").find("CancelOnLimit"),
              std::string::npos);
    const std::string skipping = last(s.ds, "SELECT * FROM t LIMIT 1 START 1 EXPLAIN FULL");
    EXPECT_NE(skipping.find("SkipStart"), std::string::npos) << skipping;
}

TEST(UpsertReturn, NoRecordIsMadeWhereOneWasTakenWhateverTheAnswer) {
    struct Case {
        const char* fixture;
        const char* statement;
        const char* answer;
        const char* stored;  // SELECT * FROM u afterwards
        bool by_record_user;
    };
    // The record user may see only what holds x below 1000.
    const char* perms =
        "DEFINE TABLE u PERMISSIONS FOR select WHERE x = NONE OR x < 1000 FOR create, update FULL;";
    const Case cases[] = {
        {"CREATE u:1 SET a = 5", "UPSERT u SET x = 1 WHERE a = 5 RETURN NONE", "[]",
         "[{ a: 5, id: u:1, x: 1 }]", false},
        // A fallback record would hold no a: the sum would fail.
        {"CREATE u:1 SET a = 5", "UPSERT u SET a = a + 3000 WHERE a = 5 RETURN NONE", "[]",
         "[{ a: 3005, id: u:1 }]", false},
        {"CREATE u:1 SET a = 5", "UPSERT u SET x = 1 WHERE a = 6 RETURN NONE", "[]", nullptr,
         false},
        // Updated out of the record user's sight: taken, though not answered.
        {"CREATE u:1 SET a = 5", "UPSERT u SET x = 2000 WHERE a = 5", "[]",
         "[{ a: 5, id: u:1, x: 2000 }]", true},
        {"CREATE u:1 SET a = 5", "UPSERT u SET x = 2000 WHERE a = 5 RETURN BEFORE", "[]",
         "[{ a: 5, id: u:1, x: 2000 }]", true},
        {"CREATE u:1 SET a = 5", "UPSERT u SET x = 3 WHERE a = 5 RETURN VALUE x", "[3]",
         "[{ a: 5, id: u:1, x: 3 }]", true},
    };
    for (const Case& c : cases) {
        query_table::Store s;
        load_fixture(s.ds, std::string(perms) + c.fixture);
        const iam::Session who =
            c.by_record_user ? query_table::record_user() : query_table::in_test_db();
        EXPECT_EQ(query_table::last(s.ds, c.statement, who), c.answer) << c.statement;
        const std::string stored = last(s.ds, "SELECT * FROM u");
        if (c.stored != nullptr) {
            EXPECT_EQ(stored, c.stored) << c.statement;
        } else {
            // Nothing matched: the one record made beside u:1.
            EXPECT_EQ(last(s.ds, "RETURN array::len((SELECT * FROM u WHERE x = 1))"), "1")
                << c.statement << ": " << stored;
        }
    }
}

// ---- the drawn check of SPLIT ----

// A value of the model: an integer, a record id of table t, an array or an object.
struct V {
    enum class K { Int, Rid, Arr, Obj } k = K::Int;
    int64_t i = 0;
    std::vector<V> a;
    std::vector<std::pair<std::string, V>> o;

    static V num(int64_t n) { return V{K::Int, n, {}, {}}; }
    static V rid(int64_t n) { return V{K::Rid, n, {}, {}}; }
    static V arr(std::vector<V> items) { return V{K::Arr, 0, std::move(items), {}}; }
    static V obj(std::vector<std::pair<std::string, V>> members) {
        return V{K::Obj, 0, {}, std::move(members)};
    }
    V* at(const std::string& key) {
        for (auto& [k2, v] : o)
            if (k2 == key) return &v;
        return nullptr;
    }
    const V* at(const std::string& key) const { return const_cast<V*>(this)->at(key); }
    int64_t field(const std::string& key) const { return at(key)->i; }
};

// The value as query text.
std::string text(const V& v) {
    switch (v.k) {
        case V::K::Int:
            return std::to_string(v.i);
        case V::K::Rid:
            return "t:" + std::to_string(v.i);
        case V::K::Arr: {
            std::vector<std::string> parts;
            for (const V& e : v.a) parts.push_back(text(e));
            return "[" + fmt::format("{}", fmt::join(parts, ", ")) + "]";
        }
        case V::K::Obj: {
            std::vector<std::string> parts;
            for (const auto& [k, e] : v.o) parts.push_back(k + ": " + text(e));
            return "{ " + fmt::format("{}", fmt::join(parts, ", ")) + " }";
        }
    }
    return "";
}

std::string text(const std::vector<V>& rows) {
    return text(V::arr(rows));
}

using Path = std::vector<std::string>;

// One row made into a row per element of the array at `path`, none for an empty one; any other
// value keeps the row as it is.
std::vector<V> split_on(const V& row, const Path& path) {
    const V* at = &row;
    for (const std::string& k : path) at = at->at(k);
    if (at->k != V::K::Arr) return {row};
    std::vector<V> out;
    for (const V& e : at->a) {
        V copy = row;
        V* put = &copy;
        for (const std::string& k : path) put = put->at(k);
        *put = e;
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<V> split_all(std::vector<V> rows, const std::vector<Path>& idioms) {
    for (const Path& p : idioms) {
        std::vector<V> next;
        for (const V& r : rows)
            for (V& part : split_on(r, p)) next.push_back(std::move(part));
        rows = std::move(next);
    }
    return rows;
}

// What a split field holds: a scalar, an empty array, a flat one, or one whose elements are
// arrays (empty too) and scalars.
V draw_splittable(std::mt19937_64& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    auto flat = [&](int most) {
        std::vector<V> items;
        const int n = pick(most + 1);
        for (int k = 0; k < n; ++k) items.push_back(V::num(pick(20)));
        return items;
    };
    switch (pick(5)) {
        case 0:
            return V::num(pick(20));
        case 1:
            return V::arr({});
        case 2:
        case 3:
            return V::arr(flat(3));
        default: {
            std::vector<V> items;
            const int n = 1 + pick(3);
            for (int k = 0; k < n; ++k)
                items.push_back(pick(3) == 0 ? V::num(pick(20)) : V::arr(flat(2)));
            return V::arr(std::move(items));
        }
    }
}

// A table of drawn records t:1 .. t:n: b distinct (it orders them), g in three groups, c
// unindexed, and the fields SPLIT works on.
std::vector<V> draw_records(std::mt19937_64& rng, int n) {
    std::vector<int64_t> bs;
    for (int k = 0; k < n; ++k) bs.push_back(10 * (k + 1));
    std::shuffle(bs.begin(), bs.end(), rng);
    std::vector<V> records;
    for (int k = 0; k < n; ++k)
        records.push_back(V::obj({{"id", V::rid(k + 1)},
                                  {"b", V::num(bs[static_cast<size_t>(k)])},
                                  {"c", V::num(static_cast<int64_t>(rng() % 4))},
                                  {"g", V::num(static_cast<int64_t>(rng() % 3))},
                                  {"o", V::obj({{"zs", draw_splittable(rng)}})},
                                  {"xs", draw_splittable(rng)},
                                  {"ys", draw_splittable(rng)}}));
    return records;
}

// A road to the records: the statement's targets and condition, which records it takes, in
// which order it gives them when nothing orders them (none known for a union), and what its plan
// shows.
struct Road {
    std::string name;
    std::string from;  // targets, WITH and WHERE
    std::vector<V> records;
    bool natural_order_known = true;
    std::string plan_mark;
};

std::vector<V> taking(const std::vector<V>& records, auto keep) {
    std::vector<V> out;
    for (const V& r : records)
        if (keep(r)) out.push_back(r);
    return out;
}

std::vector<V> by_b(std::vector<V> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const V& x, const V& y) { return x.field("b") < y.field("b"); });
    return records;
}

std::vector<Road> draw_roads(std::mt19937_64& rng, const std::vector<V>& records) {
    const int n = static_cast<int>(records.size());
    auto pick = [&](int m) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(m)); };
    std::vector<Road> roads;
    roads.push_back({"scan", "t", records, true, "'Iterate Table'"});
    const int64_t c = pick(4);
    roads.push_back({"scan with a condition", fmt::format("t WHERE c >= {}", c),
                     taking(records, [&](const V& r) { return r.field("c") >= c; }), true,
                     "'Iterate Table'"});
    const int64_t g = pick(3);
    roads.push_back({"index", fmt::format("t WHERE g = {}", g),
                     taking(records, [&](const V& r) { return r.field("g") == g; }), true,
                     "index: 'ig'"});
    roads.push_back({"WITH NOINDEX", fmt::format("t WITH NOINDEX WHERE g = {}", g),
                     taking(records, [&](const V& r) { return r.field("g") == g; }), true,
                     "'WITH NOINDEX'"});
    // b runs 10, 20, ... 10 n: bounds between and on them.
    const int64_t lo = 5 * pick(2 * n + 3);
    const int64_t hi = lo + 5 * pick(2 * n + 3);
    roads.push_back(
        {"index range", fmt::format("t WHERE b >= {} AND b < {}", lo, hi),
         by_b(taking(records, [&](const V& r) { return r.field("b") >= lo && r.field("b") < hi; })),
         true, "index: 'ib', to:"});
    const int64_t first = 1 + pick(n + 1);
    const int64_t end = first + pick(n + 1);
    roads.push_back({"record range", fmt::format("t:{}..={}", first, end),
                     taking(records,
                            [&](const V& r) {
                                const V* id = r.at("id");
                                return id->i >= first && id->i <= end;
                            }),
                     true, "'Iterate Range'"});
    const int64_t b = 10 * (1 + pick(n + 1));
    roads.push_back(
        {"union", fmt::format("t WHERE g = {} OR b = {}", g, b),
         taking(records, [&](const V& r) { return r.field("g") == g || r.field("b") == b; }), false,
         "index: 'ib', operator: '='"});
    // Listed records and plain values, in the order they are listed.
    std::vector<V> listed;
    std::vector<std::string> ids;
    for (const V& r : records)
        if (pick(2) == 0) listed.push_back(r);
    std::shuffle(listed.begin(), listed.end(), rng);
    for (const V& r : listed) ids.push_back(text(*r.at("id")));
    if (!ids.empty())
        roads.push_back({"listed records", fmt::format("{}", fmt::join(ids, ", ")), listed, true,
                         "'Iterate Thing'"});
    roads.push_back({"values", fmt::format("{} WHERE c >= {}", text(listed), c),
                     taking(listed, [&](const V& r) { return r.field("c") >= c; }), true,
                     listed.empty() ? "" : "'Iterate Value'"});
    return roads;
}

struct Ordering {
    std::string clause;
    // Whether `x` comes before `y`; rows of one record keep the order the split gave them.
    bool (*before)(const V& x, const V& y);
};

const Ordering kOrderings[] = {
    {"ORDER BY b", [](const V& x, const V& y) { return x.field("b") < y.field("b"); }},
    {"ORDER BY b DESC", [](const V& x, const V& y) { return x.field("b") > y.field("b"); }},
    {"ORDER BY id DESC", [](const V& x, const V& y) { return x.at("id")->i > y.at("id")->i; }},
};

struct Splits {
    std::string clause;
    std::vector<Path> idioms;
};

const Splits kSplits[] = {
    {"SPLIT xs", {{"xs"}}},
    {"SPLIT ys", {{"ys"}}},
    {"SPLIT o.zs", {{"o", "zs"}}},
    {"SPLIT xs, ys", {{"xs"}, {"ys"}}},
    // The elements that are arrays split again.
    {"SPLIT xs, xs", {{"xs"}, {"xs"}}},
    {"SPLIT ys, o.zs, xs", {{"ys"}, {"o", "zs"}, {"xs"}}},
};

std::vector<V> window(const std::vector<V>& rows, std::optional<int> start,
                      std::optional<int> limit) {
    const size_t from = std::min(rows.size(), static_cast<size_t>(start.value_or(0)));
    size_t to = rows.size();
    if (limit) to = std::min(to, from + static_cast<size_t>(*limit));
    return std::vector<V>(rows.begin() + static_cast<std::ptrdiff_t>(from),
                          rows.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(SplitStartLimit, DrawnSplitsOnEveryRoadAgainstTheModel) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_SPLIT_LIMIT_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_SPLIT_LIMIT_SEED", seed));
    int tables = 3;
    if (const char* t = std::getenv("QVR_SPLIT_LIMIT_TABLES")) tables = std::atoi(t);
    int statements = 40;
    if (const char* m = std::getenv("QVR_SPLIT_LIMIT_STATEMENTS")) statements = std::atoi(m);
    std::mt19937_64 rng(seed);
    auto pick = [&](int m) { return static_cast<int>(rng() % static_cast<uint64_t>(m)); };
    const iam::Session sessions[] = {query_table::in_test_db(), query_table::record_user()};
    const char* session_names[] = {"root", "a record user"};

    for (int round = 0; round < tables; ++round) {
        query_table::Store s;
        const std::vector<V> records = draw_records(rng, pick(13));
        std::string fixture =
            // Every record passes, yet the table is granted to a record user record by record.
            "DEFINE TABLE t PERMISSIONS FOR select WHERE c >= 0; "
            "DEFINE INDEX ib ON t FIELDS b; DEFINE INDEX ig ON t FIELDS g;";
        for (const V& r : records)
            fixture += fmt::format(" CREATE {} CONTENT {};", text(*r.at("id")), text(r));
        load_fixture(s.ds, fixture);
        const std::vector<Road> roads = draw_roads(rng, records);
        // Each road is the one it is named for.
        for (const Road& road : roads) {
            const std::string plan = last(s.ds, "SELECT * FROM " + road.from + " EXPLAIN");
            EXPECT_NE(plan.find(road.plan_mark), std::string::npos) << road.name << ": " << plan;
        }
        for (const char* by : {"b", "b DESC"}) {
            const std::string plan =
                last(s.ds, fmt::format("SELECT * FROM t ORDER BY {} EXPLAIN", by));
            EXPECT_NE(plan.find("Order'"), std::string::npos) << plan;
        }
        for (int k = 0; k < statements; ++k) {
            const Road& road = roads[static_cast<size_t>(pick(static_cast<int>(roads.size())))];
            const Splits& split = kSplits[pick(static_cast<int>(std::size(kSplits)))];
            const int o = pick(static_cast<int>(std::size(kOrderings)) + 2);
            const Ordering* order =
                o < static_cast<int>(std::size(kOrderings)) ? &kOrderings[o] : nullptr;
            // The index road in ORDER BY order: the whole table by b.
            const bool index_order =
                order == nullptr && o == static_cast<int>(std::size(kOrderings));
            const Road scan_by_b{"index order", "t", records, true, ""};
            const Road& used = index_order ? scan_by_b : road;
            if (index_order) order = &kOrderings[pick(2)];
            std::optional<int> start;
            std::optional<int> limit;
            if (pick(3) != 0) start = pick(9);
            if (pick(4) != 0) limit = pick(9);
            const size_t who = static_cast<size_t>(pick(2));
            const std::string fields = pick(2) == 0 ? "*" : "id, b, c, g, o.zs, xs, ys";

            std::vector<V> model = split_all(used.records, split.idioms);
            if (order != nullptr) {
                // The split rows of one record stay as split: the sort is stable.
                std::vector<V> by = used.records;
                std::stable_sort(by.begin(), by.end(), order->before);
                model = split_all(by, split.idioms);
            }
            const std::string base =
                fmt::format("SELECT {} FROM {} {}{}", fields, used.from, split.clause,
                            order != nullptr ? " " + order->clause : "");
            std::string windowed = base;
            if (limit) windowed += fmt::format(" LIMIT {}", *limit);
            if (start) windowed += fmt::format(" START {}", *start);
            SCOPED_TRACE(fmt::format("{} on the road {} by {}\nrecords: {}", windowed, used.name,
                                     session_names[who], text(records)));

            const std::string whole = query_table::last(s.ds, base, sessions[who]);
            const std::string part = query_table::last(s.ds, windowed, sessions[who]);
            if (order != nullptr || used.natural_order_known) {
                EXPECT_EQ(whole, last(s.ds, "RETURN " + text(model)));
                EXPECT_EQ(part, last(s.ds, "RETURN " + text(window(model, start, limit))));
            } else {
                // A union's own order is its business: the same rows, and the window is cut
                // from them as it gives them.
                EXPECT_EQ(last(s.ds, fmt::format("RETURN array::sort({})", whole)),
                          last(s.ds, "RETURN array::sort(" + text(model) + ")"));
                EXPECT_EQ(part, last(s.ds, fmt::format("RETURN array::slice({}, {}, {})", whole,
                                                       start.value_or(0), limit.value_or(1000))));
            }
        }
    }
}

// ---- the drawn check of UPSERT's RETURN forms ----

// The items of an answer shown as an array: its elements at the top level.
size_t items_of(const std::string& shown) {
    if (shown.size() < 2 || shown.front() != '[') return static_cast<size_t>(-1);
    if (shown == "[]") return 0;
    size_t items = 1;
    int depth = 0;
    char quote = 0;
    for (char ch : shown) {
        if (quote != 0) {
            if (ch == quote) quote = 0;
            continue;
        }
        if (ch == '\'' || ch == '"') quote = ch;
        if (ch == '[' || ch == '{' || ch == '(') ++depth;
        if (ch == ']' || ch == '}' || ch == ')') --depth;
        if (ch == ',' && depth == 1) ++items;
    }
    return items;
}

struct Condition {
    std::string text;
    std::function<bool(int64_t)> holds;
};

Condition draw_condition(std::mt19937_64& rng) {
    const int64_t k = static_cast<int64_t>(rng() % 5);
    const int64_t k2 = static_cast<int64_t>(rng() % 5);
    switch (rng() % 5) {
        case 0:
            return {fmt::format("a = {}", k), [=](int64_t a) { return a == k; }};
        case 1:
            return {fmt::format("a > {}", k), [=](int64_t a) { return a > k; }};
        case 2:
            return {fmt::format("a IN [{}, {}]", k, k2),
                    [=](int64_t a) { return a == k || a == k2; }};
        case 3:
            return {fmt::format("a = {} OR a = {}", k, k2),
                    [=](int64_t a) { return a == k || a == k2; }};
        default:
            return {fmt::format("a < {} AND a >= {}", k, k2),
                    [=](int64_t a) { return a < k && a >= k2; }};
    }
}

TEST(UpsertReturn, DrawnReturnFormsWriteWhatTheUpsertWithoutOneWrites) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_UPSERT_RETURN_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_UPSERT_RETURN_SEED", seed));
    int statements = 60;
    if (const char* m = std::getenv("QVR_UPSERT_RETURN_STATEMENTS")) statements = std::atoi(m);
    std::mt19937_64 rng(seed);
    auto pick = [&](int m) { return static_cast<int>(rng() % static_cast<uint64_t>(m)); };
    query_table::Store s;
    // A record user sees a record only while x is below 1000; ui reads through an index on a,
    // us scans.
    load_fixture(s.ds,
                 "DEFINE TABLE ui PERMISSIONS FOR select WHERE x < 1000 FOR create, update FULL; "
                 "DEFINE INDEX ia ON ui FIELDS a; "
                 "DEFINE TABLE us PERMISSIONS FOR select WHERE x < 1000 FOR create, update FULL;");
    const char* forms[] = {"RETURN NONE",    "RETURN NULL", "RETURN BEFORE",
                           "RETURN AFTER",   "RETURN DIFF", "RETURN VALUE x",
                           "RETURN VALUE a", "RETURN a, x", "RETURN VALUE $nothing"};
    const iam::Session sessions[] = {query_table::in_test_db(), query_table::record_user()};
    const char* session_names[] = {"root", "a record user"};

    for (int k = 0; k < statements; ++k) {
        std::vector<int64_t> as;
        const int n = pick(7);
        for (int r = 0; r < n; ++r) as.push_back(pick(5));
        const char* tb = pick(2) == 0 ? "ui" : "us";
        const Condition cond = draw_condition(rng);
        const int64_t v = pick(2) == 0 ? 5 : 2000;
        const char* form = forms[pick(static_cast<int>(std::size(forms)))];
        const size_t who = static_cast<size_t>(pick(2));
        std::string reset = "DELETE ui; DELETE us;";
        for (int r = 0; r < n; ++r)
            reset += fmt::format(" CREATE {}:{} SET a = {}, x = 0;", tb, r + 1,
                                 as[static_cast<size_t>(r)]);
        const std::string plain = fmt::format("UPSERT {} SET x = {} WHERE {}", tb, v, cond.text);
        const std::string returning = plain + " " + form;
        SCOPED_TRACE(fmt::format("{}\nby {} over {}", returning, session_names[who], reset));

        // The model: each record the condition holds for is updated; without one, one record is
        // made, holding no a.
        std::vector<std::string> kept;
        size_t matched = 0;
        for (int64_t a : as) {
            const bool hit = cond.holds(a);
            matched += hit ? 1 : 0;
            kept.push_back(fmt::format("[{}, {}]", a, hit ? v : 0));
        }
        if (matched == 0) kept.push_back(fmt::format("[NONE, {}]", v));
        const std::string model =
            last(s.ds, fmt::format("RETURN array::sort([{}])", fmt::join(kept, ", ")));
        // Records updated out of a record user's sight are not answered.
        const size_t written = matched == 0 ? 1 : matched;
        const size_t shown = who == 0 || v < 1000 ? written : 0;
        const std::string state =
            fmt::format("RETURN array::sort((SELECT VALUE [a, x] FROM {}))", tb);

        load_fixture(s.ds, reset);
        const std::string answer = query_table::last(s.ds, returning, sessions[who]);
        EXPECT_EQ(items_of(answer), std::string_view(form) == "RETURN NONE" ? 0 : shown) << answer;
        const std::string with_form = last(s.ds, state);
        load_fixture(s.ds, reset);
        const std::string answer_plain = query_table::last(s.ds, plain, sessions[who]);
        EXPECT_EQ(items_of(answer_plain), shown) << answer_plain;
        const std::string without = last(s.ds, state);
        EXPECT_EQ(with_form, without);
        EXPECT_EQ(with_form, model);
    }
}

}  // namespace
}  // namespace engine::ds::split_start_limit
