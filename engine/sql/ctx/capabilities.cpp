#include "engine/sql/ctx/capabilities.hpp"

namespace engine::sql {

bool Targets::holds(std::string_view target) const {
    if (all) return true;
    for (const std::string& t : list)
        if (t == target) return true;
    return false;
}

}  // namespace engine::sql
