#pragma once
// The error of writing and reading the versioned record form. Readers and writers hand it
// on inside the engine error Revision ("Versioned error: " and the text below), which keeps
// the original so that it can still be inspected (error_of).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/error.hpp"
#include "engine/err/wrapped.hpp"

namespace engine::revision {

class Error {
  public:
    // In declaration order; the names are those of the diagnostic form.
    enum class Kind : uint8_t {
        Io,
        InvalidBoolValue,
        InvalidIntegerEncoding,
        IntegerOverflow,
        InvalidPath,
        InvalidCharEncoding,
        Utf8Error,
        Serialize,
        Deserialize,
        Conversion,
    };

    // Where a text stops being UTF-8.
    using Utf8 = engine::Utf8Fault;

    // The input ended before a value was complete: the only I/O error a reader raises.
    static Error short_input();
    static Error invalid_bool(uint8_t byte);
    static Error invalid_integer_encoding() { return Error(Kind::InvalidIntegerEncoding); }
    static Error integer_overflow() { return Error(Kind::IntegerOverflow); }
    static Error invalid_path() { return Error(Kind::InvalidPath); }
    static Error invalid_char_encoding() { return Error(Kind::InvalidCharEncoding); }
    static Error utf8(Utf8 e);
    static Error serialize(std::string message);
    static Error deserialize(std::string message);
    static Error conversion(std::string message);

    // "Invalid revision `N` for type `T`".
    static Error invalid_revision(uint64_t revision, std::string_view type);
    // "Invalid discriminant `D` for enum `T` revision `N`".
    static Error invalid_discriminant(uint64_t index, std::string_view type, uint64_t revision);

    Kind kind() const noexcept { return kind_; }
    // The byte of InvalidBoolValue.
    uint8_t byte() const noexcept { return byte_; }
    // The position of Utf8Error.
    const Utf8& utf8_error() const noexcept { return utf8_; }
    // The message of Serialize, Deserialize and Conversion; the I/O error's text for Io.
    std::string_view message() const noexcept { return message_; }

    // The displayed text.
    std::string text() const;
    // The compact diagnostic dump: the variant name, with its payload in parentheses where it
    // has one.
    std::string diagnostic() const;

    static std::string_view kind_name(Kind k);

    bool operator==(const Error&) const = default;

  private:
    explicit Error(Kind kind) : kind_(kind) {}
    Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    uint8_t byte_ = 0;
    Utf8 utf8_;
    std::string message_;
};

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from
// index I".
std::string utf8_text(const Error::Utf8& e);

// The diagnostic dump, compact or multi-line.
bool debug_fmt(dump::Sink& s, const Error& e);

// The engine error Revision carrying `e`.
engine::Error to_engine(Error e);
// The error inside an engine error Revision, or null when it holds none.
const Error* error_of(const engine::Error& e);

}  // namespace engine::revision
