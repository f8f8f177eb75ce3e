#include "main/json.hpp"
#include "tests/drawn_seed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tracker {
namespace json_test {

using namespace std::string_literals;

// What reading an object must give: keys in the order of their first appearance, each with its
// last value; the repeated keys in the order of their first repeat.
struct Model {
    std::vector<std::pair<std::string, int>> entries;
    std::vector<std::string> repeated;
    std::unordered_map<std::string, std::pair<size_t, bool>> at;  // position, repeated yet
    std::string text = "{";

    void add(const std::string& k, int v) {
        if (text.size() > 1) text += ',';
        text += "\"" + k + "\":" + std::to_string(v);
        auto [it, fresh] = at.try_emplace(k, entries.size(), false);
        if (fresh) {
            entries.emplace_back(k, v);
            return;
        }
        entries[it->second.first].second = v;
        if (!it->second.second) repeated.push_back(k);
        it->second.second = true;
    }
};

void expect_matches(const Model& m) {
    std::string text = m.text + "}";
    std::vector<std::string> repeated;
    auto j = parse_json(text, &repeated);
    ASSERT_TRUE(j.has_value()) << j.error().message();
    ASSERT_TRUE(j->is_object());
    std::vector<std::pair<std::string, int>> got;
    for (const auto& [k, v] : j->items()) got.emplace_back(k, v.get<int>());
    EXPECT_EQ(got, m.entries) << text;
    EXPECT_EQ(repeated, m.repeated) << text;
    // Written back, the object is the model's, key for key.
    std::string want = "{";
    for (const auto& [k, v] : m.entries)
        want += (want.size() > 1 ? ","s : ""s) + "\"" + k + "\":" + std::to_string(v);
    EXPECT_EQ(to_json_text(*j), want + "}");
}

TEST(JsonRead, RepeatedKeysReplaceTheEarlierValueInPlace) {
    struct Case {
        std::vector<std::pair<std::string, int>> keys;
    };
    const Case cases[] = {
        {{}},
        {{{"a", 1}}},
        {{{"a", 1}, {"b", 2}, {"a", 3}}},
        {{{"a", 1}, {"a", 2}, {"a", 3}, {"b", 4}, {"b", 5}}},
        {{{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}}},
        {{{"", 1}, {"", 2}}},
    };
    for (const auto& c : cases) {
        Model m;
        for (const auto& [k, v] : c.keys) m.add(k, v);
        expect_matches(m);
    }
}

TEST(JsonRead, GeneratedObjectsAcrossTheIndexedSize) {
    // Small key alphabets give many repeats; sizes run past the point where the reader
    // switches from scanning to its hash index.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        size_t n = rng() % 120;
        unsigned alphabet = 1 + rng() % 60;
        Model m;
        for (size_t i = 0; i < n; ++i)
            m.add("k" + std::to_string(rng() % alphabet), static_cast<int>(rng() % 1000));
        expect_matches(m);
    }
}

TEST(JsonRead, LargeObjectsKeepEveryKeyInOrder) {
    Model m;
    for (int i = 0; i < 160000; ++i) m.add(std::to_string(i), i);
    // Repeats of early and late keys after the object is large.
    m.add("0", -1);
    m.add("159999", -2);
    m.add("80000", -3);
    m.add("0", -4);
    expect_matches(m);
}

TEST(JsonRead, RepeatsInNestedObjectsAreNotRootRepeats) {
    std::vector<std::string> repeated;
    auto j = parse_json(R"({"a":{"x":1,"x":2},"b":[{"y":1,"y":2}],"a2":3})", &repeated);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(to_json_text(*j), R"({"a":{"x":2},"b":[{"y":2}],"a2":3})");
    EXPECT_TRUE(repeated.empty());
}

TEST(JsonRead, NulBytesAndByteOrderMarks) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"{}\0"s, false},        {"{}\0{}"s, false},         {"\0{}"s, false},
        {"[1,\0 2]"s, false},    {"\"a\0b\""s, false},       {"\xEF\xBB\xBF{}", false},
        {"\xEF\xBB\xBF", false}, {"\"\xEF\xBB\xBF\"", true},  // inside a text it is a character
        {"\"\\u0000\"", true},   {" {} \n", true},
    };
    for (const auto& c : cases) {
        auto j = parse_json(c.text);
        EXPECT_EQ(j.has_value(), c.ok) << testing::PrintToString(c.text);
        if (!c.ok && !j.has_value()) {
            EXPECT_EQ(j.error().kind(), engine::ErrorKind::Serialization);
        }
    }
}

uint64_t bits(double d) {
    return std::bit_cast<uint64_t>(d);
}

// The shortest digits that read back, laid out as JSON.stringify lays them out; a whole value
// keeps ".0" (JSON.stringify would write 100000.0 as "100000", read back as an integer).
TEST(JsonWrite, FloatsInShortestRoundTripForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {0.3, "0.3"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {123456.0, "123456.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e5, "100000.0"},
        {-1e5, "-100000.0"},
        {1e15, "1000000000000000.0"},
        {5e15, "5000000000000000.0"},
        {1e16, "10000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1.2345678901234568e20, "123456789012345680000.0"},
        {1e20, "100000000000000000000.0"},
        {999999999999999900000.0, "999999999999999900000.0"},
        // From 1e21 on the plain form would run to hundreds of digits: an exponent, which
        // reads back as a float as well.
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1.5e300, "1.5e+300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123.456, "123.456"},
        {1.5e-5, "0.000015"},
        {0.000001, "0.000001"},
        {-0.0000012, "-0.0000012"},
        {1e-7, "1e-7"},
        {1.25e-7, "1.25e-7"},
        {-1e-100, "-1e-100"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        std::string text = to_json_text(Json(c.value));
        EXPECT_EQ(text, c.text) << c.value;
        auto back = parse_json(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_TRUE(back->is_number_float()) << text;
        EXPECT_EQ(bits(back->get<double>()), bits(c.value)) << text;
    }
    EXPECT_EQ(to_json_text(Json::array({std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(), std::nan("")})),
              "[null,null,null]");
    // In place, after what the buffer holds.
    std::string out = "[1,";
    append_json_float(out, 1e5);
    EXPECT_EQ(out, "[1,100000.0");
}

// Doubles from every bit pattern, from whole numbers of every size and from every binary
// exponent around the range where the layout changes.
TEST(JsonWrite, GeneratedFloatsReadBackToTheSameDouble) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 30000; ++i) {
        const uint64_t r = rng();
        double d = 0;
        switch (i % 3) {
            case 0:
                d = std::bit_cast<double>(r);
                break;
            case 1:
                d = static_cast<double>(static_cast<int64_t>(r) >> (r % 64));
                break;
            default:
                d = std::ldexp(static_cast<double>(r >> 11), static_cast<int>(rng() % 140) - 100);
        }
        if (!std::isfinite(d)) continue;
        std::string text = to_json_text(Json(d));
        auto back = parse_json(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_TRUE(back->is_number_float()) << text;
        ASSERT_EQ(bits(back->get<double>()), bits(d)) << text;
        const double a = std::fabs(d);
        const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
        EXPECT_EQ(text.find('e') != std::string::npos, exponent) << text;
        if (!exponent) {
            EXPECT_NE(text.find('.'), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("e0"), std::string::npos) << text;
        EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
        EXPECT_EQ(text.find("e+0"), std::string::npos) << text;
    }
}

// The significant digits of a number's text: no sign, point or exponent, no leading or
// trailing zeros.
std::string significant_digits(std::string_view text) {
    text = text.substr(0, text.find('e'));
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9' && !(out.empty() && c == '0')) out += c;
    while (!out.empty() && out.back() == '0') out.pop_back();
    return out;
}

// The digits of the fewest that printf needs for `d` to read back: for that count, the ones
// nearest to `d`.
std::string fewest_digits(double d) {
    char buf[40];
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, d);
        if (std::strtod(buf, nullptr) == d) return significant_digits(buf);
    }
    return "none";
}

// Floats are written in their fewest digits, the nearest of them where several counts would
// do, against printf's own rounding: decimals of a few places, whole numbers, their neighbours,
// values about the sizes where the writing changes its way, and every bit pattern.
TEST(JsonWrite, GeneratedFloatsAreWrittenInTheirFewestDigits) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_JSON_FLOAT_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_JSON_FLOAT_SEED", seed));
    std::mt19937_64 rng(seed);
    const double scale[] = {1, 10, 100, 1000, 1e4, 1e6};
    for (int i = 0; i < 40000; ++i) {
        const uint64_t r = rng();
        double d = 0;
        switch (i % 5) {
            case 0:
            case 1:
                d = static_cast<double>(r >> (r % 64)) / scale[rng() % 6];
                break;
            case 2:
                d = std::nextafter(static_cast<double>(r >> (20 + r % 44)) / scale[rng() % 4],
                                   rng() % 2 ? 0.0 : 1e300);
                break;
            case 3:
                // About 2^40 when scaled.
                d = (1099511627776.0 + static_cast<double>(static_cast<int64_t>(r % 4096) - 2048)) /
                    scale[rng() % 4];
                break;
            default:
                d = std::bit_cast<double>(r);
        }
        if (!std::isfinite(d) || d == 0) continue;
        std::string text;
        append_json_float(text, d);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << "seed " << seed << ": " << text;
        ASSERT_EQ(significant_digits(text), fewest_digits(d))
            << "seed " << seed << ": " << text << " for " << std::hexfloat << d;
    }
}

// Strings written onto text already there, against nlohmann::json's own writer: every control
// character, quotes and backslashes among plain runs and multi-byte characters, at the start,
// the end and side by side.
TEST(JsonWrite, GeneratedStringsAsNlohmannWritesThem) {
    std::vector<std::string> pieces = {
        "a", "plain run", "/", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\"", "\\"};
    for (int c = 0; c < 0x20; ++c) pieces.push_back(std::string(1, static_cast<char>(c)));
    const unsigned seed = 20261217;
    std::mt19937 rng(seed);
    for (int i = 0; i < 5000; ++i) {
        std::string s;
        const int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
        std::string out = "[1,";
        append_json_string(out, s);
        ASSERT_EQ(out, "[1," + Json(s).dump()) << "seed " << seed << ", string " << i;
    }
    // One character to escape, or one just beside the escaped ones, at every place of a run.
    for (const char special : {'"', '\\', '\x1f', '\0', '\x7f', '!', ' ', '\xc3'})
        for (size_t size = 1; size <= 24; ++size)
            for (size_t at = 0; at < size; ++at) {
                std::string s(size, 'x');
                s[at] = special;
                if (static_cast<unsigned char>(special) >= 0x80) s.insert(at + 1, 1, '\xa9');
                std::string out;
                append_json_string(out, s);
                ASSERT_EQ(out, Json(s).dump()) << int(special) << " at " << at << " of " << size;
            }
}

TEST(JsonWrite, IntegersAndLiterals) {
    EXPECT_EQ(
        to_json_text(Json::array({uint64_t{18446744073709551615u},
                                  int64_t{-9223372036854775807 - 1}, 0, true, false, nullptr})),
        "[18446744073709551615,-9223372036854775808,0,true,false,null]");
}

}  // namespace json_test
}  // namespace tracker
