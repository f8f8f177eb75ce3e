#include "engine/sql/render/fmt.hpp"

#include "engine/sql/ctx/watch.hpp"

namespace engine::sql::fmt {
namespace detail {

constinit thread_local PrettyState pretty_state{};

void write_line_break(std::string& out) {
    out.push_back('\n');
    out.append(pretty_state.indent, '\t');
}

}  // namespace detail

bool Formatter::watched(size_t bytes) {
    // A step is some sixteen bytes of text: a look at the context every megabyte or so.
    return watch_->keep_going(1 + bytes / 16);
}

}  // namespace engine::sql::fmt
