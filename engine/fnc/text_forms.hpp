#pragma once
// Text forms that the string predicates decide and other families reuse.

#include <string_view>

namespace engine::fnc::string::forms {
// Dotted decimal, four parts of 0..255 without leading zeros.
bool ipv4(std::string_view s);
// The colon forms of an IPv6 address, an IPv4 tail allowed; no zone, no brackets.
bool ipv6(std::string_view s);
// An e-mail address under the rules of `string::is::email`.
bool email(std::string_view s);
}  // namespace engine::fnc::string::forms
