#pragma once
// Text patches between two strings: the hunk form a `change` operation of a JSON Patch carries.
// Positions and lengths count Unicode characters. Each hunk opens with
// "@@ -start,length +start,length @@" and lists its pieces, one per line, marked " " (context),
// "-" (deleted) or "+" (inserted), percent-encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"

namespace engine::sql {

class Watch;

// The patch text that turns `old_text` into `new_text`; empty when they are equal. Both are
// valid UTF-8. The work, quadratic in the texts at worst, is counted on `watch`: the watch's
// error (`QueryTimedout`, `QueryCancelled`) once the statement must stop, else the patch.
Result<std::string> make_text_patch(std::string_view old_text, std::string_view new_text,
                                    Watch& watch);
// The same with the work bounded too, by `budget` steps, which is left with the steps not
// taken: none once they are all taken, where the caller replaces the text whole instead.
Result<std::optional<std::string>> make_text_patch(std::string_view old_text,
                                                   std::string_view new_text, Watch& watch,
                                                   uint64_t& budget);
// The same with no bound. Never fails.
std::string make_text_patch(std::string_view old_text, std::string_view new_text);

// `text` with the hunks of `patch` applied. Hunks are placed near their recorded positions by
// fuzzy matching; one that cannot be placed is skipped. `InvalidPatch` with "InvalidInput"
// (an unreadable header, a bad escape or UTF-8) or "MalformedPatch" (a line with an unknown
// mark) when the patch cannot be read. The work, hunks times the text at worst, is counted on
// `watch`: its error (`QueryTimedout`, `QueryCancelled`) once the statement must stop.
Result<std::string> apply_text_patch(std::string_view patch, std::string_view text, Watch& watch);
// The same with no bound.
Result<std::string> apply_text_patch(std::string_view patch, std::string_view text);

}  // namespace engine::sql
