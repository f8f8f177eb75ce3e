#pragma once
// Cutting a text into tokens by the analyzer's tokenizers. Each token is a non-empty range of
// the text with its byte and character positions; filters may give a token a term of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::idx::ft {

struct TextToken {
    uint32_t byte_start = 0;
    uint32_t byte_end = 0;
    uint32_t char_start = 0;
    uint32_t term_start = 0;
    uint32_t char_end = 0;
    uint32_t term_len = 0;
    // Set for a token whose term a filter replaced; otherwise the term is the text's range.
    std::optional<std::string> owned;

    // The token's term; a range outside the text is an analyzer error.
    Result<std::string_view> term(std::string_view text) const {
        if (owned) return std::string_view(*owned);
        if (byte_start < text.size() && byte_end <= text.size())
            return text.substr(byte_start, byte_end - byte_start);
        return out_of_range(text);
    }
    bool is_empty() const { return owned ? owned->empty() : char_start == char_end; }

  private:
    Error out_of_range(std::string_view text) const;
};

struct Tokens {
    std::string text;
    std::vector<TextToken> list;

    // The terms as an array of strings, in token order; each a step on `watch`, when given.
    Result<sql::Value> to_list(sql::Watch* watch = nullptr) const;
};

Tokens tokenize(std::span<const sql::Tokenizer> tokenizers, std::string text);
// The same, each character or run of them a step on `watch`: its error once the statement must
// stop.
Result<Tokens> tokenize(std::span<const sql::Tokenizer> tokenizers, std::string text,
                        sql::Watch& watch);

// A UTF-8 text as its Unicode scalar values, and back; a malformed sequence is U+FFFD.
std::u32string code_points(std::string_view text);
std::string to_utf8(std::u32string_view chars);

}  // namespace engine::idx::ft
