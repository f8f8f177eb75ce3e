#include "engine/dbs/doc/document.hpp"

// Live-query notifications are not sent yet: their stage leaves a record's table as it is.

namespace engine::doc {

Status Document::lives(const Context&, const Options&, const StatementView&) {
    return {};
}

}  // namespace engine::doc
