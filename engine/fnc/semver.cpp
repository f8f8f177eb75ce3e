/*
 * Parses, compares, reads and edits semantic versions. One template parser serves two ways of
 * scanning: at once for a text of up to kTextBlock bytes, and block by block for a longer one,
 * counting its work on a Watch so that the statement can be stopped midway. A stopped scan looks
 * like a plain negative answer, so the watch's status has to be checked before a watched result is
 * believed. Reads go through component and edits through rewrite, which parses, changes and writes
 * the version back.
 */
#include <algorithm>
#include <charconv>
#include <type_traits>

#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/builtins_more.hpp"

namespace engine::fnc::semver {

using sql::Value;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// True for an empty text too, which is why number tests for that separately.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}
bool ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A version number: digits without a leading zero, within 64 unsigned bits.
[[gnu::always_inline]] inline std::optional<uint64_t> number(std::string_view s) {
    // "0" passes, while "", "01" and "+1" are refused.
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports a value past 64 bits in ec, so 18446744073709551616 is refused rather
    // than wrapped.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// How a version's parts are looked for and checked: at once in a short text, and in a long one
// block by block under the statement's watch, where `keep_going` (sql::Watch) answers false
// once the statement must stop and the parse gives up.
struct AtOnce {
    static size_t find(std::string_view s, char c, size_t from) { return s.find(c, from); }
    template <typename Test>
    static bool all(std::string_view s, Test test) {
        return std::all_of(s.begin(), s.end(), test);
    }
    static bool keep_going() { return true; }
};
// Refers to the caller's watch, which must outlive it. Once that stops, find answers npos and all
// answers false, just as for a character not found or a failed test; the watch's status tells the
// cases apart.
struct Watched {
    Watch& watch;
    size_t find(std::string_view s, char c, size_t from) {
        for (size_t at = from; at < s.size(); at += kTextBlock) {
            const std::string_view block = s.substr(at, kTextBlock);
            const size_t i = block.find(c);
            const size_t read = i == std::string_view::npos ? block.size() : i;
            // Charges for the bytes up to the match, plus one step, so that many short finds still
            // add up. The charge comes before the match is returned, so a stopped watch hides it.
            if (!keep_going(1 + read / kBytesPerStep)) break;
            if (i != std::string_view::npos) return at + i;
        }
        return std::string_view::npos;
    }
    template <typename Test>
    bool all(std::string_view s, Test test) {
        for (size_t at = 0; at < s.size(); at += kTextBlock) {
            const std::string_view block = s.substr(at, kTextBlock);
            if (!keep_going(1 + block.size() / kBytesPerStep)) return false;
            if (!std::all_of(block.begin(), block.end(), test)) return false;
        }
        return true;
    }
    bool keep_going(uint64_t steps = 1) { return watch.keep_going(steps); }
};

// Dot-separated non-empty identifiers; numeric pre-release identifiers carry no leading zero.
template <typename Look>
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre, Look& look) {
    std::vector<std::string> out;
    for (size_t i = 0;;) {
        const size_t dot = look.find(s, '.', i);
        // A length of npos takes the rest of the text. The start is at most one past the last dot,
        // hence never beyond the end, where substr would throw.
        const std::string_view id = s.substr(i, dot == std::string_view::npos ? dot : dot - i);
        // Catches "a..b", a leading or trailing dot, and a '-' or '+' with nothing after it.
        if (id.empty() || !look.keep_going()) return std::nullopt;
        if (!look.all(id, [](char c) { return ident_char(c); })) return std::nullopt;
        // In a pre-release "01" is refused, while "0" and "01a" pass. In a build part all three
        // pass.
        if (pre && id.size() > 1 && id[0] == '0' &&
            look.all(id, [](char c) { return is_digit(c); }))
            return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        i = dot + 1;
    }
}

template <typename Look>
std::optional<Version> read_version(std::string_view text, Look& look) {
    // The three numbers come first, each of twenty digits at most: a text with no dot among its
    // first 21 bytes is no version, and the rest of it is not read.
    if (text.substr(0, 21).find('.') == std::string_view::npos) return std::nullopt;
    Version v;
    // The build part is cut off before a dash is looked for, because it may hold dashes itself. In
    // 1.2.3-rc.1+b-7 the build is "b-7", the pre-release is "rc" and "1", and 1.2.3 is left; in
    // 1.2.3+b-7 a search for the dash first would cut the build in two.
    const size_t plus = look.find(text, '+', 0);
    if (plus != std::string_view::npos) {
        auto b = identifiers(text.substr(plus + 1), false, look);
        if (!b) return std::nullopt;
        v.build = std::move(*b);
        text = text.substr(0, plus);
    }
    // The first dash starts the pre-release, and later ones belong to its identifiers: 1.2.3-a-b
    // has the one identifier "a-b".
    const size_t dash = look.find(text, '-', 0);
    if (dash != std::string_view::npos) {
        auto p = identifiers(text.substr(dash + 1), true, look);
        if (!p) return std::nullopt;
        v.pre = std::move(*p);
        text = text.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (size_t k = 0; k < 3; ++k) {
        // A number has twenty digits at most, and no leading zero: a longer part is none, and
        // is not read.
        const size_t dot = k < 2 ? text.substr(0, 21).find('.') : std::string_view::npos;
        if (k < 2 && dot == std::string_view::npos) return std::nullopt;
        if (k == 2 && text.size() > 20) return std::nullopt;
        const auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[k] = *n;
        text = k < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

// Numeric identifiers by value; `more_zeros_greater` breaks a tie of equal values in favour of
// the longer text (the build part's rule).
int compare_numeric(std::string_view a, std::string_view b, bool more_zeros_greater) {
    // Works on the digits as text, since identifiers, unlike the three main numbers, may be too
    // long for 64 bits. One digit is kept, so "000" becomes "0".
    const auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    const std::string_view x = strip(a), y = strip(b);
    // Without leading zeros the longer number is the larger, so 9 ranks below 10. At equal length,
    // text order is numeric order.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    // Reached with equal values: in a build part "007" ranks above "7".
    if (more_zeros_greater && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// The first pair that differs decides. Two numeric identifiers compare by value, a numeric one
// ranks below any other, and the rest compare as bytes. If the shared ones are equal the shorter
// list ranks lower: alpha, then alpha.1, then alpha.beta.
int compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b, bool build,
                Watch& watch) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Here 0 means stopped, not equal; whoever passed the watch has to check its status before
        // using the answer.
        if (!watch.keep_going(1 + (a[i].size() + b[i].size()) / kBytesPerStep)) return 0;
        const bool na = all_digits(a[i]), nb = all_digits(b[i]);
        int c = 0;
        if (na && nb)
            c = compare_numeric(a[i], b[i], build);
        else if (na != nb)
            c = na ? -1 : 1;
        else if (const int t = a[i].compare(b[i]); t != 0)
            c = t < 0 ? -1 : 1;
        if (c != 0) return c;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

Error invalid_version(std::string_view fn) {
    return args::invalid(fn, "Invalid semantic version");
}

// Parses, changes the version with `edit` (which may refuse it) and writes it back.
template <typename Edit>
Result<Value> rewrite(std::string_view fn, std::string_view text, Edit edit) {
    // Lets an edit return nothing, as the setters do, or a Status, as increment does; either way
    // the caller gets a Status to check.
    const auto edited = [&](Version& v) -> Status {
        if constexpr (std::is_same_v<decltype(edit(v)), Status>)
            return edit(v);
        else
            edit(v);
        return {};
    };
    if (text.size() <= kTextBlock) {
        std::optional<Version> v = parse(text);
        if (!v) return invalid_version(fn);
        QVR_CHECK(edited(*v));
        return Value(v->to_string());
    }
    Watch watch = sql::call_watch();
    // A stopped statement leaves here as an error, so an empty v below can only mean a malformed
    // version.
    std::optional<Version> v = QVR_TRY(parse(text, watch));
    if (!v) return invalid_version(fn);
    QVR_CHECK(edited(*v));
    return Value(QVR_TRY(v->write(watch)));
}

// A number that the result cannot hold: past the signed range when read, past the unsigned range
// when incremented. Wrapping would give a wrong version rather than a bigger one.
Error overflow(std::string_view fn, std::string_view text) {
    return Error::make(ErrorKind::ArithmeticOverflow,
                       std::string(fn) + "(" + std::string(text) + ")");
}

Result<Value> component(std::string_view fn, std::string_view text, uint64_t Version::*part) {
    Watch watch = sql::call_watch();
    std::optional<Version> v = QVR_TRY(parse(text, watch));
    if (!v) return invalid_version(fn);
    const uint64_t n = (*v).*part;
    // Parsing accepts the full unsigned range but the result is a signed integer:
    // 9223372036854775808 is a valid part that cannot be returned.
    if (n > static_cast<uint64_t>(INT64_MAX)) return overflow(fn, text);
    return Value(static_cast<int64_t>(n));
}

// Adds one to the number, or fails when it already is the largest.
template <typename Edit>
Result<Value> increment(std::string_view fn, std::string_view text, uint64_t Version::*part,
                        Edit reset) {
    return rewrite(fn, text, [&](Version& v) -> Status {
        // Tested before the increment, which would wrap to 0. The reset then clears the lower
        // numbers, while pre and build stay as parsed: raising the minor number of 1.2.3-rc.1
        // gives 1.3.0-rc.1.
        if (v.*part == UINT64_MAX) return overflow(fn, text);
        ++(v.*part);
        reset(v);
        return {};
    });
}

}  // namespace

std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    // The lead character goes before the first identifier and a dot before each later one; an
    // empty list adds nothing, not even the lead.
    const auto join = [&](char lead, const std::vector<std::string>& ids) {
        for (size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

// Must build the same text as to_string: rewrite chooses between the two by the input's length
// alone, and the result should not depend on that. Here the identifiers, which can be long, are
// copied under the watch.
Result<std::string> Version::write(Watch& watch) const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    const auto join = [&](char lead, const std::vector<std::string>& ids) -> Status {
        for (size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            QVR_CHECK(append_watched(out, ids[i], watch));
        }
        return {};
    };
    QVR_CHECK(join('-', pre));
    QVR_CHECK(join('+', build));
    return out;
}

std::optional<Version> parse(std::string_view text) {
    AtOnce look;
    return read_version(text, look);
}

Result<std::optional<Version>> parse(std::string_view text, Watch& watch) {
    // A short text is parsed without touching the watch.
    if (text.size() <= kTextBlock) return parse(text);
    Watched look{watch};
    std::optional<Version> v = read_version(text, look);
    // Has to come before v is returned: a scan cut short may have left it empty, or missed a '+'
    // or '-', and neither says anything about the text.
    QVR_CHECK(watch.stop_status());
    return v;
}

int compare(const Version& a, const Version& b) {
    Watch unwatched;
    return compare(a, b, unwatched);
}

// Gives -1, 0 or 1 by the three numbers, then the pre-release, then the build. The build counts,
// so 1.0.0 ranks below 1.0.0+a and the two are not equal.
int compare(const Version& a, const Version& b, Watch& watch) {
    for (auto part : {&Version::major, &Version::minor, &Version::patch})
        if (a.*part != b.*part) return a.*part < b.*part ? -1 : 1;
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    // A watch that stops in here gives 0 and falls through to the build part, so the final result
    // means nothing until the status is checked.
    if (const int c = compare_ids(a.pre, b.pre, false, watch); c != 0) return c;
    return compare_ids(a.build, b.build, true, watch);
}

Result<Value> is_semver(std::string text) {
    if (text.size() <= kTextBlock) return Value(parse(text).has_value());
    Watch watch = sql::call_watch();
    // A malformed version is false, but a stopped statement is an error.
    return Value(QVR_TRY(parse(text, watch)).has_value());
}

Result<Value> compare_texts(std::string left, std::string right) {
    static constexpr std::string_view kFn = "string::semver::compare";
    // One watch spans both parses and the comparison, so their work is counted together.
    Watch watch = sql::call_watch();
    const std::optional<Version> a = QVR_TRY(parse(left, watch));
    if (!a) return args::invalid(kFn, "Invalid semantic version string for left argument");
    const std::optional<Version> b = QVR_TRY(parse(right, watch));
    if (!b) return args::invalid(kFn, "Invalid semantic version string for right argument");
    const int c = compare(*a, *b, watch);
    // Checked before c is used, since a stopped comparison may give 0 for versions that differ.
    QVR_CHECK(watch.stop_status());
    return Value(int64_t{c});
}

Result<Value> major(std::string text) {
    return component("string::semver::major", text, &Version::major);
}
Result<Value> minor(std::string text) {
    return component("string::semver::minor", text, &Version::minor);
}
Result<Value> patch(std::string text) {
    return component("string::semver::patch", text, &Version::patch);
}

Result<Value> inc_major(std::string text) {
    // 1.2.3 becomes 2.0.0.
    return increment("string::semver::inc::major", text, &Version::major,
                     [](Version& v) { v.minor = v.patch = 0; });
}
Result<Value> inc_minor(std::string text) {
    // 1.2.3 becomes 1.3.0.
    return increment("string::semver::inc::minor", text, &Version::minor,
                     [](Version& v) { v.patch = 0; });
}
Result<Value> inc_patch(std::string text) {
    // Nothing ranks below the patch number, so there is nothing to reset.
    return increment("string::semver::inc::patch", text, &Version::patch, [](Version&) {});
}

Result<Value> set_major(std::string text, uint64_t value) {
    // Unlike an increment, a set leaves the other numbers alone: major 5 on 1.2.3 gives 5.2.3. The
    // value may be any unsigned 64-bit number, including ones above INT64_MAX that component would
    // refuse to read back.
    return rewrite("string::semver::set::major", text, [&](Version& v) { v.major = value; });
}
Result<Value> set_minor(std::string text, uint64_t value) {
    return rewrite("string::semver::set::minor", text, [&](Version& v) { v.minor = value; });
}
Result<Value> set_patch(std::string text, uint64_t value) {
    return rewrite("string::semver::set::patch", text, [&](Version& v) { v.patch = value; });
}

}  // namespace engine::fnc::semver
