#pragma once
// Capabilities: what a running query may use: the experimental features and the built-in and
// defined functions it may call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::dump {
class Sink;
}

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

// A function family ("time"), or one function of it ("time" and "now" for `time::now`).
struct FuncTarget {
    std::string family;
    std::optional<std::string> name;
    // FuncTarget("string", Some("len")), in the diagnostic dump (dump_capabilities.cpp).
    friend bool debug_fmt(dump::Sink& s, const FuncTarget& t);

    // The name is split at its first "::"; a target without a function name covers the whole
    // family, one with a name covers exactly that rest. Byte for byte, case-sensitive.
    bool matches(std::string_view function) const;
};

// None, some listed function targets, or all functions.
struct FuncTargets {
    enum class Mode : uint8_t { None, Some, All };
    Mode mode = Mode::None;
    std::vector<FuncTarget> targets;

    static FuncTargets none() { return {}; }
    static FuncTargets all() { return {Mode::All, {}}; }
    static FuncTargets some(std::vector<FuncTarget> t) { return {Mode::Some, std::move(t)}; }
    // All: always; None: never; Some: when one of the targets matches.
    bool matches(std::string_view function) const;
};

class Capabilities {
  public:
    // Whether anonymous sessions may run queries where authentication is enforced.
    bool allows_guest_access() const { return guest_access_; }
    Capabilities& with_guest_access(bool allow) {
        guest_access_ = allow;
        return *this;
    }
    // Whether records holding closures may be stored: off unless asked for, since a stored
    // closure is code that runs for whoever reads and calls it.
    bool allows_insecure_storable_closures() const { return insecure_storable_closures_; }
    Capabilities& with_insecure_storable_closures(bool allow) {
        insecure_storable_closures_ = allow;
        return *this;
    }
    // Whether the datastore hands live-query notifications to its client; the engine only
    // carries it, the client's connection reads it.
    bool allows_live_query_notifications() const { return live_query_notifications_; }
    Capabilities& with_live_query_notifications(bool allow) {
        live_query_notifications_ = allow;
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

    Capabilities& allow_funcs(FuncTargets t) {
        allow_funcs_ = std::move(t);
        return *this;
    }
    Capabilities& deny_funcs(FuncTargets t) {
        deny_funcs_ = std::move(t);
        return *this;
    }
    // `FunctionNotAllowed` with the name unless `allow_funcs` matches it and `deny_funcs` does
    // not. Defined functions are checked under their full name ("fn::" and the name).
    Status allows_function(std::string_view function) const;

    // The diagnostic dump (dump_capabilities.cpp): the four switches and the twelve allow and
    // deny sets; those this engine has no use for show the fixed value it runs with.
    friend bool debug_fmt(dump::Sink& s, const Capabilities& c);

  private:
    bool guest_access_ = false;
    bool live_query_notifications_ = true;
    bool insecure_storable_closures_ = false;
    Targets allow_experimental_ = Targets::none();
    Targets deny_experimental_ = Targets::none();
    // Every function may run unless the engine's settings say otherwise.
    FuncTargets allow_funcs_ = FuncTargets::all();
    FuncTargets deny_funcs_ = FuncTargets::none();
};

}  // namespace engine::sql
