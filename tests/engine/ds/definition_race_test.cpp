// What a definition or a constraint promises holds against writers running beside it. An index
// defined with or without CONCURRENTLY, or rebuilt, while threads create, update, upsert and
// delete records answers every query as its table does WITH NOINDEX (a COUNT index its count), a
// UNIQUE one over no duplicate, and no record acknowledged is lost nor any refused one stored; an
// edge of an ENFORCED relation never outlives either of its ends. Each round draws its writes;
// whether the race happens in a round is the machine's to decide, the state after it is checked in
// every round. A removal of a table, a database or a namespace beside writers into the table
// leaves only what writes ordered after it made, and so does one beside grants and beside
// writers of a REFERENCE field (as does a field's definition that reads the table again); a
// removal beside steady writers gets through. A DELETE of a referenced record beside writers
// that add references to it leaves no reference to a missing record, whatever its ON DELETE
// strategy. QVR_DEFINITION_RACE_ROUNDS=N runs N rounds per test (default 12);
// QVR_DEFINITION_RACE_SEED replays a draw.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/iam/signin.hpp"
#include "engine/key/database/head.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/table/head.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace {

using query_table::load_fixture;

constexpr const char* kSeedVar = "QVR_DEFINITION_RACE_SEED";

int rounds() {
    if (const char* v = std::getenv("QVR_DEFINITION_RACE_ROUNDS")) return std::atoi(v);
    return 12;
}

enum class Outcome { Done, Retryable, Refused };

struct Answer {
    Outcome outcome = Outcome::Refused;
    std::string message;
};

// The answer of a one-statement query.
Answer answer_of(const Datastore& ds, const std::string& q) {
    Result<std::vector<dbs::Response>> r = ds.execute(q, query_table::in_test_db(), std::nullopt);
    if (!r) return {Outcome::Refused, "call failed: " + r.error().message()};
    if (r->size() != 1) return {Outcome::Refused, fmt::format("{} responses", r->size())};
    if (r->front().result) return {Outcome::Done, {}};
    const std::string msg = r->front().result.error().message();
    const bool retry = msg.find("can be retried") != std::string::npos;
    return {retry ? Outcome::Retryable : Outcome::Refused, msg};
}

std::vector<std::string> texts(const Datastore& ds, const std::string& q,
                               const iam::Session& session = query_table::in_test_db()) {
    Result<std::vector<dbs::Response>> r = ds.execute(q, session, std::nullopt);
    if (!r || r->size() != 1 || !r->front().result) return {"failed: " + q};
    std::vector<std::string> out;
    if (const sql::Array* a = r->front().result->get_if<sql::Array>())
        for (const sql::Value& v : a->items) out.push_back(v.to_string());
    std::sort(out.begin(), out.end());
    return out;
}

// What one sorted list holds that the other does not, for a failure to show.
std::string difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    std::vector<std::string> extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    return fmt::format("extra [{}], missing [{}]", fmt::join(extra, ", "),
                       fmt::join(missing, ", "));
}

void expect_same(const std::vector<std::string>& got, const std::vector<std::string>& want,
                 const std::string& what) {
    EXPECT_TRUE(got == want) << what << ": " << difference(got, want);
}

// Runs `q` until it is done or refused other than for a conflict.
Answer until_not_retryable(const Datastore& ds, const std::string& q) {
    for (;;) {
        Answer a = answer_of(ds, q);
        if (a.outcome != Outcome::Retryable) return a;
    }
}

// The answer of a query of any number of statements run in `session`: done where every
// statement is, its message then the value of the first.
Answer answer_in(const Datastore& ds, const std::string& q, const iam::Session& session) {
    Result<std::vector<dbs::Response>> r = ds.execute(q, session, std::nullopt);
    if (!r) return {Outcome::Refused, "call failed: " + r.error().message()};
    Answer a{Outcome::Done, {}};
    for (const dbs::Response& resp : *r) {
        if (resp.result) {
            if (a.message.empty()) a.message = resp.result->to_string();
            continue;
        }
        const std::string msg = resp.result.error().message();
        const bool retry = msg.find("can be retried") != std::string::npos;
        if (a.outcome != Outcome::Retryable)
            a = {retry ? Outcome::Retryable : Outcome::Refused, msg};
    }
    return a;
}

Answer until_not_retryable(const Datastore& ds, const std::string& q, const iam::Session& session) {
    for (;;) {
        Answer a = answer_in(ds, q, session);
        if (a.outcome != Outcome::Retryable) return a;
    }
}

// Runs each part on a thread of its own, all let go at once, and returns once all have ended.
void run_together(const std::vector<std::function<void()>>& parts) {
    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (const auto& part : parts)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < parts.size()) std::this_thread::yield();
            part();
        });
    for (std::thread& t : threads) t.join();
}

// The table as WITH NOINDEX reads it against the index `ix` on `u`: the same records, the same
// values, and no value twice where the index is UNIQUE.
void expect_index_matches_table(const Datastore& ds, const std::string& tb, bool unique,
                                const std::string& what,
                                const iam::Session& session = query_table::in_test_db()) {
    const std::string cond = "u >= 0";
    const auto read = [&](const char* how) {
        return texts(ds, fmt::format("SELECT VALUE [id, u] FROM {} {} WHERE {}", tb, how, cond),
                     session);
    };
    expect_same(read("WITH INDEX ix"), read("WITH NOINDEX"), what);
    // The index is the one that answered: its plan names it.
    const auto plan = texts(
        ds, fmt::format("SELECT VALUE [id, u] FROM {} WITH INDEX ix WHERE {} EXPLAIN", tb, cond),
        session);
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](const std::string& p) {
        return p.find("ix") != std::string::npos;
    })) << what;
    if (!unique) return;
    const auto values = texts(ds, fmt::format("SELECT VALUE u FROM {} WITH NOINDEX", tb), session);
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end())
        << what << ": a value twice under the unique index";
}

// The count a COUNT index gives the table against the count of its records WITH NOINDEX, the
// index being the one that answered.
void expect_count_matches_table(const Datastore& ds, const std::string& tb, const std::string& what,
                                const std::string& ix = "ix",
                                const iam::Session& session = query_table::in_test_db()) {
    const auto last = [&](const std::string& q) {
        const std::vector<std::string> out = query_table::run(ds, q, session);
        return out.empty() ? std::string("no response") : out.back();
    };
    const std::string count = fmt::format("SELECT count() FROM {} GROUP ALL", tb);
    EXPECT_EQ(last(count), last(fmt::format("SELECT count() FROM {} WITH NOINDEX GROUP ALL", tb)))
        << what;
    EXPECT_NE(
        last(count + " EXPLAIN").find(fmt::format("{{ index: '{}', operator: 'Count' }}", ix)),
        std::string::npos)
        << what;
}

// Creates beside a waited DEFINE INDEX, plain, UNIQUE or COUNT: the index holds every record,
// and a record acknowledged is stored while a refused one is not.
TEST(DefinitionRaces, IndexDefinedBesideCreatesHoldsEveryRecord) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    query_table::Store s;
    constexpr int kExisting = 400, kWriters = 8, kWrites = 10;
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const bool unique = round % 3 == 1;
        const bool count = round % 3 == 2;
        const std::string tb = fmt::format("t{}", round);
        const std::string what = fmt::format("round {}{}", round,
                                             unique  ? " (UNIQUE)"
                                             : count ? " (COUNT)"
                                                     : "");
        // The range leaves its end out.
        load_fixture(
            s.ds, fmt::format("FOR $i IN 0..{} {{ CREATE {}:[$i] SET u = $i }};", kExisting, tb));
        // Under UNIQUE a few writes repeat a value already stored: before the definition they
        // are stored and the definition is refused, after it they are refused.
        std::vector<std::vector<int>> values(kWriters);
        for (auto& vs : values)
            for (int k = 0; k < kWrites; ++k)
                vs.push_back(rng() % 8 == 0 ? int(rng() % kExisting) : -1);
        std::vector<std::vector<Outcome>> outcomes(kWriters);
        std::vector<std::function<void()>> parts;
        for (int w = 0; w < kWriters; ++w) {
            parts.emplace_back([&, w] {
                for (int k = 0; k < kWrites; ++k) {
                    const int id = kExisting + w * kWrites + k;
                    const int u = unique && values[w][k] >= 0 ? values[w][k] : id;
                    outcomes[w].push_back(
                        until_not_retryable(s.ds,
                                            fmt::format("CREATE {}:[{}] SET u = {}", tb, id, u))
                            .outcome);
                }
            });
        }
        Answer defined;
        parts.emplace_back([&] {
            defined = until_not_retryable(s.ds, fmt::format("DEFINE INDEX ix ON {} {}", tb,
                                                            unique  ? "FIELDS u UNIQUE"
                                                            : count ? "COUNT"
                                                                    : "FIELDS u"));
        });
        run_together(parts);
        std::vector<std::string> expected;
        for (int i = 0; i < kExisting; ++i) expected.push_back(fmt::format("{}:[{}]", tb, i));
        for (int w = 0; w < kWriters; ++w)
            for (int k = 0; k < kWrites; ++k) {
                if (outcomes[w][k] == Outcome::Done)
                    expected.push_back(fmt::format("{}:[{}]", tb, kExisting + w * kWrites + k));
            }
        std::sort(expected.begin(), expected.end());
        expect_same(texts(s.ds, fmt::format("SELECT VALUE id FROM {} WITH NOINDEX", tb)), expected,
                    what);
        if (defined.outcome == Outcome::Done && count) {
            expect_count_matches_table(s.ds, tb, what);
        } else if (defined.outcome == Outcome::Done) {
            expect_index_matches_table(s.ds, tb, unique, what);
        } else {
            // Only a UNIQUE index is refused, for a value stored twice before it.
            EXPECT_TRUE(unique) << what << ": " << defined.message;
            EXPECT_NE(defined.message.find("already contains"), std::string::npos)
                << what << ": " << defined.message;
        }
    }
}

// Creates, updates, upserts and deletes, each writer on records of its own, or deletes alone,
// beside a waited DEFINE INDEX, a REBUILD of an index kept up by the writes, or a DEFINE ...
// CONCURRENTLY, of a plain or a COUNT index: the table holds what the acknowledged writes left,
// and the index answers as the table.
TEST(DefinitionRaces, IndexBuiltBesideMixedWritersFollowsThem) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    query_table::Store s;
    // More records than one batch of a background build reads, so that writes land in a batch
    // read after the definition committed.
    constexpr int kWriters = 6, kOwn = 100, kWrites = 15;
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const int kind = round % 3;  // 0: DEFINE, 1: REBUILD, 2: DEFINE CONCURRENTLY
        const bool count = round / 3 % 2 == 1;
        const bool deleting = round / 6 % 2 == 1;
        const char* kinds[] = {"DEFINE", "REBUILD", "DEFINE CONCURRENTLY"};
        const std::string tb = fmt::format("m{}", round);
        const std::string what =
            fmt::format("round {} ({}{}{})", round, kinds[kind], count ? ", COUNT" : "",
                        deleting ? ", deletes alone" : "");
        const std::string columns = count ? "COUNT" : "FIELDS u";
        load_fixture(
            s.ds,
            fmt::format(
                "FOR $i IN 0..{} {{ CREATE {}:[$i] SET u = $i }};{}", kWriters * kOwn, tb,
                kind == 1 ? fmt::format("DEFINE INDEX ix ON {} {};", tb, columns) : std::string()));
        // The model: each record's value, or none once deleted; a writer's records are its own,
        // so its acknowledged writes apply in its order. A writer creates records of its own
        // past the loaded ones too.
        constexpr int kIds = kWriters * kOwn * 2;
        std::vector<std::optional<int>> model(kIds);
        for (int i = 0; i < kWriters * kOwn; ++i) model[i] = i;
        enum Op { Update, Upsert, Delete, Create };
        struct Write {
            int op, id, u;
        };
        std::vector<std::vector<Write>> plan(kWriters);
        for (int w = 0; w < kWriters; ++w)
            for (int k = 0; k < kWrites; ++k) {
                const int op = deleting ? Delete : int(rng() % 4);
                // Half the records a writer creates are loaded ones, and refused.
                const int own = int(rng() % (op == Create ? 2 * kOwn : kOwn));
                const int id =
                    own < kOwn ? w * kOwn + own : kWriters * kOwn + w * kOwn + own - kOwn;
                plan[w].push_back(Write{op, id, int(rng() % 1000)});
            }
        std::vector<std::vector<Outcome>> outcomes(kWriters);
        std::vector<std::function<void()>> parts;
        for (int w = 0; w < kWriters; ++w) {
            parts.emplace_back([&, w] {
                for (const Write& wr : plan[w]) {
                    const std::string q =
                        wr.op == Update ? fmt::format("UPDATE {}:[{}] SET u = {}", tb, wr.id, wr.u)
                        : wr.op == Upsert
                            ? fmt::format("UPSERT {}:[{}] SET u = {}", tb, wr.id, wr.u)
                        : wr.op == Create
                            ? fmt::format("CREATE {}:[{}] SET u = {}", tb, wr.id, wr.u)
                            : fmt::format("DELETE {}:[{}]", tb, wr.id);
                    outcomes[w].push_back(until_not_retryable(s.ds, q).outcome);
                }
            });
        }
        Answer built;
        parts.emplace_back([&] {
            const std::string q = kind == 1 ? fmt::format("REBUILD INDEX ix ON {}", tb)
                                            : fmt::format("DEFINE INDEX ix ON {} {}{}", tb, columns,
                                                          kind == 2 ? " CONCURRENTLY" : "");
            built = until_not_retryable(s.ds, q);
        });
        run_together(parts);
        ASSERT_EQ(built.outcome, Outcome::Done) << what << ": " << built.message;
        for (int w = 0; w < kWriters; ++w)
            for (size_t k = 0; k < plan[w].size(); ++k) {
                if (outcomes[w][k] != Outcome::Done) continue;
                const Write& wr = plan[w][k];
                // An UPDATE of a deleted record changes nothing.
                if (wr.op == Update && model[wr.id]) model[wr.id] = wr.u;
                if (wr.op == Upsert || wr.op == Create) model[wr.id] = wr.u;
                if (wr.op == Delete) model[wr.id].reset();
            }
        std::vector<std::string> expected;
        for (size_t i = 0; i < model.size(); ++i)
            if (model[i]) expected.push_back(fmt::format("[{}:[{}], {}]", tb, i, *model[i]));
        std::sort(expected.begin(), expected.end());
        expect_same(texts(s.ds, fmt::format("SELECT VALUE [id, u] FROM {} WITH NOINDEX", tb)),
                    expected, what);
        if (kind == 2) {
            // The build ends ready or in error; the bound only keeps a broken one from hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::string info;
            do {
                std::this_thread::yield();
                info = query_table::run(s.ds, fmt::format("INFO FOR INDEX ix ON {}", tb)).at(0);
                ASSERT_EQ(info.find("error"), std::string::npos) << what << ": " << info;
            } while (info.find("status: 'ready'") == std::string::npos &&
                     std::chrono::steady_clock::now() < until);
            ASSERT_NE(info.find("status: 'ready'"), std::string::npos) << what << ": " << info;
        }
        if (count)
            expect_count_matches_table(s.ds, tb, what);
        else
            expect_index_matches_table(s.ds, tb, false, what);
    }
}

// A view defined, redefined (over its table or over another view, or again after it was made a
// plain table), or a view over a view defined, while writers create, update and delete records
// of its source: once the writers stop, every view holds what its query gives over the records
// that committed. A definition or a write may be answered a conflict and is then run again.
TEST(DefinitionRaces, ViewsDefinedBesideWritersHoldTheirQueries) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    query_table::Store s;
    constexpr int kWriters = 4, kOwn = 20, kWrites = 25;
    // `{}` stands for the source.
    const char* const grouped =
        "SELECT g, count() AS c, math::sum(n) AS s, math::max(n) AS hi, math::min(n) AS lo FROM {} "
        "GROUP BY g";
    const char* const plain = "SELECT g, n FROM {} WHERE n % 2 = 0";
    const char* const over =
        "SELECT count() AS c, math::sum(g) AS sg, math::min(g) AS lo FROM {} "
        "GROUP ALL";
    enum Kind { Define, Redefine, DefineOverView, RedefineUnderView, DefineAfterPlain };
    const char* const kinds[] = {"a view defined", "a view redefined", "a view over a view defined",
                                 "a view under a view redefined", "a view defined after plain"};
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const Kind kind = static_cast<Kind>(round % 5);
        const std::string t = fmt::format("t{}", round), v = fmt::format("v{}", round),
                          w = fmt::format("w{}", round);
        const std::string what = fmt::format("round {} ({})", round, kinds[kind]);
        auto as = [](const char* text, const std::string& src) {
            return fmt::format(fmt::runtime(text), src);
        };
        std::string setup = fmt::format(
            "FOR $i IN 0..{} {{ CREATE {}:[$i] SET g = $i % 3, n = $i }};", kWriters * kOwn, t);
        if (kind == Redefine) setup += fmt::format("DEFINE TABLE {} AS {};", v, as(plain, t));
        if (kind == DefineOverView || kind == RedefineUnderView)
            setup += fmt::format("DEFINE TABLE {} AS {};", v, as(grouped, t));
        if (kind == RedefineUnderView)
            setup += fmt::format("DEFINE TABLE {} AS {};", w, as(over, v));
        if (kind == DefineAfterPlain)
            setup += fmt::format("DEFINE TABLE {0} AS {1}; DEFINE TABLE OVERWRITE {0} SCHEMALESS;",
                                 v, as(grouped, t));
        load_fixture(s.ds, setup);
        std::string definition =
            kind == DefineOverView ? fmt::format("DEFINE TABLE {} AS {}", w, as(over, v))
            : kind == RedefineUnderView
                ? fmt::format("DEFINE TABLE OVERWRITE {} AS {}", v, as(plain, t))
                : fmt::format("DEFINE TABLE OVERWRITE {} AS {}", v, as(grouped, t));
        // Each writer's records are its own: a few it loaded, and new ones.
        std::vector<std::vector<std::string>> plan(kWriters);
        for (int wr = 0; wr < kWriters; ++wr)
            for (int k = 0; k < kWrites; ++k) {
                const int op = int(rng() % 4);
                const int old = wr * kOwn + int(rng() % kOwn);
                const int g = int(rng() % 4), num = int(rng() % 100) - 20;
                plan[wr].push_back(
                    op == 0 ? fmt::format("DELETE {}:[{}]", t, old)
                    : op == 1
                        ? fmt::format("UPDATE {}:[{}] SET g = {}, n = {}", t, old, g, num)
                        : fmt::format("CREATE {}:[{}, {}] SET g = {}, n = {}", t, wr, k, g, num));
            }
        std::vector<std::function<void()>> parts;
        for (int wr = 0; wr < kWriters; ++wr)
            parts.emplace_back([&, wr] {
                for (const std::string& q : plan[wr]) (void)until_not_retryable(s.ds, q);
            });
        Answer defined;
        parts.emplace_back([&] { defined = until_not_retryable(s.ds, definition); });
        run_together(parts);
        ASSERT_EQ(defined.outcome, Outcome::Done) << what << ": " << defined.message;
        // A plain view's records keep their source's ids.
        const bool plain_v = kind == RedefineUnderView;
        std::string v_query = as(plain_v ? plain : grouped, t);
        if (plain_v) v_query.insert(7, "record::id(id) AS i, ");
        const std::string v_fields = plain_v ? "record::id(id) AS i, g, n" : "g, c, s, hi, lo";
        expect_same(texts(s.ds, fmt::format("SELECT {} FROM {}", v_fields, v)),
                    texts(s.ds, v_query), what + ": " + v);
        if (kind == DefineOverView || kind == RedefineUnderView)
            expect_same(texts(s.ds, fmt::format("SELECT c, sg, lo FROM {}", w)),
                        texts(s.ds, as(over, v)), what + ": " + w);
    }
}

// RELATE of an ENFORCED relation beside DELETEs of its ends: every edge stored has both ends,
// every acknowledged edge whose ends stand is stored, every acknowledged deletion holds, and the
// ends' graph keys name the same edges as the edge records.
TEST(DefinitionRaces, EnforcedEdgeNeverOutlivesItsEnds) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    query_table::Store s;
    constexpr int kNodes = 6, kRelaters = 6, kDeleters = 3, kRelates = 12;
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const std::string a = fmt::format("a{}", round), b = fmt::format("b{}", round),
                          f = fmt::format("f{}", round);
        const std::string what = fmt::format("round {}", round);
        load_fixture(s.ds, fmt::format("DEFINE TABLE {2} TYPE RELATION IN {0} OUT {1} ENFORCED;"
                                       "FOR $i IN 0..{3} {{ CREATE type::thing('{0}', $i); "
                                       "CREATE type::thing('{1}', $i) }};",
                                       a, b, f, kNodes));
        struct Edge {
            int in, out;
        };
        std::vector<std::vector<Edge>> relates(kRelaters);
        for (auto& rs : relates)
            for (int k = 0; k < kRelates; ++k)
                rs.push_back(Edge{int(rng() % kNodes), int(rng() % kNodes)});
        // Each deleter takes ends of its own, from either side.
        std::vector<std::vector<std::string>> deletes(kDeleters);
        for (int i = 0; i < kNodes; ++i)
            if (rng() % 2 == 0)
                deletes[rng() % kDeleters].push_back(fmt::format("{}:{}", rng() % 2 ? a : b, i));
        std::vector<std::vector<Outcome>> related(kRelaters), deleted(kDeleters);
        std::vector<std::function<void()>> parts;
        for (int r = 0; r < kRelaters; ++r) {
            parts.emplace_back([&, r] {
                for (size_t k = 0; k < relates[r].size(); ++k) {
                    const Edge& e = relates[r][k];
                    related[r].push_back(
                        until_not_retryable(s.ds, fmt::format("RELATE {}:{}->{}:[{}, {}]->{}:{}", a,
                                                              e.in, f, r, k, b, e.out))
                            .outcome);
                }
            });
        }
        for (int d = 0; d < kDeleters; ++d) {
            parts.emplace_back([&, d] {
                for (const std::string& node : deletes[d])
                    deleted[d].push_back(until_not_retryable(s.ds, "DELETE " + node).outcome);
            });
        }
        run_together(parts);
        std::set<std::string> gone;
        for (int d = 0; d < kDeleters; ++d)
            for (size_t k = 0; k < deletes[d].size(); ++k) {
                EXPECT_EQ(deleted[d][k], Outcome::Done) << what << ": DELETE " << deletes[d][k];
                gone.insert(deletes[d][k]);
            }
        std::vector<std::string> nodes;
        for (int i = 0; i < kNodes; ++i)
            for (const std::string& t : {a, b})
                if (!gone.count(fmt::format("{}:{}", t, i)))
                    nodes.push_back(fmt::format("{}:{}", t, i));
        std::sort(nodes.begin(), nodes.end());
        expect_same(texts(s.ds, fmt::format("SELECT VALUE id FROM {}, {}", a, b)), nodes, what);
        // The edges acknowledged whose ends both stand; a RELATE is refused only where a
        // deletion took one of its ends, before it (IdNotFound) or beside it (a conflict).
        std::vector<std::string> edges;
        for (int r = 0; r < kRelaters; ++r)
            for (size_t k = 0; k < relates[r].size(); ++k) {
                const Edge& e = relates[r][k];
                const bool ends = !gone.count(fmt::format("{}:{}", a, e.in)) &&
                                  !gone.count(fmt::format("{}:{}", b, e.out));
                if (related[r][k] == Outcome::Done && ends)
                    edges.push_back(
                        fmt::format("[{}:[{}, {}], {}:{}, {}:{}]", f, r, k, a, e.in, b, e.out));
                if (ends) {
                    EXPECT_EQ(related[r][k], Outcome::Done) << what;
                }
            }
        std::sort(edges.begin(), edges.end());
        expect_same(texts(s.ds, fmt::format("SELECT VALUE [id, in, out] FROM {}", f)), edges, what);
        // Each stored end's graph keys lead to its stored edges, and only to them.
        expect_same(texts(s.ds, fmt::format("SELECT VALUE [id, in, out] FROM array::flatten("
                                            "(SELECT VALUE ->{} FROM {}))",
                                            f, a)),
                    edges, what);
        expect_same(texts(s.ds, fmt::format("SELECT VALUE [id, in, out] FROM array::flatten("
                                            "(SELECT VALUE <-{} FROM {}))",
                                            f, b)),
                    edges, what);
    }
}

// REMOVE TABLE, DATABASE or NAMESPACE beside writers into the table, each write drawn from every
// kind and road: a CREATE, an INSERT, an UPSERT, a transaction that also relates the record to
// itself, one that also defines a field, and a function's CREATE. Each write says whether its
// snapshot was from before the removal: it reads a marker record that goes with the removal and
// that nothing makes again. Once the removal answers done, nothing written from before it
// remains, neither record, edge nor field, nor anything that stood before; what stands is exactly
// what the acknowledged writes from after it made, and the indexes defined again answer as WITH
// NOINDEX, a unique one refusing no value that only a removed record held.
TEST(DefinitionRaces, RemovalLeavesOnlyWhatWritesAfterItMade) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    query_table::Store s;
    constexpr int kExisting = 1000, kWriters = 4, kWrites = 30, kKinds = 6;
    const char* const scopes[] = {"table", "database", "namespace"};
    const char* const marker = "(t:marker.id != NONE)";
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const int scope = round % 3;
        iam::Session session;
        session.ns = fmt::format("n{}", round);
        session.db = "d";
        const std::string what = fmt::format("round {} (a {})", round, scopes[scope]);
        const std::string removal = scope == 0   ? "REMOVE TABLE t"
                                    : scope == 1 ? "REMOVE DATABASE d"
                                                 : fmt::format("REMOVE NAMESPACE {}", *session.ns);
        load_fixture(s.ds,
                     fmt::format("DEFINE TABLE t SCHEMALESS; DEFINE INDEX ix ON t FIELDS u UNIQUE;"
                                 "DEFINE INDEX cx ON t COUNT; DEFINE PARAM $before VALUE 1;"
                                 "DEFINE FUNCTION fn::put($k: int) {{ RETURN (CREATE "
                                 "type::thing('t', [$k]) SET u = $k, old = {} RETURN VALUE old) }};"
                                 "CREATE t:marker; FOR $i IN 0..{} {{ CREATE t:[$i] SET u = $i }};",
                                 marker, kExisting),
                     session);
        // The record a write makes comes first in its query, and its answer is whether it was
        // written from before the removal.
        std::vector<std::vector<int>> kinds(kWriters);
        for (auto& ks : kinds)
            for (int i = 0; i < kWrites; ++i) ks.push_back(int(rng() % kKinds));
        const auto write = [&](int kind, int k) {
            const std::string set = fmt::format("u = {}, old = {}", k, marker);
            switch (kind) {
                case 0:
                    return fmt::format("CREATE t:[{}] SET {} RETURN VALUE old", k, set);
                case 1:
                    return fmt::format(
                        "INSERT INTO t {{ id: [{0}], u: {0}, old: {1} }} RETURN VALUE old", k,
                        marker);
                case 2:
                    return fmt::format("UPSERT t:[{}] SET {} RETURN VALUE old", k, set);
                case 3:
                    return fmt::format(
                        "BEGIN; CREATE t:[{0}] SET {1} RETURN VALUE old; "
                        "RELATE t:[{0}]->e->t:[{0}] SET old = {2}; COMMIT",
                        k, set, marker);
                case 4:
                    return fmt::format(
                        "BEGIN; CREATE t:[{0}] SET {1} RETURN VALUE old; "
                        "DEFINE FIELD f{0} ON t; COMMIT",
                        k, set);
                default:
                    return fmt::format("RETURN fn::put({})", k);
            }
        };
        std::vector<std::vector<Answer>> answers(kWriters);
        std::vector<std::function<void()>> parts;
        for (int w = 0; w < kWriters; ++w)
            parts.emplace_back([&, w] {
                for (int i = 0; i < kWrites; ++i)
                    answers[w].push_back(until_not_retryable(
                        s.ds, write(kinds[w][i], kExisting + w * kWrites + i), session));
            });
        Answer removed;
        parts.emplace_back([&] { removed = until_not_retryable(s.ds, removal, session); });
        run_together(parts);
        ASSERT_EQ(removed.outcome, Outcome::Done) << what << ": " << removed.message;
        // The records, edges and fields the writes from after the removal made; the edges the
        // writes from before it made under their records.
        std::vector<std::string> after, fields, edges_before;
        size_t edges_after = 0;
        for (int w = 0; w < kWriters; ++w)
            for (int i = 0; i < kWrites; ++i) {
                const int k = kExisting + w * kWrites + i, kind = kinds[w][i];
                const Answer& a = answers[w][i];
                const std::string q = write(kind, k);
                // A function the removal took with it is missing from after it.
                if (a.outcome == Outcome::Refused && kind == 5 && scope > 0 &&
                    a.message == "The function 'fn::put' does not exist")
                    continue;
                ASSERT_EQ(a.outcome, Outcome::Done) << what << ": " << q << ": " << a.message;
                ASSERT_TRUE(a.message == "[true]" || a.message == "[false]")
                    << what << ": " << q << ": " << a.message;
                const bool before = a.message == "[true]";
                if (before) {
                    if (kind == 3) edges_before.push_back(fmt::format("t:[{}]", k));
                    continue;
                }
                after.push_back(fmt::format("t:[{}]", k));
                if (kind == 3) ++edges_after;
                if (kind == 4) fields.push_back(fmt::format("f{}", k));
            }
        std::sort(after.begin(), after.end());
        std::sort(fields.begin(), fields.end());
        const auto last = [&](const std::string& q) {
            const std::vector<std::string> out = query_table::run(s.ds, q, session);
            return out.empty() ? std::string("no response") : out.back();
        };
        expect_same(texts(s.ds, "SELECT VALUE id FROM t WITH NOINDEX", session), after,
                    what + ": records");
        // Edge records live in a table of their own, which only a database's or a namespace's
        // removal takes.
        if (scope > 0) {
            EXPECT_EQ(texts(s.ds, "SELECT VALUE old FROM e", session),
                      std::vector<std::string>(edges_after, "false"))
                << what << ": edges";
        }
        EXPECT_EQ(last("RETURN $before"), scope == 0 ? "1" : "NONE") << what;
        if (!after.empty()) {
            Result<std::vector<dbs::Response>> info =
                s.ds.execute("INFO FOR TABLE t", session, std::nullopt);
            ASSERT_TRUE(info && info->size() == 1 && info->front().result) << what;
            const auto* report = info->front().result->get_if<sql::Object>();
            const sql::Value* listed = report ? report->get("fields") : nullptr;
            const auto* defined = listed ? listed->get_if<sql::Object>() : nullptr;
            ASSERT_NE(defined, nullptr) << what;
            std::vector<std::string> names;
            for (const auto& [name, definition] : *defined) names.push_back(name);
            std::sort(names.begin(), names.end());
            expect_same(names, fields, what + ": fields");
        }
        // The table as it stands, its indexes defined again over it and over values only the
        // removed records held.
        load_fixture(s.ds,
                     fmt::format("DEFINE TABLE IF NOT EXISTS t SCHEMALESS; DEFINE INDEX ix ON t "
                                 "FIELDS u UNIQUE; DEFINE INDEX cx ON t COUNT; FOR $i IN 0..{} {{ "
                                 "CREATE t:['again', $i] SET u = $i }};",
                                 kExisting),
                     session);
        // A record made again under the id of one that a removed edge named has no edge.
        if (!edges_before.empty()) {
            std::string create, remove;
            for (const std::string& rid : edges_before) {
                create += fmt::format("CREATE {} SET u = -1 - {};", rid, create.size());
                remove += fmt::format("DELETE {};", rid);
            }
            const std::string ids = fmt::format("[{}]", fmt::join(edges_before, ", "));
            load_fixture(s.ds, create, session);
            EXPECT_EQ(texts(s.ds, fmt::format("SELECT VALUE ->e FROM {}", ids), session),
                      std::vector<std::string>(edges_before.size(), "[]"))
                << what << ": edges under " << ids;
            load_fixture(s.ds, remove, session);
        }
        expect_index_matches_table(s.ds, "t", true, what, session);
        expect_count_matches_table(s.ds, "t", what, "cx", session);
        EXPECT_EQ(last("SELECT count() FROM t GROUP ALL"),
                  fmt::format("[{{ count: {} }}]", kExisting + after.size()))
            << what;
    }
}

}  // namespace
}  // namespace engine::ds

namespace engine::ds {
namespace {

// A store that can be closed and opened again over the same files, with bearer access and
// record references allowed.
struct ReopenedStore {
    kvs_test::TempDir dir;
    std::optional<Datastore> ds;
    ReopenedStore() { reopen(); }
    void reopen() {
        ds.reset();
        ds.emplace(Datastore::open("rocksdb://" + dir.path()).value());
        ds->with_capabilities(sql::Capabilities().allow_experimental(
            sql::Targets::some({std::string(syn::kExperimentalBearerAccess),
                                std::string(sql::kExperimentalRecordReferences)})));
    }
};

// The answer of a one-statement query and its value.
std::pair<Answer, sql::Value> answer_and_value(const Datastore& ds, const std::string& q,
                                               const iam::Session& session) {
    Result<std::vector<dbs::Response>> r = ds.execute(q, session, std::nullopt);
    if (!r || r->size() != 1) return {answer_in(ds, q, session), sql::Value()};
    if (!r->front().result) return {answer_in(ds, q, session), sql::Value()};
    return {Answer{Outcome::Done, r->front().result->to_string()}, *r->front().result};
}

std::string member(const sql::Value& v, const char* a, const char* b = nullptr) {
    const auto* o = v.get_if<sql::Object>();
    const sql::Value* m = o ? o->get(a) : nullptr;
    if (m && b) m = m->get_if<sql::Object>() ? m->get_if<sql::Object>()->get(b) : nullptr;
    const auto* s = m ? m->get_if<sql::Strand>() : nullptr;
    return s ? std::string(*s) : std::string();
}

bool signs_in(const Datastore& ds, const iam::Session& where, const std::string& key) {
    sql::Object creds;
    for (const auto& [name, value] : {std::pair{"NS", *where.ns}, std::pair{"DB", *where.db},
                                      std::pair{"AC", std::string("ac")}, std::pair{"key", key}})
        creds.insert(name, sql::Value(sql::Strand(value)));
    iam::Session session;
    return iam::signin::signin(ds, session, creds).has_value();
}

// GRANT, REVOKE and bearer sign-ins of four sessions beside one REMOVE ACCESS, USER, DATABASE
// or NAMESPACE. A grant, a revocation or a sign-in begun once the removal has answered fails;
// afterwards, with the method and the user defined again, and again once the store is
// reopened, the method shows no grant that any acknowledged grant made (all came before the
// removal, whose method took them), and none of their keys signs in; REMOVE USER takes only
// the user, so its method shows every acknowledged grant, revoked as acknowledged, and the keys
// of those not revoked sign in once the user is back.
TEST(RemovalRaces, GrantsBesideRemovalsLeaveOnlyWhatCameAfter) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    ReopenedStore s;
    constexpr int kWorkers = 4, kOps = 30;
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const int scope = round % 4;
        iam::Session session;
        session.ns = fmt::format("g{}", round);
        session.db = "d";
        const std::string removal = std::array<std::string, 4>{
            "REMOVE ACCESS ac ON DATABASE", "REMOVE USER us ON DATABASE", "REMOVE DATABASE d",
            fmt::format("REMOVE NAMESPACE {}", *session.ns)}[scope];
        const std::string what = fmt::format("round {} ({})", round, removal);
        const std::string define =
            "DEFINE ACCESS OVERWRITE ac ON DATABASE TYPE BEARER FOR USER; DEFINE USER "
            "OVERWRITE us ON DATABASE PASSWORD 'secret'";
        load_fixture(*s.ds, define, session);
        struct Granted {
            std::string id, key;
            bool revoked = false;
        };
        std::vector<std::vector<Granted>> granted(kWorkers);
        // Each op and the grant of its own that it picks, drawn before the sessions start.
        std::vector<std::vector<std::pair<int, uint32_t>>> ops(kWorkers);
        for (auto& o : ops)
            for (int i = 0; i < kOps; ++i) o.emplace_back(int(rng() % 4), uint32_t(rng()));
        std::atomic<bool> answered{false};
        std::vector<std::string> late;
        std::mutex late_lock;
        // What was acknowledged though begun once the removal had answered: REMOVE USER leaves
        // the method to revoke with.
        const auto late_done = [&](const std::string& op, bool revocation) {
            if (revocation && scope == 1) return;
            std::lock_guard guard(late_lock);
            late.push_back(op);
        };
        const std::string grant = "ACCESS ac ON DATABASE GRANT FOR USER us";
        std::vector<std::function<void()>> parts;
        for (int w = 0; w < kWorkers; ++w)
            parts.emplace_back([&, w] {
                for (const auto& [op, pick] : ops[w]) {
                    const bool after = answered.load();
                    std::vector<Granted>& mine = granted[w];
                    if (op >= 2 || mine.empty()) {
                        auto [a, v] = answer_and_value(*s.ds, grant, session);
                        while (a.outcome == Outcome::Retryable)
                            std::tie(a, v) = answer_and_value(*s.ds, grant, session);
                        if (a.outcome != Outcome::Done) continue;
                        if (after) late_done("a grant: " + a.message, false);
                        mine.push_back({member(v, "id"), member(v, "grant", "key")});
                    } else if (op == 1) {
                        Granted& g = mine[pick % mine.size()];
                        if (g.revoked) continue;
                        const Answer a = until_not_retryable(
                            *s.ds, fmt::format("ACCESS ac ON DATABASE REVOKE GRANT {}", g.id),
                            session);
                        if (a.outcome != Outcome::Done) continue;
                        if (after) late_done("a revocation of " + g.id, true);
                        g.revoked = true;
                    } else {
                        const Granted& g = mine[pick % mine.size()];
                        if (signs_in(*s.ds, session, g.key) && after)
                            late_done("a sign-in with " + g.id, false);
                    }
                }
            });
        Answer removed;
        parts.emplace_back([&] {
            removed = until_not_retryable(*s.ds, removal, session);
            answered = true;
        });
        run_together(parts);
        ASSERT_EQ(removed.outcome, Outcome::Done) << what << ": " << removed.message;
        EXPECT_TRUE(late.empty()) << what << ": " << fmt::format("{}", fmt::join(late, "; "));
        std::vector<std::string> kept;
        for (const auto& mine : granted)
            for (const Granted& g : mine)
                if (scope == 1) kept.push_back(fmt::format("['{}', {}]", g.id, g.revoked));
        std::sort(kept.begin(), kept.end());
        load_fixture(*s.ds, define, session);
        for (const char* when : {"live", "reopened"}) {
            if (std::string_view(when) == "reopened") s.reopen();
            const auto [shown, all] =
                answer_and_value(*s.ds, "ACCESS ac ON DATABASE SHOW ALL", session);
            ASSERT_EQ(shown.outcome, Outcome::Done) << what << ": " << shown.message;
            std::vector<std::string> listed;
            if (const auto* a = all.get_if<sql::Array>())
                for (const sql::Value& g : a->items) {
                    const auto* o = g.get_if<sql::Object>();
                    const sql::Value* revocation = o ? o->get("revocation") : nullptr;
                    listed.push_back(fmt::format("['{}', {}]", member(g, "id"),
                                                 revocation && !revocation->is_none()));
                }
            std::sort(listed.begin(), listed.end());
            expect_same(listed, kept, fmt::format("{}, {}: grants", what, when));
            for (const auto& mine : granted)
                for (const Granted& g : mine)
                    EXPECT_EQ(signs_in(*s.ds, session, g.key), scope == 1 && !g.revoked)
                        << what << ", " << when << ": the key of " << g.id;
        }
    }
}

// Writers of a REFERENCE field beside a REMOVE FIELD, a DEFINE FIELD OVERWRITE that takes the
// clause away or gives it to a field over 2,000 stored records, or a REMOVE TABLE of the
// referring or the referenced table. Once the change answers done, and again once the store is
// reopened, `s:1.refs()` names exactly the records whose field names s:1 where the field keeps
// the clause (after REMOVE TABLE s, those written from after it, whose keys it did not take)
// and nothing where it has none, and ON DELETE REJECT refuses to delete s:1 exactly when it
// names some.
TEST(RemovalRaces, ReferencesFollowTheRecordsBesideFieldAndTableChanges) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    ReopenedStore s;
    constexpr int kExisting = 2000, kWriters = 4, kWrites = 40, kChanges = 5;
    const std::string kind = "TYPE option<record<s>>";
    const std::string clause = " REFERENCE ON DELETE REJECT";
    const char* const marker = "(s:marker.id != NONE)";
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const int change = round % kChanges;
        iam::Session session;
        session.ns = fmt::format("r{}", round);
        session.db = "d";
        // The field has the clause before the change unless the change gives it.
        const bool gains = change == 2;
        const std::string statement = std::array<std::string, kChanges>{
            "REMOVE FIELD f ON r", "DEFINE FIELD OVERWRITE f ON r " + kind,
            "DEFINE FIELD OVERWRITE f ON r " + kind + clause, "REMOVE TABLE r",
            "REMOVE TABLE s"}[change];
        const std::string what = fmt::format("round {} ({})", round, statement);
        load_fixture(*s.ds,
                     fmt::format("DEFINE TABLE s SCHEMALESS; DEFINE TABLE r SCHEMALESS; DEFINE "
                                 "FIELD f ON r {}{}; CREATE s:1, s:2, s:marker; FOR $i IN 0..{} "
                                 "{{ CREATE r:[$i] SET f = IF $i % 2 = 0 {{ s:1 }} ELSE {{ s:2 "
                                 "}}, old = {} }};",
                                 kind, gains ? "" : clause, kExisting, marker),
                     session);
        // Each writer's writes: a record of its own created, set to the other target, set to
        // none, or deleted.
        std::vector<std::vector<std::pair<int, uint32_t>>> writes(kWriters);
        for (auto& ws : writes)
            for (int i = 0; i < kWrites; ++i) ws.emplace_back(int(rng() % 4), uint32_t(rng()));
        std::vector<std::function<void()>> parts;
        std::vector<std::string> failed;
        std::mutex failed_lock;
        // After REMOVE TABLE s, by record: whether the key of its field stands, which only a
        // write from after the removal that set the field to s:1 made.
        std::vector<std::map<int, bool>> keyed(kWriters);
        for (int w = 0; w < kWriters; ++w)
            parts.emplace_back([&, w] {
                std::vector<int> mine;
                std::map<int, std::string> held;
                for (int i = 0; i < kWrites; ++i) {
                    const auto [op, pick] = writes[w][i];
                    const bool create = mine.empty() || op == 0;
                    const size_t at = create ? 0 : pick % mine.size();
                    const int k = create ? kExisting + w * kWrites + i : mine[at];
                    const std::string to =
                        pick % 3 == 0 ? "NONE" : fmt::format("s:{}", 1 + pick / 3 % 2);
                    const std::string q =
                        create ? fmt::format(
                                     "CREATE r:[{}] SET f = {}, old = {} RETURN VALUE "
                                     "old",
                                     k, to, marker)
                        : op == 3 ? fmt::format("DELETE r:[{}]", k)
                                  : fmt::format(
                                        "UPDATE r:[{}] SET f = {}, old = {} RETURN VALUE "
                                        "old",
                                        k, to, marker);
                    const Answer a = until_not_retryable(*s.ds, q, session);
                    if (a.outcome != Outcome::Done) {
                        std::lock_guard guard(failed_lock);
                        failed.push_back(q + ": " + a.message);
                        continue;
                    }
                    if (op == 3 && !create) {
                        mine.erase(mine.begin() + std::ptrdiff_t(at));
                        keyed[w].erase(k);
                        continue;
                    }
                    if (create) mine.push_back(k);
                    // A field left as it was keeps the key it had, or the lack of one.
                    if (!create && held[k] == to) continue;
                    held[k] = to;
                    keyed[w][k] = to == "s:1" && a.message == "[false]";
                }
            });
        Answer changed;
        parts.emplace_back([&] { changed = until_not_retryable(*s.ds, statement, session); });
        run_together(parts);
        ASSERT_EQ(changed.outcome, Outcome::Done) << what << ": " << changed.message;
        EXPECT_TRUE(failed.empty()) << what << ": " << fmt::format("{}", fmt::join(failed, "; "));
        // The referenced record stands again where its table went.
        if (change == 4) load_fixture(*s.ds, "CREATE s:1, s:2", session);
        std::vector<std::string> after_removal;
        for (const auto& ks : keyed)
            for (const auto& [k, key] : ks)
                if (key) after_removal.push_back(fmt::format("r:[{}]", k));
        std::sort(after_removal.begin(), after_removal.end());
        for (const char* when : {"live", "reopened"}) {
            if (std::string_view(when) == "reopened") s.reopen();
            const std::vector<std::string> want =
                change == 4   ? after_removal
                : change == 2 ? texts(*s.ds, "SELECT VALUE id FROM r WHERE f = s:1", session)
                              : std::vector<std::string>();
            expect_same(texts(*s.ds, "RETURN s:1.refs()", session), want,
                        fmt::format("{}, {}: refs", what, when));
        }
        const bool named = !texts(*s.ds, "RETURN s:1.refs()", session).empty();
        const Answer deleted = answer_in(*s.ds, "DELETE s:1", session);
        EXPECT_EQ(deleted.outcome == Outcome::Done, !named)
            << what << ": DELETE s:1: " << deleted.message;
    }
}

// One to four writers creating and upserting records without a pause, into the table a REMOVE
// TABLE, DATABASE or NAMESPACE of 20,000 records takes, into another table of the database, and
// into another namespace. The removal starts once every writer has been acknowledged, and is
// answered done at its first call, while they go on; each writer stops only after its writes
// into every table have been acknowledged three times from calls begun after that answer. What
// stands afterwards is exactly what the writes from after the removal made under its names, and
// all that the writes made elsewhere; a write under other names is never refused.
TEST(RemovalRaces, RemovalGetsThroughBesideSteadyWriters) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    query_table::Store s;
    constexpr int kExisting = 20000, kAfter = 3;
    const char* const scopes[] = {"table", "database", "namespace"};
    const char* const marker = "(t:marker.id != NONE)";
    const int n = std::max(3, rounds() / 4);
    for (int round = 0; round < n; ++round) {
        const int scope = round % 3;
        const int writers = 1 + int(rng() % 4);
        iam::Session session;
        session.ns = fmt::format("w{}", round);
        session.db = "d";
        iam::Session elsewhere;
        elsewhere.ns = fmt::format("elsewhere{}", round);
        elsewhere.db = "d";
        const std::string what =
            fmt::format("round {} (a {}, {} writers)", round, scopes[scope], writers);
        const std::string removal = scope == 0   ? "REMOVE TABLE t"
                                    : scope == 1 ? "REMOVE DATABASE d"
                                                 : fmt::format("REMOVE NAMESPACE {}", *session.ns);
        load_fixture(s.ds,
                     fmt::format("DEFINE TABLE t SCHEMALESS; DEFINE INDEX ix ON t FIELDS u; "
                                 "CREATE t:marker; FOR $i IN 0..{} {{ CREATE t:[$i] SET u = $i }};"
                                 "CREATE beside:marker",
                                 kExisting),
                     session);
        ASSERT_EQ(query_table::last(s.ds, "SELECT count() FROM t GROUP ALL", session),
                  fmt::format("[{{ count: {} }}]", kExisting + 1))
            << what;
        // Defined first: writers of a table not yet defined meet where they define it.
        load_fixture(s.ds, "DEFINE TABLE other SCHEMALESS", elsewhere);
        // Where a writer writes: the removed table, a table beside it, another namespace.
        const std::array<std::string, 3> tables{"t", "beside", "other"};
        const auto under_removal = [&](size_t table) {
            return table == 0 || (table == 1 && scope > 0);
        };
        std::vector<std::vector<uint32_t>> draws(writers);
        for (auto& d : draws)
            for (int i = 0; i < 64; ++i) d.push_back(uint32_t(rng()));
        std::atomic<int> started{0};
        std::atomic<bool> answered{false};
        // By writer and table: the ids written from after the removal (or anywhere, for the
        // tables it does not cover), and the refusals under other names.
        std::vector<std::array<std::vector<std::string>, 3>> kept(writers);
        std::vector<std::string> refused;
        std::mutex refused_lock;
        std::vector<std::function<void()>> parts;
        for (int w = 0; w < writers; ++w)
            parts.emplace_back([&, w] {
                std::array<int, 3> late{0, 0, 0};
                bool counted = false;
                for (int i = 0;; ++i) {
                    const size_t table = size_t(i % 3);
                    if (answered.load() && std::min({late[0], late[1], late[2]}) >= kAfter) break;
                    const bool after = answered.load();
                    const std::string id = fmt::format("{}:[{}, {}]", tables[table], w, i);
                    const uint32_t d = draws[w][size_t(i) % draws[w].size()];
                    const std::string q =
                        d % 2 == 0 ? fmt::format("CREATE {} SET u = {}, old = {} RETURN VALUE old",
                                                 id, i, marker)
                                   : fmt::format("UPSERT {} SET u = {}, old = {} RETURN VALUE old",
                                                 id, i, marker);
                    const iam::Session& where = table == 2 ? elsewhere : session;
                    Answer a = answer_in(s.ds, q, where);
                    if (a.outcome != Outcome::Done && !under_removal(table)) {
                        std::lock_guard guard(refused_lock);
                        refused.push_back(fmt::format("{}: {}", q, a.message));
                    }
                    while (a.outcome == Outcome::Retryable) a = answer_in(s.ds, q, where);
                    if (a.outcome != Outcome::Done) {
                        std::lock_guard guard(refused_lock);
                        refused.push_back(fmt::format("{}: {}", q, a.message));
                        continue;
                    }
                    if (after) ++late[table];
                    if (!counted && i >= 2) {
                        counted = true;
                        ++started;
                    }
                    // Written from before the removal: it went with it.
                    if (under_removal(table) && a.message != "[false]") continue;
                    kept[w][table].push_back(id);
                }
            });
        Answer removed;
        parts.emplace_back([&] {
            while (started.load() < writers) std::this_thread::yield();
            // Its first call: one that a steady writer can refuse is refused for as long as
            // the writer goes on.
            removed = answer_in(s.ds, removal, session);
            answered = true;
        });
        run_together(parts);
        ASSERT_EQ(removed.outcome, Outcome::Done) << what << ": " << removed.message;
        EXPECT_TRUE(refused.empty()) << what << ": " << fmt::format("{}", fmt::join(refused, "; "));
        for (size_t table = 0; table < 3; ++table) {
            std::vector<std::string> want;
            for (const auto& k : kept) want.insert(want.end(), k[table].begin(), k[table].end());
            if (table == 1 && scope == 0) want.push_back("beside:marker");
            std::sort(want.begin(), want.end());
            const iam::Session& where = table == 2 ? elsewhere : session;
            expect_same(texts(s.ds, fmt::format("SELECT VALUE id FROM {}", tables[table]), where),
                        want, fmt::format("{}: {}", what, tables[table]));
        }
    }
}

// A REMOVE INDEX, TABLE or DATABASE right after a DEFINE INDEX ... CONCURRENTLY over 3,000
// records, while the build's batches commit beside it: once it has answered, no key is left
// under what it removed, whatever batch the build committed last.
TEST(RemovalRaces, ARemovalBesideAnIndexBuildLeavesNoKey) {
    query_table::Store s;
    const int n = std::max(6, rounds() / 2);
    for (int round = 0; round < n; ++round) {
        iam::Session session;
        session.ns = fmt::format("b{}", round);
        session.db = "d";
        const int scope = round % 3;
        const std::string removal = std::array<std::string, 3>{
            "REMOVE INDEX ix ON t", "REMOVE TABLE t", "REMOVE DATABASE d"}[scope];
        const std::string what = fmt::format("round {} ({})", round, removal);
        load_fixture(s.ds, "FOR $i IN 0..3000 { CREATE t:[$i] SET u = $i }", session);
        load_fixture(s.ds, "DEFINE INDEX ix ON t FIELDS u CONCURRENTLY; " + removal, session);
        const key::Key prefix = (scope == 0   ? key::index::encode(*session.ns, "d", "t", "ix")
                                 : scope == 1 ? key::table::encode(*session.ns, "d", "t")
                                              : key::database::encode(*session.ns, "d"))
                                    .value();
        key::Key end = prefix;
        end.push_back(0xff);
        auto tx = s.ds.transaction(false, LockKind::Optimistic).value();
        const auto left = tx->keys(kvs::key_range(prefix, end), 10);
        ASSERT_TRUE(left.has_value()) << what;
        EXPECT_TRUE(left->empty()) << what << ": " << left->size() << " keys left";
        ASSERT_TRUE(tx->cancel().has_value());
    }
}

// DELETEs of referenced records, each record deleted and made again in turn, beside writers
// that create referring records and add, change, clear and remove their references, with each
// ON DELETE strategy. A writer names only a record its snapshot holds (`s:N.id`, NONE for a
// missing one), so in every serial order no record names a missing one and every reference key
// names a living record: after each round a missing record has no key under it, no record
// names it, and a living one's `refs()` are the records that name it. Writers of another table
// beside them are never refused.
TEST(ReferenceRaces, DeletesBesideReferenceWritersLeaveNoKeyOfAMissingRecord) {
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    SCOPED_TRACE(qvr_test::replay_note(kSeedVar, seed));
    std::mt19937_64 rng(seed);
    ReopenedStore s;
    constexpr int kTargets = 3, kKeys = 3, kWriters = 3, kWrites = 80, kDeletes = 60;
    const std::array<std::string, 3> strategies{"REJECT", "CASCADE", "UNSET"};
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        const std::string& strategy = strategies[size_t(round) % strategies.size()];
        iam::Session session;
        session.ns = fmt::format("f{}", round);
        session.db = "d";
        const std::string what = fmt::format("round {} (ON DELETE {})", round, strategy);
        load_fixture(*s.ds,
                     fmt::format("DEFINE TABLE s SCHEMALESS; DEFINE TABLE r SCHEMALESS; DEFINE "
                                 "FIELD f ON r TYPE option<record<s>> REFERENCE ON DELETE {}; "
                                 "FOR $i IN 1..{} {{ CREATE type::thing('s', $i) }};",
                                 strategy, kTargets + 1),
                     session);
        std::vector<std::string> failed;
        std::mutex failed_lock;
        const auto fail = [&](const std::string& q, const Answer& a) {
            std::lock_guard guard(failed_lock);
            failed.push_back(q + ": " + a.message);
        };
        // Each writer's writes to records of its own (which a CASCADE may delete under it): one
        // created, or upserted, with a reference, or its reference changed, cleared, or the
        // record deleted.
        std::vector<std::vector<std::array<uint32_t, 3>>> writes(kWriters);
        for (auto& ws : writes)
            for (int i = 0; i < kWrites; ++i)
                ws.push_back({uint32_t(rng() % 5), uint32_t(rng()), uint32_t(rng())});
        std::vector<uint32_t> deletes;
        for (int i = 0; i < kDeletes; ++i) deletes.push_back(uint32_t(rng()));
        std::vector<std::function<void()>> parts;
        for (int w = 0; w < kWriters; ++w)
            parts.emplace_back([&, w] {
                for (int i = 0; i < kWrites; ++i) {
                    const auto [op, pick, target] = writes[w][i];
                    const std::string to = fmt::format("s:{}.id", 1 + target % kTargets);
                    const int k = w * kKeys + int(pick % kKeys);
                    const std::string q = op == 0   ? fmt::format("CREATE r:[{}] SET f = {}", k, to)
                                          : op == 1 ? fmt::format("UPSERT r:[{}] SET f = {}", k, to)
                                          : op == 2 ? fmt::format("UPDATE r:[{}] SET f = {}", k, to)
                                          : op == 3 ? fmt::format("UPDATE r:[{}] SET f = NONE", k)
                                                    : fmt::format("DELETE r:[{}]", k);
                    const Answer a = until_not_retryable(*s.ds, q, session);
                    const bool stood = op == 0 && a.outcome == Outcome::Refused &&
                                       a.message.find("already exists") != std::string::npos;
                    if (a.outcome != Outcome::Done && !stood) fail(q, a);
                }
            });
        // One record deleted, or made again where it is missing, at a time.
        parts.emplace_back([&] {
            for (const uint32_t pick : deletes) {
                const int t = 1 + int(pick % kTargets);
                const std::string q =
                    fmt::format("IF s:{0}.id = NONE {{ CREATE s:{0} }} ELSE {{ DELETE s:{0} }}", t);
                const Answer a = until_not_retryable(*s.ds, q, session);
                const bool rejected = strategy == "REJECT" && a.outcome == Outcome::Refused &&
                                      a.message.find("referenced") != std::string::npos;
                if (a.outcome != Outcome::Done && !rejected) fail(q, a);
            }
        });
        // Records of another table, each created once: never refused, not even as retryable.
        parts.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                const std::string q = fmt::format("CREATE u:[{}] SET v = {}", i, i);
                const Answer a = answer_in(*s.ds, q, session);
                if (a.outcome != Outcome::Done) fail(q, a);
            }
        });
        run_together(parts);
        EXPECT_TRUE(failed.empty()) << what << ": " << fmt::format("{}", fmt::join(failed, "; "));
        for (const char* when : {"live", "reopened"}) {
            if (std::string_view(when) == "reopened") s.reopen();
            for (int t = 1; t <= kTargets; ++t) {
                const bool living =
                    texts(*s.ds, fmt::format("SELECT VALUE id FROM s:{}", t), session).size() == 1;
                const std::vector<std::string> naming =
                    texts(*s.ds, fmt::format("SELECT VALUE id FROM r WHERE f = s:{}", t), session);
                const std::string at =
                    fmt::format("{}, {}, s:{} {}", what, when, t, living ? "living" : "missing");
                expect_same(texts(*s.ds, fmt::format("RETURN s:{}.refs()", t), session), naming,
                            at + ": refs");
                if (!living) {
                    EXPECT_TRUE(naming.empty()) << at << ": records name it";
                }
            }
        }
    }
}

}  // namespace
}  // namespace engine::ds
