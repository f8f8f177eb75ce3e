/*
 * Refuses a missing or malformed Authorization header first, so only a well-formed bearer value
 * reaches the state's token comparison.
 */
#include "main/app/bearer.hpp"

#include <algorithm>
#include <string_view>

#include "main/app/app_state.hpp"

namespace tracker {

bool bearer_authorized(const AppState& state, const http::Request& req) {
    constexpr std::string_view kScheme = "Bearer ";
    auto value = req.header("Authorization");
    if (!value) return false;
    bool visible = std::all_of(value->begin(), value->end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 32 && b <= 126);
    });
    if (!visible || !value->starts_with(kScheme)) return false;
    // With "Bearer  abc" (two blanks) the seven-byte scheme is cut and " abc" is compared, its
    // leading blank included.
    return state.token_matches(value->substr(kScheme.size()));
}

}  // namespace tracker
