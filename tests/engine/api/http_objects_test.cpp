/*
 * Checks how HTTP headers choose a body format, how decode_body turns a body into a value by its
 * content type, and how an ApiResponse is read from an object and written back. Each helper folds
 * success and failure into one string, so the tests can compare plain text.
 */
#include "engine/api/http_objects.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/error.hpp"
#include "engine/revision/value.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::api {
namespace {

// Pushes straight into `entries`, so names are kept as given and may repeat; the check of two
// headers named "a" at the end relies on that.
HeaderMap headers(std::initializer_list<std::pair<std::string, std::string>> h) {
    HeaderMap m;
    for (const auto& e : h) m.entries.push_back(e);
    return m;
}

// A success shows the enumerator's number, so the expected "1", "2" and "3" depend on the order in
// which BodyFormat declares its formats.
std::string format(const HeaderMap& h) {
    Result<BodyFormat> f = format_from_headers(h);
    if (!f) return f.error().message();
    return std::to_string(static_cast<int>(*f));
}

TEST(ApiHttpObjects, TheResponseFormatComesFromAcceptThenContentType) {
    EXPECT_EQ(
        format(headers({{"accept", "application/cbor"}, {"content-type", "application/json"}})),
        "1");
    EXPECT_EQ(format(headers({{"content-type", "application/pack"}})), "2");
    EXPECT_EQ(format(headers({{"content-type", "application/nimbraldb"}})), "3");
    // The type must match exactly: a charset parameter is enough to make it invalid. An invalid
    // and a missing header must give different messages, of which only the common 22-character
    // prefix is compared.
    const std::string invalid =
        format(headers({{"content-type", "application/json; charset=utf-8"}}));
    const std::string missing = format(headers({}));
    EXPECT_NE(invalid, missing);
    EXPECT_EQ(invalid.substr(0, 22), "An API error occurred:");
    EXPECT_EQ(missing.substr(0, 22), "An API error occurred:");
}

// An empty `type` stands for a request without the header. Only the BodyDecodeFailure kind becomes
// "decode failure"; another error shows its own message, so a failure of the wrong kind does not
// pass as the expected one.
std::string decoded(const std::string& type, const std::string& body) {
    Result<sql::Value> v =
        decode_body(type.empty() ? headers({}) : headers({{"content-type", type}}), body);
    if (!v) {
        // error_of gives null for an error that is not an API error, so the pointer is tested
        // before kind() is called.
        const Error* e = error_of(v.error());
        return e && e->kind() == Error::Kind::BodyDecodeFailure ? "decode failure"
                                                                : v.error().message();
    }
    return v->to_string();
}

TEST(ApiHttpObjects, BodiesDecodeByContentType) {
    EXPECT_EQ(decoded("application/json", "{ \"a\": [1, 2.5, null] }"), "{ a: [1, 2.5f, NULL] }");
    EXPECT_EQ(decoded("application/json", "{ \"a\": "), "decode failure");
    EXPECT_EQ(decoded("application/json", "\"\xFF\""), "decode failure");
    EXPECT_EQ(decoded("application/cbor", "\xA1\x61k\x01"), "{ k: 1 }");
    EXPECT_EQ(decoded("application/cbor", "\xA1\x61k"), "decode failure");
    EXPECT_EQ(decoded("application/cbor", "\xD8\x63\x00"), "decode failure");
    EXPECT_EQ(decoded("application/pack", "\x81\xA1k\x01"), "{ k: 1 }");
    EXPECT_EQ(decoded("application/pack", "\x81\xA1k"), "decode failure");
    // The stored form is produced by to_bytes rather than spelled out, so this row checks the
    // round trip and not a fixed layout.
    const revision::Buffer stored = revision::to_bytes(sql::Value(7)).value();
    EXPECT_EQ(decoded("application/nimbraldb", std::string(stored.begin(), stored.end())), "7");
    EXPECT_EQ(decoded("application/nimbraldb", "\x09"), "decode failure");
    // Text of an unknown type, or none, stays bytes.
    EXPECT_EQ(decoded("text/plain", "hi"), "encoding::base64::decode(\"aGk\")");
    EXPECT_EQ(decoded("", "\x01"), "encoding::base64::decode(\"AQ\")");
    // Unlike the response format above, which refuses this header, decoding falls back to bytes:
    // "1" is the byte 0x31, "MQ" in base64.
    EXPECT_EQ(decoded("application/json; charset=utf-8", "1"), "encoding::base64::decode(\"MQ\")");
}

// Goes from query text to a value, to an ApiResponse and back to a value. Either conversion may
// fail, and both report through the same string.
std::string response(const std::string& text) {
    Result<ApiResponse> r = ApiResponse::from_value(syn::value(text).value());
    if (!r) return r.error().message();
    Result<sql::Value> v = r->to_value();
    return v ? v->to_string() : v.error().message();
}

// Missing fields take defaults: status 200, raw false, no headers, and no body key at all. Header
// names are lowered, so 'X-A' and 'x-a' meet and '2' remains. Status is narrowed to 16 bits before
// its range is checked: 70000 is above 65535 and fails as an overflow, while 99 fits and is
// refused as a status code. Header values must be strings; a number is not converted.
TEST(ApiHttpObjects, ResponsesAreReadFromObjects) {
    const std::pair<std::string, std::string> cases[] = {
        {"{ status: 201 }", "{ headers: {  }, raw: false, status: 201 }"},
        {"{ status: 200.0 }", "{ headers: {  }, raw: false, status: 200 }"},
        {"{ body: [1], raw: 'true', headers: { 'X-A': '1', 'x-a': '2' } }",
         "{ body: [1], headers: { \"x-a\": '2' }, raw: true, status: 200 }"},
        {"{ status: 99 }",
         "An API error occurred: Invalid API response: 99 is not a valid HTTP status code"},
        {"{ status: 70000 }",
         "Failed to compute: \"70000 as u16\", as the operation results in an arithmetic "
         "overflow."},
        {"{ statusCode: 200 }",
         "An API error occurred: Invalid API response: Contains invalid properties"},
        {"{ headers: { 'x-a': 1 } }", "Expected a string but found 1"},
        {"{ headers: { 'x-a': NONE } }", "Expected a string but found NONE"},
        {"{ headers: 1 }", "Expected a object but found 1"},
        {"1", "An API error occurred: Invalid API response: Expected an object"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(response(in), out) << in;
    // A value that can be set but not read back as text.
    ApiResponse r;
    // These two bytes are "é" in UTF-8: setting them works, but to_value refuses a value outside
    // ASCII.
    r.headers.set("x-a", "\xC3\xA9");
    EXPECT_EQ(r.to_value().error().message(),
              "The database encountered unreachable logic: failed to convert header to a str");
    EXPECT_EQ(headers_to_value(headers({{"a", "1"}, {"a", "2"}})).error().message(),
              "The database encountered unreachable logic: Encountered a header without a name");
}

}  // namespace
}  // namespace engine::api
