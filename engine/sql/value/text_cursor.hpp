#pragma once
// The cursor shared by the datetime and duration text readers, with their error builders.

#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value/duration.hpp"

namespace engine::sql::detail {

template <typename T>
struct TextCursor {
    std::string_view text;
    size_t pos;
    size_t token_start;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }

    TextRead<T> fail(std::string message, std::optional<TextSpan> span) const {
        TextRead<T> r;
        r.end = pos;
        r.error = TextReadError{std::move(message), span, {}, std::nullopt};
        return r;
    }
    TextRead<T> fail_utf8() const { return fail(std::string(kInvalidUtf8), std::nullopt); }

    // Consumes the character at `pos`; false when it is not valid UTF-8.
    bool take_char(std::string_view& ch) {
        size_t n = utf8_char_len(text, pos);
        if (n == 0) return false;
        ch = text.substr(pos, n);
        pos += n;
        return true;
    }

    // Requires the character `c` next; nothing on success.
    std::optional<TextRead<T>> expect(char c) {
        if (at_end()) {
            return fail(std::string("Unexpected end of file, expected character `") + c + "`",
                        TextSpan{token_start, text.size()});
        }
        size_t at = pos;
        std::string_view ch;
        if (!take_char(ch)) return fail_utf8();
        if (ch.size() == 1 && ch[0] == c) return std::nullopt;
        return fail("Unexpected character `" + std::string(ch) + "` expected `" + c + "`", TextSpan{at, pos});
    }
};

}  // namespace engine::sql::detail
