// The character diff (Myers' bisection with a line-level first pass), its semantic clean-up,
// hunk making with context, the hunk text form, and fuzzy placement (bitap) when applying.
// Everything works on code points so that positions count characters.
//
// Making a patch can take time quadratic in the texts (the bisection, the clean-ups that slide
// edits, the searches for unique context): every loop counts its work on the caller's watch and
// cuts itself short once the statement must stop, leaving the diffs well formed; the result is
// then the watch's error, never a patch.

#include "engine/sql/value/text_patch.hpp"

#include "engine/sql/ctx/watch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace engine::sql {

namespace {

using Text = std::u32string;
using U32View = std::u32string_view;

// The settings shared by making and applying: no time limit, and an edit cost of 0, which makes
// the efficiency clean-up a no-op (it is therefore left out).
constexpr int64_t kMatchDistance = 1000;
// The highest score match_bitap accepts. The score adds the share of pattern characters in error
// and the distance from the expected place over kMatchDistance. For a 32-character pattern, 16
// errors at the expected place give 16/32 = 0.5 and still pass; 300 characters away only 0.2 is
// left for errors, so 6 pass (0.1875) and 7 do not.
constexpr double kMatchThreshold = 0.5;
// Applies only to a hunk whose source text is longer than kMaxBits. The edit distance between that
// source and the text found for it, over the source length, may equal 0.5 but not pass it: for a
// source of 100 characters, a distance of 50 is applied and 51 drops the hunk.
constexpr double kDeleteThreshold = 0.5;
// Characters of context. Twice this value separates hunks in make_hunks: an equality of up to 8
// characters can stay inside a hunk, one of 8 or more closes it, and one of exactly 8 does both.
// It is also the width of the edge padding and the room split_max leaves for context after a
// piece.
constexpr size_t kMargin = 4;
// The longest pattern match_bitap takes; each pattern character occupies one bit of its masks.
// split_max cuts longer hunks down to this source length, except where it keeps a long deletion
// whole, which apply_hunks then places by its first and last 32 characters.
constexpr size_t kMaxBits = 32;

// The caller's watch, with a bound of its own on the work where one is given: past it the meter
// answers as a stopped watch does, so the work is cut short the same way, and says why (`spent`).
class Meter {
  public:
    // The watch is kept by reference, so it must outlive the meter.
    explicit Meter(Watch& watch, uint64_t budget = UINT64_MAX) : watch_(watch), left_(budget) {}
    // A request larger than the remaining budget is refused whole and spends the meter without
    // asking the watch. With 5 left, keep_going(5) can succeed and leaves 0 without marking it
    // spent, while keep_going(6) sets `spent_`, after which each further call returns false.
    bool keep_going(uint64_t steps = 1) {
        if (spent_) return false;
        if (steps > left_) {
            left_ = 0;
            spent_ = true;
            return false;
        }
        left_ -= steps;
        return watch_.keep_going(steps);
    }
    // Charges the watch alone and leaves the budget as it is. Reading and applying use it where a
    // Status can be returned at once; the diff code, which has no Status to return, asks
    // keep_going and unwinds.
    Status step(uint64_t steps = 1) { return watch_.step(steps); }
    bool stopped() const { return spent_ || watch_.stopped(); }
    Status check_done() const { return watch_.check_done(); }
    // Tells a used-up budget from a stopped watch: make_patch answers none for the first and the
    // watch's error for the second.
    bool spent() const { return spent_; }
    uint64_t left() const { return left_; }

  private:
    Watch& watch_;
    uint64_t left_;
    bool spent_ = false;
};

enum class EditOp : int8_t { Delete = -1, Equal = 0, Insert = 1 };

// Joining a list without its insertions gives the source text, and without its deletions the
// target text. The clean-ups may regroup and slide diffs, but must keep both of these sums
// unchanged.
struct Diff {
    EditOp op;
    Text text;
};
using Diffs = std::vector<Diff>;

// Starts count from 0 here and from 1 in the header text. `length1` is the size of the deletions
// and equalities, `length2` that of the insertions and equalities. In hunks from make_hunks both
// starts are positions in the text as the earlier hunks leave it, so they come out equal. In hunks
// that were read, all four come from the header and are not compared with the diffs.
struct Hunk {
    Diffs diffs;
    size_t start1 = 0;
    size_t start2 = 0;
    size_t length1 = 0;
    size_t length2 = 0;
};

// ---- UTF-8 ----

void put_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC takes this branch: 0x20AC >> 12 is 2, giving 0xE2, then the middle and low six
        // bits give 0x82 and 0xAC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(U32View t) {
    std::string out;
    out.reserve(t.size());
    for (char32_t c : t) put_utf8(c, out);
    return out;
}

// None when the bytes are not well-formed UTF-8. Each character is a step on `w`, when given;
// once it stops, what is read so far.
std::optional<Text> from_utf8(std::string_view s, Meter* w = nullptr) {
    Text out;
    out.reserve(s.size());
    size_t i = 0;
    // A stopped meter ends the loop as if the input had ended, so a caller that passes one has to
    // ask it whether it stopped before using the result. Without a meter the whole input is read.
    while (i < s.size() && (!w || w->keep_going())) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            c = b & 0x07;
        } else {
            return std::nullopt;
        }
        // `n` counts the continuation bytes, so index i + n must exist. A three-byte lead at i = 4
        // needs bytes 5 and 6; with a size of 6 the character is cut off and the text is refused.
        if (n > 0 && i + n >= s.size()) return std::nullopt;
        for (size_t k = 1; k <= n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        // The smallest code point each length may encode, indexed by the number of continuation
        // bytes. It refuses overlong forms: the bytes C0 80 decode to 0, which is below 0x80.
        // Surrogates and values above 0x10FFFF are refused as well, so that put_utf8 can write
        // back whatever was read.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += n + 1;
    }
    return out;
}

// ---- Common prefix, suffix and overlap ----

size_t common_prefix(U32View a, U32View b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t common_suffix(U32View a, U32View b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

// The first place of `needle` in `hay`, as `find` gives it, each candidate and each window of
// the scan for one counted on `w`; npos once `w` stops.
size_t find_watched(U32View hay, U32View needle, Meter& w) {
    if (needle.empty()) return 0;
    if (hay.size() < needle.size()) return U32View::npos;
    constexpr size_t kWindow = size_t{1} << 16;
    // The number of places where the needle can begin: a hay of 10 and a needle of 4 leave 7, from
    // 0 to 6. The size test above keeps the subtraction from wrapping, and scanning only these
    // places means each comparison has a full needle's length to look at.
    const size_t starts = hay.size() - needle.size() + 1;
    for (size_t from = 0; from < starts;) {
        const size_t until = std::min(starts, from + kWindow);
        const uint64_t bytes = (until - from) * sizeof(char32_t);
        if (!w.keep_going(1 + bytes / kTextBytesPerStep)) return U32View::npos;
        const size_t found = hay.substr(from, until - from).find(needle.front());
        if (found == U32View::npos) {
            from = until;
            continue;
        }
        const size_t at = from + found;
        if (!w.keep_going(1 + needle.size())) return U32View::npos;
        if (hay.compare(at, needle.size(), needle) == 0) return at;
        // The scan resumes one place after a failed candidate, not after the window, so
        // overlapping candidates are still tried in order.
        from = at + 1;
    }
    return U32View::npos;
}

// The longest suffix of `a` that is a prefix of `b`: `b`'s prefix function, then `a` run
// through it as through a matcher of `b`, in time linear in both.
size_t common_overlap(U32View a, U32View b, Meter& w) {
    if (a.empty() || b.empty()) return 0;
    // A suffix of `a` longer than `b` cannot be a prefix of `b`, and the other way round, so both
    // are cut to the shorter length. After this the two have the same size `n`.
    if (a.size() > b.size()) a = a.substr(a.size() - b.size());
    if (b.size() > a.size()) b = b.substr(0, a.size());
    const size_t n = a.size();
    if (a == b) return n;
    // When stopped, the answer is 0, which the caller reads as no overlap worth splitting.
    if (!w.keep_going(1 + 2 * n)) return 0;
    // prefix[i]: the longest proper prefix of b[0, i] that is also its suffix.
    std::vector<uint32_t> prefix(n, 0);
    for (size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && b[i] != b[k]) k = prefix[k - 1];
        if (b[i] == b[k]) ++k;
        prefix[i] = static_cast<uint32_t>(k);
    }
    // For a = "xab" and b = "abc" the prefix function is 0, 0, 0. Running `a` through it,
    // `matched` goes 0, 1, 2, so the last two characters of `a` open `b`. A mismatch falls back to
    // the next shorter prefix that still fits instead of starting over, which keeps the run
    // linear.
    size_t matched = 0;
    for (const char32_t c : a) {
        if (matched == n) matched = prefix[matched - 1];
        while (matched > 0 && c != b[matched]) matched = prefix[matched - 1];
        if (c == b[matched]) ++matched;
    }
    return matched;
}

// ---- Diff ----

Diffs diff_main(U32View t1, U32View t2, bool line_mode, Meter& w);

// Diffs the texts before and after the meeting point separately and joins the results in order.
// `x` and `y` must lie within their texts, which bisect makes sure of by testing the edges before
// it looks for a meeting. Neighbouring diffs of one kind at the seam are joined by the
// cleanup_merge of the enclosing diff_main.
Diffs bisect_split(U32View t1, U32View t2, size_t x, size_t y, Meter& w) {
    Diffs a = diff_main(t1.substr(0, x), t2.substr(0, y), false, w);
    Diffs b = diff_main(t1.substr(x), t2.substr(y), false, w);
    for (Diff& d : b) a.push_back(std::move(d));
    return a;
}

// The furthest x each diagonal of one search has reached, -1 where it has reached none: kept
// for the diagonals reached so far, which grow by one on each side each round, in room that
// doubles as they do, filled and moved under the watch, so that a search stopped early has
// touched memory in proportion to its rounds, not to its texts.
class Frontier {
  public:
    // `most`: the widest reach the search can ask for.
    Frontier(int64_t centre, int64_t most) : centre_(centre), most_(most) {}
    // -1 for a diagonal not reached yet.
    int64_t get(int64_t i) const {
        // An index below `base_` turns into a huge unsigned number, so the one comparison rejects
        // both sides. bisect needs this when it asks one search about a diagonal of the other that
        // may lie outside the room held so far.
        const auto j = static_cast<uint64_t>(i - base_);
        return j < size_ ? v_[j] : -1;
    }
    // Within `reach`.
    int64_t& at(int64_t i) { return v_[static_cast<size_t>(i - base_)]; }
    // Makes the diagonals within `r` of the centre addressable; false once `w` stops.
    bool reach(int64_t r, Meter& w) {
        if (r <= radius_) return true;
        // The first reach(1) makes a radius of 64, or `most_` if that is smaller, and so 129
        // places; reach(65) then doubles it to 128 and 257 places. Doubling keeps the total
        // copying in proportion to the final size.
        const int64_t grown = std::max(r, std::min(most_, std::max(2 * radius_, int64_t{64})));
        const auto size = static_cast<size_t>(2 * grown + 1);
        auto v = std::make_unique_for_overwrite<int64_t[]>(size);
        // The old places move to the middle of the new room: growing from radius 64 to 128 puts
        // old index 0 at 64. On the first call `size_` is 0, so no old value is read and each
        // place gets -1. The new room is local until it is full, so a stop while filling leaves
        // the old frontier as it was.
        const size_t old_from = static_cast<size_t>(grown - radius_);
        // Each piece of the room is a step for every 8 of its places, filled or moved.
        constexpr size_t kPiece = size_t{1} << 16;
        for (size_t at = 0; at < size; at += kPiece) {
            if (!w.keep_going(1 + kPiece / 8)) return false;
            const size_t end = std::min(size, at + kPiece);
            for (size_t k = at; k < end; ++k) {
                const size_t from = k - old_from;
                v[k] = k >= old_from && from < size_ ? v_[from] : -1;
            }
        }
        v_ = std::move(v);
        size_ = size;
        radius_ = grown;
        base_ = centre_ - grown;
        return true;
    }

  private:
    int64_t centre_;
    int64_t most_;
    int64_t radius_ = -1;
    int64_t base_ = 0;
    size_t size_ = 0;
    std::unique_ptr<int64_t[]> v_;
};

// Myers' middle snake, searched from both ends at once. Stopped, it gives no diffs.
Diffs bisect(U32View t1, U32View t2, Meter& w) {
    const auto len1 = static_cast<int64_t>(t1.size());
    const auto len2 = static_cast<int64_t>(t2.size());
    // The two searches share the work, so each needs at most half of the combined length, rounded
    // up: lengths 3 and 4 give 4 rounds.
    const int64_t max_d = (len1 + len2 + 1) / 2;
    const int64_t v_offset = max_d;
    Frontier v1(v_offset, max_d + 1), v2(v_offset, max_d + 1);
    if (!v1.reach(1, w) || !v2.reach(1, w)) return {};
    // Round 0 has only diagonal 0, which takes its start from the diagonal above it. The 0 placed
    // there makes both searches begin at the edge of their texts; a -1 would start them outside.
    v1.at(v_offset + 1) = 0;
    v2.at(v_offset + 1) = 0;
    // Diagonal k of the forward search is diagonal delta - k of the backward one. Lengths 5 and 3
    // give a delta of 2, so forward 0 meets backward 2. The parity of `delta` decides which search
    // can first run into the other, so only that one tests for a meeting.
    const int64_t delta = len1 - len2;
    const bool front = delta % 2 != 0;
    int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (int64_t d = 0; d < max_d && w.keep_going(static_cast<uint64_t>(d) + 1); ++d) {
        // Round d reads the diagonals next to those within d.
        if (!v1.reach(d + 1, w) || !v2.reach(d + 1, w)) return {};
        for (int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
            const int64_t k1_offset = v_offset + k1;
            int64_t x1 = 0;
            // Extends the neighbour that got further. Coming from k1 + 1 keeps x and uses up a
            // character of `t2`, an insertion; coming from k1 - 1 adds one to x, a deletion from
            // `t1`. The outermost diagonals -d and d have just one neighbour from the round
            // before, hence the two explicit tests.
            if (k1 == -d || (k1 != d && v1.at(k1_offset - 1) < v1.at(k1_offset + 1)))
                x1 = v1.at(k1_offset + 1);
            else
                x1 = v1.at(k1_offset - 1) + 1;
            int64_t y1 = x1 - k1;
            const int64_t snake1 = x1;
            while (x1 < len1 && y1 < len2 &&
                   t1[static_cast<size_t>(x1)] == t2[static_cast<size_t>(y1)]) {
                ++x1;
                ++y1;
            }
            if (!w.keep_going(static_cast<uint64_t>(x1 - snake1))) break;
            v1.at(k1_offset) = x1;
            // A path that has left the text on the right or at the bottom makes its diagonal
            // useless, and later rounds skip it through `k1end` or `k1start`. These tests must
            // come before the one for a meeting, since a split position beyond a text's end would
            // be out of range for substr.
            if (x1 > len1) {
                k1end += 2;
            } else if (y1 > len2) {
                k1start += 2;
            } else if (front) {
                // `v2` counts from the ends of the texts, so its reach is turned into a position
                // from the start as len1 - reached. The searches have met once the forward x is at
                // or past it, and the forward position becomes the split point.
                const int64_t k2_offset = v_offset + delta - k1;
                if (const int64_t reached = v2.get(k2_offset); reached != -1) {
                    const int64_t x2 = len1 - reached;
                    if (x1 >= x2)
                        return bisect_split(t1, t2, static_cast<size_t>(x1),
                                            static_cast<size_t>(y1), w);
                }
            }
        }
        for (int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
            const int64_t k2_offset = v_offset + k2;
            int64_t x2 = 0;
            if (k2 == -d || (k2 != d && v2.at(k2_offset - 1) < v2.at(k2_offset + 1)))
                x2 = v2.at(k2_offset + 1);
            else
                x2 = v2.at(k2_offset - 1) + 1;
            int64_t y2 = x2 - k2;
            const int64_t snake2 = x2;
            while (x2 < len1 && y2 < len2 &&
                   t1[static_cast<size_t>(len1 - x2 - 1)] ==
                       t2[static_cast<size_t>(len2 - y2 - 1)]) {
                ++x2;
                ++y2;
            }
            if (!w.keep_going(static_cast<uint64_t>(x2 - snake2))) break;
            v2.at(k2_offset) = x2;
            if (x2 > len1) {
                k2end += 2;
            } else if (y2 > len2) {
                k2start += 2;
            } else if (!front) {
                const int64_t k1_offset = v_offset + delta - k2;
                if (const int64_t x1 = v1.get(k1_offset); x1 != -1) {
                    // The forward diagonal is k1_offset - v_offset, so this is x1 - k1, the y that
                    // belongs to the stored x.
                    const int64_t y1 = v_offset + x1 - k1_offset;
                    if (x1 >= len1 - x2)
                        return bisect_split(t1, t2, static_cast<size_t>(x1),
                                            static_cast<size_t>(y1), w);
                }
            }
        }
    }
    // Stopped, the texts are not copied into diffs that are thrown away.
    if (w.stopped()) return {};
    // No meeting in any round means the texts share no character, so one is replaced whole by the
    // other.
    return {{EditOp::Delete, Text(t1)}, {EditOp::Insert, Text(t2)}};
}

// Each distinct line becomes one character, so that a first diff runs over lines. Each line is
// a step of `w` for each of its characters; once it stops, what is encoded so far.
struct LineCodes {
    // Entry 0 is an empty placeholder, so codes begin at 1. One LineCodes must encode both texts,
    // as equal lines then get equal codes: "a\nb\n" becomes {1, 2} and "b\nc" afterwards {2, 3}.
    // The codes are only indexes into `lines` and are never written as characters.
    std::vector<Text> lines{Text()};
    std::unordered_map<Text, char32_t> index;

    Text encode(U32View text, Meter& w) {
        Text out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(U'\n', start);
            // The last line may lack its line feed; it then ends at the last character. As the
            // line is taken with its line feed, "c" and "c\n" are different lines with different
            // codes.
            if (end == U32View::npos) end = text.size() - 1;
            if (!w.keep_going(2 + end - start)) break;
            Text line(text.substr(start, end + 1 - start));
            auto [it, added] = index.try_emplace(line, static_cast<char32_t>(lines.size()));
            if (added) lines.push_back(std::move(line));
            out.push_back(it->second);
            start = end + 1;
        }
        return out;
    }
};

void cleanup_merge(Diffs& diffs, Meter& w);
void cleanup_semantic(Diffs& diffs, Meter& w);

Diffs line_mode(U32View t1, U32View t2, Meter& w) {
    LineCodes codes;
    const Text c1 = codes.encode(t1, w);
    const Text c2 = codes.encode(t2, w);
    Diffs diffs = diff_main(c1, c2, false, w);
    for (Diff& d : diffs) {
        Text lines;
        for (char32_t c : d.text) {
            if (!w.keep_going(1 + codes.lines[c].size())) return {};
            lines += codes.lines[c];
        }
        d.text = std::move(lines);
    }
    // Done while the diffs still consist of whole lines, so that a few lines that match by chance
    // between large changes become part of the change before the character diff runs.
    cleanup_semantic(diffs, w);
    // Each run of replaced lines is diffed again character by character.
    diffs.push_back({EditOp::Equal, Text()});
    // The empty equality appended above makes the last run of edits end in an equality like the
    // others, so the loop handles it too. It stays last through the splices and is removed after
    // the loop.
    size_t pointer = 0, count_delete = 0, count_insert = 0;
    Text text_delete, text_insert;
    while (pointer < diffs.size() && w.keep_going(1 + diffs[pointer].text.size())) {
        switch (diffs[pointer].op) {
            case EditOp::Insert:
                ++count_insert;
                text_insert += diffs[pointer].text;
                break;
            case EditOp::Delete:
                ++count_delete;
                text_delete += diffs[pointer].text;
                break;
            case EditOp::Equal:
                if (count_delete >= 1 && count_insert >= 1) {
                    // Only a run with both a deletion and an insertion is diffed again; pure
                    // deletions and pure insertions are already final. The lines are off from here
                    // on, so the recursion cannot come back to line_mode.
                    Diffs sub = diff_main(text_delete, text_insert, false, w);
                    const size_t first = pointer - count_delete - count_insert;
                    diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(first),
                                diffs.begin() + static_cast<ptrdiff_t>(pointer));
                    diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(first), sub.begin(),
                                 sub.end());
                    // With pointer 3 and one deletion and one insertion, `first` is 1; if the new
                    // diff has 4 pieces, pointer becomes 5, which is the equality that ended the
                    // run, and the step below the switch passes it.
                    pointer = first + sub.size();
                }
                count_insert = count_delete = 0;
                text_delete.clear();
                text_insert.clear();
                break;
        }
        ++pointer;
    }
    diffs.pop_back();
    return diffs;
}

Diffs diff_compute(U32View t1, U32View t2, bool lines, Meter& w) {
    if (t1.empty()) return {{EditOp::Insert, Text(t2)}};
    if (t2.empty()) return {{EditOp::Delete, Text(t1)}};
    const bool first_longer = t1.size() > t2.size();
    const U32View longer = first_longer ? t1 : t2;
    const U32View shorter = first_longer ? t2 : t1;
    // When one text contains the other, no search is needed: "xaby" against "ab" gives delete "x",
    // keep "ab", delete "y". Neither outer piece is empty, because diff_main has already removed
    // what the texts share at both ends.
    if (const size_t i = find_watched(longer, shorter, w); i != U32View::npos) {
        const EditOp op = first_longer ? EditOp::Delete : EditOp::Insert;
        return {{op, Text(longer.substr(0, i))},
                {EditOp::Equal, Text(shorter)},
                {op, Text(longer.substr(i + shorter.size()))}};
    }
    // The single character was not found in the longer text, so nothing can be kept.
    if (shorter.size() == 1) return {{EditOp::Delete, Text(t1)}, {EditOp::Insert, Text(t2)}};
    // The half-match shortcut only applies under a time limit, which there is not.
    if (lines && t1.size() > 100 && t2.size() > 100) return line_mode(t1, t2, w);
    return bisect(t1, t2, w);
}

// Strips what the texts share at both ends, diffs the middle and puts the ends back. Except for
// line_mode's expanded lines, the work runs on views, so the caller's texts must live until it
// returns; the result owns copies. Two empty texts give an empty list, equal texts a single
// equality. Callers must ask the meter before reading an empty list as no difference.
Diffs diff_main(U32View t1, U32View t2, bool lines, Meter& w) {
    // A stopped diff gives none, which its caller throws away: no text is copied then.
    if (!w.keep_going(1 + t1.size() + t2.size())) return {};
    if (t1 == t2) {
        if (t1.empty()) return {};
        return {{EditOp::Equal, Text(t1)}};
    }
    const size_t pre = common_prefix(t1, t2);
    const U32View prefix = t1.substr(0, pre);
    t1.remove_prefix(pre);
    t2.remove_prefix(pre);
    // Measured after the prefix is gone, so that the two cannot claim the same characters: for
    // "aa" and "aaa" the prefix takes 2, leaving "" and "a" with no suffix, instead of counting
    // two characters twice.
    const size_t suf = common_suffix(t1, t2);
    const U32View suffix = t1.substr(t1.size() - suf);
    t1.remove_suffix(suf);
    t2.remove_suffix(suf);
    Diffs diffs = diff_compute(t1, t2, lines, w);
    if (w.stopped()) return {};
    if (!prefix.empty()) diffs.insert(diffs.begin(), {EditOp::Equal, Text(prefix)});
    if (!suffix.empty()) diffs.push_back({EditOp::Equal, Text(suffix)});
    // The ends are attached first, because the merge can join or slide edits only against
    // equalities that are in the list.
    cleanup_merge(diffs, w);
    return diffs;
}

bool ends_with(U32View s, U32View tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
bool starts_with(U32View s, U32View head) {
    return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

// Joins neighbouring edits of a kind, factors out common prefixes and suffixes, and slides
// single edits between equalities to merge those equalities. True when an edit slid, which
// calls for another pass.
bool merge_pass(Diffs& diffs, Meter& w) {
    diffs.push_back({EditOp::Equal, Text()});
    size_t pointer = 0, count_delete = 0, count_insert = 0;
    Text text_delete, text_insert;
    // A step moves the diffs after it and copies its text.
    while (pointer < diffs.size() &&
           w.keep_going(1 + (diffs.size() - pointer) / 16 + diffs[pointer].text.size())) {
        if (diffs[pointer].op == EditOp::Insert) {
            ++count_insert;
            text_insert += diffs[pointer].text;
            ++pointer;
            continue;
        }
        if (diffs[pointer].op == EditOp::Delete) {
            ++count_delete;
            text_delete += diffs[pointer].text;
            ++pointer;
            continue;
        }
        // A run of several edits is rebuilt as at most one deletion and one insertion, in this
        // order. Deleting "abc" and inserting "axc" moves "a" to the equality before the run and
        // "c" to the one after it, leaving delete "b", insert "x".
        if (count_delete + count_insert > 1) {
            if (count_delete != 0 && count_insert != 0) {
                size_t common = common_prefix(text_insert, text_delete);
                if (common != 0) {
                    // The index of the diff before the run, -1 when the run opens the list. A
                    // common prefix then has no equality to join and gets a new one in front,
                    // which shifts the run and the pointer by one.
                    const auto x = static_cast<int64_t>(pointer - count_delete - count_insert) - 1;
                    if (x >= 0 && diffs[static_cast<size_t>(x)].op == EditOp::Equal) {
                        diffs[static_cast<size_t>(x)].text += text_insert.substr(0, common);
                    } else {
                        diffs.insert(diffs.begin(), {EditOp::Equal, text_insert.substr(0, common)});
                        ++pointer;
                    }
                    text_insert.erase(0, common);
                    text_delete.erase(0, common);
                }
                common = common_suffix(text_insert, text_delete);
                if (common != 0) {
                    // `pointer` stands on the equality that ended the run. The empty one appended
                    // at the top guarantees that there is one, even for a run at the end of the
                    // list.
                    diffs[pointer].text =
                        text_insert.substr(text_insert.size() - common) + diffs[pointer].text;
                    text_insert.resize(text_insert.size() - common);
                    text_delete.resize(text_delete.size() - common);
                }
            }
            Diffs fresh;
            if (!text_delete.empty()) fresh.push_back({EditOp::Delete, text_delete});
            if (!text_insert.empty()) fresh.push_back({EditOp::Insert, text_insert});
            // Goes back to the start of the run, replaces it, then moves past the new edits and
            // the equality after them.
            pointer -= count_delete + count_insert;
            diffs.erase(
                diffs.begin() + static_cast<ptrdiff_t>(pointer),
                diffs.begin() + static_cast<ptrdiff_t>(pointer + count_delete + count_insert));
            diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(pointer), fresh.begin(),
                         fresh.end());
            pointer += fresh.size() + 1;
        } else if (pointer != 0 && diffs[pointer - 1].op == EditOp::Equal) {
            // Two equalities in a row become one. The pointer stays, because erasing brings the
            // next diff to this index.
            diffs[pointer - 1].text += diffs[pointer].text;
            diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer));
        } else {
            ++pointer;
        }
        count_insert = count_delete = 0;
        text_delete.clear();
        text_insert.clear();
    }
    // The appended equality goes only if it stayed empty; it may have taken a common suffix above
    // and is then real text.
    if (diffs.back().text.empty()) diffs.pop_back();

    bool changes = false;
    // Only an edit with a neighbour on each side can slide, so the scan runs from 1 to the last
    // but one. Writing the bound as pointer + 1 keeps an empty list from wrapping.
    pointer = 1;
    while (pointer + 1 < diffs.size() &&
           w.keep_going(1 + (diffs.size() - pointer) / 16 + diffs[pointer].text.size())) {
        Diff& prev = diffs[pointer - 1];
        Diff& cur = diffs[pointer];
        Diff& next = diffs[pointer + 1];
        if (prev.op == EditOp::Equal && next.op == EditOp::Equal) {
            // The edit ends with the equality before it and can slide left over it: "a", insert
            // "ba", "c" becomes insert "ab", "ac". Both stand for "abac" with the insertion and
            // "ac" without, but one diff fewer is left. An empty equality matches any edit and is
            // simply removed.
            if (ends_with(cur.text, prev.text)) {
                if (!prev.text.empty()) {
                    cur.text = prev.text + cur.text.substr(0, cur.text.size() - prev.text.size());
                    next.text = prev.text + next.text;
                }
                diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer - 1));
                changes = true;
            } else if (starts_with(cur.text, next.text)) {
                // The mirror case slides right: "c", insert "ab", "a" becomes "ca", insert "ba".
                prev.text += next.text;
                cur.text = cur.text.substr(next.text.size()) + next.text;
                diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer + 1));
                changes = true;
            }
        }
        ++pointer;
    }
    return changes;
}

// Each slide can put edits or equalities next to each other that were apart before, so passes
// repeat until one slides nothing. A slide always removes a diff, which bounds the number of
// passes.
void cleanup_merge(Diffs& diffs, Meter& w) {
    while (merge_pass(diffs, w) && w.keep_going()) continue;
}

// ASCII only: an accented letter counts as a non-alphanumeric character for boundary_score and is
// percent-encoded by encode_into.
bool is_alnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}
bool is_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// How well a boundary between `one` and `two` falls on a natural break: 6 at an edge of the
// text, down to 0 inside a word.
int boundary_score(U32View one, U32View two) {
    if (one.empty() || two.empty()) return 6;
    // The tests below go from the strongest break to the weakest, since a blank line is also a
    // line break and a line break also a space. "end," before " next" scores 3, "end, " before
    // "next" scores 2, and a cut inside "next" scores 0.
    const char32_t c1 = one.back();
    const char32_t c2 = two.front();
    const bool non_alnum1 = !is_alnum(c1);
    const bool non_alnum2 = !is_alnum(c2);
    const bool space1 = non_alnum1 && is_space(c1);
    const bool space2 = non_alnum2 && is_space(c2);
    const bool break1 = space1 && (c1 == U'\r' || c1 == U'\n');
    const bool break2 = space2 && (c2 == U'\r' || c2 == U'\n');
    const bool blank1 = break1 && (ends_with(one, U"\n\n") || ends_with(one, U"\n\r\n"));
    const bool blank2 = break2 && (starts_with(two, U"\n\n") || starts_with(two, U"\r\n\n") ||
                                   starts_with(two, U"\n\r\n") || starts_with(two, U"\r\n\r\n"));
    if (blank1 || blank2) return 5;
    if (break1 || break2) return 4;
    if (non_alnum1 && !space1 && space2) return 3;
    if (space1 || space2) return 2;
    if (non_alnum1 || non_alnum2) return 1;
    return 0;
}

// Slides each single edit between two equalities to the best-scoring word boundary.
void cleanup_semantic_lossless(Diffs& diffs, Meter& w) {
    size_t pointer = 1;
    while (pointer + 1 < diffs.size() && w.keep_going(1 + (diffs.size() - pointer) / 16)) {
        if (diffs[pointer - 1].op == EditOp::Equal && diffs[pointer + 1].op == EditOp::Equal) {
            // The three texts as one, the edit sliding through it: [0, at) is the first
            // equality, [at, at + n) the edit, the rest the second. The edit starts as far left
            // as the first equality's common suffix with it lets it, and slides right while its
            // first character equals the one after it; no text is copied until it settles.
            const Text& one = diffs[pointer - 1].text;
            const Text& edit = diffs[pointer].text;
            const size_t n = edit.size();
            // Take "big d", insert "og d", "ug", together "big dog dug". The common suffix "g d"
            // puts the leftmost start at 2. The edit can then slide to 3, 4 and 5, where "o" and
            // "u" differ and it stops.
            size_t at = one.size() - common_suffix(one, edit);
            const size_t kept = one.size();
            const Text all = one + edit + diffs[pointer + 1].text;
            const U32View v(all);
            const auto score = [&](size_t i) {
                return boundary_score(v.substr(0, i), v.substr(i, n)) +
                       boundary_score(v.substr(i, n), v.substr(i + n));
            };
            size_t best_at = at;
            int best = score(at);
            // Sliding right by one drops the edit's first character and takes in the one after it.
            // Only when these two are equal does the text outside the edit stay the same.
            while (n != 0 && at + n < v.size() && v[at] == v[at + n] && w.keep_going()) {
                ++at;
                // Ties go to the later place. In "big dog dug" the starts 3 (" dog") and 4 ("dog
                // ") both score 4, so the edit settles as "dog ".
                if (const int s = score(at); s >= best) {
                    best = s;
                    best_at = at;
                }
            }
            if (best_at != kept) {
                // An edit that slid to the very start or end leaves an empty equality there, which
                // is erased instead of stored. The pointer moves back each time, since the list
                // got shorter. `one` and `edit` refer into the list and must not be used from here
                // on; `v` refers to a copy.
                if (best_at != 0) {
                    diffs[pointer - 1].text = Text(v.substr(0, best_at));
                } else {
                    diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer - 1));
                    --pointer;
                }
                diffs[pointer].text = Text(v.substr(best_at, n));
                if (best_at + n != v.size()) {
                    diffs[pointer + 1].text = Text(v.substr(best_at + n));
                } else {
                    diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer + 1));
                    --pointer;
                }
            }
        }
        ++pointer;
    }
}

// Turns short equalities drowned by the edits around them into edits, then splits the
// overlaps of a deletion and the insertion after it.
void cleanup_semantic(Diffs& diffs, Meter& w) {
    bool changes = false;
    std::vector<size_t> equalities;
    std::optional<Text> last_equality;
    // Signed, because a restart from the front sets it to -1, which the increment at the end of
    // the loop turns into 0.
    int64_t pointer = 0;
    size_t ins1 = 0, del1 = 0, ins2 = 0, del2 = 0;
    while (pointer < static_cast<int64_t>(diffs.size())) {
        Diff& d = diffs[static_cast<size_t>(pointer)];
        if (!w.keep_going(1 + d.text.size() + (diffs.size() - static_cast<size_t>(pointer)) / 16))
            break;
        if (d.op == EditOp::Equal) {
            equalities.push_back(static_cast<size_t>(pointer));
            // The edits counted since the last equality now lie before this one, and counting
            // starts again for those after it.
            ins1 = ins2;
            del1 = del2;
            ins2 = del2 = 0;
            last_equality = d.text;
        } else {
            (d.op == EditOp::Insert ? ins2 : del2) += d.text.size();
            if (last_equality && !last_equality->empty() &&
                last_equality->size() <= std::max(ins1, del1) &&
                last_equality->size() <= std::max(ins2, del2)) {
                // The equality is no longer than the larger edit on either side: with 5 characters
                // inserted before and 4 deleted after, one of 3 qualifies. It is replaced by
                // deleting and inserting the same text, which keeps both sums right and lets
                // cleanup_merge fuse it with its neighbours.
                const size_t at = equalities.back();
                diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(at),
                             {EditOp::Delete, *last_equality});
                diffs[at + 1].op = EditOp::Insert;
                equalities.pop_back();
                // The equality before it is dropped from the stack too, because the edits on its
                // right have just grown and it may now qualify. The scan resumes after the one
                // before that, or from the front when none is left.
                if (!equalities.empty()) equalities.pop_back();
                pointer = equalities.empty() ? -1 : static_cast<int64_t>(equalities.back());
                ins1 = del1 = ins2 = del2 = 0;
                last_equality.reset();
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanup_merge(diffs, w);
    cleanup_semantic_lossless(diffs, w);

    size_t p = 1;
    while (p < diffs.size() && w.keep_going(1 + (diffs.size() - p) / 16)) {
        // Deleting "hotel" and inserting "telex" shares "tel", 3 characters and at least half of
        // 5, so the pair becomes delete "ho", keep "tel", insert "ex". A shorter overlap is left
        // alone, as it would only scatter the edit.
        if (diffs[p - 1].op == EditOp::Delete && diffs[p].op == EditOp::Insert) {
            const Text deletion = diffs[p - 1].text;
            const Text insertion = diffs[p].text;
            const size_t o1 = common_overlap(deletion, insertion, w);
            const size_t o2 = common_overlap(insertion, deletion, w);
            const auto half = [](const Text& t) { return static_cast<double>(t.size()) / 2.0; };
            if (o1 >= o2) {
                if (static_cast<double>(o1) >= half(deletion) ||
                    static_cast<double>(o1) >= half(insertion)) {
                    diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(p),
                                 {EditOp::Equal, insertion.substr(0, o1)});
                    diffs[p - 1].text = deletion.substr(0, deletion.size() - o1);
                    diffs[p + 1].text = insertion.substr(o1);
                    ++p;
                }
            } else if (static_cast<double>(o2) >= half(deletion) ||
                       static_cast<double>(o2) >= half(insertion)) {
                // Here the shared text opens the deletion and ends the insertion, so the order
                // turns round: deleting "telex" and inserting "hotel" becomes insert "ho", keep
                // "tel", delete "ex".
                diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(p),
                             {EditOp::Equal, deletion.substr(0, o2)});
                diffs[p - 1] = {EditOp::Insert, insertion.substr(0, insertion.size() - o2)};
                diffs[p + 1] = {EditOp::Delete, deletion.substr(o2)};
                ++p;
            }
            ++p;
        }
        ++p;
    }
}

Text source_text(const Diffs& diffs) {
    Text t;
    for (const Diff& d : diffs)
        if (d.op != EditOp::Insert) t += d.text;
    return t;
}

Text target_text(const Diffs& diffs) {
    Text t;
    for (const Diff& d : diffs)
        if (d.op != EditOp::Delete) t += d.text;
    return t;
}

// The position in the target text of position `loc` of the source text.
size_t x_index(const Diffs& diffs, size_t loc) {
    // Walks to the first diff whose source text ends after `loc`, then measures from the end of
    // the diff before it. For "ab", delete "cd", "ef", position 5 gives 2 + (5 - 4) = 3. Position
    // 3 lies within the deletion and gives 2, the place in the target where the deleted text
    // stood.
    size_t chars1 = 0, chars2 = 0, last1 = 0, last2 = 0;
    size_t x = 0;
    for (; x < diffs.size(); ++x) {
        if (diffs[x].op != EditOp::Insert) chars1 += diffs[x].text.size();
        if (diffs[x].op != EditOp::Delete) chars2 += diffs[x].text.size();
        if (chars1 > loc) break;
        last1 = chars1;
        last2 = chars2;
    }
    if (x != diffs.size() && diffs[x].op == EditOp::Delete) return last2;
    return last2 + (loc - last1);
}

// A run of edits between two equalities counts as its larger side, so that a replacement is not
// counted twice: deleting 3 and inserting 5 characters costs 5.
size_t levenshtein(const Diffs& diffs) {
    size_t total = 0, insertions = 0, deletions = 0;
    for (const Diff& d : diffs) {
        switch (d.op) {
            case EditOp::Insert:
                insertions += d.text.size();
                break;
            case EditOp::Delete:
                deletions += d.text.size();
                break;
            case EditOp::Equal:
                total += std::max(insertions, deletions);
                insertions = deletions = 0;
                break;
        }
    }
    return total + std::max(insertions, deletions);
}

// ---- Hunks ----

// Widens the hunk with context until its source text is unique in `text`, within the bitap
// pattern limit, plus one margin more.
void add_context(Hunk& h, U32View text, Meter& w) {
    // `text` must be the text before this hunk's own edits, with the earlier hunks applied:
    // `start2` is a position in it and `length1` the size of the hunk's source there.
    if (text.empty()) return;
    auto slice = [&](size_t from, size_t to) {
        from = std::min(from, text.size());
        to = std::max(from, std::min(to, text.size()));
        return text.substr(from, to - from);
    };
    U32View pattern = slice(h.start2, h.start2 + h.length1);
    size_t padding = 0;
    // The size first: a long pattern needs no search. Each round searches the whole text.
    while (pattern.size() < kMaxBits - kMargin - kMargin && w.keep_going(1 + text.size()) &&
           text.find(pattern) != text.rfind(pattern)) {
        // Each round adds 4 characters on both sides, clipped at the text's edges. A repeated
        // source of 3 characters grows to 11, 19 and 27 and then stops, as 27 is past the limit of
        // 24, unique or not. That limit leaves room for the final margin within 32.
        padding += kMargin;
        const size_t from = h.start2 >= padding ? h.start2 - padding : 0;
        pattern = slice(from, h.start2 + h.length1 + padding);
    }
    padding += kMargin;
    const size_t pre_from = h.start2 >= padding ? h.start2 - padding : 0;
    const U32View prefix = slice(pre_from, h.start2);
    if (!prefix.empty()) h.diffs.insert(h.diffs.begin(), {EditOp::Equal, Text(prefix)});
    const U32View suffix = slice(h.start2 + h.length1, h.start2 + h.length1 + padding);
    if (!suffix.empty()) h.diffs.push_back({EditOp::Equal, Text(suffix)});
    // The subtraction cannot wrap: the prefix is never longer than `start2`, and `start1` equals
    // it here.
    h.start1 -= prefix.size();
    h.start2 -= prefix.size();
    h.length1 += prefix.size() + suffix.size();
    h.length2 += prefix.size() + suffix.size();
}

std::vector<Hunk> make_hunks(U32View text1, const Diffs& diffs, Meter& w) {
    std::vector<Hunk> hunks;
    // Stopped, the text is not copied.
    if (diffs.empty() || !w.keep_going(1 + 2 * text1.size())) return hunks;
    Hunk h;
    size_t count1 = 0, count2 = 0;
    // `pre` is the text as the hunks so far leave it, `post` as the current one leaves it.
    Text pre(text1), post(text1);
    // Each step may copy or shift the whole text.
    for (size_t i = 0; i < diffs.size() && w.keep_going(1 + post.size()); ++i) {
        const Diff& d = diffs[i];
        // The first edit of a hunk fixes its starts; the equality before it is not stored, because
        // add_context takes the leading context from `pre`.
        if (h.diffs.empty() && d.op != EditOp::Equal) {
            h.start1 = count1;
            h.start2 = count2;
        }
        switch (d.op) {
            case EditOp::Insert:
                h.diffs.push_back(d);
                h.length2 += d.text.size();
                post.insert(count2, d.text);
                break;
            case EditOp::Delete:
                h.length1 += d.text.size();
                h.diffs.push_back(d);
                post.erase(count2, d.text.size());
                break;
            case EditOp::Equal:
                // A short equality between edits is kept, since its context would overlap that of
                // a second hunk. The last diff of the list is left out, as add_context supplies
                // the text after the hunk.
                if (d.text.size() <= 2 * kMargin && !h.diffs.empty() && i + 1 != diffs.size()) {
                    h.diffs.push_back(d);
                    h.length1 += d.text.size();
                    h.length2 += d.text.size();
                }
                if (d.text.size() >= 2 * kMargin && !h.diffs.empty()) {
                    // Context must be taken before `pre` advances, as the hunk is to be found in
                    // the text as it stands before its own edits. Afterwards the next hunk starts
                    // from the edited text, so the source count is set to the target count.
                    add_context(h, pre, w);
                    hunks.push_back(std::move(h));
                    h = Hunk{};
                    pre = post;
                    count1 = count2;
                }
                break;
        }
        if (d.op != EditOp::Insert) count1 += d.text.size();
        if (d.op != EditOp::Delete) count2 += d.text.size();
    }
    // The last hunk has no long equality after it to close it, so it is finished here.
    if (!h.diffs.empty()) {
        add_context(h, pre, w);
        hunks.push_back(std::move(h));
    }
    return hunks;
}

bool kept_as_is(char32_t c) {
    if (is_alnum(c)) return true;
    // '%' and the line feed are not in this set, so they are written as %25 and %0A. That keeps
    // each diff on one line and lets decode undo the encoding without ambiguity. The set is pure
    // ASCII, so a kept character fits in one byte.
    static constexpr std::u32string_view kKept = U" -_.!~*'();/?:@&=+$,#";
    return kKept.find(c) != std::u32string_view::npos;
}

// Each character a step on `w`; cut short once it stops.
void encode_into(U32View t, std::string& out, Meter& w) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    for (char32_t c : t) {
        if (!w.keep_going()) return;
        if (kept_as_is(c)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        bytes.clear();
        put_utf8(c, bytes);
        for (const char b : bytes) {
            const auto u = static_cast<unsigned char>(b);
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        }
    }
}

// "start,length" of a header: an empty range names the position before it, a range of one
// character leaves out its length.
void coords_into(size_t start, size_t length, std::string& out) {
    if (length == 0) {
        // For a start of 5, a length of 0 gives "5,0", a length of 1 gives "6" and a length of 3
        // gives "6,3". read_range reverses this.
        out += std::to_string(start) + ",0";
    } else if (length == 1) {
        out += std::to_string(start + 1);
    } else {
        out += std::to_string(start + 1) + "," + std::to_string(length);
    }
}

// The hunks' text, each character a step on `w`; cut short once it stops.
std::string hunks_text(const std::vector<Hunk>& hunks, Meter& w) {
    std::string out;
    for (const Hunk& h : hunks) {
        out += "@@ -";
        coords_into(h.start1, h.length1, out);
        out += " +";
        coords_into(h.start2, h.length2, out);
        out += " @@\n";
        for (const Diff& d : h.diffs) {
            if (!w.keep_going()) return out;
            out.push_back(d.op == EditOp::Insert ? '+' : d.op == EditOp::Delete ? '-' : ' ');
            encode_into(d.text, out, w);
            out.push_back('\n');
        }
    }
    return out;
}

// ---- Reading hunks ----

Error patch_error(std::string_view name) {
    return Error::make(ErrorKind::InvalidPatch, std::string(name));
}

// Removes the digits from the front of `s`, but only on success. No digits, or a number too large
// for size_t, gives none and leaves `s` as it was.
std::optional<size_t> read_number(std::string_view& s) {
    size_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    return n;
}

// One side of a header, "start" or "start,length", into a hunk's start and length.
bool read_range(std::string_view& s, size_t& start, size_t& length) {
    const auto first = read_number(s);
    if (!first) return false;
    std::optional<size_t> len;
    if (!s.empty() && s.front() == ',') {
        s.remove_prefix(1);
        // A comma without a digit after it leaves `len` unset, so "5," reads like "5", as a length
        // of 1.
        if (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            len = read_number(s);
            if (!len) return false;
        }
    }
    start = *first;
    if (!len) {
        length = 1;
        // Only an empty range may name position 0. For the others the number counts from 1, so 0
        // is refused before the decrement could wrap.
        if (start == 0) return false;
        --start;
    } else if (*len == 0) {
        length = 0;
    } else {
        length = *len;
        if (start == 0) return false;
        --start;
    }
    return true;
}

bool read_header(std::string_view line, Hunk& h) {
    auto eat = [&](std::string_view lit) {
        if (!line.starts_with(lit)) return false;
        line.remove_prefix(lit.size());
        return true;
    };
    // The parts are consumed from left to right and the rest must be exactly " @@", so a header
    // with anything after it is refused. On failure the hunk may be half filled; the caller
    // discards it.
    return eat("@@ -") && read_range(line, h.start1, h.length1) && eat(" +") &&
           read_range(line, h.start2, h.length2) && line == " @@";
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<Text> decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            bytes.push_back(s[i]);
            continue;
        }
        // Both digits must exist, so a '%' with fewer than two characters after it refuses the
        // piece.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit(s[i + 1]);
        const int lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // The bytes are checked only after all escapes are undone, because one character may span
    // several of them: "%E2%82%AC" is a single character.
    return from_utf8(bytes);
}

// The hunks of a patch text, each line read counted on `w`.
Result<std::vector<Hunk>> read_hunks(std::string_view text, Meter& w) {
    std::vector<Hunk> hunks;
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        QVR_CHECK(w.step());
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (text.empty()) return hunks;
    size_t p = 0;
    while (p < lines.size()) {
        // A final line feed leaves one empty line behind.
        if (lines[p].empty() && p + 1 == lines.size()) break;
        QVR_CHECK(w.step());
        Hunk h;
        if (!read_header(lines[p], h)) return patch_error("InvalidInput");
        ++p;
        while (p < lines.size()) {
            const std::string_view line = lines[p];
            // A line's text is decoded and kept.
            QVR_CHECK(w.step(1 + line.size() / 16));
            // Empty lines inside a hunk are skipped. An empty equality is written as a line with a
            // single space, so it is not mistaken for one.
            if (line.empty()) {
                ++p;
                continue;
            }
            const char sign = line.front();
            // The line belongs to the next hunk. `p` is not advanced, so the outer loop reads it
            // as a header.
            if (sign == '@') break;
            EditOp op = EditOp::Equal;
            if (sign == '-') {
                op = EditOp::Delete;
            } else if (sign == '+') {
                op = EditOp::Insert;
            } else if (sign != ' ') {
                return patch_error("MalformedPatch");
            }
            std::optional<Text> piece = decode(line.substr(1));
            if (!piece) return patch_error("InvalidInput");
            h.diffs.push_back({op, std::move(*piece)});
            ++p;
        }
        hunks.push_back(std::move(h));
    }
    return hunks;
}

// ---- Applying hunks ----

// Bitap fuzzy search for `pattern` near `loc`; none when nothing is close enough. Each pass
// over the text is counted on `w`.
Result<std::optional<size_t>> match_bitap(U32View text, U32View pattern, size_t loc, Meter& w) {
    if (pattern.size() > kMaxBits) return patch_error("PatternTooLong");
    // The first pattern character takes the highest bit: in "aba", "a" has the mask 101 and "b"
    // 010. A character missing from the map matches nowhere.
    std::map<char32_t, uint64_t> alphabet;
    for (size_t i = 0; i < pattern.size(); ++i)
        alphabet[pattern[i]] |= uint64_t{1} << (pattern.size() - i - 1);
    const auto score = [&](size_t errors, int64_t x) {
        const double accuracy = static_cast<double>(errors) / static_cast<double>(pattern.size());
        const int64_t proximity = std::abs(static_cast<int64_t>(loc) - x);
        return accuracy + static_cast<double>(proximity) / static_cast<double>(kMatchDistance);
    };
    double threshold = kMatchThreshold;
    if (size_t best = text.find(pattern, loc); best != U32View::npos) {
        // An exact match lowers the bar for inexact ones: found 100 characters away it scores 0.1,
        // and a fuzzy match has to do at least as well. The second search looks from the right, up
        // to just after `loc`, for a closer one.
        threshold = std::min(score(0, static_cast<int64_t>(best)), threshold);
        best = text.rfind(pattern, loc + pattern.size());
        if (best != U32View::npos)
            threshold = std::min(score(0, static_cast<int64_t>(best)), threshold);
    }
    const uint64_t match_mask = uint64_t{1} << (pattern.size() - 1);
    int64_t best_loc = -1;
    const auto iloc = static_cast<int64_t>(loc);
    const auto tlen = static_cast<int64_t>(text.size());
    int64_t bin_max = static_cast<int64_t>(pattern.size()) + tlen;
    std::vector<uint64_t> last_rd;
    // Pass `d` allows d errors and builds on the pass before it.
    for (size_t d = 0; d < pattern.size(); ++d) {
        int64_t bin_min = 0;
        int64_t bin_mid = bin_max;
        // Finds by halving how far from `loc` a match with `d` errors may lie. For 10 characters
        // and a threshold of 0.5, 2 errors cost 0.2 and leave 0.3, about 300 characters. As the
        // range never widens from one pass to the next, `last_rd` is long enough for each index
        // read below.
        while (bin_min < bin_mid) {
            if (score(d, iloc + bin_mid) <= threshold)
                bin_min = bin_mid;
            else
                bin_max = bin_mid;
            bin_mid = (bin_max - bin_min) / 2 + bin_min;
        }
        bin_max = bin_mid;
        int64_t start = std::max<int64_t>(1, iloc - bin_mid + 1);
        const int64_t finish =
            std::min(iloc + bin_mid, tlen) + static_cast<int64_t>(pattern.size());
        QVR_CHECK(w.step(static_cast<uint64_t>(finish)));
        std::vector<uint64_t> rd(static_cast<size_t>(finish + 2), 0);
        rd[static_cast<size_t>(finish + 1)] = (uint64_t{1} << d) - 1;
        for (int64_t j = finish; j >= start; --j) {
            uint64_t char_match = 0;
            // The scan begins up to a pattern's length beyond the text, where no character
            // matches.
            if (j - 1 < tlen) {
                const auto it = alphabet.find(text[static_cast<size_t>(j - 1)]);
                if (it != alphabet.end()) char_match = it->second;
            }
            const auto uj = static_cast<size_t>(j);
            if (d == 0) {
                rd[uj] = ((rd[uj + 1] << 1) | 1) & char_match;
            } else {
                // The text is read from right to left. The first term continues a match with an
                // equal character; the others take a state of the previous pass and spend one more
                // error on a changed, extra or absent character.
                rd[uj] = (((rd[uj + 1] << 1) | 1) & char_match) |
                         (((last_rd[uj + 1] | last_rd[uj]) << 1) | 1) | last_rd[uj + 1];
            }
            if (rd[uj] & match_mask) {
                const double s = score(d, j - 1);
                if (s <= threshold) {
                    threshold = s;
                    best_loc = j - 1;
                    // Further left, a match can only beat this one while it is closer to `loc`.
                    // With `loc` 100 and a match at 110, places before 90 are out of the question.
                    // A match at or before `loc` ends the scan at once, as the rest lies further
                    // away.
                    if (best_loc > iloc)
                        start = std::max<int64_t>(1, 2 * iloc - best_loc);
                    else
                        break;
                }
            }
        }
        // If one more error is too much even exactly at `loc`, no later pass can succeed.
        if (score(d + 1, iloc) > threshold) break;
        last_rd = std::move(rd);
    }
    if (best_loc < 0) return std::optional<size_t>();
    return std::optional<size_t>(static_cast<size_t>(best_loc));
}

Result<std::optional<size_t>> match_main(U32View text, U32View pattern, size_t loc, Meter& w) {
    loc = std::min(loc, text.size());
    if (text == pattern) return std::optional<size_t>(0);
    if (text.empty()) return std::optional<size_t>();
    // This also answers an empty pattern, so match_bitap, which divides by the pattern's size and
    // shifts by it less one, is not reached with one.
    if (text.substr(loc, pattern.size()) == pattern) return std::optional<size_t>(loc);
    // The exact searches that open the fuzzy one may scan the whole text.
    QVR_CHECK(w.step(1 + text.size()));
    return match_bitap(text, pattern, loc, w);
}

// Pads the text's edges with characters 1..margin, so that hunks at either end have context.
Text add_padding(std::vector<Hunk>& hunks) {
    Text pad;
    for (size_t i = 1; i <= kMargin; ++i) pad.push_back(static_cast<char32_t>(i));
    // The padding goes in front of the whole text, so each hunk moves by its width. The list must
    // not be empty, which apply_hunks checks first.
    for (Hunk& h : hunks) {
        h.start1 += kMargin;
        h.start2 += kMargin;
    }
    Hunk& first = hunks.front();
    if (first.diffs.empty() || first.diffs.front().op != EditOp::Equal) {
        first.diffs.insert(first.diffs.begin(), {EditOp::Equal, pad});
        first.start1 -= kMargin;
        first.start2 -= kMargin;
        first.length1 += kMargin;
        first.length2 += kMargin;
    } else if (kMargin > first.diffs.front().text.size()) {
        Text& t = first.diffs.front().text;
        const size_t extra = kMargin - t.size();
        // Fills a short leading context with the end of the padding, the part next to the text: a
        // context of 2 gets the characters 3 and 4 in front, and the hunk starts 2 earlier. The
        // last hunk takes the beginning of the padding in the same way.
        t = pad.substr(t.size()) + t;
        first.start1 -= extra;
        first.start2 -= extra;
        first.length1 += extra;
        first.length2 += extra;
    }
    Hunk& last = hunks.back();
    if (last.diffs.empty() || last.diffs.back().op != EditOp::Equal) {
        last.diffs.push_back({EditOp::Equal, pad});
        last.length1 += kMargin;
        last.length2 += kMargin;
    } else if (kMargin > last.diffs.back().text.size()) {
        Text& t = last.diffs.back().text;
        const size_t extra = kMargin - t.size();
        t += pad.substr(0, extra);
        last.length1 += extra;
        last.length2 += extra;
    }
    return pad;
}

// Splits hunks whose source is longer than the bitap pattern limit.
void split_max(std::vector<Hunk>& hunks) {
    constexpr size_t size = kMaxBits;
    std::vector<Hunk> out;
    out.reserve(hunks.size());
    for (Hunk& big : hunks) {
        if (big.length1 <= size) {
            out.push_back(std::move(big));
            continue;
        }
        size_t start1 = big.start1, start2 = big.start2;
        Text precontext;
        size_t head = 0;  // the first diff of `big` not used up yet
        while (head < big.diffs.size()) {
            Hunk h;
            bool empty = true;
            // The context repeated from the previous piece lies before this piece's own text, so
            // the start moves back by its size.
            h.start1 = start1 - precontext.size();
            h.start2 = start2 - precontext.size();
            if (!precontext.empty()) {
                h.length1 = h.length2 = precontext.size();
                h.diffs.push_back({EditOp::Equal, precontext});
            }
            while (head < big.diffs.size() && h.length1 < size - kMargin) {
                Diff& d = big.diffs[head];
                if (d.op == EditOp::Insert) {
                    h.length2 += d.text.size();
                    start2 += d.text.size();
                    h.diffs.push_back(std::move(d));
                    ++head;
                    empty = false;
                } else if (d.op == EditOp::Delete && h.diffs.size() == 1 &&
                           h.diffs.front().op == EditOp::Equal && d.text.size() > 2 * size) {
                    // A long deletion right after the context stays whole, whatever its size. Such
                    // a hunk has more than 32 source characters, the case apply_hunks places by
                    // both ends.
                    h.length1 += d.text.size();
                    start1 += d.text.size();
                    empty = false;
                    h.diffs.push_back(std::move(d));
                    ++head;
                } else {
                    // Source text is taken up to 28 characters, which leaves 4 for the context
                    // after it. With 4 characters of context in front, a piece holds at most 24,
                    // and the rest of the diff stays in `big` for the next round.
                    const Text piece = d.text.substr(0, size - h.length1 - kMargin);
                    h.length1 += piece.size();
                    start1 += piece.size();
                    if (d.op == EditOp::Equal) {
                        h.length2 += piece.size();
                        start2 += piece.size();
                    } else {
                        empty = false;
                    }
                    h.diffs.push_back({d.op, piece});
                    if (piece == d.text) {
                        ++head;
                    } else {
                        d.text.erase(0, piece.size());
                    }
                }
            }
            // Context before the next piece comes from the target side, because this piece will
            // have been applied by then. Context after this piece comes from the source side of
            // what is left, which has not been applied yet.
            precontext = target_text(h.diffs);
            if (precontext.size() > kMargin)
                precontext = precontext.substr(precontext.size() - kMargin);
            Text rest;
            for (size_t k = head; k < big.diffs.size() && rest.size() < kMargin; ++k)
                if (big.diffs[k].op != EditOp::Insert) rest += big.diffs[k].text;
            const Text postcontext = rest.substr(0, kMargin);
            if (!postcontext.empty()) {
                h.length1 += postcontext.size();
                h.length2 += postcontext.size();
                if (!h.diffs.empty() && h.diffs.back().op == EditOp::Equal)
                    h.diffs.back().text += postcontext;
                else
                    h.diffs.push_back({EditOp::Equal, postcontext});
            }
            // A piece that holds only equalities changes nothing and is dropped, but its positions
            // and context have already been carried forward.
            if (!empty) out.push_back(std::move(h));
        }
    }
    hunks = std::move(out);
}

// Each hunk is placed by searches over the text and spliced in by a copy of it: its work, as
// that of the diffs that align a fuzzy match, is counted on `w`.
Result<Text> apply_hunks(std::vector<Hunk> hunks, Text text, Meter& w) {
    if (hunks.empty()) return text;
    const Text pad = add_padding(hunks);
    text = pad + text + pad;
    split_max(hunks);
    int64_t delta = 0;
    for (const Hunk& h : hunks) {
        QVR_CHECK(w.step(1 + text.size()));
        const int64_t expected = static_cast<int64_t>(h.start2) + delta;
        const size_t expected_loc = expected < 0 ? 0 : static_cast<size_t>(expected);
        const Text text1 = source_text(h.diffs);
        std::optional<size_t> start_loc;
        std::optional<size_t> end_loc;
        // The source is too long for one pattern, so its first and last 32 characters are searched
        // separately. Both have to be found, and in order, or the hunk counts as not placed.
        if (text1.size() > kMaxBits) {
            start_loc =
                QVR_TRY(match_main(text, U32View(text1).substr(0, kMaxBits), expected_loc, w));
            if (start_loc) {
                end_loc = QVR_TRY(match_main(text, U32View(text1).substr(text1.size() - kMaxBits),
                                             expected_loc + text1.size() - kMaxBits, w));
                if (!end_loc || *start_loc >= *end_loc) start_loc.reset();
            }
        } else {
            start_loc = QVR_TRY(match_main(text, text1, expected_loc, w));
        }
        if (!start_loc) {
            // No match: later hunks shift by what this one would have changed.
            delta -= static_cast<int64_t>(h.length2) - static_cast<int64_t>(h.length1);
            continue;
        }
        delta = static_cast<int64_t>(*start_loc) - expected;
        const size_t s = *start_loc;
        // With two ends, the stretch runs from the first match to the end of the second and may be
        // longer or shorter than the source; with one, it has the size of the source.
        const Text text2 = end_loc ? text.substr(s, *end_loc + kMaxBits - s)
                                   : text.substr(std::min(s, text.size()), text1.size());
        // An exact match needs no alignment: the source is cut out and the hunk's target text put
        // in.
        if (text1 == text2) {
            text = text.substr(0, s) + target_text(h.diffs) +
                   text.substr(std::min(text.size(), s + text1.size()));
            continue;
        }
        // A fuzzy match is aligned with the hunk's source, so that x_index can carry each edit's
        // position over to the text as it is.
        Diffs diffs = diff_main(text1, text2, false, w);
        if (text1.size() > kMaxBits &&
            static_cast<double>(levenshtein(diffs)) / static_cast<double>(text1.size()) >
                kDeleteThreshold)
            continue;
        cleanup_semantic_lossless(diffs, w);
        // After a stop the diffs may be empty or half cleaned, and positions taken from them would
        // be meaningless, so the error is returned before the text is touched.
        if (w.stopped()) return w.check_done().error();
        size_t index1 = 0;
        for (const Diff& mod : h.diffs) {
            if (mod.op != EditOp::Equal) {
                const size_t index2 = x_index(diffs, index1);
                const size_t at = std::min(text.size(), s + index2);
                if (mod.op == EditOp::Insert) {
                    text.insert(at, mod.text);
                } else {
                    const size_t to =
                        std::min(text.size(), s + x_index(diffs, index1 + mod.text.size()));
                    // Both ends of a deletion are mapped through the fuzzy alignment and may fall
                    // on the same place, in which case nothing is erased.
                    text.erase(at, to > at ? to - at : 0);
                }
            }
            // Deleted text does not advance the position, because `text` already carries the
            // hunk's earlier edits.
            if (mod.op != EditOp::Delete) index1 += mod.text.size();
        }
    }
    // Takes off the padding added at both ends before the hunks were placed.
    return text.substr(pad.size(), text.size() - 2 * pad.size());
}

}  // namespace

namespace {

// The patch, or none once `w` is spent.
Result<std::optional<std::string>> make_patch(std::string_view old_text, std::string_view new_text,
                                              Meter& w) {
    // Called only after a stop: a used-up budget is an answer, none, while a stopped watch is an
    // error.
    const auto cut = [&]() -> Result<std::optional<std::string>> {
        if (w.spent()) return std::optional<std::string>();
        return w.check_done().error();
    };
    const Text a = from_utf8(old_text, &w).value_or(Text());
    const Text b = from_utf8(new_text, &w).value_or(Text());
    if (w.stopped()) return cut();
    Diffs diffs = diff_main(a, b, true, w);
    // With two diffs or fewer there is no equality between two edits to clean up.
    if (diffs.size() > 2) cleanup_semantic(diffs, w);
    if (w.stopped()) return cut();
    const std::vector<Hunk> hunks = make_hunks(a, diffs, w);
    if (w.stopped()) return cut();
    std::string text = hunks_text(hunks, w);
    if (w.stopped()) return cut();
    return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::string> make_text_patch(std::string_view old_text, std::string_view new_text,
                                    Watch& watch) {
    Meter w(watch);
    // Without a budget the result always holds a patch, or the watch's error has already been
    // returned, so the optional is opened directly.
    return std::move(*QVR_TRY(make_patch(old_text, new_text, w)));
}

Result<std::optional<std::string>> make_text_patch(std::string_view old_text,
                                                   std::string_view new_text, Watch& watch,
                                                   uint64_t& budget) {
    Meter w(watch, budget);
    Result<std::optional<std::string>> out = make_patch(old_text, new_text, w);
    // The caller gets back what is left, on failure too, so that several patches can share one
    // budget. It is 0 once spent.
    budget = w.left();
    return out;
}

std::string make_text_patch(std::string_view old_text, std::string_view new_text) {
    Watch unbounded;
    // Taking the value directly relies on a default Watch not stopping the work.
    return make_text_patch(old_text, new_text, unbounded).value();
}

Result<std::string> apply_text_patch(std::string_view patch, std::string_view text, Watch& outer) {
    Meter watch(outer);
    std::vector<Hunk> hunks = QVR_TRY(read_hunks(patch, watch));
    std::optional<Text> t = from_utf8(text, &watch);
    // Must come before the conversion's result is used, as a stopped reader returns the part of
    // the text read so far, which would pass for the whole.
    if (watch.stopped()) return watch.check_done().error();
    if (!t) return patch_error("InvalidInput");
    const Text out = QVR_TRY(apply_hunks(std::move(hunks), std::move(*t), watch));
    return to_utf8(out);
}

Result<std::string> apply_text_patch(std::string_view patch, std::string_view text) {
    Watch unbounded;
    return apply_text_patch(patch, text, unbounded);
}

}  // namespace engine::sql
