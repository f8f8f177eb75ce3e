#pragma once
// The error of a user-defined API endpoint: a request or response body it cannot handle, a
// format it cannot serve. The engine error ApiError carries it ("An API error occurred: "
// and the text below) and keeps the original, so it can still be inspected (error_of).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/err/error.hpp"

namespace engine::api {

class Error {
  public:
    // In declaration order; the names are those of the diagnostic dump.
    enum class Kind : uint8_t {
        InvalidRequestBody,
        RequestBodyTooLarge,
        BodyDecodeFailure,
        BodyEncodeFailure,
        InvalidApiResponse,
        InvalidFormat,
        MissingFormat,
        Unreachable,
    };

    static Error invalid_request_body() { return Error(Kind::InvalidRequestBody); }
    // `max` is the payload limit in bytes.
    static Error request_body_too_large(uint64_t max);
    static Error body_decode_failure() { return Error(Kind::BodyDecodeFailure); }
    static Error body_encode_failure() { return Error(Kind::BodyEncodeFailure); }
    static Error invalid_api_response(std::string message);
    static Error invalid_format() { return Error(Kind::InvalidFormat); }
    static Error missing_format() { return Error(Kind::MissingFormat); }
    static Error unreachable(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The limit of RequestBodyTooLarge.
    uint64_t max_size() const noexcept { return size_; }
    // The text of InvalidApiResponse and Unreachable.
    std::string_view text() const noexcept { return text_; }

    void fmt(std::string& out) const;
    std::string message() const;
    std::string dump() const;

    static std::string_view kind_name(Kind k);

    bool operator==(const Error&) const = default;

  private:
    explicit Error(Kind kind) : kind_(kind) {}

    Kind kind_;
    uint64_t size_ = 0;
    std::string text_;
};

// The diagnostic dump: the kind's name, around its limit or its text where it has one.
bool debug_fmt(dump::Sink& s, const Error& e);

// A byte count in binary units, largest first, zero groups left out: 1049600 is "1mb1kb",
// 0 is empty.
void append_byte_size(std::string& out, uint64_t bytes);

// The engine error ApiError carrying `e`.
engine::Error to_engine(Error e);
// The error inside an engine error ApiError, or null when it holds none.
const Error* error_of(const engine::Error& e);

}  // namespace engine::api
