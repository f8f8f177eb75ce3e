#pragma once
// The HTTP-side objects of an API call: header maps and their object forms, the response
// body format chosen from the request headers, request bodies decoded by content type, and the
// response an action answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::api {

// Header names in lower case, in insertion order; every insertion here replaces what the map
// held for the name, but a map read from a request may hold a name twice.
struct HeaderMap {
    std::vector<std::pair<std::string, std::string>> entries;

    const std::string* first(std::string_view name) const;
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // Every name of `other` takes `other`'s values.
    void extend(const HeaderMap& other);
};

// The lower-case form of a valid header name (an RFC 9110 token), or none.
std::optional<std::string> header_name(std::string_view name);
// A value may be set from text holding tab, 32..126 and 128..255; read as text only tab and
// 32..126.
bool settable_header_value(std::string_view v);
bool readable_header_value(std::string_view v);

Result<sql::Value> headers_to_value(const HeaderMap& map);
Result<HeaderMap> convert_headers(const sql::Object& object);

enum class BodyFormat : uint8_t { Json, Cbor, MessagePack, Versioned };
// From "accept", else "content-type": ApiError InvalidFormat or MissingFormat otherwise.
Result<BodyFormat> format_from_headers(const HeaderMap& headers);

// The collected request body decoded by its "content-type"; an unknown or missing type leaves
// it as bytes. A body that does not decode is ApiError BodyDecodeFailure.
Result<sql::Value> decode_body(const HeaderMap& headers, std::string bytes);

struct ApiResponse {
    HeaderMap headers;
    std::optional<sql::Value> body;
    uint16_t status = 200;
    std::optional<bool> raw;

    static Result<ApiResponse> from_value(sql::Value v);
    Result<sql::Value> to_value() const;
};

}  // namespace engine::api
