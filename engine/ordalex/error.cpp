/*
 * Turns the reader's and the writer's errors into engine errors and finds them again. `to_engine`
 * moves the error into a shared, immutable Fault, which becomes field 0 of a Decode or Encode
 * error. `reader_error` and `writer_error` go the other way through `fault_of`, which gives null
 * on a mismatch. Display and dump both draw on the stored error's `text()`.
 */
#include "engine/ordalex/error.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include "engine/err/dump.hpp"

namespace engine::ordalex {
namespace {

std::string_view reader_kind_name(Error::Kind k) {
    switch (k) {
        case Error::Kind::DeserializeAnyUnsupported:
            return "DeserializeAnyUnsupported";
        case Error::Kind::UnexpectedEof:
            return "UnexpectedEof";
        case Error::Kind::InvalidUtf8:
            return "InvalidUtf8";
        case Error::Kind::Message:
            return "Message";
        case Error::Kind::Io:
            return "Io";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

// The field of an engine error that holds the original error; the engine error shows its
// text after the catalogue's prefix.
template <typename E>
class Fault final : public ErrorDetail {
  public:
    explicit Fault(E e) : err(std::move(e)) {}
    std::string render() const override { return std::string(err.text()); }
    // Message and Io carry their text; the reader's other kinds are their names alone.
    bool write_dump(dump::Sink& s) const override {
        // Stands for the writer's Io kind; the reader's branch always replaces it.
        std::string_view name = "Io";
        if constexpr (std::is_same_v<E, Error>) {
            name = reader_kind_name(err.kind());
            if (err.kind() != Error::Kind::Message && err.kind() != Error::Kind::Io)
                return s.write_str(name);
        } else if (err.kind() == encode::Error::Kind::Message) {
            name = "Message";
        }
        return dump::TupleDump(s, name).field(err.text()).finish();
    }
    E err;
};

template <typename E>
const E* fault_of(const engine::Error& e, ErrorKind kind) {
    // The count is tested first, so field 0 is asked for only when there is one.
    if (!e.is(kind) || e.field_count() == 0) return nullptr;
    // The kind alone doesn't prove the field's type: a Decode error holding some other detail
    // fails the cast and gives null. The result points into the Fault and is no copy, so it must
    // not outlive it.
    auto* f = dynamic_cast<const Fault<E>*>(e.detail(0));
    return f ? &f->err : nullptr;
}

}  // namespace

Error Error::message(std::string text) {
    Error e(Kind::Message);
    e.message_ = std::move(text);
    return e;
}

Error Error::io(Io which) {
    Error e(Kind::Io);
    e.io_ = which;
    return e;
}

std::string_view Error::text() const {
    switch (kind_) {
        case Kind::DeserializeAnyUnsupported:
            return "ordalex is not a self-describing format";
        case Kind::UnexpectedEof:
            return "Encountered unexpected EOF when deserializing UTF8";
        case Kind::InvalidUtf8:
            return "Attempted to deserialize invalid UTF8";
        case Kind::Message:
            // A view into this object, unlike the literals of the other kinds: it dangles once the
            // Error is destroyed or its message changes.
            return message_;
        case Kind::Io:
            // The short read has a text of its own; the bare error shows its kind's description.
            return io_ == Io::ShortRead ? "failed to fill whole buffer" : "unexpected end of file";
    }
    return {};
}

engine::Error to_engine(Error e) {
    return engine::Error::make(ErrorKind::Decode,
                               std::make_shared<const Fault<Error>>(std::move(e)));
}

engine::Error to_engine(encode::Error e) {
    return engine::Error::make(ErrorKind::Encode,
                               std::make_shared<const Fault<encode::Error>>(std::move(e)));
}

const Error* reader_error(const engine::Error& e) {
    return fault_of<Error>(e, ErrorKind::Decode);
}

const encode::Error* writer_error(const engine::Error& e) {
    return fault_of<encode::Error>(e, ErrorKind::Encode);
}

}  // namespace engine::ordalex
