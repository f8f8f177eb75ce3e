#include "engine/revision/value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "test_util.hpp"

namespace value_test {

using namespace revtest;
namespace sql = engine::sql;
using sql::Value;

sql::Thing thing(std::string tb, sql::Id id) {
    return sql::Thing{std::move(tb), std::move(id)};
}

sql::Id id_range(sql::Bound<sql::Id> beg, sql::Bound<sql::Id> end) {
    return sql::Id{sql::Box<sql::IdRange>(sql::IdRange{std::move(beg), std::move(end)})};
}

Value object(std::vector<std::pair<std::string, Value>> entries) {
    sql::Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

Value array(std::vector<Value> items) {
    return Value(sql::Array(std::move(items)));
}

Buffer written(const Value& v) {
    auto b = rev::to_bytes(v);
    EXPECT_TRUE(b.has_value()) << b.error().message();
    return b.has_value() ? *b : Buffer{};
}

Value read_ok(const Buffer& in, size_t left = 0) {
    rev::Reader r(in);
    auto v = rev::deserialize_revisioned<Value>(r);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(r.remaining(), left);
    return v.has_value() ? std::move(*v) : Value();
}

std::string read_failure(const Buffer& in) {
    return failure(rev::from_bytes<Value>(in));
}

struct Golden {
    const char* what;
    Value v;
    Buffer want;
};

TEST(ValueForm, GoldenBytes) {
    sql::Uuid u;
    for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const Golden cases[] = {
        {"none", Value(), bytes({2, 0})},
        {"null", Value(sql::Null{}), bytes({2, 1})},
        {"true", Value(true), bytes({2, 2, 1})},
        {"int 5", Value(5), bytes({2, 3, 1, 0, 0x0A})},
        {"int -1", Value(-1), bytes({2, 3, 1, 0, 1})},
        {"float 1.5", Value(1.5), cat({bytes({2, 3, 1, 1}), f64(1.5)})},
        {"decimal 1.5", Value(sql::Number(*sql::Decimal::from_parts(15, 1, false))),
         bytes({2, 3, 1, 2, 0, 0, 1, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"decimal -1.5", Value(sql::Number(*sql::Decimal::from_parts(15, 1, true))),
         bytes({2, 3, 1, 2, 0, 0, 1, 0x80, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"text ab", Value("ab"), bytes({2, 4, 1, 2, 'a', 'b'})},
        {"empty text", Value(""), bytes({2, 4, 1, 0})},
        {"duration 1s 500ns", Value(sql::Duration{1, 500}), bytes({2, 5, 1, 1, 0xFB, 0xF4, 1})},
        {"epoch", Value(sql::Datetime::epoch()), bytes({2, 6, 1, 0, 0})},
        {"one second before the epoch", Value(*sql::Datetime::from_timestamp(-1, 0)),
         bytes({2, 6, 1, 1, 0})},
        {"uuid", Value(u),
         bytes({2, 7, 1, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                0xAC, 0xAD, 0xAE, 0xAF})},
        {"empty array", array({}), bytes({2, 8, 1, 0})},
        {"empty object", Value(sql::Object{}), bytes({2, 9, 1, 0})},
        {"object a: 1", object({{"a", Value(1)}}), bytes({2, 9, 1, 1, 1, 'a', 2, 3, 1, 0, 2})},
        {"object keys b, a", object({{"b", Value(true)}, {"a", Value()}}),
         bytes({2, 9, 1, 2, 1, 'a', 2, 0, 1, 'b', 2, 2, 1})},
        {"point", Value(sql::Geometry(sql::Point{1.5, -0.0})),
         cat({bytes({2, 10, 1, 0}), f64(1.5), f64(-0.0)})},
        {"bytes", Value(sql::Bytes{{0x00, 0xFF}}), bytes({2, 11, 1, 2, 0x00, 0xFF})},
        {"record id t:1", Value(thing("t", sql::Id::number(1))),
         bytes({2, 12, 1, 1, 't', 2, 0, 2})},
        {"record id with a text key", Value(thing("t", sql::Id::string("ab"))),
         bytes({2, 12, 1, 1, 't', 2, 1, 2, 'a', 'b'})},
        {"param", Value(sql::Param{"p"}), bytes({2, 13, 1, 1, 1, 'p'})},
        {"table", Value(sql::Table{"t"}), bytes({2, 15, 1, 1, 't'})},
        {"mock count", Value(sql::Box<sql::Mock>(sql::Mock{sql::Mock::Count{"t", 300}})),
         bytes({2, 16, 1, 0, 1, 't', 0xFB, 0x2C, 0x01})},
        {"mock range", Value(sql::Box<sql::Mock>(sql::Mock{sql::Mock::Range{"t", 10, 1}})),
         bytes({2, 16, 1, 1, 1, 't', 10, 1})},
        {"regex", Value(*sql::make_regex("a+")), bytes({2, 17, 1, 2, 'a', '+'})},
        {"range ..=1",
         Value::from_range(
             sql::Range{sql::Bound<Value>::unbounded(), sql::Bound<Value>::included(Value(1))}),
         bytes({2, 20, 1, 0, 1, 2, 3, 1, 0, 2})},
        {"constant", Value(sql::Constant::DurationMax), bytes({2, 23, 1, 24})},
        {"model", Value(sql::Box<sql::Model>(sql::Model{"m", "1.0", {Value(1)}})),
         bytes({2, 28, 1, 1, 'm', 3, '1', '.', '0', 1, 2, 3, 1, 0, 2})},
    };
    for (const Golden& c : cases) EXPECT_EQ(written(c.v), c.want) << c.what;
}

TEST(ValueForm, NestedValuesRepeatTheValueRevision) {
    EXPECT_EQ(written(array({array({Value(sql::Null{})})})), bytes({2, 8, 1, 1, 2, 8, 1, 1, 2, 1}));
}

TEST(ValueForm, RoundTripOfEveryStoredVariant) {
    sql::Uuid u = *sql::Uuid::parse("0190a0c0-0000-7000-8000-000000000001");
    sql::Id key_range = id_range(sql::Bound<sql::Id>::excluded(sql::Id::string("a")),
                                 sql::Bound<sql::Id>::unbounded());
    const Value values[] = {
        Value(),
        Value(sql::Null{}),
        Value(false),
        Value(INT64_MIN),
        Value(-0.0),
        Value(sql::Number(*sql::Decimal::from_parts(123456789012345678, 28, true))),
        Value("text with \xC3\xA9"),
        Value(sql::Duration::max()),
        Value(sql::Datetime::max()),
        Value(sql::Datetime::min()),
        Value(*sql::Datetime::from_timestamp(59, 1'500'000'000)),
        Value(u),
        array({Value(1), Value("x"), array({})}),
        object({{"", Value(1)}, {"k", object({{"n", Value(sql::Null{})}})}}),
        Value(sql::Geometry(sql::Line{{{0, 0}, {1, 1}}})),
        Value(sql::Geometry(sql::Polygon(sql::Line{{{0, 0}, {1, 0}, {1, 1}}},
                                         {sql::Line{{{0.2, 0.2}, {0.3, 0.2}, {0.2, 0.2}}}}))),
        Value(sql::Geometry(sql::MultiPoint{{{1, 2}, {3, 4}}})),
        Value(sql::Geometry(sql::MultiLine{{sql::Line{{{0, 0}, {1, 1}}}, sql::Line{}}})),
        Value(sql::Geometry(sql::MultiPolygon{{sql::Polygon(sql::Line{{{0, 0}, {1, 0}}})}})),
        Value(sql::Geometry(
            sql::Collection{{sql::Geometry(sql::Point{1, 2}), sql::Geometry(sql::Collection{})}})),
        Value(sql::Bytes{}),
        Value(thing("t", sql::Id::number(-7))),
        Value(thing("t", sql::Id{u})),
        Value(thing("t", sql::Id{sql::Array({Value(1), Value("a")})})),
        Value(thing("t", sql::Id{sql::Object{}})),
        Value(thing("t", sql::Id{sql::Gen::Ulid})),
        Value(thing("t", key_range)),
        Value(sql::Param{"p"}),
        Value(sql::Table{"t"}),
        Value(sql::Box<sql::Mock>(sql::Mock{sql::Mock::Range{"t", 1, 5}})),
        Value(*sql::make_regex("^[a-z]+$")),
        Value::from_range(sql::Range{sql::Bound<Value>::excluded(Value("a")),
                                     sql::Bound<Value>::included(array({}))}),
        Value(sql::Constant::MathE),
        Value(sql::Box<sql::Model>(sql::Model{"m", "2", {}})),
    };
    for (const Value& v : values) {
        Buffer b = written(v);
        Value back = read_ok(b);
        EXPECT_EQ(back, v) << v.to_string();
        EXPECT_EQ(written(back), b) << v.to_string();
    }
}

TEST(ValueForm, ReaderLeavesWhatFollows) {
    Buffer in = bytes({2, 2, 1, 0xEE, 0xFF});
    EXPECT_EQ(read_ok(in, 2), Value(true));
}

// Stored objects written elsewhere may hold their keys in any order, or a key twice: they are
// read into byte-wise key order, the last of a repeated key kept.
TEST(ValueForm, ObjectEntriesReadIntoKeyOrder) {
    const Buffer t = bytes({2, 2, 1}), f = bytes({2, 2, 0});
    auto entry = [](std::string_view key, const Buffer& v) {
        Buffer out{static_cast<uint8_t>(key.size())};
        out.insert(out.end(), key.begin(), key.end());
        return cat({out, v});
    };
    struct Case {
        const char* what;
        std::vector<Buffer> entries;
        std::vector<std::pair<std::string, Value>> want;
    };
    const std::vector<Case> cases = {
        {"in order", {entry("a", t), entry("b", f)}, {{"a", Value(true)}, {"b", Value(false)}}},
        {"reversed", {entry("b", f), entry("a", t)}, {{"a", Value(true)}, {"b", Value(false)}}},
        {"a prefix after its extension",
         {entry("ab", f), entry("a", t)},
         {{"a", Value(true)}, {"ab", Value(false)}}},
        {"shared first bytes",
         {entry("status", t), entry("started", f), entry("suite", t)},
         {{"started", Value(false)}, {"status", Value(true)}, {"suite", Value(true)}}},
        {"bytes above 0x7F after ASCII",
         {entry("\xC3\xA9", t), entry("z", f)},
         {{"z", Value(false)}, {"\xC3\xA9", Value(true)}}},
        {"a repeated key keeps the last",
         {entry("k", t), entry("a", t), entry("k", f)},
         {{"a", Value(true)}, {"k", Value(false)}}},
    };
    for (const Case& c : cases) {
        Buffer in = bytes({2, 9, 1, static_cast<uint8_t>(c.entries.size())});
        for (const Buffer& e : c.entries) in = cat({in, e});
        const Value got = read_ok(in);
        const sql::Object* o = got.get_if<sql::Object>();
        ASSERT_NE(o, nullptr) << c.what;
        EXPECT_EQ(o->entries, c.want) << c.what;
    }
}

TEST(ValueForm, OptionsAndListsOfValues) {
    auto none = rev::from_bytes<std::optional<Value>>(bytes({0}));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto some = rev::from_bytes<std::optional<Value>>(bytes({1, 2, 1}));
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(**some, Value(sql::Null{}));
    EXPECT_EQ(failure(rev::from_bytes<std::optional<Value>>(bytes({2}))),
              "A deserialization error occured: Invalid option value 2");
    EXPECT_EQ(failure(rev::from_bytes<std::optional<Value>>(bytes({}))),
              "An IO error occured: failed to fill whole buffer");
    auto list = rev::from_bytes<std::vector<Value>>(bytes({2, 2, 0, 1, 1}));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<Value>{Value(), Value(sql::Null{})}));
}

TEST(ValueForm, OlderRevisionReadsIntoTheCurrentForm) {
    EXPECT_EQ(read_ok(bytes({1, 0})), Value());
    EXPECT_EQ(read_ok(bytes({1, 1})), Value(sql::Null{}));
    EXPECT_EQ(read_ok(bytes({1, 3, 1, 0, 4})), Value(2));

    // Revision 1 kept ranges of record ids under index 20; they read as record ids.
    Buffer person = bytes({1, 20, 1, 6, 'p', 'e', 'r', 's', 'o', 'n', 1, 2, 0, 2, 2, 1, 0, 20});
    Value want =
        Value(thing("person", id_range(sql::Bound<sql::Id>::included(sql::Id::number(1)),
                                       sql::Bound<sql::Id>::excluded(sql::Id::number(10)))));
    Value got = read_ok(person);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.kind(), sql::ValueKind::Thing);
    EXPECT_EQ(written(got),
              bytes({2, 12, 1, 6, 'p', 'e', 'r', 's', 'o', 'n', 2, 6, 1, 1, 2, 0, 2, 2, 2, 0, 20}));

    Buffer t = bytes({1, 20, 1, 1, 't', 0, 1, 2, 1, 1, 'z'});
    EXPECT_EQ(read_ok(t),
              Value(thing("t", id_range(sql::Bound<sql::Id>::unbounded(),
                                        sql::Bound<sql::Id>::included(sql::Id::string("z"))))));
    EXPECT_EQ(read_failure(bytes({1, 20, 2})),
              "A deserialization error occured: Invalid revision `2` for type `OldRange`");
}

TEST(ValueForm, CorruptInputFailsWithItsMessage) {
    struct Case {
        const char* what;
        Buffer in;
        std::string message;
    };
    const std::string de = "A deserialization error occured: ";
    const std::string io = "An IO error occured: failed to fill whole buffer";
    const Case cases[] = {
        {"empty", {}, io},
        {"bool 2", bytes({2, 2, 2}),
         "Tried to deserialize a boolean value with an invalid byte value."},
        {"bool cut short", bytes({2, 2}), io},
        {"index 31", bytes({2, 31}),
         de + "Invalid discriminant `31` for enum `Value` revision `2`"},
        {"index 31 of revision 1", bytes({1, 31}),
         de + "Invalid discriminant `31` for enum `Value` revision `1`"},
        {"index above 32 bits", bytes({2, 253, 0, 0, 0, 0, 1, 0, 0, 0}),
         "Encountered integer which doesn't fit the target integer type during deserialization."},
        {"revision 3", bytes({3, 0}), de + "Invalid revision `3` for type `Value`"},
        {"revision 0", bytes({0, 0}), de + "Invalid revision `0` for type `Value`"},
        {"strand of revision 2", bytes({2, 4, 2, 0}),
         de + "Invalid revision `2` for type `Strand`"},
        {"strand cut short", bytes({2, 4, 1, 5, 'a'}), io},
        {"strand not UTF-8", bytes({2, 4, 1, 2, 0xC3, 0x28}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"number of revision 2", bytes({2, 3, 2, 0, 0}),
         de + "Invalid revision `2` for type `Number`"},
        {"thing of revision 2", bytes({2, 12, 2}), de + "Invalid revision `2` for type `Thing`"},
        {"thing table not UTF-8", bytes({2, 12, 1, 1, 0xFF, 2, 0, 0}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"datetime past its range",
         bytes({2, 6, 1, 253, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}),
         de + "invalid datetime"},
        {"regex that does not compile", bytes({2, 17, 1, 1, '('}), de + "invalid regex"},
        {"array element fails", bytes({2, 8, 1, 2, 2, 0, 2, 31}),
         de + "Invalid discriminant `31` for enum `Value` revision `2`"},
        {"array count beyond the input", bytes({2, 8, 1, 252, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0}), io},
        {"object key not UTF-8", bytes({2, 9, 1, 1, 1, 0x80, 2, 0}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"mock index 2", bytes({2, 16, 1, 2}),
         de + "Invalid discriminant `2` for enum `Mock` revision `1`"},
        {"constant 25", bytes({2, 23, 1, 25}),
         de + "Invalid discriminant `25` for enum `Constant` revision `1`"},
        {"range bound 3", bytes({2, 20, 1, 3}), de + "Unknown variant index"},
        {"range bound value fails", bytes({2, 20, 1, 1, 2, 31}),
         de + "Deserialize(\"Invalid discriminant `31` for enum `Value` revision `2`\")"},
        {"query of a DEFINE revision 5", bytes({2, 27, 1, 1, 1, 5, 8, 5}),
         de + "Invalid revision `5` for type `DefineStatement`"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_failure(c.in), c.message) << c.what;
}

TEST(ValueForm, FailureReachesCallersAsTheRevisionEngineError) {
    auto r = rev::from_bytes<Value>(bytes({3, 0}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "Versioned error: A deserialization error occured: Invalid revision `3` for type "
              "`Value`");
}

TEST(ValueForm, DeepNestingIsRefused) {
    Value v;
    for (int i = 0; i < 600; ++i) v = array({std::move(v)});
    EXPECT_EQ(failure(rev::to_bytes(v)),
              "A serialization error occured: nesting deeper than 1024 levels");

    Buffer in;
    for (int i = 0; i < 200000; ++i) {
        for (int b : {2, 8, 1, 1}) in.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(read_failure(in), "A deserialization error occured: nesting deeper than 1024 levels");

    Value shallow;
    for (int i = 0; i < 500; ++i) shallow = array({std::move(shallow)});
    EXPECT_EQ(read_ok(written(shallow)), shallow);
}

}  // namespace value_test
