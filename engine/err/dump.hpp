#pragma once
// Diagnostic dumps: a fixed text that names a value's type, its variant and its members, for
// people reading internal diagnostics. It is never query text and nothing reads it back.
//
// A dumped type has one free function `bool debug_fmt(dump::Sink&, const T&)`, found by
// argument-dependent lookup or among the leaf overloads here. The builders write the shared
// forms (record, tuple, list, set, map, optional); the sink carries the choice between the
// compact form and the multi-line (alternate) form, in which every member sits on lines of its
// own, four spaces deeper per level. Writes stop at the first failing write of the sink, and the
// failure is what every enclosing dump returns.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

// (Declared in error.hpp.) `s` between double quotes, as diagnostic dumps write text: printable
// ASCII as it is (the double quote and the backslash escaped), NUL, tab, line feed and carriage
// return as \0 \t \n \r, and characters a reader could not see or tell apart (combining marks,
// controls, format characters, separators other than the space, unassigned code points) as
// \u{hex}; every other character as it is. A byte that is not UTF-8 shows as \u{fffd}.
void dump_quoted(std::string& out, std::string_view s);
// A float as diagnostic dumps write it: the shortest digits that read back as the number, with
// an exponent at or above 1e16 and below 1e-4, else with at least one digit after the point
// (1.0, 0.0001, 1e16, 1.5e-7); NaN, inf and -inf bare.
void dump_float(std::string& out, double d);
// The same at single precision: the shortest digits that read back as the same float.
void dump_float(std::string& out, float f);

}  // namespace engine

namespace engine::dump {

class Sink {
  public:
    explicit Sink(bool alternate) noexcept : alternate_(alternate) {}
    virtual ~Sink() = default;
    virtual bool write_str(std::string_view text) = 0;
    virtual bool write_char(char c) { return write_str(std::string_view(&c, 1)); }
    bool alternate() const noexcept { return alternate_; }

  private:
    bool alternate_;
};

// Appends to a string; never fails.
class StringSink final : public Sink {
  public:
    explicit StringSink(std::string& out, bool alternate = false) : Sink(alternate), out_(out) {}
    bool write_str(std::string_view text) override {
        out_.append(text);
        return true;
    }

  private:
    std::string& out_;
};

// One member of a multi-line dump: four spaces before every line that it begins.
class IndentingSink final : public Sink {
  public:
    explicit IndentingSink(Sink& inner) : Sink(inner.alternate()), inner_(inner) {}
    bool write_str(std::string_view text) override;
    bool write_char(char c) override;

  private:
    Sink& inner_;
    bool at_line_start_ = true;
};

// ---- leaves: the same in both forms ----

bool debug_fmt(Sink& s, bool b);
bool debug_fmt(Sink& s, int64_t i);
bool debug_fmt(Sink& s, uint64_t i);
template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
         !std::is_same_v<I, int64_t> && !std::is_same_v<I, uint64_t>) bool debug_fmt(Sink& s, I i) {
    if constexpr (std::is_signed_v<I>)
        return debug_fmt(s, static_cast<int64_t>(i));
    else
        return debug_fmt(s, static_cast<uint64_t>(i));
}
bool debug_fmt(Sink& s, double d);
bool debug_fmt(Sink& s, float f);
// Text form: between double quotes with the escapes of engine::dump_quoted.
bool debug_fmt(Sink& s, std::string_view text);
inline bool debug_fmt(Sink& s, const std::string& text) {
    return debug_fmt(s, std::string_view(text));
}
inline bool debug_fmt(Sink& s, const char* text) {
    return debug_fmt(s, std::string_view(text));
}
// One character between single quotes; the single quote is escaped, the double quote is not.
bool debug_fmt(Sink& s, char32_t c);

// Byte strings: the list of the bytes' decimal values.
bool bytes(Sink& s, std::span<const uint8_t> bytes);
// A time span: the largest unit it reaches (s, ms, µs, ns) and the exact rest as a fraction.
bool time_span(Sink& s, uint64_t secs, uint32_t nanos);
// A UTC time stamp from its civil fields: four-digit years within 0..=9999, else signed and
// zero-filled to four digits; fraction of 3, 6 or 9 digits only when not zero; second 60 for
// a leap second.
bool time_stamp(Sink& s, int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                unsigned second, uint32_t nanos);
// The 36-character hyphenated lower-case form, without quotes.
bool uuid(Sink& s, const std::array<uint8_t, 16>& bytes);

// Text written as it is: a member whose dump is a fixed notation of its own (a geometry's
// shape, a decimal, a time stamp) rather than one of the forms.
struct Raw {
    std::string_view text;
};
inline bool debug_fmt(Sink& s, Raw r) {
    return s.write_str(r.text);
}

// What a withheld member (a password, hash, code or key) shows in place of its value.
inline constexpr std::string_view kWithheld = "<withheld>";

// Holders, declared before the builders so that their calls find them (defined below).
template <typename T>
bool debug_fmt(Sink& s, const std::optional<T>& v);
template <typename T>
bool debug_fmt(Sink& s, const std::vector<T>& v);
template <typename A, typename B>
bool debug_fmt(Sink& s, const std::pair<A, B>& p);
template <typename... T>
bool debug_fmt(Sink& s, const std::tuple<T...>& t);

// ---- builders ----

// Name { a: x, b: y } / the multi-line form; no members: the name alone.
class RecordDump {
  public:
    RecordDump(Sink& s, std::string_view name) : s_(s) { ok_ = s_.write_str(name); }
    template <typename T>
    RecordDump& field(std::string_view name, const T& value) {
        if (open(name)) close_member([&](Sink& m) { return debug_fmt(m, value); });
        return *this;
    }
    // The member's name with the placeholder in place of its value.
    RecordDump& withheld(std::string_view name) {
        if (open(name)) close_member([](Sink& m) { return m.write_str(kWithheld); });
        return *this;
    }
    bool finish();
    // Some members were left out: ", .. }" or a ".." line.
    bool finish_non_exhaustive();

  private:
    bool open(std::string_view name);
    template <typename F>
    void close_member(F&& body) {
        if (!s_.alternate()) {
            ok_ = body(s_);
            return;
        }
        IndentingSink m(s_);
        ok_ = m.write_str(pending_) && body(m) && m.write_str(",\n");
    }

    Sink& s_;
    bool ok_ = true;
    bool any_ = false;
    std::string pending_;
};

// Name(x, y) / the multi-line form; an empty name writes a bare pair or triple.
class TupleDump {
  public:
    TupleDump(Sink& s, std::string_view name) : s_(s) { ok_ = s_.write_str(name); }
    template <typename T>
    TupleDump& field(const T& value) {
        if (!ok_) return *this;
        if (!s_.alternate()) {
            ok_ = s_.write_str(count_ == 0 ? "(" : ", ") && debug_fmt(s_, value);
        } else {
            if (count_ == 0) ok_ = s_.write_str("(\n");
            IndentingSink m(s_);
            ok_ = ok_ && debug_fmt(m, value) && m.write_str(",\n");
        }
        ++count_;
        return *this;
    }
    bool finish() {
        if (ok_ && count_ > 0) ok_ = s_.write_char(')');
        return ok_;
    }

  private:
    Sink& s_;
    bool ok_ = true;
    size_t count_ = 0;
};

// [a, b] or {a, b} / the multi-line form.
class SequenceDump {
  public:
    SequenceDump(Sink& s, char open, char close) : s_(s), close_(close) {
        ok_ = s_.write_char(open);
    }
    template <typename T>
    SequenceDump& entry(const T& value) {
        if (!ok_) return *this;
        if (!s_.alternate()) {
            ok_ = (!any_ || s_.write_str(", ")) && debug_fmt(s_, value);
        } else {
            if (!any_) ok_ = s_.write_char('\n');
            IndentingSink m(s_);
            ok_ = ok_ && debug_fmt(m, value) && m.write_str(",\n");
        }
        any_ = true;
        return *this;
    }
    template <typename Range>
    SequenceDump& entries(const Range& range) {
        for (const auto& v : range) entry(v);
        return *this;
    }
    bool finish() {
        if (ok_) ok_ = s_.write_char(close_);
        return ok_;
    }

  private:
    Sink& s_;
    char close_;
    bool ok_ = true;
    bool any_ = false;
};

class ListDump : public SequenceDump {
  public:
    explicit ListDump(Sink& s) : SequenceDump(s, '[', ']') {}
};
class SetDump : public SequenceDump {
  public:
    explicit SetDump(Sink& s) : SequenceDump(s, '{', '}') {}
};

// {k: v, ...} / the multi-line form, the key and its value on one indenting sink.
class MapDump {
  public:
    explicit MapDump(Sink& s) : s_(s) { ok_ = s_.write_char('{'); }
    template <typename K, typename V>
    MapDump& entry(const K& key, const V& value) {
        if (!ok_) return *this;
        if (!s_.alternate()) {
            ok_ = (!any_ || s_.write_str(", ")) && debug_fmt(s_, key) && s_.write_str(": ") &&
                  debug_fmt(s_, value);
        } else {
            if (!any_) ok_ = s_.write_char('\n');
            IndentingSink m(s_);
            ok_ = ok_ && debug_fmt(m, key) && m.write_str(": ") && debug_fmt(m, value) &&
                  m.write_str(",\n");
        }
        any_ = true;
        return *this;
    }
    bool finish() {
        if (ok_) ok_ = s_.write_char('}');
        return ok_;
    }

  private:
    Sink& s_;
    bool ok_ = true;
    bool any_ = false;
};

// ---- shared holders ----

template <typename T>
bool debug_fmt(Sink& s, const std::optional<T>& v) {
    if (!v) return s.write_str("None");
    return TupleDump(s, "Some").field(*v).finish();
}
template <typename T>
bool debug_fmt(Sink& s, const std::vector<T>& v) {
    return ListDump(s).entries(v).finish();
}
template <typename A, typename B>
bool debug_fmt(Sink& s, const std::pair<A, B>& p) {
    return TupleDump(s, "").field(p.first).field(p.second).finish();
}
template <typename... T>
bool debug_fmt(Sink& s, const std::tuple<T...>& t) {
    TupleDump d(s, "");
    std::apply([&](const auto&... m) { (d.field(m), ...); }, t);
    return d.finish();
}

// An enumeration without data: the name of its value, from `names` in declaration order.
template <typename E, size_t N>
requires std::is_enum_v<E>
bool unit_name(Sink& s, const std::array<std::string_view, N>& names, E e) {
    return s.write_str(names[static_cast<size_t>(e)]);
}

// A tagged union: the alternative's name alone when it holds nothing, else the tuple form
// named by it around what `members(tuple, alternative)` adds. The names follow the variant's
// declaration order.
template <typename Variant, size_t N, typename Members>
bool variant_tuple(Sink& s, const Variant& v, const std::array<std::string_view, N>& names,
                   Members&& members) {
    static_assert(std::variant_size_v<Variant> == N);
    return std::visit(
        [&](const auto& alt) {
            const std::string_view name = names[v.index()];
            if constexpr (std::is_empty_v<std::remove_cvref_t<decltype(alt)>>) {
                return s.write_str(name);
            } else {
                TupleDump t(s, name);
                members(t, alt);
                return t.finish();
            }
        },
        v);
}

// A tagged union whose alternatives are each dumped whole: the alternative's name around it
// (alone when it holds nothing).
template <typename Variant, size_t N>
bool variant_members(Sink& s, const Variant& v, const std::array<std::string_view, N>& names) {
    return variant_tuple(s, v, names, [](TupleDump& t, const auto& alt) { t.field(alt); });
}

// The whole dump of `value` as a string.
template <typename T>
std::string to_dump(const T& value, bool alternate = false) {
    std::string out;
    StringSink sink(out, alternate);
    (void)debug_fmt(sink, value);
    return out;
}

}  // namespace engine::dump
