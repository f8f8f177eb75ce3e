#include "engine/sql/render/fmt.hpp"


namespace engine::sql::fmt {
namespace detail {

constinit thread_local PrettyState pretty_state{};

void write_line_break(std::string& out) {
    out.push_back('\n');
    out.append(pretty_state.indent, '\t');
}

}  // namespace detail

}  // namespace engine::sql::fmt
