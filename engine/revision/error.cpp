#include "engine/revision/error.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include <utility>
#include "engine/err/dump.hpp"

namespace engine::revision {
namespace {

constexpr std::string_view kShortInput = "failed to fill whole buffer";

// A text between double quotes, with the escapes a diagnostic form uses.
void quote(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
}

// The engine error's field: shows the error's text, and its diagnostic form in dumps.
class Fault final : public ErrorDetail {
  public:
    explicit Fault(Error e) : err(std::move(e)) {}
    std::string render() const override { return err.text(); }
    bool write_dump(dump::Sink& s) const override { return s.write_str(err.diagnostic()); }
    Error err;
};

}  // namespace

Error Error::short_input() {
    return Error(Kind::Io, std::string(kShortInput));
}

Error Error::invalid_bool(uint8_t byte) {
    Error e(Kind::InvalidBoolValue);
    e.byte_ = byte;
    return e;
}

Error Error::utf8(Utf8 u) {
    Error e(Kind::Utf8Error);
    e.utf8_ = u;
    return e;
}

Error Error::serialize(std::string message) {
    return Error(Kind::Serialize, std::move(message));
}
Error Error::deserialize(std::string message) {
    return Error(Kind::Deserialize, std::move(message));
}
Error Error::conversion(std::string message) {
    return Error(Kind::Conversion, std::move(message));
}

Error Error::invalid_revision(uint64_t revision, std::string_view type) {
    return deserialize(fmt::format("Invalid revision `{}` for type `{}`", revision, type));
}

Error Error::invalid_discriminant(uint64_t index, std::string_view type, uint64_t revision) {
    return deserialize(fmt::format("Invalid discriminant `{}` for enum `{}` revision `{}`", index,
                                   type, revision));
}

std::string utf8_text(const Error::Utf8& e) {
    return utf8_fault_text(e);
}

std::string Error::text() const {
    switch (kind_) {
        case Kind::Io:
            return "An IO error occured: " + message_;
        case Kind::InvalidBoolValue:
            return "Tried to deserialize a boolean value with an invalid byte value.";
        case Kind::InvalidIntegerEncoding:
            return "Encountered invalid integer encoding.";
        case Kind::IntegerOverflow:
            return "Encountered integer which doesn't fit the target integer type during "
                   "deserialization.";
        case Kind::InvalidPath:
            return "Path contained invalid UTF-8 characters.";
        case Kind::InvalidCharEncoding:
            return "Invalid character encoding.";
        case Kind::Utf8Error:
            return "Invalid UTF-8 characters in string: " + utf8_text(utf8_);
        case Kind::Serialize:
            return "A serialization error occured: " + message_;
        case Kind::Deserialize:
            return "A deserialization error occured: " + message_;
        case Kind::Conversion:
            return "A user generated conversion error occured: " + message_;
    }
    return {};
}

std::string Error::diagnostic() const {
    std::string out(kind_name(kind_));
    switch (kind_) {
        case Kind::Io:
            // The I/O error is always the short input, of the unexpected-end kind.
            out += "(Error { kind: UnexpectedEof, message: ";
            quote(out, message_);
            out += " })";
            break;
        case Kind::InvalidBoolValue:
            out += fmt::format("({})", byte_);
            break;
        case Kind::Utf8Error:
            out += fmt::format(
                "(Utf8Error {{ valid_up_to: {}, error_len: {} }})", utf8_.valid_up_to,
                utf8_.error_len ? fmt::format("Some({})", *utf8_.error_len) : std::string("None"));
            break;
        case Kind::Serialize:
        case Kind::Deserialize:
        case Kind::Conversion:
            out.push_back('(');
            quote(out, message_);
            out.push_back(')');
            break;
        default:
            break;
    }
    return out;
}

std::string_view Error::kind_name(Kind k) {
    switch (k) {
        case Kind::Io:
            return "Io";
        case Kind::InvalidBoolValue:
            return "InvalidBoolValue";
        case Kind::InvalidIntegerEncoding:
            return "InvalidIntegerEncoding";
        case Kind::IntegerOverflow:
            return "IntegerOverflow";
        case Kind::InvalidPath:
            return "InvalidPath";
        case Kind::InvalidCharEncoding:
            return "InvalidCharEncoding";
        case Kind::Utf8Error:
            return "Utf8Error";
        case Kind::Serialize:
            return "Serialize";
        case Kind::Deserialize:
            return "Deserialize";
        case Kind::Conversion:
            return "Conversion";
    }
    return {};
}

engine::Error to_engine(Error e) {
    return engine::Error::make(ErrorKind::Revision, std::make_shared<const Fault>(std::move(e)));
}

const Error* error_of(const engine::Error& e) {
    if (!e.is(ErrorKind::Revision) || e.field_count() == 0) return nullptr;
    auto* f = dynamic_cast<const Fault*>(e.detail(0));
    return f ? &f->err : nullptr;
}

}  // namespace engine::revision
