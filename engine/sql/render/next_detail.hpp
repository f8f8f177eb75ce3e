#pragma once
// Helpers shared by the writers of the next storage version's syntax.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Permission;
struct Permissions;
struct Subquery;
}  // namespace engine::sql

namespace engine::sql::next_version::detail {

inline fmt::NextVersion& walk(fmt::Formatter& f) {
    return *f.next_version();
}

// The three position flags as they were, put back when the scope ends.
class [[nodiscard]] SavedFlags {
  public:
    explicit SavedFlags(fmt::Formatter& f) noexcept
        : nv_(*f.next_version()),
          future_(nv_.future_stored),
          closure_(nv_.closure_stored),
          mock_(nv_.mock_allowed) {}
    ~SavedFlags() {
        nv_.future_stored = future_;
        nv_.closure_stored = closure_;
        nv_.mock_allowed = mock_;
    }
    SavedFlags(const SavedFlags&) = delete;
    SavedFlags& operator=(const SavedFlags&) = delete;

    fmt::NextVersion& walk() noexcept { return nv_; }

  private:
    fmt::NextVersion& nv_;
    bool future_;
    bool closure_;
    bool mock_;
};

// Origin words added for the scope of one writer, removed when it ends.
class [[nodiscard]] OriginWords {
  public:
    explicit OriginWords(fmt::Formatter& f) noexcept
        : origin_(f.next_version()->origin), size_(origin_.size()) {}
    ~OriginWords() { origin_.resize(size_); }
    OriginWords(const OriginWords&) = delete;
    OriginWords& operator=(const OriginWords&) = delete;

    OriginWords& add(Value v) {
        origin_.push_back(std::move(v));
        return *this;
    }

  private:
    std::vector<Value>& origin_;
    size_t size_;
};

// A finding over the text written since `from`.
inline void raise(fmt::Formatter& f, size_t from, IssueKind kind, IssueSeverity severity,
                  std::string_view message, std::optional<std::string_view> label = std::nullopt) {
    walk(f).raise(kind, severity, message, label, f.text(), from, f.size());
}

template <typename Range, typename Render>
void join(const Range& items, std::string_view sep, fmt::Formatter& f, Render render) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) f.write_str(sep);
        first = false;
        render(item, f);
    }
}

inline void join_values(const std::vector<Value>& items, std::string_view sep, fmt::Formatter& f) {
    join(items, sep, f, [](const Value& v, fmt::Formatter& f) { write_value(v, f); });
}

// The key of a record id, and the bounds of a key range, in this syntax.
void write_id(const Id& id, fmt::Formatter& f);
void write_object(const Object& o, fmt::Formatter& f);
void write_subquery(const Subquery& s, fmt::Formatter& f);
void write_permission(const Permission& p, fmt::Formatter& f);
void write_permissions(const Permissions& p, fmt::Formatter& f);

}  // namespace engine::sql::next_version::detail
