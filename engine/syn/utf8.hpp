#pragma once
// UTF-8 decoding shared by the lexer and the error renderer.
// Query text arrives as bytes, so nothing here assumes it is valid: every function
// stays inside the view it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::syn::utf8 {

enum class DecodeStatus : uint8_t {
    Ok,
    // Not a well-formed sequence (overlong forms, surrogates and values above U+10FFFF
    // included); `len` is the length of its maximal well-formed prefix, at least 1.
    Invalid,
    // A well-formed prefix that the end of the text cut short; `len` covers it.
    Truncated,
};

struct Decoded {
    char32_t ch = 0;
    uint32_t len = 0;
    DecodeStatus status = DecodeStatus::Ok;
    bool ok() const noexcept { return status == DecodeStatus::Ok; }
};

// Decodes the character that starts at `pos` (< text.size()).
Decoded decode(std::string_view text, size_t pos) noexcept;

void append(std::string& out, char32_t ch);

// The Unicode White_Space property.
bool is_white_space(char32_t ch) noexcept;

// Characters in `text`, each ill-formed sequence counting as one (as U+FFFD would).
size_t count_chars(std::string_view text) noexcept;

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid(std::string_view text);
// Appends `text` to `out` as to_valid gives it, but only the characters from its start that
// fit whole in `max_bytes` bytes of what is appended.
void append_valid(std::string& out, std::string_view text, size_t max_bytes);

}  // namespace engine::syn::utf8
