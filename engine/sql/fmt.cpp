/*
 * Indents line breaks from per-thread state and stops formatter nesting when stack room runs out.
 */
#include "engine/sql/fmt.hpp"

#include "engine/exe/stack.hpp"

namespace engine::sql::fmt {
namespace detail {

constinit thread_local PrettyState pretty_state{};

void write_line_break(std::string& out) {
    out.push_back('\n');
    out.append(pretty_state.indent, '\t');
}

}  // namespace detail

bool Formatter::enter() noexcept {
    // While failed_ is set, calls are refused without checking the stack again.
    if (failed_) return false;
    if (exe::stack_has_room()) [[likely]]
        return true;
    failed_ = true;
    return false;
}
}  // namespace engine::sql::fmt
