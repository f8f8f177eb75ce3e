// The table scan as the oracle of index reads over values of every kind: NONE, NULL, booleans,
// the numbers of each type in several forms of one value and at their ends (the largest Ints,
// infinities, NaN, -0.0, long and near-one Decimals), texts with astral and combining
// characters, durations written two ways, datetimes with offsets, signed years and nanoseconds,
// uuids, bytes, regexes that texts, uuids and record ids match, record ids of every key kind
// (numbers, texts, uuids, arrays, objects, ranges), ranges of values, arrays, sets and objects
// nested within each other. Six tables, each under
// an index shape of its own (plain, on a nested path and on each element's field, unique,
// compound of two and three columns, compound unique, the elements of an array, a flattened
// column, a count), and records keyed by every id kind; conditions of every operator with
// operands drawn from the same values on either side, lists empty and of one member, ranges,
// joins by AND and OR. Each condition's records, count and ordered rows (LIMIT, START, both
// directions) through the indexes answer as WITH NOINDEX does; UPDATE and DELETE through it
// touch what the scan selects; after random writes (changes of kind, deletes, blocks that
// cancel or throw, and writes by SET, MERGE, CONTENT, PATCH and UPSERT that change only the forms
// of a record's numbers and zero coordinates, whose records read back in the very forms they
// answered) each index holds, key by key, what REBUILD INDEX writes, the reads still agree, the
// count index counts the table and no unique index holds one value twice. A table of its own
// holds every kind (and geometries, objects with and without the nested field, arrays of them)
// at a top-level and a nested indexed path: its rows ordered along one and two paths, both ways,
// cut by LIMIT and START, under projections that keep, rename or bare the fields, are those of
// the sort.
//
// Seeds 1 and 2 run by default; QVR_KINDS_ORACLE_SEEDS=N runs N seeds from
// QVR_KINDS_ORACLE_FIRST (1), QVR_KINDS_ORACLE_SEED=S replays seed S alone (each failure names
// its seed). QVR_KINDS_ORACLE_RECORDS (40) and QVR_KINDS_ORACLE_CONDITIONS (30) size a seed's
// tables and the conditions drawn on each.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/key/index/entry.hpp"
#include "engine/key/index/head.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/order_cmp.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"
#include "tests/engine/ds/form_flip.hpp"

namespace index_kinds_oracle_test {

using catalogue_test::CatalogueTest;
using namespace engine;

class Rng {
  public:
    explicit Rng(uint64_t s) : r_(s) {}
    int pick(int n) { return static_cast<int>(r_() % static_cast<uint64_t>(n)); }
    bool chance(int pct) { return pick(100) < pct; }
    template <size_t N>
    const char* of(const char* const (&xs)[N]) {
        return xs[pick(static_cast<int>(N))];
    }

    std::mt19937_64& engine() { return r_; }

  private:
    std::mt19937_64 r_;
};

// Values as query text; equal values come in several forms (1, 1.0, 1f, 1dec, 1.00dec; 60s and
// 1m; one instant at two offsets), so that stored values and operands meet across them.
struct Vals {
    Rng& g;
    std::string number() {
        static const char* const forms[][5] = {
            {"0", "0.0", "0f", "0dec", "0.00dec"},
            {"-0.0", "-0dec", "-0.0f", "0", "-0"},
            {"1", "1.0", "1f", "1dec", "1.00dec"},
            {"-1", "-1.0", "-1f", "-1dec", "-1.0dec"},
            {"2", "2.0", "2f", "2dec", "2.0dec"},
            {"1.5", "1.5f", "1.5dec", "1.50dec", "1.5"},
            {"0.1", "0.1dec", "0.1f", "0.10dec", "0.1"},
            {"9223372036854775807", "9223372036854775807dec", "9223372036854775807.0",
             "9223372036854775806", "9223372036854775807"},
            {"-9223372036854775808", "-9223372036854775808.0", "-9223372036854775808dec",
             "-9223372036854775807", "-9223372036854775808"},
            {"9007199254740993", "9007199254740992.0", "9007199254740993dec", "9007199254740992",
             "9007199254740993.0dec"},
            {"math::inf", "-math::inf", "NaN", "1.7976931348623157e308", "-1.7976931348623157e308"},
            {"5e-324", "-5e-324", "0.0000000000000000000000000001dec",
             "-0.0000000000000000000000000001dec", "1e-300"},
            {"79228162514264337593543950335dec", "-79228162514264337593543950335dec",
             "3.1415926535897932384626433833dec", "1.0000000000000000000000000001dec",
             "0.9999999999999999999999999999dec"},
        };
        const auto& row = forms[pick(13)];
        return row[pick(5)];
    }
    int pick(int n) { return g.pick(n); }
    std::string text() {
        static const char* const t[] = {
            "''",           "'a'",          "'A'", "'ab'",           "'\u00e9'", "'e\u0301'",
            "'\U0001F600'", "'\U0010FFFF'", "'1'", "'a\U0001F600b'", "'z'",      "'\u0301'"};
        return g.of(t);
    }
    std::string duration() {
        static const char* const t[] = {
            "0ns", "1ns",        "1s", "1000ms", "1m", "60s", "1w", "7d", "18446744073709551615s",
            "1us", "999999999ns"};
        return g.of(t);
    }
    std::string datetime() {
        static const char* const t[] = {
            "d'2024-01-01T00:00:00Z'",           "d'2024-01-01T01:00:00+01:00'",
            "d'2024-01-01T00:00:00.000000001Z'", "d'1970-01-01T00:00:00Z'",
            "d'1969-12-31T23:59:59.999999999Z'", "d'-0001-01-01T00:00:00Z'",
            "d'-0001-12-31T23:59:59.5Z'",        "d'+10000-01-01T00:00:00Z'",
            "d'2023-12-31T23:00:00-01:00'",      "d'0000-01-01T00:00:00Z'"};
        return g.of(t);
    }
    std::string uuid() {
        static const char* const t[] = {
            "u'00000000-0000-0000-0000-000000000000'", "u'ffffffff-ffff-ffff-ffff-ffffffffffff'",
            "u'01900000-0000-7000-8000-000000000001'", "u'01900000-0000-7000-8000-000000000002'"};
        return g.of(t);
    }
    std::string bytes() {
        static const char* const t[] = {"\"\"", "\"AA\"", "\"/w\"", "\"AAE\"", "\"AQ\""};
        return fmt::format("encoding::base64::decode({})", g.of(t));
    }
    std::string id_key(int depth) {
        switch (pick(9)) {
            case 0:
                return std::to_string(pick(4) - 1);
            case 1:
                return "9223372036854775807";
            case 2: {
                static const char* const t[] = {"a", "⟨1⟩", "⟨⟩", "⟨\U0001F600⟩", "B"};
                return g.of(t);
            }
            case 3:
                return "u'01900000-0000-7000-8000-000000000001'";
            case 4:
            case 5:
                return fmt::format("[{}]", depth < 2 ? scalar(depth + 1) : number());
            case 6:
                return fmt::format("[{}, {}]", number(), text());
            case 7:
                return fmt::format("{{ x: {} }}", depth < 2 ? scalar(depth + 1) : number());
            default:
                return pick(2) ? "[]" : "{}";
        }
    }
    std::string record(int depth = 0) {
        return fmt::format("{}:{}", g.chance(85) ? "r" : "q", id_key(depth));
    }
    // A regex, matched under = by some texts, uuids and record ids of the others.
    std::string regex() {
        static const char* const t[] = {"/a/",          "/^A$/", "/^$/",   "/./",
                                        "/\U0001F600/", "/^r:/", "/0000/", "/1/"};
        return g.of(t);
    }
    std::string range() {
        static const char* const t[] = {"1..3", "1..=3",    "1.0..3",    "..3",  "1..",
                                        "0..0", "'a'..'c'", "1dec..=3f", "-1..1"};
        return g.of(t);
    }
    // A geometry holding zeros of either sign (no NaN: a geometry holding one has no order, and
    // the ordered reads would meet it in any order).
    std::string geometry() {
        static const char* const cs[] = {"0.0", "-0.0", "1.0", "-0.5"};
        if (g.chance(50)) return fmt::format("({}, {})", g.of(cs), g.of(cs));
        return fmt::format("{{ type: 'LineString', coordinates: [[{}, {}], [{}, {}]] }}", g.of(cs),
                           g.of(cs), g.of(cs), g.of(cs));
    }
    std::string scalar(int depth = 0) {
        if (g.chance(5)) return geometry();
        switch (pick(20)) {
            case 0:
                return "NULL";
            case 1:
                return pick(2) ? "true" : "false";
            case 2:
            case 3:
                return text();
            case 4:
                return duration();
            case 5:
                return datetime();
            case 6:
                return uuid();
            case 7:
                return bytes();
            case 8:
            case 9:
                return record(depth);
            case 10:
                return range();
            case 11:
                return regex();
            default:
                return number();
        }
    }
    std::string array(int depth) {
        std::vector<std::string> xs;
        for (int i = pick(4); i > 0; --i) {
            if (!xs.empty() && g.chance(25))
                xs.push_back(xs[pick(static_cast<int>(xs.size()))]);
            else
                xs.push_back(any_present(depth + 1));
        }
        std::string out = "[";
        for (size_t i = 0; i < xs.size(); ++i) out += (i ? ", " : "") + xs[i];
        out += "]";
        if (g.chance(10)) return "<set>" + out;
        return out;
    }
    std::string object(int depth) {
        switch (pick(5)) {
            case 0:
                return "{}";
            case 1:
                return fmt::format("{{ x: {} }}", any_present(depth + 1));
            case 2:
                return fmt::format("{{ x: {}, y: {} }}", any_present(depth + 1),
                                   any_present(depth + 1));
            case 3:
                return fmt::format("{{ b: {} }}", any_present(depth + 1));
            default:
                return fmt::format("{{ y: {}, x: {} }}", number(), number());
        }
    }
    std::string any_present(int depth = 0) {
        if (depth >= 2) return scalar(depth);
        const int r = pick(100);
        if (r < 14) return array(depth);
        if (r < 24) return object(depth);
        return scalar(depth);
    }
    // NONE included (as the operand "NONE" or as an absent field).
    std::string any(int depth = 0) { return g.chance(6) ? "NONE" : any_present(depth); }
    // A list of up to `max` operands, empty now and then.
    std::string list(int max = 4) {
        std::vector<std::string> xs;
        for (int i = pick(max + 1); i > 0; --i) xs.push_back(any());
        std::string out = "[";
        for (size_t i = 0; i < xs.size(); ++i) out += (i ? ", " : "") + xs[i];
        return out + "]";
    }
};

struct TableDef {
    const char* name;
    std::vector<const char*> indexes;
    std::vector<const char*> fields;  // condition fields
};

const TableDef kTables[] = {
    {"tp", {"FIELDS a", "FIELDS o.b", "FIELDS o[*].b"}, {"a", "a", "o.b", "o[*].b", "d"}},
    {"tu", {"FIELDS a UNIQUE"}, {"a", "a", "d"}},
    {"tc", {"FIELDS a, b"}, {"a", "a", "b", "d"}},
    {"t3", {"FIELDS a, b, c"}, {"a", "a", "b", "c"}},
    {"tcu", {"FIELDS a, b UNIQUE"}, {"a", "a", "b"}},
    {"tt",
     {"FIELDS tags[*]", "FIELDS tags\u2026", "COUNT"},
     {"tags", "tags[*]", "tags\u2026", "a"}},
};

struct Stats {
    long reads = 0, counts = 0, orders = 0, writes = 0, touched = 0, explains = 0, indexed = 0;
    long form_changes = 0, rebuilds = 0;
    long findings = 0;
};
Stats total;

class KindsOracle : public CatalogueTest {
  protected:
    uint64_t seed_ = 0;
    std::string db_;
    std::optional<Rng> rng_;
    std::optional<Vals> vals_;
    int found_ = 0;

    std::vector<sql::Value> vq(const std::string& t) { return values(t, "n", db_.c_str()); }
    sql::Value v1(const std::string& t) {
        auto o = vq(t);
        return o.empty() ? sql::Value(std::string("no response")) : o.back();
    }
    std::string s1(const std::string& t) { return v1(t).to_string(); }

    void finding(const std::string& what) {
        ++total.findings;
        if (++found_ > 12) return;
        ADD_FAILURE() << "seed " << seed_ << ": " << what;
    }

    std::string leaf(const TableDef& t) {
        Rng& g = *rng_;
        Vals& v = *vals_;
        const std::string f = t.fields[g.pick(static_cast<int>(t.fields.size()))];
        const auto side = [&](const std::string& lhs, const char* op, const std::string& rhs) {
            return fmt::format("{} {} {}", lhs, op, rhs);
        };
        switch (g.pick(22)) {
            case 0:
            case 1:
            case 2: {
                static const char* const ops[] = {
                    "=", "==", "!=", "<", "<=", ">", ">=", "?=", "*="};
                const char* op = g.of(ops);
                return g.chance(25) ? side(v.any(), op, f) : side(f, op, v.any());
            }
            case 3:
                return side(f, "IN", v.list());
            case 4:
                return side(f, "NOT IN", v.list());
            case 5:
                return side(f, "INSIDE", v.list());
            case 6:
                return side(f, "NOTINSIDE", v.list());
            case 7:
                return g.chance(50) ? side(f, "CONTAINS", v.any()) : side(v.list(), "CONTAINS", f);
            case 8:
                return side(f, "CONTAINSNOT", v.any());
            case 9:
                return side(f, "CONTAINSANY", v.list());
            case 10:
                return side(f, "CONTAINSALL", v.list(2));
            case 11:
                return side(f, "CONTAINSNONE", v.list());
            case 12:
                return side(v.list(2), "ALLINSIDE", f);
            case 13:
                return side(v.list(), "ANYINSIDE", f);
            case 14:
                return side(v.list(), "NONEINSIDE", f);
            case 15:
                return side(v.any(), "INSIDE", f);
            case 16:
            case 17: {
                static const char* const lo[] = {">", ">="};
                static const char* const hi[] = {"<", "<="};
                return fmt::format("{0} {1} {2} AND {0} {3} {4}", f, g.of(lo), v.any(), g.of(hi),
                                   v.any());
            }
            case 18:
                return fmt::format("{} = {} AND {} = {}", f, v.any(), t.fields[g.pick(2) + 1],
                                   v.any());
            case 19: {
                // The compound prefix with a range on the next column.
                static const char* const ops[] = {">", ">=", "<", "<="};
                return fmt::format("a = {} AND b {} {}", v.any(), g.of(ops), v.any());
            }
            case 20:
                return fmt::format("a IN {} AND b = {}", v.list(3), v.any());
            default:
                return fmt::format("{} IN {}", f, v.list(1));
        }
    }
    std::string condition(const TableDef& t) {
        Rng& g = *rng_;
        if (g.chance(12)) return fmt::format("({}) OR ({})", leaf(t), leaf(t));
        if (g.chance(8)) return fmt::format("({}) AND ({})", leaf(t), leaf(t));
        return leaf(t);
    }

    // Keys of every kind; the number n stays findable by the writes that name it.
    std::string record_key(int n) {
        Rng& g = *rng_;
        switch (g.pick(8)) {
            case 0:
                return fmt::format("[{}, 'k']", n);
            case 1:
                return fmt::format("{{ n: {} }}", n);
            case 2:
                return fmt::format("⟨k{}⟩", n);
            case 3:
                return fmt::format("u'01900000-0000-7000-8000-{:012x}'", n);
            default:
                return std::to_string(n);
        }
    }

    void check_total(const TableDef& t) {
        ++total.counts;
        compare_set(fmt::format("SELECT count() FROM {} GROUP ALL", t.name),
                    fmt::format("SELECT count() FROM {} WITH NOINDEX GROUP ALL", t.name), "total");
    }

    std::string record_fields() {
        Vals& v = *vals_;
        Rng& g = *rng_;
        std::vector<std::string> set;
        const auto put = [&](const char* f, const std::string& x) {
            if (x != "NONE") set.push_back(fmt::format("{} = {}", f, x));
        };
        put("a", v.any());
        put("b", g.chance(50) ? v.number() : v.any());
        put("c", v.any());
        put("d", std::to_string(g.pick(4)));
        if (g.chance(70)) {
            switch (g.pick(4)) {
                case 0:
                    put("o", fmt::format("[{{ b: {} }}, {{ b: {} }}]", v.any(), v.any()));
                    break;
                case 1:
                    put("o", v.any());
                    break;
                default:
                    put("o", fmt::format("{{ b: {} }}", v.any()));
            }
        }
        put("tags", g.chance(80) ? v.array(0) : v.any());
        std::string out;
        for (size_t i = 0; i < set.size(); ++i) out += (i ? ", " : "") + set[i];
        return out;
    }

    static std::vector<std::string> strs(const sql::Value& v) {
        std::vector<std::string> out;
        if (const auto* a = v.get_if<sql::Array>())
            for (const auto& x : a->items) out.push_back(x.to_string());
        else
            out.push_back("!" + v.to_string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static bool is_error(const sql::Value& v) { return v.get_if<sql::Array>() == nullptr; }

    void compare_set(const std::string& a, const std::string& b, const char* what) {
        const sql::Value x = v1(a), y = v1(b);
        // Both refuse: compare nothing, but a condition the parser refuses is the oracle's own.
        if (is_error(x) && is_error(y)) {
            if (x.to_string().find("Parse error") != std::string::npos)
                finding(fmt::format("{}\n  -> {}", a, x.to_string()));
            return;
        }
        if (strs(x) != strs(y))
            finding(fmt::format("{} differs\n  {}\n    -> {}\n  {}\n    -> {}", what, a,
                                x.to_string().substr(0, 600), b, y.to_string().substr(0, 600)));
    }

    void check_condition(const TableDef& t, const std::string& c) {
        const std::string tb = t.name;
        ++total.reads;
        compare_set(fmt::format("SELECT VALUE id FROM {} WHERE {}", tb, c),
                    fmt::format("SELECT VALUE id FROM {} WITH NOINDEX WHERE {}", tb, c), "read");
        ++total.counts;
        compare_set(fmt::format("SELECT count() FROM {} WHERE {} GROUP ALL", tb, c),
                    fmt::format("SELECT count() FROM {} WITH NOINDEX WHERE {} GROUP ALL", tb, c),
                    "count");
        ++total.explains;
        const std::string explain = fmt::format("SELECT * FROM {} WHERE {} EXPLAIN", tb, c);
        const sql::Value plan = v1(explain);
        if (is_error(plan)) finding(fmt::format("{}\n  -> {}", explain, plan.to_string()));
        if (plan.to_string().find("Iterate Index") != std::string::npos) ++total.indexed;
        // Ordered reads: the sequence of order keys must agree.
        Rng& g = *rng_;
        static const char* const ord[] = {"a", "b", "tags", "c"};
        const std::string of = g.of(ord);
        const std::string dir = g.chance(40) ? " DESC" : "";
        const std::string lim =
            g.chance(60) ? fmt::format(" LIMIT {}", 1 + g.pick(6)) : std::string();
        const std::string st = g.chance(30) ? fmt::format(" START {}", g.pick(4)) : std::string();
        const std::string where = g.chance(30) ? std::string() : " WHERE " + c;
        ++total.orders;
        const std::string qi = fmt::format("SELECT {}, id FROM {}{} ORDER BY {}{}{}{}", of, tb,
                                           where, of, dir, lim, st);
        const std::string qs = fmt::format("SELECT {}, id FROM {} WITH NOINDEX{} ORDER BY {}{}{}{}",
                                           of, tb, where, of, dir, lim, st);
        const auto keys = [&](sql::Value rows) {
            if (auto* a = rows.get_if<sql::Array>())
                for (sql::Value& r : a->items) {
                    const sql::Object* o = r.get_if<sql::Object>();
                    const sql::Value* k = o ? o->get(of) : nullptr;
                    r = k ? *k : sql::Value();
                }
            return rows;
        };
        const sql::Value xi = keys(v1(qi)), xs = keys(v1(qs));
        const auto* ai = xi.get_if<sql::Array>();
        const auto* as = xs.get_if<sql::Array>();
        if (ai && as) {
            bool same = ai->items.size() == as->items.size();
            for (size_t i = 0; same && i < ai->items.size(); ++i)
                same = ai->items[i].to_string() == as->items[i].to_string() ||
                       ai->items[i].partial_cmp(as->items[i]) == std::partial_ordering::equivalent;
            if (!same)
                finding(fmt::format("order differs\n  {}\n    -> {}\n  {}\n    -> {}", qi,
                                    xi.to_string().substr(0, 600), qs,
                                    xs.to_string().substr(0, 600)));
        } else if (!ai != !as) {
            finding(fmt::format("order: one refused\n  {}\n    -> {}\n  {}\n    -> {}", qi,
                                xi.to_string().substr(0, 300), qs, xs.to_string().substr(0, 300)));
        }
    }

    // UPDATE / DELETE through the condition touch what the scan selects.
    void check_write(const TableDef& t, const std::string& c) {
        const std::string tb = t.name;
        Rng& g = *rng_;
        const std::string scan =
            fmt::format("SELECT VALUE id FROM {} WITH NOINDEX WHERE {}", tb, c);
        const sql::Value want = v1(scan);
        if (is_error(want)) return;
        std::string w;
        const int r = g.pick(3);
        if (r == 0)
            w = fmt::format("UPDATE {} SET z = (z OR 0) + 1 WHERE {} RETURN VALUE id", tb, c);
        else if (r == 1)
            w = fmt::format("UPDATE {} SET e = 1 WHERE {} RETURN VALUE id", tb, c);
        else
            w = fmt::format("DELETE {} WHERE {} RETURN VALUE $before.id", tb, c);
        ++total.touched;
        const sql::Value got = v1(w);
        if (is_error(got)) {
            // A unique table can refuse an UPDATE; other errors are findings.
            const std::string e = got.to_string();
            if (e.find("already contains") == std::string::npos)
                finding(fmt::format("write failed: {}\n  -> {}", w, e));
            return;
        }
        if (strs(got) != strs(want))
            finding(fmt::format("touched differs\n  {}\n    -> {}\n  scan {}", w,
                                got.to_string().substr(0, 600), want.to_string().substr(0, 600)));
    }

    struct Answer {
        bool ok = false;
        sql::Value value;
    };
    std::vector<Answer> execute(const std::string& text, std::optional<sql::Object> vars = {}) {
        iam::Session session;
        session.ns = "n";
        session.db = db_;
        auto r = ds.execute(text, session, std::move(vars));
        if (!r) return {};
        std::vector<Answer> out;
        for (auto& resp : *r)
            out.push_back(resp.result ? Answer{true, *resp.result} : Answer{false, {}});
        return out;
    }

    // A single statement's answer is what it stored: each record it answers reads back in the
    // same form, number for number (the stored bytes), not only equal.
    void check_answers(const std::string& w, const std::vector<Answer>& out) {
        if (out.size() != 1 || !out[0].ok) return;
        const auto* rows = out[0].value.get_if<sql::Array>();
        if (rows == nullptr) return;
        for (const sql::Value& row : rows->items) {
            const auto* o = row.get_if<sql::Object>();
            const sql::Value* id = o ? o->get("id") : nullptr;
            if (id == nullptr || id->thing() == nullptr) continue;
            const sql::Value stored = v1(fmt::format("SELECT * FROM ONLY {}", id->to_string()));
            if (revision::to_bytes(stored).value() != revision::to_bytes(row).value())
                finding(fmt::format(
                    "{} answered what it did not store:\n  answered {}\n  stored   {}", w,
                    row.to_string().substr(0, 600), stored.to_string().substr(0, 600)));
        }
    }

    // A record of the table rewritten with some of its numbers and zero coordinates in other
    // forms of themselves, by SET, MERGE, CONTENT, PATCH or UPSERT.
    void form_change(const TableDef& t) {
        Rng& g = *rng_;
        const sql::Value ids = v1(fmt::format("SELECT VALUE id FROM {} WITH NOINDEX", t.name));
        const auto* all = ids.get_if<sql::Array>();
        if (all == nullptr || all->items.empty()) return;
        const std::string id = all->items[g.pick(static_cast<int>(all->items.size()))].to_string();
        const sql::Value record = v1(fmt::format("SELECT * FROM ONLY {}", id));
        const auto* fields = record.get_if<sql::Object>();
        if (fields == nullptr) return;
        static const char* const names[] = {"a", "b", "c", "o", "tags"};
        const std::string f = g.of(names);
        const sql::Value* held = fields->get(f);
        form_flip::Flipper flip(g.engine(), 60);
        const sql::Value changed = flip.flip(held ? *held : sql::Value());
        sql::Object vars;
        std::string w;
        switch (g.pick(5)) {
            case 0:
                w = fmt::format("UPDATE {} SET {} = $v{}", id, f, g.chance(50) ? ", d = d" : "");
                vars.insert("v", changed);
                break;
            case 1: {
                sql::Object m;
                m.insert(f, changed);
                w = fmt::format("UPDATE {} MERGE $m", id);
                vars.insert("m", sql::Value(std::move(m)));
                break;
            }
            case 2:
                w = fmt::format("UPDATE {} CONTENT $c", id);
                vars.insert("c", flip.flip(record));
                break;
            case 3:
                w = fmt::format("UPDATE {} PATCH [{{ op: 'replace', path: '/{}', value: $v }}]", id,
                                f);
                vars.insert("v", changed);
                break;
            default:
                w = fmt::format("UPSERT {} SET {} = $v", id, f);
                vars.insert("v", changed);
                break;
        }
        ++total.form_changes;
        const std::vector<Answer> out = execute(w, vars);
        check_answers(fmt::format("{} with {}", w, sql::Value(vars).to_string()), out);
    }

    void random_write(const TableDef& t, int& next) {
        Rng& g = *rng_;
        if (g.chance(25)) {
            ++total.writes;
            return form_change(t);
        }
        Vals& v = *vals_;
        const std::string tb = t.name;
        const auto one = [&]() -> std::string {
            const int id = g.pick(next + 1);
            switch (g.pick(6)) {
                case 0:
                    return fmt::format("CREATE {}:{} SET {}", tb, record_key(next++),
                                       record_fields());
                case 1:
                    return fmt::format("UPDATE {}:{} SET a = {}", tb, id, v.any());
                case 2:
                    return fmt::format("UPDATE {}:{} SET b = {}, tags = {}", tb, id, v.any(),
                                       v.array(0));
                case 3:
                    return fmt::format("DELETE {}:{}", tb, id);
                case 4:
                    return fmt::format("UPSERT {}:{} SET {}", tb, id, record_fields());
                default:
                    return fmt::format("UPDATE {}:{} SET o.b = {}, c = {}", tb, id, v.any(),
                                       v.any());
            }
        };
        ++total.writes;
        const int r = g.pick(10);
        if (r < 6) {
            const std::string w = one();
            check_answers(w, execute(w));
        } else if (r < 8) {
            (void)vq(fmt::format("BEGIN; {}; {}; CANCEL", one(), one()));
        } else {
            (void)vq(fmt::format("BEGIN; {}; {}; THROW 'x'; COMMIT", one(), one()));
        }
    }

    void check_unique(const TableDef& t) {
        const std::string tb = t.name;
        const bool compound = tb == "tcu";
        const sql::Value rows = v1(fmt::format("SELECT a, b, id FROM {} WITH NOINDEX", tb));
        const auto* all = rows.get_if<sql::Array>();
        if (!all) return;
        std::vector<std::pair<sql::Value, std::string>> held;
        for (const auto& r : all->items) {
            const auto* o = r.get_if<sql::Object>();
            if (!o) continue;
            const sql::Value* a = o->get("a");
            const sql::Value* b = o->get("b");
            const sql::Value av = a ? *a : sql::Value();
            const sql::Value bv = b ? *b : sql::Value();
            const std::string id = o->get("id")->to_string();
            if (compound) {
                const auto* aa = av.get_if<sql::Array>();
                if ((av.is_nullish() || (aa && aa->items.empty())) && bv.is_nullish()) continue;
                held.push_back({sql::Value(sql::Array({av, bv})), id});
            } else if (const auto* xs = av.get_if<sql::Array>()) {
                std::vector<sql::Value> mine;
                for (const auto& x : xs->items) {
                    bool dup = false;
                    for (const auto& m : mine)
                        dup = dup || m.partial_cmp(x) == std::partial_ordering::equivalent;
                    if (!dup && !x.is_nullish()) {
                        mine.push_back(x);
                        held.push_back({x, id});
                    }
                }
            } else if (!av.is_nullish()) {
                held.push_back({av, id});
            }
        }
        for (size_t i = 0; i < held.size(); ++i)
            for (size_t j = i + 1; j < held.size(); ++j)
                if (held[i].second != held[j].second &&
                    held[i].first.partial_cmp(held[j].first) == std::partial_ordering::equivalent)
                    finding(fmt::format("{} holds {} in {} and {} in {}", tb,
                                        held[i].first.to_string(), held[i].second,
                                        held[j].first.to_string(), held[j].second));
    }

    // Every key under the index but its count deltas, with its value, as stored.
    std::vector<std::pair<std::string, std::string>> index_keys(const std::string& tb,
                                                                const std::string& ix) {
        const std::string head = catalogue_test::key_text(key::index::Head("n", db_, tb, ix));
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto pairs = tx->getr(kvs::KeyRange::prefix(head));
        (void)tx->cancel();
        std::vector<std::pair<std::string, std::string>> out;
        if (!pairs) return out;
        for (auto& [k, v] : *pairs)
            if (k.compare(head.size(), 3, "!iu") != 0) out.emplace_back(std::move(k), std::move(v));
        return out;
    }

    // The index holds, key by key and byte by byte, what REBUILD INDEX writes.
    void check_rebuild(const TableDef& t, const std::string& ix) {
        const auto kept = index_keys(t.name, ix);
        ++total.rebuilds;
        const std::string out = s1(fmt::format("REBUILD INDEX {} ON {}", ix, t.name));
        if (out != "NONE")
            return finding(fmt::format("REBUILD INDEX {} ON {}: {}", ix, t.name, out));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (s1(fmt::format("INFO FOR INDEX {} ON {}", ix, t.name)).find("status: 'ready'") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto rebuilt = index_keys(t.name, ix);
        if (kept == rebuilt) return;
        size_t only_kept = 0, only_rebuilt = 0;
        std::string example;
        for (const auto& k : kept)
            if (std::find(rebuilt.begin(), rebuilt.end(), k) == rebuilt.end() && ++only_kept == 1)
                example = key_shown(k.first);
        for (const auto& k : rebuilt)
            if (std::find(kept.begin(), kept.end(), k) == kept.end() && ++only_rebuilt == 1)
                example += " / rebuilt " + key_shown(k.first);
        finding(
            fmt::format("index {} on {} differs from its rebuild: {} keys kept by the writes "
                        "only, {} rebuilt only; first: {}",
                        ix, t.name, only_kept, only_rebuilt, example));
    }
    static std::string key_shown(const std::string& k) {
        auto e = key::index::Index::decode(
            std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
        if (e) return sql::Value(sql::Array(std::move(e->values))).to_string();
        std::string out;
        for (const char c : k)
            out += std::isprint(static_cast<unsigned char>(c))
                       ? std::string(1, c)
                       : fmt::format("\\x{:02x}", static_cast<uint8_t>(c));
        return out;
    }

    void run_seed(uint64_t seed, int records, int conds, int writes) {
        seed_ = seed;
        found_ = 0;
        db_ = fmt::format("s{}", seed);
        rng_.emplace(seed * 1000003 + 17);
        vals_.emplace(Vals{*rng_});
        (void)run(fmt::format("DEFINE NAMESPACE n; DEFINE DATABASE {}", db_), "n", nullptr);
        Rng& g = *rng_;
        for (const TableDef& t : kTables) {
            const bool before = g.chance(50);
            const auto define = [&] {
                int i = 0;
                for (const char* ix : t.indexes) {
                    const std::string out =
                        s1(fmt::format("DEFINE INDEX i{} ON {} {}", i++, t.name, ix));
                    if (out != "NONE") finding(fmt::format("DEFINE INDEX on {}: {}", t.name, out));
                }
            };
            if (before) define();
            int next = 0;
            for (; next < records; ++next) {
                const std::string c =
                    fmt::format("CREATE {}:{} SET {}", t.name, record_key(next), record_fields());
                const sql::Value out = v1(c);
                if (is_error(out) && out.to_string().find("already contains") == std::string::npos)
                    finding(fmt::format("{}\n  -> {}", c, out.to_string()));
            }
            if (!before) {
                // Defining a unique index over repeats fails; drop those records first.
                if (std::string(t.name) == "tu" || std::string(t.name) == "tcu") {
                    for (int tries = 0; tries < 200; ++tries) {
                        const std::string out =
                            s1(fmt::format("DEFINE INDEX i0 ON {} {}", t.name, t.indexes[0]));
                        if (out == "NONE") break;
                        // "... already contains X, with record `tu:5`": delete that record.
                        const size_t p = out.rfind("`");
                        const size_t q = out.rfind("`", p - 1);
                        if (p == std::string::npos || q == std::string::npos) {
                            finding("unique define: " + out);
                            break;
                        }
                        (void)vq("DELETE " + out.substr(q + 1, p - q - 1));
                    }
                } else {
                    define();
                }
            }
            for (int i = 0; i < conds; ++i) check_condition(t, condition(t));
            for (int i = 0; i < writes; ++i) {
                random_write(t, next);
                check_total(t);
                if (i % 4 == 0) check_write(t, condition(t));
            }
            if (std::string(t.name) == "tu" || std::string(t.name) == "tcu") check_unique(t);
            for (int i = 0; i < conds / 2; ++i) check_condition(t, condition(t));
            for (size_t i = 0; i < t.indexes.size(); ++i) check_rebuild(t, fmt::format("i{}", i));
            for (int i = 0; i < conds / 2; ++i) check_condition(t, condition(t));
        }
        (void)run(fmt::format("REMOVE DATABASE {}", db_), "n", nullptr);
    }

    // ---- orders an index may serve

    // A value at an ordered path: any kind, geometries too, an object that holds the nested
    // field or not, or an array of such objects. An index that holds an array serves no order,
    // so half the seeds hold none at the indexed paths.
    bool order_arrays_ = true;
    std::string order_value() {
        Rng& g = *rng_;
        Vals& v = *vals_;
        const auto any = [&] {
            if (order_arrays_) return v.any();
            return g.chance(6) ? std::string("NONE") : g.chance(12) ? v.object(2) : v.scalar();
        };
        switch (g.pick(order_arrays_ ? 12 : 11)) {
            case 0: {
                static const char* const xs[] = {"0.0", "-0.0", "1.5", "-2.0", "1e300", "0.5"};
                return fmt::format("({}, {})", g.of(xs), g.of(xs));
            }
            case 1:
                return "{ type: 'LineString', coordinates: [[0, 0], [1, 2]] }";
            case 2:
                return fmt::format("{{ b: {} }}", any());
            case 3:
                return fmt::format("{{ b: {}, c: {} }}", any(), v.number());
            case 4:
                return fmt::format("{{ c: {} }}", v.number());
            case 11:
                return fmt::format("[{{ b: {} }}]", v.any());
            default:
                return any();
        }
    }

    // The fields of a record of the order table: a and o at any kind (o.b nested), d a text or
    // absent, e a number.
    std::string order_fields() {
        Rng& g = *rng_;
        std::vector<std::string> set;
        const auto put = [&](const char* f, const std::string& x) {
            if (x != "NONE") set.push_back(fmt::format("{} = {}", f, x));
        };
        if (g.chance(90)) put("a", order_value());
        if (g.chance(85)) put("o", order_value());
        if (g.chance(85)) put("d", g.chance(50) ? "'p'" : "'q'");
        put("e", vals_->number());
        std::string out;
        for (size_t i = 0; i < set.size(); ++i) out += (i ? ", " : "") + set[i];
        return out;
    }

    // Rows read in an order through the indexes against the sort of the same rows WITH NOINDEX:
    // position by position the rows are tied under the order (rows tied may come in either
    // order), and each is one of the rows the statement selects, once.
    void check_order(const std::string& head, const std::string& where,
                     const std::vector<std::pair<std::string, bool>>& items,
                     const std::string& cut) {
        sql::OrderList order;
        std::string by;
        for (const auto& [path, asc] : items) {
            order.items.push_back(sql::Order{syn::idiom(path).value(), false, false, asc});
            by += fmt::format("{}{}{}", by.empty() ? "" : ", ", path, asc ? "" : " DESC");
        }
        const std::string qi = fmt::format("{} FROM ord{} ORDER BY {}{}", head, where, by, cut);
        const std::string qs =
            fmt::format("{} FROM ord WITH NOINDEX{} ORDER BY {}{}", head, where, by, cut);
        ++total.orders;
        const sql::Value got = v1(qi), want = v1(qs);
        const auto* a = got.get_if<sql::Array>();
        const auto* b = want.get_if<sql::Array>();
        if (a == nullptr || b == nullptr) {
            if (!a != !b || got.to_string() != want.to_string())
                finding(fmt::format("order: {}\n  -> {}\n  {}\n  -> {}", qi,
                                    got.to_string().substr(0, 300), qs,
                                    want.to_string().substr(0, 300)));
            return;
        }
        std::vector<std::string> rows =
            strs(v1(fmt::format("{} FROM ord WITH NOINDEX{}", head, where)));
        std::string problem;
        if (a->size() != b->size())
            problem = fmt::format("{} rows, the sort {}", a->size(), b->size());
        for (size_t i = 0; problem.empty() && i < a->size(); ++i) {
            if (sql::order_cmp(a->items[i], b->items[i], order) != std::weak_ordering::equivalent)
                problem = fmt::format("at {}: {} where the sort has {}", i,
                                      a->items[i].to_string().substr(0, 200),
                                      b->items[i].to_string().substr(0, 200));
            const auto it = std::lower_bound(rows.begin(), rows.end(), a->items[i].to_string());
            if (problem.empty() && (it == rows.end() || *it != a->items[i].to_string()))
                problem = fmt::format("at {}: {} is no row of the statement, or comes twice", i,
                                      a->items[i].to_string().substr(0, 200));
            else if (problem.empty())
                rows.erase(it);
        }
        if (!problem.empty())
            finding(fmt::format("order differs: {}\n  {}\n  -> {}\n  {}\n  -> {}", problem, qi,
                                got.to_string().substr(0, 600), qs,
                                want.to_string().substr(0, 600)));
    }

    // Indexes on a top-level field, a nested path and compound prefixes of both, over records
    // holding every kind at those paths; orders of one and two paths, both ways, cut by LIMIT
    // and START, under projections that keep the fields, rename them or give the values bare.
    void run_order_seed(uint64_t seed, int records, int orders) {
        seed_ = seed;
        found_ = 0;
        db_ = fmt::format("o{}", seed);
        rng_.emplace(seed * 1000033 + 29);
        vals_.emplace(Vals{*rng_});
        Rng& g = *rng_;
        order_arrays_ = g.chance(50);
        (void)run(fmt::format("DEFINE NAMESPACE n; DEFINE DATABASE {}", db_), "n", nullptr);
        const auto define = [&] {
            for (const char* ix :
                 {"ia ON ord FIELDS a", "iob ON ord FIELDS o.b", "ida ON ord FIELDS d, a",
                  "idob ON ord FIELDS d, o.b", "ie ON ord FIELDS e"}) {
                const std::string out = s1(fmt::format("DEFINE INDEX {}", ix));
                if (out != "NONE") finding(fmt::format("DEFINE INDEX {}: {}", ix, out));
            }
        };
        const bool before = g.chance(50);
        if (before) define();
        for (int i = 0; i < records; ++i) {
            const std::string c = fmt::format("CREATE ord:{} SET {}", i, order_fields());
            const sql::Value out = v1(c);
            if (is_error(out)) finding(fmt::format("{}\n  -> {}", c, out.to_string()));
        }
        if (!before) define();
        static const char* const paths[] = {"a", "a", "o.b", "o.b", "e", "d", "o"};
        static const char* const wheres[] = {
            "", "", " WHERE d = 'p'", " WHERE d = 'q'", " WHERE e > 0", " WHERE o.b != NONE"};
        for (int i = 0; i < orders; ++i) {
            std::vector<std::pair<std::string, bool>> items{{g.of(paths), g.chance(50)}};
            if (g.chance(35)) items.emplace_back(g.chance(30) ? "id" : g.of(paths), g.chance(50));
            const std::string& first = items.front().first;
            // Each ordered path a projection of its own, or the first renamed over a value of
            // another kind.
            std::string rest;
            for (size_t k = 1; k < items.size(); ++k)
                if (items[k].first != first && items[k].first != "id")
                    rest += items[k].first + ", ";
            std::string head = "SELECT *";
            switch (g.pick(6)) {
                case 0:
                    head = fmt::format("SELECT {}, {}id", first, rest);
                    break;
                case 1:
                    // The rows are the values; their own fields are what the path walks.
                    if (items.size() == 1 && first.find('.') == std::string::npos)
                        head = fmt::format("SELECT VALUE {}", first);
                    break;
                case 2:
                    // Another value under the ordered name: none the index holds.
                    if (first == "e")
                        head = fmt::format("SELECT -e AS e, {}id", rest);
                    else if (first == "a")
                        head = fmt::format("SELECT a.b AS a, {}id", rest);
                    break;
                default:
                    break;
            }
            std::string cut;
            if (g.chance(80)) cut = fmt::format(" LIMIT {}", 1 + g.pick(6));
            if (g.chance(35)) cut += fmt::format(" START {}", g.pick(5));
            check_order(head, g.of(wheres), items, cut);
        }
        (void)run(fmt::format("REMOVE DATABASE {}", db_), "n", nullptr);
    }
};

// The seeds and sizes the environment asks for.
struct KindsSettings {
    std::vector<uint64_t> seeds{1, 2};
    int records = 40;
    int conds = 30;
};
KindsSettings kinds_settings() {
    KindsSettings k;
    if (const char* s = std::getenv("QVR_KINDS_ORACLE_SEED")) {
        k.seeds = {std::strtoull(s, nullptr, 10)};
    } else if (const char* n = std::getenv("QVR_KINDS_ORACLE_SEEDS")) {
        const uint64_t first =
            std::getenv("QVR_KINDS_ORACLE_FIRST")
                ? std::strtoull(std::getenv("QVR_KINDS_ORACLE_FIRST"), nullptr, 10)
                : 1;
        k.seeds.clear();
        for (uint64_t i = 0; i < std::strtoull(n, nullptr, 10); ++i) k.seeds.push_back(first + i);
    }
    if (const char* r = std::getenv("QVR_KINDS_ORACLE_RECORDS")) k.records = std::atoi(r);
    if (const char* c = std::getenv("QVR_KINDS_ORACLE_CONDITIONS")) k.conds = std::atoi(c);
    return k;
}

TEST_F(KindsOracle, ReadsCountsOrdersAndWritesAnswerAsTheScan) {
    const KindsSettings k = kinds_settings();
    for (uint64_t s : k.seeds) {
        run_seed(s, k.records, k.conds, 24);
    }
    fmt::print(
        "kinds oracle: {} seeds, reads {}, counts {}, orders {}, explains {} ({} indexed), writes "
        "{} ({} changing only forms), touched {}, rebuilds {}, findings {}\n",
        k.seeds.size(), total.reads, total.counts, total.orders, total.explains, total.indexed,
        total.writes, total.form_changes, total.touched, total.rebuilds, total.findings);
}

// Rows up to a LIMIT and after a START, ordered along paths that indexes hold, are those of
// the sort of the same rows without the indexes.
TEST_F(KindsOracle, OrdersAlongIndexedPathsAreTheSorts) {
    const KindsSettings k = kinds_settings();
    for (uint64_t s : k.seeds) run_order_seed(s, k.records, 2 * k.conds);
}

}  // namespace index_kinds_oracle_test
