/*
 * Decides whether a function may be called by matching its name against an allow set and a deny
 * set, where a deny match wins, and answers membership in plain target lists.
 */
#include "engine/sql/ctx/capabilities.hpp"

namespace engine::sql {

bool Targets::holds(std::string_view target) const {
    if (all) return true;
    for (const std::string& t : list)
        if (t == target) return true;
    return false;
}

bool FuncTarget::matches(std::string_view function) const {
    const size_t sep = function.find("::");
    const std::string_view fam = function.substr(0, sep);
    if (fam != family) return false;
    if (!name) return true;
    // For `time::now` the split is at 4 and the rest, `now`, must equal the name. A name without
    // `::` fails here before `sep + 2` is computed from `npos`.
    return sep != std::string_view::npos && function.substr(sep + 2) == *name;
}

bool FuncTargets::matches(std::string_view function) const {
    switch (mode) {
        case Mode::None:
            return false;
        case Mode::All:
            return true;
        case Mode::Some:
            for (const FuncTarget& t : targets)
                if (t.matches(function)) return true;
            return false;
    }
    return false;
}

Status Capabilities::allows_function(std::string_view function) const {
    if (allow_funcs_.matches(function) && !deny_funcs_.matches(function)) return {};
    return Error::make(ErrorKind::FunctionNotAllowed, function);
}

}  // namespace engine::sql
