#pragma once
// Helpers shared by the renderer sources; not part of the rendering interface.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/render.hpp"

namespace engine::sql::render_detail {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

template <typename T, typename... U>
inline constexpr bool is_any_of = (std::is_same_v<T, U> || ...);

// Leaf texts that a member type can only append to a std::string (numbers, durations,
// datetimes, geometries) are built in this per-thread buffer and then written through the
// formatter, so that a due line break still lands in front of them. `build` must not render.
// One grown by a long text (a geometry of a million points) lets its room go, so that no
// thread keeps it.
std::string& scratch();
inline constexpr size_t kKeptScratch = 64 * 1024;

template <typename Build>
void write_built(fmt::Formatter& f, Build&& build) {
    std::string& s = scratch();
    s.clear();
    std::forward<Build>(build)(s);
    f.write_str(s);
    if (s.capacity() > kKeptScratch) std::string().swap(s);
}

// A path that begins with "@" writes its next step with a ".", or as "[*]"; the reader also
// takes the step written straight after the "@" (`@a`, `@*`, `@@`, `@len()`), the one form of
// it that may run into "..". A range's start is rendered in the scope of this guard, which asks
// for that form; but for "@@" straight after a range's ".." (`[..@.@]..`), which reads as a
// MATCHES operator.
extern constinit thread_local bool short_doc_step;

class [[nodiscard]] ShortDocSteps {
  public:
    ShortDocSteps() noexcept : was_(short_doc_step) { short_doc_step = true; }
    ~ShortDocSteps() { short_doc_step = was_; }
    ShortDocSteps(const ShortDocSteps&) = delete;
    ShortDocSteps& operator=(const ShortDocSteps&) = delete;

  private:
    bool was_;
};

// The operand a value's text ends with: of a cast, of a prefix or binary operator, the end of
// a range; none when the text ends with the value's own.
const Value* last_operand(const Value& v);
// The operand a value's text begins with: the start of a path, the left operand of a binary
// operator, the start of a range, the callee of a call; none when it begins with its own.
const Value* first_operand(const Value& v);

// Whether `is` holds for `v` or for an operand its text ends (begins) with.
template <typename Is>
bool ends_with(const Value& v, Is is) {
    for (const Value* x = &v; x; x = last_operand(*x))
        if (is(*x)) return true;
    return false;
}
template <typename Is>
bool begins_with(const Value& v, Is is) {
    for (const Value* x = &v; x; x = first_operand(*x))
        if (is(*x)) return true;
    return false;
}

// Items separated by `sep` in every mode.
template <typename Range, typename Render = fmt::WriteItem>
void join(const Range& items, std::string_view sep, fmt::Formatter& f, Render render = {}) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) f.write_str(sep);
        first = false;
        render(item, f);
    }
}

// The blank in front of an optional clause, then the clause.
template <typename T>
void clause(const std::optional<T>& c, fmt::Formatter& f) {
    if (c) f.write(' ', *c);
}

// Optional keyword flags: " WORD" when set.
inline void flag(bool set, std::string_view text, fmt::Formatter& f) {
    if (set) f.write_str(text);
}

// Escaped identifiers as pieces for Formatter::write and the list writers.
struct Escaped {
    std::string_view name;
    void display(fmt::Formatter& f) const { fmt::escape_ident(name, f); }
};
struct Quoted {
    std::string_view text;
    void display(fmt::Formatter& f) const { fmt::quote_text(text, f); }
};

// A custom function's path as written after "fn::", or a model's after "ml::": each segment
// of "a::b" escaped, so a crafted segment cannot end the name and carry on as query text.
void write_function_path(std::string_view path, fmt::Formatter& f);

// "ml::", the model's path as above, then its version between "<" and ">": dotted digits as
// they are, any other text (only a stored form can hold one) as one quoted token.
void write_model_ref(std::string_view name, std::string_view version, fmt::Formatter& f);

// An object's text. The literal of an object of a geometry's shape reads as that geometry;
// `as_object` casts its "type" to a string so that it reads back as the object.
void write_object(const Object& o, bool as_object, fmt::Formatter& f);

// " DURATION" with the lifetimes the access method has (what it issues decides which), then
// its comment.
void write_access_lifetimes(const DefineAccessStatement& s, fmt::Formatter& f);

// " NONE" or " FULL" when all four permissions are that, and true; else nothing and false.
bool write_uniform_permissions(const Permissions& p, fmt::Formatter& f);

// " COMMENT 'text'" when there is a comment.
inline void comment(const std::optional<std::string>& c, fmt::Formatter& f) {
    if (c) f.write(" COMMENT ", Quoted{*c});
}

}  // namespace engine::sql::render_detail
