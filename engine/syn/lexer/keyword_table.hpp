#pragma once
// The keyword table: identifier-shaped words that lex as keyword, algorithm, language,
// distance or vector-type tokens. Lookup is ASCII case-insensitive over the whole word,
// allocates nothing and costs one hash and, almost always, one comparison.

#include <optional>
#include <span>
#include <string_view>

#include "engine/syn/lexer/token.hpp"

namespace engine::syn {

struct KeywordEntry {
    std::string_view text;
    TokenKind kind;
};

// The kind that `word` stands for, or nothing (also for any non-ASCII word).
std::optional<TokenKind> lookup_keyword(std::string_view word) noexcept;

// Every entry of the table, in its declared order.
std::span<const KeywordEntry> keyword_entries() noexcept;

}  // namespace engine::syn
