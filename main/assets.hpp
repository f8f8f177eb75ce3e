#pragma once
// The dashboard page and its three scripts, embedded in the executable.

#include <cstdint>
#include <string>
#include <string_view>

namespace tracker::assets {

std::string_view index_html();
std::string_view chart_js();
std::string_view tailwind_js();
std::string_view qrcode_js();

// The page with the listening port and the retention written into its constants.
std::string get_index(uint16_t port, int64_t retention);

}  // namespace tracker::assets
