/*
 * Scores how far apart or how alike two texts are, by edit distance, Jaro matching, shared bigrams
 * or fuzzy subsequence search. Apart from the Hamming distance, which walks both texts in step,
 * the public functions open one Watch on the statement's context, decode both texts into code
 * point vectors and hand these to a helper in the unnamed namespace. That same Watch pays for the
 * decoding and for the comparison, so a stop in either ends the call with its error. Indexing by
 * code point keeps positions and lengths in characters rather than bytes.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/string.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::fnc::string {

using sql::Value;

namespace {

using Chars = std::vector<char32_t>;

// The code point of the character that starts at `i` (an ill-formed sequence is one U+FFFD),
// and `i` moved past it.
char32_t next_char(std::string_view s, size_t& i) {
    const syn::utf8::Decoded d = syn::utf8::decode(s, i);
    // A decoded length of zero still advances one byte, otherwise the loops that call this would
    // never end.
    i += d.len == 0 ? 1 : d.len;
    return d.ok() ? d.ch : U'\uFFFD';
}

// The text as code points, each a step on `watch`.
Result<Chars> chars(Watch& watch, std::string_view s) {
    Chars out;
    // A character takes at least one byte, so the byte count is an upper bound and the vector
    // never regrows.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        QVR_CHECK(watch.step());
        out.push_back(next_char(s, i));
    }
    return out;
}

// The matrices below cost one step per cell: each row looks at the statement's deadline.
Result<size_t> levenshtein_of(Watch& watch, const Chars& a, const Chars& b) {
    std::vector<size_t> row(b.size() + 1);
    // Row 0 is the cost of building each prefix of `b` from nothing; with an empty `a` it is
    // already the answer.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        QVR_CHECK(watch.step(b.size()));
        // One row is enough if the overwritten values are saved: `diag` is the cell up and to the
        // left, `up` the cell above before it is replaced. For "kitten" and "sitting" the last
        // cell ends at 3.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// Restricted: a transposed pair is not edited again. Three rows suffice.
Result<size_t> osa_of(Watch& watch, const Chars& a, const Chars& b) {
    std::vector<size_t> two(b.size() + 1), one(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) one[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        QVR_CHECK(watch.step(b.size()));
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t v = std::min({one[j] + 1, row[j - 1] + 1, one[j - 1] + cost});
            // Swapping two neighbours costs one edit on top of the cell two rows and two columns
            // back. Because only adjacent pairs are looked at, "ca" to "abc" costs 3 here, against
            // 2 in `damerau_of`. The guard on `i` also keeps `two` from being read before it holds
            // a real row.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, two[j - 2] + 1);
            row[j] = v;
        }
        // After both swaps `one` is the row just filled, `two` the one before it, and `row` the
        // oldest buffer, free to be overwritten. Hence the result is read from `one`.
        std::swap(two, one);
        std::swap(one, row);
    }
    return one[b.size()];
}

// The unrestricted distance keeps its whole matrix: past this many cells the call is refused
// rather than exhausting memory.
constexpr uint64_t kMaxDamerauCells = uint64_t{1} << 24;
constexpr std::string_view kTooLong = "The strings are too long to compare.";

// Counts the two border rows and columns that `damerau_of` adds. Two texts of 4094 characters give
// 4096 * 4096 = 2^24 cells and just fit. The bound also keeps the lengths small enough for the
// 32-bit cells.
bool damerau_fits(const Chars& a, const Chars& b) {
    return static_cast<uint64_t>(a.size() + 2) * static_cast<uint64_t>(b.size() + 2) <=
           kMaxDamerauCells;
}

// Unrestricted, with the last row each character was seen in. The caller checks the size.
Result<size_t> damerau_of(Watch& watch, const Chars& a, const Chars& b) {
    // No real distance exceeds the sum of the lengths, so a path through a border cell holding
    // this value never wins.
    const auto inf = static_cast<uint32_t>(a.size() + b.size());
    const size_t w = b.size() + 2;
    std::vector<uint32_t> d((a.size() + 2) * w);
    // Indices are shifted by one for the border: `at(i + 1, j + 1)` is the distance between the
    // first `i` characters of `a` and the first `j` of `b`.
    const auto at = [&](size_t i, size_t j) -> uint32_t& { return d[i * w + j]; };
    at(0, 0) = inf;
    for (size_t i = 0; i <= a.size(); ++i) {
        at(i + 1, 0) = inf;
        at(i + 1, 1) = static_cast<uint32_t>(i);
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        at(0, j + 1) = inf;
        at(1, j + 1) = static_cast<uint32_t>(j);
    }
    std::unordered_map<char32_t, size_t> last_row;
    for (size_t i = 1; i <= a.size(); ++i) {
        QVR_CHECK(watch.step(b.size()));
        size_t last_col = 0;
        for (size_t j = 1; j <= b.size(); ++j) {
            const auto it = last_row.find(b[j - 1]);
            const size_t i1 = it == last_row.end() ? 0 : it->second;
            // Taken before `last_col` may move to `j`, so `j1` stays below `j` and `j - j1 - 1`
            // cannot wrap.
            const size_t j1 = last_col;
            size_t cost = 1;
            if (a[i - 1] == b[j - 1]) {
                cost = 0;
                last_col = j;
            }
            // The last candidate swaps a pair that may have other characters between them, paying
            // one for the swap and one for each character dropped or inserted in between. For "ca"
            // and "abc" at i = 2, j = 3, `i1` and `j1` are both 1: 0 + 0 + 1 + 1 = 2. If either is
            // 0 the lookup lands on the border.
            const size_t v = std::min({size_t{at(i, j)} + cost, size_t{at(i + 1, j)} + 1,
                                       size_t{at(i, j + 1)} + 1,
                                       size_t{at(i1, j1)} + (i - i1 - 1) + 1 + (j - j1 - 1)});
            at(i + 1, j + 1) = static_cast<uint32_t>(v);
        }
        // Recorded only once the row is done, so that `i1` is an earlier row and `i - i1 - 1`
        // cannot wrap.
        last_row[a[i - 1]] = i;
    }
    return at(a.size() + 1, b.size() + 1);
}

// Turns a distance into a similarity: 1 for equal texts, two empty ones included, and 0 when as
// many edits are needed as the longer text has characters. A distance of 3 over 7 characters gives
// 1 - 3/7, about 0.571.
double normalized(size_t distance, const Chars& a, const Chars& b) {
    const size_t n = std::max(a.size(), b.size());
    if (n == 0) return 1.0;
    return 1.0 - static_cast<double>(distance) / static_cast<double>(n);
}

// Pairs each character of `a` with the first unused equal one of `b` inside a window, then
// averages the matched share of `a`, that of `b`, and the share of matches in order. "MARTHA" and
// "MARHTA" match all 6 with one transposition: (1 + 1 + 5/6) / 3, about 0.944.
Result<double> jaro_of(Watch& watch, const Chars& a, const Chars& b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    const size_t half = std::max(a.size(), b.size()) / 2;
    // Texts of one character give a half of 0; the test keeps the unsigned subtraction from
    // wrapping.
    const size_t window = half > 0 ? half - 1 : 0;
    std::vector<bool> used(b.size());
    std::vector<char32_t> matched_a;
    std::vector<size_t> matched_b_pos;
    for (size_t i = 0; i < a.size(); ++i) {
        const size_t lo = i > window ? i - window : 0;
        const size_t hi = std::min(b.size(), i + window + 1);
        // When `a` is much longer than `b`, `lo` can pass `hi`; the inner `min` then makes the
        // cost 0 instead of a wrapped number.
        QVR_CHECK(watch.step(hi - std::min(lo, hi)));
        for (size_t j = lo; j < hi; ++j)
            if (!used[j] && b[j] == a[i]) {
                used[j] = true;
                matched_a.push_back(a[i]);
                break;
            }
    }
    const size_t m = matched_a.size();
    if (m == 0) return 0.0;
    // Walks the used characters of `b` beside the matches in `a` order. There are `m` of each, so
    // `k` stays in range. A swapped pair differs at two places, hence the halving below.
    size_t k = 0, out_of_order = 0;
    for (size_t j = 0; j < b.size(); ++j)
        if (used[j]) out_of_order += b[j] != matched_a[k++];
    const double md = static_cast<double>(m);
    const double t = static_cast<double>(out_of_order / 2);
    return (md / static_cast<double>(a.size()) + md / static_cast<double>(b.size()) +
            (md - t) / md) /
           3.0;
}

Result<Chars> without_white(Watch& watch, std::string_view s) {
    Chars c = QVR_TRY(chars(watch, s));
    // Removed before pairing, so bigrams run across word boundaries: "a b" yields the pair "ab".
    std::erase_if(c, [](char32_t ch) { return syn::utf8::is_white_space(ch); });
    return c;
}

// The fuzzy matcher's scores.
constexpr int64_t kMatch = 16;
constexpr int64_t kGapOpen = -3;
constexpr int64_t kGapExtend = -1;
constexpr int64_t kFirstMultiplier = 2;
constexpr int64_t kBonusHead = 8;
constexpr int64_t kBonusSeparator = 7;
constexpr int64_t kBonusCamel = 6;
constexpr int64_t kBonusConsecutive = 4;
constexpr int64_t kCaseMismatch = -2;

bool is_word_char(char32_t c) {
    return u_isalnum(static_cast<UChar32>(c));
}

// The bonus of a match at text position j, from the character before it.
int64_t position_bonus(const Chars& t, size_t j) {
    if (j == 0) return kBonusHead;
    const char32_t prev = t[j - 1];
    const char32_t cur = t[j];
    if (syn::utf8::is_white_space(prev)) return kBonusHead;
    if (!is_word_char(prev)) return kBonusSeparator;
    if (u_islower(static_cast<UChar32>(prev)) && u_isupper(static_cast<UChar32>(cur)))
        return kBonusCamel;
    return 0;
}

// Every pattern character in order, case ignored; the best local alignment with affine gaps.
// 0 when the pattern cannot be placed.
Result<int64_t> fuzzy_score(Watch& watch, const Chars& text, const Chars& pattern) {
    if (pattern.empty() || pattern.size() > text.size()) return 0;
    // Marks a cell with no placement. It is tested for before a score is added to it, so it stays
    // an exact marker.
    constexpr int64_t kNone = std::numeric_limits<int64_t>::min() / 4;
    // Folding maps one code point to one code point, which keeps text and pattern positions
    // aligned.
    const auto fold = [](char32_t c) { return static_cast<char32_t>(u_foldCase(c, 0)); };
    const size_t n = text.size();
    std::vector<int64_t> prev(n, kNone), cur(n, kNone);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char32_t p = fold(pattern[i]);
        int64_t gap = kNone;  // best of the previous row ending before j, gap costs paid
        // A row of a long text takes long: each cell is a step.
        for (size_t j = 0; j < n; ++j) {
            QVR_CHECK(watch.step());
            // The buffers are swapped between rows, so this cell still holds an old score until it
            // is cleared.
            cur[j] = kNone;
            if (i > 0 && j > 0) {
                // Opening a gap after a match at j - 2, or extending one.
                if (j >= 2 && prev[j - 2] != kNone)
                    gap = std::max(gap == kNone ? kNone : gap + kGapExtend, prev[j - 2] + kGapOpen);
                else if (gap != kNone)
                    gap += kGapExtend;
            }
            // The gap is updated before this skip because it must keep growing across characters
            // that do not match.
            if (fold(text[j]) != p) continue;
            const int64_t bonus = position_bonus(text, j) * (i == 0 ? kFirstMultiplier : 1);
            // With pattern "fb" on "foo_bar", "f" scores 16 + 8 * 2 = 32, the three skipped
            // characters cost 3 + 1 + 1, and "b" after the separator adds 16 + 7, for 50 in all.
            const int64_t own = kMatch + bonus + (text[j] == pattern[i] ? 0 : kCaseMismatch);
            if (i == 0) {
                cur[j] = own;
                continue;
            }
            int64_t best = gap;
            if (j > 0 && prev[j - 1] != kNone)
                best = std::max(best, prev[j - 1] + kBonusConsecutive);
            if (best != kNone) cur[j] = best + own;
        }
        std::swap(prev, cur);
    }
    // After the final swap `prev` is the row of the last pattern character. Starting at 0 means a
    // placement that long gaps pull below zero also yields 0.
    int64_t best = 0;
    for (int64_t v : prev) best = std::max(best, v);
    return best;
}

}  // namespace

Result<Value> distance_levenshtein(const sql::Context& ctx, std::string a, std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    return Value(static_cast<int64_t>(QVR_TRY(levenshtein_of(watch, x, y))));
}
Result<Value> distance_damerau_levenshtein(const sql::Context& ctx, std::string a, std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    if (!damerau_fits(x, y))
        return args::invalid("string::distance::damerau_levenshtein", kTooLong);
    return Value(static_cast<int64_t>(QVR_TRY(damerau_of(watch, x, y))));
}
Result<Value> distance_osa(const sql::Context& ctx, std::string a, std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    return Value(static_cast<int64_t>(QVR_TRY(osa_of(watch, x, y))));
}
Result<Value> distance_hamming(std::string a, std::string b) {
    // The two texts are read side by side, neither held as code points.
    Watch watch = sql::call_watch();
    int64_t n = 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        QVR_CHECK(watch.step());
        n += next_char(a, i) != next_char(b, j);
    }
    // Leftover bytes in either text mean unequal character counts. Byte sizes are not compared,
    // since equal counts may take different numbers of bytes.
    if (i < a.size() || j < b.size())
        return args::invalid("string::distance::hamming", "Strings must be of equal length.");
    return Value(n);
}
Result<Value> distance_normalized_levenshtein(const sql::Context& ctx, std::string a,
                                              std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    return Value(normalized(QVR_TRY(levenshtein_of(watch, x, y)), x, y));
}
Result<Value> distance_normalized_damerau_levenshtein(const sql::Context& ctx, std::string a,
                                                      std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    if (!damerau_fits(x, y))
        return args::invalid("string::distance::normalized_damerau_levenshtein", kTooLong);
    return Value(normalized(QVR_TRY(damerau_of(watch, x, y)), x, y));
}
Result<Value> similarity_jaro(const sql::Context& ctx, std::string a, std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    return Value(QVR_TRY(jaro_of(watch, x, y)));
}
Result<Value> similarity_jaro_winkler(const sql::Context& ctx, std::string a, std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(chars(watch, a)), y = QVR_TRY(chars(watch, b));
    const double j = QVR_TRY(jaro_of(watch, x, y));
    // The shared prefix, up to four characters, counts only above this threshold. For "MARTHA" and
    // "MARHTA" it is 3 long: 0.944 + 0.3 * 0.056, about 0.961.
    if (j <= 0.7) return Value(j);
    size_t l = 0;
    while (l < 4 && l < x.size() && l < y.size() && x[l] == y[l]) ++l;
    return Value(j + 0.1 * static_cast<double>(l) * (1.0 - j));
}
Result<Value> similarity_sorensen_dice(const sql::Context& ctx, std::string a, std::string b) {
    Watch watch(ctx);
    const Chars x = QVR_TRY(without_white(watch, a)), y = QVR_TRY(without_white(watch, b));
    // Must precede the length test, so that two equal texts too short for a bigram score 1 rather
    // than 0.
    if (x == y) return Value(1.0);
    if (x.size() < 2 || y.size() < 2) return Value(0.0);
    std::unordered_map<uint64_t, size_t> bigrams;
    const auto key = [](const Chars& c, size_t i) {
        return (static_cast<uint64_t>(c[i]) << 32) | c[i + 1];
    };
    for (size_t i = 0; i + 1 < x.size(); ++i) {
        QVR_CHECK(watch.step());
        ++bigrams[key(x, i)];
    }
    size_t common = 0;
    for (size_t i = 0; i + 1 < y.size(); ++i) {
        QVR_CHECK(watch.step());
        const auto it = bigrams.find(key(y, i));
        if (it != bigrams.end() && it->second > 0) {
            // Uses up one occurrence, so repeats pair off one to one: "aaaa" against "aa" shares a
            // single bigram and scores 2 * 1 / (3 + 1) = 0.5.
            --it->second;
            ++common;
        }
    }
    return Value(2.0 * static_cast<double>(common) /
                 static_cast<double>((x.size() - 1) + (y.size() - 1)));
}
Result<Value> similarity_fuzzy(const sql::Context& ctx, std::string text, std::string pattern) {
    Watch watch(ctx);
    const Chars t = QVR_TRY(chars(watch, text)), p = QVR_TRY(chars(watch, pattern));
    return Value(QVR_TRY(fuzzy_score(watch, t, p)));
}

}  // namespace engine::fnc::string
