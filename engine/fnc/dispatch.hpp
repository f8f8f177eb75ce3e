#pragma once
// The machinery the dispatchers share: one call's inputs, table entries that convert the
// arguments and run a body, and the lookup of an entry by exact name.

#include <algorithm>
#include <cstdint>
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

// The same for a body that also takes the query's context, to watch its deadline or count
// what it builds.
template <auto Take, auto Body>
Result<sql::Value> run_ctx(Call& c) {
    auto t = Take(c.name, std::move(c.args));
    if (!t) return std::move(t).error();
    return std::apply([&](auto&&... a) { return Body(c.ctx, std::move(a)...); },
                      std::move(t).value());
}

// Converts with `Take`, then reports the body as not available.
template <auto Take>
Result<sql::Value> later(Call& c) {
    if (auto t = Take(c.name, std::move(c.args)); !t) return std::move(t).error();
    return unimplemented(c.name);
}

// The entries sorted by name once, then found through a hash index over them: one probe, most
// often, instead of a binary search of string comparisons; nothing is allocated per call. Of
// equal names the first in sorted order is found, as a binary search would find it.
class Table {
  public:
    // Built once for the process as a static, most often inside the first call that looks a
    // name up: what it holds is charged to no call's account, as no static's is.
    explicit Table(std::span<const Entry> entries) : entries_(entries.begin(), entries.end()) {
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        size_t room = 16;
        while (room < 2 * entries_.size()) room *= 2;
        slots_.assign(room, kEmpty);
        for (size_t i = 0; i < entries_.size(); ++i) {
            size_t at = hash(entries_[i].name) & (room - 1);
            while (slots_[at] != kEmpty && entries_[slots_[at]].name != entries_[i].name)
                at = (at + 1) & (room - 1);
            if (slots_[at] == kEmpty) slots_[at] = static_cast<uint32_t>(i);
        }
    }
    Handler find(std::string_view name) const {
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash(name) & mask;; at = (at + 1) & mask) {
            const uint32_t i = slots_[at];
            if (i == kEmpty) return nullptr;
            if (entries_[i].name == name) return entries_[i].run;
        }
    }
    std::span<const Entry> entries() const { return entries_; }

  private:
    static constexpr uint32_t kEmpty = ~uint32_t{0};
    // FNV-1a: the names are short, and a few instructions a byte beat a general-purpose hash.
    static size_t hash(std::string_view s) {
        uint64_t h = 14695981039346656037ull;
        for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 32));
    }

    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;
};

// The name tables of the two dispatchers.
const Table& synchronous_table();
const Table& asynchronous_table();

}  // namespace engine::fnc::detail
