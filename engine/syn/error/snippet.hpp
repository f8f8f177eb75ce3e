#pragma once
// One excerpt of the source for a rendered parse error: a trimmed (and, when long, cut)
// source line, its place, and where the carets go.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/ctx/watch.hpp"
#include "engine/syn/error/location.hpp"
#include "engine/syn/error/severity.hpp"

namespace engine::sql {
struct Object;
}
namespace engine::dump {
class Sink;
}

namespace engine::syn {

// Where text was cut from the snippet's line.
enum class LineCut : uint8_t { None, Start, End, Both };

// Name used for the same type by the error catalogue's side.
using Truncation = LineCut;

struct Snippet {
    std::string source;
    LineCut truncation = LineCut::None;
    Location location;
    // Column within `source`, in characters from 0, where the carets begin.
    size_t offset = 0;
    // Number of carets.
    size_t length = 0;
    std::optional<std::string> label;
    Severity kind = Severity::Error;

    // The excerpt of line `start.line` of `source` for the range start..end. A line that
    // does not exist gives an empty excerpt.
    static Snippet from_source_location(std::string_view source, Location start, Location end,
                                        std::optional<std::string_view> label, Severity kind);
    // The same, where the passes over a long source count on `watch`: none once the statement
    // must stop. The line is read where it lies, and only the excerpt is copied.
    static std::optional<Snippet> from_source_location(std::string_view source, Location start,
                                                       Location end,
                                                       std::optional<std::string_view> label,
                                                       Severity kind, sql::Watch& watch);

    // Sets all but the excerpt: its cuts, its place and the carets' for the range start..end.
    void place(bool cut_start, bool cut_end, Location start, Location end, size_t at,
               std::optional<std::string_view> label_text, Severity severity);
    // Four lines: position, gutter, source line, carets (no final line break).
    void render_into(std::string& out) const;
    std::string render() const;
    std::string dump() const;
    // The snippet as a value: "source", "truncation", "line", "column", "length", "kind", and
    // "label" when it has one; the offset is left out.
    sql::Object into_object() const;

    bool operator==(const Snippet&) const = default;
};

// The diagnostic dumps, compact or multi-line.
bool debug_fmt(engine::dump::Sink& s, const Location& l);
bool debug_fmt(engine::dump::Sink& s, const Snippet& sn);

std::string_view name(LineCut c) noexcept;
std::string_view name(Severity s) noexcept;

}  // namespace engine::syn
