/*
 * Runs `try_join_all_buffered` over steps with known outcomes and checks both what it returns and
 * which steps it ran. A table of cases drives one parameterized test: the step it passes records
 * its index, then fails or yields a value as the case says, so the record shows what was started
 * apart from what came back. A second test does the same for steps that return a `Status` and have
 * no value to collect.
 */
#include "engine/exe/join.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace engine::exe {
namespace {

// One position of a join: succeeds with its value, or fails with its text.
struct Outcome {
    // Empty means success. The value is not stored here: the test's step derives it from the
    // index.
    std::optional<std::string> fails;
};

struct JoinCase {
    const char* name;
    // Its length is also the number of positions the join is asked for.
    std::vector<Outcome> steps;
    // The values delivered, or the text of the error the join ends with.
    std::vector<int> values;
    std::optional<std::string> error;
    // The positions whose steps ran, in the order they ran.
    std::vector<size_t> ran;

    // googletest finds this by argument-dependent lookup and prints a failing case by name instead
    // of dumping its bytes.
    friend void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }
};

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, ValuesInOrderFirstErrorInOrderNothingStartedAfterIt) {
    const JoinCase& c = GetParam();
    std::vector<size_t> ran;
    auto r = try_join_all_buffered(c.steps.size(), [&](size_t i) -> Result<int> {
        // Recorded before the outcome is looked at, so a failing step counts as run: a failure at
        // position 2 of five leaves {0, 1, 2}.
        ran.push_back(i);
        if (c.steps[i].fails) return Error::make(ErrorKind::Unreachable, *c.steps[i].fails);
        return static_cast<int>(i) * 10;
    });
    EXPECT_EQ(ran, c.ran);
    if (c.error) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "The database encountered unreachable logic: " + *c.error);
    } else {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, c.values);
    }
}

const Outcome ok{};
Outcome fail(std::string text) {
    return Outcome{std::move(text)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Join,
    testing::Values(
        JoinCase{"Empty", {}, {}, std::nullopt, {}},
        JoinCase{"AllSucceed", {ok, ok, ok, ok}, {0, 10, 20, 30}, std::nullopt, {0, 1, 2, 3}},
        JoinCase{"FailureStopsTheRest", {ok, ok, fail("two"), ok, ok}, {}, "two", {0, 1, 2}},
        JoinCase{"EarliestFailureWins", {ok, fail("one"), fail("two")}, {}, "one", {0, 1}},
        JoinCase{"FirstFails", {fail("zero"), ok}, {}, "zero", {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinStatus, StepsWithoutValuesReportSuccessOrTheFirstFailure) {
    std::vector<size_t> ran;
    // The returned step copies `fail_at` but refers to `ran`, so it may be used only while `ran`
    // lives.
    auto step = [&](size_t fail_at) {
        return [&ran, fail_at](size_t i) -> Status {
            ran.push_back(i);
            if (i == fail_at) return Error::make(ErrorKind::Unreachable, "stop");
            return {};
        };
    };
    // 99 lies past the last index, 2, so no step fails here.
    EXPECT_TRUE(try_join_all_buffered(3, step(99)).has_value());
    EXPECT_EQ(ran, (std::vector<size_t>{0, 1, 2}));
    ran.clear();
    const Status s = try_join_all_buffered(3, step(1));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(ran, (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace engine::exe
