/*
 * Parses semantic versions and decides whether the client accepts an engine's version. The
 * engine's reply is stripped of its prefix and parsed; the support check then tests the three
 * numbers against a range and, if there is build metadata, compares it with a minimum. Parsing and
 * comparison share the same splitting into dot-separated identifiers, whose pieces are views into
 * the caller's text and must not outlive it.
 */
#include "client/version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace client {

namespace {

bool is_numeric(std::string_view id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Empty pieces are kept, so n dots give n + 1 pieces: "1..2" gives three and an empty text gives
// one. The callers rely on this to refuse empty identifiers.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (true) {
        const size_t j = s.find('.', i);
        out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) return out;
        i = j + 1;
    }
}

// Accepts "0" but not "01". A value that does not fit 64 bits gives nullopt, as from_chars reports
// it out of range.
std::optional<uint64_t> number(std::string_view s) {
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool valid_ids(std::string_view s, bool pre_release) {
    for (const auto id : split_dots(s)) {
        if (!is_identifier(id)) return false;
        // Numeric pre-release identifiers carry no leading zeros; build identifiers may.
        if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

// Numbers of any length compared by value.
int compare_numeric(std::string_view a, std::string_view b) {
    // A text of zeros alone has no other character to find, so the minimum clamps the count to its
    // size and "000" equals "0". Without leading zeros the longer number is the larger, and equal
    // lengths compare as text: "0123" against "99" becomes "123" against "99" and gives 1. Nothing
    // is converted, so nothing can overflow.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The build part is cut off before the dash is looked for, because it may hold dashes itself:
    // "1.2.3+a-b" has no pre-release.
    const size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_ids(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first dash splits, so "1.0.0-a-b" has the pre-release "a-b".
    const size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_ids(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto parts = split_dots(text);
    if (parts.size() != 3) return std::nullopt;
    const auto major = number(parts[0]);
    const auto minor = number(parts[1]);
    const auto patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

int compare_build_metadata(std::string_view a, std::string_view b) {
    const auto xs = split_dots(a);
    const auto ys = split_dots(b);
    // The first differing pair decides. Against "20230701.55918b7c", "20230801" is newer whatever
    // follows, "20230701.5" is older because a number sorts before an alphanumeric identifier, and
    // "20230701" is older because it is shorter.
    for (size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        const bool xn = is_numeric(xs[i]);
        const bool yn = is_numeric(ys[i]);
        int c = 0;
        if (xn && yn) {
            c = compare_numeric(xs[i], ys[i]);
        } else if (xn != yn) {
            c = xn ? -1 : 1;
        } else {
            const int r = xs[i].compare(ys[i]);
            c = r < 0 ? -1 : r > 0 ? 1 : 0;
        }
        if (c != 0) return c;
    }
    if (xs.size() == ys.size()) return 0;
    return xs.size() < ys.size() ? -1 : 1;
}

ClientStatus check_supported(SemVer version) {
    // The range looks at the numbers alone: "1.2.0-beta" counts as 1.2.0 and passes, "3.0.0-beta"
    // counts as 3.0.0 and fails. The parameter is a copy, so the caller's version keeps its
    // pre-release.
    version.pre.clear();
    const auto triple = [](const SemVer& v) { return std::tuple(v.major, v.minor, v.patch); };
    // Tuples compare major first, then minor, then patch. The bounds stand here as numbers, while
    // kSupportedVersions only supplies the error text, so the two must change together.
    const bool in_range = triple(version) >= std::tuple(uint64_t{1}, uint64_t{2}, uint64_t{0}) &&
                          triple(version) < std::tuple(uint64_t{3}, uint64_t{0}, uint64_t{0});
    if (!in_range) {
        return api::Error::version_mismatch(version.to_string(), std::string(kSupportedVersions));
    }
    // A version without build metadata passes on its numbers alone.
    if (!version.build.empty() && compare_build_metadata(version.build, kMinimumBuild) < 0) {
        return api::Error::build_metadata_mismatch(version.build, std::string(kMinimumBuild));
    }
    return {};
}

ClientResult<SemVer> parse_engine_version(const engine::sql::Value& reply) {
    // Held in a local because the view below points into it, and the error needs the whole text
    // after the prefix has been stripped from the view.
    const std::string text = reply.as_string();
    std::string_view rest = text;
    constexpr std::string_view kPrefix = "nimbraldb-";
    while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    if (auto v = SemVer::parse(rest)) return std::move(*v);
    return api::Error(api::ErrorKind::InvalidSemanticVersion, api::quote(text));
}

}  // namespace client
