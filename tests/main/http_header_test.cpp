#include "main/http_header.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tracker::http {
namespace {

const std::string kLine = "POST /query?x=1 HTTP/1.1\r\n";

TEST(HttpHeader, TheEndIsJustPastTheEmptyLine) {
    EXPECT_EQ(header_block_end(kLine + "Host: a\r\n\r\nbody"), kLine.size() + 11);
    EXPECT_EQ(header_block_end(kLine + "Host: a\r\n"), std::nullopt);
    EXPECT_EQ(header_block_end(kLine + "Host: a\n\n"), std::nullopt);
}

TEST(HttpHeader, FieldValuesAreTakenAsSent) {
    struct Case {
        std::string fields;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"Authorization: Bearer tok\r\n", "Bearer tok"},
        // Blanks after the value are kept; those after the colon are not part of it.
        {"Authorization: Bearer tok \r\n", "Bearer tok "},
        {"Authorization:\t Bearer tok\t\r\n", "Bearer tok\t"},
        {"authorization: lower\r\nAuthorization: second\r\n", "lower"},
        {"Host: a\r\nAUTHORIZATION:x\r\n", "x"},
        {"Authorization:\r\n", ""},
        {"Authorization: Bearer tok\x7f\r\n", "Bearer tok\x7f"},
        // A continuation line belongs to the value.
        {"Authorization: Bearer\r\n tok\r\nHost: a\r\n", "Bearer\r\n tok"},
        // Names match whole, and a continuation line is no field of its own.
        {"X-Authorization: no\r\nAuthorizationX: no\r\n", std::nullopt},
        {"Host: a\r\n Authorization: no\r\n", std::nullopt},
        {"Host: a\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string block = kLine + c.fields + "\r\n";
        auto got = raw_field_value(block, "Authorization");
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.value) << c.fields;
    }
    // Fields past the empty line are the body's.
    EXPECT_EQ(raw_field_value(kLine + "\r\nAuthorization: x\r\n", "Authorization"), std::nullopt);
}

TEST(HttpHeader, ThePathIsTheTargetBeforeItsQuery) {
    EXPECT_EQ(request_path(kLine + "\r\n"), "/query");
    EXPECT_EQ(request_path("GET /api/stats HTTP/1.1\r\n\r\n"), "/api/stats");
    EXPECT_EQ(request_path("GET /api/stats\r\n\r\n"), "/api/stats");
    EXPECT_EQ(request_path("GARBAGE\r\n\r\n"), "");
}

TEST(HttpHeader, ControlBytesOfOneValueAreMasked) {
    std::string block = kLine + "Authorization: a\x7f\x01\tb\rc\nd\r\n e\r\nX: \x01\r\n\r\n";
    EXPECT_TRUE(mask_control_bytes(block, "Authorization"));
    // The tab and the line end of the continuation stay; the other field is not touched.
    EXPECT_EQ(block, kLine + "Authorization: a??\tb?c?d\r\n e\r\nX: \x01\r\n\r\n");
    EXPECT_FALSE(mask_control_bytes(block, "Authorization"));
    std::string none = kLine + "Host: a\r\n\r\n";
    EXPECT_FALSE(mask_control_bytes(none, "Authorization"));
}

}  // namespace
}  // namespace tracker::http
