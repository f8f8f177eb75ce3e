// Writes to a table with no field definitions, and nothing after the write (no index, view,
// event or change feed), skip the stages that would find nothing to do, and a CREATE of one
// table by a session that needs no permission checks skips the planner and the iterator. The
// oracle is the same table in another database with an event that never fires and a field no
// record holds, which make every write run those stages, and with each table target given in
// a list of one, which the iterator takes: generated CREATE statements, in transactions that
// commit or cancel, answer alike on both, leave the same records, and an event defined and
// removed half-way fires alike on both.
//
// Seeds 1..3 run by default; QVR_PLAIN_CREATE_SEEDS=N runs seeds 1..N. Every failure names its
// seed and the block of statements.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/engine/ds/catalogue_test_util.hpp"

namespace plain_create_oracle_test {

using catalogue_test::CatalogueTest;

// A table target: a parameter that holds the table on one side, and a list of it alone on the
// other.
constexpr const char* kTable = "$plain";

class Gen {
  public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

    std::string value(int depth = 0) {
        switch (pick(depth < 2 ? 11 : 8)) {
            case 0:
                return std::to_string(static_cast<int>(pick(2000)) - 1000);
            case 1:
                return std::to_string(pick(100)) + ".5";
            case 2:
                return "'t" + std::to_string(pick(50)) + "'";
            case 3:
                return pick(2) ? "true" : "false";
            case 4:
                return "NULL";
            case 5:
                return "NONE";
            case 6:
                return "d'2026-0" + std::to_string(1 + pick(9)) + "-01T00:00:00Z'";
            case 7:
                return std::to_string(pick(9)) + "dec";
            case 8:
            case 9: {
                std::string a = "[";
                for (size_t i = 0, n = pick(4); i < n; ++i) a += (i ? ", " : "") + value(depth + 1);
                return a + "]";
            }
            default:
                return object(depth + 1);
        }
    }

    std::string object(int depth = 0) {
        std::string o = "{ ";
        const size_t n = pick(5);
        for (size_t i = 0; i < n; ++i)
            o += (i ? ", " : "") + std::string(1, static_cast<char>('a' + pick(6))) + ": " +
                 value(depth);
        return o + " }";
    }

    // A record of the table. In a block that may fail, from a small range of ids, so that
    // some are taken already; else a new one. A failed statement fails its transaction.
    std::string target() {
        if (pick(4) == 0) return kTable;
        if (failing) return "plain:" + std::to_string(pick(60));
        return "plain:" + std::to_string(1000 + next_id_++);
    }
    bool failing = false;

    std::string returning() {
        static const char* const kReturns[] = {"",
                                               " RETURN NONE",
                                               " RETURN AFTER",
                                               " RETURN BEFORE",
                                               " RETURN DIFF",
                                               " RETURN NULL",
                                               " RETURN a, id",
                                               " RETURN VALUE b"};
        return kReturns[pick(std::size(kReturns))];
    }

    std::string statement() {
        switch (pick(10)) {
            case 0:
                return "CREATE " + target() + " SET a = " + value() + ", b.c = " + value() +
                       returning();
            case 1:
                return "CREATE " + target() + ", " + target() + " CONTENT " + object() +
                       returning();
            case 2:
                // Not an object: refused.
                if (failing) return "CREATE " + target() + " CONTENT " + value(2) + returning();
                [[fallthrough]];
            case 3:
                return "CREATE " + target() + returning();
            default:
                return "CREATE " + target() + " CONTENT " + object() + returning();
        }
    }

  private:
    std::mt19937 rng_;
    int next_id_ = 0;
};

// Generated keys differ from one database to the other.
std::string normalized(std::string text) {
    static const std::regex kGenerated("\\b([a-z]+):[0-9a-z]{20}\\b");
    return std::regex_replace(text, kGenerated, "$1:?");
}

class PlainCreate : public CatalogueTest {
  protected:
    std::vector<std::string> both(const std::string& text, const char* db, const char* table) {
        std::vector<std::string> out =
            run("LET " + std::string(kTable) + " = " + table + ";\n" + text, "n", db);
        for (std::string& s : out) s = normalized(std::move(s));
        return out;
    }
    // The rows of a table, normalized and sorted: generated keys order them differently.
    std::vector<std::string> rows(const char* table, const char* db) {
        std::vector<std::string> out;
        for (const auto& v : values(std::string("SELECT * FROM ") + table, "n", db))
            if (const auto* a = v.array())
                for (const auto& row : a->items) out.push_back(normalized(row.to_string()));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PlainCreate, AnswersAndStoresAsTheFullPath) {
    uint32_t seeds = 3;
    if (const char* n = std::getenv("QVR_PLAIN_CREATE_SEEDS")) seeds = std::atoi(n);
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string a = "a" + std::to_string(seed);
        const std::string b = "b" + std::to_string(seed);
        // An event that never fires, and a field no record holds.
        EXPECT_EQ(run("DEFINE EVENT never ON plain WHEN false THEN (CREATE log:never); "
                      "DEFINE FIELD unused ON plain TYPE option<string>",
                      "n", b.c_str()),
                  (std::vector<std::string>{"NONE", "NONE"}));
        Gen g(seed);
        for (int block = 0; block < 30; ++block) {
            std::string text = "BEGIN;\n";
            const bool defining = block == 12 || block == 20;
            g.failing = !defining && g.pick(3) == 0;
            const size_t n = 1 + g.pick(25);
            for (size_t i = 0; i < n; ++i) {
                // Half-way, an event that fires is defined in a transaction's middle and,
                // later, removed.
                if (block == 12 && i == n / 2)
                    text +=
                        "DEFINE EVENT OVERWRITE logged ON plain WHEN $event = 'CREATE' THEN "
                        "(CREATE log CONTENT { of: $after.id, a: $after.a });\n";
                if (block == 20 && i == n / 2) text += "REMOVE EVENT logged ON plain;\n";
                text += g.statement() + ";\n";
            }
            text += !defining && g.pick(5) == 0 ? "CANCEL;" : "COMMIT;";
            SCOPED_TRACE(text);
            ASSERT_EQ(both(text, a.c_str(), "type::table('plain')"),
                      both(text, b.c_str(), "[type::table('plain')]"));
        }
        EXPECT_EQ(rows("plain", a.c_str()), rows("plain", b.c_str()));
        EXPECT_EQ(rows("log", a.c_str()), rows("log", b.c_str()));
        EXPECT_FALSE(rows("plain", a.c_str()).empty());
        EXPECT_FALSE(rows("log", a.c_str()).empty());
    }
}

// The CREATE of one table answers as the iteration does under ONLY, in a strict store that
// lacks the table, nested in another statement, through a parameter, with a deadline and at a
// VERSION.
TEST_F(PlainCreate, OneTableAnswersAsTheIteration) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"CREATE ONLY plain CONTENT { a: 1 } RETURN a", {"{ a: 1 }"}},
        {"CREATE ONLY plain CONTENT { a: 1 } RETURN NONE",
         {"Expected a single result output when using the ONLY keyword"}},
        {"CREATE plain CONTENT { a: 1 } RETURN NONE", {"[]"}},
        {"CREATE plain CONTENT 5", {"Can not use 5 in a CONTENT clause"}},
        {"RETURN (CREATE plain CONTENT { a: 2 } RETURN VALUE a)", {"[2]"}},
        {"LET $t = type::table('plain'); CREATE $t CONTENT { a: 3 } RETURN VALUE a",
         {"NONE", "[3]"}},
        {"CREATE plain CONTENT { a: 4 } RETURN VALUE a TIMEOUT 1m", {"[4]"}},
        {"CREATE plain CONTENT { a: 5 } VERSION d'2020-01-01T00:00:00Z'",
         {"The underlying datastore does not support versioned queries"}},
        {"DEFINE TABLE closed PERMISSIONS NONE; CREATE closed CONTENT { a: 6 } RETURN VALUE a",
         {"NONE", "[6]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.text, "n", "one"), c.want);
    }
    ds.with_strict_mode(true);
    EXPECT_EQ(run("CREATE absent CONTENT { a: 1 }", "n", "one"),
              std::vector<std::string>{"The table 'absent' does not exist"});
}

}  // namespace plain_create_oracle_test
