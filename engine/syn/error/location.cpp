#include "engine/syn/error/location.hpp"

#include <algorithm>
#include <optional>

#include "engine/syn/utf8.hpp"

namespace engine::syn {
namespace {

struct Line {
    size_t start;  // first byte
    size_t end;    // one past the last byte, line break excluded
    size_t next;   // first byte of the following segment
};

// The line that starts at `start`, or nothing: an empty segment after a final "\n" (or
// an empty source) is not a line.
std::optional<Line> line_at(std::string_view s, size_t start) {
    if (start >= s.size()) return std::nullopt;
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) return Line{start, s.size(), s.size()};
    size_t end = nl;
    if (end > start && s[end - 1] == '\r') --end;
    return Line{start, end, nl + 1};
}

size_t chars(std::string_view s, const Line& l) {
    return utf8::count_chars(s.substr(l.start, l.end - l.start));
}

struct Cursor {
    size_t line_no = 1;
    size_t start = 0;
};

// Walks the lines from `cur` to the one holding `target`; on success `cur` names the line
// where the location was found. Nothing when the lines run out.
std::optional<Location> locate(std::string_view s, size_t target, Cursor& cur) {
    std::optional<Line> prev;
    Cursor at = cur;
    while (auto line = line_at(s, at.start)) {
        if (target < line->start) {
            // On the line break of the previous line. (A walk starts at or before its
            // target, so there is always one; the fallback only keeps this total.)
            if (!prev) return Location{at.line_no, 1};
            cur = Cursor{at.line_no - 1, prev->start};
            return Location{at.line_no - 1, chars(s, *prev) + 1};
        }
        if (target < line->end) {
            cur = at;
            // Characters that start before the target; one cut by it counts as well.
            const size_t col = utf8::count_chars(s.substr(line->start, target - line->start));
            return Location{at.line_no, col + 1};
        }
        prev = line;
        at = Cursor{at.line_no + 1, line->next};
    }
    return std::nullopt;
}

}  // namespace

std::pair<Location, Location> Location::source_end_range(std::string_view s) {
    if (s.empty()) return {Location{1, 1}, Location{1, 2}};
    const size_t breaks = static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
    const bool final_break = s.back() == '\n';
    const size_t lines = breaks + (final_break ? 0 : 1);
    // The last line: the segment before the final break, or the text after the last one.
    const size_t body_end = final_break ? s.size() - 1 : s.size();
    const size_t prev_nl = body_end == 0 ? std::string_view::npos : s.rfind('\n', body_end - 1);
    const size_t start = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
    size_t end = body_end;
    if (final_break && end > start && s[end - 1] == '\r') --end;
    const size_t c = std::max<size_t>(utf8::count_chars(s.substr(start, end - start)), 1);
    return {Location{lines, c}, Location{lines, c + 1}};
}

std::pair<Location, Location> Location::span_range(std::string_view s, Span span) {
    if (s.size() <= span.offset) return source_end_range(s);
    Cursor cur;
    const auto start = locate(s, span.offset, cur);
    if (!start) return source_end_range(s);
    const auto end = locate(s, static_cast<size_t>(span.offset) + span.length, cur);
    if (!end) return {*start, source_end_range(s).second};
    return {*start, *end};
}

}  // namespace engine::syn
