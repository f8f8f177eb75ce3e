/*
 * Checks the helpers that turn lower-level faults into an engine Error, by the kind they choose
 * and the inner text they place in it.
 */
#include "engine/err/wrapped.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

using engine::Error;
using engine::ErrorKind;

namespace {

TEST(WrappedErrors, Utf8FaultTexts) {
    struct Case {
        // The first number is the index and the second the length of the bad sequence, so {5, 3}
        // reads as 3 bytes from index 5; nullopt for the length selects the "incomplete" wording.
        engine::Utf8Fault fault;
        std::string message;
    };
    const Case cases[] = {
        {{0, 1}, "Utf8 error: invalid utf-8 sequence of 1 bytes from index 0"},
        {{5, 3}, "Utf8 error: invalid utf-8 sequence of 3 bytes from index 5"},
        {{2, std::nullopt}, "Utf8 error: incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& c : cases) {
        const Error e = engine::utf8_error(c.fault);
        EXPECT_TRUE(e.is(ErrorKind::Utf8Error));
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST(WrappedErrors, IoShowsTheSystemDescription) {
    const std::error_code ec(ENOENT, std::generic_category());
    const Error e = engine::io_error(ec);
    EXPECT_TRUE(e.is(ErrorKind::Io));
    EXPECT_EQ(e.message(), "I/O error: " + ec.message());
    // Without this, an empty description would satisfy the comparison above with nothing after the
    // prefix.
    EXPECT_NE(ec.message(), "");
}

TEST(WrappedErrors, FixedInnerTexts) {
    EXPECT_EQ(engine::fst_error(engine::FstFault::Map).message(), "FstError error: FST error");
    EXPECT_EQ(engine::fst_error(engine::FstFault::Io).message(), "FstError error: I/O error");
    const Error v = engine::corrupted_versionstamp_in_key();
    EXPECT_TRUE(v.is(ErrorKind::CorruptedVersionstampInKey));
    EXPECT_EQ(v.dump(), "CorruptedVersionstampInKey(\"Invalid version stamp conversion\")");
}

}  // namespace
