#pragma once
// The reserved words of the language. Declaration order is fixed (the payload byte of a
// keyword token is the variant's index).

#include <cstdint>
#include <string_view>

namespace engine::syn {

enum class Keyword : uint8_t {
#define QVR_KEYWORD(variant, text) variant,
#include "engine/syn/lexer/keyword_list.inc"
#undef QVR_KEYWORD
};

inline constexpr size_t kKeywordCount = 0
#define QVR_KEYWORD(variant, text) +1
#include "engine/syn/lexer/keyword_list.inc"
#undef QVR_KEYWORD
    ;

// Canonical text used in messages: "SELECT", "DOC_IDS_CACHE", "true", "fn".
std::string_view as_str(Keyword k) noexcept;

}  // namespace engine::syn
