/*
 * Maps a keyword to its text by index, using an array built from the same list as the enum, so
 * both share one order.
 */
#include "engine/syn/lexer/keyword.hpp"

namespace engine::syn {
namespace {

constexpr std::string_view kTexts[] = {
#define QVR_KEYWORD(variant, text) text,
#include "engine/syn/lexer/keyword_list.inc"
#undef QVR_KEYWORD
};
static_assert(std::size(kTexts) == 248);

}  // namespace

std::string_view as_str(Keyword k) noexcept {
    const auto i = static_cast<size_t>(k);
    return i < std::size(kTexts) ? kTexts[i] : std::string_view("?");
}

}  // namespace engine::syn
