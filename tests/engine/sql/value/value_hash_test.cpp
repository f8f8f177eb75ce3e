/*
 * Checks that values and syntax nodes hash in agreement with their equality, as unordered
 * containers require. The SipHash tests come first and show that a result depends on the bytes
 * written and not on how they were split into writes. The value tests then feed pairs through
 * hash_into, confirming with eq whether a pair is equal before looking at its hashes. Hashes are
 * compared under shared keys, since hashers created separately take different keys; the container
 * tests rely on one hasher staying with its container.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_hash.hpp"

namespace engine::sql {
namespace value_hash_test {

Value dec(std::string_view text) {
    return Value(Number(*Decimal::parse(text)));
}

// Inserts in the order given, which lets a case build the same object from entries written in two
// orders.
Value obj(std::vector<std::pair<std::string, Value>> entries) {
    Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

Value arr(std::vector<Value> items) {
    return Value(Array(std::move(items)));
}

// Builds the expression `a = r` in a box of its own, so two calls give separate trees that can
// match by content but not by address.
Value eq_expr(Value r) {
    return Value(Box<Expression>(Expression{Expression::Binary{
        Value(Idiom({Part{Part::Field{"a"}}})), Operator{Operator::Equal{}}, std::move(r)}}));
}

uint64_t hash_with(const Value& v, HashKeys k) {
    SipHasher13 h(k.k0, k.k1);
    hash_into(h, v);
    return h.finish();
}

TEST(SipHash, ReferenceVectors) {
    // The reference key 00..0f, messages 00..(n-1), checked with the 2-4 rounds of the paper;
    // 1-3 differs only in the round counts.
    uint64_t k0 = 0x0706050403020100ull;
    // The key bytes 00..0f read as two little-endian words, the first eight bytes making up k0.
    uint64_t k1 = 0x0f0e0d0c0b0a0908ull;
    uint8_t msg[64];
    for (int i = 0; i < 64; ++i) msg[i] = static_cast<uint8_t>(i);
    BasicSipHasher<2, 4> empty(k0, k1);
    EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ull);
    // Fifteen bytes are one full 8-byte block and seven left over, so both the block step and the
    // padded tail are exercised; the empty message above exercises the finish alone.
    BasicSipHasher<2, 4> fifteen(k0, k1);
    fifteen.write(msg, 15);
    EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ull);
}

TEST(SipHash, PiecesMatchOneWrite) {
    uint8_t msg[64];
    for (int i = 0; i < 64; ++i) msg[i] = static_cast<uint8_t>(i * 7);
    // The lengths lie on and around multiples of the 8-byte block, where bytes held back from an
    // earlier write matter.
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 33u, 64u}) {
        SipHasher13 whole(1, 2);
        whole.write(msg, n);
        for (size_t step : {1u, 3u, 8u}) {
            SipHasher13 parts(1, 2);
            // The last piece may be shorter: 9 bytes in steps of 8 are written as 8 and 1.
            for (size_t i = 0; i < n; i += step) parts.write(msg + i, std::min(step, n - i));
            EXPECT_EQ(parts.finish(), whole.finish()) << n << " in steps of " << step;
        }
    }
    // Text with its end byte in one write equals the two writes, at every alignment.
    for (size_t lead = 0; lead < 8; ++lead) {
        // The lead leaves 0 to 7 bytes pending, and n up to 20 then crosses two block borders or
        // more. At most 7 + 20 bytes are read, well within msg.
        for (size_t n = 0; n <= 20; ++n) {
            SipHasher13 one(1, 2);
            SipHasher13 two(1, 2);
            one.write(msg, lead);
            two.write(msg, lead);
            one.write_with_byte(msg + lead, n, 0xFF);
            two.write(msg + lead, n);
            two.write_u8(0xFF);
            EXPECT_EQ(one.finish(), two.finish()) << lead << " " << n;
        }
    }
    // write_u64 is the same as its eight little-endian bytes, aligned or not.
    SipHasher13 a(3, 4);
    // This single byte puts the following 8-byte write across a block border.
    a.write_u8(9);
    a.write_u64(0x0102030405060708ull);
    SipHasher13 b(3, 4);
    const uint8_t bytes[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    b.write(bytes, 9);
    EXPECT_EQ(a.finish(), b.finish());
}

TEST(ValueHash, EqualValuesHashEqual) {
    // Under == a NaN differs even from itself; eq treats the same bits as equal, so their hashes
    // have to match too.
    const uint64_t kNan = 0x7ff8000000000000ull;
    struct Case {
        const char* name;
        Value a;
        Value b;
    };
    // Equality ignores number kind, decimal scale, the sign of zero and the written order of keys,
    // so none of these may reach the hash. The two times are one instant: 02:00 at +02:00 is 00:00
    // UTC.
    const std::vector<Case> cases = {
        {"int 1, float 1.0", Value(1), Value(1.0)},
        {"int 1, decimal 1", Value(1), dec("1")},
        {"float 0.1, decimal 0.1", Value(0.1), dec("0.1")},
        {"+0.0, -0.0", Value(0.0), Value(-0.0)},
        {"decimal 1.5, 1.50", dec("1.5"), dec("1.50")},
        {"decimal 0, -0.00", dec("0"), dec("-0.00")},
        {"same NaN", Value(std::bit_cast<double>(kNan)), Value(std::bit_cast<double>(kNan))},
        {"objects in other written order", obj({{"a", 1}, {"b", 2}}), obj({{"b", 2}, {"a", 1}})},
        {"[1], [1.0]", arr({1}), arr({1.0})},
        {"a = 1, a = 1.0", eq_expr(1), eq_expr(1.0)},
        {"point -0.0, 0", Value(Geometry(Point{0, -0.0})), Value(Geometry(Point{0, 0}))},
        {"same instant", Value(*Datetime::from_text("2024-01-01T02:00:00+02:00")),
         Value(*Datetime::from_text("2024-01-01T00:00:00Z"))},
        {"record ids with numeric array keys", Value(Thing{"t", Id{Array({Value(2)})}}),
         Value(Thing{"t", Id{Array({Value(2.0)})}})},
    };
    // One pair of keys for the whole table; fresh keys for the two sides would make equal values
    // hash apart.
    const HashKeys keys = HashKeys::next();
    for (const auto& c : cases) {
        ASSERT_TRUE(c.a.eq(c.b)) << c.name;
        EXPECT_EQ(hash_with(c.a, keys), hash_with(c.b, keys)) << c.name;
        EXPECT_EQ(c.a.hash(), c.b.hash()) << c.name;
    }
}

TEST(ValueHash, DifferentValuesUsuallyDiffer) {
    struct Case {
        const char* name;
        Value a;
        Value b;
    };
    // The pairs share as much as they can: the same text as string and table, the same points as
    // line and multipoint, and "ab", "c" against "a", "bc", which differ just in where one text
    // ends.
    const std::vector<Case> cases = {
        {"1, 2", Value(1), Value(2)},
        {"string, table", Value("person"), Value(Table{"person"})},
        {"line, multipoint", Value(Geometry(Line{{{0, 0}, {1, 1}}})),
         Value(Geometry(MultiPoint{{{0, 0}, {1, 1}}}))},
        {"text boundaries", arr({"ab", "c"}), arr({"a", "bc"})},
        {"none, null", Value(None{}), Value(Null{})},
        {"1.5, 1.25", Value(1.5), Value(1.25)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.a.eq(c.b)) << c.name;
        EXPECT_NE(c.a.hash(), c.b.hash()) << c.name;
    }
}

TEST(ValueHash, PolygonStreamsCanMeetWithoutEquality) {
    // Coordinates carry no counts: the points of a hole run on from the exterior's.
    Polygon whole;
    whole.exterior = Line{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    Polygon split;
    // The same four points in the same order as above, divided into two for the exterior and two
    // for the hole.
    split.exterior = Line{{{0, 0}, {1, 0}}};
    split.interiors = {Line{{{1, 1}, {0, 1}}}};
    Value a(Geometry{whole});
    Value b(Geometry{split});
    EXPECT_FALSE(a.eq(b));
    // Such a meeting is allowed: a container settles it with eq. The test pins it so that a change
    // to what is hashed gets noticed.
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(ValueHash, ContainersMergeEqualNumbers) {
    std::unordered_set<Value, ValueHash, ValueEq> set;
    for (Value v : {Value(1), Value(1.0), dec("1.00"), Value(2), Value(-0.0), Value(0)})
        set.insert(std::move(v));
    // Six inserts leave three groups: 1 with 1.0 and 1.00, then 2, then -0.0 with 0.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(dec("2.0")));

    // Expressions built apart find one entry.
    std::unordered_map<Expression, int, NodeHash<Expression>, NodeEq<Expression>> prepared;
    prepared[*std::get<Box<Expression>>(eq_expr(1).variant())] = 7;
    EXPECT_EQ(prepared.at(*std::get<Box<Expression>>(eq_expr(1).variant())), 7);
    EXPECT_EQ(prepared.count(*std::get<Box<Expression>>(eq_expr(2).variant())), 0u);
}

TEST(ValueHash, EachContainerTakesTheNextKey) {
    // The two calls must stay next to each other; another hasher created between them would take a
    // key and break the difference of 1.
    HashKeys a = HashKeys::next();
    HashKeys b = HashKeys::next();
    EXPECT_EQ(b.k0, a.k0 + 1);
    EXPECT_EQ(b.k1, a.k1);
    ValueHash h1;
    ValueHash h2;
    // The same value hashes differently in two hashers, so a hash from one container means nothing
    // in another.
    EXPECT_NE(h1(Value("x")), h2(Value("x")));
    // A copied hasher keeps its keys.
    ValueHash h3 = h1;
    EXPECT_EQ(h1(Value("x")), h3(Value("x")));
}

TEST(ValueHash, NodesOfEveryShape) {
    SelectStatement s;
    s.what.items.push_back(Value(Table{"t"}));
    SelectStatement timed = s;
    // The timeout is the sole difference from s, so the unequal hashes below show that optional
    // parts are included.
    timed.timeout = Timeout{Duration::from_secs(1)};
    // Fixed keys and a fresh hasher per call make hashes of different node types comparable.
    auto hash_of = [](const auto& node) {
        SipHasher13 h(5, 6);
        hash_into(h, node);
        return h.finish();
    };
    EXPECT_EQ(hash_of(s), hash_of(SelectStatement(s)));
    EXPECT_NE(hash_of(s), hash_of(timed));
    // UPDATE and UPSERT share their fields but not their variant.
    EXPECT_NE(hash_of(Statement{UpdateStatement{}}), hash_of(Statement{UpsertStatement{}}));
    // Kind maps hash in key order, like objects.
    Kind k1{Literal{Literal::Object{{{"a", Kind{Kind::Int{}}}, {"b", Kind{Kind::Bool{}}}}}}};
    Kind k2 = k1;
    EXPECT_EQ(hash_of(k1), hash_of(k2));
}

}  // namespace value_hash_test
}  // namespace engine::sql
