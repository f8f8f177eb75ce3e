#pragma once
// Evaluation services for the grouping tests: count(x) is 1 when x is truthy and 0 otherwise,
// math::median(array) the middle number (the lower one of an even count), and fn::count a
// user-defined function that gives its argument. Any other call is unknown.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sql/ctx/services.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace dbs_test {

class AggregateServices final : public engine::sql::Services {
  public:
    engine::Result<engine::sql::Value> compute_function(
        const engine::sql::Function& f, const engine::sql::Context& ctx,
        const engine::sql::Options& opt, const engine::sql::CursorDoc* doc) const override {
        using engine::sql::Value;
        std::vector<Value> args;
        const auto* n = std::get_if<engine::sql::Function::Normal>(&f.v);
        const auto* c = std::get_if<engine::sql::Function::Custom>(&f.v);
        const auto& raw = n ? n->args : c->args;
        for (const Value& a : raw) args.push_back(QVR_TRY(a.compute(ctx, opt, doc)));
        if (c) return args.empty() ? Value() : args.front();
        if (n->name == "count") return Value(args.empty() || args.front().is_truthy() ? 1 : 0);
        if (n->name == "math::median") {
            std::vector<Value> nums;
            if (const auto* a = args.at(0).array())
                for (const Value& v : a->items)
                    if (v.number()) nums.push_back(v);
            if (nums.empty()) return Value();
            std::sort(nums.begin(), nums.end(), [](const Value& a, const Value& b) {
                return a.number()->to_float() < b.number()->to_float();
            });
            return nums[(nums.size() - 1) / 2];
        }
        return engine::Error::make(engine::ErrorKind::InvalidFunction, n->name,
                                   "no such builtin function found");
    }
};

}  // namespace dbs_test
