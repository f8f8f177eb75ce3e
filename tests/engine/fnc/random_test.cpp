/*
 * Checks the rand functions by running query text through an Env, since a random answer can seldom
 * be compared with one fixed value. Draws go through each_draw, which repeats a query and hands
 * each value to a check of its range, length, alphabet or fixed bits. Exact answers go through
 * expect_cases: equal bounds that leave one possible value, empty inputs and refused arguments.
 * Every test builds its own Env, so no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/fnc/builtins_more.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Builds the refusal that both text generators give for a length out of bounds. The same wording
// serves a single length and either end of a range; only the function name and the limit differ,
// 65536 for rand::string and 64 for rand::guid.
std::string too_long(std::string_view fn, int limit) {
    return invalid_arguments(
        fn,
        "To generate a string of X characters in length, the argument must be a "
        "positive number and no higher than " +
            std::to_string(limit) + ".");
}
// Compared as a whole with the builtin's message, so it can change only together with that
// message.
const char* const kLower = "Lowerbound of number of characters must be less then the upperbound.";

// Draws a value many times; every draw must pass `check`.
template <typename Check>
void each_draw(Env& env, std::string_view query, Check check) {
    // Two hundred draws make a value outside the range likely to show, but do not prove that none
    // can occur.
    for (int i = 0; i < 200; ++i) {
        Result<Value> v = env.eval(query);
        // A failed assertion leaves this helper only, and the calling test goes on with its next
        // query. It also keeps the line below from dereferencing a failed result.
        ASSERT_TRUE(v) << query << ": " << v.error().message();
        check(*v);
    }
}

// The reference points into v, so it must not outlive the value. The value has to hold a Strand,
// as the pointer is not checked.
const std::string& text_of(const Value& v) {
    return *v.get_if<sql::Strand>();
}

TEST(Random, NumbersStayInTheirRanges) {
    Env env;
    each_draw(env, "rand()", [](const Value& v) {
        const double d = v.number()->float_value();
        EXPECT_TRUE(d >= 0.0 && d < 1.0) << d;
    });
    // The bounds come in descending order and are still taken as the range from 1 to 10, both ends
    // allowed.
    each_draw(env, "rand::float(10, 1)", [](const Value& v) {
        const double d = v.number()->float_value();
        EXPECT_TRUE(d >= 1.0 && d <= 10.0) << d;
    });
    // The width of this range, 2e308, is past the largest double, so a draw computed from high
    // minus low would become infinite and fail the check.
    each_draw(env, "rand::float(-1e308, 1e308)", [](const Value& v) {
        const double d = v.number()->float_value();
        EXPECT_TRUE(d >= -1e308 && d <= 1e308) << d;
    });
    each_draw(env, "rand::int(10, 1)", [](const Value& v) {
        const int64_t n = v.number()->int_value();
        EXPECT_TRUE(n >= 1 && n <= 10) << n;
    });
    // The full signed 64-bit range: its width, 2^64 - 1, does not fit an int64_t. Every integer is
    // in range here, so only the kind is left to check.
    each_draw(env, "rand::int(-9223372036854775808, 9223372036854775807)",
              [](const Value& v) { EXPECT_TRUE(v.number()->is_int()); });
    each_draw(env, "rand::duration(1s, 2ns)", [](const Value& v) {
        const auto& d = *v.get_if<sql::Duration>();
        EXPECT_TRUE(d >= sql::Duration::from_nanos(2) && d <= sql::Duration::from_secs(1));
    });
    // Equal bounds leave one possible answer, which makes these draws exact. A random bool has
    // two, so its type is tested instead.
    expect_cases(
        env,
        {
            {"rand::float(5, 5)", "5f"},
            // A decimal bound is its nearest float.
            {"rand::float(0.3333333333333333333333333333dec, 0.3333333333333333333333333333dec)",
             "0.3333333333333333f"},
            {"rand::int(7, 7)", "7"},
            {"rand::duration(3h, 3h)", "3h"},
            {"rand::enum()", "NONE"},
            {"rand::enum([])", "NONE"},
            {"rand::enum(5)", "5"},
            {"type::is::bool(rand::bool())", "true"},
            {"rand::float(1)", invalid_arguments("rand::float", "Expected 0 or 2 arguments.")},
            {"rand::float(true, 1)",
             invalid_arguments("rand::float",
                               "Argument 1 was the wrong type. Expected a f64 but found true")},
            {"rand::int(1, 2, 3)", invalid_arguments("rand::int", "Expected 0 or 2 arguments.")},
            {"rand(1)", invalid_arguments("rand", "Expected no arguments.")},
        });
}

TEST(Random, EnumPicksOneOfItsChoices) {
    Env env;
    std::set<std::string> seen;
    // Collects the distinct rendered values. With two arguments the array [1, 2] is one choice
    // beside 3, whereas the lone array further down is itself the list of choices.
    each_draw(env, "rand::enum([1, 2], 3)", [&](const Value& v) { seen.insert(v.to_string()); });
    EXPECT_TRUE(seen <= (std::set<std::string>{"[1, 2]", "3"}));
    // Emptied so that texts from the first query do not mix with those of the second.
    seen.clear();
    each_draw(env, "rand::enum([1, 2, 3])", [&](const Value& v) { seen.insert(v.to_string()); });
    EXPECT_TRUE(seen <= (std::set<std::string>{"1", "2", "3"}));
}

TEST(Random, TextsHaveTheirLengthsAndAlphabets) {
    Env env;
    // Makes a check for each_draw. The alphabet is captured as a view, so the string behind it
    // must live as long as the check, which the named strings below do. Sizes count bytes, equal
    // to characters here because both alphabets are ASCII.
    const auto only = [](std::string_view alphabet, size_t lo, size_t hi) {
        return [=](const Value& v) {
            const std::string& s = text_of(v);
            EXPECT_TRUE(s.size() >= lo && s.size() <= hi) << s;
            EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos) << s;
        };
    };
    const std::string letters_digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string guid_chars = "0123456789abcdefghijklmnopqrstuvwxyz";
    each_draw(env, "rand::string()", only(letters_digits, 32, 32));
    each_draw(env, "rand::string(3, 3)", only(letters_digits, 3, 3));
    each_draw(env, "rand::string(2, 9)", only(letters_digits, 2, 9));
    each_draw(env, "rand::guid()", only(guid_chars, 20, 20));
    each_draw(env, "rand::guid(1)", only(guid_chars, 1, 1));
    each_draw(env, "rand::guid(5, 64)", only(guid_chars, 5, 64));
    // The longest permitted outputs, each made once and measured inside the query.
    EXPECT_EQ(env.run("string::len(rand::string(65536))"), "65536");
    EXPECT_EQ(env.run("string::len(rand::guid(64))"), "64");
    // The edges differ: rand::string takes 0 and gives an empty text, while rand::guid refuses it.
    // The bounds 5 and 3 are both within the limits, so the refusal is about their order; unlike
    // the numeric ranges, these are not swapped.
    expect_cases(env, {
                          {"rand::string(0)", "''"},
                          {"rand::string(65537)", too_long("rand::string", 65536)},
                          {"rand::string(-1)", too_long("rand::string", 65536)},
                          {"rand::string(-1, 3)", too_long("rand::string", 65536)},
                          {"rand::string(1, 65537)", too_long("rand::string", 65536)},
                          {"rand::string(5, 3)", invalid_arguments("rand::string", kLower)},
                          {"rand::guid(65)", too_long("rand::guid", 64)},
                          {"rand::guid(0)", too_long("rand::guid", 64)},
                          {"rand::guid(0, 5)", too_long("rand::guid", 64)},
                          {"rand::guid(5, 3)", invalid_arguments("rand::guid", kLower)},
                          {"rand::string(1, 2, 3)",
                           invalid_arguments("rand::string", "Expected 0, 1, or 2 arguments.")},
                      });
}

TEST(Random, TimesAreWholeSecondsInTheirRange) {
    Env env;
    each_draw(env, "rand::time()", [](const Value& v) {
        const auto& d = *v.get_if<sql::Datetime>();
        // Without arguments the range is narrower than explicit bounds may span; those reach
        // 8210266876799 seconds in the cases below.
        EXPECT_GE(d.timestamp(), -62167219200);
        EXPECT_LE(d.timestamp(), 253402300799);
        EXPECT_EQ(d.nanos(), 0u);
    });
    // Mixes a datetime with plain seconds, in descending order. The fraction of the datetime is
    // dropped: 00:00:09.900 counts as 1704067209, the highest second allowed.
    each_draw(env, "rand::time(d'2024-01-01T00:00:09.900Z', 5)", [](const Value& v) {
        const auto& d = *v.get_if<sql::Datetime>();
        EXPECT_GE(d.timestamp(), 5);
        EXPECT_LE(d.timestamp(), 1704067209);
    });
    const std::string range = invalid_arguments(
        "rand::time",
        "To generate a random time, the 2 arguments must be numbers between -8334601228800 and "
        "8210266876799 seconds from the UNIX epoch or a 'datetime' within the range "
        "d'-262143-01-01T00:00:00Z' and +262142-12-31T23:59:59Z'.");
    // The greatest permitted second is accepted, and one more, or one below the least, is refused.
    // A float such as 1.5 is refused for its type and not rounded.
    expect_cases(
        env,
        {
            {"rand::time(0, 0)", "d'1970-01-01T00:00:00Z'"},
            {"rand::time(8210266876799, 8210266876799)", "d'+262142-12-31T23:59:59Z'"},
            {"rand::time(1.5, 2)",
             invalid_arguments("rand::time", "Expected two arguments of type datetime or int")},
            {"rand::time(1, 'a')",
             invalid_arguments("rand::time", "Expected two arguments of type datetime or int")},
            {"rand::time(0, 8210266876800)", range},
            {"rand::time(-8334601228801, 0)", range},
            {"rand::time(0)", invalid_arguments("rand::time", "Expected 0 or 2 arguments.")},
        });
}

TEST(Random, UuidsAndUlidsCarryTheirTime) {
    Env env;
    const auto uuid_of = [](const Value& v) { return *v.get_if<sql::Uuid>(); };
    Result<Value> a = env.eval("rand::uuid(d'1970-01-01T00:00:00Z')");
    Result<Value> b = env.eval("rand::uuid::v7(d'1970-01-01T00:00:00Z')");
    ASSERT_TRUE(a && b);
    // At the epoch the 48-bit millisecond time in bytes 0 to 5 is zero. The high half of byte 6
    // holds version 7, and the top two bits of byte 8 hold the variant, binary 10.
    for (const sql::Uuid& u : {uuid_of(*a), uuid_of(*b)}) {
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(u.bytes[i], 0);
        EXPECT_EQ(u.bytes[6] >> 4, 7);
        EXPECT_EQ(u.bytes[8] >> 6, 2);
    }
    // Both carry the same time, so only their random bits can tell them apart.
    EXPECT_NE(uuid_of(*a), uuid_of(*b));
    // 2024-01-01T00:00:00.5Z is 1704067200500 ms: 0x018cc251f5f4.
    Result<Value> t = env.eval("rand::uuid(d'2024-01-01T00:00:00.500Z')");
    ASSERT_TRUE(t);
    // Thirteen characters are twelve hex digits and a hyphen, which is exactly the 48-bit time.
    EXPECT_EQ(uuid_of(*t).to_string().substr(0, 13), "018cc251-f5f4");
    EXPECT_EQ(env.run("time::from::uuid(rand::uuid(d'2024-01-01T00:00:00.500Z'))"),
              "d'2024-01-01T00:00:00.500Z'");
    each_draw(env, "rand::uuid()", [&](const Value& v) { EXPECT_EQ(uuid_of(v).bytes[6] >> 4, 7); });

    // The first ten characters of a ULID encode its time. A moment before the epoch gives zero
    // there instead of wrapping to a huge value.
    EXPECT_EQ(env.run("string::slice(rand::ulid(d'1960-01-01T00:00:00Z'), 0, 10)"), "'0000000000'");
    EXPECT_EQ(env.run("time::from::ulid(rand::ulid(d'2024-01-01T00:00:00.500Z'))"),
              "d'2024-01-01T00:00:00.500Z'");
    each_draw(env, "rand::ulid()", [](const Value& v) {
        EXPECT_EQ(text_of(v).size(), 26u);
        // The ULID alphabet leaves out I, L, O and U.
        EXPECT_EQ(text_of(v).find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"),
                  std::string::npos);
    });
    // A plain number is not read as seconds here, as rand::time would read it.
    EXPECT_EQ(env.run("rand::ulid(1)"),
              invalid_arguments("rand::ulid",
                                "Argument 1 was the wrong type. Expected a datetime but found 1"));
}

}  // namespace
}  // namespace engine::fnc::test
