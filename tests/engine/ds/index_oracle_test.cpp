// The table scan is the oracle of every index read. Generated tables whose indexed fields hold
// every kind of value (missing, NULL, booleans, equal numbers of each numeric type, texts,
// regexes that texts, uuids and links match, datetimes, uuids, record links, arrays with repeats
// and empty ones, objects, nested fields),
// under plain, unique, compound and count indexes defined before and after the records; then
// generated conditions and orders, each read through the indexes and again WITH NOINDEX:
// - the records, their ids, count() with and without GROUP ALL, and ordered reads with LIMIT and
//   START answer as the scan does;
// - UPDATE, UPSERT and DELETE through a condition touch the records the scan touches;
// - after random writes (bulk and single, INSERT IGNORE, blocks that cancel or throw half-way,
//   and writes by SET, MERGE, CONTENT, PATCH and UPSERT that change only the forms of a record's
//   numbers and zero coordinates, at any depth) every index holds, key by key and byte by byte,
//   the keys REBUILD INDEX writes, and still reads as the scan does; and a single statement's
//   records read back in the very forms it answered;
// - a condition, its negation and its being NONE or NULL part the table, and its count through
//   the indexes is the number of records whose !!(condition) the scan projects as true.
// Values come from every kind and its ends (the ends of each numeric type, astral and combining
// characters, datetimes within one second and with signed years, long durations, record ids
// holding numbers, ranges and geometries holding numbers and zeros of either sign); range bounds
// of any two kinds; lists of operands, empty ones too, under IN, INSIDE and every containment of
// lists with the field on either side; joins through a record link by equality, IN and ranges.
// Conditions are also drawn as trees over a pool of a few, so that one stands in several
// branches of AND and OR, in another numeric form, negated or compared as a value.
//
// Seeds 1, 2 and 3 run by default. QVR_ORACLE_SEEDS=N runs seeds 1..N, QVR_ORACLE_SEED=S runs
// seed S alone (every failure names its seed), QVR_ORACLE_RECORDS=R makes tables of R records
// (200) and QVR_ORACLE_CONDITIONS=C draws C conditions per seed (20; the write tests fewer).
// QVR_ORACLE_REBUILD_EACH_WRITE=1 compares the indexes with their rebuild after every random
// write on the full tables too, as EachWriteLeavesTheEntriesARebuildWrites always does on tables
// of at most 40 records, naming the write that left an index wrong. A seed stops after 20
// conditions that differ, so that the output stays readable.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/key/index/count.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/index/ma.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"
#include "tests/engine/ds/form_flip.hpp"

namespace index_oracle_test {

using catalogue_test::CatalogueTest;
using catalogue_test::key_text;
using namespace engine;
using namespace std::chrono_literals;

// The records of p that links point to: p:1 to p:7.
constexpr int kLinked = 7;

// Mismatches reported per seed and test before the seed stops.
constexpr int kMismatchCap = 20;

struct Settings {
    std::vector<uint64_t> seeds{1, 2, 3};
    int records = 200;
    int conditions = 20;  // drawn per seed by the read test, besides one of each shape
    bool rebuild_each_write = false;
};

Settings settings() {
    Settings s;
    if (const char* one = std::getenv("QVR_ORACLE_SEED")) {
        s.seeds = {std::strtoull(one, nullptr, 10)};
    } else if (const char* n = std::getenv("QVR_ORACLE_SEEDS")) {
        s.seeds.clear();
        for (uint64_t i = 1; i <= std::strtoull(n, nullptr, 10); ++i) s.seeds.push_back(i);
    }
    if (const char* r = std::getenv("QVR_ORACLE_RECORDS")) s.records = std::atoi(r);
    if (const char* c = std::getenv("QVR_ORACLE_CONDITIONS")) s.conditions = std::atoi(c);
    s.rebuild_each_write = std::getenv("QVR_ORACLE_REBUILD_EACH_WRITE") != nullptr;
    return s;
}

std::string join(const std::vector<std::string>& xs, const char* sep = ", ") {
    std::string out;
    for (const std::string& x : xs) out += (out.empty() ? "" : sep) + x;
    return out;
}

// At most `n` characters of `s`.
std::string clip(const std::string& s, size_t n = 300) {
    return s.size() <= n ? s : s.substr(0, n) + fmt::format("... ({} characters)", s.size());
}

// The items of an array value, each as query text; the whole value when it is no array.
std::vector<std::string> items_of(const sql::Value& v) {
    std::vector<std::string> out;
    if (const auto* a = v.get_if<sql::Array>()) {
        for (const sql::Value& item : a->items) out.push_back(item.to_string());
    } else {
        out.push_back("(not an array) " + v.to_string());
    }
    return out;
}

// What `got` holds that `want` lacks and the other way round, counting repeats; a few of each.
std::string multiset_difference(std::vector<std::string> got, std::vector<std::string> want,
                                const char* got_by = "through the index",
                                const char* want_by = "by the scan") {
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    std::vector<std::string> extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::string out = fmt::format("{} items {}, {} {}", got.size(), got_by, want.size(), want_by);
    const auto list = [&](const char* what, const std::vector<std::string>& xs) {
        if (xs.empty()) return;
        out += fmt::format("\n  {} {}:", xs.size(), what);
        for (size_t i = 0; i < xs.size() && i < 5; ++i) out += "\n    " + clip(xs[i], 200);
        if (xs.size() > 5) out += "\n    ...";
    };
    list((std::string("only ") + got_by).c_str(), extra);
    list((std::string("only ") + want_by).c_str(), missing);
    return out;
}

// The value at a dotted path of a record, as the query language reads it: a field of an
// object, each element's field of an array, NONE on anything else.
sql::Value at_path(const sql::Value& v, const std::vector<std::string>& path, size_t from = 0) {
    if (from == path.size()) return v;
    if (const auto* o = v.get_if<sql::Object>()) {
        const sql::Value* f = o->get(path[from]);
        return f ? at_path(*f, path, from + 1) : sql::Value();
    }
    if (const auto* a = v.get_if<sql::Array>()) {
        sql::Array out;
        for (const sql::Value& item : a->items) out.items.push_back(at_path(item, path, from));
        return sql::Value(std::move(out));
    }
    return sql::Value();
}

std::vector<std::string> split_path(const std::string& field) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t dot; (dot = field.find('.', start)) != std::string::npos; start = dot + 1)
        out.push_back(field.substr(start, dot - start));
    out.push_back(field.substr(start));
    return out;
}

// Random choices of one seed.
class Gen {
  public:
    explicit Gen(uint64_t seed) : rng_(seed) {}

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    template <size_t N>
    std::string of(const char* const (&items)[N]) {
        return items[pick(static_cast<int>(N))];
    }

    // A few numbers, each in any numeric type: 1, 1.0 and 1dec are one value; now and then one
    // where the types part (beyond a float's 53 bits, or a decimal fraction).
    std::string number() {
        if (pick(50) == 0) {
            // A float whose exact value holds more digits than its cast to a decimal keeps.
            static const char* const edges[] = {"9007199254740993",
                                                "9007199254740992.0",
                                                "9007199254740993dec",
                                                "0.1",
                                                "0.1dec",
                                                "1125899906842624.25",
                                                "1125899906842624.25dec",
                                                "1125899906842624.2dec"};
            return of(edges);
        }
        // The ends of each numeric type, whose keys begin with 0x00 or 0xFF bytes.
        if (pick(12) == 0) return extreme();
        const int v = pick(9) - 2;
        switch (pick(7)) {
            case 0:
                return fmt::format("{}.0", v);
            case 1:
                return fmt::format("{}.5", v);
            case 2:
                return fmt::format("{}dec", v);
            case 3:
                return fmt::format("{}.5dec", v);
            case 4:
                // Zero has a negative twin in the float and decimal types.
                return pick(3) == 0 ? (pick(2) ? "-0.0" : "-0dec") : fmt::format("{}", v);
            default:
                return fmt::format("{}", v);
        }
    }
    std::string extreme() {
        static const char* const ends[] = {"math::inf",
                                           "-math::inf",
                                           "NaN",
                                           "-0.0",
                                           "9223372036854775807",
                                           "-9223372036854775808",
                                           "9151314442816847872",
                                           "1.7976931348623157e308",
                                           "-1.7976931348623157e308",
                                           "8.98846567431158e307",
                                           "5.4861240687936887e303",
                                           "79228162514264337593543950335dec",
                                           "-79228162514264337593543950335dec",
                                           "0.0000000000000000000000000001dec",
                                           "-1234567890.123456789012345678dec"};
        return of(ends);
    }
    std::string text() {
        // Astral, combining and precomposed characters besides plain ones.
        static const char* const texts[] = {"'a'",      "'b'",          "'ab'",         "'c'",
                                            "''",       "'B'",          "'\U0001F600'", "'e\u0301'",
                                            "'\u00E9'", "'\U0010FFFF'", "'a\U0001F600'"};
        return of(texts);
    }
    std::string datetime() {
        // Fractions within one second, and years with a sign, whose texts sort otherwise.
        static const char* const times[] = {
            "d'2024-01-01T00:00:00Z'",        "d'2024-01-02T00:00:00Z'",
            "d'2024-01-01T12:00:00.5Z'",      "d'2024-01-01T00:00:00.5Z'",
            "d'2024-01-01T00:00:00.000001Z'", "d'-0001-01-01T00:00:00Z'",
            "d'-0002-06-01T00:00:00Z'",       "d'+10000-01-01T00:00:00Z'",
            "d'+100000-01-01T00:00:00Z'"};
        return of(times);
    }
    std::string duration() {
        static const char* const durations[] = {"0ns", "1s", "1h30m", "2w",
                                                "18446744073709551615s"};
        return of(durations);
    }
    std::string uuid() {
        return fmt::format("u'01900000-0000-7000-8000-00000000000{}'", 1 + pick(3));
    }
    // A link to one of the linked records, now and then to a record id holding a number.
    std::string link() {
        if (pick(10) == 0)
            return pick(2) ? fmt::format("p:[{}]", number())
                           : fmt::format("p:{{ x: {} }}", number());
        return fmt::format("p:{}", 1 + pick(kLinked));
    }

    // A regex that some texts, uuids or record ids of the other kinds match.
    std::string regex() {
        static const char* const patterns[] = {"/a/", "/^a$/",        "/b/",        "/^$/",
                                               "/./", "/\U0001F600/", "/01900000/", "/^p:1$/"};
        return of(patterns);
    }

    // Any value but an array, an object or NONE.
    // A coordinate: a zero of either sign now and then. No NaN: a geometry holding one has no
    // order, and the ordered reads would meet it in any order.
    std::string coordinate() {
        static const char* const cs[] = {"0.0", "-0.0", "1.0", "-2.5"};
        return of(cs);
    }
    // A range or a geometry, holding numbers and zeros of either sign in any form.
    std::string shape() {
        switch (pick(6)) {
            case 0:
                return fmt::format("{}..{}", number(), number());
            case 1:
                return pick(2) ? fmt::format("{}..", number()) : fmt::format("..={}", number());
            case 2:
                return fmt::format("p:[{}]..[{}]", number(), number());
            case 3:
                return fmt::format("({}, {})", coordinate(), coordinate());
            default:
                return fmt::format("{{ type: 'LineString', coordinates: [[{}, {}], [{}, {}]] }}",
                                   coordinate(), coordinate(), coordinate(), coordinate());
        }
    }

    std::string scalar() {
        if (pick(16) == 0) return shape();
        switch (pick(16)) {
            case 15:
                return regex();
            case 14:
                return duration();
            case 0:
                return "NULL";
            case 1:
                return pick(2) ? "true" : "false";
            case 2:
            case 3:
                return text();
            case 4:
                return datetime();
            case 5:
                return uuid();
            case 6:
                return link();
            default:
                return number();
        }
    }
    // An array of up to four scalars, often with repeats; now and then one nested.
    std::string array() {
        const int n = pick(5);
        std::vector<std::string> xs;
        for (int i = 0; i < n; ++i) {
            if (!xs.empty() && chance(40))
                xs.push_back(xs[pick(static_cast<int>(xs.size()))]);
            else if (chance(8))
                xs.push_back(fmt::format("[{}]", scalar()));
            else
                xs.push_back(scalar());
        }
        return "[" + join(xs) + "]";
    }
    std::string object() {
        switch (pick(3)) {
            case 0:
                return "{}";
            case 1:
                return fmt::format("{{ x: {} }}", scalar());
            default:
                return fmt::format("{{ x: {}, y: 1 }}", scalar());
        }
    }
    // A value of a general field: NONE (no value) now and then.
    std::optional<std::string> any() {
        const int r = pick(100);
        if (r < 8) return std::nullopt;
        if (r < 20) return array();
        if (r < 25) return object();
        return scalar();
    }
    // An operand of a condition on a general field.
    std::string operand() {
        const int r = pick(100);
        if (r < 5) return "NONE";
        if (r < 10) return array();
        if (r < 12) return object();
        return scalar();
    }

    // A value that no other `distinct` of another base equals, in any of the kinds.
    struct Distinct {
        std::string text;
        std::optional<int64_t> integer;  // its value when it is an integral number
    };
    Distinct distinct(int64_t base) {
        switch (pick(7)) {
            case 0:
                return {fmt::format("{}", 3 * base), 3 * base};
            case 1:
                return {fmt::format("{}.0", 3 * base + 1), 3 * base + 1};
            case 2:
                return {fmt::format("{}dec", 3 * base + 2), 3 * base + 2};
            case 3:
                return {fmt::format("'u{}'", base), std::nullopt};
            case 4:
                return {fmt::format("d'2024-03-{:02}T{:02}:{:02}:{:02}Z'", 1 + base / 86400 % 28,
                                    base / 3600 % 24, base / 60 % 60, base % 60),
                        std::nullopt};
            case 5:
                return {fmt::format("u'01900000-0000-7000-8000-{:012x}'", base), std::nullopt};
            default:
                return {fmt::format("{}.5", 3 * base), std::nullopt};
        }
    }
    // An integer written as any numeric type.
    std::string as_any_number(int64_t v) {
        switch (pick(3)) {
            case 0:
                return fmt::format("{}", v);
            case 1:
                return fmt::format("{}.0", v);
            default:
                return fmt::format("{}dec", v);
        }
    }

    std::mt19937_64& rng() { return rng_; }

  private:
    std::mt19937_64 rng_;
};

// The indexes of table t; each seed defines them in its own order, some before the records are
// written and the others after.
struct IndexDef {
    const char* name;
    const char* body;
};
const IndexDef kIndexes[] = {
    {"ia", "FIELDS a"},
    {"iak", "FIELDS a, k"},
    {"in", "FIELDS n"},
    {"iox", "FIELDS o.x"},
    {"iu", "FIELDS u UNIQUE"},
    {"ibc", "FIELDS b, c"},
    {"ivw", "FIELDS v, w UNIQUE"},
    {"itags", "FIELDS tags[*]"},
    {"itag", "FIELDS tags"},
    {"il", "FIELDS l"},
    {"im", "FIELDS m"},
    {"total", "COUNT"},
};

class IndexOracle : public CatalogueTest {
  protected:
    // One generated table: what its records were made of, what the tests draw operands from.
    struct Table {
        std::vector<Gen::Distinct> u;   // the u of each record tried, when it had one
        std::vector<int64_t> existing;  // ids of the records whose CREATE succeeded
        int next_id = 0;
        bool unique_before = false;  // iu defined before the records
        bool compound_unique_before = false;
        // Whether u, c and o.x may hold arrays: an index holding one serves no range or order,
        // so half the seeds leave them out (a and tags always hold some; n never does).
        bool arrays = true;
    };

    // Starts seed `seed` in a database of its own.
    void begin_seed(uint64_t seed, const char* test) {
        seed_ = seed;
        db_ = fmt::format("{}_{}", test, seed);
        mismatches_ = 0;
        writes_.clear();
        gen_.emplace(seed * 7919 + std::hash<std::string>{}(test) % 1000);
        run(fmt::format("DEFINE NAMESPACE n; DEFINE DATABASE {}", db_), "n", nullptr);
    }
    std::vector<std::string> q(const std::string& text) { return run(text, "n", db_.c_str()); }
    std::string q1(const std::string& text) {
        auto out = q(text);
        return out.empty() ? std::string("no response") : out.back();
    }
    sql::Value v1(const std::string& text) {
        auto out = values(text, "n", db_.c_str());
        return out.empty() ? sql::Value(std::string("no response")) : std::move(out.back());
    }
    bool capped() const { return mismatches_ >= kMismatchCap; }
    // One statement that answered otherwise through the indexes than by the scan.
    void differ(const std::string& indexed, const std::string& scanned, std::string detail) {
        pending_.push_back({indexed + "\n    " + scanned, std::move(detail)});
    }
    // The statements of condition `cond` that differed, as one failure while the seed is
    // under its cap: the first in full, the others by their first line.
    void report(const std::string& cond) {
        if (pending_.empty()) return;
        const std::vector<Finding> found = std::move(pending_);
        pending_.clear();
        if (++mismatches_ > kMismatchCap) return;
        SCOPED_TRACE(fmt::format("seed {}: WHERE {}", seed_, cond));
        const auto indent = [](std::string s) {
            for (size_t p = 0; (p = s.find('\n', p)) != std::string::npos; p += 3)
                s.replace(p, 1, "\n   ");
            return "    " + s;
        };
        std::string text =
            fmt::format("seed {}: {} statement(s) differ from the scan\n  {}\n{}", seed_,
                        found.size(), found[0].statements, indent(found[0].detail));
        for (size_t i = 1; i < found.size(); ++i)
            text += fmt::format("\n  {}\n      {}", found[i].statements,
                                clip(found[i].detail.substr(0, found[i].detail.find('\n')), 200));
        ADD_FAILURE() << text;
        if (mismatches_ == kMismatchCap)
            ADD_FAILURE() << fmt::format("seed {}: stopped after {} conditions that differ", seed_,
                                         kMismatchCap);
    }
    Gen& g() { return *gen_; }

    // A record's fields as `SET` assignments; `uniques` gives it its unique values.
    std::string assignments(Table& t, int64_t id, bool uniques = true) {
        std::vector<std::string> set;
        const auto put = [&](const char* f, const std::optional<std::string>& v) {
            if (v) set.push_back(fmt::format("{} = {}", f, *v));
        };
        put("a", g().any());
        put("n", g().chance(8) ? std::nullopt : std::optional(g().scalar()));
        // o: an object whose x holds any value, or no object at all.
        {
            const int r = g().pick(100);
            std::optional<std::string> o;
            if (r < 10)
                o = std::nullopt;
            else if (r < 14)
                o = "'flat'";
            else if (r < 18 && t.arrays)
                o = fmt::format("[{{ x: {} }}, {{ x: {} }}]", g().scalar(), g().scalar());
            else if (r < 22)
                o = "{ y: 1 }";
            else
                o = fmt::format("{{ x: {} }}",
                                t.arrays && g().chance(12) ? g().array() : g().scalar());
            put("o", o);
        }
        if (uniques) {
            put("u", unique_value(t, id));
            // v and w: the pair is unique; w alone almost always differs.
            static const char* const vs[] = {"'p'", "'q'", "1", "1.0", "NULL"};
            std::optional<std::string> v =
                g().chance(10) ? std::nullopt : std::optional(g().of(vs));
            std::optional<std::string> w = g().distinct(id + 600000).text;
            if (g().chance(8)) w = g().chance(50) ? std::optional<std::string>() : "NULL";
            // Defined afterwards, the index must build: a pair that is all NONE or NULL is not
            // indexed, any other repeats a pair only where w is NONE or NULL.
            if (!t.compound_unique_before && (!w || *w == "NULL"))
                v = g().chance(50) ? std::optional<std::string>() : "NULL";
            put("v", v);
            put("w", w);
        }
        static const char* const bs[] = {"'x'", "'y'", "'z'", "1", "1.0", "NULL"};
        put("b", g().chance(10) ? std::nullopt : std::optional(g().of(bs)));
        {
            const int r = g().pick(100);
            put("c", r < 10               ? std::nullopt
                     : r < 15             ? std::optional<std::string>("'a'")
                     : r < 20 && t.arrays ? std::optional(fmt::format("[{0}, {0}]", g().number()))
                                          : std::optional(g().number()));
        }
        if (!g().chance(5)) put("k", std::to_string(g().pick(10)));
        {
            const int r = g().pick(100);
            static const char* const tags[] = {"'a'", "'b'", "'c'", "'d'", "1", "1.0", "/^a/"};
            std::optional<std::string> tv;
            if (r < 10) {
                tv = std::nullopt;
            } else if (r < 15) {
                tv = "'a'";
            } else {
                std::vector<std::string> xs;
                for (int i = g().pick(5); i > 0; --i) xs.push_back(g().of(tags));
                tv = "[" + join(xs) + "]";
            }
            put("tags", tv);
        }
        if (!g().chance(20)) put("l", g().link());
        // m, a link every record holds, is read through joins; l, an optional one, is not.
        put("m", g().link());
        return join(set);
    }

    // The u of a new record: a value of its own in most cases; while iu already stands, now and
    // then one another record has (in another numeric type, too), or an array (with a repeat,
    // which the record itself refuses).
    std::optional<std::string> unique_value(Table& t, int64_t id) {
        const int r = g().pick(100);
        if (r < 8) return std::nullopt;
        if (r < 13) return std::string("NULL");
        if (t.unique_before && r < 17 && !t.u.empty()) {
            const Gen::Distinct& other = t.u[g().pick(static_cast<int>(t.u.size()))];
            return other.integer ? g().as_any_number(*other.integer) : other.text;
        }
        if (r < 20 && t.arrays) {
            const std::string x = g().distinct(id + 200000).text;
            if (t.unique_before && g().chance(30)) return fmt::format("[{0}, {0}]", x);
            return fmt::format("[{}, {}]", x, g().distinct(id + 400000).text);
        }
        Gen::Distinct d = g().distinct(id);
        t.u.push_back(d);
        return d.text;
    }

    // An operand for a condition on u: mostly a value some record holds, in any numeric type.
    std::string unique_operand(const Table& t) {
        const int r = g().pick(100);
        if (r < 8) return "NONE";
        if (r < 16) return "NULL";
        if (t.u.empty() || r < 24) return g().distinct(g().pick(t.next_id + 5)).text;
        const Gen::Distinct& d = t.u[g().pick(static_cast<int>(t.u.size()))];
        return d.integer && g().chance(60) ? g().as_any_number(*d.integer) : d.text;
    }

    // The tables, the indexes before, `records` records, the indexes after (some of them built
    // in the background, waited for). False when the set-up failed.
    bool make_table(Table& t, int records) {
        std::vector<std::string> setup =
            q("DEFINE TABLE p SCHEMALESS; DEFINE INDEX pname ON p FIELDS name; "
              "DEFINE INDEX pcode ON p FIELDS code UNIQUE; "
              "DEFINE TABLE t SCHEMALESS; DEFINE FIELD l ON t TYPE option<record<p>>; "
              "DEFINE FIELD m ON t TYPE record<p>; "
              "CREATE p:1 SET name = 'ann', code = 3; CREATE p:2 SET name = 'bob', code = 1.5; "
              "CREATE p:3 SET name = 'ann', code = 'c'; CREATE p:4 SET name = 2, code = 7dec; "
              "CREATE p:5 SET name = 1.5dec, code = math::inf; "
              "CREATE p:6 SET name = math::inf, code = d'2024-01-01T00:00:00.5Z'; "
              "CREATE p:7 SET name = d'2024-01-01T00:00:00Z', code = NULL");
        for (const std::string& s : setup)
            if (s.find("Error") != std::string::npos || s.find("failed") != std::string::npos) {
                ADD_FAILURE() << "seed " << seed_ << ": set-up: " << s;
                return false;
            }
        t.arrays = g().chance(50);
        std::vector<IndexDef> order(std::begin(kIndexes), std::end(kIndexes));
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[g().pick(static_cast<int>(i))]);
        std::vector<IndexDef> before, after;
        for (const IndexDef& d : order) (g().chance(50) ? before : after).push_back(d);
        for (const IndexDef& d : before) {
            if (std::string(d.name) == "iu") t.unique_before = true;
            if (std::string(d.name) == "ivw") t.compound_unique_before = true;
        }
        for (const IndexDef& d : before)
            if (!define_index(d, false)) return false;
        std::string text;
        for (int i = 0; i < records; ++i)
            text += fmt::format("CREATE t:{} SET {};", i, assignments(t, i));
        t.next_id = records;
        const std::vector<std::string> out = q(text);
        if (out.size() != static_cast<size_t>(records)) {
            ADD_FAILURE() << "seed " << seed_ << ": " << out.size() << " responses to " << records
                          << " CREATEs: " << clip(out.empty() ? "" : out[0]);
            return false;
        }
        // A CREATE refused by a unique index leaves no record.
        for (int i = 0; i < records; ++i) {
            if (out[i].rfind("[{", 0) == 0) {
                t.existing.push_back(i);
            } else if (out[i].find("already contains") == std::string::npos) {
                ADD_FAILURE() << "seed " << seed_ << ": CREATE t:" << i << ": " << out[i];
                return false;
            }
        }
        for (const IndexDef& d : after)
            if (!define_index(d, g().chance(40))) return false;
        return true;
    }

    bool define_index(const IndexDef& d, bool concurrently) {
        const std::string def = fmt::format("DEFINE INDEX {} ON t {}{}", d.name, d.body,
                                            concurrently ? " CONCURRENTLY" : "");
        const std::string got = q1(def);
        if (got != "NONE") {
            ADD_FAILURE() << "seed " << seed_ << ": " << def << ": " << got;
            return false;
        }
        if (concurrently && !await_ready(d.name)) {
            ADD_FAILURE() << "seed " << seed_ << ": " << def
                          << " never built: " << q1(fmt::format("INFO FOR INDEX {} ON t", d.name));
            return false;
        }
        return true;
    }

    // Waits for the background build of `ix` to be ready.
    bool await_ready(const std::string& ix) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        do {
            if (q1(fmt::format("INFO FOR INDEX {} ON t", ix)).find("status: 'ready'") !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // No two records hold equal values on a unique index (equal as conditions compare them,
    // whatever their numeric types), and no record holds one twice: the scan's own values are
    // the oracle of what the index refused.
    void check_unique(const char* when) {
        const sql::Value rows = v1("SELECT id, u, v, w FROM t WITH NOINDEX");
        const auto* all = rows.get_if<sql::Array>();
        if (all == nullptr) {
            ADD_FAILURE() << "seed " << seed_ << ": " << rows.to_string();
            return;
        }
        struct Held {
            sql::Value value;
            std::string id;
        };
        std::vector<Held> us, vws;
        for (const sql::Value& r : all->items) {
            const std::string id = at_path(r, {"id"}).to_string();
            const sql::Value u = at_path(r, {"u"});
            if (const auto* xs = u.get_if<sql::Array>()) {
                for (const sql::Value& x : xs->items)
                    if (!x.is_nullish()) us.push_back({x, id});
            } else if (!u.is_nullish()) {
                us.push_back({u, id});
            }
            const sql::Value v = at_path(r, {"v"}), w = at_path(r, {"w"});
            if (!v.is_nullish() || !w.is_nullish())
                vws.push_back({sql::Value(sql::Array({v, w})), id});
        }
        for (const auto& [ix, held] : {std::pair{"iu", &us}, std::pair{"ivw", &vws}}) {
            std::vector<std::string> twice;
            for (size_t i = 0; i < held->size(); ++i)
                for (size_t j = i + 1; j < held->size(); ++j)
                    if ((*held)[i].value.partial_cmp((*held)[j].value) ==
                        std::partial_ordering::equivalent)
                        twice.push_back(fmt::format("{} holds {}, {} holds {}", (*held)[i].id,
                                                    (*held)[i].value.to_string(), (*held)[j].id,
                                                    (*held)[j].value.to_string()));
            if (twice.empty()) continue;
            std::string text =
                fmt::format("seed {}: unique index {} {} holds a value twice:", seed_, ix, when);
            for (size_t i = 0; i < twice.size() && i < 5; ++i) text += "\n  " + twice[i];
            if (twice.size() > 5) text += fmt::format("\n  ... {} pairs in all", twice.size());
            ADD_FAILURE() << text;
        }
    }

    // ---- conditions

    std::string field_operand(const std::string& field, const Table& t) {
        if (field == "u") return unique_operand(t);
        if (field == "k") return std::to_string(g().pick(11) - 1);
        if (field == "b") {
            static const char* const bs[] = {"'x'", "'y'", "1", "1dec", "NULL", "NONE"};
            return g().of(bs);
        }
        if (field == "c") return g().chance(90) ? g().number() : g().operand();
        if (field == "v") {
            static const char* const vs[] = {"'p'", "'q'", "1", "1.0", "NULL", "NONE"};
            return g().of(vs);
        }
        if (field == "w") {
            return g().chance(80) ? g().distinct(g().pick(t.next_id + 5) + 600000).text
                                  : g().operand();
        }
        return g().operand();
    }

    // A comparison of one field.
    std::string comparison(const std::string& field, const Table& t) {
        static const char* const ops[] = {"=", "==", "!=", "<", "<=", ">", ">="};
        const std::string op = g().of(ops);
        const std::string v = field_operand(field, t);
        return g().chance(20) ? fmt::format("{} {} {}", v, op, field)
                              : fmt::format("{} {} {}", field, op, v);
    }
    // Two brackets that make a range, bounds of one kind.
    std::string range(const std::string& field, const Table& t) {
        static const char* const low[] = {">", ">="};
        static const char* const high[] = {"<", "<="};
        std::string lo, hi;
        if (g().chance(30)) {
            // Bounds of any two kinds.
            lo = g().operand();
            hi = g().operand();
        } else if (field == "u") {
            lo = unique_operand(t);
            hi = unique_operand(t);
        } else if (g().chance(70)) {
            lo = g().number();
            hi = g().number();
        } else if (g().chance(50)) {
            lo = g().text();
            hi = g().text();
        } else {
            lo = g().datetime();
            hi = g().datetime();
        }
        return fmt::format("({} {} {}) AND ({} {} {})", field, g().of(low), lo, field, g().of(high),
                           hi);
    }
    // A list of operands, empty now and then.
    std::string list(const std::string& field, const Table& t) {
        std::vector<std::string> xs;
        for (int i = g().pick(5) - 1; i >= 0; --i) xs.push_back(field_operand(field, t));
        return "[" + join(xs) + "]";
    }

    std::string leaf(const Table& t) {
        static const char* const general[] = {"a", "a", "n", "n", "o.x", "u",
                                              "u", "b", "c", "v", "w",   "k"};
        const std::string f = g().of(general);
        static const char* const tag_values[] = {"'a'", "'b'", "'d'", "1", "1dec", "'z'"};
        const auto tag = [&] { return g().of(tag_values); };
        switch (g().pick(26)) {
            case 24: {
                // The containment of lists, the field on either side.
                static const char* const ops[] = {"CONTAINSALL", "CONTAINSANY", "CONTAINSNONE"};
                static const char* const insides[] = {"ALLINSIDE", "ANYINSIDE", "NONEINSIDE"};
                return g().chance(50) ? fmt::format("{} {} {}", f, g().of(ops), list(f, t))
                                      : fmt::format("{} {} {}", list(f, t), g().of(insides), f);
            }
            case 25:
                // A compound index's first column in a list, and a condition on its next.
                return fmt::format("a IN {} AND k {} {}", list("a", t), g().chance(50) ? "=" : ">",
                                   g().pick(10));
            case 22:
            case 23:
                return g().chance(50) ? fmt::format("{} INSIDE tags[*]", tag())
                                      : fmt::format("tags[*] CONTAINS {}", tag());
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                return comparison(f, t);
            case 5:
                return fmt::format("{} IN {}", f, list(f, t));
            case 6:
                return fmt::format("{} NOT IN {}", f, list(f, t));
            case 7:
                return fmt::format("{} INSIDE {}", f, list(f, t));
            case 8:
                return fmt::format("{} CONTAINS {}", list(f, t), f);
            case 9:
            case 10: {
                static const char* const ranged[] = {"n", "n", "a", "o.x", "u", "c", "k"};
                return range(g().of(ranged), t);
            }
            case 11: {
                switch (g().pick(8)) {
                    case 0:
                        return fmt::format("tags CONTAINS {}", tag());
                    case 1:
                        return fmt::format("tags[*] CONTAINS {}", tag());
                    case 2:
                        return fmt::format("{} INSIDE tags[*]", tag());
                    case 3:
                        return fmt::format("{} INSIDE tags", tag());
                    case 4:
                        return fmt::format("tags CONTAINSANY [{}, {}]", tag(), tag());
                    case 5:
                        return fmt::format("tags CONTAINSALL [{}, {}]", tag(), tag());
                    case 6:
                        return fmt::format("[{}, {}] ANYINSIDE tags", tag(), tag());
                    default:
                        return fmt::format("tags = {}", tag());
                }
            }
            case 12:
                return g().chance(50)
                           ? fmt::format("a CONTAINS {}", g().scalar())
                           : fmt::format("a CONTAINSANY [{}, {}]", g().scalar(), g().scalar());
            case 13: {
                static const char* const low[] = {">", ">="};
                static const char* const high[] = {"<", "<="};
                static const char* const links[] = {"l", "m", "m"};
                const std::string l = g().of(links);
                switch (g().pick(9)) {
                    case 4:
                        return fmt::format("{}.name {} {}", l, g().of(low), g().scalar());
                    case 5:
                        return fmt::format("{}.name {} {}", l, g().of(high), g().scalar());
                    case 6:
                        return fmt::format("{0}.name {1} {2} AND {0}.name {3} {4}", l, g().of(low),
                                           g().scalar(), g().of(high), g().scalar());
                    case 7:
                        return fmt::format("{}.code {} {}", l, g().of(low), g().scalar());
                    case 8:
                        return fmt::format("{}.name IN [{}, {}]", l, g().scalar(), g().scalar());
                    case 0:
                        return fmt::format("{}.name = '{}'", l, g().chance(60) ? "ann" : "bob");
                    case 1:
                        return fmt::format("{} = {}", l, g().link());
                    case 2:
                        return fmt::format("{} IN [{}, {}]", l, g().link(), g().link());
                    default:
                        return fmt::format("{}.name IN ['ann', 'zed']", l);
                }
            }
            case 14:
            case 15:
                // A prefix of the compound index and a condition on its next column.
                return fmt::format("b = {} AND {}", field_operand("b", t),
                                   g().chance(50) ? comparison("c", t) : range("c", t));
            case 16:
                return fmt::format("v = {} AND w = {}", field_operand("v", t),
                                   field_operand("w", t));
            case 17:
                return fmt::format("a = {} AND k {} {}", g().operand(), g().chance(50) ? "=" : ">",
                                   g().pick(10));
            case 18: {
                static const char* const nones[] = {"NONE", "NULL"};
                static const char* const eqs[] = {"=", "!=", "==", "IS", "IS NOT"};
                static const char* const fields[] = {"a", "u", "o.x", "c", "v", "w"};
                return fmt::format("{} {} {}", g().of(fields), g().of(eqs), g().of(nones));
            }
            case 19:
                return fmt::format("u IN {}", list("u", t));
            case 20:
                return fmt::format("k = {}", g().pick(10));
            default:
                return comparison("o.x", t);
        }
    }

    // One condition of each shape where an index read has a case of its own (values the
    // index holds otherwise than the scan compares them, or plans that unite or narrow), with
    // generated operands, so that every seed meets each of them.
    std::vector<std::string> shapes(const Table& t) {
        const auto b = [&] { return field_operand("b", t); };
        static const char* const nones[] = {"NONE", "NULL"};
        return {
            fmt::format("u = {}", g().of(nones)),
            fmt::format("u IN [{}, {}]", unique_operand(t), g().of(nones)),
            fmt::format("u = {}", unique_operand(t)),
            fmt::format("v {} 'q'", g().chance(50) ? "<" : "<="),
            fmt::format("v = {}", g().of(nones)),
            fmt::format("tags[*] CONTAINS {}", g().chance(50) ? "1" : "1dec"),
            fmt::format("n = {}", g().chance(50) ? "0" : "0dec"),
            fmt::format("n >= {}", g().chance(50) ? "0" : "0.0"),
            fmt::format("n = {} AND b = {}", g().number(), b()),
            fmt::format("n = {} OR b = {}", g().number(), b()),
            fmt::format("l IN [{0}, {0}]", g().link()),
            fmt::format("n > {} AND n > {}", g().number(), g().number()),
            fmt::format("n {} {}", g().chance(50) ? ">" : "<=", g().number()),
            fmt::format("n IN [{0}, {0}]", g().number()),
            fmt::format("b = {} AND c > {}", b(), g().number()),
            fmt::format("b = {} AND c > {}", g().chance(50) ? "1" : "1dec", g().number()),
            fmt::format("(n >= {}) AND (n < {})", g().number(), g().number()),
            fmt::format("n {} NONE", g().chance(50) ? ">" : "<"),
            "n = 'nothing'",
            fmt::format("o.x INSIDE [{}, {}]", g().scalar(), g().scalar()),
            fmt::format("l.name = '{}'", g().chance(50) ? "ann" : "bob"),
            // Joins through a record link, and bounds of two kinds.
            fmt::format("m.name = {}", g().scalar()),
            fmt::format("m.name IN [{}, 'ann']", g().number()),
            fmt::format("m.name > {}", g().number()),
            fmt::format("m.name >= {} AND m.name < {}", g().number(), g().scalar()),
            fmt::format("m.code > {}", g().scalar()),
            fmt::format("n > {} AND n < {}", g().number(), g().text()),
            fmt::format("n > NULL AND n <= {}", g().number()),
            fmt::format("n >= {} AND n < {}", g().scalar(), g().scalar()),
            fmt::format("b = {} AND c > {} AND c < 'b'", b(), g().number()),
            fmt::format("n >= {}", g().extreme()),
            fmt::format("a > {} AND a < {}", g().datetime(), g().datetime()),
        };
    }

    std::string condition(const Table& t, int depth = 0) {
        if (depth >= 2 || g().chance(45)) return leaf(t);
        switch (g().pick(10)) {
            case 0:
            case 1:
            case 2:
                return fmt::format("({}) AND ({})", condition(t, depth + 1),
                                   condition(t, depth + 1));
            case 3:
            case 4:
            case 5:
                return fmt::format("({}) OR ({})", condition(t, depth + 1),
                                   condition(t, depth + 1));
            case 6:
                return fmt::format("!({})", condition(t, depth + 1));
            case 7:
                return fmt::format("NOT ({})", condition(t, depth + 1));
            case 8:
                return fmt::format("{} AND k != {}", leaf(t), g().pick(10));
            default:
                return fmt::format("{} OR {}", leaf(t), leaf(t));
        }
    }

    // ---- condition trees over a pool

    // An integer literal of `leaf` (none inside a text, a record id, a datetime, a uuid or a
    // longer number) in another numeric form of the same value, now and then.
    std::string reform_numbers(const std::string& leaf) {
        static const std::regex integer(R"((^|[^\w:'.+\-])(-?\d{1,6})(?![\w.:]))");
        std::string out;
        auto from = leaf.cbegin();
        for (std::sregex_iterator it(leaf.begin(), leaf.end(), integer), end; it != end; ++it) {
            const std::smatch& m = *it;
            out.append(from, m[2].first);
            static const char* const forms[] = {"{}.0", "{}f", "{}dec", "{}.0f", "{}"};
            out += fmt::format(fmt::runtime(g().of(forms)), m[2].str());
            from = m[2].second;
        }
        out.append(from, leaf.cend());
        return out;
    }

    // A condition an index may serve alone: a comparison, a range or a list on the first
    // column of an index. Ranges mostly over n, whose index never holds the arrays that keep
    // ranges from the others; equalities and lists over the others too.
    std::string served_leaf(const Table& t) {
        static const char* const ranged[] = {"n", "n", "n", "n", "o.x"};
        static const char* const listed[] = {"n", "a", "u", "o.x"};
        switch (g().pick(6)) {
            case 0: {
                const std::string f = g().of(listed);
                return fmt::format("{} IN {}", f, list(f, t));
            }
            case 1: {
                const std::string f = g().of(listed);
                const std::string v = field_operand(f, t);
                return g().chance(20) ? fmt::format("{} = {}", v, f) : fmt::format("{} = {}", f, v);
            }
            case 2:
                return range(g().of(ranged), t);
            default: {
                static const char* const ops[] = {"<", "<=", ">", ">="};
                const std::string f = g().of(ranged);
                const std::string v = g().chance(80) ? g().number() : field_operand(f, t);
                return g().chance(20) ? fmt::format("{} {} {}", v, g().of(ops), f)
                                      : fmt::format("{} {} {}", f, g().of(ops), v);
            }
        }
    }

    // A comparison of `f` (whose index never holds arrays) with a number, or a list of them.
    std::string bound_of(const std::string& f) {
        static const char* const ops[] = {"<", "<=", ">", ">=", "=", "<", ">"};
        if (g().chance(15)) return fmt::format("{} IN [{}, {}]", f, g().number(), g().number());
        const std::string op = g().of(ops);
        return g().chance(20) ? fmt::format("{} {} {}", g().number(), op, f)
                              : fmt::format("{} {} {}", f, op, g().number());
    }

    // A few conditions that the trees of one draw share: in half the draws all on n, whose
    // bounds then narrow and widen each other; in a quarter each served by an index, so that a
    // tree of them reads the indexes; else of any kind.
    std::vector<std::string> condition_pool(const Table& t) {
        std::vector<std::string> pool;
        const int kind = g().pick(4) % 3;
        for (int i = 2 + g().pick(3); i > 0; --i) {
            if (kind == 0)
                pool.push_back(bound_of("n"));
            else
                pool.push_back(kind == 1 || g().chance(50) ? served_leaf(t) : leaf(t));
        }
        return pool;
    }

    // A tree whose leaves come from `pool`: one condition stands in several branches of AND and
    // OR at several depths, now and then in another numeric form, negated or compared as a
    // value, beside conditions no index serves.
    std::string pooled_tree(const std::vector<std::string>& pool, int depth = 0) {
        const auto member = [&] {
            std::string c = pool[g().pick(static_cast<int>(pool.size()))];
            return g().chance(25) ? reform_numbers(c) : c;
        };
        if (depth >= 3 || g().chance(30)) {
            if (g().chance(6)) {
                static const char* const unserved[] = {"type::is::number(a)", "k IS NONE", "true",
                                                       "k != 3"};
                return g().of(unserved);
            }
            return member();
        }
        const auto sub = [&] { return "(" + pooled_tree(pool, depth + 1) + ")"; };
        // A negation, which no index serves, is drawn seldom: one makes the whole tree a scan.
        // A conjunction whose member stands again elsewhere, often.
        switch (g().chance(25) ? 1 : g().pick(g().chance(80) ? 8 : 12)) {
            case 0:
                return sub() + " AND " + sub();
            case 1: {
                // Bare, the members of a conjunction stand in one group; one of them stands
                // again in another branch.
                const std::string x = member(), y = member();
                return "(" + x + " AND " + y + ") OR " +
                       (g().chance(50) ? sub() : "(" + (g().chance(50) ? x : y) + ")");
            }
            case 2:
                return sub() + " OR " + member() + " AND " + member() +
                       (g().chance(50) ? " AND " + member() : "");
            case 3:
            case 4:
                return sub() + " OR " + sub();
            case 5:
                return member() + " OR " + sub();
            case 6:
                return sub() + " OR " + sub() + " OR " + sub();
            case 7:
                return sub() + " AND " + sub() + " OR " + sub();
            case 8:
                // Without brackets, AND binds the closer.
                return member() + " OR " + member() + " AND " + member();
            case 9:
                return (g().chance(50) ? "!" : "NOT ") + sub();
            default: {
                static const char* const as_values[] = {"{} = false", "{} != true", "{} IS true",
                                                        "{} == true"};
                return fmt::format(fmt::runtime(g().of(as_values)), sub());
            }
        }
    }

    // ---- reads

    // The statement through the indexes and WITH NOINDEX, compared as text.
    void expect_same_text(const std::string& indexed, const std::string& scanned) {
        const sql::Value a = v1(indexed);
        const sql::Value b = v1(scanned);
        if (a.to_string() == b.to_string()) return;
        std::string detail;
        if (a.get_if<sql::Array>() && b.get_if<sql::Array>()) {
            const auto x = items_of(a), y = items_of(b);
            size_t i = 0;
            while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
            const std::string both = a.to_string() + b.to_string();
            if (both.size() < 200)
                return differ(indexed, scanned,
                              fmt::format("index: {}, scan: {}", a.to_string(), b.to_string()));
            detail = multiset_difference(x, y) +
                     fmt::format("\nfirst difference at {}:\n  index: {}\n  scan:  {}", i,
                                 i < x.size() ? clip(x[i], 200) : "(end)",
                                 i < y.size() ? clip(y[i], 200) : "(end)");
        } else {
            detail = fmt::format("index: {}\nscan:  {}", clip(a.to_string()), clip(b.to_string()));
        }
        differ(indexed, scanned, detail);
    }
    // The same, as multisets of items: for statements whose order is open.
    void expect_same_items(const std::string& indexed, const std::string& scanned) {
        const auto x = items_of(v1(indexed));
        const auto y = items_of(v1(scanned));
        auto xs = x, ys = y;
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
        if (xs != ys) differ(indexed, scanned, multiset_difference(x, y));
    }

    // An ordered read where ties on `field` may come in either order: the ordered values agree
    // position by position, and every row is one of the full scan's rows, once.
    void expect_same_order(const std::string& indexed, const std::string& scanned,
                           const std::string& field, const sql::Value& all_rows) {
        const sql::Value a = v1(indexed);
        const sql::Value b = v1(scanned);
        if (a.to_string() == b.to_string()) return;
        const auto* x = a.get_if<sql::Array>();
        const auto* y = b.get_if<sql::Array>();
        std::string problem;
        if (x == nullptr || y == nullptr) {
            problem = fmt::format("index: {}\nscan:  {}", clip(a.to_string()), clip(b.to_string()));
        } else if (x->size() != y->size()) {
            problem = multiset_difference(items_of(a), items_of(b));
        } else {
            const std::vector<std::string> path = split_path(field);
            std::map<std::string, std::string> rows;
            if (const auto* all = all_rows.get_if<sql::Array>())
                for (const sql::Value& r : all->items)
                    rows.emplace(at_path(r, {"id"}).to_string(), r.to_string());
            std::set<std::string> seen;
            for (size_t i = 0; i < x->size() && problem.empty(); ++i) {
                const sql::Value kx = at_path(x->items[i], path);
                const sql::Value ky = at_path(y->items[i], path);
                const std::string id = at_path(x->items[i], {"id"}).to_string();
                if (kx.partial_cmp(ky) != std::partial_ordering::equivalent)
                    problem = fmt::format(
                        "rows in another order: at {} {} = {} ({}) through the index, {} ({}) "
                        "by the scan",
                        i, field, clip(kx.to_string(), 100), id, clip(ky.to_string(), 100),
                        at_path(y->items[i], {"id"}).to_string());
                else if (!seen.insert(id).second)
                    problem = fmt::format("at {}: {} comes twice", i, id);
                else if (auto it = rows.find(id);
                         it == rows.end() || it->second != x->items[i].to_string())
                    problem = fmt::format("at {}: {} is not a row of the scan: {}", i, id,
                                          clip(x->items[i].to_string(), 200));
            }
            if (problem.empty()) return;  // ties in another order
        }
        differ(indexed, scanned, problem);
    }

    // Every read of one condition (none when `cond` is empty) against the scan.
    void check_reads(const std::string& cond) {
        const std::string where = cond.empty() ? "" : " WHERE " + cond;
        const auto both = [&](const std::string& head, const std::string& tail) {
            return std::pair{fmt::format("{} FROM t{}{}", head, where, tail),
                             fmt::format("{} FROM t WITH NOINDEX{}{}", head, where, tail)};
        };
        {
            auto [i, s] = both("SELECT *", " ORDER BY id");
            expect_same_text(i, s);
        }
        {
            auto [i, s] = both("SELECT VALUE id", "");
            expect_same_items(i, s);
        }
        {
            auto [i, s] = both("SELECT count()", " GROUP ALL");
            expect_same_text(i, s);
        }
        {
            auto [i, s] = both("SELECT count()", "");
            expect_same_items(i, s);
        }
        // An order, cut or not; a tie-breaker only in a variant, since one order item is what an
        // index can serve.
        static const char* const fields[] = {"a", "n", "n", "o.x", "u", "u", "c", "w", "k", "v"};
        const std::string field = g().of(fields);
        const std::string dir = g().chance(50) ? "" : " DESC";
        std::string cut;
        if (g().chance(70)) {
            static const int limits[] = {1, 2, 3, 10, 50};
            cut = fmt::format(" LIMIT {}", limits[g().pick(5)]);
            if (g().chance(40)) cut += fmt::format(" START {}", g().pick(8));
        } else if (g().chance(20)) {
            cut = fmt::format(" START {}", g().pick(8));
        }
        const sql::Value all = v1(fmt::format("SELECT * FROM t WITH NOINDEX{}", where));
        {
            auto [i, s] = both("SELECT *", fmt::format(" ORDER BY {}{}{}", field, dir, cut));
            expect_same_order(i, s, field, all);
        }
        if (g().chance(50)) {
            auto [i, s] = both("SELECT *", fmt::format(" ORDER BY {}{}, id{}", field, dir, cut));
            expect_same_text(i, s);
        }
        if (!cond.empty()) check_partition(cond);
        if (g().chance(40)) check_targets(where);
        report(cond);
    }

    // Several targets, each keeping its records as a scan of it keeps them: the same table
    // twice, the table beside one of its records or a range of them, the table beside another
    // one; and reads at a VERSION, which take the scan's road whatever index could serve them.
    void check_targets(const std::string& where) {
        const std::vector<std::string> ids =
            items_of(v1("SELECT VALUE id FROM t WITH NOINDEX LIMIT 40"));
        const std::string rid =
            ids.empty() ? std::string("t:1") : ids[g().pick(static_cast<int>(ids.size()))];
        const std::string targets[] = {
            "t, t", fmt::format("t, {}", rid), fmt::format("{}, t", rid), "t, t:1..6", "t, p",
            "p, t"};
        const std::string& from = targets[g().pick(6)];
        const auto both = [&](const std::string& head, const std::string& tail) {
            return std::pair{fmt::format("{} FROM {}{}{}", head, from, where, tail),
                             fmt::format("{} FROM {} WITH NOINDEX{}{}", head, from, where, tail)};
        };
        {
            auto [i, s] = both("SELECT VALUE id", "");
            expect_same_items(i, s);
        }
        {
            auto [i, s] = both("SELECT count()", " GROUP ALL");
            expect_same_text(i, s);
        }
        static const char* const heads[] = {"SELECT *", "SELECT VALUE id", "SELECT count()"};
        static const char* const versions[] = {"d'2000-01-01T00:00:00Z'", "time::now()"};
        const std::string head = g().of(heads);
        const std::string version = fmt::format(
            "{} VERSION {}", head == "SELECT count()" ? " GROUP ALL" : "", g().of(versions));
        const std::string one = g().chance(50) ? "t" : from;
        expect_same_text(fmt::format("{} FROM {}{}{}", head, one, where, version),
                         fmt::format("{} FROM {} WITH NOINDEX{}{}", head, one, where, version));
    }

    // A condition p, its negation and its being NONE or NULL part the table, each record in one
    // of the three, read through the indexes; and the count of p through the indexes is the
    // number of records whose !!(p) the scan projects as true.
    void check_partition(const std::string& cond) {
        const std::string parts[] = {
            fmt::format("SELECT VALUE id FROM t WHERE ({})", cond),
            fmt::format("SELECT VALUE id FROM t WHERE !({0}) AND ({0}) IS NOT NONE AND ({0}) IS "
                        "NOT NULL",
                        cond),
            fmt::format("SELECT VALUE id FROM t WHERE ({0}) IS NONE OR ({0}) IS NULL", cond)};
        std::vector<std::string> got;
        for (const std::string& part : parts)
            for (std::string& id : items_of(v1(part))) got.push_back(std::move(id));
        const std::string all = "SELECT VALUE id FROM t WITH NOINDEX";
        std::vector<std::string> want = items_of(v1(all));
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        if (got != want)
            differ(parts[0] + "\n    " + parts[1] + "\n    " + parts[2], all,
                   multiset_difference(got, want, "in the three parts", "in the table"));
        const std::string counted = fmt::format("SELECT count() FROM t WHERE {} GROUP ALL", cond);
        const std::string projected = fmt::format("SELECT VALUE !!({}) FROM t WITH NOINDEX", cond);
        const std::vector<std::string> truths = items_of(v1(projected));
        const auto trues = std::count(truths.begin(), truths.end(), "true");
        // A condition no record passes gives no group, through an index as by the scan.
        const std::string count = v1(counted).to_string();
        if (count != (trues == 0 ? std::string("[]") : fmt::format("[{{ count: {} }}]", trues)))
            differ(counted, projected,
                   fmt::format("index: {}, {} records projected as true", count, trues));
    }

    // ---- writes through a condition

    // What a write touched, thrown out of a block that rolls back, so that the indexed
    // statement and the scan meet the same table; an error of the statement instead.
    std::string touched(const std::string& stm) {
        std::string out;
        for (const std::string& r :
             q(fmt::format("BEGIN; LET $r = ({}); THROW array::sort($r.id); COMMIT", stm)))
            if (r != "The query was not executed due to a failed transaction")
                out += (out.empty() ? "" : " | ") + r;
        return out;
    }

    void check_writes(const std::string& cond) {
        static const char* const sets[] = {
            "k = 100",         "a = 7, k = 1",      "o.x = 'moved'", "a = a", "tags += 'e', c = 99",
            "b = 'y', c = -1", "o = { x: [1, 1] }", "a = NONE"};
        const std::string set = g().of(sets);
        const std::pair<std::string, std::string> stms[] = {
            {fmt::format("UPDATE t SET {} WHERE {} RETURN BEFORE", set, cond),
             fmt::format("UPDATE t WITH NOINDEX SET {} WHERE {} RETURN BEFORE", set, cond)},
            {fmt::format("DELETE t WHERE {} RETURN BEFORE", cond),
             fmt::format("DELETE t WITH NOINDEX WHERE {} RETURN BEFORE", cond)},
            // A record the UPSERT creates needs its link.
            {fmt::format("UPSERT t SET {}, m = m ?? p:1 WHERE {} RETURN BEFORE", set, cond),
             fmt::format("UPSERT t WITH NOINDEX SET {}, m = m ?? p:1 WHERE {} RETURN BEFORE", set,
                         cond)},
        };
        const bool upsert = g().chance(50);
        for (const auto& [indexed, scanned] : stms) {
            if (!upsert && indexed.rfind("UPSERT", 0) == 0) continue;
            const std::string a = touched(indexed);
            const std::string b = touched(scanned);
            if (a != b)
                differ(indexed, scanned,
                       fmt::format("index: {}\nscan:  {}", clip(a, 600), clip(b, 600)));
        }
        report(cond);
    }

    // ---- index entries against a rebuild

    struct Entries {
        std::vector<std::string> entries;  // entries and marks, decoded, with their values
        std::vector<std::string> other;    // any other key under the index but its counts
        // Every key under the index but its counts, with its value, as stored.
        std::vector<std::pair<std::string, std::string>> raw;
        int64_t count = 0;  // the sum of the count deltas
    };
    Entries entries_of(const std::string& ix) {
        Entries e;
        const std::string head = key_text(key::index::Head("n", db_, "t", ix));
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto pairs = tx->getr(kvs::KeyRange::prefix(head));
        EXPECT_TRUE(tx->cancel().has_value());
        if (!pairs) {
            ADD_FAILURE() << "seed " << seed_ << ": reading " << ix << ": "
                          << pairs.error().message();
            return e;
        }
        for (const auto& [k, v] : *pairs) {
            const auto bytes = std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size());
            const auto val = std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size());
            const std::string rest = k.substr(head.size());
            if (rest.rfind("!iu", 0) != 0) e.raw.emplace_back(k, v);
            const auto owner = [&]() -> std::string {
                auto thing = revision::from_bytes<sql::Thing>(val);
                return thing ? sql::Value(std::move(*thing)).to_string() : "(undecodable value)";
            };
            if (rest.rfind("*", 0) == 0) {
                auto d = key::index::Index::decode(bytes);
                if (!d) {
                    e.entries.push_back("undecodable entry " + rest);
                    continue;
                }
                std::string id = "no id";
                if (d->id) id = sql::Value(sql::Thing{"t", std::move(*d->id)}).to_string();
                e.entries.push_back(fmt::format(
                    "{} {} -> {}", sql::Value(sql::Array(std::move(d->values))).to_string(), id,
                    owner()));
            } else if (rest.rfind("!iu", 0) == 0) {
                auto d = key::index::IndexCountKey::decode(bytes);
                if (d)
                    e.count += d->signed_count();
                else
                    e.other.push_back("undecodable count " + rest);
            } else if (rest.rfind("!ma", 0) == 0) {
                auto d = key::index::Ma::decode(bytes);
                e.entries.push_back(
                    d ? "mark " + sql::Value(sql::Thing{"t", std::move(d->id)}).to_string()
                      : "undecodable mark");
            } else {
                e.other.push_back(rest);
            }
        }
        return e;
    }

    // Each index of t holds what REBUILD INDEX writes for the records as they are.
    void check_rebuilds(const char* when) {
        for (const IndexDef& d : kIndexes) {
            const Entries kept = entries_of(d.name);
            const std::string rebuilt_answer = q1(fmt::format("REBUILD INDEX {} ON t", d.name));
            SCOPED_TRACE(fmt::format("seed {}: index {} {}", seed_, d.name, when));
            if (rebuilt_answer != "NONE" || !await_ready(d.name)) {
                ADD_FAILURE() << "REBUILD INDEX " << d.name << ": " << rebuilt_answer << " / "
                              << q1(fmt::format("INFO FOR INDEX {} ON t", d.name));
                continue;
            }
            const Entries rebuilt = entries_of(d.name);
            // Key by key and byte by byte: a key form the decoded text does not tell apart
            // (the sign of a zero coordinate) is still a difference.
            if (kept.raw != rebuilt.raw)
                ADD_FAILURE() << fmt::format(
                    "seed {}: index {} {} differs from its rebuild in {} of {} stored keys: {}{}",
                    seed_, d.name, when, raw_differences(kept.raw, rebuilt.raw), rebuilt.raw.size(),
                    multiset_difference(kept.entries, rebuilt.entries, "kept by the writes",
                                        "rebuilt"),
                    writes_naming(kept.entries, rebuilt.entries));
            EXPECT_EQ(kept.count, rebuilt.count) << "count of " << d.name;
            EXPECT_EQ(kept.other, rebuilt.other) << "other keys of " << d.name;
        }
        const std::string scanned = q1("SELECT count() FROM t WITH NOINDEX GROUP ALL");
        EXPECT_EQ(fmt::format("[{{ count: {} }}]", entries_of("total").count), scanned)
            << "seed " << seed_ << " " << when;
    }

    // How many stored keys (with their values) one side holds and the other does not.
    static size_t raw_differences(std::vector<std::pair<std::string, std::string>> a,
                                  std::vector<std::pair<std::string, std::string>> b) {
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        std::vector<std::pair<std::string, std::string>> differ;
        std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                      std::back_inserter(differ));
        return differ.size();
    }

    // The writes that named a record whose entries differ, to start the search for the one
    // that left them (writes through a condition are not listed).
    std::string writes_naming(std::vector<std::string> kept, std::vector<std::string> rebuilt) {
        std::sort(kept.begin(), kept.end());
        std::sort(rebuilt.begin(), rebuilt.end());
        std::vector<std::string> differ;
        std::set_symmetric_difference(kept.begin(), kept.end(), rebuilt.begin(), rebuilt.end(),
                                      std::back_inserter(differ));
        std::set<std::string> ids;
        for (const std::string& e : differ)
            if (const size_t p = e.rfind("-> "); p != std::string::npos)
                ids.insert(e.substr(p + 3));
        std::string out;
        for (const std::string& id : ids) {
            out += fmt::format("\n  writes that named {}:", id);
            for (const std::string& w : writes_)
                for (size_t p = 0; (p = w.find(id, p)) != std::string::npos; p += id.size())
                    if (p + id.size() == w.size() ||
                        !std::isdigit(static_cast<unsigned char>(w[p + id.size()]))) {
                        out += "\n    " + clip(w, 600);
                        break;
                    }
        }
        return out;
    }

    // A write: its text and the values it binds.
    struct Write {
        std::string text;
        sql::Object vars;
        std::string shown() const {
            std::string out = text;
            for (const auto& [name, v] : vars)
                out += fmt::format(" with ${} = {}", name, v.to_string());
            return out;
        }
    };
    struct Answer {
        bool ok = false;
        sql::Value value;
        std::string text;  // the value's query text, or the error's message
    };
    std::vector<Answer> execute(const Write& w) {
        iam::Session session;
        session.ns = "n";
        session.db = db_;
        auto r = ds.execute(w.text, session, w.vars);
        if (!r) return {Answer{false, {}, "call failed: " + r.error().message()}};
        std::vector<Answer> out;
        for (auto& resp : *r) {
            if (resp.result)
                out.push_back({true, *resp.result, resp.result->to_string()});
            else
                out.push_back({false, {}, resp.result.error().message()});
        }
        return out;
    }

    // A record rewritten with some of its numbers in other forms of themselves, by SET, MERGE,
    // CONTENT, PATCH or UPSERT, alone or beside another change, now and then cancelled.
    Write form_change(Table& t) {
        if (t.existing.empty()) return {random_write(t), {}};
        const int64_t id = t.existing[g().pick(static_cast<int>(t.existing.size()))];
        const sql::Value record = v1(fmt::format("SELECT * FROM ONLY t:{}", id));
        const sql::Object* fields = record.object();
        if (fields == nullptr) return {random_write(t), {}};
        static const char* const names[] = {"a", "n", "o", "u", "tags", "b", "c", "v", "w", "l"};
        std::string f = g().of(names);
        for (int tries = 0; tries < 5 && fields->get(f) == nullptr; ++tries) f = g().of(names);
        const sql::Value* held = fields->get(f);
        form_flip::Flipper flip(g().rng(), 60);
        const sql::Value changed = flip.flip(held ? *held : sql::Value());
        Write w;
        switch (g().pick(6)) {
            case 0:
                w.text = fmt::format("UPDATE t:{} SET {} = $v", id, f);
                w.vars.insert("v", changed);
                break;
            case 1:
                w.text = fmt::format("UPDATE t:{} SET {} = $v, k = {}", id, f, g().pick(10));
                w.vars.insert("v", changed);
                break;
            case 2: {
                sql::Object m;
                m.insert(f, changed);
                w.text = fmt::format("UPDATE t:{} MERGE $m", id);
                w.vars.insert("m", sql::Value(std::move(m)));
                break;
            }
            case 3:
                w.text = fmt::format("UPDATE t:{} CONTENT $c", id);
                w.vars.insert("c", flip.flip(record));
                break;
            case 4:
                w.text = fmt::format(
                    "UPDATE t:{} PATCH [{{ op: 'replace', path: '/{}', value: $v }}]", id, f);
                w.vars.insert("v", changed);
                break;
            default:
                w.text = fmt::format("UPSERT t:{} SET {} = $v", id, f);
                w.vars.insert("v", changed);
                break;
        }
        if (g().chance(10)) w.text = "BEGIN; " + w.text + "; CANCEL";
        return w;
    }

    // A single statement's answer is what it stored: each record it answers reads back in the
    // same form, number for number (the stored bytes), not only equal.
    void check_answers(const Write& w, const std::vector<Answer>& out) {
        if (out.size() != 1 || !out[0].ok || w.text.rfind("BEGIN", 0) == 0) return;
        const sql::Array* rows = out[0].value.array();
        if (rows == nullptr) return;
        for (const sql::Value& row : rows->items) {
            const sql::Object* o = row.object();
            const sql::Value* id = o ? o->get("id") : nullptr;
            if (id == nullptr || id->thing() == nullptr) continue;
            const sql::Value stored = v1(fmt::format("SELECT * FROM ONLY {}", id->to_string()));
            if (revision::to_bytes(stored).value() != revision::to_bytes(row).value())
                ADD_FAILURE() << fmt::format(
                    "seed {}: {} answered what it did not store:\n  answered {}\n  stored   {}",
                    seed_, w.shown(), clip(row.to_string(), 600), clip(stored.to_string(), 600));
        }
    }

    // One random write statement, or a block of them.
    std::string random_write(Table& t) {
        const auto existing_id = [&]() -> int64_t {
            if (t.existing.empty() || g().chance(10)) return g().pick(t.next_id + 10);
            return t.existing[g().pick(static_cast<int>(t.existing.size()))];
        };
        const auto narrow = [&]() -> std::string {
            switch (g().pick(5)) {
                case 0:
                    return fmt::format("u = {}", unique_operand(t));
                case 1:
                    return fmt::format("k = {} AND a = {}", g().pick(10), g().scalar());
                case 2:
                    return fmt::format("o.x = {}", g().scalar());
                case 3:
                    return fmt::format("tags CONTAINS {}", g().text());
                default:
                    return fmt::format("b = {} AND c >= {}", field_operand("b", t), g().number());
            }
        };
        const auto one = [&]() -> std::string {
            switch (g().pick(16)) {
                case 14: {
                    // A number becomes the same number in another type, beside a change that
                    // makes the record differ.
                    static const char* const casts[] = {"<float>", "<decimal>"};
                    static const char* const fields[] = {"a", "n", "c", "o.x", "u"};
                    const std::string f = g().of(fields);
                    return fmt::format(
                        "UPDATE t SET {0} = {1} {0}, k = {2} WHERE type::is::number({0}) "
                        "AND k = {3}",
                        f, g().of(casts), g().pick(10), g().pick(10));
                }
                case 15: {
                    static const char* const fields[] = {"a", "n", "c", "o.x", "u"};
                    const std::string f = g().of(fields);
                    return fmt::format("UPDATE t SET {0} = {1}, k = {2} WHERE {0} = 0", f,
                                       g().chance(50) ? "-0.0" : "-0dec", g().pick(10));
                }
                case 0:
                case 1: {
                    const int id = g().chance(85) ? t.next_id++ : static_cast<int>(existing_id());
                    return fmt::format("CREATE t:{} SET {}", id, assignments(t, id));
                }
                case 2:
                case 3:
                    return fmt::format("UPDATE t:{} SET {}", existing_id(),
                                       assignments(t, existing_id(), g().chance(50)));
                case 4: {
                    static const char* const fields[] = {"a", "n", "o", "o.x", "u", "tags",
                                                         "b", "c", "v", "w",   "k", "l"};
                    return fmt::format("UPDATE t:{} UNSET {}", existing_id(), g().of(fields));
                }
                case 5:
                    return fmt::format("UPDATE t SET k = k + 1, a = {} WHERE {}", g().scalar(),
                                       narrow());
                case 6: {
                    const int64_t id = g().chance(50) ? existing_id() : t.next_id++;
                    return fmt::format("UPSERT t:{} SET {}", id, assignments(t, id));
                }
                case 7:
                    return fmt::format("UPSERT t SET k = 5, o.x = {}, m = m ?? p:1 WHERE {}",
                                       g().scalar(), narrow());
                case 8:
                case 9:
                    return fmt::format("DELETE t:{}", existing_id());
                case 10:
                    return fmt::format("DELETE t WHERE {}", narrow());
                case 11: {
                    std::vector<std::string> rows;
                    for (int i = 1 + g().pick(3); i > 0; --i) {
                        const int64_t id = g().chance(50) ? existing_id() : t.next_id++;
                        std::string set = assignments(t, id);
                        // SET assignments as object members: `f = v` becomes `f: v`.
                        for (size_t p; (p = set.find(" = ")) != std::string::npos;)
                            set.replace(p, 3, ": ");
                        rows.push_back(fmt::format("{{ id: t:{}, {} }}", id, set));
                    }
                    return "INSERT IGNORE INTO t [" + join(rows) + "]";
                }
                case 12:
                    return fmt::format("UPDATE t:{} MERGE {{ a: {}, o: {{ x: {} }} }}",
                                       existing_id(), g().scalar(), g().scalar());
                default:
                    return fmt::format("UPDATE t:{} SET u = {}", existing_id(), unique_operand(t));
            }
        };
        switch (g().pick(10)) {
            case 0:
                return fmt::format("BEGIN; {}; {}; {}; CANCEL", one(), one(), one());
            case 1:
                return fmt::format("BEGIN; {}; {}; THROW 'half-way'; {}; COMMIT", one(), one(),
                                   one());
            case 2:
                return fmt::format("BEGIN; {}; {}; COMMIT", one(), one());
            default:
                return one();
        }
    }

    void refresh_existing(Table& t) {
        t.existing.clear();
        const sql::Value ids = v1("SELECT VALUE record::id(id) FROM t WITH NOINDEX");
        if (const auto* a = ids.get_if<sql::Array>())
            for (const sql::Value& id : a->items)
                if (const auto* n = id.get_if<sql::Number>(); n && n->is_int())
                    t.existing.push_back(n->int_value());
    }

    // Runs `body` on a fresh table of `records` records for each seed, in a database of its own.
    template <typename F>
    void each_seed(const char* test, int records, F body) {
        for (uint64_t seed : settings().seeds) {
            SCOPED_TRACE(fmt::format("seed {} (QVR_ORACLE_SEED={} replays it)", seed, seed));
            begin_seed(seed, test);
            Table t;
            if (make_table(t, records)) body(t);
        }
    }

    // Random writes to tables of `records` records, then reads against the scan; the indexes
    // against their rebuild after the records, after the writes, and after every write when
    // `each_write`.
    void writes_against_rebuilds(int records, bool each_write) {
        const Settings s = settings();
        each_seed(each_write ? "each_write" : "rebuilds", records, [&](Table& t) {
            check_unique("after the records were written");
            check_rebuilds("after the records were written");
            for (int i = 0; i < 3 * s.conditions; ++i) {
                // Now and then a write that changes only forms.
                const Write w = g().chance(30) ? form_change(t) : Write{random_write(t), {}};
                writes_.push_back(w.shown());
                const std::vector<Answer> out = execute(w);
                for (const Answer& r : out)
                    if (r.text.find("Parse error") != std::string::npos ||
                        r.text.find("call failed") != std::string::npos)
                        ADD_FAILURE() << "seed " << seed_ << ": " << w.shown() << ": " << r.text;
                check_answers(w, out);
                if (i % 10 == 0) refresh_existing(t);
                if (each_write) check_rebuilds(("after " + w.shown()).c_str());
            }
            // Indexes kept by those writes read as the scan does.
            check_reads("");
            for (const std::string& c : shapes(t)) check_reads(c);
            for (int i = 0; i < s.conditions / 4 && !capped(); ++i) check_reads(condition(t));
            check_unique("after random writes");
            check_rebuilds("after random writes");
        });
    }

    uint64_t seed_ = 0;
    std::string db_;
    int mismatches_ = 0;
    struct Finding {
        std::string statements;
        std::string detail;
    };
    std::vector<Finding> pending_;
    std::vector<std::string> writes_;  // of the seed, in order
    std::optional<Gen> gen_;
};

TEST_F(IndexOracle, ReadsAnswerAsTheScan) {
    const Settings s = settings();
    each_seed("reads", s.records, [&](Table& t) {
        check_unique("after the records were written");
        // The links of m are read through joins, those of the optional l by the scan.
        EXPECT_NE(q1("SELECT id FROM t WHERE m.name > 0 EXPLAIN").find("operator: 'join'"),
                  std::string::npos)
            << "seed " << seed_;
        check_reads("");
        for (const std::string& c : shapes(t)) check_reads(c);
        for (int i = 0; i < s.conditions && !capped(); ++i) check_reads(condition(t));
    });
}

TEST_F(IndexOracle, WritesThroughAConditionTouchWhatTheScanTouches) {
    const Settings s = settings();
    each_seed("writes", s.records / 2, [&](Table& t) {
        const std::string before = q1("SELECT * FROM t WITH NOINDEX ORDER BY id");
        for (const std::string& c : shapes(t)) check_writes(c);
        for (int i = 0; i < s.conditions / 3 && !capped(); ++i) check_writes(condition(t));
        // Every block rolled back.
        EXPECT_EQ(q1("SELECT * FROM t WITH NOINDEX ORDER BY id"), before);
    });
}

// Trees of conditions drawn from a pool of a few, so that one condition stands in several
// branches: reads, counts and writes through them answer as the scan.
TEST_F(IndexOracle, PooledConditionTreesAnswerAsTheScan) {
    const Settings s = settings();
    each_seed("pooled", s.records, [&](Table& t) {
        for (int i = 0; i < s.conditions && !capped(); ++i)
            check_reads(pooled_tree(condition_pool(t)));
        const std::string before = q1("SELECT * FROM t WITH NOINDEX ORDER BY id");
        for (int i = 0; i < s.conditions / 3 && !capped(); ++i)
            check_writes(pooled_tree(condition_pool(t)));
        EXPECT_EQ(q1("SELECT * FROM t WITH NOINDEX ORDER BY id"), before);
    });
}

TEST_F(IndexOracle, IndexesKeptByWritesEqualTheirRebuild) {
    const Settings s = settings();
    writes_against_rebuilds(s.records, s.rebuild_each_write);
}

// The same on small tables, each index against its rebuild after every write: a write that
// leaves a wrong entry is named even where a later write would mend it.
TEST_F(IndexOracle, EachWriteLeavesTheEntriesARebuildWrites) {
    writes_against_rebuilds(std::min(settings().records, 40), true);
}

}  // namespace index_oracle_test
