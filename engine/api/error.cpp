/*
 * Builds the errors of API endpoints, renders them as a message or a diagnostic dump, and carries
 * them inside an engine error. The message comes from a switch on the kind in fmt and the dump
 * from one in debug_fmt, with names from kind_name, so a new kind has to be considered in all
 * three. to_engine wraps an Error in a Fault, which supplies the text and dump, and error_of finds
 * that Fault again by its dynamic type.
 */
#include "engine/api/error.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include <utility>
#include "engine/err/dump.hpp"

namespace engine::api {
namespace {

// The engine error's field: shows the endpoint error's message, and its dump in dumps.
class Fault final : public ErrorDetail {
  public:
    explicit Fault(Error e) : err(std::move(e)) {}
    std::string render() const override { return err.message(); }
    bool write_dump(dump::Sink& s) const override { return debug_fmt(s, err); }
    // Public so that error_of can hand out a pointer to it.
    Error err;
};

}  // namespace

// The private constructor sets the kind alone, so the payload is filled in afterwards; size_ stays
// 0 for the other kinds.
Error Error::request_body_too_large(uint64_t max) {
    Error e(Kind::RequestBodyTooLarge);
    e.size_ = max;
    return e;
}

Error Error::invalid_api_response(std::string message) {
    Error e(Kind::InvalidApiResponse);
    e.text_ = std::move(message);
    return e;
}

Error Error::unreachable(std::string message) {
    Error e(Kind::Unreachable);
    e.text_ = std::move(message);
    return e;
}

// Appends without clearing out. Each group below the top is ten bits wide, so 1536 splits into 1
// and 512 and reads "1kb512b", while 2^60 reads "1024pb".
void append_byte_size(std::string& out, uint64_t bytes) {
    // Everything from bit 50 up counts in petabytes, so the top group may exceed 1023.
    const uint64_t groups[] = {bytes >> 50,          (bytes >> 40) & 1023, (bytes >> 30) & 1023,
                               (bytes >> 20) & 1023, (bytes >> 10) & 1023, bytes & 1023};
    // Matched to groups by index, so both lists must keep the same order and length.
    constexpr std::string_view units[] = {"pb", "tb", "gb", "mb", "kb", "b"};
    for (size_t i = 0; i < std::size(groups); ++i) {
        if (groups[i] == 0) continue;
        fmt::format_to(std::back_inserter(out), "{}", groups[i]);
        out += units[i];
    }
}

// Appends to out and leaves what it already holds; message() starts from an empty string.
void Error::fmt(std::string& out) const {
    switch (kind_) {
        case Kind::InvalidRequestBody:
            out += "Invalid request body: Expected data frame but received another frame type";
            return;
        case Kind::RequestBodyTooLarge:
            out += "Invalid request body: The body exceeded the max payload size of ";
            append_byte_size(out, size_);
            return;
        case Kind::BodyDecodeFailure:
            out += "Failed to decode the request body";
            return;
        case Kind::BodyEncodeFailure:
            out += "Failed to encode the response body";
            return;
        case Kind::InvalidApiResponse:
            out += "Invalid API response: ";
            out += text_;
            return;
        case Kind::InvalidFormat:
            out += "Invalid Accept or Content-Type header";
            return;
        case Kind::MissingFormat:
            out += "Missing Accept or Content-Type header";
            return;
        case Kind::Unreachable:
            out += "An unreachable error occured: ";
            out += text_;
            return;
    }
}

std::string Error::message() const {
    std::string out;
    fmt(out);
    return out;
}

namespace {

// A payload limit: the count of bytes inside its own name.
struct Bytesize {
    uint64_t bytes;
};
// The dump shows the raw count, where fmt splits the same limit into units.
bool debug_fmt(dump::Sink& s, Bytesize b) {
    return dump::TupleDump(s, "Bytesize").field(b.bytes).finish();
}

}  // namespace

bool debug_fmt(dump::Sink& s, const Error& e) {
    const std::string_view name = Error::kind_name(e.kind());
    switch (e.kind()) {
        case Error::Kind::RequestBodyTooLarge:
            return dump::TupleDump(s, name).field(Bytesize{e.max_size()}).finish();
        case Error::Kind::InvalidApiResponse:
        case Error::Kind::Unreachable:
            return dump::TupleDump(s, name).field(e.text()).finish();
        // Kinds without a payload. A new kind that has one needs its own case, or its dump would
        // show the name alone.
        default:
            return s.write_str(name);
    }
}

std::string Error::dump() const {
    return dump::to_dump(*this);
}

std::string_view Error::kind_name(Kind k) {
    switch (k) {
        case Kind::InvalidRequestBody:
            return "InvalidRequestBody";
        case Kind::RequestBodyTooLarge:
            return "RequestBodyTooLarge";
        case Kind::BodyDecodeFailure:
            return "BodyDecodeFailure";
        case Kind::BodyEncodeFailure:
            return "BodyEncodeFailure";
        case Kind::InvalidApiResponse:
            return "InvalidApiResponse";
        case Kind::InvalidFormat:
            return "InvalidFormat";
        case Kind::MissingFormat:
            return "MissingFormat";
        case Kind::Unreachable:
            return "Unreachable";
    }
    // Reached only for a value that is none of the enumerators.
    return {};
}

engine::Error to_engine(Error e) {
    // The Fault is shared as const, and error_of expects it as the first field.
    return engine::Error::make(ErrorKind::ApiError, std::make_shared<const Fault>(std::move(e)));
}

const Error* error_of(const engine::Error& e) {
    // The field count is tested before detail(0) is asked for. The cast below gives null when the
    // field is some other detail. The pointer returned leads into the Fault, so it must not be
    // used once the last holder of that Fault is gone.
    if (!e.is(ErrorKind::ApiError) || e.field_count() == 0) return nullptr;
    auto* f = dynamic_cast<const Fault*>(e.detail(0));
    return f ? &f->err : nullptr;
}

}  // namespace engine::api
