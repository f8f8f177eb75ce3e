/*
 * Parses absolute URLs and answers the URL and email built-ins. `parse_url` runs `parse_url_in`,
 * which takes scheme, fragment, query, authority and finally path off a shrinking view of the
 * text. `parse_host` turns the host into its standard form as a domain, an IPv4 or IPv6 address,
 * or opaque text. Each `url_` function parses the whole text again through `url_part` and picks
 * one part, giving a default value when the text is no URL. The email functions do not go through
 * this parser but share its IPv6 writer.
 */
#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/fnc/builtins_more.hpp"
#include "engine/fnc/text_forms.hpp"
#include "engine/sql/ctx/watch.hpp"

// The WHATWG URL rules, for absolute URLs without a base: what the URL built-ins read. Parsing
// normalises as the rules do (scheme and domain in lower case, percent-encoding, default ports
// dropped, dot segments resolved); the parts are kept serialised. The walks over the text count
// on the call's watch, one step a byte; once it says stop they end early, and the parse answers
// the statement's error instead of what it found.

namespace engine::fnc::parse {

using sql::Value;
using HostKind = Url::HostKind;
using sql::Watch;

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The default port of a special scheme; 0 for a special scheme without one (file).
std::optional<uint16_t> special_port(std::string_view scheme) {
    // Being special is carried by the optional and the port by its content, so callers must not
    // take 0 for "not special".
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    if (scheme == "file") return 0;
    return std::nullopt;
}

// Percent-encode sets, as tests of one byte; every byte outside printable ASCII is encoded.
enum class Set { C0, Fragment, Query, SpecialQuery, Path };
// The percent sign is in none of the sets: an escape already in the text stays as it is and is not
// encoded twice, so "%20" remains "%20".
bool encodes(Set set, unsigned char c) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0:
            return false;
        case Set::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case Set::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
    }
    return false;
}
void append_encoded(std::string& out, std::string_view s, Set set, Watch& watch) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: U+00E9 is
    // written as "%C3%A9".
    for (char ch : s) {
        if (!watch.keep_going()) return;
        const auto c = static_cast<unsigned char>(ch);
        if (encodes(set, c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after it; a percent sign without them is copied
        // unchanged. "%41%zz" becomes "A%zz".
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// One IPv4 part: decimal, octal after a leading 0, hexadecimal after 0x. Values past 2^32 are
// kept as 2^32 + 1, which every range test refuses.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    // An empty part is refused here, but "0x" is not: nothing is left after the prefix and the
    // value stays 0.
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    for (char c : s) {
        const int d = hex_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        // Capped at each step, so a long run of digits can't overflow: the value before the step
        // is at most 2^32 + 1, far from the limit of 64 bits even times 16.
        v = std::min<uint64_t>(v * radix + static_cast<unsigned>(d), (uint64_t{1} << 32) + 1);
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (size_t i = 0;;) {
        const size_t dot = s.find('.', i);
        // Text without a dot gives one part, and a trailing dot gives an empty last part, so the
        // result is never empty and `back()` is valid for callers.
        parts.push_back(s.substr(i, dot == std::string_view::npos ? dot : dot - i));
        if (dot == std::string_view::npos) return parts;
        i = dot + 1;
    }
}

// Whether the host is to be read as an IPv4 address: its last label is a number.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Digits alone are enough, even when they are no valid number: "1.09" counts as numeric here,
    // then `ipv4_host` refuses the 9 in an octal part, and the host is an error and not a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> n;
    for (std::string_view p : parts) {
        auto v = ipv4_number(p);
        if (!v) return std::nullopt;
        n.push_back(*v);
    }
    for (size_t i = 0; i + 1 < n.size(); ++i)
        if (n[i] > 255) return std::nullopt;
    if (n.back() >= uint64_t{1} << (8 * (5 - n.size()))) return std::nullopt;
    uint64_t addr = n.back();
    for (size_t i = 0; i + 1 < n.size(); ++i) addr += n[i] << (8 * (3 - i));
    return std::to_string(addr >> 24) + '.' + std::to_string(addr >> 16 & 255) + '.' +
           std::to_string(addr >> 8 & 255) + '.' + std::to_string(addr & 255);
}

bool forbidden_host_byte(unsigned char c) {
    // The length is given because the set begins with a NUL byte, at which a plain string
    // constructor would stop.
    static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}
bool forbidden_domain_byte(unsigned char c) {
    return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The longest domain taken to ASCII.
constexpr size_t kLongestDomain = 4096;

// The domain to ASCII under UTS #46, non-transitional, without the strict DNS length and hyphen
// checks; ASCII labels come out in lower case.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // Opened once and kept for the life of the process. If opening fails the null pointer stays,
    // and each special host that is not in brackets is refused.
    static UIDNA* const idna = [] {
        UErrorCode st = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &st);
        return U_SUCCESS(st) ? p : nullptr;
    }();
    // The bound also keeps both lengths well inside `int32_t`: the buffer is at most 4096 * 4 + 64
    // = 16448 bytes. Should the result still not fit, ICU reports a failure and the domain is
    // refused.
    if (idna == nullptr || domain.size() > kLongestDomain) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UErrorCode st = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &st);
    constexpr uint32_t kLenient = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(st) || (info.errors & ~kLenient) != 0 || n <= 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

// Sixteen bytes as eight lower-case groups, the first longest run of two or more zero groups
// written as "::" (RFC 5952).
std::string ipv6_text(const std::array<uint8_t, 16>& b) {
    uint16_t g[8];
    for (size_t i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // Starting at length 1 means a single zero group is not shortened, and the strict comparison
    // keeps the first of equally long runs.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // The group before has already written its colon, so one more makes "::"; only a run
            // at the very start has to write both. For example 2001:db8:0:0:0:0:0:1 is put
            // together from "2001:db8:", ":" and "1".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        bool lead = true;
        for (int s = 12; s >= 0; s -= 4) {
            const int d = g[i] >> s & 15;
            // Leading zeros are dropped, but the last digit is written in any case, so a zero
            // group outside the run gives "0".
            if (lead && d == 0 && s > 0) continue;
            lead = false;
            out += kHex[d];
        }
        if (i != 7) out += ':';
    }
    return out;
}

std::optional<std::string> ipv6_host(std::string_view inside) {
    if (!string::forms::ipv6(inside)) return std::nullopt;
    std::array<uint8_t, 16> b{};
    const std::string z(inside);
    if (inet_pton(AF_INET6, z.c_str(), b.data()) != 1) return std::nullopt;
    return '[' + ipv6_text(b) + ']';
}

struct Host {
    HostKind kind;
    std::string text;
};

// Brackets mean an IPv6 address whatever the scheme. Without them special schemes need a domain or
// an IPv4 address, and others keep the text as opaque.
std::optional<Host> parse_host(std::string_view input, bool special, Watch& watch) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto h = ipv6_host(input.substr(1, input.size() - 2));
        if (!h) return std::nullopt;
        return Host{HostKind::Ipv6, std::move(*h)};
    }
    if (!special) {
        for (char c : input)
            if (!watch.keep_going() || forbidden_host_byte(static_cast<unsigned char>(c)))
                return std::nullopt;
        std::string out;
        append_encoded(out, input, Set::C0, watch);
        return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, std::move(out)};
    }
    // A percent sign and two digits stand for one byte at most: past three times what the
    // domain may hold, the decoded domain is too long as well.
    if (input.size() > 3 * kLongestDomain) return std::nullopt;
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) {
        auto v4 = ipv4_host(*ascii);
        if (!v4) return std::nullopt;
        return Host{HostKind::Ipv4, std::move(*v4)};
    }
    return Host{HostKind::Domain, std::move(*ascii)};
}

bool single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool double_dot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path: segments split at "/" (and "\" for special schemes), dot segments
// resolved, each segment percent-encoded.
std::string parse_path(std::string_view s, bool special, Watch& watch) {
    std::vector<std::string> segs;
    const auto sep = [&](char c) { return c == '/' || (special && c == '\\'); };
    // One leading separator belongs to no segment. An empty path becomes "/" for a special scheme,
    // since the loop then stores one empty segment, and stays empty for the others.
    if (!s.empty() && sep(s.front()))
        s.remove_prefix(1);
    else if (s.empty() && !special)
        return {};
    for (size_t i = 0;;) {
        size_t j = i;
        while (j < s.size() && !sep(s[j]) && watch.keep_going()) ++j;
        const std::string_view seg = s.substr(i, j - i);
        const bool last = j >= s.size();
        if (double_dot(seg)) {
            // At the top there is nothing to remove and ".." is ignored. As the last segment it
            // leaves an empty one so the slash stays: "/a/b/.." becomes "/a/".
            if (!segs.empty()) segs.pop_back();
            if (last) segs.emplace_back();
        } else if (single_dot(seg)) {
            if (last) segs.emplace_back();
        } else {
            std::string e;
            append_encoded(e, seg, Set::Path, watch);
            segs.push_back(std::move(e));
        }
        if (last || watch.stopped()) break;
        i = j + 1;
    }
    std::string out;
    for (const std::string& seg : segs) {
        if (!watch.keep_going(1 + seg.size())) break;
        out += '/';
        out += seg;
    }
    return out;
}

std::optional<Url> parse_url_in(std::string_view text, Watch& watch) {
    // Surrounding controls and spaces go, and so do tabs and newlines anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20 && watch.keep_going())
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20 && watch.keep_going())
        text.remove_suffix(1);
    std::string in;
    in.reserve(text.size());
    for (char c : text) {
        if (!watch.keep_going()) return std::nullopt;
        if (c != '\t' && c != '\n' && c != '\r') in += c;
    }
    // `s` is a view into `in`, which has to live to the end of the function; the parts kept in
    // `url` are copies.
    std::string_view s = in;

    Url url;
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    size_t colon = 1;
    while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                                s[colon] == '-' || s[colon] == '.')) {
        if (!watch.keep_going()) return std::nullopt;
        ++colon;
    }
    if (colon >= s.size() || s[colon] != ':') return std::nullopt;
    for (char c : s.substr(0, colon)) url.scheme += lower(c);
    s.remove_prefix(colon + 1);

    // The fragment and the query come off the end first; neither holds the other's mark.
    if (const size_t hash = s.find('#'); hash != std::string_view::npos) {
        url.fragment.emplace();
        append_encoded(*url.fragment, s.substr(hash + 1), Set::Fragment, watch);
        // Cut off before "?" is looked for, so a question mark in the fragment does not start a
        // query.
        s = s.substr(0, hash);
    }
    const std::optional<uint16_t> default_port = special_port(url.scheme);
    const bool special = default_port.has_value();
    if (const size_t q = s.find('?'); q != std::string_view::npos) {
        url.query.emplace();
        append_encoded(*url.query, s.substr(q + 1), special ? Set::SpecialQuery : Set::Query,
                       watch);
        s = s.substr(0, q);
    }
    const auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    const bool file = url.scheme == "file";

    bool authority = false;
    if (special && !file) {
        while (!s.empty() && slash(s.front()) && watch.keep_going()) s.remove_prefix(1);
        authority = true;
    } else if (s.size() >= 2 && slash(s[0]) && slash(s[1])) {
        s.remove_prefix(2);
        authority = true;
    }
    if (authority) {
        size_t end = 0;
        while (end < s.size() && !slash(s[end]) && watch.keep_going()) ++end;
        std::string_view auth = s.substr(0, end);
        s.remove_prefix(end);
        // The last "@" ends the user part, which is dropped and not kept in the result. For file
        // the "@" stays in the host, where `parse_host` refuses it.
        const size_t at = auth.rfind('@');
        const bool has_userinfo = at != std::string_view::npos && !file;
        if (has_userinfo) auth.remove_prefix(at + 1);
        // The port follows the last colon outside the brackets of an IPv6 address.
        std::string_view host = auth;
        std::optional<std::string_view> port;
        const size_t close = auth.rfind(']');
        const size_t pc = auth.rfind(':');
        // In "[::1]" the last colon lies before the closing bracket and belongs to the address; in
        // "[::1]:80" it comes after and starts the port.
        if (pc != std::string_view::npos && (close == std::string_view::npos || pc > close)) {
            host = auth.substr(0, pc);
            port = auth.substr(pc + 1);
        }
        if (file) {
            if (port) return std::nullopt;
            if (!host.empty()) {
                auto h = parse_host(host, true, watch);
                if (!h) return std::nullopt;
                // "localhost" is the same as no host: the kind remains `None` here and becomes
                // `Empty` below.
                if (h->text != "localhost") {
                    url.host_kind = h->kind;
                    url.host = std::move(h->text);
                }
            }
            if (url.host_kind == HostKind::None) url.host_kind = HostKind::Empty;
        } else {
            if (host.empty() && (special || has_userinfo || (port && !port->empty())))
                return std::nullopt;
            auto h = parse_host(host, special, watch);
            if (!h) return std::nullopt;
            url.host_kind = h->kind;
            url.host = std::move(h->text);
            if (port && !port->empty()) {
                uint32_t p = 0;
                for (char c : *port) {
                    if (!is_digit(c)) return std::nullopt;
                    p = p * 10 + static_cast<uint32_t>(c - '0');
                    // Tested after every digit, so `p` stays small and can't overflow however many
                    // digits follow; leading zeros add nothing.
                    if (p > 65535) return std::nullopt;
                }
                // A default port is left out here, and `url_port` puts it back from the scheme.
                if (!special || p != *default_port) url.port = static_cast<uint16_t>(p);
            }
        }
    } else if (file) {
        url.host_kind = HostKind::Empty;
    } else if (!special && (s.empty() || s.front() != '/')) {
        // An opaque path, as in mailto:someone@example.com.
        append_encoded(url.path, s, Set::C0, watch);
        return url;
    }
    // Reached with or without an authority: "foo:/x" has a path to split but no host, and its
    // `host_kind` stays `None`.
    url.path = parse_path(s, special, watch);
    return url;
}

}  // namespace

Result<std::optional<Url>> parse_url(std::string_view text) {
    Watch watch = sql::call_watch();
    std::optional<Url> url = parse_url_in(text, watch);
    // Tested before the result is used, as a stopped walk may have returned a shortened URL or
    // none.
    if (watch.stopped()) return watch.check_done().error();
    return url;
}

namespace {
template <typename Part>
Result<Value> url_part(std::string_view text, Part part) {
    std::optional<Url> u = QVR_TRY(parse_url(text));
    if (!u) return Value();
    return part(*u);
}
Value optional_text(std::optional<std::string>& s) {
    return s ? Value(std::move(*s)) : Value();
}
}  // namespace

Result<Value> is_url(std::string text) {
    return Value(QVR_TRY(parse_url(text)).has_value());
}
Result<Value> url_scheme(std::string text) {
    return url_part(text, [](Url& u) { return Value(std::move(u.scheme)); });
}
Result<Value> url_host(std::string text) {
    return url_part(text, [](Url& u) {
        return u.host_kind == HostKind::None ? Value() : Value(std::move(u.host));
    });
}
Result<Value> url_domain(std::string text) {
    return url_part(text, [](Url& u) {
        // Addresses and empty hosts are left out; an opaque host is taken as a name although it is
        // not checked as a domain.
        const bool name = u.host_kind == HostKind::Domain || u.host_kind == HostKind::Opaque;
        return name ? Value(std::move(u.host)) : Value();
    });
}
Result<Value> url_port(std::string text) {
    return url_part(text, [](Url& u) {
        if (u.port) return Value(int64_t{*u.port});
        const std::optional<uint16_t> d = special_port(u.scheme);
        return d && *d != 0 ? Value(int64_t{*d}) : Value();
    });
}
Result<Value> url_path(std::string text) {
    return url_part(text, [](Url& u) { return Value(std::move(u.path)); });
}
Result<Value> url_query(std::string text) {
    return url_part(text, [](Url& u) { return optional_text(u.query); });
}
Result<Value> url_fragment(std::string text) {
    return url_part(text, [](Url& u) { return optional_text(u.fragment); });
}

Result<Value> email_user(std::string text) {
    if (!string::forms::email(text)) return Value();
    // Relies on the check before it: without an "@" `rfind` would give `npos`, a length that
    // `resize` can't take.
    text.resize(text.rfind('@'));
    return Value(std::move(text));
}

// A domain as written; an address literal in its standard text, without the brackets.
Result<Value> email_host(std::string text) {
    if (!string::forms::email(text)) return Value();
    std::string_view host = std::string_view(text).substr(text.rfind('@') + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (string::forms::ipv4(host)) return Value(std::string(host));
        std::array<uint8_t, 16> b{};
        const std::string z(host);
        if (inet_pton(AF_INET6, z.c_str(), b.data()) != 1) return Value();
        // Rewritten in the shortest form, so different spellings of one address give the same
        // text.
        return Value(ipv6_text(b));
    }
    return Value(std::string(host));
}

}  // namespace engine::fnc::parse
