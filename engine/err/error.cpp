/*
 * Turns an error, held as a kind and its field values, into a message or a diagnostic dump, and
 * supplies the quoting and float text that dumps use. Both outputs look the kind up in one
 * catalogue: the message fills the placeholders of its template by matching names to field
 * positions, while the dump writes the entry's name around the stored fields. A message is built
 * in full first and rewritten with shortened fields only when their total passes
 * kMessageQuoteBytes. Fatal errors end in one function that prints and aborts.
 */
#include "engine/err/error.hpp"

#include "engine/err/dump.hpp"
#include "engine/err/excerpt.hpp"

#include <fmt/format.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace engine {
namespace {

struct Entry {
    std::string_view name;
    // The order must be that in which an Error stores its values, since a name's position here is
    // the index into them.
    std::string_view fields;  // comma-separated names
    std::string_view message;
};

// The position in this array is the numeric value of the kind, so entries must stay in the order
// of ErrorKind; a shifted entry would give a kind another's name and message.
constexpr Entry kCatalogue[] = {
#define QVR_ERROR(name, fields, message) {#name, fields, message},
#include "engine/err/error_catalogue.inc"
#undef QVR_ERROR
};

const Entry& entry(ErrorKind k) {
    return kCatalogue[static_cast<size_t>(k)];
}

// Position of a field name in an entry's comma-separated list, or -1.
int field_index(std::string_view list, std::string_view name) {
    int idx = 0;
    size_t pos = 0;
    // After the last name pos becomes size + 1, which ends the loop. In "table, id" the name id is
    // found at 1, its leading space dropped.
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string_view::npos) end = list.size();
        std::string_view f = list.substr(pos, end - pos);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        if (f == name) return idx;
        ++idx;
        pos = end + 1;
    }
    return -1;
}

// Shortest decimal text that reads back as the same double, never with an exponent.
void append_plain_double(std::string& out, double d) {
    if (d != d) {
        out += "NaN";
        return;
    }
    if (d == __builtin_inf()) {
        out += "inf";
        return;
    }
    if (d == -__builtin_inf()) {
        out += "-inf";
        return;
    }
    std::string s = fmt::format("{}", d);
    // fmt uses an exponent only for very large and very small numbers; the others are already
    // plain.
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos) {
        out += s;
        return;
    }
    // Expand d.ddddde±x into plain notation.
    std::string mant = s.substr(0, e);
    int exp = std::atoi(s.c_str() + e + 1);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    size_t dot = mant.find('.');
    std::string digits = mant;
    int int_len = static_cast<int>(mant.size());
    if (dot != std::string::npos) {
        digits = mant.substr(0, dot) + mant.substr(dot + 1);
        int_len = static_cast<int>(dot);
    }
    // Where the decimal point falls within digits. 1.5e-7 has digits 15 and point 1 - 7 = -6, so
    // six zeros follow "0.", giving 0.00000015. 1.5e20 has point 21, so 19 zeros are appended.
    int point = int_len + exp;
    std::string r;
    if (point <= 0) {
        r = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        r = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        r = digits.substr(0, static_cast<size_t>(point)) + "." +
            digits.substr(static_cast<size_t>(point));
    }
    if (neg) out += '-';
    out += r;
}

void append_field(std::string& out, const ErrorField& f) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                out += v;
            else if constexpr (std::is_same_v<V, uint64_t>)
                out += fmt::format("{}", v);
            else if constexpr (std::is_same_v<V, double>)
                append_plain_double(out, v);
            else if constexpr (std::is_same_v<V, bool>)
                out += v ? "true" : "false";
            else
                out += v ? v->render() : std::string();
        },
        f);
}

}  // namespace

namespace {

// The next code point of `s` from `i` (moved past it); an ill-formed sequence gives U+FFFD for
// its first byte.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The high bits of the lead byte give the length of the sequence; a byte that cannot lead one,
    // such as a continuation byte, gets 0.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC it is 0x7F >> 3 = 0x0F, so cp
    // starts at 2 and grows to 0x82, then 0x20AC.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is given up and the bytes after it are read afresh: E2 41 42
            // yields U+FFFD, then A and B.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    i += len;
    return cp;
}

// Characters a reader could not see or tell apart: combining marks, controls, format and
// separator characters, surrogates, private-use and unassigned code points.
bool shown_as_escape(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    // Combining marks need this test of their own, as the switch does not list their categories.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            // All the cases above end here, but only the plain space can fail the comparison; a
            // no-break space is escaped.
            return cp != ' ';
        default:
            return false;
    }
}

}  // namespace

void dump_quoted(std::string& out, std::string_view s) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Remembering where the character began lets one that is shown as it is be copied from its
        // source bytes, with no need to encode it again.
        const size_t start = i;
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\0':
                out += "\\0";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // U+FFFD can be a substitute for a bad byte or a real character of the text. A real one
        // spans the three bytes EF BF BD and is copied; a substitute spans one byte and is written
        // as an escape.
        if (cp >= 0x20 && cp < 0x7F)
            out += static_cast<char>(cp);
        else if (shown_as_escape(cp))
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        else if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
            out += "\\u{fffd}";
        else
            out.append(s.substr(start, i - start));
    }
    out += '"';
}

namespace {

// Rule of dump_float at the precision of F: to_chars gives the shortest digits of that type.
template <typename F>
void write_float(std::string& out, F d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    // signbit also catches negative zero, which prints as -0.0, where a comparison with 0 would
    // miss it. NaN has returned by now and so never gets a sign.
    if (std::signbit(d)) out += '-';
    const F a = std::fabs(d);
    if (std::isinf(a)) {
        out += "inf";
        return;
    }
    if (a == 0) {
        out += "0.0";
        return;
    }
    // The shortest digits that read back as the same number, and their decimal exponent.
    char buf[64];
    // Calling this at the type's own precision keeps floats short: 0.1f yields the single digit 1,
    // while the same value widened to double would need 0.10000000149011612.
    const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    std::string digits(1, sci[0]);
    // Index 1 is the decimal point when there is one, so it is skipped: 1.5e-07 gives digits 15
    // and exp -7.
    if (e > 1) digits.append(sci.substr(2, e - 2));
    const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    if (a >= static_cast<F>(1e16) || a < static_cast<F>(1e-4)) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // Going through an integer drops the plus sign and zero padding of to_chars: 1e+16 comes
        // out as 1e16.
        out += std::to_string(exp);
        return;
    }
    // The number of digits before the decimal point. 0.0001 has -3, so three zeros follow "0.";
    // 1500 has 4, so 15 gets two zeros and ".0"; 12.5 has 2, so 125 splits into 12 and 5.
    const int point = exp + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point));
    }
}

}  // namespace

void dump_float(std::string& out, double d) {
    write_float(out, d);
}

void dump_float(std::string& out, float f) {
    write_float(out, f);
}

// An error without fields keeps a null pointer instead of an empty vector, so code that reads
// fields_ must test it first.
Error::Error(ErrorKind kind, std::vector<ErrorField> fields)
    : kind_(kind),
      fields_(fields.empty() ? nullptr : std::make_unique<Fields>(std::move(fields))) {}

// A missing index and a field of another type both give an empty view, which a caller cannot tell
// from an empty string. The view points into this error's own storage and must not outlive it.
std::string_view Error::text(size_t i) const {
    if (!fields_ || i >= fields_->size()) return {};
    if (auto* s = std::get_if<std::string>(&(*fields_)[i])) return *s;
    return {};
}

// The field keeps ownership of the detail. Null stands for a missing index, a field of another
// type or an empty pointer.
const ErrorDetail* Error::detail(size_t i) const {
    if (!fields_ || i >= fields_->size()) return nullptr;
    if (auto* d = std::get_if<std::shared_ptr<const ErrorDetail>>(&(*fields_)[i])) return d->get();
    return nullptr;
}

std::string_view Error::kind_name(ErrorKind k) {
    return entry(k).name;
}

namespace {

// A field is inserted with at most this much of its text: more can never be shown, as every
// field's share is at most kMessageQuoteBytes, and a text cut already ("...") past it by three.
constexpr size_t kFieldTextBytes = kMessageQuoteBytes + 4;

// Counts braces, not distinct names: a name used twice is inserted twice and needs two places.
constexpr size_t placeholders(std::string_view m) {
    size_t n = 0;
    for (char c : m) n += c == '{';
    return n;
}

constexpr size_t most_placeholders() {
    size_t most = 0;
    for (const Entry& e : kCatalogue) most = std::max(most, placeholders(e.message));
    return most;
}

// Sizes the fixed arrays in Error::fmt at compile time, so a catalogue message with more
// placeholders makes its own room.
constexpr size_t kMostPieces = most_placeholders();

// The text of one field, as much of it as a message can show.
void append_field_text(std::string& out, const ErrorField& f, bool quoted) {
    const auto* s = std::get_if<std::string>(&f);
    // A string cut here is longer than kMessageQuoteBytes on its own, so Error::fmt is sure to run
    // its shortening pass and the cut text is never passed off as whole.
    const std::string_view text =
        s ? std::string_view(*s).substr(0, kFieldTextBytes) : std::string_view();
    // A field that is not a string has empty text at this point and shows as a bare pair of
    // quotes.
    if (quoted) {
        dump_quoted(out, text);
        return;
    }
    if (s) {
        out.append(text);
        return;
    }
    if (const auto* d = std::get_if<std::shared_ptr<const ErrorDetail>>(&f); d && *d) {
        const std::string text = (*d)->render();
        out.append(std::string_view(text).substr(0, kFieldTextBytes));
        return;
    }
    // What is left is a number, a boolean or a null detail; the last adds nothing.
    append_field(out, f);
}

}  // namespace

void Error::fmt(std::string& out) const {
    const Entry& e = entry(kind_);
    std::string_view m = e.message;
    // Each inserted field's place in `out`; the fields share one bound, applied once all are in.
    struct Piece {
        size_t at = 0;
        size_t size = 0;
    };
    std::array<Piece, kMostPieces> pieces{};
    size_t count = 0;
    size_t inserted = 0;
    // The caller may have put text in out already. Piece positions count from here, so they also
    // fit the copy made for the second pass.
    const size_t base = out.size();
    size_t i = 0;
    while (i < m.size()) {
        size_t open = m.find('{', i);
        if (open == std::string_view::npos) {
            out.append(m.substr(i));
            break;
        }
        out.append(m.substr(i, open - i));
        // Each '{' in a message needs its '}': without one, close + 1 would wrap to 0 and the scan
        // would start over.
        size_t close = m.find('}', open);
        std::string_view name = m.substr(open + 1, close - open - 1);
        int idx = field_index(e.fields, name);
        // This placeholder is a word chosen by another field. It is not recorded as a piece, so it
        // is never shortened and does not count towards the bound.
        if (kind_ == ErrorKind::TableCheck && name == "not") {
            // "not " when the record is not a relation.
            int rel = field_index(e.fields, "relation");
            if (fields_ && rel >= 0 && static_cast<size_t>(rel) < fields_->size()) {
                if (auto* b = std::get_if<bool>(&(*fields_)[static_cast<size_t>(rel)]); b && !*b)
                    out += "not ";
            }
        } else if (idx >= 0 && fields_ && static_cast<size_t>(idx) < fields_->size()) {
            const size_t at = out.size();
            append_field_text(out, (*fields_)[static_cast<size_t>(idx)],
                              kind_ == ErrorKind::InvalidRegex);
            // With "{a} and {b}" filled by 10 and 5 bytes, the pieces lie at 0 and 15 and inserted
            // ends at 15.
            pieces[count++] = Piece{at - base, out.size() - at};
            inserted += out.size() - at;
        }
        i = close + 1;
    }
    if (inserted <= kMessageQuoteBytes) return;
    // Over the bound: the message is written again, each field cut to its share.
    const std::string made = out.substr(base);
    out.resize(base);
    std::array<size_t, kMostPieces> sizes{};
    std::array<size_t, kMostPieces> shares{};
    for (size_t k = 0; k < count; ++k) sizes[k] = pieces[k].size;
    excerpt_shares(std::span(sizes.data(), count), kMessageQuoteBytes,
                   std::span(shares.data(), count));
    size_t from = 0;
    for (size_t k = 0; k < count; ++k) {
        // The template's own words between fields are kept whole; in the example of 10 and 5 bytes
        // these are bytes 10 to 14, " and ".
        out.append(made, from, pieces[k].at - from);
        append_excerpt(out, std::string_view(made).substr(pieces[k].at, pieces[k].size), shares[k]);
        from = pieces[k].at + pieces[k].size;
    }
    // The words after the last field, or nothing when the message ends with one.
    out.append(made, from);
}

std::string Error::message() const {
    std::string out;
    fmt(out);
    return out;
}

namespace {

// One stored field: a detail writes its own dump, the plain kinds their leaf forms.
struct FieldDump {
    // Refers to the stored field without copying it, so it must not outlive the error.
    const ErrorField& f;
};
bool debug_fmt(dump::Sink& s, FieldDump d) {
    return std::visit(
        [&](const auto& x) {
            // A null detail writes nothing but counts as success, so the rest of the dump goes on.
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>,
                                         std::shared_ptr<const ErrorDetail>>)
                return !x || x->write_dump(s);
            else
                return dump::debug_fmt(s, x);
        },
        d.f);
}

// The i-th of the comma-separated field names.
std::string_view field_name(std::string_view names, size_t i) {
    size_t pos = 0;
    // i must be below the number of names: once no comma is left, npos + 1 is 0 and the walk
    // starts again at the first name.
    for (size_t k = 0; k < i; ++k) pos = names.find(',', pos) + 1;
    // For the last name find gives npos, and substr limits the huge length to the end of the list.
    std::string_view n = names.substr(pos, names.find(',', pos) - pos);
    while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
    return n;
}

}  // namespace

bool ErrorDetail::write_dump(dump::Sink& s) const {
    // The rendered text goes out without quotes and is the same in the compact and the multi-line
    // form.
    return s.write_str(render());
}

std::string ErrorDetail::dump() const {
    return dump::to_dump(*this);
}

// Lets to_dump and the builders reach write_dump, as they look for a debug_fmt beside the type.
bool debug_fmt(dump::Sink& s, const ErrorDetail& d) {
    return d.write_dump(s);
}

bool debug_fmt(dump::Sink& s, const Error& err) {
    const Entry& e = entry(err.kind());
    const size_t n = err.field_count();
    if (n == 0) return s.write_str(e.name);
    // A field list that begins with "0" marks fields known by position, dumped as Name(x, y);
    // other lists give Name { a: x, b: y }.
    if (e.fields.substr(0, 1) == "0") {
        dump::TupleDump t(s, e.name);
        for (size_t i = 0; i < n; ++i) t.field(FieldDump{err.field(i)});
        return t.finish();
    }
    dump::RecordDump r(s, e.name);
    for (size_t i = 0; i < n; ++i) r.field(field_name(e.fields, i), FieldDump{err.field(i)});
    return r.finish();
}

std::string Error::dump() const {
    return dump::to_dump(*this);
}

namespace detail {
// Does not return, as fatal aborts. err may be null, and then what stands alone.
void result_misuse(const char* what, const Error* err) {
    std::string msg = what;
    if (err) msg += ": " + err->dump();
    fatal(msg);
}
}  // namespace detail

void fatal(std::string_view what) {
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
    // abort need not flush open streams, so the text is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Break and Continue travel as errors until a loop takes them. One that reaches this point becomes
// an error of its own kind, without fields; the rest pass through unchanged.
Error outside_loop(Error e) {
    if (e.is(ErrorKind::Break)) return Error(ErrorKind::BreakOutsideLoop);
    if (e.is(ErrorKind::Continue)) return Error(ErrorKind::ContinueOutsideLoop);
    return e;
}

}  // namespace engine
