// The guards of unique indexes: equal value lists (`=`) meet on one guard whatever the forms of
// their numbers, so that a guard stands for every key form of its list; a list that equals
// nothing has none.
// Pairs of values of every kind (form_twins.hpp) are the operands, `Value::eq` the oracle.
//
// QVR_UNIQUE_GUARD_SEEDS=N runs seeds 1..N (3 by default), QVR_UNIQUE_GUARD_SEED=S replays
// seed S; QVR_UNIQUE_GUARD_PAIRS=P draws P pairs per seed (2000).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/dbs/doc/unique_guard.hpp"
#include "engine/key/index/ug.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/doc/form_twins.hpp"

namespace unique_guard_test {
namespace {

using namespace engine;
using form_twins::Pair;
using form_twins::Twins;
using sql::Value;

const key::index::Head kHead("n", "d", "t", "u");

std::optional<key::Key> guard_of(std::span<const Value> values) {
    auto g = doc::guard_key(kHead, values);
    EXPECT_TRUE(g.has_value()) << g.error().message();
    return g ? *g : std::nullopt;
}

std::string text_of(std::span<const Value> values) {
    return Value(sql::Array(std::vector<Value>(values.begin(), values.end()))).to_string();
}

TEST(UniqueGuards, EqualListsMeetOnOneGuard) {
    const int pairs = form_twins::pairs("QVR_UNIQUE_GUARD");
    for (const uint64_t seed : form_twins::seeds("QVR_UNIQUE_GUARD")) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_UNIQUE_GUARD_SEED={} replays it)", seed, seed));
        Twins gen(seed);
        int found = 0;
        for (int i = 0; i < pairs && found < 10; ++i) {
            const Pair first = gen.value(3);
            const Pair second = gen.value(2);
            // One column, and two.
            for (const size_t columns : {1, 2}) {
                const std::vector<Value> a =
                    columns == 1 ? std::vector{first.a} : std::vector{first.a, second.a};
                const std::vector<Value> b =
                    columns == 1 ? std::vector{first.b} : std::vector{first.b, second.b};
                bool equal = true;
                bool self_equal = true;
                for (size_t c = 0; c < columns; ++c) {
                    equal = equal && a[c].eq(b[c]);
                    self_equal = self_equal && a[c].eq(a[c]);
                }
                const std::optional<key::Key> ga = guard_of(a);
                const std::optional<key::Key> gb = guard_of(b);
                // A list that equals nothing, not even itself, has no guard.
                const bool meet = ga && gb && *ga == *gb;
                if ((equal && !meet) || ga.has_value() != self_equal) {
                    ++found;
                    ADD_FAILURE() << fmt::format(
                        "seed {} pair {}: equal {}, meet on a guard {} (guards: {}, {})\n  {}\n  "
                        "{}",
                        seed, i, equal, meet, ga.has_value(), gb.has_value(), text_of(a),
                        text_of(b));
                }
            }
            // Unequal lists may share a guard now and then, told apart by its holders.
        }
    }
}

// The guard is written as its key kind reads it back: the list's classes.
TEST(UniqueGuards, GuardKeysReadBackAsTheirClasses) {
    for (const char* text :
         {"1", "1.5f", "-0f", "[1dec, { x: 2.50dec }]", "1..2f", "r:[1f]", "(-0.0, 1.0)", "'a'"}) {
        const Value v = dbs_test::parse_value(text);
        const std::optional<key::Key> g = guard_of(std::span(&v, 1));
        ASSERT_TRUE(g) << text;
        auto decoded = key::index::Ug::decode(*g);
        ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().message();
        ASSERT_EQ(decoded->values.size(), 1u) << text;
        const std::optional<Value> c = doc::guard_class(v);
        ASSERT_TRUE(c) << text;
        EXPECT_TRUE(decoded->values[0].eq(*c))
            << text << " read back as " << decoded->values[0].to_string();
        EXPECT_EQ(key::index::Ug(kHead, decoded->values).encode().value(), *g) << text;
    }
}

// The classes are stored in guard keys: a number's class stays the bytes it was written with.
TEST(UniqueGuards, NumberClassesKeepTheirStoredBytes) {
    const struct {
        const char* forms[3];
        const char* stored;  // an Int's digits, else the bytes in hex
    } cases[] = {
        {{"7", "7f", "7.00dec"}, "7"},
        {{"-0.0", "0dec", "0"}, "0"},
        {{"1.5f", "1.5dec", "1.50dec"}, "030100000000000000000000000000000010feffffffff0f0000"},
        {{"0.1f", "0.1dec", "0.10dec"}, "0300000000000000000000000000000000d03233333333030000"},
        {{"9223372036854775808dec", "9223372036854775808.0dec", "9223372036854775808f"},
         "0100000000000000800000000000000000"},
    };
    for (const auto& c : cases)
        for (const char* form : c.forms) {
            const std::optional<Value> k = doc::guard_class(dbs_test::parse_value(form));
            ASSERT_TRUE(k) << form;
            std::string stored;
            if (const auto* b = k->get_if<sql::Bytes>())
                for (const uint8_t x : b->data) stored += fmt::format("{:02x}", x);
            else
                stored = k->to_string();
            EXPECT_EQ(stored, c.stored) << form;
        }
}

// The holders of a guard are stored in one order whatever the order of their writes, so that a
// guard kept by writes is the one a rebuild writes; each reads back and is found by its list.
TEST(UniqueGuards, HoldersReadBackInOneOrder) {
    struct Holder {
        sql::Thing rid;
        std::vector<Value> values;
        std::vector<Value> other_form;
    };
    std::vector<Holder> holders;
    for (int i = 0; i < 5; ++i)
        holders.push_back({sql::Thing{"t", sql::Id::number(5 - i)},
                           {dbs_test::parse_value(fmt::format("{}.5f", i)), Value("x")},
                           {dbs_test::parse_value(fmt::format("{}.50dec", i)), Value("x")}});
    std::vector<uint8_t> first;
    for (int round = 0; round < 4; ++round) {
        doc::GuardHolders h;
        for (size_t i = 0; i < holders.size(); ++i) {
            const Holder& x = holders[(i * (round + 1) + round) % holders.size()];
            ASSERT_TRUE(h.add(x.rid, x.values).has_value());
        }
        if (round == 0) first = h.bytes();
        EXPECT_EQ(h.bytes(), first) << "round " << round;
    }
    auto read = doc::GuardHolders::read(first);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    for (const Holder& x : holders) {
        const sql::Thing* found = read->equal_to(x.other_form);
        ASSERT_NE(found, nullptr) << x.values[0].to_string();
        EXPECT_EQ(Value(*found).to_string(), Value(x.rid).to_string());
    }
    EXPECT_EQ(read->equal_to(std::vector<Value>{Value(7), Value("x")}), nullptr);
    // A holder goes only in its own form.
    EXPECT_FALSE(
        read->remove(holders[0].rid, {dbs_test::parse_value("0.5dec"), Value("x")}).value());
    for (const Holder& x : holders) EXPECT_TRUE(read->remove(x.rid, x.values).value());
    EXPECT_TRUE(read->empty());
    // A stored form cut short is refused.
    first.pop_back();
    EXPECT_FALSE(doc::GuardHolders::read(first).has_value());
}

}  // namespace
}  // namespace unique_guard_test
