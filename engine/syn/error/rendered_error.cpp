#include "engine/syn/error/rendered_error.hpp"

#include <memory>

#include "engine/syn/error/dump.hpp"

namespace engine::syn {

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
        out += '\n';
    }
}

std::string RenderedError::render() const {
    std::string out;
    render_into(out);
    return out;
}

std::string RenderedError::dump() const {
    std::string out = "RenderedError { errors: [";
    for (size_t i = 0; i < errors.size(); ++i) {
        if (i) out += ", ";
        dump_quoted(out, errors[i]);
    }
    out += "], snippets: [";
    for (size_t i = 0; i < snippets.size(); ++i) {
        if (i) out += ", ";
        out += snippets[i].dump();
    }
    out += "] }";
    return out;
}

engine::Error invalid_query(RenderedError rendered) {
    return engine::Error::make(engine::ErrorKind::InvalidQuery,
                               std::make_shared<const RenderedError>(std::move(rendered)));
}

}  // namespace engine::syn
