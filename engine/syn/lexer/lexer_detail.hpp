#pragma once
// Helpers shared by the lexer's source files; not part of the lexer's interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/syn/error/syntax_error.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::syn::lexer_detail {

inline constexpr std::string_view kInvalidUtf8 = "Invalid, non valid UTF-8 bytes, in source";
inline constexpr std::string_view kNullByte =
    "Invalid null byte in source, null bytes are not valid NimbralQL characters";

// The UTF-8 error carries no location; a sequence cut by the end may still complete.
inline SyntaxError utf8_error(utf8::DecodeStatus status) {
    SyntaxError e{std::string(kInvalidUtf8)};
    if (status == utf8::DecodeStatus::Truncated) return std::move(e).with_input_exhausted();
    return e;
}

inline SyntaxError null_byte_error(uint32_t start, uint32_t end) {
    return SyntaxError(std::string(kNullByte)).with_span({start, end - start}, Severity::Error);
}

inline std::string char_text(char32_t ch) {
    std::string s;
    utf8::append(s, ch);
    return s;
}

inline SyntaxError at(std::string message, uint32_t start, uint32_t end) {
    return SyntaxError(std::move(message)).with_span({start, end - start}, Severity::Error);
}

// Reads a surrounded identifier's body from `pos` (just after the opening backtick or
// U+27E8) through the closing character. `out` receives the name when not null, so the
// same code validates while lexing and decodes when the parser asks for the name.
// `nul_escapes` reads "\0" as NUL, as strands do under Lexer::set_nul_escapes.
std::optional<SyntaxError> scan_surrounded(std::string_view src, uint32_t& pos, uint32_t start,
                                           bool angle, bool nul_escapes, std::string* out);

}  // namespace engine::syn::lexer_detail
