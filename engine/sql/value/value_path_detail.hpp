#pragma once
// Helpers shared by the path operations' source files.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct SelectStatement;
}

namespace engine::sql::path_detail {

// The kind of a step, in the order of Part's alternatives, for switching on.
enum class Step : uint8_t {
    All,
    Flatten,
    Last,
    First,
    Field,
    Index,
    Where,
    Graph,
    Value,
    Start,
    Method,
    Destructure,
    Optional,
    Recurse,
    Doc,
    RepeatRecurse,
};
static_assert(std::variant_size_v<Part::Variant> == 16);

inline Step step_of(const Part& p) {
    return static_cast<Step>(p.v.index());
}

// Where a removal has got to, for naming the members it removes (`NamedMembers`): null when
// nobody asked, so that a plain removal builds no path.
class Trail {
  public:
    explicit Trail(NamedMembers& out) : out_(out) {}
    void name(std::string_view key) {
        std::vector<Part> p = at_;
        p.push_back(Part{Part::Field{std::string(key)}});
        out_.paths.emplace_back(std::move(p));
    }
    // A removal of `key` then `rest` where `key` is not held (a removal before it in the same
    // statement may have taken it): the member at its end is named all the same where the
    // rest is members alone, so that a member hidden from the session under `key` goes too.
    void name_missing(std::string_view key, std::span<const Part> rest) {
        for (const Part& p : rest)
            if (!std::holds_alternative<Part::Field>(p.v)) return;
        std::vector<Part> p = at_;
        p.push_back(Part{Part::Field{std::string(key)}});
        p.insert(p.end(), rest.begin(), rest.end());
        out_.paths.emplace_back(std::move(p));
    }
    void push(std::string_view key) { at_.push_back(Part{Part::Field{std::string(key)}}); }
    void push(size_t i) { at_.push_back(Part{Part::Index{Number(static_cast<int64_t>(i))}}); }
    void pop() { at_.pop_back(); }

  private:
    NamedMembers& out_;
    std::vector<Part> at_;
};

// One step down a trail, for as long as the scope lasts.
class Down {
  public:
    template <typename S>
    Down(Trail* t, const S& step) : t_(t) {
        if (t_) t_->push(step);
    }
    ~Down() {
        if (t_) t_->pop();
    }
    Down(const Down&) = delete;
    Down& operator=(const Down&) = delete;

  private:
    Trail* t_;
};

// The value under `key`, inserted as NONE when absent, found with one search. `inserted` tells
// which happened.
Value& object_slot(Object& o, std::string key, bool& inserted);

// The object key an index step names: the number's query text, so 0 names "0".
inline std::string index_key(const Number& n) {
    return n.to_string();
}

// Every element that is an array replaced by its elements; other values unchanged.
Value flatten_one_level(Value v);

// The projection of every field, and SELECT * FROM `what` with it: how records are read.
Fields fields_all();
SelectStatement select_all_from(Value what);

}  // namespace engine::sql::path_detail
