#pragma once
// Errors of the key form's writer and reader. Callers receive them as the engine errors
// Encode ("Key encoding error: ...") and Decode ("Key decoding error: ..."), which keep the
// original error so that it can still be inspected.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/err/error.hpp"

namespace engine::ordalex {

// The reader's error. Its display form is `text()`.
class Error {
  public:
    enum class Kind : uint8_t {
        DeserializeAnyUnsupported,
        UnexpectedEof,
        InvalidUtf8,
        Message,
        Io
    };
    // The two I/O errors the reader raises; both are of the unexpected-end kind.
    enum class Io : uint8_t { ShortRead, EndOfInput };

    static Error deserialize_any_unsupported() { return Error(Kind::DeserializeAnyUnsupported); }
    static Error unexpected_eof() { return Error(Kind::UnexpectedEof); }
    static Error invalid_utf8() { return Error(Kind::InvalidUtf8); }
    static Error message(std::string text);
    static Error io(Io which);

    Kind kind() const noexcept { return kind_; }
    // Meaningful for Kind::Io only.
    Io io_kind() const noexcept { return io_; }
    bool is_unexpected_end() const noexcept { return kind_ == Kind::Io; }
    std::string_view text() const;

  private:
    explicit Error(Kind kind) : kind_(kind) {}
    Kind kind_;
    Io io_ = Io::ShortRead;
    std::string message_;
};

namespace encode {

// The writer's error. Io exists for outputs that can fail; an in-memory buffer never does.
class Error {
  public:
    enum class Kind : uint8_t { Message, Io };

    static Error message(std::string text) { return Error(Kind::Message, std::move(text)); }
    static Error io(std::string text) { return Error(Kind::Io, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    std::string_view text() const noexcept { return text_; }

  private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace encode

// Decode and Encode engine errors carrying the reader's or the writer's error.
engine::Error to_engine(Error e);
engine::Error to_engine(encode::Error e);

// The reader's or writer's error inside an engine error, or null when it holds none.
const Error* reader_error(const engine::Error& e);
const encode::Error* writer_error(const engine::Error& e);

}  // namespace engine::ordalex
