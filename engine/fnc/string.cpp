#include "engine/fnc/string.hpp"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "engine/cnf/settings.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::fnc {

using sql::Value;

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The characters of `text`, counted under `watch`.
Result<int64_t> count_chars(std::string_view text, Watch& watch) {
    int64_t n = 0;
    QVR_CHECK(each_block(text, watch, [&n](std::string_view block) {
        for (char c : block) n += is_continuation(c) ? 0 : 1;
    }));
    return n;
}

// Where the `k`-th character start at or after `from` lies (counting from 0), or the text's size
// when there are fewer; found under `watch`, with no table of every character's place.
Result<size_t> char_start(std::string_view text, size_t from, int64_t k, Watch& watch) {
    for (size_t i = from; i < text.size();) {
        const size_t end = std::min(text.size(), i + kTextBlock);
        QVR_CHECK(watch.step(1 + (end - i) / kBytesPerStep));
        for (; i < end; ++i)
            if (!is_continuation(text[i]) && k-- == 0) return i;
    }
    return text.size();
}

size_t char_len_at(std::string_view s, size_t pos) {
    size_t n = 1;
    while (pos + n < s.size() && is_continuation(s[pos + n])) ++n;
    return n;
}

bool white_at(std::string_view s, size_t pos, uint32_t& len) {
    const syn::utf8::Decoded d = syn::utf8::decode(s, pos);
    len = d.len == 0 ? 1 : d.len;
    return d.ok() && syn::utf8::is_white_space(d.ch);
}

// The pieces `each` gives of `text` (it calls its visitor with the start and length of each,
// and counts what it reads on the watch it is given, stopping once that stops), as an array of
// strings. They are counted first, so that an output larger than a call or the statement may
// build is refused, naming `name`, before anything is built.
template <typename Each>
Result<Value> strings(const sql::Context& ctx, std::string_view name, std::string_view text,
                      const Each& each) {
    Watch watch(ctx);
    uint64_t count = 0;
    uint64_t bytes = kValueCharge;
    each(
        [&](size_t, size_t n) {
            ++count;
            bytes = sat_add(bytes, kValueCharge + n);
        },
        watch);
    if (watch.stopped()) QVR_CHECK(watch.check_done());
    QVR_CHECK(limit_output(ctx, name, bytes));
    std::vector<Value> items;
    items.reserve(count);
    each([&](size_t at, size_t n) { items.emplace_back(sql::Strand(text.substr(at, n))); }, watch);
    if (watch.stopped()) QVR_CHECK(watch.check_done());
    return Value(sql::Array(std::move(items)));
}

// Where `search` (not empty) next occurs in `text` at or after `from`; npos when it does not.
// glibc's memmem takes time linear in the text however long the search: `std::string::find`
// compares the search in full at each place its first byte occurs.
size_t find_text(std::string_view text, std::string_view search, size_t from = 0) {
    if (from > text.size()) return std::string::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, search.data(), search.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string::npos;
}

// `find_text` window by window under `watch`: each window holds the places a match may start in
// a block (or in as many bytes as the search, if longer) and counts for every byte it holds, so
// that no one search reads a long text unwatched. npos, and the watch stopped, once the
// statement must stop.
size_t find_kept(std::string_view text, std::string_view search, size_t from, Watch& watch) {
    const size_t starts = std::max(kTextBlock, search.size());
    for (size_t at = from; at <= text.size(); at += starts) {
        const size_t end = std::min(text.size(), at + starts + search.size() - 1);
        if (!watch.keep_going(1 + (end - at) / kBytesPerStep)) return std::string::npos;
        const size_t found = find_text(text.substr(0, end), search, at);
        if (found != std::string::npos || end == text.size()) return found;
    }
    return std::string::npos;
}

// The same, the statement's end as its error.
Result<size_t> find_watched(std::string_view text, std::string_view search, size_t from,
                            Watch& watch) {
    const size_t found = find_kept(text, search, from, watch);
    if (watch.stopped()) QVR_CHECK(watch.check_done());
    return found;
}

}  // namespace

Status limit_output_size(std::string_view name, uint64_t bytes) {
    const uint64_t limit = cnf::GENERATION_ALLOCATION_LIMIT();
    if (bytes > limit)
        return args::invalid(name, "Output must not exceed " + std::to_string(limit) + " bytes.");
    return {};
}

namespace string {

namespace {
Result<std::string> raw_text(Value&& v, sql::Watch* watch) {
    if (watch) return std::move(v).to_raw_string(*watch);
    return std::move(v).to_raw_string();
}
}  // namespace

Result<Value> concat(std::vector<Value> args, sql::Watch* watch) {
    std::vector<std::string> parts;
    parts.reserve(args.size());
    uint64_t size = 0;
    for (Value& v : args) {
        parts.push_back(QVR_TRY(raw_text(std::move(v), watch)));
        size = sat_add(size, parts.back().size());
    }
    QVR_TRY(limit_output_size("string::concat", size));
    std::string out;
    out.reserve(size);
    sql::Watch joined = sql::call_watch();
    for (const std::string& p : parts) QVR_CHECK(append_watched(out, p, joined));
    return Value(sql::Strand(std::move(out)));
}

Result<Value> join(std::vector<Value> args, sql::Watch* watch) {
    if (args.empty()) return args::invalid("string::join", "Expected at least one argument");
    const std::string sep = QVR_TRY(raw_text(std::move(args.front()), watch));
    std::vector<std::string> parts;
    parts.reserve(args.size() - 1);
    uint64_t size = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        parts.push_back(QVR_TRY(raw_text(std::move(args[i]), watch)));
        // One separator per item, one more than the result holds: the check stays conservative.
        size = sat_add(size, sat_add(parts.back().size(), sep.size()));
    }
    QVR_TRY(limit_output_size("string::join", size));
    std::string out;
    out.reserve(size);
    sql::Watch joined = sql::call_watch();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) QVR_CHECK(append_watched(out, sep, joined));
        QVR_CHECK(append_watched(out, parts[i], joined));
    }
    return Value(sql::Strand(std::move(out)));
}

Result<Value> contains(std::string text, std::string other) {
    if (other.empty()) return Value(true);
    sql::Watch watch = sql::call_watch();
    return Value(QVR_TRY(find_watched(text, other, 0, watch)) != std::string::npos);
}
Result<Value> starts_with(std::string text, std::string prefix) {
    return Value(text.starts_with(prefix));
}
Result<Value> ends_with(std::string text, std::string suffix) {
    return Value(text.ends_with(suffix));
}

namespace {

// The entity `string::html::encode` writes for a byte; empty for a byte it copies.
std::string_view html_entity(char c) {
    switch (c) {
        case '\0':
            return "&#65533;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        case '\f':
            return "&#12;";
        case '\r':
            return "&#13;";
        case ' ':
            return "&#32;";
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '/':
            return "&#47;";
        case '<':
            return "&lt;";
        case '=':
            return "&#61;";
        case '>':
            return "&gt;";
        case '`':
            return "&grave;";
        default:
            return {};
    }
}

}  // namespace

Result<Value> html_encode(std::string text) {
    // An entity is up to eight times the byte it stands for: the output is counted first, in
    // the bounds of what one call and the statement may build, and then made at its size.
    sql::Watch watch = sql::call_watch();
    uint64_t size = 0;
    QVR_CHECK(each_block(text, watch, [&size](std::string_view block) {
        for (char c : block) {
            const size_t n = html_entity(c).size();
            size += n == 0 ? 1 : n;
        }
    }));
    QVR_CHECK(limit_call_output("string::html::encode", size));
    std::string out;
    out.reserve(static_cast<size_t>(size));
    QVR_CHECK(each_block(text, watch, [&out](std::string_view block) {
        for (char c : block) {
            const std::string_view entity = html_entity(c);
            if (entity.empty())
                out.push_back(c);
            else
                out.append(entity);
        }
    }));
    return Value(sql::Strand(std::move(out)));
}

Result<Value> len(std::string text) {
    sql::Watch watch = sql::call_watch();
    return Value(QVR_TRY(count_chars(text, watch)));
}

namespace {

// A case mapping costs about as much per byte as this many steps of a plain walk.
constexpr uint64_t kCaseMappingWeight = 8;

// Whether a character takes part in the context of the final-sigma rule: the scans of that rule
// from a capital sigma pass over case-ignorable characters and stop at any other.
bool in_sigma_context(char32_t c) {
    return c == 0x3A3 || c == 0x307 ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

// The character that ends just before `pos` (> 0).
char32_t char_before(std::string_view s, size_t pos) {
    size_t at = pos - 1;
    while (at > 0 && is_continuation(s[at])) --at;
    return syn::utf8::decode(s, at).ch;
}

// Where the piece of `text` that starts at `from` ends: a block on, at a character's start, and,
// when `sigma` (the text holds a capital sigma, whose lower case depends on the characters
// around it), between two characters neither of which takes part in that context, so that no
// scan of the rule reaches past the piece.
size_t case_piece_end(std::string_view text, size_t from, bool sigma) {
    size_t end = std::min(text.size(), from + kTextBlock);
    while (end < text.size() && is_continuation(text[end])) ++end;
    if (!sigma) return end;
    while (end < text.size()) {
        const syn::utf8::Decoded next = syn::utf8::decode(text, end);
        if (!in_sigma_context(char_before(text, end)) && !in_sigma_context(next.ch)) break;
        end += next.len == 0 ? 1 : next.len;
    }
    return end;
}

// ICU's root-locale full mappings, piece by piece under the statement's watch: they depend on
// no context but the final-sigma rule of lower-casing, which the pieces keep whole.
Result<Value> case_mapped(const std::string& text, bool upper) {
    sql::Watch watch = sql::call_watch();
    const bool sigma =
        !upper && QVR_TRY(find_watched(text, "\xCE\xA3", 0, watch)) != std::string::npos;
    const icu::Locale& root = icu::Locale::getRoot();
    std::string out;
    out.reserve(text.size());
    for (size_t from = 0; from < text.size();) {
        const size_t to = case_piece_end(text, from, sigma);
        QVR_CHECK(watch.step(1 + (to - from) * kCaseMappingWeight / kBytesPerStep));
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data() + from, static_cast<int32_t>(to - from)));
        if (upper)
            u.toUpper(root);
        else
            u.toLower(root);
        u.toUTF8String(out);
        from = to;
    }
    return Value(sql::Strand(std::move(out)));
}

}  // namespace

// ICU's root-locale full mappings: ß upper-cases to SS, a word-final capital sigma lower-cases
// to ς.
Result<Value> lowercase(std::string text) {
    return case_mapped(text, false);
}
Result<Value> uppercase(std::string text) {
    return case_mapped(text, true);
}

Result<Value> matches(std::string text, sql::Regex pattern) {
    return Value(sql::regex_matches(pattern, text));
}

Result<Value> repeat(std::string text, uint64_t count) {
    QVR_TRY(limit_output_size("string::repeat", sat_mul(text.size(), count)));
    std::string out;
    out.reserve(text.size() * count);
    for (uint64_t i = 0; i < count && !text.empty(); ++i) out += text;
    return Value(sql::Strand(std::move(out)));
}

namespace {

// Searched, copied and built under the statement's watch.
Result<std::string> replace_text(const std::string& text, const std::string& search,
                                 const std::string& with) {
    sql::Watch watch = sql::call_watch();
    std::string out;
    if (search.empty()) {
        // An empty search matches at every character boundary, both ends included.
        for (size_t i = 0; i < text.size();) {
            QVR_CHECK(append_watched(out, with, watch));
            const size_t n = char_len_at(text, i);
            out.append(text, i, n);
            i += n;
        }
        QVR_CHECK(append_watched(out, with, watch));
        return out;
    }
    const std::string_view all(text);
    size_t prev = 0;
    for (size_t at = QVR_TRY(find_watched(all, search, 0, watch)); at != std::string::npos;
         at = QVR_TRY(find_watched(all, search, prev, watch))) {
        QVR_CHECK(append_watched(out, all.substr(prev, at - prev), watch));
        QVR_CHECK(append_watched(out, with, watch));
        prev = at + search.size();
    }
    QVR_CHECK(append_watched(out, all.substr(prev), watch));
    return out;
}

// An empty search is found before each character and at the end.
Result<uint64_t> occurrences(const std::string& text, const std::string& search) {
    if (search.empty()) {
        sql::Watch watch = sql::call_watch();
        return static_cast<uint64_t>(QVR_TRY(count_chars(text, watch))) + 1;
    }
    uint64_t n = 0;
    for (size_t at = find_text(text, search); at != std::string::npos;
         at = find_text(text, search, at + search.size()))
        ++n;
    return n;
}

// What one search from `pos` counts for: it may scan to the end of the text (a pattern like
// /a*b|a/ does at every match), at the pace of a regex's slowest form, so that the deadline is
// looked at within a bounded amount of scanning however long each search is.
uint64_t search_steps(const std::string& text, size_t pos) {
    return sql::regex_steps(text.size() - pos);
}

Result<std::string> replace_regex(const sql::Context& ctx, const std::string& text,
                                  const sql::Regex& re, const std::string& with) {
    Watch watch(ctx);
    std::string out;
    size_t prev = 0;  // end of the last match taken
    size_t pos = 0;   // where the search goes on
    bool any = false;
    while (pos <= text.size()) {
        QVR_CHECK(watch.step(search_steps(text, pos)));
        const std::optional<sql::RegexMatch> m = sql::regex_find(re, text, pos);
        if (!m) break;
        const auto inside = [&](size_t at) {
            return at < text.size() && is_continuation(text[at]);
        };
        if (inside(m->start) || inside(m->end)) {
            // A match that cuts a character (\B and \C can) is none: the search goes on from
            // the next character, so that the text stays valid UTF-8.
            pos = m->start + char_len_at(text, m->start);
            continue;
        }
        if (m->start == m->end && any && m->end == prev) {
            // Never an empty match right where the last one ended: step one character on.
            if (pos >= text.size()) break;
            pos += char_len_at(text, pos);
            continue;
        }
        out.append(text, prev, m->start - prev);
        out += with;
        QVR_TRY(limit_output_size("string::replace", out.size()));
        prev = m->end;
        pos = m->end;
        any = true;
    }
    out.append(text, prev, std::string::npos);
    QVR_TRY(limit_output_size("string::replace", out.size()));
    return out;
}

}  // namespace

Result<Value> replace(const sql::Context& ctx, std::string text, Value search, std::string with) {
    if (const auto* s = search.get_if<sql::Strand>()) {
        if (s->size() < with.size()) {
            const uint64_t grow = sat_mul(QVR_TRY(occurrences(text, *s)), with.size() - s->size());
            QVR_TRY(limit_output_size("string::replace", sat_add(text.size(), grow)));
        }
        return Value(sql::Strand(QVR_TRY(replace_text(text, *s, with))));
    }
    if (const auto* re = search.get_if<sql::Regex>())
        return Value(sql::Strand(QVR_TRY(replace_regex(ctx, text, *re, with))));
    return args::invalid(
        "string::replace",
        "Argument 2 was the wrong type. Expected a string but found " + search.to_string());
}

// In place, under the statement's watch: the bytes end for end, then each character of several
// bytes, which that leaves as its continuation bytes before its lead byte, back in order.
Result<Value> reverse(std::string text) {
    sql::Watch watch = sql::call_watch();
    const size_t n = text.size();
    for (size_t i = 0; i < n / 2;) {
        const size_t end = std::min(n / 2, i + kTextBlock);
        QVR_CHECK(watch.step(1 + 2 * (end - i) / kBytesPerStep));
        for (; i < end; ++i) std::swap(text[i], text[n - 1 - i]);
    }
    for (size_t i = 0; i < n;) {
        const size_t end = std::min(n, i + kTextBlock);
        QVR_CHECK(watch.step(1 + (end - i) / kBytesPerStep));
        while (i < end) {
            if (!is_continuation(text[i])) {
                ++i;
                continue;
            }
            size_t lead = i;
            while (lead + 1 < n && is_continuation(text[lead])) ++lead;
            std::reverse(text.begin() + static_cast<ptrdiff_t>(i),
                         text.begin() + static_cast<ptrdiff_t>(lead) + 1);
            i = lead + 1;
        }
    }
    return Value(sql::Strand(std::move(text)));
}

// The characters are counted and the slice's ends found under the statement's watch, and the
// slice copied under it; a slice of the whole is the text itself.
Result<Value> slice(std::string text, std::optional<int64_t> start, std::optional<int64_t> length) {
    if ((!start || *start == 0) && !length) return Value(sql::Strand(std::move(text)));
    sql::Watch watch = sql::call_watch();
    const int64_t n = QVR_TRY(count_chars(text, watch));
    int64_t from = start.value_or(0);
    if (from < 0) from = std::max<int64_t>(0, n + from);
    if (from >= n) return Value(sql::Strand());
    const int64_t after = n - from;
    int64_t take = after;
    if (length) {
        // Saturating: a huge negative length leaves nothing, a huge positive one everything.
        take = *length < 0 ? std::max<int64_t>(0, after + std::max<int64_t>(*length, -after))
                           : std::min(*length, after);
    }
    const size_t lo = QVR_TRY(char_start(text, 0, from, watch));
    const size_t hi = QVR_TRY(char_start(text, lo, take, watch));
    if (lo == 0 && hi == text.size()) return Value(sql::Strand(std::move(text)));
    std::string out;
    out.reserve(hi - lo);
    QVR_CHECK(append_watched(out, std::string_view(text).substr(lo, hi - lo), watch));
    return Value(sql::Strand(std::move(out)));
}

namespace {

// A transliterator may not be shared between threads: each thread makes its own once, so callers
// never wait on one another.
icu::Transliterator* thread_transliterator() {
    thread_local const std::unique_ptr<icu::Transliterator> tr = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) t.reset();
        return t;
    }();
    return tr.get();
}

// Where a piece of at most `kPiece` units that starts at `from` may end. Replacements that grow
// the text shift everything after them, so one long buffer costs quadratic time; short pieces
// keep it linear. A piece ends before a space or punctuation where it can (the rules look at
// neighbouring letters), else before a base character, never inside a surrogate pair.
constexpr int32_t kPiece = 256;
int32_t piece_end(const icu::UnicodeString& u, int32_t from) {
    const int32_t len = u.length();
    if (len - from <= kPiece) return len;
    const int32_t limit = from + kPiece;
    int32_t base = -1;
    for (int32_t i = limit; i > from + kPiece / 2; --i) {
        if (U16_IS_TRAIL(u.charAt(i))) continue;
        const UChar32 c = u.char32At(i);
        if (!u_isalnum(c) && u_getCombiningClass(c) == 0) return i;
        if (base < 0 && u_getCombiningClass(c) == 0) base = i;
    }
    if (base >= 0) return base;
    return U16_IS_TRAIL(u.charAt(limit)) ? limit - 1 : limit;
}

// Romanisation then Latin to ASCII, piece by piece under the query's deadline; whatever has no
// ASCII form is dropped.
Result<std::string> to_ascii(const sql::Context& ctx, const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::Transliterator* tr = thread_transliterator();
    std::string out, piece_utf8;
    for (int32_t from = 0; from < u.length();) {
        QVR_CHECK(ctx.check_done());
        const int32_t to = piece_end(u, from);
        icu::UnicodeString piece(u, from, to - from);
        if (tr) tr->transliterate(piece);
        piece_utf8.clear();
        piece.toUTF8String(piece_utf8);
        for (char c : piece_utf8)
            if (static_cast<unsigned char>(c) < 0x80) out += c;
        from = to;
    }
    return out;
}

}  // namespace

Result<Value> slug(const sql::Context& ctx, std::string text) {
    Watch watch(ctx);
    bool ascii = true;
    QVR_CHECK(each_block(text, watch, [&ascii](std::string_view block) {
        for (char c : block) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }));
    const std::string plain = ascii ? std::move(text) : QVR_TRY(to_ascii(ctx, text));
    // Lower-case, every character outside [a-z0-9-_] to a hyphen, runs of hyphens to one, none
    // at either end.
    std::string out;
    out.reserve(plain.size());
    QVR_CHECK(each_block(plain, watch, [&out](std::string_view block) {
        for (char c : block) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            if (keep)
                out += c;
            else if (!out.empty() && out.back() != '-')
                out += '-';
        }
    }));
    if (!out.empty() && out.back() == '-') out.pop_back();
    return Value(sql::Strand(std::move(out)));
}

Result<Value> split(const sql::Context& ctx, std::string text, std::string separator) {
    const std::string_view t = text;
    // An empty separator gives every character, between two empty pieces.
    if (separator.empty())
        return strings(ctx, "string::split", t, [&](const auto& piece, Watch& watch) {
            piece(0, 0);
            for (size_t i = 0; i < t.size() && watch.keep_going();) {
                const size_t n = char_len_at(t, i);
                piece(i, n);
                i += n;
            }
            piece(t.size(), 0);
        });
    return strings(ctx, "string::split", t, [&](const auto& piece, Watch& watch) {
        size_t prev = 0;
        for (size_t at = find_kept(t, separator, 0, watch); at != std::string::npos;
             at = find_kept(t, separator, prev, watch)) {
            // Each search reads on from the last piece.
            if (!watch.keep_going(1 + at - prev)) return;
            piece(prev, at - prev);
            prev = at + separator.size();
        }
        piece(prev, t.size() - prev);
    });
}

// The white space at either end is walked from that end, a step of the watch per character,
// and the text kept in place: the middle is neither read nor copied.
Result<Value> trim(std::string text) {
    sql::Watch watch = sql::call_watch();
    size_t lo = 0;
    uint32_t n = 0;
    while (lo < text.size() && white_at(text, lo, n)) {
        QVR_CHECK(watch.step());
        lo += n;
    }
    size_t hi = text.size();
    while (hi > lo) {
        QVR_CHECK(watch.step());
        size_t at = hi - 1;
        while (at > lo && is_continuation(text[at])) --at;
        const bool white = white_at(text, at, n);
        if (at + n != hi) [[unlikely]] {
            // Bytes that are no character: the end is found as a walk from the start finds it.
            hi = lo;
            for (size_t i = lo; i < text.size(); i += n) {
                QVR_CHECK(watch.step());
                if (!white_at(text, i, n)) hi = i + n;
            }
            break;
        }
        if (!white) break;
        hi = at;
    }
    text.resize(hi);
    text.erase(0, lo);
    return Value(sql::Strand(std::move(text)));
}

Result<Value> words(const sql::Context& ctx, std::string text) {
    const std::string_view t = text;
    return strings(ctx, "string::words", t, [&](const auto& piece, Watch& watch) {
        size_t start = std::string::npos;
        uint32_t n = 0;
        for (size_t i = 0; i < t.size() && watch.keep_going(); i += n) {
            if (white_at(t, i, n)) {
                if (start != std::string::npos) piece(start, i - start);
                start = std::string::npos;
            } else if (start == std::string::npos) {
                start = i;
            }
        }
        if (start != std::string::npos) piece(start, t.size() - start);
    });
}

}  // namespace string
}  // namespace engine::fnc
