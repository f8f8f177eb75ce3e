/*
 * Checks the fixed texts of the two capability target errors: message gives the sentence, dump the
 * short name, and fmt appends the sentence to a string the caller owns.
 */
#include "engine/err/target_error.hpp"

#include <gtest/gtest.h>

using engine::ParseFuncTargetError;
using engine::ParseNetTargetError;

namespace {

TEST(CapabilityTargetErrors, MessagesAndDumps) {
    EXPECT_EQ(ParseNetTargetError{}.message(),
              "The provided network target is not a valid host name, IP address or CIDR block");
    // Made without a Kind, this error dumps the name of its type, while ParseFuncTargetError dumps
    // the name of its Kind alone.
    EXPECT_EQ(ParseNetTargetError{}.dump(), "ParseNetTargetError");

    const ParseFuncTargetError wildcard{ParseFuncTargetError::Kind::InvalidWildcardFamily};
    const ParseFuncTargetError name{ParseFuncTargetError::Kind::InvalidName};
    EXPECT_EQ(wildcard.message(),
              "invalid function target wildcard family, only first part of function can be "
              "wildcarded");
    EXPECT_EQ(name.message(), "invalid function target name");
    EXPECT_EQ(wildcard.dump(), "InvalidWildcardFamily");
    EXPECT_EQ(name.dump(), "InvalidName");
}

TEST(CapabilityTargetErrors, WritingAppendsToWhatIsThere) {
    std::string out = "refused: ";
    ParseFuncTargetError{ParseFuncTargetError::Kind::InvalidName}.fmt(out);
    EXPECT_EQ(out, "refused: invalid function target name");
}

}  // namespace
