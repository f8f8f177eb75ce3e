// A grouped view under drawn writes, against a model of each group's own rows kept in the test
// with exact arithmetic: numbers near both ends of the integers and in every kind, group keys
// that are one value in three kinds (the view's groups) or another value. After every write each
// view group holds the exact aggregates of its rows (a float sum within the rounding of its
// steps), the view's own query agrees where no two kinds share a key, and a write is refused
// exactly when it would take a group's integer sum out of the integers, leaving the table as it
// was.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "engine/iam/auth.hpp"
#include "engine/sql/number/number.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/stage_test_util.hpp"

namespace stage_test {
namespace grouped_view_drawn_test {

using i128 = __int128;
using sql::Number;
using sql::Value;
using Kind = Number::Kind;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A drawn number: its query text, its kind and its exact value in hundredths.
struct Num {
    std::string text;
    Kind kind = Kind::Int;
    i128 cents = 0;
};

Num int_num(int64_t v) {
    return {std::to_string(v), Kind::Int, static_cast<i128>(v) * 100};
}

// Floats of quarters and of large integers: exact in hundredths. Decimals of two places.
const Num kFixed[] = {
    {"0.5f", Kind::Float, 50},
    {"-0.25f", Kind::Float, -25},
    {"2.75f", Kind::Float, 275},
    {"0f", Kind::Float, 0},
    {"9223372036854774784f", Kind::Float, static_cast<i128>(9223372036854774784LL) * 100},
    {"-9223372036854775808f", Kind::Float, static_cast<i128>(kMin) * 100},
    {"4611686018427387904f", Kind::Float, static_cast<i128>(4611686018427387904LL) * 100},
    {"1.25dec", Kind::Decimal, 125},
    {"-0.5dec", Kind::Decimal, -50},
    {"3dec", Kind::Decimal, 300},
    {"0.01dec", Kind::Decimal, 1},
    {"9223372036854775807.5dec", Kind::Decimal, static_cast<i128>(kMax) * 100 + 50},
    {"-9223372036854775808.75dec", Kind::Decimal, static_cast<i128>(kMin) * 100 - 75},
};

// The group keys: 1 in three kinds, each its own group of the view, and 2.
const char* const kKeys[] = {"1", "1f", "1dec", "2"};
constexpr int kGroups = 4;

// Values of `f` and whether the query counts them (`count` of the value is truthy).
const std::pair<const char*, bool> kCounted[] = {
    {"[]", false}, {"[0]", false}, {"[0, 'x']", true}, {"['x', 'y']", true}, {"0", false},
    {"3", true},   {"''", false},  {"'a'", true},      {"true", true},       {"false", false},
};

constexpr int kIds = 6;

struct Row {
    bool present = false;
    int g = 0;
    Num n;
    int f = 0;
};

// What the model knows of a group beyond its rows: the kind of its sum (the highest of its rows'
// kinds, as the query's), and how far a float sum may have drifted.
struct GroupState {
    Kind sum_kind = Kind::Int;
    bool float_joined = false;
    i128 magnitude = 0;
    int steps = 0;
};

i128 abs128(i128 v) {
    return v < 0 ? -v : v;
}

// Hundredths as a number for a failure's message.
std::string text_of(i128 cents) {
    return std::to_string(static_cast<long double>(cents) / 100);
}

// A number of the view in hundredths, when it has an exact one.
std::optional<i128> cents_of(const Number& n) {
    switch (n.kind()) {
        case Kind::Int:
            return static_cast<i128>(n.int_value()) * 100;
        case Kind::Float: {
            const double q = n.float_value() * 4;
            if (!std::isfinite(q) || q != std::floor(q)) return std::nullopt;
            return static_cast<i128>(q) * 25;
        }
        case Kind::Decimal: {
            std::string t = n.to_string();
            if (t.size() < 3 || t.compare(t.size() - 3, 3, "dec") != 0) return std::nullopt;
            t.resize(t.size() - 3);
            const bool neg = !t.empty() && t[0] == '-';
            if (neg) t.erase(0, 1);
            const size_t dot = t.find('.');
            const std::string whole = t.substr(0, dot);
            std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
            while (frac.size() > 2 && frac.back() == '0') frac.pop_back();
            if (frac.size() > 2) return std::nullopt;
            frac.resize(2, '0');
            i128 v = 0;
            for (char c : whole + frac) v = v * 10 + (c - '0');
            return neg ? -v : v;
        }
    }
    return std::nullopt;
}

long double long_of(const Number& n) {
    std::string t = n.to_string();
    if (n.is_decimal()) t.resize(t.size() - 3);
    if (n.is_float()) t.resize(t.size() - 1);
    return std::strtold(t.c_str(), nullptr);
}

// The last statement's value of `text`, run in namespace n, database d.
Result<Value> last_value(ds::Datastore& ds, const std::string& text,
                         const iam::Session& session = {}) {
    auto r = ds.execute("USE NS n DB d; " + text, session, {});
    if (!r) return r.error();
    if (r->size() < 2) return Error(ErrorKind::Ignore);
    return std::move((*r)[r->size() - 1].result);
}

class GroupedViewDrawn : public StageTest {
  protected:
    Result<Value> value(const std::string& text) { return last_value(ds, text); }

    Num draw_number() {
        switch (rng() % 4) {
            case 0: {
                static const int64_t edges[] = {kMax, kMax - 1, kMin, kMin + 1, 0, 1, -1};
                return int_num(edges[rng() % std::size(edges)]);
            }
            case 1:
                return int_num(static_cast<int64_t>(rng()) % 1000);
            case 2:
                return int_num(static_cast<int64_t>(rng() | (rng() << 32)));
            default:
                return kFixed[rng() % std::size(kFixed)];
        }
    }

    // What the model expects of a write that leaves the rows as `after`: refused, or the groups'
    // states once it is done.
    std::optional<std::array<GroupState, kGroups>> expect(const std::vector<Row>& before,
                                                          const std::vector<Row>& after) {
        std::array<GroupState, kGroups> next = groups;
        for (int g = 0; g < kGroups; ++g) {
            i128 sum = 0;
            i128 magnitude = 0;
            bool any = false;
            bool was = false;
            bool moved = false;
            for (int i = 0; i < kIds; ++i) {
                const Row& b = before[i];
                const Row& a = after[i];
                was = was || (b.present && b.g == g);
                if (!a.present || a.g != g) continue;
                any = true;
                sum += a.n.cents;
                magnitude += abs128(a.n.cents);
                // A contribution that joins the group or changes form widens its sum's kind.
                const bool same =
                    b.present && b.g == g && b.n.kind == a.n.kind && b.n.cents == a.n.cents;
                if (!same) {
                    moved = true;
                    if (a.n.kind > next[g].sum_kind) next[g].sum_kind = a.n.kind;
                    if (a.n.kind == Kind::Float) next[g].float_joined = true;
                }
            }
            for (int i = 0; i < kIds; ++i)
                if (before[i].present && before[i].g == g && !(after[i].present && after[i].g == g))
                    moved = true;
            if (!any) {
                next[g] = GroupState{};
                continue;
            }
            if (!was)
                next[g] = [&] {
                    GroupState fresh;
                    for (int i = 0; i < kIds; ++i)
                        if (after[i].present && after[i].g == g) {
                            if (after[i].n.kind > fresh.sum_kind) fresh.sum_kind = after[i].n.kind;
                            fresh.float_joined =
                                fresh.float_joined || after[i].n.kind == Kind::Float;
                        }
                    return fresh;
                }();
            next[g].sum_kind = Kind::Int;
            for (int i = 0; i < kIds; ++i)
                if (after[i].present && after[i].g == g && after[i].n.kind > next[g].sum_kind)
                    next[g].sum_kind = after[i].n.kind;
            if (next[g].sum_kind == Kind::Int &&
                (sum < static_cast<i128>(kMin) * 100 || sum > static_cast<i128>(kMax) * 100))
                return std::nullopt;
            if (moved) ++next[g].steps;
            next[g].magnitude = std::max(next[g].magnitude, magnitude);
        }
        return next;
    }

    void check_rows(const std::string& note) {
        auto got = value("SELECT VALUE [id, g, n] FROM t");
        ASSERT_TRUE(got.has_value()) << note << got.error().message();
        size_t present = 0;
        for (const Row& r : rows) present += r.present ? 1 : 0;
        const sql::Array* list = got->get_if<sql::Array>();
        ASSERT_TRUE(list) << note;
        ASSERT_EQ(list->items.size(), present) << note << got->to_string();
        for (int i = 0; i < kIds; ++i) {
            if (!rows[i].present) continue;
            auto r = value("SELECT VALUE n FROM t:" + std::to_string(i));
            ASSERT_TRUE(r.has_value()) << note;
            const sql::Array* one = r->get_if<sql::Array>();
            ASSERT_TRUE(one && one->items.size() == 1) << note << r->to_string();
            const Number* n = one->items[0].number();
            ASSERT_TRUE(n) << note;
            EXPECT_EQ(n->kind(), rows[i].n.kind) << note << " t:" << i;
            EXPECT_TRUE(cents_of(*n) == rows[i].n.cents)
                << note << " t:" << i << " " << n->to_string();
        }
    }

    // The model's aggregates of group g.
    struct Expected {
        int64_t count = 0;
        int64_t counted = 0;
        i128 sum = 0;
        i128 lo = 0;
        i128 hi = 0;
        i128 spread = 0;  // the sum of the rows' magnitudes
        bool float_row = false;
    };
    Expected expected(int g) const {
        Expected e;
        for (const Row& r : rows) {
            if (!r.present || r.g != g) continue;
            e.lo = e.count == 0 ? r.n.cents : std::min(e.lo, r.n.cents);
            e.hi = e.count == 0 ? r.n.cents : std::max(e.hi, r.n.cents);
            ++e.count;
            e.counted += kCounted[r.f].second ? 1 : 0;
            e.sum += r.n.cents;
            e.spread += abs128(r.n.cents);
            e.float_row = e.float_row || r.n.kind == Kind::Float;
        }
        return e;
    }

    // Which view group a key value names: its kind and value decide.
    static int group_of(const Value& key) {
        const Number* n = key.number();
        if (!n) return -1;
        const auto c = cents_of(*n);
        if (c == 200) return n->is_int() ? 3 : -1;
        if (c != 100) return -1;
        return static_cast<int>(n->kind());
    }

    static const Number* field(const sql::Object& o, const char* name) {
        const Value* v = o.get(name);
        return v ? v->number() : nullptr;
    }

    void check_view(const std::string& note) {
        auto got = value("SELECT * FROM v");
        ASSERT_TRUE(got.has_value()) << note << got.error().message();
        const sql::Array* list = got->get_if<sql::Array>();
        ASSERT_TRUE(list) << note;
        std::array<bool, kGroups> seen{};
        for (const Value& rec : list->items) {
            const sql::Object* o = rec.get_if<sql::Object>();
            ASSERT_TRUE(o) << note;
            const Value* key = o->get("g");
            ASSERT_TRUE(key) << note << rec.to_string();
            const int g = group_of(*key);
            ASSERT_GE(g, 0) << note << rec.to_string();
            ASSERT_FALSE(seen[g]) << note << rec.to_string();
            seen[g] = true;
            const Expected e = expected(g);
            const std::string at = note + " group " + kKeys[g] + ": " + rec.to_string();
            ASSERT_GT(e.count, 0) << at;
            const Number* c = field(*o, "c");
            const Number* cf = field(*o, "cf");
            const Number* s = field(*o, "s");
            const Number* lo = field(*o, "lo");
            const Number* hi = field(*o, "hi");
            const Number* avg = field(*o, "avg");
            ASSERT_TRUE(c && cf && s && lo && hi && avg) << at;
            EXPECT_TRUE(c->is_int() && c->int_value() == e.count) << at;
            EXPECT_TRUE(cf->is_int() && cf->int_value() == e.counted) << at;
            EXPECT_TRUE(cents_of(*lo) == e.lo) << at << " expected lo " << text_of(e.lo);
            EXPECT_TRUE(cents_of(*hi) == e.hi) << at << " expected hi " << text_of(e.hi);
            const GroupState& st = groups[g];
            EXPECT_EQ(s->kind(), st.sum_kind) << at;
            if (s->is_float() || st.float_joined) {
                // Each float step rounds once, at most at the group's largest magnitude.
                const long double tol =
                    static_cast<long double>(st.magnitude) * (st.steps + 1) * 0x1p-50L + 1;
                const long double diff =
                    std::fabs(long_of(*s) * 100 - static_cast<long double>(e.sum));
                EXPECT_LE(diff, tol) << at << " expected s " << text_of(e.sum);
            } else {
                EXPECT_TRUE(cents_of(*s) == e.sum) << at << " expected s " << text_of(e.sum);
            }
            EXPECT_TRUE(avg->is_decimal()) << at;
            const long double mean =
                static_cast<long double>(e.sum) / 100 / static_cast<long double>(e.count);
            const long double scale =
                static_cast<long double>(e.spread) / 100 / static_cast<long double>(e.count);
            const long double tol = (e.float_row ? 1e-15L : 1e-17L) * scale + 1e-18L;
            EXPECT_LE(std::fabs(long_of(*avg) - mean), tol) << at << " expected avg " << mean;
        }
        for (int g = 0; g < kGroups; ++g)
            EXPECT_EQ(seen[g], expected(g).count > 0) << note << " group " << kKeys[g];
    }

    // The view's own query, where one kind alone holds the key 1: it groups 1, 1f and 1dec as
    // one value.
    void check_query(const std::string& note) {
        auto got = value(
            "SELECT g, count() AS c, count(f) AS cf, math::sum(n) AS s, math::min(n) AS lo, "
            "math::max(n) AS hi FROM t GROUP BY g");
        // Its running sum is taken in the rows' order and may leave the integers on the way.
        if (!got.has_value()) return;
        const sql::Array* list = got->get_if<sql::Array>();
        ASSERT_TRUE(list) << note;
        int ones = 0;
        int one = -1;
        for (int g = 0; g < 3; ++g)
            if (expected(g).count > 0) {
                ++ones;
                one = g;
            }
        for (const Value& rec : list->items) {
            const sql::Object* o = rec.get_if<sql::Object>();
            ASSERT_TRUE(o) << note;
            const Number* key = field(*o, "g");
            ASSERT_TRUE(key) << note;
            int g = cents_of(*key) == 200 ? 3 : one;
            if (g == one && ones != 1) continue;
            const Expected e = expected(g);
            const std::string at = note + " query group " + kKeys[g] + ": " + rec.to_string();
            const Number* c = field(*o, "c");
            const Number* cf = field(*o, "cf");
            const Number* s = field(*o, "s");
            const Number* lo = field(*o, "lo");
            const Number* hi = field(*o, "hi");
            ASSERT_TRUE(c && cf && s && lo && hi) << at;
            EXPECT_EQ(c->int_value(), e.count) << at;
            EXPECT_EQ(cf->int_value(), e.counted) << at;
            EXPECT_TRUE(cents_of(*lo) == e.lo) << at;
            EXPECT_TRUE(cents_of(*hi) == e.hi) << at;
            if (s->is_int() && groups[g].sum_kind == Kind::Int) {
                EXPECT_TRUE(cents_of(*s) == e.sum) << at;
            }
        }
    }

    std::mt19937_64 rng;
    std::vector<Row> rows = std::vector<Row>(kIds);
    std::array<GroupState, kGroups> groups{};
};

TEST_F(GroupedViewDrawn, EachGroupHoldsTheExactAggregatesOfItsOwnRows) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_GROUPED_VIEW_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_GROUPED_VIEW_SEED", seed));
    rng.seed(seed);
    int writes = 200;
    if (const char* w = std::getenv("QVR_GROUPED_VIEW_WRITES")) writes = std::atoi(w);
    define(
        "DEFINE TABLE v AS SELECT g, count() AS c, count(f) AS cf, math::sum(n) AS s, "
        "math::min(n) AS lo, math::max(n) AS hi, math::mean(n) AS avg FROM t GROUP BY g");

    int refused = 0;
    for (int step = 0; step < writes; ++step) {
        const int id = static_cast<int>(rng() % kIds);
        const std::string rid = "t:" + std::to_string(id);
        std::vector<Row> after = rows;
        Row& r = after[id];
        std::string write;
        auto set_g = [&] {
            r.g = static_cast<int>(rng() % kGroups);
            return std::string("g = ") + kKeys[r.g];
        };
        auto set_n = [&] {
            r.n = draw_number();
            return "n = " + r.n.text;
        };
        auto set_f = [&] {
            r.f = static_cast<int>(rng() % std::size(kCounted));
            return std::string("f = ") + kCounted[r.f].first;
        };
        if (!r.present) {
            r.present = true;
            write = "CREATE " + rid + " SET " + set_g() + ", " + set_n() + ", " + set_f();
        } else {
            switch (rng() % 7) {
                case 0:
                    write = "UPDATE " + rid + " SET " + set_g() + ", " + set_n() + ", " + set_f();
                    break;
                case 1:
                case 2:
                    write = "UPDATE " + rid + " SET " + set_n();
                    break;
                case 3:
                    write = "UPDATE " + rid + " SET " + set_g();
                    break;
                case 4:
                    write = "UPDATE " + rid + " SET " + set_f();
                    break;
                case 5:
                    // Nothing the view keeps changes.
                    write = "UPDATE " + rid + " SET note = " + std::to_string(step);
                    break;
                default:
                    r.present = false;
                    write = "DELETE " + rid;
                    break;
            }
        }
        const auto next = expect(rows, after);
        const std::string note = "write " + std::to_string(step) + ": " + write;
        auto done = value(write);
        if (next) {
            ASSERT_TRUE(done.has_value()) << note << ": " << done.error().message();
            rows = std::move(after);
            groups = *next;
        } else {
            ++refused;
            ASSERT_FALSE(done.has_value()) << note << " was not refused";
            EXPECT_NE(done.error().message().find("Cannot perform"), std::string::npos)
                << note << ": " << done.error().message();
        }
        check_rows(note);
        check_view(note);
        check_query(note);
        if (HasFatalFailure() || HasFailure()) return;
    }
    std::fprintf(stderr, "%d writes, %d refused\n", writes, refused);
}

// Views defined, redefined and written under drawn steps, each compared with its own query run
// fresh after every step: grouped views with and without aggregates, with one and two keys and
// GROUP ALL, a plain view, views over those views, over two source tables whose fields have a
// VALUE clause and an event. Between writes a view is redefined: over the other source, as
// another view, or as a plain table (which then keeps its records as they were). Numbers reach
// the ends of the integers and decimals, large and infinite floats. A write or definition is
// refused only where a fresh query over the rows it would leave fails as well.

struct ViewDef {
    const char* text;               // `{}` stands for the source
    std::vector<const char*> keys;  // the fields that name a group; none for a plain view
    bool grouped = true;
};

// Views over the source tables.
const ViewDef kFirst[] = {
    {"SELECT g, count() AS c, math::sum(n) AS s, math::min(n) AS lo, math::max(n) AS hi FROM {} "
     "GROUP BY g",
     {"g"}},
    {"SELECT g FROM {} GROUP BY g", {"g"}},
    {"SELECT g, h FROM {} GROUP BY g, h", {"g", "h"}},
    {"SELECT count() AS c, math::sum(n) AS s FROM {} WHERE h GROUP ALL", {}},
    {"SELECT g, math::mean(d) AS m, math::sum(d) AS ds, count() AS c FROM {} GROUP BY g", {"g"}},
    {"SELECT n, g, k FROM {} WHERE g != 2", {}, false},
    {"SELECT g, math::median(n) AS md, array::group(h) AS hs, count() AS c FROM {} GROUP BY g",
     {"g"}},
    // Groups named by aliases: of a plain field, of a nested path, of computed expressions, at
    // nested paths of their own, beside a group read from the record.
    {"SELECT g AS gg, count() AS c, math::sum(n) AS s, math::min(n) AS lo, math::max(n) AS hi "
     "FROM {} GROUP BY gg",
     {"gg"}},
    {"SELECT o.p AS op, h, math::median(n) AS md, count() AS c FROM {} GROUP BY op, h",
     {"op", "h"}},
    {"SELECT (g = 2) AS two, math::max(d) AS dh, array::group(g) AS gs, count() AS c FROM {} "
     "GROUP BY two",
     {"two"}},
    {"SELECT g AS x.y, o.p AS x.z, math::min(n) AS lo, count() AS c FROM {} GROUP BY x.y, x.z",
     {"x"}},
    {"SELECT <string> g AS gs, math::min(d) AS dl, count() AS c FROM {} WHERE h GROUP BY gs",
     {"gs"}},
    // The source's futures (`fg`, `fv`, `fh`, `fd`: see `kFutures`) as group keys, aggregate
    // arguments and plain fields, computed as the query computes them.
    {"SELECT fg, count() AS c, math::sum(fv) AS s, math::max(fv) AS hi, math::mean(fd) AS m "
     "FROM {} GROUP BY fg",
     {"fg"}},
    {"SELECT fg AS kk, fh, math::min(fv) AS lo, array::group(fg) AS fgs, count() AS c FROM {} "
     "GROUP BY kk, fh",
     {"kk", "fh"}},
    {"SELECT n, fg, fh, fv FROM {}", {}, false},
};
// Views over those.
const ViewDef kSecond[] = {
    {"SELECT count() AS c, math::sum(c ?? 0) AS sc FROM {} GROUP ALL", {}},
    {"SELECT g, count() AS c FROM {} GROUP BY g", {"g"}},
    {"SELECT c, g FROM {}", {}, false},
    {"SELECT g AS k2, count() AS c FROM {} GROUP BY k2", {"k2"}},
    {"SELECT (c ?? 0) > 1 AS many, count() AS n, math::sum(c ?? 0) AS sc FROM {} GROUP BY many",
     {"many"}},
};

const char* const kGs[] = {"1", "2", "'a'"};
// The futures of each source table: each computed from the record whenever it is read.
constexpr const char* kFutures[][2] = {
    {"fg", "<future> { <string> g }"},
    {"fv", "<future> { n }"},
    {"fh", "<future> { !h }"},
    {"fd", "<future> { d }"},
};
// The values of `o.p`; NONE leaves `o` empty.
const char* const kOs[] = {"1", "'a'", "'b'", "NONE"};
const char* const kNs[] = {
    "0",
    "7",
    "-3",
    "9223372036854775807",
    "-9223372036854775808",
    "9223372036854775806",
    "0.5f",
    "-0.25f",
    "1e16f",
    "1f",
    "math::inf",
    "-math::inf",
    "9223372036854774784f",
};
// A float beyond the decimals has no decimal form (an addition takes it as 0 in a decimal, so a
// total of both would depend on the order of its rows): the decimals are drawn for `d`.
const char* const kDs[] = {
    "1",
    "-2",
    "9223372036854775807",
    "0.5dec",
    "1e28dec",
    "79228162514264337593543950335dec",
    "-79228162514264337593543950335dec",
    "-1dec",
    "3dec",
    "0.01dec",
};
constexpr int kRowIds = 5;

struct SourceRow {
    bool present = false;
    int g = 0;
    bool h = false;
    int n = 0;
    int d = 0;
    int o = 0;
    int k = 0;  // what the VALUE clause made of it: one for each write
};

struct Slot {
    std::string name;
    bool second = false;  // defined over a first-level view
    int def = -1;         // into kFirst or kSecond; -1 once it is a plain table
    std::string src;
    std::string frozen;  // a plain table's records as it became one
};

// Numbers agree when both are NaN, when integers are equal, and when a float or a decimal
// stands beside within the rounding of its steps (a decimal total near the decimals' end rounds
// in the last of its 29 digits); anything else by `=`.
bool agree(const Value& a, const Value& b) {
    const Number* x = a.number();
    const Number* y = b.number();
    if (!x || !y) return a == b;
    if (x->is_nan() || y->is_nan()) return x->is_nan() && y->is_nan();
    if (x->is_int() && y->is_int()) return a == b;
    if (*x == *y) return true;
    const long double p = long_of(*x);
    const long double q = long_of(*y);
    if (std::isinf(p) || std::isinf(q)) return p == q;
    // A float total rounds at the magnitude of its largest rows (the integers' end), in the
    // order its rows came.
    if (x->is_float() || y->is_float()) return std::fabs(p - q) <= 1e-12L * 0x1p66L;
    return std::fabs(p - q) <= 1e-17L * std::max({std::fabs(p), std::fabs(q), 1.0L});
}

// `v` without the NONE members of its objects, which a stored record never keeps: a query's
// nested NONE stands for a view's absent member.
Value stored_form(Value v) {
    if (sql::Object* o = v.get_if<sql::Object>()) {
        std::erase_if(o->entries, [](const auto& e) { return e.second.is_none(); });
        for (auto& [key, member] : o->entries) member = stored_form(std::move(member));
    }
    return v;
}

// A drawn `d` in hundredths, exactly: each has at most two digits after the point.
i128 hundredths(std::string t) {
    if (t.ends_with("dec")) t.resize(t.size() - 3);
    const bool negative = t.front() == '-';
    if (negative) t.erase(0, 1);
    int scale = 2;
    if (const size_t e = t.find('e'); e != std::string::npos) {
        scale += std::atoi(t.c_str() + e + 1);
        t.resize(e);
    }
    i128 v = 0;
    bool fraction = false;
    for (const char c : t) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        v = v * 10 + (c - '0');
        if (fraction) --scale;
    }
    for (; scale > 0; --scale) v *= 10;
    return negative ? -v : v;
}

class ViewsThroughDefinitions : public StageTest {
  protected:
    Result<Value> value(const std::string& text) { return last_value(ds, text); }
    std::string text_of_def(const Slot& slot) const {
        const ViewDef& d = slot.second ? kSecond[slot.def] : kFirst[slot.def];
        std::string t = d.text;
        t.replace(t.find("{}"), 2, slot.src);
        return t;
    }
    const ViewDef& def_of(const Slot& slot) const {
        return slot.second ? kSecond[slot.def] : kFirst[slot.def];
    }

    // The rows of `tb` as query text, as they are or would be.
    std::string rows_text(const std::array<SourceRow, kRowIds>& rows, const std::string& tb) const {
        std::string out = "[";
        for (int i = 0; i < kRowIds; ++i) {
            const SourceRow& r = rows[i];
            if (!r.present) continue;
            if (out.size() > 1) out += ", ";
            out += "{ id: " + tb + ":" + std::to_string(i) + ", g: " + kGs[r.g] +
                   ", h: " + (r.h ? "true" : "false") + ", n: " + kNs[r.n] + ", d: " + kDs[r.d] +
                   ", o: { p: " + kOs[r.o] + " }, k: " + std::to_string(r.k) + ", fg: <string> " +
                   kGs[r.g] + ", fv: " + kNs[r.n] + ", fh: " + (r.h ? "false" : "true") +
                   ", fd: " + kDs[r.d] + " }";
        }
        return out + "]";
    }

    // The statement of one drawn write of `tb:id`, in a drawn kind: a create, an update or an
    // upsert of the fields `sets` (an insert of them, with ON DUPLICATE KEY UPDATE for a record
    // there), or, with none, a deletion.
    std::string write_text(const std::string& tb, int id, bool fresh,
                           const std::vector<std::pair<std::string, std::string>>& sets) {
        const std::string rid = tb + ":" + std::to_string(id);
        if (sets.empty()) {
            switch (rng() % 3) {
                case 0:
                    return "DELETE " + rid;
                case 1:
                    return "DELETE " + tb + " WHERE id = " + rid;
                default:
                    return "DELETE " + rid + " RETURN BEFORE";
            }
        }
        std::string set;
        std::string members;
        for (const auto& [field, v] : sets) {
            set += (set.empty() ? "" : ", ") + field + " = " + v;
            const std::string member = field == "o.p" ? "o: { p: " + v + " }" : field + ": " + v;
            members += ", " + member;
        }
        const std::string object = "{ id: " + std::to_string(id) + members + " }";
        switch (rng() % 4) {
            case 0:
                return std::string(fresh ? "CREATE " : "UPDATE ") + rid + " SET " + set;
            case 1:
                return "UPSERT " + rid + " SET " + set;
            case 2:
                return "INSERT INTO " + tb + " " + object +
                       (fresh ? "" : " ON DUPLICATE KEY UPDATE " + set);
            default:
                // A merge reaches into `o` as the SET does.
                return fresh ? "CREATE " + rid + " CONTENT " + object
                             : "UPDATE " + rid + " MERGE " + object;
        }
    }
    static iam::Session editor_session() {
        return iam::Session::for_level(sql::Level{sql::Level::Database{"n", "d"}},
                                       sql::Role::Editor);
    }
    // A record user of n and d, whom the sources' and the log's permissions let write.
    static iam::Session record_user_session() {
        iam::Session s;
        s.au = std::make_shared<const sql::Auth>(sql::Auth{
            iam::make_actor("person:9", {}, sql::Level{sql::Level::Record{"n", "d", "person:9"}})});
        s.ac = "acc";
        s.rd = syn::value("person:9").value();
        s.ns = "n";
        s.db = "d";
        return s;
    }

    // Whether a first-level view over `tb` fails its query over `rows`.
    bool some_query_fails(const std::string& tb, const std::array<SourceRow, kRowIds>& rows,
                          const std::string* only_text = nullptr) {
        std::vector<std::string> texts;
        if (only_text) texts.push_back(*only_text);
        for (const Slot& s : slots)
            if (!s.second && s.def >= 0 && s.src == tb) texts.push_back(text_of_def(s));
        for (std::string t : texts) {
            t.replace(t.find("FROM " + tb), 5 + tb.size(), "FROM " + rows_text(rows, tb));
            auto r = value(t);
            if (!r && r.error().message().find("Cannot perform") != std::string::npos) return true;
        }
        return false;
    }

    void check_sources(const std::string& note) {
        for (const char* tb : {"t", "u"}) {
            const auto& rows = tb[0] == 't' ? t_rows : u_rows;
            auto got = value(std::string("SELECT VALUE [record::id(id), k] FROM ") + tb);
            ASSERT_TRUE(got.has_value()) << note;
            std::string want = "[";
            for (int i = 0; i < kRowIds; ++i)
                if (rows[i].present)
                    want += std::string(want.size() > 1 ? ", " : "") + "[" + std::to_string(i) +
                            ", " + std::to_string(rows[i].k) + "]";
            EXPECT_EQ(got->to_string(), want + "]") << note << " " << tb;
        }
        auto log = value("SELECT VALUE id FROM log");
        ASSERT_TRUE(log.has_value()) << note;
        const sql::Array* l = log->get_if<sql::Array>();
        ASSERT_TRUE(l) << note;
        const auto logged = static_cast<int64_t>(l->items.size());
        EXPECT_EQ(logged, writes_done) << note << ": the events ran once for each write";
    }

    // Every view holds what its query gives; a plain table what it held.
    void check_views(const std::string& note) {
        for (const Slot& slot : slots) {
            const std::string at = note + " " + slot.name;
            if (slot.def < 0) {
                auto got = value("SELECT * FROM " + slot.name);
                ASSERT_TRUE(got.has_value()) << at;
                EXPECT_EQ(got->to_string(), slot.frozen) << at << " is a plain table now";
                continue;
            }
            const ViewDef& d = def_of(slot);
            std::string query = text_of_def(slot);
            if (!d.grouped) {
                // Each record mirrors its source record, under the same id.
                const size_t from = query.find(" FROM ");
                query.insert(from, ", record::id(id) AS `__rid`");
            }
            auto want = value(query);
            if (!want) {
                // A query whose fold leaves a number's kind on the way, where the view's steps
                // do not: nothing to compare.
                ASSERT_NE(want.error().message().find("Cannot perform"), std::string::npos)
                    << at << ": " << want.error().message();
                ++skipped;
                continue;
            }
            auto got =
                value(std::string("SELECT *") + (d.grouped ? "" : ", record::id(id) AS `__rid`") +
                      " FROM " + slot.name);
            ASSERT_TRUE(got.has_value()) << at;
            const sql::Array* rows = want->get_if<sql::Array>();
            const sql::Array* recs = got->get_if<sql::Array>();
            ASSERT_TRUE(rows && recs) << at;
            ASSERT_EQ(rows->items.size(), recs->items.size())
                << at << "\n view:  " << got->to_string() << "\n query: " << want->to_string();
            for (const Value& row : rows->items) {
                const sql::Object& q = *row.get_if<sql::Object>();
                const sql::Object* match = nullptr;
                for (const Value& rec : recs->items) {
                    const sql::Object& v = *rec.get_if<sql::Object>();
                    bool same = true;
                    if (!d.grouped) {
                        const Value* a = q.get("__rid");
                        const Value* b = v.get("__rid");
                        same = a && b && *a == *b;
                    }
                    for (const char* key : d.keys) {
                        const Value* a = q.get(key);
                        const Value* b = v.get(key);
                        same = same && stored_form(a ? *a : Value()) == (b ? *b : Value());
                    }
                    if (same) match = &v;
                }
                ASSERT_TRUE(match) << at << ": no record for " << row.to_string()
                                   << "\n view: " << got->to_string();
                for (const auto& [field, w] : q.entries) {
                    if (field == "__rid") continue;
                    const Value* v = match->get(field);
                    EXPECT_TRUE(agree(v ? *v : Value(), stored_form(w)) ||
                                (v && exact_d(slot, q, field, *v)))
                        << at << " field " << field << ": view " << (v ? v->to_string() : "NONE")
                        << ", query " << w.to_string() << "\n view: " << got->to_string()
                        << "\n query: " << want->to_string();
                }
            }
        }
    }

    // Each view's `LIVE SELECT *`, started with the view and again after each definition of
    // it (which takes the live queries under it with everything else), and the records it was
    // told of: after every step they are what `SELECT *` shows.
    Value live_run(const std::string& text) {
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        session.rt = true;
        auto r = ds.execute(text, session, {});
        if (!r || r->empty() || !r->back().result) return Value();
        return *r->back().result;
    }
    std::map<std::string, Value> records_of(const std::string& tb) {
        std::map<std::string, Value> out;
        auto got = value("SELECT * FROM " + tb);
        if (const sql::Array* a = got ? got->get_if<sql::Array>() : nullptr)
            for (const Value& r : a->items)
                out[r.pick(std::span<const sql::Part>(&kIdPart, 1)).to_string()] = r;
        return out;
    }
    void listen(const std::string& view) {
        const std::string id = live_run("LIVE SELECT * FROM " + view).to_string();
        ASSERT_EQ(id.rfind("u'", 0), 0u) << view << ": " << id;
        std::erase_if(listening, [&](const auto& l) { return l.second == view; });
        listening[id] = view;
        heard[view] = records_of(view);
    }
    // Takes in what the live queries were told, up to the mark that a write after the step
    // sends: each commit's notes reach the channel in the order of the commits.
    void take_notes(const std::string& note) {
        const std::string mark = "mark:" + std::to_string(++marks);
        ASSERT_TRUE(value("CREATE " + mark).has_value()) << note;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (bool marked = false; !marked;) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << note << ": no mark";
            for (sql::Notification& n : ds.notifications()->drain()) {
                const std::string rid = n.record.to_string();
                if (rid == mark) {
                    marked = true;
                    continue;
                }
                const auto at = listening.find("u'" + n.id.to_string() + "'");
                ASSERT_NE(at, listening.end()) << note << ": a note for a live query gone";
                auto& records = heard[at->second];
                if (n.action == sql::NotificationAction::Delete)
                    records.erase(rid);
                else
                    records[rid] = std::move(n.result);
            }
            if (!marked) std::this_thread::yield();
        }
    }
    void check_live(const std::string& note) {
        for (const Slot& slot : slots) {
            const auto want = records_of(slot.name);
            const auto& got = heard[slot.name];
            auto text = [](const std::map<std::string, Value>& records) {
                std::string out;
                for (const auto& [id, r] : records) out += r.to_string() + " ";
                return out;
            };
            EXPECT_TRUE(got == want) << note << " " << slot.name << ": the live query was told "
                                     << text(got) << "\n select: " << text(want);
        }
    }

    static inline const sql::Part kIdPart{sql::Part::Field{"id"}};
    std::map<std::string, std::string> listening;  // view by live query id
    // Compared by `=`, as a live query tells a change: one of a number's form alone is none.
    std::map<std::string, std::map<std::string, Value>> heard;
    int marks = 0;

    // Whether `v` is the exact total (`ds`) or mean (`m`) of the decimals `d` of the group
    // `row` names, in a view of the decimals (or of their future `fd`) over a source table: the
    // query's own sum rounds at the decimals' end in the order of its rows, where the view's exact
    // total is the truer one.
    bool exact_d(const Slot& slot, const sql::Object& row, const std::string& field,
                 const Value& v) const {
        if (slot.second) return false;
        // The view of `d` groups by `g`, the view of `fd` by `fg`, `g` as a string.
        const bool of_d = slot.def == 4 && (field == "ds" || field == "m");
        const bool of_fd = slot.def == 12 && field == "m";
        if (!of_d && !of_fd) return false;
        const Value* g = row.get(of_d ? "g" : "fg");
        const Number* n = v.number();
        if (!g || !n) return false;
        const auto key_of = [&](const SourceRow& r) {
            const std::string text = kGs[r.g];
            return of_d || text.front() == '\'' ? text : "'" + text + "'";
        };
        i128 total = 0;
        int count = 0;
        for (const SourceRow& r : slot.src == "t" ? t_rows : u_rows)
            if (r.present && g->to_string() == key_of(r)) {
                total += hundredths(kDs[r.d]);
                ++count;
            }
        if (count == 0) return false;
        long double want = static_cast<long double>(total) / 100;
        if (field == "m") want /= count;
        const long double got = long_of(*n);
        return std::fabs(got - want) <= 1e-17L * std::max({std::fabs(got), std::fabs(want), 1.0L});
    }

    std::mt19937_64 rng;
    std::array<SourceRow, kRowIds> t_rows{};
    std::array<SourceRow, kRowIds> u_rows{};
    std::vector<Slot> slots;
    int64_t writes_done = 0;
    int skipped = 0;
};

TEST_F(ViewsThroughDefinitions, EveryViewHoldsItsOwnQueryAfterEveryStep) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_VIEW_DEFINITIONS_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_VIEW_DEFINITIONS_SEED", seed));
    rng.seed(seed);
    ds.with_notifications();
    int steps = 150;
    if (const char* w = std::getenv("QVR_VIEW_DEFINITIONS_STEPS")) steps = std::atoi(w);
    ASSERT_TRUE(value("DEFINE TABLE log PERMISSIONS FULL").has_value());
    for (const std::string tb : {"t", "u"}) {
        std::string futures;
        for (const auto& [name, future] : kFutures)
            futures += "; DEFINE FIELD " + std::string(name) + " ON " + tb + " VALUE " + future;
        ASSERT_TRUE(value("DEFINE TABLE " + tb + " PERMISSIONS FULL; DEFINE FIELD k ON " + tb +
                          " VALUE ($value ?? 0) + 1; DEFINE EVENT e ON " + tb +
                          " THEN (CREATE log SET ev = $event)" + futures)
                        .has_value());
    }
    slots = {{"v1", false, 0, "t", ""},  {"v2", false, 7, "u", ""}, {"v3", false, 12, "t", ""},
             {"v4", false, 13, "u", ""}, {"w1", true, 0, "v1", ""}, {"w2", true, 3, "v2", ""}};
    for (const Slot& s : slots) {
        const auto defined = value("DEFINE TABLE " + s.name + " AS " + text_of_def(s));
        ASSERT_TRUE(defined.has_value()) << s.name << ": " << defined.error().message();
        listen(s.name);
    }
    ASSERT_EQ(live_run("LIVE SELECT * FROM mark").to_string().rfind("u'", 0), 0u);

    int refused = 0;
    int redefined = 0;
    for (int step = 0; step < steps; ++step) {
        std::string note;
        if (rng() % 6 == 0) {
            // A redefinition between writes.
            Slot& slot = slots[rng() % slots.size()];
            Slot next = slot;
            std::string text;
            if (rng() % 5 == 0) {
                next.def = -1;
                text = "DEFINE TABLE OVERWRITE " + slot.name + " SCHEMALESS";
            } else {
                next.def = static_cast<int>(rng() %
                                            (slot.second ? std::size(kSecond) : std::size(kFirst)));
                next.src = slot.second ? (rng() % 2 ? "v1" : "v2") : (rng() % 2 ? "t" : "u");
                text = "DEFINE TABLE OVERWRITE " + slot.name + " AS " + text_of_def(next);
            }
            note = "step " + std::to_string(step) + ": " + text;
            auto done = value(text);
            if (done) {
                ++redefined;
                if (next.def < 0) {
                    auto held = value("SELECT * FROM " + slot.name);
                    ASSERT_TRUE(held.has_value()) << note;
                    next.frozen = held->to_string();
                }
                slot = next;
                take_notes(note);
                if (next.def >= 0) listen(slot.name);
            } else {
                ++refused;
                ASSERT_NE(done.error().message().find("Cannot perform"), std::string::npos)
                    << note << ": " << done.error().message();
                const std::string fill = text_of_def(next);
                ASSERT_TRUE(!next.second &&
                            some_query_fails(next.src, next.src == "t" ? t_rows : u_rows, &fill))
                    << note << " was refused, but its query over the rows does not fail";
            }
        } else {
            const std::string tb = rng() % 2 ? "t" : "u";
            auto& rows = tb == "t" ? t_rows : u_rows;
            const int id = static_cast<int>(rng() % kRowIds);
            const std::string rid = tb + ":" + std::to_string(id);
            std::array<SourceRow, kRowIds> after = rows;
            SourceRow& r = after[id];
            // The fields the write sets, as SET parts and as the members of an object.
            std::vector<std::pair<std::string, std::string>> sets;
            const bool fresh = !r.present;
            const int what = fresh ? 31 : static_cast<int>(rng() % 32);
            if (what % 16 == 0) {
                r.present = false;
            } else {
                if (what & 1) sets.emplace_back("g", kGs[r.g = static_cast<int>(rng() % 3)]);
                if (what & 2) sets.emplace_back("h", (r.h = rng() % 2) ? "true" : "false");
                if (what & 4)
                    sets.emplace_back("n", kNs[r.n = static_cast<int>(rng() % std::size(kNs))]);
                if (what & 8)
                    sets.emplace_back("d", kDs[r.d = static_cast<int>(rng() % std::size(kDs))]);
                if (what & 16)
                    sets.emplace_back("o.p", kOs[r.o = static_cast<int>(rng() % std::size(kOs))]);
                if (sets.empty()) sets.emplace_back("note", std::to_string(step));
                r.present = true;
                r.k = fresh ? 1 : r.k + 1;
            }
            const std::string write = write_text(tb, id, fresh, sets);
            // Written by root, by a database editor or by a record user: the view's upkeep is
            // the same.
            const int writer = static_cast<int>(rng() % 3);
            note = "step " + std::to_string(step) + ": " + write +
                   (writer == 1   ? " (editor)"
                    : writer == 2 ? " (record user)"
                                  : "");
            auto done = writer == 1   ? last_value(ds, write, editor_session())
                        : writer == 2 ? last_value(ds, write, record_user_session())
                                      : value(write);
            if (done) {
                rows = after;
                ++writes_done;
            } else {
                ++refused;
                ASSERT_NE(done.error().message().find("Cannot perform"), std::string::npos)
                    << note << ": " << done.error().message();
                ASSERT_TRUE(some_query_fails(tb, after))
                    << note << " was refused, but no query over the rows it leaves fails";
            }
        }
        check_sources(note);
        check_views(note);
        take_notes(note);
        check_live(note);
        if (HasFatalFailure() || HasFailure()) return;
    }
    std::fprintf(stderr, "%d steps, %d redefinitions, %d refused, %d queries failed\n", steps,
                 redefined, refused, skipped);
}

}  // namespace grouped_view_drawn_test
}  // namespace stage_test
