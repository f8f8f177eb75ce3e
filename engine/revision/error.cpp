/*
 * Builds the errors of the revision format, renders them as text or as a structured dump, and
 * carries them inside the engine's general error. The factories fix the kind and fill the one
 * payload that kind uses: a message, a byte or a UTF-8 fault. text() and debug_fmt then switch on
 * the kind to pick that payload. to_engine wraps a finished error as a detail field, and error_of
 * finds it again.
 */
#include "engine/revision/error.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "engine/err/dump.hpp"

namespace engine::revision {
namespace {

constexpr std::string_view kShortInput = "failed to fill whole buffer";

// The engine error's field: shows the error's text, and its diagnostic form in dumps.
class Fault final : public ErrorDetail {
  public:
    explicit Fault(Error e) : err(std::move(e)) {}
    std::string render() const override { return err.text(); }
    // Forwards to the debug_fmt overload for Error, so a wrapped error dumps just as a bare one
    // does.
    bool write_dump(dump::Sink& s) const override { return debug_fmt(s, err); }
    Error err;
};

}  // namespace

Error Error::short_input() {
    return Error(Kind::Io, std::string(kShortInput));
}

// The offending byte is kept apart from any message: text() leaves it out, and only the dump shows
// it.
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

// A revision error is a Deserialize error with a fixed wording, not a kind of its own. Revision 7
// of Node gives "Invalid revision `7` for type `Node`", which text() prefixes with its
// deserialization sentence.
Error Error::invalid_revision(uint64_t revision, std::string_view type) {
    return deserialize(fmt::format("Invalid revision `{}` for type `{}`", revision, type));
}

// The revision is part of the message because the set of known indexes can differ between
// revisions of one enum.
Error Error::invalid_discriminant(uint64_t index, std::string_view type, uint64_t revision) {
    return deserialize(fmt::format("Invalid discriminant `{}` for enum `{}` revision `{}`", index,
                                   type, revision));
}

std::string utf8_text(const Error::Utf8& e) {
    return utf8_fault_text(e);
}

std::string Error::text() const {
    // The switch has no default, so a compiler can warn when a new kind lacks its text. The
    // wording, spelling included, is visible to whoever reads or compares these messages.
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
    // Reached only when kind_ holds a value outside the enumerators; the text is then empty.
    return {};
}

std::string Error::diagnostic() const {
    return dump::to_dump(*this);
}

namespace {

// The I/O error a reader raises is always the short input, of the unexpected-end kind.
struct IoDump {
    std::string_view message;
};
// The kind is a constant here because Io errors carry only a message; it goes out as a Raw value,
// unlike the message beside it.
bool debug_fmt(dump::Sink& s, IoDump io) {
    return dump::RecordDump(s, "Error")
        .field("kind", dump::Raw{"UnexpectedEof"})
        .field("message", io.message)
        .finish();
}

struct Utf8Dump {
    // A reference, not a copy, so this wrapper must not outlive the error it shows.
    const Error::Utf8& fault;
};
bool debug_fmt(dump::Sink& s, Utf8Dump u) {
    return dump::RecordDump(s, "Utf8Error")
        .field("valid_up_to", u.fault.valid_up_to)
        .field("error_len", u.fault.error_len)
        .finish();
}

}  // namespace

bool debug_fmt(dump::Sink& s, const Error& e) {
    // The kind's name heads the dump, and at most one field follows. An Io or UTF-8 fault nests as
    // a record of its own, while a byte or a message goes in directly.
    dump::TupleDump t(s, Error::kind_name(e.kind()));
    switch (e.kind()) {
        case Error::Kind::Io:
            t.field(IoDump{e.message()});
            break;
        case Error::Kind::InvalidBoolValue:
            t.field(e.byte());
            break;
        case Error::Kind::Utf8Error:
            t.field(Utf8Dump{e.utf8_error()});
            break;
        case Error::Kind::Serialize:
        case Error::Kind::Deserialize:
        case Error::Kind::Conversion:
            t.field(e.message());
            break;
        // The remaining kinds, such as IntegerOverflow, have no payload, so their name stands
        // without a field.
        default:
            break;
    }
    return t.finish();
}

// These names appear in dumps, so renaming an enumerator does not change the output unless its
// string here changes too.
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
    // The error is moved into a shared, immutable Fault, which becomes field 0, the place where
    // error_of looks.
    return engine::Error::make(ErrorKind::Revision, std::make_shared<const Fault>(std::move(e)));
}

const Error* error_of(const engine::Error& e) {
    // The count is checked first, since a Revision error without fields has no detail 0 to ask
    // for.
    if (!e.is(ErrorKind::Revision) || e.field_count() == 0) return nullptr;
    // The cast yields null when field 0 is some other detail type, and the caller then gets null
    // as well. Otherwise the result points into the Fault, so it is valid only as long as that
    // detail lives.
    auto* f = dynamic_cast<const Fault*>(e.detail(0));
    return f ? &f->err : nullptr;
}

}  // namespace engine::revision
