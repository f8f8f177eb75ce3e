#pragma once
// Generated records for the oracle tests over a table's reads: fields of every kind of value
// (plain data, nested data, record ids, stored futures), and the seeds the tests run with.

#include <fmt/format.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/iam/auth.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::generated_records {

// The values a generated record's fields take.
inline const std::vector<std::string> kValues = {
    "1",
    "-2.5",
    "3dec",
    "'text'",
    "'a longer text than a short string holds'",
    "'αβγ'",
    "''",
    "true",
    "NULL",
    "d'2026-01-02T03:04:05Z'",
    "1h30m",
    "u'0190a2d0-0000-7000-8000-000000000000'",
    "t:1",
    "t:['a', 1]",
    "[1, 'two', [3]]",
    "[]",
    "{ x: 1, y: { z: 'deep' } }",
    "{}",
    "<future> { 1 + 2 }",
    "{ f: <future> { 'later' } }",
};

// A record of the table `tb` with id `id` and some generated fields.
inline std::string create(std::mt19937& rng, const std::string& tb, const std::string& id) {
    std::string set;
    const size_t fields = rng() % 6;
    for (size_t f = 0; f < fields; ++f)
        set += fmt::format("{}{} = {}", set.empty() ? "" : ", ", "f" + std::to_string(rng() % 8),
                           kValues[rng() % kValues.size()]);
    if (set.empty()) return fmt::format("CREATE {}:{};", tb, id);
    return fmt::format("CREATE {}:{} SET {};", tb, id, set);
}

// Records t:0 to t:`numbered`-1, t:⟨x y⟩ and t:['a', 1], then two edges between them, one
// with a field of its own.
inline std::string fixture(std::mt19937& rng, int numbered) {
    std::string out;
    for (int i = 0; i < numbered; ++i) out += create(rng, "t", std::to_string(i));
    out += create(rng, "t", "⟨x y⟩") + create(rng, "t", "['a', 1]");
    out += "RELATE t:1->e:1->t:2; RELATE t:2->e:2->t:3 SET w = 2;";
    return out;
}

// The record user t:1 of the test database, with auth on, and table permissions that check
// its reads: t's records where f1 is set, no edge of e.
inline iam::Session record_user(Datastore& ds) {
    const std::vector<std::string> defined =
        query_table::run(ds,
                         "DEFINE TABLE t PERMISSIONS FOR select WHERE f1 != NONE; "
                         "DEFINE TABLE e PERMISSIONS NONE");
    for (const std::string& d : defined) EXPECT_EQ(d.find("rror"), std::string::npos) << d;
    ds.with_auth_enabled(true);
    iam::Session user = query_table::in_test_db();
    user.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("t:1", {}, sql::Level{sql::Level::Record{"test", "test", "t:1"}})});
    return user;
}

// Seeds 1, 2 and 3 by default; QVR_ORACLE_SEEDS=N runs seeds 1..N, QVR_ORACLE_SEED=S seed S
// alone. Every failure names its seed.
inline std::vector<unsigned> seeds() {
    if (const char* one = std::getenv("QVR_ORACLE_SEED"))
        return {static_cast<unsigned>(std::stoul(one))};
    unsigned n = 3;
    if (const char* many = std::getenv("QVR_ORACLE_SEEDS"))
        n = static_cast<unsigned>(std::stoul(many));
    std::vector<unsigned> out;
    for (unsigned s = 1; s <= n; ++s) out.push_back(s);
    return out;
}

}  // namespace engine::ds::generated_records
