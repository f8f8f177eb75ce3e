// Aggregate calls inside larger expressions of a grouped SELECT: each call is computed over its
// group, then the expression around it over that value. Checked on written cases and on
// generated tables and expressions against the same calls run one by one as their own grouped
// statements.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace {

using query_table::last;
using query_table::load_fixture;
using query_table::run;

// The failure of the one statement `q`, if it fails.
std::optional<std::string> failure(const Datastore& ds, const std::string& q) {
    Result<std::vector<dbs::Response>> r = ds.execute(q, query_table::in_test_db(), std::nullopt);
    if (!r) return r.error().message();
    if (r->empty() || r->back().result) return std::nullopt;
    return r->back().result.error().message();
}

// Over a = 1, 2 (g = 'p') and a = 5 (g = 'q'): GROUP ALL has count 3, sum 8, max 5, min 1.
constexpr const char* kFixture =
    "CREATE x:1 SET a = 1, g = 'p', t = d'2024-01-01T00:00:00Z'; "
    "CREATE x:2 SET a = 2, g = 'p', t = d'2024-03-01T00:00:00Z'; "
    "CREATE x:3 SET a = 5, g = 'q'; "
    "DEFINE FUNCTION fn::twice($n: number) { RETURN $n * 2; };";

TEST(GroupedExpressions, AggregatesInsideExpressionsAreComputedOverTheGroup) {
    query_table::Store s;
    load_fixture(s.ds, kFixture);
    const struct {
        const char* query;
        const char* result;
    } cases[] = {
        // The bare calls, for reference.
        {"SELECT count() AS c, math::sum(a) AS s FROM x GROUP ALL", "[{ c: 3, s: 8 }]"},
        // A cast, an operator, several calls in one expression, a call nested twice.
        {"SELECT <string>count() AS c FROM x GROUP ALL", "[{ c: '3' }]"},
        {"SELECT count() + 0 AS c FROM x GROUP ALL", "[{ c: 3 }]"},
        {"SELECT math::sum(a) * 1 AS c FROM x GROUP ALL", "[{ c: 8 }]"},
        {"SELECT math::max(a) - math::min(a) AS c FROM x GROUP ALL", "[{ c: 4 }]"},
        {"SELECT <string>(count() * 2) AS c FROM x GROUP ALL", "[{ c: '6' }]"},
        {"SELECT -math::sum(a) AS c, !count() AS d FROM x GROUP ALL", "[{ c: -8, d: false }]"},
        // With a key: each group its own values.
        {"SELECT g, count() * 10 + math::sum(a) AS c FROM x GROUP BY g",
         "[{ c: 23, g: 'p' }, { c: 15, g: 'q' }]"},
        {"SELECT g, IF count() > 1 THEN 'many' ELSE 'few' END AS c FROM x GROUP BY g",
         "[{ c: 'many', g: 'p' }, { c: 'few', g: 'q' }]"},
        {"SELECT g, IF math::max(a) > 4 { 'big' } ELSE IF count() > 1 { 'many' } AS c FROM x "
         "GROUP BY g",
         "[{ c: 'many', g: 'p' }, { c: 'big', g: 'q' }]"},
        // The group's key values are what the expression reads of the record.
        {"SELECT g, g + <string>count() AS c FROM x GROUP BY g",
         "[{ c: 'p2', g: 'p' }, { c: 'q1', g: 'q' }]"},
        // Arrays, objects, arguments of built-in and defined functions, the start of a path.
        {"SELECT [count(), math::sum(a)] AS c, { n: count(), s: { t: math::sum(a) } } AS o FROM "
         "x GROUP ALL",
         "[{ c: [3, 8], o: { n: 3, s: { t: 8 } } }]"},
        {"SELECT math::floor(math::mean(a)) AS c, fn::twice(count()) AS d FROM x GROUP ALL",
         "[{ c: 2f, d: 6 }]"},
        {"SELECT array::group(g)[1] AS c, array::len(array::group(a)) AS d FROM x GROUP ALL",
         "[{ c: 'q', d: 3 }]"},
        // Calls without a folded form, and count with an argument.
        {"SELECT math::median(a) * 2 AS m, count(a > 1) + 100 AS c FROM x GROUP ALL",
         "[{ c: 102, m: 4f }]"},
        {"SELECT g, math::percentile(a, 50) + 0 AS p FROM x GROUP BY g",
         "[{ g: 'p', p: 1.5f }, { g: 'q', p: 5f }]"},
        {"SELECT time::max(t) - time::min(t) AS c FROM x GROUP ALL", "[{ c: 8w4d }]"},
        // Without an alias the field is named by the expression.
        {"SELECT count() + 0 FROM x GROUP ALL", "[{ \"count() + 0\": 3 }]"},
        // A bare call beside the same call in an expression; a repeated expression.
        {"SELECT count() AS n, count() + 1 AS m, count() + 1 AS k FROM x GROUP ALL",
         "[{ k: 4, m: 4, n: 3 }]"},
        // A subquery's calls are its own.
        {"SELECT g, (SELECT count() AS k FROM x GROUP ALL)[0].k * 10 + count() AS c FROM x "
         "GROUP BY g",
         "[{ c: 32, g: 'p' }, { c: 31, g: 'q' }]"},
        // Grouped rows are ordered by the computed value.
        {"SELECT g, 0 - count() AS c FROM x GROUP BY g ORDER BY c",
         "[{ c: -2, g: 'p' }, { c: -1, g: 'q' }]"},
        // A failure of the expression around the calls is the statement's.
        {"SELECT <int>(<string>count() + 'z') AS c FROM x GROUP ALL",
         "Expected a int but cannot convert '3z' into a int"},
        // A call without a folded form is made only where the expression reaches it.
        {"SELECT IF count() > 5 THEN math::median(g) ELSE 'none' END AS c, IF count() > 1 THEN "
         "'two' ELSE math::median(g) END AS d FROM x GROUP ALL",
         "[{ c: 'none', d: 'two' }]"},
        {"SELECT IF count() > 1 THEN math::median(g) END AS c FROM x GROUP ALL",
         "Incorrect arguments for function math::median(). Argument 1 was the wrong type. "
         "Expected a array<number> but found 'p'"},
        // Without GROUP, calls are made per record as ever.
        {"SELECT count() + 0 AS c FROM x", "[{ c: 1 }, { c: 1 }, { c: 1 }]"},
        {"SELECT <string>count() AS c FROM x:1", "[{ c: '1' }]"},
    };
    for (const auto& c : cases) EXPECT_EQ(last(s.ds, c.query), c.result) << c.query;
}

// A field read beside aggregate calls in one expression takes the group's first value that is
// not NONE, as a plain field of its own does, and the calls fold over the group.
TEST(GroupedExpressions, FieldsBesideAggregatesTakeTheGroupsFirstValue) {
    query_table::Store s;
    load_fixture(s.ds,
                 "CREATE t:1 SET g = 1, y = 10, o = { n: 'a' }; CREATE t:2 SET g = 1, y = 20; "
                 "CREATE t:3 SET g = 2, y = 30, o = { n: 'b' }; CREATE t:4 SET g = 3; "
                 "CREATE t:5 SET g = 3, y = 7, o = { n: 'c' };");
    const struct {
        const char* query;
        const char* result;
    } cases[] = {
        {"SELECT g, y + count() AS yc FROM t GROUP BY g",
         "[{ g: 1, yc: 12 }, { g: 2, yc: 31 }, { g: 3, yc: 9 }]"},
        {"SELECT g, [y, count()] AS p FROM t GROUP BY g",
         "[{ g: 1, p: [10, 2] }, { g: 2, p: [30, 1] }, { g: 3, p: [7, 2] }]"},
        // The same value a plain field of the read gives, beside it.
        {"SELECT g, y, math::sum(y) - y AS rest FROM t GROUP BY g",
         "[{ g: 1, rest: 20, y: 10 }, { g: 2, rest: 0, y: 30 }, { g: 3, rest: 0, y: 7 }]"},
        // Paths, reads inside calls, objects, casts and IF branches; GROUP ALL.
        {"SELECT o.n + <string>count() AS c, { first: y, max: math::max(y) } AS m, "
         "IF count() > 4 THEN string::uppercase(o.n) ELSE 'few' END AS i FROM t GROUP ALL",
         "[{ c: 'a5', i: 'A', m: { first: 10, max: 30 } }]"},
        // The document itself is read as its fields are.
        {"SELECT g, $this.y + count() AS yc, [$this][0].o.n + <string>count() AS n FROM t WHERE "
         "g < 3 GROUP BY g",
         "[{ g: 1, n: 'a2', yc: 12 }, { g: 2, n: 'b1', yc: 31 }]"},
        // A read of the group key reads the key, also where it names a field's alias.
        {"SELECT g AS k, k * 100 + count() AS c FROM t GROUP BY k",
         "[{ c: 102, k: 1 }, { c: 201, k: 2 }, { c: 302, k: 3 }]"},
        {"SELECT g, g * 100 + count() AS c FROM t WHERE g = 2 GROUP BY g", "[{ c: 201, g: 2 }]"},
        // Kept from before: a bare expression of calls.
        {"SELECT count() + 1 AS c FROM t GROUP ALL", "[{ c: 6 }]"},
    };
    for (const auto& c : cases) EXPECT_EQ(last(s.ds, c.query), c.result) << c.query;
}

// A group's integer sum and mean fail only where the group's total leaves the 64-bit integers,
// whatever the order of its rows.
TEST(GroupedExpressions, IntegerSumsFailOnlyWhereTheTotalLeavesTheIntegers) {
    query_table::Store s;
    load_fixture(s.ds,
                 "CREATE t:1 SET g = 1, n = 9223372036854775807; CREATE t:2 SET g = 1, n = 1; "
                 "CREATE t:3 SET g = 1, n = -5; CREATE t:4 SET g = 2, n = 9223372036854775807; "
                 "CREATE t:5 SET g = 2, n = 2;");
    const struct {
        const char* query;
        const char* result;
    } cases[] = {
        {"SELECT g, math::sum(n) AS s, math::sum(n) * 0 AS z FROM t WHERE g = 1 GROUP BY g",
         "[{ g: 1, s: 9223372036854775803, z: 0 }]"},
        {"SELECT math::mean(n) AS m FROM t WHERE g = 1 GROUP ALL", "[{ m: 3074457345618258601 }]"},
        {"SELECT g, math::sum(n) AS s FROM t GROUP BY g",
         "Cannot perform addition with '9223372036854775807' and '2'"},
        {"SELECT math::sum(n) AS s FROM t GROUP ALL",
         "Cannot perform addition with '9223372036854775803' and '9223372036854775807'"},
    };
    for (const auto& c : cases) EXPECT_EQ(last(s.ds, c.query), c.result) << c.query;
}

// A count index answers a field list of bare count() calls only: an expression around count()
// is computed over the records, and beside a bare count both are right.
TEST(GroupedExpressions, CountIndexAnswersOnlyBareCounts) {
    query_table::Store s;
    load_fixture(s.ds, std::string(kFixture) + "DEFINE INDEX total ON x COUNT;");
    const struct {
        const char* query;
        const char* result;
    } cases[] = {
        {"SELECT count() AS c FROM x GROUP ALL", "[{ c: 3 }]"},
        {"SELECT count() + 0 AS c FROM x GROUP ALL", "[{ c: 3 }]"},
        {"SELECT <string>count() AS c FROM x GROUP ALL", "[{ c: '3' }]"},
        {"SELECT count() AS c, count() * 2 AS d FROM x GROUP ALL", "[{ c: 3, d: 6 }]"},
        {"SELECT count() + 1 AS c FROM x:1..=2 GROUP ALL", "[{ c: 3 }]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last(s.ds, c.query), c.result) << c.query;
        std::string noindex = c.query;
        noindex.replace(noindex.find(" GROUP ALL"), 0, " WITH NOINDEX");
        EXPECT_EQ(last(s.ds, noindex), c.result) << noindex;
    }
}

// Generated tables and expressions: a grouped expression of aggregate calls and of fields read
// beside them gives, per group, what the same expression gives with each call replaced by that
// call run alone as its own grouped statement over the group's records, and each field by its
// first value in the group that is not NONE, read record by record. Values are drawn from every
// kind the calls meet; tables may be empty.
// The fields the generated expressions read beside their calls, a path before the field it
// starts with.
constexpr const char* kReads[] = {"$this.a", "y.n", "a", "y", "g"};

struct Generator {
    std::mt19937_64 rng;

    size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }

    std::string value() {
        static const char* const kinds[] = {
            "NONE",
            "NULL",
            "'text'",
            "true",
            "-0.0",
            "1e308",
            "-1e308",
            "9223372036854775807",
            "1.25dec",
            "-7.5dec",
            "2.5",
            "d'2024-05-06T07:08:09Z'",
            "d'1970-01-01T00:00:00Z'",
            "[1, 2]",
            "{ n: 1 }",
        };
        if (pick(2) == 0) return std::to_string(static_cast<int64_t>(pick(41)) - 20);
        return kinds[pick(std::size(kinds))];
    }

    std::string call() {
        static const char* const calls[] = {
            "count()",         "count(a > 0)",
            "math::sum(a)",    "math::min(a)",
            "math::max(a)",    "math::mean(a)",
            "time::max(a)",    "time::min(a)",
            "math::median(a)", "array::len(array::distinct(a))",
        };
        return calls[pick(std::size(calls))];
    }

    // An expression of calls, fields and small numbers under operators, casts, IF and arrays.
    std::string expr(int depth) {
        if (depth == 0 || pick(4) == 0) {
            switch (pick(6)) {
                case 0:
                    return std::to_string(pick(4));
                case 1:
                    return kReads[pick(std::size(kReads))];
                default:
                    return call();
            }
        }
        switch (pick(6)) {
            case 0: {
                static const char* const casts[] = {"<string>", "<float>", "<int>", "<bool>"};
                return fmt::format("{}({})", casts[pick(std::size(casts))], expr(depth - 1));
            }
            case 1:
                return fmt::format("(IF {} > 1 THEN {} ELSE {} END)", expr(depth - 1),
                                   expr(depth - 1), expr(depth - 1));
            case 2:
                return fmt::format("[{}, {}]", expr(depth - 1), expr(depth - 1));
            default: {
                static const char* const ops[] = {"+", "-", "*", "/", "==", "<"};
                return fmt::format("({} {} {})", expr(depth - 1), ops[pick(std::size(ops))],
                                   expr(depth - 1));
            }
        }
    }
};

constexpr const char* kCalls[] = {
    "array::len(array::distinct(a))",
    "count(a > 0)",
    "count()",
    "math::sum(a)",
    "math::min(a)",
    "math::max(a)",
    "math::mean(a)",
    "time::max(a)",
    "time::min(a)",
    "math::median(a)",
};

bool has_call(const std::string& expr) {
    return std::any_of(std::begin(kCalls), std::end(kCalls),
                       [&](const char* c) { return expr.find(c) != std::string::npos; });
}

bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.';
}

// `expr` with each call of the generator replaced by the call run alone over `where`, and each
// field read beside them by `reads[k]`, the query text of its value for the read kReads[k].
std::string separately(const std::string& expr, const std::string& where,
                       const std::vector<std::string>& reads) {
    std::string out;
    for (size_t i = 0; i < expr.size();) {
        bool replaced = false;
        for (const char* c : kCalls) {
            if (expr.compare(i, std::strlen(c), c) == 0) {
                out += fmt::format("(SELECT {} AS v FROM t{} GROUP ALL)[0].v", c, where);
                i += std::strlen(c);
                replaced = true;
                break;
            }
        }
        for (size_t k = 0; !replaced && k < std::size(kReads); ++k) {
            const size_t n = std::strlen(kReads[k]);
            if (expr.compare(i, n, kReads[k]) != 0 || (i > 0 && ident_char(expr[i - 1])) ||
                (i + n < expr.size() && ident_char(expr[i + n])))
                continue;
            out += "(" + reads[k] + ")";
            i += n;
            replaced = true;
        }
        if (!replaced) out += expr[i++];
    }
    return out;
}

// The query text of each read of kReads on record t:`id`, read alone.
std::vector<std::string> reads_of(const Datastore& ds, size_t id) {
    std::vector<std::string> out;
    for (const char* r : kReads) {
        Result<std::vector<dbs::Response>> got =
            ds.execute(fmt::format("SELECT VALUE {} FROM t:{}", r, id), query_table::in_test_db(),
                       std::nullopt);
        const sql::Array* a = got && !got->empty() && got->back().result
                                  ? got->back().result->get_if<sql::Array>()
                                  : nullptr;
        out.push_back(a && !a->items.empty() ? a->items.front().to_string() : "NONE");
    }
    return out;
}

// The first value of each read over `records` (in the order the table holds them) that is not
// NONE; NONE where there is none.
std::vector<std::string> first_reads(const std::vector<std::vector<std::string>>& records) {
    std::vector<std::string> out(std::size(kReads), "NONE");
    for (size_t k = 0; k < out.size(); ++k)
        for (const auto& r : records)
            if (r[k] != "NONE") {
                out[k] = r[k];
                break;
            }
    return out;
}

TEST(GroupedExpressions, GeneratedExpressionsMatchTheirCallsRunAlone) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_GROUPED_EXPR_SEED");
    int rounds = 6;
    if (const char* n = std::getenv("QVR_GROUPED_EXPR_ROUNDS")) rounds = std::atoi(n);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (QVR_GROUPED_EXPR_SEED)");
    Generator gen{std::mt19937_64(seed)};
    static const char* const keys[] = {"'k0'", "'k1'", "'k2'"};
    for (int round = 0; round < rounds; ++round) {
        query_table::Store s;
        std::string fixture = "DEFINE TABLE t SCHEMALESS;";
        // Every sixth table empty.
        const size_t records = gen.pick(6) == 0 ? 0 : 1 + gen.pick(12);
        std::vector<size_t> key_of(records);
        for (size_t i = 0; i < records; ++i) {
            key_of[i] = gen.pick(std::size(keys));
            fixture += fmt::format("CREATE t:{} SET g = {}, a = {}, y = {};", i, keys[key_of[i]],
                                   gen.value(), gen.value());
        }
        load_fixture(s.ds, fixture);
        // The reads of each record, and of each group's records, in the table's order.
        std::vector<std::vector<std::string>> all_reads;
        std::vector<std::vector<std::vector<std::string>>> group_reads(std::size(keys));
        for (size_t i = 0; i < records; ++i) {
            all_reads.push_back(reads_of(s.ds, i));
            group_reads[key_of[i]].push_back(all_reads.back());
        }
        for (int e = 0; e < 12; ++e) {
            // At least one call: an expression of fields alone is a plain field.
            std::string expr;
            do expr = gen.expr(3);
            while (!has_call(expr));
            SCOPED_TRACE(testing::Message() << "round " << round << ": " << fixture);
            // GROUP ALL, and GROUP BY g with its groups in key order: the same rows built from
            // the calls run alone and the reads' first values (a failure is the first failing
            // group's). Only a sum that fails may fail the grouped statement where the
            // expression does not reach it: sums are folded as the records arrive.
            const std::string all = fmt::format("SELECT {} AS c FROM t GROUP ALL", expr);
            const std::string by = fmt::format("SELECT g, {} AS c FROM t GROUP BY g", expr);
            std::string rows;
            std::vector<std::string> fold_failures;
            const auto folds = [&](const std::string& where) {
                for (const char* sum : {"math::sum(a)", "math::mean(a)"}) {
                    if (expr.find(sum) == std::string::npos) continue;
                    const auto f =
                        failure(s.ds, fmt::format("SELECT {} AS v FROM t{} GROUP ALL", sum, where));
                    if (f) fold_failures.push_back(*f);
                }
            };
            for (size_t k = 0; k < std::size(keys); ++k) {
                if (group_reads[k].empty()) continue;
                const std::string where = fmt::format(" WHERE g = {}", keys[k]);
                rows += fmt::format("{}{{ g: {}, c: {} }}", rows.empty() ? "" : ", ", keys[k],
                                    separately(expr, where, first_reads(group_reads[k])));
                folds(where);
            }
            const auto check = [&](const std::string& grouped, const std::string& alone) {
                const std::string got = last(s.ds, grouped);
                if (std::find(fold_failures.begin(), fold_failures.end(), got) !=
                    fold_failures.end())
                    return;
                EXPECT_EQ(got, last(s.ds, alone)) << grouped;
            };
            check(by, "RETURN [" + rows + "]");
            fold_failures.clear();
            folds("");
            // Over no record there is no group, unless a count alone is counted over the
            // table, which gives one group of 0 records.
            if (records == 0)
                check(all, expr == "count()" ? "RETURN [{ c: 0 }]" : "RETURN []");
            else
                check(all, fmt::format("RETURN [{{ c: {} }}]",
                                       separately(expr, "", first_reads(all_reads))));
        }
    }
}

}  // namespace
}  // namespace engine::ds
