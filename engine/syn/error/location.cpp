/*
 * Turns byte offsets into line and column pairs by scanning the source for line breaks. The work
 * exists in two forms: a plain one for short sources, and one that asks a sql::Watch before it
 * reads each block, built on the long_source passes at the top. Both are meant to give the same
 * answer, so a change to one has to be carried over to the other. In the watched form an empty
 * optional, or a set `stopped`, means that the statement must stop; npos or an empty `at` means
 * only that nothing was found.
 */
#include "engine/syn/error/location.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/syn/error/long_source.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::syn::long_source {
namespace {

constexpr size_t kBlock = size_t{1} << 16;

// Charges the watch for `bytes` of text; the added 1 makes even a block smaller than one step cost
// something. False means stop.
bool counted(sql::Watch& watch, size_t bytes) {
    return watch.keep_going(1 + bytes / sql::kTextBytesPerStep);
}

}  // namespace

// `look` is the position at which the watch is asked again, so the question comes about once per
// block and not per character. For eight ASCII letters and one two-byte character, the first 8
// bytes go in one step and the last 2 through decode, giving 9.
std::optional<size_t> count_chars(std::string_view text, sql::Watch& watch) {
    size_t n = 0;
    size_t i = 0;
    size_t look = 0;
    while (i < text.size()) {
        if (i >= look) {
            if (!counted(watch, kBlock)) return std::nullopt;
            look = i + kBlock;
        }
        // Eight characters of ASCII at once.
        if (i + 8 <= text.size()) {
            // Copying with memcpy allows any alignment. The mask tests the top bit of every byte,
            // so the byte order of the machine does not matter.
            uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                n += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : utf8::decode(text, i).len;
        ++n;
    }
    return n;
}

// A break is a single byte, so none can be split between two blocks.
std::optional<size_t> count_breaks(std::string_view text, sql::Watch& watch) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); at += kBlock) {
        if (!counted(watch, kBlock)) return std::nullopt;
        const std::string_view block = text.substr(at, kBlock);
        n += static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
    }
    return n;
}

std::optional<size_t> find_break(std::string_view text, size_t from, sql::Watch& watch) {
    for (size_t at = from; at < text.size(); at += kBlock) {
        if (!counted(watch, kBlock)) return std::nullopt;
        const size_t n = std::min(kBlock, text.size() - at);
        if (const void* p = std::memchr(text.data() + at, '\n', n))
            return static_cast<size_t>(static_cast<const char*>(p) - text.data());
    }
    return npos;
}

std::optional<size_t> last_break_before(std::string_view text, size_t end, sql::Watch& watch) {
    end = std::min(end, text.size());
    while (end > 0) {
        if (!counted(watch, kBlock)) return std::nullopt;
        // Blocks are read from the back: with `end` at 70000 the first is [4464, 70000) and the
        // next [0, 4464).
        const size_t from = end > kBlock ? end - kBlock : 0;
        if (const void* p = ::memrchr(text.data() + from, '\n', end - from))
            return static_cast<size_t>(static_cast<const char*>(p) - text.data());
        end = from;
    }
    return npos;
}

std::optional<size_t> segment_start(std::string_view text, size_t index, sql::Watch& watch) {
    for (size_t at = 0; index > 0 && at < text.size(); at += kBlock) {
        if (!counted(watch, kBlock)) return std::nullopt;
        const std::string_view block = text.substr(at, kBlock);
        const auto breaks = static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
        if (breaks < index) {
            index -= breaks;
            continue;
        }
        // Needs no bound, because this block holds at least `index` breaks. In "a\nb\nc" with
        // index 2 the second break is at 3, so the result is 4.
        for (size_t i = 0;; ++i)
            if (block[i] == '\n' && --index == 0) return at + i + 1;
    }
    // `index` is 0 here only if it came in as 0: skipping a block always leaves at least 1 to
    // find.
    return index == 0 ? 0 : npos;
}

}  // namespace engine::syn::long_source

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

// Where a walk resumes. Both fields describe the same line and must change together, or the line
// numbers drift from the text.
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
            // The cursor goes back to the previous line, not to the current one: a second walk for
            // a target on this same break needs that line as its `prev`.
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
    // Also reached for a target on the final break, since no line follows it; callers then use the
    // end of the source.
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
    // rfind includes the position it is given, hence the -1. For a source of just "\n" `body_end`
    // is 0 and the subtraction would wrap, so that case is taken first.
    const size_t prev_nl = body_end == 0 ? std::string_view::npos : s.rfind('\n', body_end - 1);
    const size_t start = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
    size_t end = body_end;
    if (final_break && end > start && s[end - 1] == '\r') --end;
    // An empty last line still gets column 1. For "a\nb\n" there are 2 lines, the last starts at 2
    // and has one character, giving 2:1 and 2:2.
    const size_t c = std::max<size_t>(utf8::count_chars(s.substr(start, end - start)), 1);
    return {Location{lines, c}, Location{lines, c + 1}};
}

// For "ab\ncd" with offset 1 and length 3, the start is 1:2 and the end, at byte 4, is 2:2.
std::pair<Location, Location> Location::span_range(std::string_view s, Span span) {
    if (s.size() <= span.offset) return source_end_range(s);
    Cursor cur;
    const auto start = locate(s, span.offset, cur);
    if (!start) return source_end_range(s);
    // Resumes at the line of the start. The end is never before the start, so the walk begins at
    // or before its target as `locate` requires.
    const auto end = locate(s, static_cast<size_t>(span.offset) + span.length, cur);
    // A span reaching the end of the source keeps its own start: in "ab\ncd" an end at byte 5 lies
    // on no line and becomes 2:3.
    if (!end) return {*start, source_end_range(s).second};
    return {*start, *end};
}

namespace {

// `locate` over a long source, each line and the characters counted on `watch`: `stopped` once
// the statement must stop.
struct Located {
    // Kept apart from an empty `at`, because callers give up on a stop but fall back to the
    // source's end when the lines run out.
    bool stopped = false;
    std::optional<Location> at;
};

Located locate(std::string_view s, size_t target, Cursor& cur, sql::Watch& watch) {
    std::optional<Line> prev;
    Cursor at = cur;
    while (at.start < s.size()) {
        // Asked once per line as well, on top of the blocks counted by `find_break`.
        if (!watch.keep_going()) return {true, {}};
        const std::optional<size_t> nl = long_source::find_break(s, at.start, watch);
        if (!nl) return {true, {}};
        // Starts out as a last line without a break: `next` is the source's size, which ends the
        // loop after this line.
        Line line{at.start, s.size(), s.size()};
        if (*nl != long_source::npos) {
            line.end = *nl;
            if (line.end > line.start && s[line.end - 1] == '\r') --line.end;
            line.next = *nl + 1;
        }
        if (target < line.start) {
            if (!prev) return {false, Location{at.line_no, 1}};
            cur = Cursor{at.line_no - 1, prev->start};
            const auto n =
                long_source::count_chars(s.substr(prev->start, prev->end - prev->start), watch);
            if (!n) return {true, {}};
            return {false, Location{at.line_no - 1, *n + 1}};
        }
        if (target < line.end) {
            cur = at;
            const auto col =
                long_source::count_chars(s.substr(line.start, target - line.start), watch);
            if (!col) return {true, {}};
            return {false, Location{at.line_no, *col + 1}};
        }
        prev = line;
        at = Cursor{at.line_no + 1, line.next};
    }
    return {};
}

}  // namespace

std::optional<std::pair<Location, Location>> Location::source_end_range(std::string_view s,
                                                                        sql::Watch& watch) {
    if (s.size() <= kShortSource) return source_end_range(s);
    const std::optional<size_t> breaks = long_source::count_breaks(s, watch);
    if (!breaks) return std::nullopt;
    // The source is longer than kShortSource here, so it has a last byte to read.
    const bool final_break = s.back() == '\n';
    const size_t lines = *breaks + (final_break ? 0 : 1);
    const size_t body_end = final_break ? s.size() - 1 : s.size();
    // This search excludes `body_end` itself, so it needs neither the -1 nor the zero check of the
    // plain form.
    const std::optional<size_t> prev_nl = long_source::last_break_before(s, body_end, watch);
    if (!prev_nl) return std::nullopt;
    const size_t start = *prev_nl == long_source::npos ? 0 : *prev_nl + 1;
    size_t end = body_end;
    if (final_break && end > start && s[end - 1] == '\r') --end;
    const std::optional<size_t> n = long_source::count_chars(s.substr(start, end - start), watch);
    if (!n) return std::nullopt;
    const size_t c = std::max<size_t>(*n, 1);
    return std::pair{Location{lines, c}, Location{lines, c + 1}};
}

std::optional<std::pair<Location, Location>> Location::span_range(std::string_view s, Span span,
                                                                  sql::Watch& watch) {
    if (s.size() <= kShortSource) return span_range(s, span);
    if (s.size() <= span.offset) return source_end_range(s, watch);
    Cursor cur;
    // `cur` is shared by both walks, so the start has to be located first.
    const Located start = locate(s, span.offset, cur, watch);
    if (start.stopped) return std::nullopt;
    if (!start.at) return source_end_range(s, watch);
    const Located end = locate(s, static_cast<size_t>(span.offset) + span.length, cur, watch);
    if (end.stopped) return std::nullopt;
    if (!end.at) {
        // Only the second half of the tail is used, as the start was already found.
        const auto tail = source_end_range(s, watch);
        if (!tail) return std::nullopt;
        return std::pair{*start.at, tail->second};
    }
    return std::pair{*start.at, *end.at};
}

}  // namespace engine::syn
