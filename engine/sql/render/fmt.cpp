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

std::string_view Formatter::fitting(std::string_view text) const noexcept {
    const size_t room = full() ? 0 : limit_ - out_->size();
    if (text.size() <= room) return text;
    size_t n = room;
    // Back to the start of a character: a continuation byte is 10xxxxxx.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

bool Formatter::watched(size_t bytes) {
    // A step is some sixteen bytes of text: a look at the context every megabyte or so.
    return watch_->keep_going(1 + bytes / 16);
}

}  // namespace engine::sql::fmt
