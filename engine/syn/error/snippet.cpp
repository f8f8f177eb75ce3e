#include "engine/syn/error/snippet.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/err/dump.hpp"
#include "engine/syn/error/dump.hpp"
#include "engine/syn/error/long_source.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::syn {
namespace {

// Longer lines are cut so a snippet stays readable in a terminal.
constexpr size_t kMaxOffset = 50;
constexpr size_t kKeptBeforeCaret = 10;
constexpr size_t kMaxChars = 80;
// What a block of bytes read counts for on a watch.
constexpr uint64_t kTextBlockSteps = 1 + (uint64_t{1} << 16) / sql::kTextBytesPerStep;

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

void Snippet::place(bool cut_start, bool cut_end, Location start, Location end, size_t at,
                    std::optional<std::string_view> label_text, Severity severity) {
    truncation = cut_start ? (cut_end ? LineCut::Both : LineCut::Start)
                           : (cut_end ? LineCut::End : LineCut::None);
    location = start;
    offset = at;
    length = start.line == end.line && end.column > start.column ? end.column - start.column
             : start.line == end.line                            ? 0
                                                                 : 1;
    if (label_text) label = std::string(*label_text);
    kind = severity;
}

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
    sn.place(cut_start, cut_end, start, end, offset, label, kind);
    return sn;
}

namespace {

// One character of a line as its valid form (utf8::to_valid) reads it: its bytes, and whether
// it is white space (an ill-formed sequence, read as U+FFFD, is not).
struct Char {
    uint32_t len;
    bool white;
};

bool ascii_white(unsigned char b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

Char unit_at(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {1, ascii_white(b)};
    const utf8::Decoded d = utf8::decode(s, i);
    return {d.len, d.ok() && utf8::is_white_space(d.ch)};
}

// Walks the characters of `s` from `at`, counting them on `watch` a block of bytes at a time.
class Walk {
  public:
    Walk(std::string_view s, size_t at, sql::Watch& watch) : s_(s), at_(at), watch_(watch) {}
    size_t at() const { return at_; }
    bool stopped() const { return stopped_; }
    // The next character, none at the end or once the statement must stop.
    std::optional<Char> next() {
        if (at_ >= s_.size()) return std::nullopt;
        if (at_ >= look_) {
            if (!watch_.keep_going(1 + kLookBytes / sql::kTextBytesPerStep)) {
                stopped_ = true;
                return std::nullopt;
            }
            look_ = at_ + kLookBytes;
        }
        const Char u = unit_at(s_, at_);
        at_ += u.len;
        return u;
    }

  private:
    static constexpr size_t kLookBytes = size_t{1} << 16;
    std::string_view s_;
    size_t at_;
    size_t look_ = 0;
    bool stopped_ = false;
    sql::Watch& watch_;
};

// Where the last character that is not white space ends in `line` from `begin`; `begin` when
// there is none. Read back from the end: an ASCII byte is a character of its own, so the
// characters after one are walked from it, and only the last run outside ASCII is walked.
std::optional<size_t> trimmed_end(std::string_view line, size_t begin, sql::Watch& watch) {
    size_t hi = line.size();
    for (;;) {
        size_t p = hi;
        while (p > begin && ascii_white(static_cast<unsigned char>(line[p - 1]))) {
            --p;
            if ((p & 0xFFFF) == 0 && !watch.keep_going(kTextBlockSteps)) return std::nullopt;
        }
        if (p == begin) return begin;
        if (static_cast<unsigned char>(line[p - 1]) < 0x80) return p;
        size_t q = p - 1;
        while (q > begin && static_cast<unsigned char>(line[q - 1]) >= 0x80) {
            --q;
            if ((q & 0xFFFF) == 0 && !watch.keep_going(kTextBlockSteps)) return std::nullopt;
        }
        // The run [q, p) holds whole characters: none takes an ASCII byte.
        Walk walk(line.substr(0, p), q, watch);
        std::optional<size_t> last;
        while (const std::optional<Char> u = walk.next())
            if (!u->white) last = walk.at();
        if (walk.stopped()) return std::nullopt;
        if (last) return *last;
        hi = q;
    }
}

}  // namespace

std::optional<Snippet> Snippet::from_source_location(std::string_view source, Location start,
                                                     Location end,
                                                     std::optional<std::string_view> label,
                                                     Severity kind, sql::Watch& watch) {
    if (source.size() <= kShortSource) return from_source_location(source, start, end, label, kind);
    std::string_view line;
    if (start.line >= 1) {
        const std::optional<size_t> at = long_source::segment_start(source, start.line - 1, watch);
        if (!at) return std::nullopt;
        if (*at != long_source::npos) {
            const std::optional<size_t> nl = long_source::find_break(source, *at, watch);
            if (!nl) return std::nullopt;
            line =
                source.substr(*at, *nl == long_source::npos ? std::string_view::npos : *nl - *at);
        }
    }

    // As the plain form reads the line's valid form, character by character.
    const size_t before = start.column >= 1 ? start.column - 1 : 0;
    size_t stripped = 0;
    Walk lead(line, 0, watch);
    size_t begin = 0;
    while (stripped < before) {
        const std::optional<Char> u = lead.next();
        if (!u || !u->white) break;
        begin = lead.at();
        ++stripped;
    }
    if (lead.stopped()) return std::nullopt;
    size_t offset = before - stripped;
    size_t stop = begin;
    if (begin >= line.size()) {
        offset = 0;
    } else {
        const std::optional<size_t> e = trimmed_end(line, begin, watch);
        if (!e) return std::nullopt;
        stop = *e;
    }
    const std::string_view kept_line = line.substr(0, stop);

    bool cut_start = false;
    if (offset > kMaxOffset) {
        Walk skip(kept_line, begin, watch);
        for (size_t n = offset - kKeptBeforeCaret; n > 0 && skip.next(); --n) {
        }
        if (skip.stopped()) return std::nullopt;
        begin = skip.at();
        offset = kKeptBeforeCaret;
        cut_start = true;
    }
    // At most the characters kept, and one more to tell whether there are more.
    const size_t most = cut_start ? kMaxChars - 6 : kMaxChars - 3;
    Walk count(kept_line, begin, watch);
    size_t kept_end = begin;
    size_t chars = 0;
    while (chars <= kMaxChars && count.next()) {
        ++chars;
        if (chars == most) kept_end = count.at();
    }
    if (count.stopped()) return std::nullopt;
    const bool cut_end = chars > kMaxChars;
    if (!cut_end) kept_end = stop;

    Snippet sn;
    sn.source = utf8::to_valid(kept_line.substr(begin, kept_end - begin));
    sn.place(cut_start, cut_end, start, end, offset, label, kind);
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
    // The carets mark the span as far as the line shows it: one that runs on past the cut end
    // stops under its "...", so that the error over a long token stays the size of its excerpt.
    const size_t shown = utf8::count_chars(source) + (cut_end ? 3 : 0);
    out.append(std::min(length, std::max<size_t>(shown > offset ? shown - offset : 0, 1)), '^');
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
