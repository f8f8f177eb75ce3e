#pragma once
// A parse error rendered against its source: the messages and one snippet per place.
// It is the detail that the engine error InvalidQuery carries ("Parse error: " + text).

#include <string>
#include <vector>

#include "engine/err/error.hpp"
#include "engine/syn/error/snippet.hpp"

namespace engine::syn {

class RenderedError final : public engine::ErrorDetail {
  public:
    std::vector<std::string> errors;
    std::vector<Snippet> snippets;

    RenderedError() = default;
    RenderedError(std::vector<std::string> errors, std::vector<Snippet> snippets)
        : errors(std::move(errors)), snippets(std::move(snippets)) {}

    // The messages ("- " and "caused by:" when there are several), then every snippet,
    // each line ended by a line break.
    void render_into(std::string& out) const;
    std::string render() const override;
    bool write_dump(engine::dump::Sink& s) const override;

    bool operator==(const RenderedError& o) const {
        return errors == o.errors && snippets == o.snippets;
    }
};

// The engine error InvalidQuery carrying `rendered`.
engine::Error invalid_query(RenderedError rendered);

}  // namespace engine::syn
