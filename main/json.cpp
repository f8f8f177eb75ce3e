#include "main/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>

namespace tracker {

namespace {

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether any of the eight bytes of `v` is a control character, a quote or a backslash: the
// high bit of a byte of (b - n) & ~b is set where b < n, for b below 0x80, and bytes from
// 0x80 up need no escape.
bool needs_escape(uint64_t v) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHigh; };
    return (below(v, 0x20) | below(v ^ (kOnes * '"'), 1) | below(v ^ (kOnes * '\\'), 1)) != 0;
}

// Whether no character of `s` needs an escape.
bool plain_text(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    if (n < 8) {
        // Filled out with a character that needs none.
        char buf[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
        std::memcpy(buf, p, n);
        return !needs_escape(load8(buf));
    }
    for (size_t i = 0; i + 8 <= n; i += 8)
        if (needs_escape(load8(p + i))) return false;
    // The last eight, which may overlap the ones before.
    return !needs_escape(load8(p + n - 8));
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Most texts need no escape at all: written whole, quotes and all, in one step.
    if (plain_text(s)) {
        const size_t at = out.size();
        out.resize_and_overwrite(at + s.size() + 2, [&](char* p, size_t) {
            p[at] = '"';
            std::memcpy(p + at + 1, s.data(), s.size());
            p[at + s.size() + 1] = '"';
            return at + s.size() + 2;
        });
        return;
    }
    // Most texts need no escape at all: runs of plain characters are copied whole, into room
    // made once for the text as it stands.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Eight characters at a time while none of them needs an escape.
        while (i + 8 <= s.size() && !needs_escape(load8(s.data() + i))) i += 8;
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

namespace {

// The shortest digits of `d` (positive) and the power of ten of the first, as the shortest
// scientific form gives them, for the values most figures hold: those that a decimal of at most
// three places reads back as, below 2^40 when scaled to a whole number. Such a decimal m/10^j,
// for the fewest places j, is the one shortest form: the doubles near a scaled value that small
// lie much closer together than whole numbers do, so no other decimal of j places or fewer
// reads back as `d`, and the scaled product is close enough to round to m. False for any other
// value, which takes the general conversion.
bool short_decimal(double d, char* digits, size_t& k, int& exp10) {
    static constexpr double kScale[] = {1, 10, 100, 1000};
    constexpr double kLimit = 1099511627776.0;  // 2^40
    for (int j = 0; j < 4; ++j) {
        const double scaled = d * kScale[j];
        if (!(scaled < kLimit)) return false;
        const double m = std::nearbyint(scaled);
        if (m < 1 || m / kScale[j] != d) continue;
        char buf[16] = {};
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(m));
        const size_t all = static_cast<size_t>(r.ptr - buf);
        // A whole value's trailing zeros are no digits of its shortest form.
        size_t sig = all;
        while (sig > 1 && buf[sig - 1] == '0') --sig;
        std::memcpy(digits, buf, sig);
        k = sig;
        exp10 = static_cast<int>(all) - j - 1;
        return true;
    }
    return false;
}

}  // namespace

void append_json_float(std::string& out, double d) {
    // JSON has no form for infinities and NaN.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (std::signbit(d)) out += '-';
    if (d == 0) {
        out += "0.0";
        return;
    }
    // The shortest digits that read back as `d`, laid out as a browser's JSON.stringify lays
    // them out, except that a whole value keeps ".0" so that it reads back as a float: plain
    // notation from 1e-6 up to below 1e21, an exponent outside that range.
    char digits[20];
    size_t k = 0;
    int exp10 = 0;
    if (!short_decimal(std::fabs(d), digits, k, exp10)) {
        char buf[32];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
        const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // d[.ddd]e(+|-)XX
        const size_t e = sci.find('e');
        for (size_t i = 0; i < e; ++i)
            if (sci[i] != '.') digits[k++] = sci[i];
        std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    }
    const std::string_view ds(digits, k);
    const int n = exp10 + 1;  // the value is 0.<digits> times 10^n
    if (n >= static_cast<int>(k) && n <= 21) {
        out += ds;
        out.append(static_cast<size_t>(n) - k, '0');
        out += ".0";
    } else if (n > 0 && n <= 21) {
        out += ds.substr(0, static_cast<size_t>(n));
        out += '.';
        out += ds.substr(static_cast<size_t>(n));
    } else if (n > -6 && n <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += ds;
    } else {
        out += ds[0];
        if (k > 1) {
            out += '.';
            out += ds.substr(1);
        }
        out += exp10 < 0 ? "e-" : "e+";
        char ebuf[8];
        const auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp10 < 0 ? -exp10 : exp10);
        out.append(ebuf, er.ptr);
    }
}

namespace {

template <typename I>
void append_integer(std::string& out, I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void append_json_text(std::string& out, const Json& j) {
    // Strings are written by our own escaper so that invalid UTF-8 never throws.
    switch (j.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, k);
                out += ':';
                append_json_text(out, v);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& v : j.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_text(out, v);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            append_json_string(out, j.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += j.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_unsigned:
            append_integer(out, j.get<uint64_t>());
            break;
        case Json::value_t::number_integer:
            append_integer(out, j.get<int64_t>());
            break;
        case Json::value_t::number_float:
            append_json_float(out, j.get<double>());
            break;
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            break;
        default:
            out += j.dump();
            break;
    }
}

std::string to_json_text(const Json& j) {
    std::string out;
    append_json_text(out, j);
    return out;
}

namespace {

constexpr size_t kMaxDepth = 127;
// Objects up to this size find repeated keys by scanning; larger ones through a hash index.
constexpr size_t kScanLimit = 16;

struct Entry {
    std::string key;
    Json value;
    bool repeated = false;
};

// Index of an object's entries by key; it holds positions and looks the keys up in the entries,
// which move as the vector grows.
struct KeyHash {
    const std::vector<Entry>* entries;
    size_t operator()(uint32_t i) const { return std::hash<std::string_view>{}((*entries)[i].key); }
};
struct KeyEq {
    const std::vector<Entry>* entries;
    bool operator()(uint32_t a, uint32_t b) const { return (*entries)[a].key == (*entries)[b].key; }
};

// One open array or object. Objects collect their entries and become a Json object once, when
// closed, so that reading is linear in the number of keys.
struct Frame {
    explicit Frame(bool is_object)
        : object(is_object),
          array(is_object ? Json() : Json::array()),
          index(0, KeyHash{&entries}, KeyEq{&entries}) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool object;
    Json array;
    std::vector<Entry> entries;
    std::unordered_set<uint32_t, KeyHash, KeyEq> index;
    std::string key;

    // Adds the entry under `key`; a repeated key replaces the earlier value in place. Gives the
    // entry that was repeated for the first time, if any.
    Entry* add(Json v) {
        entries.push_back(Entry{std::move(key), std::move(v)});
        uint32_t last = static_cast<uint32_t>(entries.size() - 1);
        size_t earlier = last;
        if (entries.size() <= kScanLimit) {
            for (uint32_t i = 0; i < last; ++i)
                if (entries[i].key == entries[last].key) earlier = i;
        } else {
            if (index.empty())
                for (uint32_t i = 0; i < last; ++i) index.insert(i);
            auto [it, fresh] = index.insert(last);
            if (!fresh) earlier = *it;
        }
        if (earlier == last) return nullptr;
        Entry& e = entries[earlier];
        e.value = std::move(entries.back().value);
        entries.pop_back();
        if (e.repeated) return nullptr;
        e.repeated = true;
        return &e;
    }

    Json take() {
        if (!object) return std::move(array);
        Json j(Json::value_t::object);
        auto& obj = j.get_ref<Json::object_t&>();
        obj.reserve(entries.size());
        for (auto& e : entries) obj.emplace_back(std::move(e.key), std::move(e.value));
        return j;
    }
};

// Builds the tree itself so that nesting is bounded, objects are built in linear time and "-0"
// keeps its sign as a float.
class Builder : public nlohmann::json_sax<Json> {
  public:
    Json root;
    std::string error;
    std::vector<std::string>* root_duplicates = nullptr;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override {
        // Non-negative integers arrive as unsigned; a signed zero can only be "-0".
        if (v == 0) return put(Json(-0.0));
        return put(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (auto p = error.find("] "); p != std::string::npos) error.erase(0, p + 2);
        return false;
    }

  private:
    bool open(bool object) {
        if (frames_.size() >= kMaxDepth) {
            error = "recursion limit exceeded";
            return false;
        }
        frames_.emplace_back(object);
        return true;
    }
    bool close() {
        Json j = frames_.back().take();
        frames_.pop_back();
        return put(std::move(j));
    }
    bool put(Json v) {
        if (frames_.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& top = frames_.back();
        if (!top.object) {
            top.array.get_ref<Json::array_t&>().push_back(std::move(v));
            return true;
        }
        Entry* repeated = top.add(std::move(v));
        if (repeated && root_duplicates && frames_.size() == 1)
            root_duplicates->push_back(repeated->key);
        return true;
    }

    // A deque keeps each frame in place, which the key index of its entries relies on.
    std::deque<Frame> frames_;
};

engine::Error syntax_error(std::string text) {
    return engine::Error::make(engine::ErrorKind::Serialization, std::move(text));
}

}  // namespace

engine::Result<Json> parse_json(std::string_view text, std::vector<std::string>* root_duplicates) {
    // The library skips a leading byte-order mark and takes a NUL byte for the end of the text;
    // neither is JSON whitespace, so both are refused here.
    if (text.starts_with("\xEF\xBB\xBF"))
        return syntax_error("a byte-order mark is not allowed before JSON text");
    if (const void* nul = std::memchr(text.data(), 0, text.size()))
        return syntax_error(fmt::format("a NUL byte is not allowed in JSON text (at byte {})",
                                        static_cast<const char*>(nul) - text.data()));
    Builder b;
    b.root_duplicates = root_duplicates;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json,
                             true);
    } catch (const std::exception& e) {
        b.error = e.what();
        ok = false;
    }
    if (!ok) return syntax_error(b.error.empty() ? "invalid JSON" : std::move(b.error));
    return std::move(b.root);
}

}  // namespace tracker
