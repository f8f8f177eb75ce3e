/*
 * Writes a rendered parse error as text or as a dump, and wraps it in an engine error.
 */
#include "engine/syn/error/rendered_error.hpp"

#include <memory>

#include "engine/err/dump.hpp"

namespace engine::syn {

// Two messages a and b give "- a", "caused by:" and an indented "- b"; a single one stands without
// a dash, and none writes nothing.
void RenderedError::render_into(std::string& out) const {
    if (errors.size() == 1) {
        out += errors.front();
        out += '\n';
    } else if (errors.size() > 1) {
        out += "- ";
        out += errors.front();
        out += "\ncaused by:\n";
        for (size_t i = 1; i < errors.size(); ++i) {
            out += "    - ";
            out += errors[i];
            out += '\n';
        }
    }
    for (const Snippet& s : snippets) {
        s.render_into(out);
        // A snippet ends without a line break, so it is added here.
        out += '\n';
    }
}

std::string RenderedError::render() const {
    std::string out;
    render_into(out);
    return out;
}

bool RenderedError::write_dump(engine::dump::Sink& s) const {
    return engine::dump::RecordDump(s, "RenderedError")
        .field("errors", errors)
        .field("snippets", snippets)
        .finish();
}

engine::Error invalid_query(RenderedError rendered) {
    // The detail is moved into a shared const object, so it can't be changed through the error.
    return engine::Error::make(engine::ErrorKind::InvalidQuery,
                               std::make_shared<const RenderedError>(std::move(rendered)));
}

}  // namespace engine::syn
