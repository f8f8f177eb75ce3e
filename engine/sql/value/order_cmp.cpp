#include "engine/sql/value/order_cmp.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

// ---- Unicode data of the COLLATE keys ----

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

struct Translit {
    char32_t cp;
    uint16_t offset;
    uint8_t len;
};

#include "engine/sql/value/text_key_table.inc"

bool is_ascii_alnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Non-ASCII characters that are alphabetic or numeric.
bool in_alnum_table(char32_t c) {
    const auto* end = std::end(kAlnumRanges);
    const auto* it = std::upper_bound(std::begin(kAlnumRanges), end, c,
                                      [](char32_t x, const CodeRange& r) { return x < r.first; });
    return it != std::begin(kAlnumRanges) && c <= (it - 1)->last;
}

bool is_key_alnum(char32_t c) {
    return c < 0x80 ? is_ascii_alnum(c) : in_alnum_table(c);
}

// The ASCII transliteration of a non-ASCII alphanumeric character; empty when it has none.
std::string_view transliteration(char32_t c) {
    const auto* end = std::end(kTranslit);
    const auto* it = std::lower_bound(std::begin(kTranslit), end, c,
                                      [](const Translit& t, char32_t x) { return t.cp < x; });
    if (it == end || it->cp != c) return {};
    return std::string_view(kTranslitText + it->offset, it->len);
}

// One UTF-8 character at `i`, which moves past it. A malformed byte reads as U+FFFD on its own.
char32_t decode_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = b0 < 0xC2 ? 0 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = c << 6 | (b & 0x3F);
    }
    i += len;
    return c;
}

// The COLLATE key characters of a string, one at a time, with one character of lookahead.
class KeyStream {
  public:
    explicit KeyStream(std::string_view s) : s_(s) {}

    // The next key character without taking it; false at the end.
    bool peek(char32_t& c) {
        if (!has_peek_) has_peek_ = produce(peeked_);
        c = peeked_;
        return has_peek_;
    }
    void advance() { has_peek_ = false; }

  private:
    bool produce(char32_t& c) {
        if (pending_ != 0) {
            c = static_cast<unsigned char>(*pend_++);
            --pending_;
            return true;
        }
        while (pos_ < s_.size()) {
            const auto b = static_cast<unsigned char>(s_[pos_]);
            if (b < 0x80) {
                ++pos_;
                c = b >= 'A' && b <= 'Z' ? b + 32 : b;
                return true;
            }
            const char32_t cp = decode_utf8(s_, pos_);
            if (in_alnum_table(cp)) {
                std::string_view t = transliteration(cp);
                if (t.empty()) {
                    c = cp;
                } else {
                    c = static_cast<unsigned char>(t[0]);
                    pend_ = t.data() + 1;
                    pending_ = t.size() - 1;
                }
                return true;
            }
            // Combining diacritical marks are dropped; other symbols stay as they are.
            if (cp >= 0x300 && cp <= 0x36F) continue;
            c = cp;
            return true;
        }
        return false;
    }

    std::string_view s_;
    size_t pos_ = 0;
    const char* pend_ = nullptr;  // the rest of a multi-character transliteration
    size_t pending_ = 0;
    char32_t peeked_ = 0;
    bool has_peek_ = false;
};

std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
    return a.compare(b) <=> 0;
}

// Two different key characters: punctuation and spaces before letters and digits, otherwise
// by code point.
std::strong_ordering key_char_cmp(char32_t a, char32_t b) {
    const bool xa = is_key_alnum(a);
    const bool xb = is_key_alnum(b);
    if (xa != xb) return xa ? std::strong_ordering::greater : std::strong_ordering::less;
    return a <=> b;
}

}  // namespace

std::strong_ordering lexical_cmp(std::string_view a, std::string_view b) {
    KeyStream x(a);
    KeyStream y(b);
    for (;;) {
        char32_t cx = 0;
        char32_t cy = 0;
        const bool hx = x.peek(cx);
        const bool hy = y.peek(cy);
        if (!hx || !hy) return hx == hy ? bytes_cmp(a, b) : hx <=> hy;
        x.advance();
        y.advance();
        if (cx != cy) return key_char_cmp(cx, cy);
    }
}

std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
    size_t i = 0;
    for (;;) {
        // Both positions stay equal: only equal characters and equal digit runs are passed.
        if (i == a.size() || i == b.size()) return (i != a.size()) <=> (i != b.size());
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (is_ascii_digit(ca) && is_ascii_digit(cb)) {
            size_t ea = i;
            size_t eb = i;
            while (ea < a.size() && is_ascii_digit(static_cast<unsigned char>(a[ea]))) ++ea;
            while (eb < b.size() && is_ascii_digit(static_cast<unsigned char>(b[eb]))) ++eb;
            // The longer run is greater whatever its value; equal lengths compare digitwise.
            if (ea != eb) return ea <=> eb;
            if (int c = a.compare(i, ea - i, b.substr(i, eb - i)); c != 0) return c <=> 0;
            i = ea;
            continue;
        }
        // UTF-8 bytes order as their code points.
        if (ca != cb) return ca <=> cb;
        ++i;
    }
}

std::strong_ordering natural_lexical_cmp(std::string_view a, std::string_view b) {
    KeyStream x(a);
    KeyStream y(b);
    for (;;) {
        char32_t cx = 0;
        char32_t cy = 0;
        const bool hx = x.peek(cx);
        const bool hy = y.peek(cy);
        if (!hx || !hy) return hx == hy ? bytes_cmp(a, b) : hx <=> hy;
        if (is_ascii_digit(cx) && is_ascii_digit(cy)) {
            // Both runs in step: the shorter ends first and is less; between runs of one
            // length the first differing digit decides.
            std::strong_ordering first = std::strong_ordering::equal;
            for (;;) {
                const bool dx = x.peek(cx) && is_ascii_digit(cx);
                const bool dy = y.peek(cy) && is_ascii_digit(cy);
                if (!dx || !dy) {
                    if (dx != dy) return dx <=> dy;
                    break;
                }
                if (first == 0) first = cx <=> cy;
                x.advance();
                y.advance();
            }
            if (first != 0) return first;
            continue;
        }
        x.advance();
        y.advance();
        if (cx != cy) return key_char_cmp(cx, cy);
    }
}

// ---- Walking the path ----

namespace {

using PO = std::partial_ordering;

// Element pairs under `path`; Equal and no order go on to the next pair, then the shorter
// array is less.
PO compare_elements(const Array& a, const Array& b, std::span<const Part> path, bool collate,
                    bool numeric) {
    const size_t n = std::min(a.items.size(), b.items.size());
    for (size_t i = 0; i < n; ++i) {
        PO c = a.items[i].compare(b.items[i], path, collate, numeric);
        if (c < 0 || c > 0) return c;
    }
    return a.items.size() <=> b.items.size();
}

// Elements picked from both sides: present on one side only orders that side last.
PO compare_picked(const Value* x, const Value* y, std::span<const Part> rest, bool collate,
                  bool numeric) {
    if (x && y) return x->compare(*y, rest, collate, numeric);
    return (x != nullptr) <=> (y != nullptr);
}

PO compare_leaf(const Value& a, const Value& b, bool collate, bool numeric) {
    const Strand* sa = a.strand();
    const Strand* sb = b.strand();
    if (sa && sb && (collate || numeric)) {
        if (collate && numeric) return natural_lexical_cmp(*sa, *sb);
        if (collate) return lexical_cmp(*sa, *sb);
        return natural_cmp(*sa, *sb);
    }
    return a.partial_cmp(b);
}

}  // namespace

std::partial_ordering Value::compare(const Value& o, std::span<const Part> path, bool collate,
                                     bool numeric) const {
    const Value* a = this;
    const Value* b = &o;
    while (!path.empty()) {
        const Part& part = path.front();
        const std::span<const Part> rest = path.subspan(1);
        if (const Object* oa = a->object(), *ob = b->object(); oa && ob) {
            const auto* field = std::get_if<Part::Field>(&part.v);
            if (!field) return PO::unordered;
            const Value* x = oa->get(field->name);
            const Value* y = ob->get(field->name);
            if (!x || !y) return (x != nullptr) <=> (y != nullptr);
            a = x;
            b = y;
            path = rest;
            continue;
        }
        const Array* aa = a->array();
        const Array* ab = b->array();
        if (!aa || !ab) break;
        if (std::holds_alternative<Part::All>(part.v))
            return compare_elements(*aa, *ab, rest, collate, numeric);
        if (std::holds_alternative<Part::First>(part.v)) {
            return compare_picked(aa->empty() ? nullptr : &aa->items.front(),
                                  ab->empty() ? nullptr : &ab->items.front(), rest, collate,
                                  numeric);
        }
        if (std::holds_alternative<Part::Last>(part.v)) {
            return compare_picked(aa->empty() ? nullptr : &aa->items.back(),
                                  ab->empty() ? nullptr : &ab->items.back(), rest, collate,
                                  numeric);
        }
        if (const auto* index = std::get_if<Part::Index>(&part.v)) {
            // A negative Int reads as a huge position, beyond every array.
            const uint64_t pos = index->index.as_usize();
            const Value* x = pos < aa->size() ? &aa->items[pos] : nullptr;
            const Value* y = pos < ab->size() ? &ab->items[pos] : nullptr;
            return compare_picked(x, y, rest, collate, numeric);
        }
        // Any other step applies inside each element, itself included.
        return compare_elements(*aa, *ab, path, collate, numeric);
    }
    return compare_leaf(*a, *b, collate, numeric);
}

std::weak_ordering order_cmp(const Value& a, const Value& b, const OrderList& order) {
    for (const Order& item : order.items) {
        const std::span<const Part> path(item.value.parts);
        const PO c = item.direction ? a.compare(b, path, item.collate, item.numeric)
                                    : b.compare(a, path, item.collate, item.numeric);
        if (c < 0) return std::weak_ordering::less;
        if (c > 0) return std::weak_ordering::greater;
    }
    return std::weak_ordering::equivalent;
}

// ---- The heap of the bounded store ----

bool OrderHeap::greater(size_t a, size_t b) const {
    return order_cmp(items_[a].row, items_[b].row, *items_[a].order) > 0;
}

void OrderHeap::sift_up(size_t i) {
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!greater(i, parent)) return;
        std::swap(items_[i], items_[parent]);
        i = parent;
    }
}

void OrderHeap::push(OrderEntry entry) {
    items_.push_back(std::move(entry));
    sift_up(items_.size() - 1);
}

std::optional<OrderEntry> OrderHeap::pop() {
    if (items_.empty()) return std::nullopt;
    OrderEntry top = std::move(items_.front());
    OrderEntry last = std::move(items_.back());
    items_.pop_back();
    if (items_.empty()) return top;
    items_.front() = std::move(last);
    // Down to the bottom along the greater children, then back up to its place.
    const size_t n = items_.size();
    size_t i = 0;
    size_t child = 1;
    while (child + 1 < n) {
        if (!greater(child, child + 1)) ++child;
        std::swap(items_[i], items_[child]);
        i = child;
        child = 2 * i + 1;
    }
    if (child == n - 1) {
        std::swap(items_[i], items_[child]);
        i = child;
    }
    sift_up(i);
    return top;
}

}  // namespace engine::sql
