#pragma once
// Hands the parser's readers to the value library below it (casts of text to record ids).
// Idempotent and thread-safe; the datastore calls it when it opens, and loading this library
// calls it once as well.

namespace engine::syn {

void register_hooks() noexcept;

}  // namespace engine::syn
