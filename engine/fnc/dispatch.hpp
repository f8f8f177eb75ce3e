#pragma once
// The machinery the dispatchers share: one call's inputs, table entries that convert the
// arguments and run a body, and the lookup of an entry by exact name.

#include <algorithm>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc::detail {

struct Call {
    const sql::Context& ctx;
    const sql::Options* opt;  // none for the synchronous dispatcher
    const sql::CursorDoc* doc;
    std::string_view name;
    std::vector<sql::Value> args;
};

using Handler = Result<sql::Value> (*)(Call&);

struct Entry {
    std::string_view name;
    Handler run;
};

// `Unimplemented` naming a built-in whose body this build does not have.
Error unimplemented(std::string_view name);
// `InvalidFunction` with the name and "no such builtin function found".
Error no_such_builtin(std::string_view name);

// Converts with `Take`, then runs `Body` on the converted arguments.
template <auto Take, auto Body>
Result<sql::Value> run(Call& c) {
    auto t = Take(c.name, std::move(c.args));
    if (!t) return std::move(t).error();
    return std::apply(Body, std::move(t).value());
}

// Converts with `Take`, then reports the body as not available.
template <auto Take>
Result<sql::Value> later(Call& c) {
    if (auto t = Take(c.name, std::move(c.args)); !t) return std::move(t).error();
    return unimplemented(c.name);
}

// The entries sorted by name once, then found by binary search; nothing is allocated per call.
class Table {
  public:
    explicit Table(std::span<const Entry> entries) : entries_(entries.begin(), entries.end()) {
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
    }
    Handler find(std::string_view name) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
        return it != entries_.end() && it->name == name ? it->run : nullptr;
    }
    std::span<const Entry> entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

// The name tables of the two dispatchers.
const Table& synchronous_table();
const Table& asynchronous_table();

}  // namespace engine::fnc::detail
