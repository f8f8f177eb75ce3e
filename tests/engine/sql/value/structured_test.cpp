#include "engine/sql/value/structured.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace {

using SD = StructuredData;
using test::arr;
using test::dec;
using test::obj;

SD seq(std::vector<SD> items) {
    return SD{SD::Seq{std::move(items)}};
}

SD map(std::vector<std::pair<std::string, SD>> entries) {
    SD::Map m;
    for (auto& [k, v] : entries) m.entries.emplace_back(SD{std::move(k)}, std::move(v));
    return SD{std::move(m)};
}

SD bytes(std::vector<uint8_t> b) {
    return SD{SD::ByteString{std::move(b)}};
}

SD id_variant(uint32_t index, std::string_view name, SD payload) {
    return SD{SD::Enum{"Id", name, index, SD::Newtype(std::move(payload))}};
}

SD thing_node(std::string tb, SD id) {
    return SD::record("$nimbraldb::private::sql::Thing",
                      {{"tb", SD{std::move(tb)}}, {"id", std::move(id)}});
}

Value datetime_ns(uint32_t ns) {
    return test::datetime(2024, 5, 1, 10, 0, 0, ns);
}

TEST(IntoStructured, NodeOfEachKind) {
    const Uuid u = *Uuid::parse("0190a0c0-abcd-7000-8000-00000000beef");
    std::vector<uint8_t> ub(u.bytes.begin(), u.bytes.end());
    struct Case {
        Value v;
        SD node;
    };
    const Case cases[] = {
        {Value(), SD::none()},
        {Value(Null{}), SD::none()},
        {Value(true), SD{true}},
        {Value(-7), SD{int64_t{-7}}},
        {Value(1.25), SD{1.25}},
        {dec("12.50"), SD{std::string("12.50")}},
        {Value("text"), SD{std::string("text")}},
        {Value(Table{"person"}), SD{std::string("person")}},
        {datetime_ns(0), SD{std::string("2024-05-01T10:00:00Z")}},
        {datetime_ns(1'500'000), SD{std::string("2024-05-01T10:00:00.001500Z")}},
        {datetime_ns(120'000'000), SD{std::string("2024-05-01T10:00:00.120Z")}},
        {datetime_ns(125'000'001), SD{std::string("2024-05-01T10:00:00.125000001Z")}},
        {Value(u), bytes(ub)},
        {Value(Bytes{{0, 255}}), bytes({0, 255})},
        {Value(Duration{90, 5}),
         SD::record("Duration", {{"secs", SD{uint64_t{90}}}, {"nanos", SD{uint32_t{5}}}})},
        {arr({Value(1), Value()}), seq({SD{int64_t{1}}, SD::none()})},
        {obj({{"b", Value(2)}, {"a", Value(1)}}),
         map({{"a", SD{int64_t{1}}}, {"b", SD{int64_t{2}}}})},
        {Value(Thing{"execution", Id::string("x1")}),
         thing_node("execution", id_variant(1, "String", SD{std::string("x1")}))},
        {Value(Thing{"suite", Id::number(3)}),
         thing_node("suite", id_variant(0, "Number", SD{int64_t{3}}))},
        {Value(Thing{"t", Id{u}}), thing_node("t", id_variant(2, "Uuid", bytes(ub)))},
        {Value(Param{"p"}), SD::wrapper("Ident", SD{std::string("p")})},
        {Value(Refs{}), seq({})},
        {test::point(1.5, -2),
         SD::wrapper("Point", SD::record("Coord", {{"x", SD{1.5}}, {"y", SD{-2.0}}}))},
    };
    for (const Case& c : cases) {
        Result<SD> r = Value(c.v).into_structured();
        ASSERT_TRUE(r.has_value()) << c.v.to_string() << ": " << r.error().message();
        EXPECT_EQ(*r, c.node) << c.v.to_string();
    }
}

TEST(IntoStructured, FirstFailureFailsTheWhole) {
    const std::string nul("a\0b", 3);
    Result<SD> r = arr({Value(1), obj({{"k", Value(Param{nul})}}), Value(2)}).into_structured();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Serialization);
    EXPECT_EQ(r.error().message(),
              "Serialization error: to be serialized string contained a null byte");
}

// Values of every computed kind, nested; `depth` bounds the nesting.
Value generate(std::mt19937_64& rng, int depth) {
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto text = [&]() {
        std::string s;
        const size_t len = pick(8);
        for (size_t i = 0; i < len; ++i) {
            static constexpr std::string_view kChars[] = {"a",
                                                          "Z",
                                                          "0",
                                                          " ",
                                                          "'",
                                                          "\"",
                                                          "\n",
                                                          "\\",
                                                          "\xc3\xa9",
                                                          "\xe2\x82\xac",
                                                          std::string_view("\0", 1)};
            s += kChars[pick(std::size(kChars))];
        }
        return s;
    };
    switch (pick(depth > 0 ? 13 : 10)) {
        case 0:
            return Value();
        case 1:
            return Value(Null{});
        case 2:
            return Value(pick(2) == 1);
        case 3:
            return Value(static_cast<int64_t>(rng()));
        case 4: {
            const double f = std::ldexp(static_cast<double>(static_cast<int64_t>(rng())),
                                        static_cast<int>(pick(120)) - 60);
            return Value(f);
        }
        case 5:
            return Value(text());
        case 6:
            return Value(*Datetime::from_timestamp(
                static_cast<int64_t>(pick(1ull << 36)) - (1ll << 35),
                static_cast<uint32_t>(pick(4) == 0 ? 0 : pick(1'000'000'000))));
        case 7: {
            Uuid u;
            for (auto& b : u.bytes) b = static_cast<uint8_t>(rng());
            return Value(u);
        }
        case 8: {
            std::vector<uint8_t> b(pick(6));
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            return Value(Bytes{std::move(b)});
        }
        case 9:
            return pick(2) ? Value(Thing{text(), Id::string(text())})
                           : Value(Thing{text(), Id::number(static_cast<int64_t>(rng()))});
        case 10:
        case 11: {
            std::vector<Value> items;
            for (size_t i = pick(5); i > 0; --i) items.push_back(generate(rng, depth - 1));
            if (pick(2)) return Value(Array(std::move(items)));
            Object o;
            for (Value& v : items) o.insert(text(), std::move(v));
            return Value(std::move(o));
        }
        default:
            return Value(Number(
                *Decimal::parse(std::to_string(static_cast<int64_t>(rng() % 1'000'000)) + ".05")));
    }
}

// What reading the form back gives: the forms of NONE and NULL, datetimes, uuids and decimals
// are shared with other values, so only these kinds change.
Value read_back(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Null:
            return Value();
        case ValueKind::Datetime:
            return Value(v.get_if<Datetime>()->to_rfc3339());
        case ValueKind::Uuid: {
            const auto& b = v.get_if<Uuid>()->bytes;
            return Value(Bytes{{b.begin(), b.end()}});
        }
        case ValueKind::Number:
            if (v.number()->is_decimal()) return Value(v.number()->decimal_value().to_string());
            return v;
        case ValueKind::Array: {
            std::vector<Value> items;
            for (const Value& i : v.array()->items) items.push_back(read_back(i));
            return Value(Array(std::move(items)));
        }
        case ValueKind::Object: {
            Object o;
            for (const auto& [k, e] : *v.object()) o.insert(k, read_back(e));
            return Value(std::move(o));
        }
        default:
            return v;
    }
}

TEST(StructuredRoundTrip, GeneratedValuesReadBack) {
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 2000; ++i) {
        const Value v = generate(rng, 3);
        Result<SD> node = Value(v).into_structured();
        ASSERT_TRUE(node.has_value()) << v.to_string() << ": " << node.error().message();
        Result<Value> back = Value::from_structured(std::move(*node));
        ASSERT_TRUE(back.has_value()) << v.to_string() << ": " << back.error().message();
        EXPECT_EQ(back->to_string(), read_back(v).to_string());
        EXPECT_TRUE(*back == read_back(v)) << v.to_string();
    }
}

// Nodes in the image of the conversion (none, bool, i64, f64, string, bytes, sequences, maps
// with distinct keys in order) come back as the same node.
SD generate_node(std::mt19937_64& rng, int depth) {
    auto pick = [&](uint64_t n) { return rng() % n; };
    switch (pick(depth > 0 ? 8 : 6)) {
        case 0:
            return SD::none();
        case 1:
            return SD{pick(2) == 1};
        case 2:
            return SD{static_cast<int64_t>(rng())};
        case 3:
            return SD{static_cast<double>(static_cast<int64_t>(rng())) / 7.0};
        case 4:
            return SD{std::string(pick(5), static_cast<char>('a' + pick(26)))};
        case 5: {
            std::vector<uint8_t> b(pick(5));
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            return bytes(std::move(b));
        }
        case 6: {
            std::vector<SD> items;
            for (size_t i = pick(4); i > 0; --i) items.push_back(generate_node(rng, depth - 1));
            return seq(std::move(items));
        }
        default: {
            std::vector<std::pair<std::string, SD>> entries;
            for (size_t i = 0, n = pick(4); i < n; ++i)
                entries.emplace_back(
                    std::string(1, static_cast<char>('a' + i)) + std::to_string(pick(9)),
                    generate_node(rng, depth - 1));
            return map(std::move(entries));
        }
    }
}

TEST(StructuredRoundTrip, GeneratedNodesComeBackUnchanged) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const SD node = generate_node(rng, 3);
        Result<Value> v = Value::from_structured(node);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        Result<SD> again = std::move(*v).into_structured();
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_TRUE(*again == node) << i;
    }
}

// Results and bindings may nest far deeper than a thread's stack would allow by recursion.
TEST(StructuredRoundTrip, DeepNesting) {
    constexpr int kDepth = 200'000;
    Value v(1);
    for (int i = 0; i < kDepth; ++i) {
        std::vector<Value> one;
        one.push_back(std::move(v));
        v = Value(Array(std::move(one)));
    }
    Result<SD> node = std::move(v).into_structured();
    ASSERT_TRUE(node.has_value());
    Result<Value> back = Value::from_structured(std::move(*node));
    ASSERT_TRUE(back.has_value());
    int depth = 0;
    const Value* at = &*back;
    while (const Array* a = at->array()) {
        ASSERT_EQ(a->size(), 1u);
        at = &a->items.front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(*at, Value(1));
}

TEST(FromStructured, ShapesAndRefusals) {
    const SD wrapped = SD::record("Other", {{"n", SD::wrapper("W", SD{uint32_t{4}})}});
    EXPECT_EQ(Value::from_structured(wrapped)->to_string(), "{ n: 4 }");
    const SD unit_variant{SD::Enum{"E", "Red", 0, SD::UnitData{}}};
    EXPECT_EQ(Value::from_structured(unit_variant)->to_string(), "'Red'");
    EXPECT_EQ(Value::from_structured(SD{char32_t{0x20AC}})->as_string(), "\xe2\x82\xac");

    struct Case {
        SD node;
        std::string message;
    };
    SD::Map bad_key;
    bad_key.entries.emplace_back(SD{int64_t{1}}, SD{true});
    const Case cases[] = {
        {SD{std::move(bad_key)},
         "Serialization error: failed to deserialize; expected a string, found integer `1`"},
        {SD{std::numeric_limits<uint64_t>::max()},
         "Serialization error: integer out of the range of a 64-bit signed integer"},
        {SD::record("$nimbraldb::private::sql::Thing",
                    {{"id", id_variant(0, "Number", SD{int64_t{1}})}}),
         "Serialization error: missing field `tb`"},
        {thing_node("t", id_variant(0, "Number", SD{std::string("1")})),
         "Serialization error: failed to deserialize; expected a 64-bit signed integer, found "
         "string \"1\""},
        {thing_node("t", id_variant(2, "Uuid", bytes({1, 2}))),
         "Serialization error: UUID parsing failed: invalid length 2"},
        {SD::record("$nimbraldb::private::sql::Thing",
                    {{"tb", SD{std::string("t")}}, {"tb", SD{std::string("u")}}}),
         "Serialization error: duplicate field `tb`"},
    };
    for (const Case& c : cases) {
        Result<Value> r = Value::from_structured(c.node);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

}  // namespace
}  // namespace engine::sql
