/*
 * Fills the embedded page's constants by exact text replacement on a copy; a constant whose text
 * differs from the one searched for keeps its value.
 */
#include "main/assets.hpp"

#include <fmt/format.h>

namespace tracker::assets {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Skips the inserted text: with port 3000 it equals the searched text and would be found
        // again forever.
        pos += to.size();
    }
}

}  // namespace

std::string get_index(uint16_t port, int64_t retention) {
    std::string page(index_html());
    replace_all(page, "const API_URL = `http://${window.location.hostname}:3000`;",
                fmt::format("const API_URL = `http://${{window.location.hostname}}:{}`;", port));
    replace_all(page, "const WS_URL = `ws://${window.location.hostname}:3000`;",
                fmt::format("const WS_URL = `ws://${{window.location.hostname}}:{}`;", port));
    replace_all(page, "const RETENTION_DAYS = 10;", fmt::format("const RETENTION_DAYS = {};", retention));
    return page;
}

}  // namespace tracker::assets
