#include "engine/syn/error/snippet.hpp"

#include <fmt/format.h>

#include "engine/err/dump.hpp"
#include "engine/syn/error/dump.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::syn {
namespace {

// Longer lines are cut so a snippet stays readable in a terminal.
constexpr size_t kMaxOffset = 50;
constexpr size_t kKeptBeforeCaret = 10;
constexpr size_t kMaxChars = 80;

// Byte index after skipping `n` characters of valid UTF-8 from `from`.
size_t skip_chars(std::string_view s, size_t from, size_t n) {
    size_t i = from;
    while (n > 0 && i < s.size()) {
        i += utf8::decode(s, i).len;
        --n;
    }
    return i;
}

// The segment at 0-based `index` when `s` is split at every "\n".
std::string_view segment(std::string_view s, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        const size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    const size_t nl = s.find('\n', start);
    return s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

size_t digits(size_t n) {
    size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

Snippet Snippet::from_source_location(std::string_view source, Location start, Location end,
                                      std::optional<std::string_view> label, Severity kind) {
    Snippet sn;
    const std::string line = utf8::to_valid(start.line >= 1 ? segment(source, start.line - 1) : "");
    const std::string_view text = line;

    // Leading white space, but never the character at the error column.
    const size_t before = start.column >= 1 ? start.column - 1 : 0;
    size_t stripped = 0;
    size_t begin = 0;
    while (stripped < before && begin < text.size()) {
        const auto d = utf8::decode(text, begin);
        if (!utf8::is_white_space(d.ch)) break;
        begin += d.len;
        ++stripped;
    }
    size_t offset = before - stripped;
    size_t stop = begin;
    if (begin >= text.size()) {
        offset = 0;
    } else {
        // Trailing white space.
        for (size_t i = begin; i < text.size();) {
            const auto d = utf8::decode(text, i);
            i += d.len;
            if (!utf8::is_white_space(d.ch)) stop = i;
        }
    }
    std::string_view kept = text.substr(begin, stop - begin);

    bool cut_start = false;
    if (offset > kMaxOffset) {
        kept.remove_prefix(skip_chars(kept, 0, offset - kKeptBeforeCaret));
        offset = kKeptBeforeCaret;
        cut_start = true;
    }
    bool cut_end = false;
    if (utf8::count_chars(kept) > kMaxChars) {
        kept = kept.substr(0, skip_chars(kept, 0, cut_start ? kMaxChars - 6 : kMaxChars - 3));
        cut_end = true;
    }

    sn.source = std::string(kept);
    sn.truncation = cut_start ? (cut_end ? LineCut::Both : LineCut::Start)
                              : (cut_end ? LineCut::End : LineCut::None);
    sn.location = start;
    sn.offset = offset;
    sn.length = start.line == end.line && end.column > start.column ? end.column - start.column
                : start.line == end.line                            ? 0
                                                                    : 1;
    if (label) sn.label = std::string(*label);
    sn.kind = kind;
    return sn;
}

void Snippet::render_into(std::string& out) const {
    const size_t w = digits(location.line);
    const bool cut_start = truncation == LineCut::Start || truncation == LineCut::Both;
    const bool cut_end = truncation == LineCut::End || truncation == LineCut::Both;
    const std::string pad(w, ' ');
    fmt::format_to(std::back_inserter(out), "{}--> [{}:{}]\n", pad, location.line, location.column);
    fmt::format_to(std::back_inserter(out), "{} |\n", pad);
    fmt::format_to(std::back_inserter(out), "{:>{}} | {}{}{}\n", location.line, w,
                   cut_start ? "..." : "", source, cut_end ? "..." : "");
    out += pad;
    out += " | ";
    out.append(offset + (cut_start ? 3 : 0), ' ');
    out.append(length, '^');
    out += ' ';
    if (label) out += *label;
}

std::string Snippet::render() const {
    std::string out;
    render_into(out);
    return out;
}

namespace {

// The cut and the kind dump as their bare names.
struct Unit {
    std::string_view name;
};
bool debug_fmt(engine::dump::Sink& s, Unit u) {
    return s.write_str(u.name);
}

}  // namespace

bool debug_fmt(engine::dump::Sink& s, const Location& l) {
    return engine::dump::RecordDump(s, "Location")
        .field("line", l.line)
        .field("column", l.column)
        .finish();
}

bool debug_fmt(engine::dump::Sink& s, const Snippet& sn) {
    return engine::dump::RecordDump(s, "Snippet")
        .field("source", sn.source)
        .field("truncation", Unit{name(sn.truncation)})
        .field("location", sn.location)
        .field("offset", sn.offset)
        .field("length", sn.length)
        .field("label", sn.label)
        .field("kind", Unit{name(sn.kind)})
        .finish();
}

std::string Snippet::dump() const {
    return engine::dump::to_dump(*this);
}

std::string_view name(LineCut c) noexcept {
    switch (c) {
        case LineCut::None:
            return "None";
        case LineCut::Start:
            return "Start";
        case LineCut::End:
            return "End";
        case LineCut::Both:
            return "Both";
    }
    return "?";
}

std::string_view name(Severity s) noexcept {
    return s == Severity::Suggestion ? "Suggestion" : "Error";
}

}  // namespace engine::syn
