// The form comparison that decides what a write stores and indexes: two values are the same form
// exactly when the record form and the index key form store them as the same bytes. Pairs of
// values of every kind are drawn so that each number, coordinate and zero is, side by side, one
// value in two forms of its own (1, 1f, 1dec, 1.00dec; 0.0 and -0.0; NaN and -NaN), bare and
// nested in arrays, objects, ranges, record ids and geometries; the stored forms are the oracle.
//
// QVR_SAME_FORM_SEEDS=N runs seeds 1..N (3 by default), QVR_SAME_FORM_SEED=S replays seed S;
// QVR_SAME_FORM_PAIRS=P draws P pairs per seed (2000).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/key/index/entry.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/value/same_form.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/doc/form_twins.hpp"

namespace same_form_test {
namespace {

using namespace engine;
using form_twins::Pair;
using form_twins::Twins;
using sql::Value;

std::string hex(const std::vector<uint8_t>& b) {
    std::string out;
    for (uint8_t c : b) out += fmt::format("{:02x}", c);
    return out;
}

TEST(SameForm, AgreesWithTheRecordAndKeyForms) {
    const int pairs = form_twins::pairs("QVR_SAME_FORM");
    for (const uint64_t seed : form_twins::seeds("QVR_SAME_FORM")) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_SAME_FORM_SEED={} replays it)", seed, seed));
        Twins gen(seed);
        int found = 0;
        for (int i = 0; i < pairs && found < 10; ++i) {
            const Pair p = gen.value(3);
            const auto record_a = revision::to_bytes(p.a);
            const auto record_b = revision::to_bytes(p.b);
            ASSERT_TRUE(record_a.has_value() && record_b.has_value()) << p.a.to_string();
            const auto key_a =
                key::index::Index::encode("n", "d", "t", "i", std::span(&p.a, 1), nullptr);
            const auto key_b =
                key::index::Index::encode("n", "d", "t", "i", std::span(&p.b, 1), nullptr);
            ASSERT_TRUE(key_a.has_value() && key_b.has_value()) << p.a.to_string();
            const bool same = sql::same_form(p.a, p.b);
            // The comparison under a watch walks arrays and objects itself, and agrees.
            sql::Watch unbounded;
            const Result<bool> watched = sql::same_form(p.a, p.b, unbounded);
            ASSERT_TRUE(watched);
            EXPECT_EQ(*watched, same) << p.a.to_string() << "\n" << p.b.to_string();
            const bool same_record = *record_a == *record_b;
            const bool same_key = *key_a == *key_b;
            if (same != same_record || same != same_key) {
                ++found;
                ADD_FAILURE() << fmt::format(
                    "seed {} pair {}: same_form {}, same record bytes {}, same key bytes {}\n  "
                    "{}\n  "
                    "{}\n  record {}\n         {}",
                    seed, i, same, same_record, same_key, p.a.to_string(), p.b.to_string(),
                    hex(*record_a), hex(*record_b));
            }
            // A value is its own form.
            EXPECT_TRUE(sql::same_form(p.a, p.a)) << p.a.to_string();
        }
    }
}

// Equal values in other forms, at each place a number or a coordinate can stand.
TEST(SameForm, EqualValuesInOtherFormsDiffer) {
    const char* const pairs[][2] = {
        {"1", "1f"},
        {"1dec", "1.0dec"},
        {"0f", "-0f"},
        {"22dec..24f", "22f..24f"},
        {"1dec..", "1f.."},
        {"..=0f", "..=-0f"},
        {"(0.0, 1.0)", "(-0.0, 1.0)"},
        {"{ type: 'LineString', coordinates: [[0.0, 0.0], [1.0, 1.0]] }",
         "{ type: 'LineString', coordinates: [[0.0, -0.0], [1.0, 1.0]] }"},
        {"[{ x: 1..2 }]", "[{ x: 1..2f }]"},
        {"r:[1dec]", "r:[1f]"},
        {"r:[1dec]..", "r:[1f].."},
        {"r:[(0.0, 1.0)]", "r:[(-0.0, 1.0)]"},
        {"r:{ x: 1..2 }", "r:{ x: 1..2dec }"},
    };
    for (const auto& [a, b] : pairs) {
        const Value x = dbs_test::parse_value(a);
        const Value y = dbs_test::parse_value(b);
        EXPECT_TRUE(x.eq(y)) << a << " = " << b;
        EXPECT_FALSE(sql::same_form(x, y)) << a << " and " << b;
        EXPECT_TRUE(sql::same_form(x, dbs_test::parse_value(a))) << a;
        sql::Watch unbounded;
        EXPECT_FALSE(*sql::same_form(x, y, unbounded)) << a << " and " << b;
        EXPECT_TRUE(*sql::same_form(x, dbs_test::parse_value(a), unbounded)) << a;
    }
}

// A record compared with what it was, under its statement's watch: a large one stops there, and
// one that differs early or in its length answers at once.
TEST(SameForm, UnderAWatchStopsOnceItsStatementIsDone) {
    sql::Context cancelled;
    cancelled.cancel();
    sql::Object o;
    o.insert("v", Value(sql::Array(std::vector<Value>(1000000, Value(1)))));
    const Value record(std::move(o));
    sql::Watch watch(cancelled);
    const Result<bool> got = sql::same_form(record, Value(record), watch);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(ErrorKind::QueryCancelled)) << got.error().message();
    sql::Watch again(cancelled);
    EXPECT_FALSE(*sql::same_form(record, dbs_test::parse_value("{ v: [] }"), again));
}

}  // namespace
}  // namespace same_form_test
