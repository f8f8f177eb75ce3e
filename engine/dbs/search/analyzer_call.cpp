/*
 * Wraps the call of a custom function as a callback for the analyzer; the callback keeps
 * references to the context and options, so it must outlive neither.
 */
#include "engine/dbs/search/analyzer_call.hpp"

#include "engine/sql/ctx/services.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::dbs::search {

idx::ft::AnalyzerFunction analyzer_function(const Context& ctx, const Options& opt) {
    return [&ctx, &opt](const std::string& name, Value arg) -> Result<Value> {
        std::vector<Value> args;
        args.push_back(std::move(arg));
        sql::Function f{sql::Function::Custom{name, std::move(args)}};
        return ctx.services().compute_function(f, ctx, opt, nullptr);
    };
}

}  // namespace engine::dbs::search
