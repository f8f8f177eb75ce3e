#pragma once
// Capabilities: what a running query may use. Only the experimental targets are held so far.

#include <string>
#include <string_view>
#include <vector>

namespace engine::sql {

// A set of targets: every target, or the listed ones (an empty list is none).
struct Targets {
    bool all = false;
    std::vector<std::string> list;

    static Targets every() { return Targets{true, {}}; }
    static Targets none() { return Targets{}; }
    static Targets some(std::vector<std::string> names) { return Targets{false, std::move(names)}; }
    bool holds(std::string_view target) const;
    bool empty() const { return !all && list.empty(); }
};

// The experimental target that gates record references.
inline constexpr std::string_view kExperimentalRecordReferences = "record_references";

class Capabilities {
  public:
    // Whether anonymous sessions may run queries where authentication is enforced.
    bool allows_guest_access() const { return guest_access_; }
    Capabilities& with_guest_access(bool allow) {
        guest_access_ = allow;
        return *this;
    }
    Capabilities& allow_experimental(Targets t) {
        allow_experimental_ = std::move(t);
        return *this;
    }
    Capabilities& deny_experimental(Targets t) {
        deny_experimental_ = std::move(t);
        return *this;
    }
    // Allowed (allow set "all" or listing it) and not denied (deny set empty or not listing
    // it; a deny set of "all" denies everything).
    bool allows_experimental(std::string_view target) const {
        return allow_experimental_.holds(target) && !deny_experimental_.holds(target);
    }

  private:
    bool guest_access_ = false;
    Targets allow_experimental_ = Targets::none();
    Targets deny_experimental_ = Targets::none();
};

}  // namespace engine::sql
