#include "engine/sql/syntax/api_definition.hpp"

#include <utility>

#include "engine/err/error.hpp"
#include "engine/sql/render/render.hpp"

namespace engine::sql {

namespace {

constexpr std::string_view kNotFinished = "Path not finished";
constexpr std::string_view kSegmentStart = "Segment should start with /";

Error invalid_path(std::string_view message) {
    return Error::make(ErrorKind::InvalidPath, message);
}

// The path characters of RFC 3986 without '%': letters, digits and 17 marks.
bool path_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case ':':
        case ';':
        case '=':
        case '@':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

void display(const Segment& s, fmt::Formatter& f) {
    std::visit(
        [&](const auto& seg) {
            using S = std::decay_t<decltype(seg)>;
            if constexpr (std::is_same_v<S, Segment::Fixed>) {
                f.write_str(seg.text);
            } else if constexpr (std::is_same_v<S, Segment::Dynamic>) {
                f.write_char(':');
                f.write_str(seg.name);
                if (seg.kind) {
                    f.write_char('<');
                    display(*seg.kind, f);
                    f.write_char('>');
                }
            } else {
                f.write_char('*');
                f.write_str(seg.name);
            }
        },
        s.v);
}

std::string Path::to_string() const {
    if (segments.empty()) return "/";
    std::string out;
    fmt::Formatter f(out);
    for (const Segment& s : segments) {
        f.write_char('/');
        display(s, f);
    }
    return out;
}

// Every character that may not go on in a segment ends it and is looked at again as the start
// of the next one, which must be a slash. All the characters a segment admits are ASCII, so the
// bytes of any other character act alike whether they are read one by one or as one character.
Result<Path> Path::parse(std::string_view text, KindParser parse_kind) {
    if (text.empty()) return fail(invalid_path("Path cannot be empty"));
    Path path;
    std::string buffer;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/') return fail(invalid_path(kSegmentStart));
        ++i;
        buffer.clear();
        std::optional<Kind> kind;
        while (i < text.size()) {
            char c = text[i];
            if (c == '/') {
                if (!buffer.empty()) break;
                ++i;
            } else if (c == '\\' && buffer.empty()) {
                if (i + 1 >= text.size() || (text[i + 1] != ':' && text[i + 1] != '*'))
                    return fail(invalid_path(
                        "Expected an instruction symbol `:` or `*` to follow after an escape "
                        "character"));
                buffer.append(text.substr(i, 2));
                i += 2;
            } else if (path_char(c)) {
                buffer.push_back(c);
                ++i;
            } else if (c == '<') {
                if (buffer.empty()) return fail(invalid_path(kNotFinished));
                if (buffer[0] != ':') break;
                if (buffer.size() == 1)
                    return fail(invalid_path(
                        "Encountered a type, but expected a name or content for this segment "
                        "first"));
                size_t start = ++i;
                uint32_t depth = 0;
                for (; i < text.size(); ++i) {
                    if (text[i] == '<') {
                        ++depth;
                    } else if (text[i] == '>') {
                        if (depth == 0) break;
                        --depth;
                    }
                }
                if (i == text.size()) return fail(invalid_path("Kind segment did not close"));
                Result<Kind> parsed = parse_kind(text.substr(start, i - start));
                ++i;
                if (!parsed) return fail(invalid_path(parsed.error().message()));
                kind = std::move(*parsed);
                break;
            } else {
                if (buffer.empty()) return fail(invalid_path(kNotFinished));
                break;
            }
        }
        // Only the end of the text leaves the buffer empty: every other way out of the loop
        // above either fails or holds a character.
        if (buffer.empty()) break;
        if (buffer == ":" || buffer == "*")
            return fail(invalid_path("Expected a name or content for this segment"));
        switch (buffer[0]) {
            case ':':
                path.segments.push_back(
                    Segment{Segment::Dynamic{buffer.substr(1), std::move(kind)}});
                break;
            case '*':
                if (i < text.size()) return fail(invalid_path(kNotFinished));
                path.segments.push_back(Segment{Segment::Rest{buffer.substr(1)}});
                break;
            case '\\':
                path.segments.push_back(Segment{Segment::Fixed{buffer.substr(1)}});
                break;
            default:
                path.segments.push_back(Segment{Segment::Fixed{buffer}});
                break;
        }
    }
    if (path.segments.size() > kMaxSegments)
        return fail(invalid_path("Path cannot have more than " + std::to_string(kMaxSegments) +
                                 " segments"));
    return path;
}

}  // namespace engine::sql
