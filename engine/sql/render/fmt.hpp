#pragma once
// Query-text rendering: the sink every renderer appends to, the per-thread pretty state, and
// the list writers.
//
// A renderer is `void display(const T&, Formatter&)` (free, found by argument-dependent lookup)
// or a member `void display(Formatter&) const`. It writes through the Formatter it was given and
// passes that same Formatter to the renderers of its children. Rendering cannot fail, so
// renderers return nothing: a recursive renderer that finds the stack running short goes on on a
// fresh stack segment (`on_fresh_stack`), so a tree of any depth renders whole.
//
// Pretty output is decided once per rendering: a top-level renderer opens a `Pretty` scope; the
// outermost one over a Formatter with the alternate flag turns pretty mode on for the thread.
// Line breaks are lazy: guards and separators only mark a break as due, and the break (a line
// feed and one tab per level) is written in front of the next non-empty text that reaches the
// string of the active `Pretty`. Text written into any other string never receives a break.
//
// Inside engine::sql this namespace hides the fmt library's: write `::fmt::` for the library.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "engine/exe/stack.hpp"

namespace engine::sql {
class Watch;
}

namespace engine::sql::fmt {

class NextVersion;

namespace detail {

// Per-thread pretty state. `sink` is the string of the active Pretty; pretty printing is in
// effect exactly while it is set.
struct PrettyState {
    const std::string* sink = nullptr;
    uint32_t indent = 0;
    bool new_line = false;
};

extern constinit thread_local PrettyState pretty_state;

// Writes the due line break and indentation; kept out of line, it is the rare path.
void write_line_break(std::string& out);

template <typename>
inline constexpr bool unsupported_piece = false;

}  // namespace detail

class Formatter {
  public:
    // `alternate` asks for pretty output; only top-level renderers (those opening a Pretty)
    // look at it.
    explicit Formatter(std::string& out, bool alternate = false) noexcept
        : out_(&out), alternate_(alternate) {}
    // Writes the next storage version's syntax (next_version.hpp); never pretty.
    Formatter(std::string& out, NextVersion& next) noexcept : out_(&out), next_(&next) {}
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    bool alternate() const noexcept { return alternate_; }
    // Computed data that is read back by computing its text (an export's records and parameter
    // values): values whose query text computes to something else are written as the
    // expression that makes them, a Table value as `type::table(...)`.
    bool record_data() const noexcept { return record_data_; }
    void set_record_data(bool on) noexcept { record_data_ = on; }
    // A copy of the store (an export): definitions also write the keys that their ordinary
    // text keeps to themselves, so that the text reads back as the same definitions.
    bool stored_keys() const noexcept { return stored_keys_; }
    void set_stored_keys(bool on) noexcept { stored_keys_ = on; }
    // The walk of the next version's syntax this Formatter writes for, if any.
    NextVersion* next_version() const noexcept { return next_; }
    // Everything written into the Formatter's string.
    std::string_view text() const noexcept { return *out_; }

    // Length of the text so far; with char_at and insert_char, lets a renderer look at what a
    // child wrote where two texts side by side would read back as one token.
    size_t size() const noexcept { return out_->size(); }
    char char_at(size_t at) const noexcept { return (*out_)[at]; }
    void insert_char(size_t at, char c) { out_->insert(out_->begin() + static_cast<long>(at), c); }

    // A rendering for a statement (a cast to a string, texts a built-in joins) goes under the
    // statement's watch: once the watch says stop, nothing more is written, and the caller
    // reports the watch's `check_done` in place of the text cut short.
    void set_watch(Watch* watch) noexcept {
        watch_ = watch;
        checked_ = watch_ != nullptr || limit_ != SIZE_MAX;
    }
    // Counts `bytes` of text about to be written; false once the watch says stop or the text
    // is full. A rendering with neither pays one test.
    bool keep_going(size_t bytes) {
        if (!checked_) [[likely]]
            return true;
        return !full() && (watch_ == nullptr || watched(bytes));
    }

    // A text cut short (a value shown in a message): past `bytes` nothing more is written, a
    // piece that does not fit is cut where a character starts, nothing is written after it,
    // and `cut` tells that some was left out.
    void set_limit(size_t bytes) noexcept {
        limit_ = bytes;
        checked_ = watch_ != nullptr || limit_ != SIZE_MAX;
    }
    bool full() const noexcept { return checked_ && (cut_ || out_->size() >= limit_); }
    bool cut() const noexcept { return cut_; }
    // The start of `text` that fits in what is left, cut where a character starts; a walk over
    // a long text (escaping it) takes no more of it than can be written, and tells with
    // `mark_cut` when it left some out.
    std::string_view fitting(std::string_view text) const noexcept;
    void mark_cut() noexcept { cut_ = true; }

    void write_str(std::string_view text) {
        if (text.empty() || !keep_going(text.size())) return;
        break_if_due();
        if (checked_ && text.size() > limit_ - out_->size()) [[unlikely]] {
            out_->append(fitting(text));
            cut_ = true;
            return;
        }
        out_->append(text);
    }
    void write_char(char c) {
        if (full()) [[unlikely]] {
            cut_ = true;
            return;
        }
        break_if_due();
        out_->push_back(c);
    }
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) void write_int(I value) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        write_str(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
    }
    // Plain formatted text (numbers, padded fields). Arguments that are renderers go through
    // `write` instead, so that their own pieces pass the line-break check.
    template <typename... A>
    void write_fmt(::fmt::format_string<A...> format, A&&... args) {
        if (!keep_going(16)) return;
        break_if_due();
        ::fmt::format_to(std::back_inserter(*out_), format, std::forward<A>(args)...);
    }
    // Writes each piece in turn; see write_item for what a piece may be.
    template <typename... P>
    void write(const P&... pieces);

  private:
    friend class Pretty;

    void break_if_due() {
        auto& st = detail::pretty_state;
        if (st.new_line && st.sink == out_) [[unlikely]] {
            st.new_line = false;
            detail::write_line_break(*out_);
        }
    }

    // Out of line: only watched renderings take it.
    bool watched(size_t bytes);

    std::string* out_;
    Watch* watch_ = nullptr;
    size_t limit_ = SIZE_MAX;
    // Whether there is a watch or a limit to ask.
    bool checked_ = false;
    bool cut_ = false;
    bool alternate_ = false;
    bool record_data_ = false;
    bool stored_keys_ = false;
    NextVersion* next_ = nullptr;
};

// Recursive renderers begin with `if (fmt::on_fresh_stack([&] { display(x, f); })) return;`:
// where the stack runs short, the same rendering runs again from there on a fresh segment of
// the thread's stack (the pretty state, being the thread's, carries on) and the caller returns.
template <typename Again>
bool on_fresh_stack(Again&& again) {
    if (exe::stack_has_room()) [[likely]]
        return false;
    exe::grow(again);
    return true;
}

// Scope of a top-level rendering. Active when the formatter asks for pretty output and no
// pretty rendering is in progress on this thread; the active scope starts from depth 0 with no
// break due, and ends pretty mode when it closes. An inactive scope does nothing.
class [[nodiscard]] Pretty {
  public:
    explicit Pretty(Formatter& f) noexcept {
        auto& st = detail::pretty_state;
        if (f.alternate_ && st.sink == nullptr) {
            st.sink = f.out_;
            st.indent = 0;
            st.new_line = false;
            active_ = true;
        }
    }
    ~Pretty() {
        // Indent and the due break stay as they are; the next active scope resets them.
        if (active_) detail::pretty_state.sink = nullptr;
    }
    Pretty(const Pretty&) = delete;
    Pretty& operator=(const Pretty&) = delete;

    bool active() const noexcept { return active_; }

  private:
    bool active_ = false;
};

// One level of indentation for the items written inside its scope. It marks a break as due
// when it opens and again when it closes, so a closing bracket written after it lands on a line
// of its own at the outer depth. Created whether or not pretty printing is on.
class [[nodiscard]] PrettyIndent {
  public:
    PrettyIndent() noexcept {
        auto& st = detail::pretty_state;
        ++st.indent;
        st.new_line = true;
    }
    ~PrettyIndent() {
        auto& st = detail::pretty_state;
        // Saturating: a scope opened before a pretty rendering reset the depth must not wrap.
        if (st.indent > 0) --st.indent;
        st.new_line = true;
    }
    PrettyIndent(const PrettyIndent&) = delete;
    PrettyIndent& operator=(const PrettyIndent&) = delete;
};

inline bool is_pretty() noexcept {
    return detail::pretty_state.sink != nullptr;
}

inline PrettyIndent pretty_indent() noexcept {
    return {};
}

// Marks a break as due; used between list items in place of a space.
inline void pretty_sequence_item() noexcept {
    detail::pretty_state.new_line = true;
}

// A deferred piece of output: a function of the formatter, written when it is passed to
// Formatter::write. It borrows what the function captures, so it may be written any number of
// times while those live.
template <typename Fn>
class Fmt {
  public:
    explicit Fmt(Fn fn) : fn_(std::move(fn)) {}
    void display(Formatter& f) const { fn_(f); }

  private:
    Fn fn_;
};

// Writes one piece: a char; an integer in decimal; anything with a member display(Formatter&);
// text; anything with a free display(item, Formatter&); a function of the formatter.
// Booleans are refused: their query text is a word the renderer chooses.
template <typename T>
void write_item(const T& item, Formatter& f) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::same_as<U, char>) {
        f.write_char(item);
    } else if constexpr (std::same_as<U, bool>) {
        static_assert(detail::unsupported_piece<U>, "write booleans as the words they render as");
    } else if constexpr (std::integral<U>) {
        f.write_int(item);
    } else if constexpr (requires { item.display(f); }) {
        item.display(f);
    } else if constexpr (std::convertible_to<const U&, std::string_view>) {
        f.write_str(std::string_view(item));
    } else if constexpr (requires { display(item, f); }) {
        display(item, f);
    } else if constexpr (std::invocable<const U&, Formatter&>) {
        item(f);
    } else {
        static_assert(detail::unsupported_piece<U>, "no way to render this piece");
    }
}

template <typename... P>
void Formatter::write(const P&... pieces) {
    (write_item(pieces, *this), ...);
}

// The default item renderer of the list writers.
struct WriteItem {
    template <typename T>
    void operator()(const T& item, Formatter& f) const {
        write_item(item, f);
    }
};

// Items separated by "," and a due break when pretty, by ", " otherwise; nothing after the last.
template <typename Range, typename Render = WriteItem>
void pretty_comma_separated(const Range& items, Formatter& f, Render render = {}) {
    bool first = true;
    for (const auto& item : items) {
        if (f.full()) [[unlikely]]
            return;
        if (!first) {
            if (is_pretty()) {
                f.write_char(',');
                pretty_sequence_item();
            } else {
                f.write_str(", ");
            }
        }
        first = false;
        render(item, f);
    }
}

// Items separated by ", " in every mode (call arguments and the like).
template <typename Range, typename Render = WriteItem>
void comma_separated(const Range& items, Formatter& f, Render render = {}) {
    bool first = true;
    for (const auto& item : items) {
        if (f.full()) [[unlikely]]
            return;
        if (!first) f.write_str(", ");
        first = false;
        render(item, f);
    }
}

// Statements of a query: each followed by ";", the next one on a new line (a due break when
// pretty, so it takes the current indentation; a plain line feed otherwise).
template <typename Range, typename Render = WriteItem>
void query_list(const Range& statements, Formatter& f, Render render = {}) {
    bool first = true;
    for (const auto& stmt : statements) {
        if (!first) {
            if (is_pretty())
                pretty_sequence_item();
            else
                f.write_char('\n');
        }
        first = false;
        render(stmt, f);
        f.write_char(';');
    }
}

// The compact text of one piece.
template <typename T>
std::string to_text(const T& item) {
    std::string out;
    Formatter f(out);
    write_item(item, f);
    return out;
}

// The pretty text of one piece; pretty only if the piece's renderer opens a Pretty.
template <typename T>
std::string to_pretty_text(const T& item) {
    std::string out;
    Formatter f(out, true);
    write_item(item, f);
    return out;
}

}  // namespace engine::sql::fmt
