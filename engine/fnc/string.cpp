#include "engine/fnc/string.hpp"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/cnf/settings.hpp"
#include "engine/exe/alloc_account.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/on_cpu_pool.hpp"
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
// when there are fewer; in a short text at once.
size_t char_start_in(std::string_view text, size_t from, int64_t k) {
    for (size_t i = from; i < text.size(); ++i)
        if (!is_continuation(text[i]) && k-- == 0) return i;
    return text.size();
}

// The same found under `watch`, with no table of every character's place.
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
    if (text.size() <= kTextBlock) [[likely]]
        return Value(find_text(text, other) != std::string::npos);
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

// ICU's root-locale full mapping of `piece`, appended to `out`.
void map_case(std::string_view piece, bool upper, std::string& out) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    if (upper)
        u.toUpper(icu::Locale::getRoot());
    else
        u.toLower(icu::Locale::getRoot());
    exe::room_ahead(out, exe::utf8_bytes_at_most(static_cast<size_t>(u.length())));
    u.toUTF8String(out);
}

bool capital_sigma_at(std::string_view s, size_t at) {
    return s.compare(at, 2, "\xCE\xA3") == 0;
}

// How the scans of the final-sigma rule meet a character, as ICU has them: they pass over a
// case-ignorable one (though it be cased too), end with yes at a cased one and with no at any
// other (ill-formed bytes are U+FFFD to ICU).
enum class SigmaScan { Over, Cased, Other };
SigmaScan sigma_scan(std::string_view s, size_t at, uint32_t& len) {
    const syn::utf8::Decoded d = syn::utf8::decode(s, at);
    len = d.len == 0 ? 1 : d.len;
    if (!d.ok()) return SigmaScan::Other;
    const auto c = static_cast<UChar32>(d.ch);
    if (u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) return SigmaScan::Over;
    return u_hasBinaryProperty(c, UCHAR_CASED) ? SigmaScan::Cased : SigmaScan::Other;
}

// Whether a cased letter comes before (or after) the capital sigma at `at` in the whole text,
// with only case-ignorable characters between; the scan is watched.
Result<bool> cased_beside(std::string_view s, size_t at, bool after, Watch& watch) {
    uint32_t len = 0;
    if (after) {
        for (size_t i = at + 2; i < s.size(); i += len) {
            QVR_CHECK(watch.step());
            if (const SigmaScan k = sigma_scan(s, i, len); k != SigmaScan::Over)
                return k == SigmaScan::Cased;
        }
        return false;
    }
    for (size_t i = at; i > 0;) {
        QVR_CHECK(watch.step());
        size_t start = i - 1;
        while (start > 0 && is_continuation(s[start])) --start;
        const SigmaScan k = sigma_scan(s, start, len);
        // Bytes that are no character whole are one ill-formed sequence.
        if (start + len != i) return false;
        if (k != SigmaScan::Over) return k == SigmaScan::Cased;
        i = start;
    }
    return false;
}

// The capital sigma of [from, to) that only case-ignorable characters part from the piece's
// start (`last`: its end), whose lower case the piece alone cannot tell; npos when there is none.
size_t edge_sigma(std::string_view s, size_t from, size_t to, bool last) {
    uint32_t len = 0;
    if (!last) {
        for (size_t i = from; i < to; i += len) {
            if (capital_sigma_at(s, i)) return i;
            if (sigma_scan(s, i, len) != SigmaScan::Over) return std::string::npos;
        }
        return std::string::npos;
    }
    for (size_t i = to; i > from;) {
        size_t start = i - 1;
        while (start > from && is_continuation(s[start])) --start;
        if (i - start == 2 && capital_sigma_at(s, start)) return start;
        if (sigma_scan(s, start, len) != SigmaScan::Over || start + len != i)
            return std::string::npos;
        i = start;
    }
    return std::string::npos;
}

// The lower case of the piece [from, to) of a long text, appended to `out`, as the whole text's
// mapping has it. Only the final-sigma rule looks past a character: a capital sigma is final
// after a cased letter and before none, case-ignorable characters between. A scan from a sigma
// inside the piece ends at the piece's first or last sigma at the latest, which are cased; the
// scans of those two may run past the piece's ends. So the piece is mapped in three parts: the
// case-ignorable characters before its first sigma and those after its last (which no context
// changes), and the part from the one to the other, whose first and last characters, those
// sigmas, are then set to the form the scans in the whole text give.
Status lower_piece(std::string_view s, size_t from, size_t to, std::string& out, Watch& watch) {
    const size_t first = edge_sigma(s, from, to, false);
    const size_t last = edge_sigma(s, from, to, true);
    if (first == std::string::npos && last == std::string::npos) {
        map_case(s.substr(from, to - from), false, out);
        return {};
    }
    const size_t lo = first == std::string::npos ? from : first;
    const size_t hi = last == std::string::npos ? to : last + 2;
    const auto sigma = [&](size_t at) -> Result<std::string_view> {
        const bool final = QVR_TRY(cased_beside(s, at, false, watch)) &&
                           !QVR_TRY(cased_beside(s, at, true, watch));
        return final ? std::string_view("\xCF\x82") : std::string_view("\xCF\x83");
    };
    map_case(s.substr(from, lo - from), false, out);
    const size_t begins = out.size();
    map_case(s.substr(lo, hi - lo), false, out);
    // Each form of sigma is two bytes, as the one mapped there: set in place.
    const auto set_sigma = [&out](size_t at, std::string_view form) {
        out[at] = form[0];
        out[at + 1] = form[1];
    };
    if (first != std::string::npos) set_sigma(begins, QVR_TRY(sigma(first)));
    if (last != std::string::npos) set_sigma(out.size() - 2, QVR_TRY(sigma(last)));
    map_case(s.substr(hi, to - hi), false, out);
    return {};
}

// ICU's root-locale full mappings; a long text piece by piece under the statement's watch.
Result<Value> case_mapped(const std::string& text, bool upper) {
    std::string out;
    out.reserve(text.size());
    if (text.size() <= kTextBlock) [[likely]] {
        map_case(text, upper, out);
        return Value(sql::Strand(std::move(out)));
    }
    sql::Watch watch = sql::call_watch();
    for (size_t from = 0; from < text.size();) {
        size_t to = std::min(text.size(), from + kTextBlock);
        while (to < text.size() && is_continuation(text[to])) ++to;
        QVR_CHECK(watch.step(1 + (to - from) * kCaseMappingWeight / kBytesPerStep));
        if (upper)
            map_case(std::string_view(text).substr(from, to - from), true, out);
        else
            QVR_CHECK(lower_piece(text, from, to, out, watch));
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

namespace {

// A text longer than this is matched on the CPU pool; a shorter one costs less to match than
// the hand-off.
constexpr size_t kPooledMatch = size_t{256} << 10;

}  // namespace

// RE2 cannot be stopped inside a match, nor a match be cut into pieces whatever the pattern: a
// long text is matched away from the statement (sql::run_unwatched).
Result<Value> matches(std::string text, sql::Regex pattern) {
    const sql::Context* ctx = sql::call_context();
    if (text.size() <= kPooledMatch || ctx == nullptr) [[likely]]
        return Value(sql::regex_matches(pattern, text));
    return Value(
        QVR_TRY(sql::run_unwatched(*ctx, [text = std::move(text), re = std::move(pattern)]() {
            return sql::regex_matches(re, text);
        })));
}

Result<Value> repeat(std::string text, uint64_t count) {
    QVR_TRY(limit_output_size("string::repeat", sat_mul(text.size(), count)));
    std::string out;
    out.reserve(text.size() * count);
    for (uint64_t i = 0; i < count && !text.empty(); ++i) out += text;
    return Value(sql::Strand(std::move(out)));
}

namespace {

// A text of at most this many bytes, with a replacement of at most this many too, is searched
// and replaced with no watch: its output is a block at most.
constexpr size_t kShortReplace = 256;

// An empty search matches at every character boundary, both ends included; `append` adds a
// piece of the text or the replacement to the output.
template <typename Append>
void each_char_boundary(std::string_view text, std::string_view with, const Append& append) {
    for (size_t i = 0; i < text.size();) {
        append(with);
        const size_t n = char_len_at(text, i);
        append(text.substr(i, n));
        i += n;
    }
    append(with);
}

std::string replace_short(std::string_view text, std::string_view search, std::string_view with) {
    std::string out;
    const auto append = [&out](std::string_view piece) { out.append(piece); };
    if (search.empty()) {
        each_char_boundary(text, with, append);
        return out;
    }
    size_t prev = 0;
    for (size_t at = find_text(text, search); at != std::string::npos;
         at = find_text(text, search, prev)) {
        out.append(text.substr(prev, at - prev));
        out.append(with);
        prev = at + search.size();
    }
    out.append(text.substr(prev));
    return out;
}

// Searched, copied and built under the statement's watch.
Result<std::string> replace_text(const std::string& text, const std::string& search,
                                 const std::string& with) {
    sql::Watch watch = sql::call_watch();
    std::string out;
    if (search.empty()) {
        Status built;
        each_char_boundary(text, with, [&](std::string_view piece) {
            if (built) built = append_watched(out, piece, watch);
        });
        QVR_CHECK(std::move(built));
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
uint64_t occurrences_short(std::string_view text, std::string_view search) {
    if (search.empty()) return static_cast<uint64_t>(syn::utf8::count_chars(text)) + 1;
    uint64_t n = 0;
    for (size_t at = find_text(text, search); at != std::string::npos;
         at = find_text(text, search, at + search.size()))
        ++n;
    return n;
}

// The occurrences of `search` in a long text, counted under the watch, and only as far as
// `enough`: past it the caller's answer is known.
Result<uint64_t> occurrences_long(std::string_view text, std::string_view search, uint64_t enough) {
    sql::Watch watch = sql::call_watch();
    if (search.empty()) return static_cast<uint64_t>(QVR_TRY(count_chars(text, watch))) + 1;
    uint64_t n = 0;
    if (search.size() == 1) {
        // Occurrences of one byte never overlap: each is counted.
        for (size_t at = 0; at < text.size() && n <= enough; at += kTextBlock) {
            const std::string_view block = text.substr(at, kTextBlock);
            QVR_CHECK(watch.step(1 + block.size() / kBytesPerStep));
            n += static_cast<uint64_t>(std::count(block.begin(), block.end(), search[0]));
        }
        return n;
    }
    for (size_t at = QVR_TRY(find_watched(text, search, 0, watch));
         at != std::string::npos && n <= enough;
         at = QVR_TRY(find_watched(text, search, at + search.size(), watch)))
        ++n;
    return n;
}

// A replacement longer than its search grows the text by the difference at each occurrence:
// the output is refused past what one call may build before it is built. A long text's
// occurrences are counted only until they are too many.
Status limit_replaced(std::string_view text, std::string_view search, std::string_view with,
                      bool long_text) {
    const uint64_t grow = with.size() - search.size();
    uint64_t n = 0;
    if (long_text) {
        const uint64_t limit = cnf::GENERATION_ALLOCATION_LIMIT();
        n = QVR_TRY(
            occurrences_long(text, search, text.size() > limit ? 0 : (limit - text.size()) / grow));
    } else {
        n = occurrences_short(text, search);
    }
    return limit_output_size("string::replace", sat_add(text.size(), sat_mul(n, grow)));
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
        const bool long_text = text.size() > kShortReplace || with.size() > kShortReplace;
        if (s->size() < with.size()) QVR_CHECK(limit_replaced(text, *s, with, long_text));
        if (!long_text) [[likely]]
            return Value(sql::Strand(replace_short(text, *s, with)));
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
    const bool short_text = text.size() <= kTextBlock;
    sql::Watch watch = short_text ? sql::Watch() : sql::call_watch();
    const int64_t n = short_text ? static_cast<int64_t>(syn::utf8::count_chars(text))
                                 : QVR_TRY(count_chars(text, watch));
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
    if (short_text) [[likely]] {
        const size_t lo = char_start_in(text, 0, from);
        return Value(sql::Strand(text.substr(lo, char_start_in(text, lo, take) - lo)));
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

// A symbol or an emoji that the transliteration leaves as it is: it is written as its name.
bool goes_by_name(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0 || u_hasBinaryProperty(c, UCHAR_EMOJI);
}

// The character's Unicode name in lower case, its words joined by underscores, between colons
// (U+1F984 is ":unicorn_face:"); nothing for a character without a name.
void append_name(std::string& out, UChar32 c) {
    char name[128];  // the longest name has 88 characters
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    if (U_FAILURE(status) || n <= 0) return;
    out += ':';
    for (int32_t i = 0; i < n; ++i) {
        char ch = name[i];
        if (ch == ' ') ch = '_';
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        out += ch;
    }
    out += ':';
}

// Whether the transliteration turns the symbol or emoji `c`, read alone, into ASCII: only then
// does it take that form. Otherwise it is named as read, since the transliteration may decompose
// it into another symbol (U+2ADC FORKING into NONFORKING and an overlay) or drop it. Found once
// per code point and shared by every thread: two bits per code point of the planes that hold
// symbols, whether it is known and whether it is ASCII; a race only finds the same twice.
constexpr UChar32 kKnownBelow = 0x20000;
std::atomic<uint32_t> own_ascii_bits[kKnownBelow / 16];

bool has_own_ascii(icu::Transliterator& tr, UChar32 c) {
    const bool kept = c < kKnownBelow;
    const uint32_t shift = static_cast<uint32_t>(c % 16) * 2;
    if (kept) {
        const uint32_t bits = own_ascii_bits[c / 16].load(std::memory_order_relaxed) >> shift;
        if ((bits & 1u) != 0) return (bits & 2u) != 0;
    }
    icu::UnicodeString one(c);
    tr.transliterate(one);
    bool ascii = one.length() > 0;
    for (int32_t i = 0; ascii && i < one.length(); ++i) ascii = one.charAt(i) < 0x80;
    if (kept)
        own_ascii_bits[c / 16].fetch_or((ascii ? 3u : 1u) << shift, std::memory_order_relaxed);
    return ascii;
}

// The transliteration of `stretch`: its ASCII kept, a symbol or emoji it leaves named, anything
// else dropped.
void append_transliterated(std::string& out, icu::Transliterator* tr, icu::UnicodeString stretch) {
    if (tr) tr->transliterate(stretch);
    for (int32_t i = 0; i < stretch.length();) {
        const UChar32 c = stretch.char32At(i);
        i += U16_LENGTH(c);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (goes_by_name(c))
            append_name(out, c);
    }
}

// Romanisation then Latin to ASCII, piece by piece under the query's deadline; a symbol or emoji
// that has no ASCII form of its own is named as read, anything else without one dropped. A piece
// is transliterated in stretches between the symbols it names, the letters of a stretch becoming
// what they become beside any other symbol. The text goes into UTF-16 a block at a time, in a
// buffer of ours that the call's account counts: ICU's copy of the whole text would be one as large
// again that nothing counts. A piece never ends where a block does, unless the text does: it ends
// where it would in the whole text.
Result<std::string> to_ascii(const sql::Context& ctx, const std::string& text) {
    icu::Transliterator* tr = thread_transliterator();
    std::u16string units;  // read and not yet transliterated
    std::string out;
    for (size_t read = 0; read < text.size();) {
        size_t to = std::min(text.size(), read + kTextBlock);
        while (to < text.size() && is_continuation(text[to])) ++to;
        const size_t held = units.size();
        // UTF-8 takes at least as many bytes as UTF-16 takes units.
        units.resize(held + (to - read));
        int32_t made = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(units.data() + held, static_cast<int32_t>(to - read), &made,
                             text.data() + read, static_cast<int32_t>(to - read), 0xFFFD, nullptr,
                             &status);
        units.resize(held + static_cast<size_t>(U_SUCCESS(status) ? made : 0));
        read = to;
        const bool last = read == text.size();
        const icu::UnicodeString u(false, units.data(), static_cast<int32_t>(units.size()));
        int32_t from = 0;
        while (from < u.length() && (last || u.length() - from > kPiece)) {
            QVR_CHECK(ctx.check_done());
            const int32_t end = piece_end(u, from);
            int32_t stretch = from;
            for (int32_t i = from; i < end;) {
                const UChar32 c = u.char32At(i);
                const int32_t next = i + U16_LENGTH(c);
                if (c >= 0x80 && goes_by_name(c) && !(tr && has_own_ascii(*tr, c))) {
                    if (i > stretch)
                        append_transliterated(out, tr, icu::UnicodeString(u, stretch, i - stretch));
                    append_name(out, c);
                    stretch = next;
                }
                i = next;
            }
            if (end > stretch)
                append_transliterated(out, tr, icu::UnicodeString(u, stretch, end - stretch));
            from = end;
        }
        units.erase(0, static_cast<size_t>(from));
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
    // A short text is searched at once, a long one window by window.
    const bool short_text = t.size() <= kTextBlock;
    return strings(ctx, "string::split", t, [&](const auto& piece, Watch& watch) {
        const auto find = [&](size_t from) {
            return short_text ? find_text(t, separator, from)
                              : find_kept(t, separator, from, watch);
        };
        size_t prev = 0;
        for (size_t at = find(0); at != std::string::npos; at = find(prev)) {
            // Each search reads on from the last piece.
            if (!watch.keep_going(1 + at - prev)) return;
            piece(prev, at - prev);
            prev = at + separator.size();
        }
        piece(prev, t.size() - prev);
    });
}

// The white space at either end is walked from that end, a step of the watch per character,
// and the text kept in place: the middle is neither read nor copied, only moved to the front,
// under the watch, past white space cut from the start.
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
    if (lo > 0 && hi - lo > kTextBlock) {
        // What is kept moves to the front block by block, each ahead of where it is read.
        const std::string_view kept = std::string_view(text).substr(lo);
        size_t to = 0;
        QVR_CHECK(each_block(kept, watch, [&](std::string_view block) {
            std::memmove(text.data() + to, block.data(), block.size());
            to += block.size();
        }));
        text.resize(to);
    } else {
        text.erase(0, lo);
    }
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
