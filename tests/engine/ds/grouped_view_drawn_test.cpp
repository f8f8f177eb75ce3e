// A grouped view under drawn writes, against a model of each group's own rows kept in the test
// with exact arithmetic: numbers near both ends of the integers and in every kind, group keys
// that are one value in three kinds (the view's groups) or another value. After every write each
// view group holds the exact aggregates of its rows (a float sum within the rounding of its
// steps), the view's own query agrees where no two kinds share a key, and a write is refused
// exactly when it would take a group's integer sum out of the integers, leaving the table as it
// was.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>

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

// What the model knows of a group beyond its rows: the kind its sum has taken since the group's
// record was made (a float or a decimal that joined stays in it), and how far a float sum may
// have drifted.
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

class GroupedViewDrawn : public StageTest {
  protected:
    Result<Value> value(const std::string& text) {
        auto r = ds.execute("USE NS n DB d; " + text, iam::Session{}, {});
        if (!r) return r.error();
        if (r->size() < 2) return Error(ErrorKind::Ignore);
        return std::move((*r)[r->size() - 1].result);
    }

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

}  // namespace grouped_view_drawn_test
}  // namespace stage_test
