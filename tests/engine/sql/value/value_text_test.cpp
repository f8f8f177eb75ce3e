#include "engine/sql/value/value_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace value_text_test {

using test::arr;
using test::dec;
using test::obj;
using test::range;

Value dt(uint32_t ns, int64_t y = 2024, uint32_t mo = 1, uint32_t d = 1, uint32_t h = 0,
         uint32_t mi = 0, uint32_t s = 0) {
    return test::datetime(static_cast<int>(y), mo, d, h, mi, s, ns);
}

TEST(ValueRawString, PlainTextOfEachKind) {
    struct Case {
        Value v;
        std::string text;
    };
    const Case cases[] = {
        {Value("say \"hi\"\n"), "say \"hi\"\n"},
        {Value(""), ""},
        {dt(0), "2024-01-01T00:00:00Z"},
        {dt(120'000'000), "2024-01-01T00:00:00.120Z"},
        {dt(1'500'000), "2024-01-01T00:00:00.001500Z"},
        {dt(1), "2024-01-01T00:00:00.000000001Z"},
        {dt(0, -1, 12, 31, 23, 59, 59), "-0001-12-31T23:59:59Z"},
        {dt(0, 12345, 6, 7, 8, 9, 10), "+12345-06-07T08:09:10Z"},
        {Value(*Uuid::parse("0190A0C0-ABCD-7000-8000-00000000BEEF")),
         "0190a0c0-abcd-7000-8000-00000000beef"},
        {Value(), "NONE"},
        {Value(Null{}), "NULL"},
        {Value(42), "42"},
        {Value(Thing{"person", Id::string("tobie")}), "person:tobie"},
        {arr({Value(1), Value("a")}), "[1, 'a']"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.as_string(), c.text) << c.v.to_string();
        EXPECT_EQ(Value(c.v).to_raw_string(), c.text) << c.v.to_string();
    }
    // The query text of the same string is quoted and escaped; the raw text is not.
    EXPECT_NE(Value("say \"hi\"\n").to_string(), "say \"hi\"\n");
}

TEST(NumberFromText, IntegerFirstThenFloat) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        std::optional<int64_t> int_value;
        std::optional<double> float_value;
    };
    const Case cases[] = {
        {"42", 42, {}},
        {"+42", 42, {}},
        {"-0", 0, {}},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), {}},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), {}},
        {"9223372036854775808", {}, 9223372036854775808.0},
        {"1.5", {}, 1.5},
        {"1e3", {}, 1000.0},
        {"-2.5E-1", {}, -0.25},
        {"0.1", {}, 0.1},
        {"INF", {}, inf},
        {"-Infinity", {}, -inf},
    };
    for (const Case& c : cases) {
        std::optional<Number> n = Number::parse(c.text);
        ASSERT_TRUE(n.has_value()) << c.text;
        if (c.int_value) {
            ASSERT_TRUE(n->is_int()) << c.text;
            EXPECT_EQ(n->int_value(), *c.int_value) << c.text;
        } else {
            ASSERT_TRUE(n->is_float()) << c.text;
            EXPECT_EQ(n->float_value(), *c.float_value) << c.text;
        }
    }
    std::optional<Number> nan = Number::parse("-nan");
    ASSERT_TRUE(nan && nan->is_float());
    EXPECT_TRUE(std::isnan(nan->float_value()));
    for (std::string_view bad : {"", "+", "-", " 1", "1 ", "1.5dec", "0x10", "1_000", "e5"})
        EXPECT_FALSE(Number::parse(bad).has_value()) << '"' << bad << '"';
}

TEST(MethodName, LowerCaseNames) {
    const std::pair<Method, std::string_view> cases[] = {
        {Method::Delete, "delete"}, {Method::Get, "get"}, {Method::Patch, "patch"},
        {Method::Post, "post"},     {Method::Put, "put"}, {Method::Trace, "trace"},
    };
    for (const auto& [m, name] : cases) EXPECT_EQ(method_name(m), name);
}

TEST(RoleName, AnyAsciiCaseOfTheThreeNames) {
    const std::pair<std::string_view, std::optional<Role>> cases[] = {
        {"viewer", Role::Viewer}, {"Editor", Role::Editor},       {"OWNER", Role::Owner},
        {"Admin", std::nullopt},  {"owner ", std::nullopt},       {"", std::nullopt},
        {"OWNEr", Role::Owner},   {"vie\xc3\xa9r", std::nullopt},
    };
    for (const auto& [name, role] : cases) EXPECT_EQ(role_from_name(name), role) << name;
}

TEST(ValueKindName, NamesUsedInMessages) {
    const std::pair<Value, std::string_view> cases[] = {
        {Value(), "none"},
        {Value(Null{}), "null"},
        {Value(true), "bool"},
        {Value(1), "int"},
        {Value(1.5), "float"},
        {dec("1.5"), "decimal"},
        {Value("a"), "string"},
        {Value(Duration{1, 0}), "duration"},
        {Value(Datetime::epoch()), "datetime"},
        {Value(Uuid::nil()), "uuid"},
        {arr({}), "array"},
        {obj({}), "object"},
        {Value(Bytes{}), "bytes"},
        {range(Bound<Value>::unbounded(), Bound<Value>::unbounded()), "range"},
        {Value(Thing{"t", Id::number(1)}), "incorrect type"},
        {Value(Table{"t"}), "incorrect type"},
        {Value(Param{"p"}), "incorrect type"},
    };
    for (const auto& [v, name] : cases) EXPECT_EQ(v.kind_name(), name) << v.to_string();
}

}  // namespace value_text_test
}  // namespace engine::sql
