#include "engine/syn/parser/register_hooks.hpp"

#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::syn {

namespace {

// No error is rendered: a cast refuses the text with its own.
Result<std::optional<sql::Thing>> read_record_id(std::string_view text) {
    return thing_or_none(text);
}

// Registration when this file is linked in. The pointer it sets is constant-initialised, so the
// order of static initialisers does not matter; callers that need the hook must still call
// register_hooks(), since a static library member nobody references may be left out.
const bool registered_at_load = (register_hooks(), true);

}  // namespace

void register_hooks() noexcept {
    sql::set_record_id_parser(&read_record_id);
}

}  // namespace engine::syn
