#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <spanstream>

#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/calendar_reader.hpp"
#include "engine/fnc/string.hpp"
#include "engine/fnc/text_forms.hpp"
#include "engine/sql/ctx/on_cpu_pool.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/syn/lexer/lexer.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::fnc::string::is {

using sql::Value;

namespace {

// The characters that start in [from, to) tested in turn: where the next one starts, or npos at
// the first that fails. An ill-formed sequence passes nothing.
template <typename Test>
size_t chars_pass(std::string_view s, size_t from, size_t to, const Test& test) {
    size_t i = from;
    while (i < to) {
        const syn::utf8::Decoded d = syn::utf8::decode(s, i);
        if (!d.ok() || !test(d.ch)) return std::string_view::npos;
        i += d.len;
    }
    return i;
}

// A character's properties cost about as much per byte as this many steps of a plain walk.
constexpr uint64_t kPropertyWeight = 8;

// Whether every character of the text passes `test`; true for the empty text. A long text is
// read block by block under the statement's watch.
template <typename Test>
Result<bool> all_chars(std::string_view s, const Test& test) {
    if (s.size() <= kTextBlock) [[likely]]
        return chars_pass(s, 0, s.size(), test) != std::string_view::npos;
    sql::Watch watch = sql::call_watch();
    for (size_t i = 0; i < s.size();) {
        const size_t to = std::min(s.size(), i + kTextBlock);
        QVR_CHECK(watch.step(1 + (to - i) * kPropertyWeight / kBytesPerStep));
        i = chars_pass(s, i, to, test);
        if (i == std::string_view::npos) return false;
    }
    return true;
}

// Whether every byte of the text passes `test`; a long text is read block by block under the
// statement's watch.
template <typename Test>
Result<bool> all_bytes(std::string_view s, const Test& test) {
    const auto pass = [&test](std::string_view part) {
        return std::all_of(part.begin(), part.end(), test);
    };
    if (s.size() <= kTextBlock) [[likely]]
        return pass(s);
    sql::Watch watch = sql::call_watch();
    for (size_t at = 0; at < s.size(); at += kTextBlock) {
        const std::string_view block = s.substr(at, kTextBlock);
        QVR_CHECK(watch.step(1 + block.size() / kBytesPerStep));
        if (!pass(block)) return false;
    }
    return true;
}

bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) {
    if (c >= '0' && c <= '9') return true;
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

size_t char_count(std::string_view s) {
    return syn::utf8::count_chars(s);
}

// Patterns compiled once; `\d` is spelled `\p{Nd}` so that any decimal digit counts.
bool matches_pattern(const Result<sql::Regex>& re, std::string_view text) {
    return re && sql::regex_matches(*re, text);
}

bool dotted_quad(std::string_view s) {
    if (s.size() >= 16) return false;
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        unsigned v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        if (digits > 1 && s[i - digits] == '0') return false;
        ++parts;
        if (i == s.size()) return parts == 4;
        if (s[i] != '.' || parts == 4) return false;
        ++i;
    }
}

bool ipv6_text(std::string_view s) {
    if (s.empty()) return false;
    int groups = 0;
    bool elided = false;
    size_t i = 0;
    if (s.starts_with("::")) {
        elided = true;
        i = 2;
        if (i == s.size()) return true;
    } else if (s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        // An IPv4 tail stands for the last two groups. A part of sixteen bytes or more is
        // neither that nor a group: the colon after it is not looked for.
        const size_t in = s.substr(i, 16).find(':');
        if (in == std::string_view::npos && s.size() - i >= 16) return false;
        const size_t next = in == std::string_view::npos ? in : i + in;
        const std::string_view part = s.substr(i, next == std::string_view::npos ? next : next - i);
        if (next == std::string_view::npos && part.find('.') != std::string_view::npos) {
            if (!dotted_quad(part)) return false;
            groups += 2;
            break;
        }
        if (part.empty() || part.size() > 4) return false;
        for (char c : part)
            if (!is_hex(c)) return false;
        // More than eight groups read as no address, whatever follows.
        if (++groups > 8) return false;
        if (next == std::string_view::npos) break;
        i = next + 1;
        if (i < s.size() && s[i] == ':') {
            if (elided) return false;
            elided = true;
            ++i;
            if (i == s.size()) break;
        } else if (i == s.size()) {
            return false;  // a single trailing colon
        }
    }
    return elided ? groups < 8 : groups == 8;
}

bool reads_as_float(std::string_view s) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
    size_t i = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    return exp > 0 && i == s.size();
}

bool domain_text(std::string_view s) {
    if (s == ".") return false;
    if (s.ends_with('.')) s.remove_suffix(1);
    // A character takes at most four bytes: a longer text has too many, uncounted.
    if (s.size() > 4 * 253 || char_count(s) > 253) return false;
    size_t dots = 0;
    for (char c : s) dots += c == '.';
    if (dots > 126) return false;
    std::string_view last;
    for (size_t i = 0;;) {
        const size_t dot = s.find('.', i);
        const std::string_view label = s.substr(i, dot == std::string_view::npos ? dot : dot - i);
        const size_t n = char_count(label);
        if (n == 0 || n > 63) return false;
        const auto ascii_other = [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alnum(c);
        };
        if (ascii_other(label.front()) || ascii_other(label.back())) return false;
        for (char c : label)
            if (ascii_other(c) && c != '-') return false;
        last = label;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return !reads_as_float(last);
}

bool local_char(char c) {
    static constexpr std::string_view kSpecial = "!#$%&'*+-/=?^_`{|}~.";
    return static_cast<unsigned char>(c) >= 0x80 || is_ascii_alnum(c) ||
           kSpecial.find(c) != std::string_view::npos;
}

bool email_text(std::string_view s) {
    // A character takes at most four bytes: a longer text has too many, uncounted.
    if (s.size() > 4 * 254 || char_count(s) > 254) return false;
    const size_t at = s.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string_view local = s.substr(0, at);
    const std::string_view host = s.substr(at + 1);
    const size_t n = char_count(local);
    if (n == 0 || n > 65) return false;
    if (local.front() == ' ' || local.front() == '.') return false;
    if (local.front() == '"') {
        if (n < 3 || local.back() != '"') return false;
        for (char c : local.substr(1, local.size() - 2)) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x80 && (u < 0x20 || u > 0x7E)) return false;
        }
    } else {
        if (local.find("..") != std::string_view::npos || local.back() == '.') return false;
        for (char c : local)
            if (!local_char(c)) return false;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string_view lit = host.substr(1, host.size() - 2);
        return dotted_quad(lit) || ipv6_text(lit);
    }
    return domain_text(host);
}

bool hex_run(std::string_view s) {
    for (char c : s)
        if (!is_hex(c)) return false;
    return true;
}

bool hyphenated_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

}  // namespace

Result<Value> alpha(std::string text) {
    return Value(QVR_TRY(all_chars(text, is_alphabetic)));
}
Result<Value> alphanum(std::string text) {
    return Value(
        QVR_TRY(all_chars(text, [](char32_t c) { return is_alphabetic(c) || is_numeric(c); })));
}
Result<Value> ascii(std::string text) {
    return Value(
        QVR_TRY(all_bytes(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })));
}
Result<Value> hexadecimal(std::string text) {
    return Value(QVR_TRY(all_bytes(text, [](char c) { return is_hex(c); })));
}
Result<Value> numeric(std::string text) {
    return Value(QVR_TRY(all_chars(text, is_numeric)));
}

Result<Value> latitude(std::string text) {
    static const Result<sql::Regex> re =
        sql::make_regex(R"(^[-+]?([1-8]?\p{Nd}(\.\p{Nd}+)?|90(\.0+)?)$)");
    return Value(matches_pattern(re, text));
}
Result<Value> longitude(std::string text) {
    static const Result<sql::Regex> re =
        sql::make_regex(R"(^[-+]?(180(\.0+)?|((1[0-7]\p{Nd})|([1-9]?\p{Nd}))(\.\p{Nd}+)?)$)");
    return Value(matches_pattern(re, text));
}

Result<Value> ipv4(std::string text) {
    return Value(dotted_quad(text));
}
Result<Value> ipv6(std::string text) {
    return Value(ipv6_text(text));
}
Result<Value> ip(std::string text) {
    return Value(dotted_quad(text) || ipv6_text(text));
}
Result<Value> domain(std::string text) {
    return Value(domain_text(text));
}
Result<Value> email(std::string text) {
    return Value(email_text(text));
}

Result<Value> ulid(std::string text) {
    if (text.size() != 26) return Value(false);
    static constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    for (char c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (kDigits.find(c) == std::string_view::npos) return Value(false);
    }
    return Value(true);
}

Result<Value> uuid(std::string text) {
    std::string_view s = text;
    if (s.size() == 32) return Value(hex_run(s));
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    else if (s.size() == 45 && s.starts_with("urn:uuid:"))
        s.remove_prefix(9);
    return Value(hyphenated_uuid(s));
}

namespace {

// Whether `text` reads as `format` says, by the calendar reader, its exceptions kept inside:
// any failure is a text without the form.
bool datetime_in(std::string& text, const std::string& format) {
    try {
        // Read where it lies: a stream of its own would copy the whole text first.
        std::ispanstream in(std::span<char>(text.data(), text.size()));
        date::fields<std::chrono::nanoseconds> f;
        date::from_stream(in, format.c_str(), f);
        if (in.fail()) return false;
        const bool rest = in.peek() != std::char_traits<char>::eof();
        return !rest && f.has_tod && f.ymd.ok() && f.tod.hours().count() < 24;
    } catch (...) {
        return false;
    }
}

}  // namespace

Result<Value> datetime(std::string text, std::optional<std::string> format) {
    // Read as syn::datetime reads it, without the error it renders over the whole text.
    if (!format)
        return Value(text.size() <= syn::kMaxSourceLength && sql::read_datetime_text(text).ok());
    // The calendar reader cannot be stopped part-way: a long text or format is read away from
    // the statement.
    const sql::Context* ctx = sql::call_context();
    if ((text.size() <= kTextBlock && format->size() <= kTextBlock) || ctx == nullptr)
        return Value(datetime_in(text, *format));
    return Value(QVR_TRY(
        sql::run_unwatched(*ctx, [text = std::move(text), format = std::move(*format)]() mutable {
            return datetime_in(text, format);
        })));
}

Result<Value> record(std::string text, std::optional<Value> table) {
    // A record id holds a colon between its table and its key: a long text without one is none,
    // found so under the statement's watch rather than by the parser's unwatched read of it.
    if (text.size() > kTextBlock && QVR_TRY(all_bytes(text, [](char c) { return c != ':'; })))
        return Value(false);
    const std::optional<sql::Thing> t = syn::thing_if_valid(text);
    if (!t) return Value(false);
    if (!table) return Value(true);
    if (const auto* s = table->get_if<sql::Strand>()) return Value(t->tb == *s);
    if (const auto* tb = table->get_if<sql::Table>()) return Value(t->tb == tb->name);
    return args::invalid("string::is::record",
                         "Expected an optional string or table type for the second argument");
}

}  // namespace engine::fnc::string::is

namespace engine::fnc::string::forms {
bool ipv4(std::string_view s) {
    return is::dotted_quad(s);
}
bool ipv6(std::string_view s) {
    return is::ipv6_text(s);
}
bool email(std::string_view s) {
    return is::email_text(s);
}
}  // namespace engine::fnc::string::forms
