#pragma once
// The request header block as the client sent it. The HTTP parser trims the blanks around every
// field value; the bearer check compares the Authorization value byte for byte, so the server
// keeps the block the parser read and takes that one value from it.

#include <optional>
#include <string>
#include <string_view>

namespace tracker::http {

// Where the header block that starts `bytes` ends (just past its empty line), or none when the
// empty line has not come yet.
std::optional<size_t> header_block_end(std::string_view bytes);

// The value of the first field called `name` (compared without regard to case) in a header
// block, request line first: the blanks after the colon dropped, everything else as sent up to
// the line end, trailing blanks included. Continuation lines belong to the value, with the line
// ends that introduce them. None when no field has that name.
std::optional<std::string_view> raw_field_value(std::string_view block, std::string_view name);

// The request target's path (before any "?") of a header block's request line; empty when the
// line has no target.
std::string_view request_path(std::string_view block);

// Replaces every control byte (below 32 but the tab, and 127) in the value of the first field
// called `name` with a visible one; whether there was any. Line ends that continue the value
// stay.
bool mask_control_bytes(std::string& block, std::string_view name);

}  // namespace tracker::http
