/*
 * Checks that a Result holds either a value or an Error, and that QVR_TRY and the chaining calls
 * pass each along. The helper half, which fails on odd input, supplies both outcomes.
 */
#include "engine/err/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using engine::Error;
using engine::ErrorKind;
using engine::Result;

namespace {

Result<int> half(int x) {
    if (x % 2) return Error::make(ErrorKind::Thrown, "odd");
    return x / 2;
}

Result<int> quarter(int x) {
    int h = QVR_TRY(half(x));
    // quarter(6) gets past the first step with 3 and fails here, so the caller sees the error half
    // made; quarter(8) goes from 8 to 4 to 2.
    return QVR_TRY(half(h));
}

TEST(Result, CarriesValueOrError) {
    auto ok = half(4);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 2);
    auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "An error occurred: odd");
    EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error().message(), "An error occurred: odd");
}

TEST(Result, ComposesAndHoldsMoveOnlyValues) {
    auto r = half(8).and_then(half).transform([](int v) { return std::to_string(v); });
    EXPECT_EQ(*r, "2");
    Result<std::unique_ptr<int>> p = std::make_unique<int>(5);
    Result<std::unique_ptr<int>> q = std::move(p);
    EXPECT_EQ(**q, 5);
    // Assigning an Error over a held value switches q to the failed state.
    q = Error(ErrorKind::TxFinished);
    EXPECT_TRUE(q.error().is(ErrorKind::TxFinished));
}

TEST(Result, VoidResult) {
    engine::Status ok;
    EXPECT_TRUE(ok.has_value());
    engine::Status bad = Error(ErrorKind::TxReadonly);
    EXPECT_EQ(bad.error().message(), "Couldn't write to a read only transaction");
}

}  // namespace
