/*
 * Writes values as diagnostic text through a Sink: scalars, characters, byte lists and times, plus
 * the bookkeeping behind record dumps. Numbers, text and times are formatted into a string first
 * and sent in one write, while compound dumps go out piece by piece. In the multi-line form a
 * record sends each member through an IndentingSink of its own, and as these sinks wrap one
 * another, nesting deepens the indent level by level. A false from any write stops the output and
 * travels back up as the result.
 */
#include "engine/err/dump.hpp"

#include <fmt/format.h>

#include "engine/err/error.hpp"

namespace engine::dump {

// Cuts the text after every newline and indents a piece only when it opens a line. The indent
// waits for the next text, so "a\nb\n" becomes "    a\n    b\n" with no stray spaces at the end,
// and a closing bracket can follow through the outer sink.
bool IndentingSink::write_str(std::string_view text) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view piece = text.substr(0, len);
        if (at_line_start_ && !inner_.write_str("    ")) return false;
        at_line_start_ = piece.back() == '\n';
        if (!inner_.write_str(piece)) return false;
        text.remove_prefix(len);
    }
    return true;
}

bool IndentingSink::write_char(char c) {
    if (at_line_start_ && !inner_.write_str("    ")) return false;
    at_line_start_ = c == '\n';
    return inner_.write_char(c);
}

bool debug_fmt(Sink& s, bool b) {
    return s.write_str(b ? "true" : "false");
}

bool debug_fmt(Sink& s, int64_t i) {
    return s.write_str(fmt::format("{}", i));
}

bool debug_fmt(Sink& s, uint64_t i) {
    return s.write_str(fmt::format("{}", i));
}

bool debug_fmt(Sink& s, double d) {
    std::string out;
    dump_float(out, d);
    return s.write_str(out);
}

bool debug_fmt(Sink& s, float f) {
    std::string out;
    dump_float(out, f);
    return s.write_str(out);
}

bool debug_fmt(Sink& s, std::string_view text) {
    std::string out;
    dump_quoted(out, text);
    return s.write_str(out);
}

// Encodes the character as UTF-8 so that dump_quoted can choose the escape, then strips the double
// quotes it adds. U+20AC goes in as E2 82 AC.
bool debug_fmt(Sink& s, char32_t c) {
    std::string utf8;
    if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    std::string quoted;
    // Both quotes are settled before dump_quoted, which would leave ' bare and escape "; between
    // single quotes the need is the reverse.
    if (c == '\'') {
        quoted = "\\'";
    } else if (c == '"') {
        quoted = "\"";
    } else {
        dump_quoted(quoted, utf8);
        quoted = quoted.substr(1, quoted.size() - 2);
    }
    return s.write_char('\'') && s.write_str(quoted) && s.write_char('\'');
}

bool bytes(Sink& s, std::span<const uint8_t> bytes) {
    ListDump list(s);
    for (const uint8_t b : bytes) list.entry(static_cast<uint64_t>(b));
    return list.finish();
}

namespace {

// "." and the rest in `digits` zero-filled digits, trailing zeros dropped; nothing for 0.
std::string fraction(uint64_t rest, int digits) {
    // Zero must leave first, as trimming would strip all its digits and then call back() on an
    // empty string. Otherwise 5 in 3 digits gives ".005" and 500 gives ".5"; rest has to be below
    // 10^digits.
    if (rest == 0) return {};
    std::string f = fmt::format("{:0{}}", rest, digits);
    while (f.back() == '0') f.pop_back();
    return "." + f;
}

}  // namespace

bool time_span(Sink& s, uint64_t secs, uint32_t nanos) {
    // Whole seconds inside nanos are carried over, so 1 s with 1500000000 ns prints as 2.5s. An
    // empty span falls through every unit to 0ns.
    secs += nanos / 1'000'000'000;
    nanos %= 1'000'000'000;
    if (secs > 0) return s.write_str(fmt::format("{}{}s", secs, fraction(nanos, 9)));
    if (nanos >= 1'000'000)
        return s.write_str(
            fmt::format("{}{}ms", nanos / 1'000'000, fraction(nanos % 1'000'000, 6)));
    if (nanos >= 1'000)
        return s.write_str(fmt::format("{}{}µs", nanos / 1'000, fraction(nanos % 1'000, 3)));
    return s.write_str(fmt::format("{}ns", nanos));
}

bool time_stamp(Sink& s, int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                unsigned second, uint32_t nanos) {
    // A count of a billion or more marks a leap second: 1250000000 gives second 60 and fraction
    // .250, whatever second was passed.
    if (nanos >= 1'000'000'000) {
        second = 60;
        nanos -= 1'000'000'000;
    }
    // The sign counts towards the width of five, hence -1 gives -0001 and 12345 gives +12345.
    std::string out =
        year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", month, day, hour, minute, second);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            out += fmt::format(".{:06}", nanos / 1'000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    out += 'Z';
    return s.write_str(out);
}

bool uuid(Sink& s, const std::array<uint8_t, 16>& b) {
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", b[i]);
    }
    return s.write_str(out);
}

bool RecordDump::open(std::string_view name) {
    if (!ok_) return false;
    if (!s_.alternate()) {
        ok_ = s_.write_str(any_ ? ", " : " { ") && s_.write_str(name) && s_.write_str(": ");
    } else {
        if (!any_) ok_ = s_.write_str(" {\n");
        // The name waits here because it must pass through the IndentingSink that close_member
        // creates; written now, it would miss its indent.
        pending_.assign(name);
        pending_ += ": ";
    }
    any_ = true;
    return ok_;
}

bool RecordDump::finish() {
    // In the multi-line form the last member has already ended its line, so the brace needs no
    // space before it.
    if (ok_ && any_) ok_ = s_.write_str(s_.alternate() ? "}" : " }");
    return ok_;
}

bool RecordDump::finish_non_exhaustive() {
    if (!ok_) return false;
    if (!s_.alternate()) {
        ok_ = s_.write_str(any_ ? ", .. }" : " { .. }");
    } else {
        if (!any_) ok_ = s_.write_str(" {\n");
        IndentingSink m(s_);
        ok_ = ok_ && m.write_str("..\n") && s_.write_char('}');
    }
    return ok_;
}

}  // namespace engine::dump
