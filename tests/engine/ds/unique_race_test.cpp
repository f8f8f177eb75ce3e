// Unique indexes under transactions that overlap: two transactions writing one value, each in
// a numeric form of its own, never both commit, on one column or with another, whether the
// numbers stand bare or inside objects, arrays, ranges and record-id keys; so do geometries whose
// zero coordinates differ in sign. Writers at once never store a value twice, nor are refused
// one no record holds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/sql/value/same_form.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/form_flip.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace {

using query_table::load_fixture;

// The numeric forms of one value: each pair of them is one value to a unique index. A zero
// coordinate of a geometry has two, 0.0 and -0.0.
const std::vector<std::vector<std::string>>& value_forms() {
    static const std::vector<std::vector<std::string>> forms = {
        {"1", "1.0", "1dec", "1.00dec"},
        {"0", "0.0", "-0.0", "0dec", "-0dec"},
        {"{ x: 1 }", "{ x: 1.0 }", "{ x: 1dec }"},
        {"[1]", "[1.0]", "[1.0dec]"},
        {"{ l: [2, 1] }", "{ l: [2.0, 1dec] }", "{ l: [2dec, 1.0] }"},
        {"p:[1, 'a']", "p:[1.0, 'a']", "p:[1.00dec, 'a']"},
        {"(0.0, -0.0)", "(-0.0, 0.0)", "(-0.0, -0.0)"},
        {"{ at: { type: 'Polygon', coordinates: [[[0.0, 0.0], [1.0, -0.0], [1.0, 1.0]]] } }",
         "{ at: { type: 'Polygon', coordinates: [[[-0.0, -0.0], [1.0, 0.0], [1.0, 1.0]]] } }"},
    };
    return forms;
}

// Whether every response of a block succeeded.
bool committed(const Datastore& ds, const std::string& block) {
    Result<std::vector<dbs::Response>> r =
        ds.execute(block, query_table::in_test_db(), std::nullopt);
    if (!r) return false;
    for (const dbs::Response& resp : *r)
        if (!resp.result) return false;
    return true;
}

std::vector<sql::Value> stored_values(const Datastore& ds, const std::string& q) {
    Result<std::vector<dbs::Response>> r = ds.execute(q, query_table::in_test_db(), std::nullopt);
    if (!r || r->empty() || !r->back().result) return {};
    const sql::Array* a = r->back().result->get_if<sql::Array>();
    return a ? a->items : std::vector<sql::Value>{};
}

// The values of `values` equal to one before them.
size_t repeats(const std::vector<sql::Value>& values) {
    size_t n = 0;
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (values[i].eq(values[j])) {
                ++n;
                break;
            }
    return n;
}

// Two blocks that write one value in two forms and sleep before they commit, side by side:
// one commits and the other fails, for every pair of forms, on a one-column and a two-column
// unique index. Each pair writes to a table of its own.
TEST(UniqueRaces, OverlappingWritersOfOneValueInTwoFormsDoNotBothCommit) {
    query_table::Store s;
    struct Pair {
        std::string a, b, table;
        bool compound;
        bool a_done = false, b_done = false;
    };
    std::vector<Pair> pairs;
    std::string schema;
    for (const bool compound : {false, true}) {
        for (const auto& forms : value_forms()) {
            for (size_t i = 0; i < forms.size(); ++i) {
                for (size_t j = i + 1; j < forms.size(); ++j) {
                    const std::string tb = fmt::format("u{}", pairs.size());
                    schema += fmt::format(
                        "DEFINE TABLE {0} SCHEMALESS; DEFINE INDEX ui ON {0} "
                        "FIELDS {1} UNIQUE;",
                        tb, compound ? "v, w" : "v");
                    pairs.push_back(Pair{forms[i], forms[j], tb, compound});
                }
            }
        }
    }
    load_fixture(s.ds, schema);
    const auto block = [](const Pair& p, int id, const std::string& form) {
        // In the two-column index the number stands in both columns.
        return fmt::format("BEGIN; CREATE {}:{} SET v = {}{}; SLEEP 150ms; COMMIT", p.table, id,
                           form, p.compound ? ", w = " + form : "");
    };
    // A few pairs at a time, each block on an engine thread of its own.
    constexpr size_t kAtOnce = 14;
    for (size_t from = 0; from < pairs.size(); from += kAtOnce) {
        std::vector<std::thread> writers;
        for (size_t i = from; i < std::min(pairs.size(), from + kAtOnce); ++i) {
            Pair& p = pairs[i];
            writers.emplace_back(
                [&s, &p, &block] { p.a_done = committed(s.ds, block(p, 1, p.a)); });
            writers.emplace_back(
                [&s, &p, &block] { p.b_done = committed(s.ds, block(p, 2, p.b)); });
        }
        for (std::thread& w : writers) w.join();
    }
    for (const Pair& p : pairs) {
        const std::string what =
            fmt::format("{} and {}{}", p.a, p.b, p.compound ? " (two columns)" : "");
        EXPECT_NE(p.a_done, p.b_done) << what;
        EXPECT_EQ(stored_values(s.ds, fmt::format("SELECT VALUE id FROM {}", p.table)).size(), 1u)
            << what;
    }
}

// Many writers at once, each writing values in forms drawn at random to a one-column and a
// two-column unique index, without pauses: numbers, objects, points, record ids and ranges
// holding them, created and then rewritten in other forms of themselves (alone or beside another
// field). No value is stored twice, every write that is not stored was answered with an error,
// and no write is refused for a value no record holds: the first round only creates and
// rewrites forms, so a record named by a refusal still holds the value at its end; then some
// records move on to values of their own or go, and a second round writes the values again,
// which the records that moved on must no longer keep from them. QVR_UNIQUE_RACE_ROUNDS=N writes
// N values per writer and round (default 40); QVR_UNIQUE_RACE_SEED replays a seed.
TEST(UniqueRaces, ConcurrentWritersStoreEachValueOnce) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_UNIQUE_RACE_SEED");
    int rounds = 40;
    if (const char* v = std::getenv("QVR_UNIQUE_RACE_ROUNDS")) rounds = std::atoi(v);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (QVR_UNIQUE_RACE_SEED)");
    query_table::Store s;
    load_fixture(s.ds,
                 "DEFINE TABLE one SCHEMALESS; DEFINE INDEX ui ON one FIELDS v UNIQUE; "
                 "DEFINE TABLE two SCHEMALESS; DEFINE INDEX ui ON two FIELDS v, w UNIQUE;");
    // Values of six shapes over a few numbers, each number in one of its forms.
    const auto number = [](std::mt19937_64& rng, int n) -> std::string {
        switch (rng() % 4) {
            case 0:
                return std::to_string(n);
            case 1:
                return n == 0 && rng() % 2 ? "-0.0" : fmt::format("{}.0", n);
            case 2:
                return n == 0 && rng() % 2 ? "-0dec" : fmt::format("{}dec", n);
            default:
                return fmt::format("{}.{}dec", n, std::string(1 + rng() % 3, '0'));
        }
    };
    // A geometry's coordinate: zero with either sign.
    const auto coordinate = [](std::mt19937_64& rng, int n) -> std::string {
        return n == 0 && rng() % 2 ? "-0.0" : fmt::format("{}.0", n);
    };
    const auto value = [&](std::mt19937_64& rng) -> std::string {
        const int n = static_cast<int>(rng() % 4);
        switch (rng() % 6) {
            case 0:
                return number(rng, n);
            case 1:
                return fmt::format("{{ x: {} }}", number(rng, n));
            case 2:
                return fmt::format("({}, {})", coordinate(rng, n), coordinate(rng, 0));
            case 3:
                return fmt::format("{}..{}", number(rng, n), number(rng, 4));
            case 4:
                return fmt::format("p:[{}]..[{}]", number(rng, 0), number(rng, n));
            default:
                return fmt::format("p:[{}, {}]", number(rng, n), number(rng, 1));
        }
    };
    struct Refusal {
        std::string table, id, write;
        sql::Value tried;  // v, or [v, w]
    };
    std::mutex m;
    std::vector<std::string> odd_errors;
    std::vector<Refusal> refusals;
    std::atomic<int> stored_one{0}, stored_two{0}, next_id{0};
    const auto odd = [&](std::string e) {
        const std::lock_guard lock(m);
        odd_errors.push_back(std::move(e));
    };
    // Runs one write; a refusal is kept with what was tried, for the check after the round.
    const auto write = [&](const std::string& q, std::optional<sql::Object> vars, const char* tb,
                           sql::Value tried) -> bool {
        Result<std::vector<dbs::Response>> r =
            s.ds.execute(q, query_table::in_test_db(), std::move(vars));
        if (!r || r->size() != 1) {
            odd(q + ": no response");
            return false;
        }
        if (r->front().result) return true;
        const std::string msg = r->front().result.error().message();
        if (msg.find("can be retried") != std::string::npos) return false;
        const std::string marker = ", with record `";
        const size_t at = msg.find(marker);
        if (msg.find("already contains") == std::string::npos || at == std::string::npos) {
            odd(q + ": " + msg);
            return false;
        }
        const std::lock_guard lock(m);
        refusals.push_back({tb, msg.substr(at + marker.size(), msg.size() - at - marker.size() - 1),
                            q + " (" + msg + ")", std::move(tried)});
        return false;
    };
    // The values of a list's query text.
    const auto value_of = [&](const std::string& text) {
        return stored_values(s.ds, "RETURN [" + text + "]");
    };
    struct Held {
        std::string table, id;
    };
    std::vector<Held> created;
    // Creates, and rewrites of a writer's own records in other forms of their values.
    const auto round = [&](uint64_t round_seed) {
        constexpr int kWriters = 12;
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriters; ++t) {
            writers.emplace_back([&, t] {
                std::mt19937_64 rng(round_seed + static_cast<uint64_t>(t));
                std::vector<Held> mine;
                for (int i = 0; i < rounds; ++i) {
                    if (!mine.empty() && rng() % 3 == 0) {
                        const Held& h = mine[rng() % mine.size()];
                        const std::vector<sql::Value> now = stored_values(
                            s.ds, fmt::format("SELECT VALUE [v, w] FROM {}:{}", h.table, h.id));
                        if (now.empty()) continue;
                        const sql::Array& vw = *now[0].array();
                        form_flip::Flipper flip(rng, 70);
                        sql::Object vars;
                        vars.insert("v", flip.flip(vw.items[0]));
                        vars.insert("w", flip.flip(vw.items[1]));
                        const bool two = h.table == "two";
                        const sql::Value tried =
                            two ? sql::Value(sql::Array({*vars.get("v"), *vars.get("w")}))
                                : *vars.get("v");
                        const std::string q =
                            fmt::format("UPDATE {}:{} SET v = $v{}{}", h.table, h.id,
                                        two ? ", w = $w" : "", rng() % 2 ? ", n = n + 1" : "");
                        (void)write(q, std::move(vars), two ? "two" : "one", tried);
                        continue;
                    }
                    const bool two = rng() % 2 != 0;
                    const std::string v = value(rng);
                    const std::string w = number(rng, static_cast<int>(rng() % 2));
                    const std::string id = std::to_string(next_id++);
                    const std::string q =
                        two ? fmt::format("CREATE two:{} SET v = {}, w = {}, n = 0", id, v, w)
                            : fmt::format("CREATE one:{} SET v = {}, n = 0", id, v);
                    const std::vector<sql::Value> listed = value_of(two ? v + ", " + w : v);
                    if (listed.size() != (two ? 2u : 1u)) {
                        odd(v + ": not a value");
                        continue;
                    }
                    const sql::Value tried = two ? sql::Value(sql::Array(listed)) : listed[0];
                    if (write(q, std::nullopt, two ? "two" : "one", tried)) {
                        ++(two ? stored_two : stored_one);
                        mine.push_back({two ? "two" : "one", id});
                        const std::lock_guard lock(m);
                        created.push_back(mine.back());
                    }
                }
            });
        }
        for (std::thread& w : writers) w.join();
    };
    // Each refusal named a record that holds a value equal to the one tried, or the same form.
    const auto check_refusals = [&](const char* when) {
        size_t unheld = 0;
        std::string examples;
        for (const Refusal& r : refusals) {
            const std::vector<sql::Value> held = stored_values(
                s.ds,
                fmt::format("SELECT VALUE {} FROM {}", r.table == "two" ? "[v, w]" : "v", r.id));
            if (!held.empty() && (held[0].eq(r.tried) || sql::same_form(held[0], r.tried)))
                continue;
            if (++unheld <= 5)
                examples += fmt::format("\n  {} now holds {}: {}", r.id,
                                        held.empty() ? std::string("nothing") : held[0].to_string(),
                                        r.write);
        }
        EXPECT_EQ(unheld, 0u) << "refusals of a value no record holds " << when << examples;
        refusals.clear();
    };
    round(seed);
    check_refusals("after the first round");
    // Some records move on to values no other record writes, or go.
    {
        std::mt19937_64 rng(seed ^ 0x5eed);
        for (const Held& h : created) {
            const int r = static_cast<int>(rng() % 4);
            if (r == 0)
                (void)stored_values(
                    s.ds, fmt::format("UPDATE {}:{} SET v = 'moved {}'", h.table, h.id, h.id));
            else if (r == 1)
                (void)stored_values(s.ds, fmt::format("DELETE {}:{}", h.table, h.id));
        }
        stored_one = static_cast<int>(stored_values(s.ds, "SELECT VALUE id FROM one").size());
        stored_two = static_cast<int>(stored_values(s.ds, "SELECT VALUE id FROM two").size());
    }
    round(seed + 1000);
    check_refusals("after the second round");
    EXPECT_TRUE(odd_errors.empty()) << fmt::format("{}", fmt::join(odd_errors, "\n"));
    const std::vector<sql::Value> one = stored_values(s.ds, "SELECT VALUE v FROM one");
    const std::vector<sql::Value> two = stored_values(s.ds, "SELECT VALUE [v, w] FROM two");
    EXPECT_EQ(repeats(one), 0u);
    EXPECT_EQ(repeats(two), 0u);
    // Every write answered with success is stored, and no other.
    EXPECT_EQ(one.size(), static_cast<size_t>(stored_one.load()));
    EXPECT_EQ(two.size(), static_cast<size_t>(stored_two.load()));
}

}  // namespace
}  // namespace engine::ds
