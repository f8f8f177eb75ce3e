#include "main/secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tracker {
namespace secret_test {

using namespace std::string_literals;

TEST(SecretEquals, EqualOnlyForTheSameBytes) {
    struct Case {
        std::string given, expected;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"s3cret", "s3cret", true},
        {"a\0b"s, "a\0b"s, true},
        {"", "s3cret", false},
        {"s3cret", "", false},
        {"s3cre", "s3cret", false},
        {"s3crett", "s3cret", false},
        {"s3cres", "s3cret", false},
        {"t3cret", "s3cret", false},
        {"S3CRET", "s3cret", false},
        // The secret repeated, or a prefix of it, is not the secret.
        {"s3crets3cret", "s3cret", false},
        {"abab", "ab", false},
        {"a\0"s, "a", false},
        {"\0"s, "", false},
        {"a\0b"s, "a\0c"s, false},
        {"\xff", "\x7f", false},
        {"\x80", "\x00"s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secret_equals(c.given, c.expected), c.equal)
            << testing::PrintToString(c.given) << " vs " << testing::PrintToString(c.expected);
}

}  // namespace secret_test
}  // namespace tracker
