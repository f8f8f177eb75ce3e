#pragma once
// The executor's side of full-text analysis: calling an analyzer's function.

#include "engine/dbs/statement.hpp"
#include "engine/idx/ft/analyzer/analyzer.hpp"

namespace engine::dbs::search {

// Calls the custom function `fn::<name>` with the text, in the statement's context.
idx::ft::AnalyzerFunction analyzer_function(const Context& ctx, const Options& opt);

}  // namespace engine::dbs::search
