// Payload members as the runner actions read them: lenient, never refusing a request.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "main/app/runner_common.hpp"
#include "main/json.hpp"

namespace tracker::runner {
namespace {

struct Case {
    const char* payload;  // JSON text; the member read is always "m"
    const char* text;     // payload_text with the default "dflt"
    double f64;
    uint64_t u64;
    int64_t i64;
};

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

const Case kCases[] = {
    {R"({"m":"x"})", "x", 0.0, 0, 0},
    {R"({"m":""})", "", 0.0, 0, 0},
    {R"({"m":"12"})", "12", 0.0, 0, 0},
    {R"({"m":42})", "dflt", 42.0, 42, 42},
    {R"({"m":0})", "dflt", 0.0, 0, 0},
    {R"({"m":-3})", "dflt", -3.0, 0, -3},
    {R"({"m":7.5})", "dflt", 7.5, 0, 0},
    {R"({"m":1024.0})", "dflt", 1024.0, 0, 0},
    {R"({"m":1e3})", "dflt", 1000.0, 0, 0},
    {R"({"m":18446744073709551615})", "dflt", 18446744073709551615.0, kU64Max, 0},
    {R"({"m":9223372036854775807})", "dflt", 9223372036854775807.0, uint64_t(kI64Max), kI64Max},
    {R"({"m":9223372036854775808})", "dflt", 9223372036854775808.0, uint64_t(kI64Max) + 1, 0},
    {R"({"m":-9223372036854775808})", "dflt", -9223372036854775808.0, 0, kI64Min},
    {R"({"m":true})", "dflt", 0.0, 0, 0},
    {R"({"m":null})", "dflt", 0.0, 0, 0},
    {R"({"m":[1]})", "dflt", 0.0, 0, 0},
    {R"({"m":{"m":1}})", "dflt", 0.0, 0, 0},
    // Names compare exactly.
    {R"({"M":"x","m ":"y"})", "dflt", 0.0, 0, 0},
    // A payload that is no object has no members.
    {R"(["m","x"])", "dflt", 0.0, 0, 0},
    {R"("m")", "dflt", 0.0, 0, 0},
    {R"(5)", "dflt", 0.0, 0, 0},
    {"null", "dflt", 0.0, 0, 0},
};

TEST(RunnerPayload, MembersReadAsTheirKindOrTheDefault) {
    for (const Case& c : kCases) {
        auto payload = parse_json(c.payload);
        ASSERT_TRUE(payload) << c.payload;
        EXPECT_EQ(payload_text(*payload, "m", "dflt"), c.text) << c.payload;
        EXPECT_EQ(payload_f64(*payload, "m"), c.f64) << c.payload;
        EXPECT_EQ(payload_u64(*payload, "m"), c.u64) << c.payload;
        EXPECT_EQ(payload_i64(*payload, "m"), c.i64) << c.payload;
    }
}

TEST(RunnerPayload, ValuesBuiltInCodeReadAsParsedOnes) {
    // Code builds a non-negative integer as signed, where the reader holds it as unsigned.
    Json payload = {{"m", 5}, {"n", int64_t{-5}}};
    EXPECT_EQ(payload_u64(payload, "m"), 5u);
    EXPECT_EQ(payload_i64(payload, "m"), 5);
    EXPECT_EQ(payload_u64(payload, "n"), 0u);
    EXPECT_EQ(payload_f64(payload, "n"), -5.0);
}

}  // namespace
}  // namespace tracker::runner
