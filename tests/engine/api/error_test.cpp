/*
 * Pins the exact texts of the API errors: byte sizes in binary units, the message and the dump of
 * each error, and both again once to_engine has wrapped the error in an engine::Error. The last
 * test also goes the other way and takes the API error back out with error_of.
 */
#include "engine/api/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using engine::ErrorKind;
using engine::api::Error;

namespace {

// append_byte_size adds to the string it is given, so it starts from an empty one here.
std::string byte_size(uint64_t n) {
    std::string out;
    engine::api::append_byte_size(out, n);
    return out;
}

// Groups run from petabytes down and a zero group is left out: 1049600 = 1048576 + 1024 gives
// "1mb1kb", and 0 has no group at all, hence the empty text. The largest uint64_t lies one below
// 2^64 = 16384 pb, so it shows 16383 pb and 1023 in each lower group.
TEST(ApiError, ByteSizesInBinaryUnits) {
    struct Case {
        uint64_t bytes;
        std::string text;
    };
    const Case cases[] = {
        {0, ""},
        {1, "1b"},
        {1023, "1023b"},
        {1024, "1kb"},
        {1049600, "1mb1kb"},
        {(uint64_t{1} << 30) + 5, "1gb5b"},
        {uint64_t{3} << 40, "3tb"},
        {uint64_t{1} << 50, "1pb"},
        // Everything above the petabyte group still counts in petabytes.
        {uint64_t{1} << 60, "1024pb"},
        {std::numeric_limits<uint64_t>::max(), "16383pb1023tb1023gb1023mb1023kb1023b"},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_size(c.bytes), c.text) << c.bytes;
}

// A limit of 0 makes the message end in "of " with a trailing space, because the size renders as
// nothing; the dump still shows the 0. Dumps quote and escape a carried text, while messages
// insert it as it is.
TEST(ApiError, MessagesAndDumps) {
    struct Case {
        Error err;
        std::string message;
        std::string dump;
    };
    const Case cases[] = {
        {Error::invalid_request_body(),
         "Invalid request body: Expected data frame but received another frame type",
         "InvalidRequestBody"},
        {Error::request_body_too_large(1049600),
         "Invalid request body: The body exceeded the max payload size of 1mb1kb",
         "RequestBodyTooLarge(Bytesize(1049600))"},
        {Error::request_body_too_large(0),
         "Invalid request body: The body exceeded the max payload size of ",
         "RequestBodyTooLarge(Bytesize(0))"},
        {Error::body_decode_failure(), "Failed to decode the request body", "BodyDecodeFailure"},
        {Error::body_encode_failure(), "Failed to encode the response body", "BodyEncodeFailure"},
        {Error::invalid_api_response("no \"status\""), "Invalid API response: no \"status\"",
         "InvalidApiResponse(\"no \\\"status\\\"\")"},
        {Error::invalid_format(), "Invalid Accept or Content-Type header", "InvalidFormat"},
        {Error::missing_format(), "Missing Accept or Content-Type header", "MissingFormat"},
        {Error::unreachable("no route"), "An unreachable error occured: no route",
         "Unreachable(\"no route\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.message(), c.message);
        EXPECT_EQ(c.err.dump(), c.dump);
    }
}

TEST(ApiError, TheEngineErrorKeepsTheOriginal) {
    const engine::Error e = engine::api::to_engine(Error::request_body_too_large(2048));
    EXPECT_TRUE(e.is(ErrorKind::ApiError));
    EXPECT_EQ(e.message(),
              "An API error occurred: Invalid request body: The body exceeded the max payload "
              "size of 2kb");
    EXPECT_EQ(e.dump(), "ApiError(RequestBodyTooLarge(Bytesize(2048)))");

    // The lookup runs on a copy, so the wrapped error has to survive copying of the engine::Error.
    const engine::Error copy = e;
    const Error* inner = engine::api::error_of(copy);
    // A fatal check, as the next line dereferences the pointer.
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(*inner, Error::request_body_too_large(2048));

    // An engine error of another kind yields null, which callers must test for before using the
    // result.
    EXPECT_EQ(engine::api::error_of(engine::Error::make(ErrorKind::Internal, "x")), nullptr);
}

}  // namespace
