/*
 * Renders a datetime as text by a pattern of percent directives. The calendar fields are read once
 * into a Readings, which the rest of the code shares unchanged. The pattern is then walked from
 * left to right: plain text is copied to the output and what follows a percent sign goes to
 * directive, which appends its text and moves the index on. Composite directives call render again
 * on a fixed pattern. An unknown directive returns false up to format, which drops the partial
 * output and builds an error instead.
 */
#include <algorithm>
#include <array>
#include <string>

#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/string.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::fnc::time {

using sql::Datetime;
using sql::Value;

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Default means the pattern gave no flag, so the directive's own fallback applies; the others come
// from "-", "_" and "0".
enum class Pad : char { Default, None, Space, Zero };

// Rounds toward negative infinity, where C++ division truncates toward zero: -1 / 100 is 0 with
// remainder -1, the signs differ, so the result is -1. b must not be zero.
int64_t format_floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// For a positive b the result lies in 0 to b - 1, even for years before 0: -1 modulo 100 is -1 -
// (-1 * 100) = 99.
int64_t floor_mod(int64_t a, int64_t b) {
    return a - format_floor_div(a, b) * b;
}

// The calendar readings of one instant that the directives draw on.
struct Readings {
    int64_t year;
    uint32_t month, day, hour, minute, second, nanos;
    uint32_t wday;  // Sunday 0 .. Saturday 6
    uint32_t yday;  // 1..366
    // The year iso_week belongs to, which can differ from year by one around New Year.
    int64_t iso_year;
    uint32_t iso_week;
    int64_t secs;
};

Readings read(const Datetime& d) {
    Readings r{};
    r.year = d.year();
    r.month = d.month();
    r.day = d.day();
    r.hour = d.hour();
    r.minute = d.minute();
    r.second = d.second();
    r.nanos = d.nanos();
    // A leap second's extra nanoseconds show as second 60.
    if (r.nanos >= 1'000'000'000) {
        // fraction needs at most nine digits; with ten, its count of leading zeros would wrap
        // around.
        r.nanos -= 1'000'000'000;
        r.second += 1;
    }
    // The modulo turns a 7 into 0, the index of Sunday in kDays.
    r.wday = d.weekday() % 7;
    r.yday = d.day_of_year();
    r.iso_week = d.iso_week();
    r.iso_year = r.year;
    // Early January can fall in the last week of the year before: 1 January 2021 is in week 53 of
    // 2020.
    if (r.iso_week >= 52 && r.month == 1) r.iso_year -= 1;
    // Late December can fall in the first week of the next year: 30 December 2024 is in week 1 of
    // 2025.
    if (r.iso_week == 1 && r.month == 12) r.iso_year += 1;
    r.secs = d.timestamp();
    return r;
}

// A number filled on the left to `width` with the directive's padding.
void number(std::string& out, int64_t v, int width, Pad pad, Pad fallback) {
    if (pad == Pad::Default) pad = fallback;
    const bool neg = v < 0;
    // Negated as unsigned, since -v would overflow for the smallest int64_t.
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const std::string digits = std::to_string(mag);
    const int used = static_cast<int>(digits.size()) + (neg ? 1 : 0);
    const int fill = pad == Pad::None ? 0 : std::max(0, width - used);
    // Spaces go before the sign and zeros after it: -5 at width 4 gives "  -5" or "-005".
    if (pad == Pad::Space) out.append(static_cast<size_t>(fill), ' ');
    if (neg) out += '-';
    if (pad == Pad::Zero) out.append(static_cast<size_t>(fill), '0');
    out += digits;
}

// At least four digits, a sign outside 0 to 9999.
void write_year(std::string& out, int64_t y, Pad pad) {
    if (y > 9999) out += '+';
    // The fifth place makes room for the minus sign, so -5 gives "-0005".
    number(out, y, y < 0 ? 5 : 4, pad, Pad::Zero);
}

// Cuts the digits off without rounding: 1'500'000 nanoseconds become "001500000", and three digits
// of that are "001". Needs nanos below 1'000'000'000.
void fraction(std::string& out, uint32_t nanos, int digits) {
    std::string nine = std::to_string(nanos);
    nine.insert(0, 9 - nine.size(), '0');
    out.append(nine, 0, static_cast<size_t>(digits));
}

// The fewest of 3, 6 or 9 digits that hold the nanoseconds; nothing for none.
void auto_fraction(std::string& out, uint32_t nanos) {
    if (nanos == 0) return;
    out += '.';
    // 120'000'000 gives ".120", 1'000 gives ".000001" and 1'500 needs all nine, ".000001500".
    fraction(out, nanos, nanos % 1'000'000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9);
}

// Week of the year counting from the first `first` weekday (0 Sunday, 1 Monday).
int64_t week_from(const Readings& r, uint32_t first) {
    // Days since the latest `first` weekday, 0 on that weekday itself.
    const int64_t shifted = (static_cast<int64_t>(r.wday) + 7 - first) % 7;
    // Days before the first such weekday are in week 0: if 1 January is a Sunday, counting from
    // Sunday gives (1 + 6 - 0) / 7 = 1, from Monday (1 + 6 - 6) / 7 = 0.
    return (static_cast<int64_t>(r.yday) + 6 - shifted) / 7;
}

// Declared ahead because directive and render call each other. The fixed patterns hold no
// composite directive, so the recursion stops after one level.
bool render(std::string& out, std::string_view p, const Readings& r);

// Renders the directive at p[i] (just after "%"); false for one this reader does not know.
// `i` ends past the directive.
bool directive(std::string& out, std::string_view p, size_t& i, const Readings& r) {
    Pad pad = Pad::Default;
    if (i < p.size() && (p[i] == '-' || p[i] == '_' || p[i] == '0')) {
        pad = p[i] == '-' ? Pad::None : p[i] == '_' ? Pad::Space : Pad::Zero;
        ++i;
    }
    // A pattern that ends in a bare percent sign or just after a flag is refused.
    if (i >= p.size()) return false;
    const std::string_view rest = p.substr(i);
    // The multi-character specifiers, longest first.
    static constexpr std::array<std::string_view, 10> kLong = {":::z", "::z", ":z", ".3f", ".6f",
                                                               ".9f",  ".f",  "3f", "6f",  "9f"};
    for (std::string_view s : kLong) {
        if (!rest.starts_with(s)) continue;
        // These take no flag, so "%-3f" is refused.
        if (pad != Pad::Default) return false;
        i += s.size();
        if (s == ":::z")
            out += "+00";
        else if (s == "::z")
            out += "+00:00:00";
        else if (s == ":z")
            out += "+00:00";
        else if (s == ".f")
            auto_fraction(out, r.nanos);
        else {
            if (s[0] == '.') out += '.';
            // The digit count is the last character but one, in ".3f" as in "3f".
            fraction(out, r.nanos, s[s.size() - 2] - '0');
        }
        return true;
    }
    const char c = p[i++];
    // The flag captured in pad overrides the fallback; the constant true lets a case return the
    // call directly.
    const auto num = [&](int64_t v, int width, Pad fallback = Pad::Zero) {
        number(out, v, width, pad, fallback);
        return true;
    };
    switch (c) {
        case 'Y':
            write_year(out, r.year, pad);
            return true;
        case 'C':
            // Floored to agree with %y: year -1 gives century -1 and 99, and -1 * 100 + 99 is -1
            // again.
            return num(format_floor_div(r.year, 100), 2);
        case 'y':
            return num(floor_mod(r.year, 100), 2);
        case 'G':
            write_year(out, r.iso_year, pad);
            return true;
        case 'g':
            return num(floor_mod(r.iso_year, 100), 2);
        case 'q':
            // May gives (5 - 1) / 3 + 1 = 2.
            return num((r.month - 1) / 3 + 1, 1, Pad::None);
        case 'm':
            return num(r.month, 2);
        case 'd':
            return num(r.day, 2);
        case 'e':
            return num(r.day, 2, Pad::Space);
        case 'w':
            return num(r.wday, 1, Pad::None);
        case 'u':
            return num(r.wday == 0 ? 7 : r.wday, 1, Pad::None);
        case 'U':
            return num(week_from(r, 0), 2);
        case 'W':
            return num(week_from(r, 1), 2);
        case 'V':
            return num(r.iso_week, 2);
        case 'j':
            return num(r.yday, 3);
        case 'H':
            return num(r.hour, 2);
        case 'k':
            return num(r.hour, 2, Pad::Space);
        case 'I':
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            return num(r.hour % 12 == 0 ? 12 : r.hour % 12, 2);
        case 'l':
            return num(r.hour % 12 == 0 ? 12 : r.hour % 12, 2, Pad::Space);
        case 'M':
            return num(r.minute, 2);
        case 'S':
            return num(r.second, 2);
        case 'f':
            // Written as a plain number, not a fraction: 1'500 gives "000001500", and "%-f" gives
            // "1500".
            return num(r.nanos, 9);
        case 's':
            // The width matters only when a flag asks for padding.
            return num(r.secs, 9, Pad::None);
        default:
            break;
    }
    // The rest take no padding.
    if (pad != Pad::Default) return false;
    switch (c) {
        case 'b':
        case 'h':
            out += kMonths[r.month - 1].substr(0, 3);
            return true;
        case 'B':
            out += kMonths[r.month - 1];
            return true;
        case 'a':
            out += kDays[r.wday].substr(0, 3);
            return true;
        case 'A':
            out += kDays[r.wday];
            return true;
        case 'D':
        case 'x':
            return render(out, "%m/%d/%y", r);
        case 'F':
            return render(out, "%Y-%m-%d", r);
        case 'v':
            return render(out, "%e-%b-%Y", r);
        case 'P':
            out += r.hour < 12 ? "am" : "pm";
            return true;
        case 'p':
            out += r.hour < 12 ? "AM" : "PM";
            return true;
        case 'R':
            return render(out, "%H:%M", r);
        case 'T':
        case 'X':
            return render(out, "%H:%M:%S", r);
        case 'r':
            return render(out, "%I:%M:%S %p", r);
        case 'c':
            return render(out, "%a %b %e %H:%M:%S %Y", r);
        case 'Z':
            out += "UTC";
            return true;
        case 'z':
            out += "+0000";
            return true;
        case '+':
            // The result can be ignored, as this pattern holds only known directives.
            render(out, "%Y-%m-%dT%H:%M:%S", r);
            auto_fraction(out, r.nanos);
            out += "+00:00";
            return true;
        case 't':
            out += '\t';
            return true;
        case 'n':
            out += '\n';
            return true;
        case '%':
            out += '%';
            return true;
        default:
            return false;
    }
}

bool render(std::string& out, std::string_view p, const Readings& r) {
    for (size_t i = 0; i < p.size();) {
        const size_t pct = p.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(p.substr(i));
            break;
        }
        out.append(p.substr(i, pct - i));
        i = pct + 1;
        // i goes by reference, so the loop resumes after the directive. On false, out keeps the
        // text written so far.
        if (!directive(out, p, i, r)) return false;
    }
    return true;
}

// The pattern given, a window at a time under the statement's watch: its text copied, its
// directives written. False for a directive it does not know.
Result<bool> render_given(std::string& out, std::string_view p, const Readings& r) {
    constexpr size_t kWindow = size_t{1} << 16;
    if (p.size() <= kWindow) return render(out, p, r);
    sql::Watch watch = sql::call_watch();
    for (size_t i = 0; i < p.size();) {
        const size_t from = i;
        const size_t end = std::min(p.size(), i + kWindow);
        // The search stops at the window's end, but positions still count from the start of the
        // pattern.
        const size_t pct = p.substr(0, end).find('%', i);
        if (pct == std::string_view::npos) {
            out.append(p.substr(i, end - i));
            i = end;
        } else {
            out.append(p.substr(i, pct - i));
            i = pct + 1;
            // Gets the whole pattern, not the window, so a directive that crosses the window's end
            // is still read in full.
            if (!directive(out, p, i, r)) return false;
        }
        // The added 1 charges even a two-byte directive, so a long run of directives counts too.
        QVR_CHECK(watch.step(1 + (i - from) / sql::kTextBytesPerStep));
    }
    return true;
}

}  // namespace

Result<Value> format(Datetime d, std::string pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    if (QVR_TRY(render_given(out, pattern, read(d)))) return Value(sql::Strand(std::move(out)));
    // The error quotes the pattern whole: a long one is copied under the watch.
    out.clear();
    // Asks for the partial output's memory back before the message, at least as long as the
    // pattern, is built.
    out.shrink_to_fit();
    std::string message = "Invalid format string: '";
    message.reserve(message.size() + pattern.size() + 1);
    sql::Watch watch = sql::call_watch();
    QVR_CHECK(append_watched(message, pattern, watch));
    message += '\'';
    return Error::make(ErrorKind::InvalidArguments, std::string_view("time::format"),
                       std::move(message));
}

}  // namespace engine::fnc::time
