/*
 * Forwards to the quoting routine of the engine namespace, adding nothing.
 */
#include "engine/syn/error/dump.hpp"

#include "engine/err/error.hpp"

namespace engine::syn {

void dump_quoted(std::string& out, std::string_view text) { engine::dump_quoted(out, text); }

}  // namespace engine::syn
