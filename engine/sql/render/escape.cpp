/*
 * Turns names and texts into query text, bare where the reader takes them back unchanged and
 * otherwise between quotes with escapes. Each escape function first tests the name with a
 * predicate and, if it fails, goes through write_quoted, which wraps EscapeWriter's output in the
 * chosen quote. The predicates differ by position, since a word that needs quoting as an
 * identifier can stand bare as an object key. All output goes to the caller's Formatter, whose
 * limit and watch can cut it short.
 */
#include "engine/sql/render/escape.hpp"

#include <algorithm>
#include <array>

#include "engine/sql/render/redact.hpp"

namespace engine::sql::fmt {
namespace {

// Upper case and sorted, because is_reserved_word folds the name to upper case and then searches
// by halves.
constexpr std::array<std::string_view, 41> kReservedWords = {
    "AFTER",  "ALL",      "ALTER",  "ANALYZE", "BEFORE", "BEGIN", "BREAK",  "BY",    "CANCEL",
    "COMMIT", "CONTINUE", "CREATE", "DEFINE",  "DIFF",   "FALSE", "FOR",    "IF",    "INFO",
    "INSERT", "KILL",     "LET",    "LIVE",    "NONE",   "NULL",  "OPTION", "RAND",  "REBUILD",
    "RELATE", "REMOVE",   "RETURN", "SELECT",  "SHOW",   "SLEEP", "TABLE",  "THROW", "TRUE",
    "UPDATE", "UPSERT",   "USE",    "VALUE",   "WHERE",
};
static_assert(std::is_sorted(kReservedWords.begin(), kReservedWords.end()));
// The length of "CONTINUE". It sizes the folding buffer and rejects longer names before the
// lookup, so it must grow with any longer word added above.
constexpr size_t kLongestReservedWord = 8;

constexpr bool is_ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Bytes of non-ASCII characters fail here, so names holding them get quoted.
constexpr bool is_word_char(unsigned char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
}

// Both read back as the float literals, not as names.
constexpr bool is_float_word(std::string_view s) {
    // Case matters: "NaN" is quoted, while "nan" stays bare.
    return s == "NaN" || s == "Infinity";
}

void write_quoted(std::string_view text, char quote, Formatter& f) {
    f.write_char(quote);
    EscapeWriter(f, quote).write_str(text);
    f.write_char(quote);
}

}  // namespace

void EscapeWriter::write_str(std::string_view text) {
    // The scan below costs as much as the copy: it is counted before it runs, and takes no more
    // of the text than a text cut short can hold (escapes only lengthen it).
    if (!f_.keep_going(text.size())) return;
    const size_t whole = text.size();
    text = f_.fitting(text);
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        std::string_view esc;
        switch (*p) {
            case '\0':
                esc = "\\0";
                break;
            // The identifier reader has no \u escapes; strings keep the braced form.
            case '\b':
                esc = quote_ == '`' ? "\\b" : "\\u{8}";
                break;
            case '\t':
                esc = "\\t";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\\':
                esc = "\\\\";
                break;
            default:
                // Only the enclosing quote needs escaping; the other quote characters stay in the
                // run. Leaving the switch here keeps `esc` empty, which marks this case below.
                if (*p != quote_) continue;
                break;
        }
        // Unescaped characters are written as one run up to the special one. With a backtick
        // quote, a`b writes "a", then a backslash and the backtick, and the final write adds "b".
        f_.write_str(std::string_view(run, static_cast<size_t>(p - run)));
        if (esc.empty()) {
            f_.write_char('\\');
            f_.write_char(quote_);
        } else {
            f_.write_str(esc);
        }
        run = p + 1;
    }
    f_.write_str(std::string_view(run, static_cast<size_t>(end - run)));
    // The Formatter saw only the shortened text, so it cannot know by itself that some was left
    // out.
    if (text.size() < whole) f_.mark_cut();
}

bool is_reserved_word(std::string_view name) noexcept {
    if (name.size() < 2 || name.size() > kLongestReservedWord) return false;
    char upper[kLongestReservedWord];
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    return std::binary_search(kReservedWords.begin(), kReservedWords.end(),
                              std::string_view(upper, name.size()));
}

bool is_plain_ident(std::string_view name) noexcept {
    if (name.empty() || is_ascii_digit(static_cast<unsigned char>(name.front()))) return false;
    for (char c : name)
        if (!is_word_char(static_cast<unsigned char>(c))) return false;
    return !is_float_word(name);
}

bool is_plain_record_key(std::string_view key) noexcept {
    bool has_non_numeric = false;
    for (char c : key) {
        auto u = static_cast<unsigned char>(c);
        if (!is_word_char(u)) return false;
        // Digits and "_" alone never set this: "1_000" and the empty key end up quoted, "1a" stays
        // bare.
        if (is_ascii_letter(u)) has_non_numeric = true;
    }
    return has_non_numeric && !is_float_word(key);
}

void escape_ident(std::string_view name, Formatter& f) {
    if (is_reserved_word(name))
        write_quoted(name, '`', f);
    else
        escape_plain_ident(name, f);
}

void escape_plain_ident(std::string_view name, Formatter& f) {
    if (is_plain_ident(name))
        f.write_str(name);
    else
        write_quoted(name, '`', f);
}

void escape_object_key(std::string_view key, Formatter& f) {
    if (is_plain_ident(key))
        f.write_str(key);
    else
        write_quoted(key, '"', f);
}

void escape_record_key(std::string_view key, Formatter& f) {
    if (is_plain_record_key(key))
        f.write_str(key);
    else
        write_quoted(key, '`', f);
}

// Text holding both kinds, such as it's "x", takes double quotes and has its inner double quotes
// escaped: "it's \"x\"".
void quote_own_text(std::string_view text, Formatter& f) {
    write_quoted(text, text.find('\'') == std::string_view::npos ? '\'' : '"', f);
}

void quote_text(std::string_view text, Formatter& f) {
    // No name tells every secret apart (a function's argument, a compared value), so text that
    // leaves the engine shows none of its string literals.
    if (redacting()) {
        f.write_str(kRedactedValue);
        return;
    }
    quote_own_text(text, f);
}

std::string escaped_ident(std::string_view name) {
    std::string out;
    Formatter f(out);
    escape_ident(name, f);
    return out;
}

}  // namespace engine::sql::fmt
